"""Files from outside decoded only inside limits: a crafted PDF named in a reply, opened large
from its chip, drawn by the limited helper while the program keeps its memory and answers, and
closing the preview ends the drawing; a picture of 8,000 × 8,000 dots kept from the capture bar
within its deadline; a decode bomb of each picture format the program takes (Qt's list),
through the capture bar, the composer and the memory window: the program grows by at most
100 MB, answers within 50 ms, and says what became of the file; a PDF that is slow to read,
pasted into the composer, showing "Reading…" with Send held, and Quit during the read ending
the program at once."""

import os
import re
import struct
import time
import zlib

import tovikapp as t
from fixtures import drop_files, offer_files
from hostile import MemoryWatch, StallProbe
from panel import CAPTURE_KEY, PANEL_KEY, open_from_tray, panel_shown, send, transcript_text
from silent_connection_test import sanitized

HELPER = "tovik-pdf-text"
MOST_GROWTH_KIB = 200 * 1024
# A decode bomb of any format costs the program at most this, and the window answers within
# the stall bound all the while. The sanitized build, several times slower, on a loaded machine
# took 70 ms to show a refused file's chip and sentence, with nothing decoded in it.
BOMB_GROWTH_MB = 100
BOMB_STALL_MS = {"optimised": 50, "sanitized": 250}
KEEP_DEADLINE = 60 + 15  # the words' deadline, and room for the rest of the keeping
# The sanitized build, several times slower, on a loaded machine; a quit that waited for the
# read would wait out the slow document's seconds on either.
QUIT_WITHIN = {"optimised": 2.0, "sanitized": 4.0}


def pdf_of(stream_pieces):
    """A one-page PDF whose content stream is the pieces joined, compressed as one."""
    packer = zlib.compressobj(9)
    body = b"".join(packer.compress(piece) for piece in stream_pieces) + packer.flush()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(body) + body + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out, offsets = b"%PDF-1.4\n", []
    for number, obj in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + obj + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def crafted_pdf():
    """Under a megabyte: one string of 768 MB of "A"s drawn as text, and a page of a million
    fills, which keeps the drawing busy for long after the text."""
    megabyte = b"A" * (1 << 20)
    fills = b"0 0 600 780 re f\n" * 4096
    return pdf_of([b"q 0 0 600 780 re f Q\n"] + [fills] * 256
                  + [b"BT /F1 8 Tf 40 760 Td ("] + [megabyte] * 768 + [b") Tj ET"])


def slow_pdf():
    """A small PDF whose text takes the reader many seconds: millions of one-letter strings."""
    shown = b"BT /F1 1 Tf 10 10 Td (A) Tj ET\n" * 4096
    return pdf_of([shown] * 3000)


def dot_grid_png(path, side=8000, step=4):
    """A grey picture of `side` × `side` pixels: a black dot every `step` pixels."""
    dotted = b"\0" + bytes(0 if x % step == 0 else 255 for x in range(side))
    blank = b"\0" + b"\xff" * side
    packer = zlib.compressobj(9)
    data = b"".join(packer.compress(dotted if y % step == 0 else blank) for y in range(side)) + packer.flush()

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def picture_bombs(folder):
    """(format, side, path) of a decode bomb for each picture format the program takes that
    Qt reads here, written into `folder`."""
    made = t.run([os.environ["TOVIK_PICTURE_BOMBS"], folder], timeout=300)
    return [(kind, int(side), path) for kind, side, path in (line.split(" ", 2) for line in made.splitlines())]


class BombWatch:
    """The program's growth and its longest stall while one bomb goes through a door."""

    def __init__(self, app, what):
        self.what = what
        self.binary = app.binary
        self.memory = MemoryWatch(app.pid)
        self.probe = StallProbe()

    def report(self):
        stall, growth = self.probe.stop(), self.memory.stop()
        print(f"{self.what}: memory grew {growth:.0f} MB at most, longest stall {stall:.0f} ms", flush=True)
        assert growth <= BOMB_GROWTH_MB, f"{self.what}: the program grew by {growth:.0f} MB"
        bound = BOMB_STALL_MS["sanitized" if sanitized(self.binary) else "optimised"]
        assert stall < bound, f"{self.what}: the window did not answer for {stall:.0f} ms"


def unreadable(name):
    return f"\"{name}\" can't be read here. Images, PDFs and text files can be added."


def helpers_of(pid):
    return [p for p in t.descendants(pid) if t.process_name(p) == HELPER]


