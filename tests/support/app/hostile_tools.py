"""Local tool servers that go wrong, for the program tests: each is a small MCP server on
standard input and output that lists one tool and behaves until `go()`, then crashes
(killed by SIGKILL, as a crash leaves it) or floods its output with notifications without end.

`zombies(pid)` lists the children of `pid` that ended and were never reaped."""

import os

_SERVER = r'''#!/usr/bin/python3
import json, os, signal, sys, threading, time
mode, mark = sys.argv[1], sys.argv[2]
def send(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()
def watch():
    while not os.path.exists(mark):
        time.sleep(0.02)
    if mode == "crash":
        os.kill(os.getpid(), signal.SIGKILL)
    line = json.dumps({"jsonrpc": "2.0", "method": "notifications/message",
                       "params": {"level": "info", "data": "flood " * 700}}) + "\n"
    while True:
        sys.stdout.write(line * 16)
threading.Thread(target=watch, daemon=True).start()
for line in sys.stdin:
    try:
        message = json.loads(line)
    except ValueError:
        continue
    if "id" not in message:
        continue
    method = message.get("method")
    if method == "initialize":
        result = {"protocolVersion": message["params"]["protocolVersion"], "capabilities": {"tools": {}},
                  "serverInfo": {"name": "hostile", "version": "1"}}
    elif method == "tools/list":
        result = {"tools": [{"name": "lookUp", "inputSchema": {"type": "object", "properties": {}}}]}
    else:
        result = {}
    send({"jsonrpc": "2.0", "id": message["id"], "result": result})
'''


class HostileToolServer:
    """A local tool server called `name` that crashes (`mode` "crash") or floods ("flood") at
    `go()`; `entry()` is its connection for the settings record."""

    def __init__(self, folder, name, mode):
        self.name = name
        self.mark = os.path.join(folder, f"tool-server-{mode}-go")
        if os.path.exists(self.mark):
            os.remove(self.mark)  # left by an earlier run of the test
        self.path = os.path.join(folder, f"tool-server-{mode}.py")
        with open(self.path, "w") as f:
            f.write(_SERVER)
        os.chmod(self.path, 0o755)
        self.mode = mode

    def entry(self):
        return {"id": f"HOSTILE-{self.mode.upper()}", "name": self.name, "auth": "none", "enabled": True,
                "command": f"exec /usr/bin/python3 '{self.path}' {self.mode} '{self.mark}'"}

    def go(self):
        open(self.mark, "a").close()


def zombies(pid):
    """The children of `pid` that ended and were never reaped."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command may hold spaces and brackets: the fields follow the last ")".
        fields = stat[stat.rfind(")") + 2:].split()
        if fields[0] == "Z" and int(fields[1]) == pid:
            found.append(int(entry))
    return found
