"""A real screen reader in program tests: Orca, and what it would have said.

Orca runs on the test desktop's accessibility bus with no speech server; every sentence it
would speak is a `SPEECH OUTPUT` line of its debug file, flushed line by line so a test reads
it while Orca runs. A test asserts on those words, which is what a blind user hears.

    with orca.ScreenReader(s.artefacts) as reader:
        mark = reader.mark()
        ... act ...
        reader.wait_for_speech(re.compile("Hello"), since=mark)

Run with Debian's /usr/bin/python3 (Orca is a Python program of the same interpreter).
"""

import os
import re
import signal
import subprocess
import tempfile
import time

import tovikapp as t

# Set from Orca's own interpreter at start: no speech server, nothing played, and the debug
# file flushed after each line so the test never reads it late.
_SITECUSTOMIZE = """\
import orca.settings
orca.settings.speechServerFactory = ""
orca.settings.speechFactoryModules = []
import orca.debug
_println = orca.debug.println
def _flushed(*args, **kwargs):
    _println(*args, **kwargs)
    if orca.debug.debugFile:
        orca.debug.debugFile.flush()
orca.debug.println = _flushed
# A hung Orca tells where it is stuck when the test asks (SIGUSR1).
import faulthandler, os, signal
if os.environ.get("TOVIK_ORCA_STACKS"):
    _stacks = open(os.environ["TOVIK_ORCA_STACKS"], "w")
    faulthandler.register(signal.SIGUSR1, file=_stacks, all_threads=True)
"""

_SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'\s*(\[?\{[^{}]*\}\]?)?\s*$")
# A sentence holding line breaks goes on over the lines after it, each indented as far as the
# time stamp reaches; its last line ends as a one-line sentence does.
_OPENED = re.compile(r"SPEECH OUTPUT: '(.*)$")
_INDENT = " " * 18
_CLOSED = re.compile(r"^(.*)'\s*(\[?\{[^{}]*\}\]?)?\s*$")

# Orca's debug file grows by megabytes a minute; read no more than this of it per look.
_MAX_READ = 64 * 1024 * 1024