class Watch:
    """Polls the program while it works: its resident memory and how long an accessibility
    call takes (answered on its GUI thread)."""

    def __init__(self, app, node):
        self.app, self.node = app, node
        self.start_kib = t.resident_kib(app.pid)
        self.most_kib = self.start_kib
        self.longest = 0.0

    def poll(self):
        self.most_kib = max(self.most_kib, t.resident_kib(self.app.pid))
        asked = time.monotonic()
        self.node.getState()
        self.longest = max(self.longest, time.monotonic() - asked)

    def until(self, what, done, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.poll()
            if done():
                return
            time.sleep(0.05)
        raise t.HarnessError(f"timed out waiting for {what}")

    def report(self, what):
        growth = self.most_kib - self.start_kib
        print(f"{what}: memory grew {growth // 1024} MB at most, longest wait for an answer "
              f"{self.longest * 1000:.0f} ms")
        assert growth < MOST_GROWTH_KIB, f"{what}: the program grew by {growth // 1024} MB"
        # Opening the large preview builds a window on the GUI thread, which the sanitized build on
        # a loaded machine takes well over the bombs' bound to do.
        assert self.longest < 5.0, f"{what}: the window did not answer for {self.longest:.1f} s"


def main():
    # On the sanitized build, freed memory waits in the sanitizer's quarantine (256 MB) and
    # would count as the program's; a small one leaves the program's own growth to measure.
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "detect_leaks=0") + ":quarantine_size_mb=16"
    with t.Session() as s:
        home = os.environ["HOME"]
        crafted = os.path.join(home, "crafted.pdf")
        with open(crafted, "wb") as f:
            f.write(crafted_pdf())
        grid = os.path.join(s.app.home, "dots.png")
        dot_grid_png(grid)
        slow = os.path.join(s.app.home, "pile.pdf")
        with open(slow, "wb") as f:
            f.write(slow_pdf())
        s.model.reply(f"Here it is: {crafted}")
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        panel = tree.find("frame", "Tovik", showing=True)

        # The crafted PDF from the reply's file chip: drawn by the helper, not in the program.
        send(tree, "Show me the file.")
        t.wait_for("the reply", lambda: "Here it is" in transcript_text(tree), timeout=60)
        chip = tree.find("push button", "crafted.pdf", showing=True, timeout=30)
        watch = Watch(s.app, panel)
        t.click_node(chip)
        watch.until("the helper drawing the page", lambda: helpers_of(s.app.pid), timeout=20)
        preview = tree.find(None, "Large preview", showing=True, timeout=20)
        end = time.monotonic() + 5
        watch.until("a few seconds of drawing", lambda: time.monotonic() > end, timeout=10)
        s.shot("crafted PDF being drawn")
        assert helpers_of(s.app.pid), "the drawing ended before the preview closed"
        t.click_node(preview)
        t.key("Escape")
        watch.until("the drawing to end with the preview", lambda: not helpers_of(s.app.pid), timeout=3)
        watch.report("crafted PDF")

        # A dot grid kept from the capture bar: its words are read from a picture scaled down,
        # within one deadline.
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))
        t.key("alt+shift+space")
        field = tree.find("text", "Capture text", showing=True, timeout=30)
        t.wait_for("the capture bar to have the keyboard", lambda: t.is_focused(field), timeout=15)
        holder = offer_files([grid])
        try:
            t.key("ctrl+v")
            # A tile with its preview, or a chip where it has none.
            tree.find(None, re.compile(r"^(Picture )?dots\.png$"), showing=True, timeout=30)
        finally:
            holder.terminate()
            holder.wait()
        t.type_text("A grid of dots")
        t.wait_for("the words in the bar", lambda: t.text_of(field) == "A grid of dots")
        watch = Watch(s.app, field)
        started = time.monotonic()
        t.key("Return")
        watch.until("the bar to say it was kept", lambda: not tree.all("text", "Capture text", showing=True) or
                    any((n.name or "").startswith("Kept") for n in tree.all("label", None, showing=True)),
                    timeout=KEEP_DEADLINE)
        print(f"dot grid kept in {time.monotonic() - started:.1f} s")
        s.shot("dot grid kept")
        watch.report("dot grid")

        t.wait_for("the bar to close", lambda: not tree.all("text", "Capture text", showing=True), timeout=30)

        # A decode bomb of each format the program takes, through each of three doors.
        bombs = picture_bombs(s.app.home)
        assert bombs, "no picture format to try"
        for kind, side, path in bombs:
            name = os.path.basename(path)
            # The capture bar: a preview or a chip, then kept or refused with its sentence.
            t.key(CAPTURE_KEY)
            field = tree.find("text", "Capture text", showing=True, timeout=30)
            t.wait_for("the capture bar to have the keyboard", lambda: t.is_focused(field), timeout=15)
            watch = BombWatch(s.app, f"{kind} of {side}² in the capture bar")
            holder = offer_files([path])
            try:
                t.key("ctrl+v")
                tree.find(None, re.compile(rf"^(Picture )?{re.escape(name)}$"), showing=True, timeout=60)
            finally:
                holder.terminate()
                holder.wait()
            t.type_text("A picture from outside")
            t.key("Return")
            t.wait_for(f"{name} kept or refused from the bar",
                       lambda: not tree.all("text", "Capture text", showing=True)
                       or any((n.name or "").startswith("Kept") for n in tree.all("label", None, showing=True))
                       or tree.all(None, unreadable(name), showing=True), timeout=KEEP_DEADLINE)
            s.shot(f"{kind} bomb in the capture bar")
            watch.report()
            if tree.all(None, unreadable(name), showing=True):
                t.press(tree.find("push button", f"Remove {name}", showing=True))
                t.key("Escape")
            t.wait_for("the bar to close", lambda: not tree.all("text", "Capture text", showing=True), timeout=30)

            # The composer: a chip, or the sentence saying it can't be read.
            t.key(PANEL_KEY)
            t.wait_for("the panel", lambda: panel_shown(tree), timeout=20)
            composer = tree.find("text", "Message", showing=True)
            t.click_node(composer)
            t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))
            watch = BombWatch(s.app, f"{kind} of {side}² in the composer")
            holder = offer_files([path])
            try:
                t.key("ctrl+v")
                t.wait_for(f"{name} attached or refused",
                           lambda: tree.all("push button", f"Remove {name}", showing=True)
                           or tree.all(None, unreadable(name), showing=True), timeout=60)
            finally:
                holder.terminate()
                holder.wait()
            s.shot(f"{kind} bomb in the composer")
            watch.report()
            for remove in tree.all("push button", f"Remove {name}", showing=True):
                t.press(remove)

            # The memory window: dropped on its list, kept as an item or named as not kept.
            open_from_tray(icon, "Memory\u2026")
            listed = tree.find("list", "Kept items", showing=True, timeout=30)
            watch = BombWatch(s.app, f"{kind} of {side}² in the memory window")
            drop_files(listed, [path])
            t.wait_for(f"{name} kept or refused by the memory window",
                       lambda: tree.all("push button", name, showing=True)
                       or tree.all(None, f"\"{name}\" could not be kept. Images, PDFs and text files can be.",
                                   showing=True), timeout=KEEP_DEADLINE)
            s.shot(f"{kind} bomb in the memory window")
            watch.report()
            # Closed each time, so the next format's drop lands on a window opened in front.
            search = tree.find("text", "Search this memory", showing=True)
            t.click_node(search)
            t.wait_for("the search field to have the keyboard", lambda: t.is_focused(search))
            t.key("ctrl+w")
            t.wait_for("the memory window to close", lambda: not tree.all("text", "Search this memory", showing=True))
            if panel_shown(tree):
                t.key(PANEL_KEY)
                t.wait_for("the panel to hide", lambda: not panel_shown(tree))

        # A PDF slow to read, pasted into the composer: "Reading…", Send held, Quit at once.
        t.key(PANEL_KEY)
        t.wait_for("the panel", lambda: panel_shown(tree), timeout=20)
        composer = tree.find("text", "Message", showing=True)
        t.click_node(composer)
        t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))
        t.type_text("Read this")
        holder = offer_files([slow])
        try:
            t.key("ctrl+v")
            reading = tree.find("label", "Reading\u2026", showing=True, timeout=20)
        finally:
            holder.terminate()
            holder.wait()
        assert reading.description == "pile.pdf", reading.description
        t.wait_for("the reader's helper", lambda: helpers_of(s.app.pid), timeout=20)
        send_button = tree.find("push button", "Send", showing=True)
        assert not send_button.getState().contains(t._pyatspi().STATE_ENABLED), "Send went without the file"
        s.shot("slow PDF being read")
        children = t.descendants(s.app.pid)
        open_from_tray(icon, "Quit Tovik")
        asked = time.monotonic()
        code = s.app.wait_for_exit(timeout=30)
        took = time.monotonic() - asked
        print(f"quit during the read took {took:.1f} s")
        assert code == 0, f"Tovik ended with {code}:\n{s.app.log()[-2000:]}"
        limit = QUIT_WITHIN["sanitized" if sanitized(s.app.binary) else "optimised"]
        assert took < limit, f"Quit took {took:.1f} s during a read"
        t.wait_for("every child of Tovik to end", lambda: not [p for p in children if t.is_alive(p)], timeout=5)
    print("ok")


if __name__ == "__main__":
    main()
