"""Hostile peers for the program tests, and the figures they are judged by.

- `StallProbe`: asks the program something through its accessibility tree every 15 ms from a
  process of its own (Qt answers on the GUI thread) and keeps the longest wait: how long the
  window did not answer.
- `held_stall(what, binary)`: a step of a test whose longest stall is printed and held to
  `STEP_STALL_MS` (a file write on the user's action, a long list or text shown).
- `MemoryWatch`: the program's resident memory sampled from a thread; its growth over the start.
- `fast_reply(size)`: a reply of `size` bytes of sentences for `ModelServer.reply(...,
  pause=0)`, which then streams it a few characters per event as fast as the socket takes it.
- `FloodingClaude`: a stand-in `claude` (in the desktop's ~/.local/bin) that answers every run
  with text events without end, and `auth status` with output without end.
"""

import contextlib
import os
import signal
import subprocess
import sys
import threading
import time

import tovikapp as t

_PROBE = r'''
import sys, time, signal
import pyatspi
name = sys.argv[1]
app = None
deadline = time.monotonic() + 60
while app is None and time.monotonic() < deadline:
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == name:
            app = child
    time.sleep(0.1)
longest = 0.0
stopping = False
def stop(*_):
    global stopping
    stopping = True
signal.signal(signal.SIGTERM, stop)
print("ready", flush=True)
while not stopping:
    began = time.monotonic()
    try:
        app.getAttributes()  # a call, never a cached value: answered by the GUI thread
    except Exception:
        pass
    waited = (time.monotonic() - began) * 1000
    if waited > longest:
        longest = waited
        print(f"{longest:.1f}", flush=True)
    time.sleep(0.015)
print("done", flush=True)
'''


def sanitized(binary):
    """Whether the program is the address-sanitized build: several times slower, and its freed
    memory held back on purpose (so its resident size says little about what the program keeps)."""
    return "libasan" in t.run(["ldd", binary], timeout=30)


class StallProbe:
    """The longest time the program took to answer an accessibility call, asked every 15 ms
    from `start()` to `stop()` (which gives it, in milliseconds)."""

    def __init__(self, app_name="Tovik"):
        self._process = subprocess.Popen(["/usr/bin/python3", "-c", _PROBE, app_name], stdout=subprocess.PIPE,
                                         text=True)
        self._longest = 0.0
        first = self._process.stdout.readline().strip()
        if first != "ready":
            raise AssertionError(f"the stall probe did not start: {first!r}")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._process.stdout:
            line = line.strip()
            if line and line != "done":
                self._longest = max(self._longest, float(line))

    def stop(self):
        self._process.send_signal(signal.SIGTERM)
        try:
            self._process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            # A call still waits on a window that never answers.
            self._process.kill()
            self._process.wait()
            self._longest = max(self._longest, 30_000.0)
        self._reader.join(timeout=5)
        return self._longest


# A step that once held the GUI thread on work of its own size (a journal rewritten, a long
# proposal laid out, a row per event, a pasted megabyte): the aim is 50 ms; the optimised build
# is held to the hostile rows' 250 ms (the test desktop's noise with eight tests at once), the
# sanitized one, several times slower, to 4 s.
STEP_STALL_MS = {"optimised": 250, "sanitized": 4000}


@contextlib.contextmanager
def held_stall(what, binary):
    """The step run inside, its longest stall printed and held to STEP_STALL_MS."""
    probe = StallProbe()
    try:
        yield
    finally:
        stall = probe.stop()
    build = "sanitized" if sanitized(binary) else "optimised"
    print(f"{what}: longest stall {stall:.0f} ms", flush=True)
    assert stall < STEP_STALL_MS[build], f"{what}: the window did not answer for {stall:.0f} ms"


class MemoryWatch:
    """The largest resident memory of process `pid` seen every 100 ms from the start, less
    what it held at the start, in MB (`stop()` gives it)."""

    def __init__(self, pid):
        self._pid = pid
        self._start = t.resident_kib(pid)
        self._most = self._start
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._done.wait(0.1):
            self._most = max(self._most, t.resident_kib(self._pid))

    def stop(self):
        self._done.set()
        self._thread.join()
        self._most = max(self._most, t.resident_kib(self._pid))
        return (self._most - self._start) / 1024.0


def fast_reply(size):
    """`size` bytes of plain sentences, as a model that talks at length gives them."""
    sentence = "The quick brown fox jumps over the lazy dog, and then it rests a while. "
    return (sentence * (size // len(sentence) + 1))[:size]


def fast_list(size):
    """`size` bytes of a markdown list with marks, code, links and paths, as a model that lists
    at length gives it."""
    item = "- **Milk** from the *shop*, see `list.txt` and [the shop](https://example.com/shop) or ~/notes.txt\n"
    return (item * (size // len(item) + 1))[:size]


def fast_table(size):
    """`size` bytes of a markdown table with marks, code, links and paths, as a model that
    tabulates at length gives it."""
    head = "| Item | Where | File | Shop |\n|---|---|---|---|\n"
    row = "| **Milk** | from the *shop* | `list.txt` | [the shop](https://example.com/shop) ~/notes.txt |\n"
    return (head + row * (size // len(row) + 1))[:size]


_FLOODING_CLAUDE = r'''#!/usr/bin/python3
import json, sys
def out(value):
    sys.stdout.write(json.dumps(value) + "\n")
if sys.argv[1:3] == ["auth", "status"]:
    while True:
        sys.stdout.write("x" * 65536)
sys.stdin.readline(1 << 22)
open(__MARK__, "a").close()
def event(value):
    out({"type": "stream_event", "event": value, "session_id": "flood"})
event({"type": "message_start", "message": {"id": "m", "role": "assistant", "content": []}})
event({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}})
piece = "A flood of words that never ends. " * 240
while True:
    event({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": piece}})
'''


class FloodingClaude:
    """A stand-in `claude` that writes without end: each run streams text events as fast as
    the pipe takes them, and `auth status` prints without end."""

    def __init__(self, folder):
        self.mark = os.path.join(folder, "flooding-claude-ran")
        if os.path.exists(self.mark):
            os.remove(self.mark)  # left by an earlier run of the test
        self.path = os.path.join(os.environ["HOME"], ".local", "bin", "claude")
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "w") as f:
            f.write(_FLOODING_CLAUDE.replace("__MARK__", repr(self.mark)))
        os.chmod(self.path, 0o755)

    def ran(self):
        """Whether a run has begun streaming."""
        return os.path.exists(self.mark)

    def remove(self):
        if os.path.exists(self.path):
            os.remove(self.path)
