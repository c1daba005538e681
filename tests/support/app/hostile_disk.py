"""Hostile ends for the program tests: a data home on a small tmpfs that can be filled and
freed or made read-only, and SIGTERM sent at a chosen point.

Mounting needs root (CI runs as root; the desktop's PID namespace keeps the machine's mounts).
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

import tovikapp as t


class SmallDisk:
    """A tmpfs of `size` mounted on a folder of its own; the program's data home moves onto it
    with `carry(app)`. `fill()` takes all the room left, `free()` gives it back."""

    def __init__(self, size="16m"):
        self.size = size
        self.path = tempfile.mkdtemp(prefix="tovik-disk-", dir=os.environ.get("WD_DIR"))
        self._filler = os.path.join(self.path, ".filler")

    def __enter__(self):
        t.run(["mount", "-t", "tmpfs", "-o", f"size={self.size},mode=0700", "tmpfs", self.path])
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", self.path], check=False)
        shutil.rmtree(self.path, ignore_errors=True)
        return False

    def carry(self, app):
        """Moves the app's data home (before its start) onto this disk."""
        home = os.path.join(self.path, "home")
        shutil.copytree(app.home, home)
        app.home = home
        app.env["TOVIK_HOME"] = home

    def free_bytes(self):
        stats = os.statvfs(self.path)
        return stats.f_bavail * stats.f_frsize

    def fill(self):
        """Writes one file until the disk is full. Gives the bytes it holds."""
        written = 0
        block = b"\0" * (1 << 20)
        with open(self._filler, "ab", buffering=0) as f:
            while True:
                try:
                    written += f.write(block if self.free_bytes() >= len(block) else block[:4096])
                except OSError:
                    break
        return written

    def free(self):
        if os.path.exists(self._filler):
            os.remove(self._filler)

    def read_only(self):
        """Mounts the disk read-only: every write is refused with EROFS, root's too."""
        t.run(["mount", "-o", "remount,ro", self.path])

    def writable(self):
        t.run(["mount", "-o", "remount,rw", self.path])


def terminate(app, timeout=15.0):
    """Sends SIGTERM as a logout or `systemctl --user stop` does and waits for the program to
    end. Gives its exit status and the seconds it took."""
    began = time.monotonic()
    os.kill(app.pid, signal.SIGTERM)
    code = app.wait_for_exit(timeout)
    if getattr(app, "_log", None):
        app._log.close()
    return code, time.monotonic() - began
