"""The stall watch every program test runs: from each start of the program to its end, a
process of its own asks the program something through its accessibility tree every 15 ms (Qt
answers on the GUI thread) and keeps the longest wait. A wait past the bound has where the GUI
thread waits read from /proc while it lasts (its wait channel and system call), so a failure says where the thread was; the
steps' screenshots say what the test was doing.

`Session` (tovikapp.py) starts one with every start of the program and judges them all when
the test ends: the longest stall is printed, and one past the bound fails the test.
"""

import os
import subprocess
import threading
import time

# Longer than the test desktop's noise with eight program tests at once (a settings pane took 265 ms
# so); the sanitized build runs several times slower.
BOUND_MS = {"optimised": 500, "sanitized": 4000}

_PROBE = r'''
import os, re, signal, subprocess, sys, threading, time
import pyatspi
pid, bound = int(sys.argv[1]), float(sys.argv[2])
# Between calls: a stall is measured to within this, and each call costs the GUI thread a little.
pause = min(0.1, bound / 20000)
stopping = False
def stop(*_):
    global stopping
    stopping = True
signal.signal(signal.SIGTERM, stop)

def gone():
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True

def find():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        try:
            if child is not None and child.get_process_id() == pid:
                return child
        except Exception:
            pass
    return None

# The call in flight: when it began, and how long gdb held the program while it lasted.
state = {"began": None, "held": 0.0, "taken": False}
lock = threading.Lock()
stacked = threading.Event()

def stacks():
    # Past the bound while the call still waits: where the GUI thread is, once per call.
    while not stopping:
        time.sleep(0.02)
        with lock:
            began, taken = state["began"], state["taken"]
        if began is None or taken or (time.monotonic() - began) * 1000 < bound:
            continue
        start = time.monotonic()
        with lock:
            state["taken"] = True
            state["at"] = start - began
        # Read from /proc, never by stopping the program: a debugger's hold during a quit
        # was counted against the quit's own bound.
        frames = []
        for name in ("wchan", "syscall"):
            try:
                with open(f"/proc/{pid}/task/{pid}/{name}") as f:
                    frames.append(f"{name} {f.read().strip()[:120]}")
            except OSError as e:
                frames.append(f"{name} unknown ({e.strerror})")
        print("stack " + (" | ".join(frames) if frames else "(no stack)"), flush=True)
        stacked.set()

threading.Thread(target=stacks, daemon=True).start()
app = None
while not stopping and not gone():
    if app is None:
        app = find()
        if app is None:
            time.sleep(0.1)
            continue
    began = time.monotonic()
    wall = time.time()
    stacked.clear()
    with lock:
        state.update(began=began, held=0.0, taken=False)
    failed = False
    try:
        app.getAttributes()  # a call, never a cached value: answered by the GUI thread
    except Exception:
        failed = True
    ended = time.monotonic()
    with lock:
        state["began"] = None
        taken = state["taken"]
    if taken:
        stacked.wait(90)  # the stack, and how long gdb held the program, before the wait is told
    with lock:
        # Less the time gdb held the program, which may have answered before gdb stopped it:
        # a wait that reached the bound (the stack then taken) is told as at least that.
        waited = max(ended - began - state["held"], state["at"] if taken else 0.0) * 1000
    if failed:
        # A program on its way out is no stall; one still there that did not answer is.
        for _ in range(40):
            if gone() or stopping:
                break
            time.sleep(0.05)
        if gone() or stopping:
            break
        app = None
    if waited > bound:
        # A program on its way out (a quit waiting its bounded second for a hung service) has no
        # window left to answer with: no stall of the user's.
        for _ in range(40):
            if gone() or stopping:
                break
            time.sleep(0.05)
        if gone():
            break
    print(f"wait {waited:.1f} {wall:.3f}", flush=True)
    time.sleep(pause)
print("done", flush=True)
'''


class StallWatch:
    """Watches process `pid` until it ends or `stop()`; `longest` (ms), when it began (epoch
    seconds) and the stack taken during the longest wait past the bound."""

    def __init__(self, pid, bound_ms):
        self.pid = pid
        self.bound_ms = bound_ms
        self.longest = 0.0
        self.when = None
        self.stack = None
        self._stacks = []
        self._process = subprocess.Popen(["/usr/bin/python3", "-c", _PROBE, str(pid), str(bound_ms)],
                                         stdout=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._process.stdout:
            kind, _, rest = line.strip().partition(" ")
            if kind == "stack":
                self._stacks.append(rest)
            elif kind == "wait":
                waited, when = (float(x) for x in rest.split())
                if waited > self.bound_ms and self._stacks:
                    stack = self._stacks[-1]
                else:
                    stack = None
                if waited > self.longest:
                    self.longest, self.when = waited, when
                    self.stack = stack

    def stop(self):
        if self._process.poll() is None:
            self._process.terminate()
        try:
            self._process.wait(timeout=90)
        except subprocess.TimeoutExpired:
            # A call still waits on a program that never answers.
            self._process.kill()
            self._process.wait()
            self.longest = max(self.longest, 90_000.0)
        self._reader.join(timeout=5)
        return self.longest


def build_of(binary):
    """"sanitized" for the address-sanitized program, else "optimised"."""
    try:
        listing = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        listing = ""
    return "sanitized" if "libasan" in listing else "optimised"


def verdict(watches, steps):
    """Prints the longest stall of the test and returns the failure (text) when one is past the
    bound, naming the step it followed and where the GUI thread was. `steps`: (epoch seconds,
    step) of the screenshots taken."""
    worst = max(watches, key=lambda w: w.longest, default=None)
    if worst is None:
        return None
    print(f"longest stall: {worst.longest:.0f} ms (bound {worst.bound_ms} ms)", flush=True)
    if worst.longest <= worst.bound_ms:
        return None
    after = [step for when, step in steps if worst.when is not None and when <= worst.when]
    place = f"after the step {after[-1]!r}" if after else "before the first step"
    at = time.strftime("%H:%M:%S", time.localtime(worst.when)) if worst.when else "?"
    where = worst.stack or "(no stack was taken)"
    return (f"the window did not answer for {worst.longest:.0f} ms (bound {worst.bound_ms} ms) at {at}, "
            f"{place}; the GUI thread was at: {where}")