class ScreenReader:
    """Orca on the test desktop; `spoken()` is every sentence it said, in order."""

    def __init__(self, artefacts):
        self.folder = tempfile.mkdtemp(prefix="orca-")
        self.debug_path = os.path.join(artefacts, "orca-debug.txt")
        self.stacks_path = os.path.join(artefacts, "orca-stacks.txt")
        self.process = None
        self._offset = 0
        self._lines = []
        self._tail = b""
        # The lines so far of a sentence that goes on over several.
        self._open = None

    def __enter__(self):
        with open(os.path.join(self.folder, "sitecustomize.py"), "w") as f:
            f.write(_SITECUSTOMIZE)
        env = dict(os.environ)
        env.update({
            "GSETTINGS_BACKEND": "memory",
            "PYTHONPATH": self.folder,
            # Orca keeps its settings under the data home; give it a throwaway one.
            "XDG_DATA_HOME": os.path.join(self.folder, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.folder, "config"),
            "TOVIK_ORCA_STACKS": self.stacks_path,
        })
        # A file left by an earlier run would be read as this one's words.
        if os.path.exists(self.debug_path):
            os.remove(self.debug_path)
        self._log = open(os.path.join(os.path.dirname(self.debug_path), "orca.log"), "w")
        self.process = subprocess.Popen(["/usr/bin/orca", "--replace", f"--debug-file={self.debug_path}"],
                                        env=env, stdout=self._log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.wait_for_speech("Screen reader on", timeout=60.0)
        # The desktop's flag that its screen reader is on, as GNOME sets it while Orca runs (Orca
        # started by hand leaves it): the program's own voice then keeps still.
        self._flag(True)
        return self

    @staticmethod
    def _flag(on):
        t.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
               "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "ScreenReaderEnabled",
               "<true>" if on else "<false>"], check=False)

    def __exit__(self, *exc):
        self._flag(False)
        t.end_process(self.process)
        self._log.close()
        return False

    def _read(self):
        try:
            with open(self.debug_path, "rb") as f:
                f.seek(self._offset)
                data = f.read(_MAX_READ)
        except FileNotFoundError:
            return
        self._offset += len(data)
        data = self._tail + data
        lines = data.split(b"\n")
        self._tail = lines.pop()
        for raw in lines:
            line = raw.decode("utf-8", "replace")
            if self._open is not None:
                if line.startswith(_INDENT):
                    closed = _CLOSED.match(line[len(_INDENT):])
                    if closed:
                        self._open.append(closed.group(1))
                        self._lines.append("\n".join(self._open))
                        self._open = None
                    else:
                        self._open.append(line[len(_INDENT):])
                    continue
                # Cut off without its end (Orca stopped): what it wrote is what it said.
                self._lines.append("\n".join(self._open))
                self._open = None
            found = _SPOKEN.search(line)
            if found:
                self._lines.append(found.group(1))
                continue
            opened = _OPENED.search(line)
            if opened:
                self._open = [opened.group(1)]

    def _stuck(self):
        """Where Orca is, when it has written nothing for a while: a hung reader is not our fault."""
        try:
            quiet = time.time() - os.stat(self.debug_path).st_mtime
        except OSError:
            return ""
        if quiet < 5 or self.process is None or self.process.poll() is not None:
            return ""
        os.kill(self.process.pid, signal.SIGUSR1)
        time.sleep(1)
        try:
            with open(self.stacks_path, errors="replace") as f:
                stacks = f.read()[-6000:]
        except OSError:
            stacks = ""
        return f"\nOrca wrote nothing for {quiet:.0f} s; where it is:\n{stacks}"

    def spoken(self, since=0):
        """The sentences said since mark `since`."""
        self._read()
        return self._lines[since:]

    def mark(self):
        """A place in what was said; pass it as `since` to look only at what comes after."""
        self._read()
        return len(self._lines)

    def wait_for_speech(self, words, since=0, timeout=30.0):
        """Waits until a sentence said since `since` holds `words` (text or regex); returns it."""
        def heard():
            for line in self.spoken(since):
                if (words.search(line) if isinstance(words, re.Pattern) else words in line):
                    return line
            return None
        try:
            return t.wait_for(f"Orca to say {words!r}", heard, timeout, interval=0.1)
        except t.HarnessError as e:
            said = "\n  ".join(self.spoken(since)[-40:])
            raise t.HarnessError(f"{e}; it said:\n  {said}{self._stuck()}") from None

    def wait_for_in_order(self, *words, since=0, timeout=30.0):
        """Waits until sentences said since `since` hold each of `words` (text or regex), in
        that order; returns those sentences."""
        def heard():
            found, lines = [], self.spoken(since)
            at = 0
            for wanted in words:
                while at < len(lines) and not _holds(lines[at], wanted):
                    at += 1
                if at == len(lines):
                    return None
                found.append(lines[at])
                at += 1
            return found
        try:
            return t.wait_for(f"Orca to say {words!r} in that order", heard, timeout, interval=0.1)
        except t.HarnessError as e:
            said = "\n  ".join(self.spoken(since)[-40:])
            raise t.HarnessError(f"{e}; it said:\n  {said}{self._stuck()}") from None

    def settle(self, quiet=1.5, timeout=60.0):
        """Waits until Orca has taken in every event sent to it: its debug file, which gets lines
        for each event, has not grown for `quiet` seconds. Orca drops text it would say while more
        than a hundred events wait (a window's panes built a moment before), which a person who
        pauses between actions never meets."""
        def size():
            try:
                return os.path.getsize(self.debug_path)
            except FileNotFoundError:
                return 0
        last = [size(), time.monotonic()]

        def still():
            now = size()
            if now != last[0]:
                last[:] = [now, time.monotonic()]
                return False
            return time.monotonic() - last[1] >= quiet
        t.wait_for("Orca to take in what it was sent", still, timeout, interval=0.1)

    def said(self, words, since=0):
        """Whether a sentence said since `since` holds `words` (text or regex)."""
        return any((words.search(line) if isinstance(words, re.Pattern) else words in line)
                   for line in self.spoken(since))


def _holds(line, words):
    return bool(words.search(line)) if isinstance(words, re.Pattern) else words in line
