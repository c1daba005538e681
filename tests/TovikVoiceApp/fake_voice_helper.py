#!/usr/bin/python3
# A stand-in for the voice helper program that misbehaves on request. Arguments as the real
# one: <voice folder> <idle seconds>. Each request's text says what to do; every request is
# logged to <folder>/log as "<pid> <text>".
import os
import struct
import sys
import time

folder = sys.argv[1]
out = sys.stdout.buffer
inp = sys.stdin.buffer


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def samples(values):
    out.write(struct.pack("<BI", 0, len(values)) + struct.pack("<%df" % len(values), *values))
    out.flush()


sys.stderr.write("noise " * 10000 + "\n")
while True:
    (count,) = struct.unpack("<I", read_exact(4))
    text = read_exact(count).decode()
    with open(os.path.join(folder, "log"), "a") as log:
        log.write("%d %s\n" % (os.getpid(), text))
    if text.startswith("fail:"):
        message = text[5:].encode()
        out.write(struct.pack("<BI", 1, len(message)) + message)
        out.flush()
    elif text == "die" or (text == "die-once" and not os.path.exists(os.path.join(folder, "died"))):
        open(os.path.join(folder, "died"), "w").close()
        out.write(struct.pack("<BI", 0, 10) + b"\0\0")  # half a reply
        out.flush()
        os._exit(3)
    elif text == "hang":
        time.sleep(3600)
    elif text == "huge":
        out.write(struct.pack("<BI", 0, 64_000_001))
        out.flush()
        time.sleep(3600)
    elif text == "trickle":
        out.write(struct.pack("<BI", 0, 1000))
        out.flush()
        while True:
            out.write(b"\0")
            out.flush()
            time.sleep(0.05)
    elif text == "slow":
        time.sleep(1.5)
        samples([2.0])
    elif text == "exit":
        samples([1.0])
        os._exit(0)
    else:
        samples([float(len(text)), 0.5])
