"""Small files the program tests hand to the program: a picture, a PDF with a line of text,
a way to put files on the clipboard as a file manager's copy does, and one to drop them on a
window as a file manager's drag does."""

import os
import struct
import subprocess
import zlib

import tovikapp as t


def write_png(path, size=48, colour=(200, 40, 40)):
    """A plain picture of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(colour) * size for _ in range(size))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_look(data):
    """(width, height, the first pixel's red, green, blue) of PNG bytes."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour_type = header
    if depth != 8 or colour_type not in (2, 6):
        raise AssertionError(f"an unexpected PNG form: depth {depth}, colour type {colour_type}")
    # Whatever the first row's filter, its first pixel is stored as it is.
    first = zlib.decompress(idat)[1:4]
    return width, height, *first


def write_pdf(path, *lines):
    """A one-page PDF whose page shows each of `lines` (plain ASCII, no parentheses) in Courier."""
    shown = " ".join(f"({line}) Tj 0 -24 Td" for line in lines)
    stream = f"BT /F1 14 Tf 72 720 Td {shown} ET".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length " + str(len(stream)).encode() + b" >>\nstream\n" + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(out)


def offer_files(paths):
    """Puts the files on the clipboard as a file manager's copy (text/uri-list); held until
    the returned process is stopped."""
    holder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    holder.stdin.write("".join(f"file://{p}\r\n" for p in paths).encode())
    holder.stdin.close()
    t.wait_for("the files on the clipboard", lambda: "file://" in t.run(
        ["xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"], check=False))
    return holder


def drop_files(node, paths):
    """Drags the files from outside onto the middle of a node by XDND, as a file manager does,
    and drops them; returns once the window took the drop (fails if it refused it)."""
    x, y, w, h = t.node_extents(node)
    if w <= 0 or h <= 0:
        raise t.HarnessError(f"{t.describe(node)} has no area on the screen")
    # The drag program's own bounds end it; this one only keeps a stuck run from hanging.
    # Near the top of a tall node: a list longer than its window reaches below the screen.
    t.run([os.environ["TOVIK_XDND_DRAG"], str(x + w // 2), str(y + min(h, 400) // 2), *paths], timeout=150)
