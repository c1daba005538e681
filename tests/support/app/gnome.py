"""Debian's default desktop for a program test: GNOME Shell on Wayland, headless, with no tray.

Runs inside `with-desktop --keyring --polkit` (no X server of its own: the shell starts
Xwayland). `GnomeShell().start()` adds what the shell needs (a login manager fake, the settings
store), starts the shell, and points this process's environment at it as gnome-session would,
so a `tovikapp.Session` made after it starts the program on GNOME through Xwayland. Screenshots
are taken window by window (`import -window`), since Xwayland gives no picture of its root.
See /work/shared/recipes/gnome-wayland-desktop.md.
"""

import ast
import glob
import os
import signal
import subprocess
import time

import tovikapp as t

MEDIA_KEYS = "org.gnome.settings-daemon.plugins.media-keys"
CUSTOM = MEDIA_KEYS + ".custom-keybinding"


class GnomeShell:
    def __init__(self, artefacts=None, screen="1440x900"):
        self.artefacts = artefacts or os.environ.get("TOVIK_E2E_ARTEFACTS") or "."
        os.makedirs(self.artefacts, exist_ok=True)
        self.screen = screen
        self._processes = []
        self.display = None

    def _spawn(self, argv, log):
        process = subprocess.Popen(argv, stdout=open(os.path.join(self.artefacts, log), "w"),
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        self._processes.append(process)
        return process

    def start(self):
        runtime = os.environ["XDG_RUNTIME_DIR"]
        # The desktop's one bus plays the system bus too: logind is looked for there.
        self._spawn(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"], "logind.log")
        t.run(["gdbus", "wait", "--system", "--timeout", "20", "org.freedesktop.login1"], timeout=25)
        # The bus starts nothing on demand; the shell's settings and ours live in dconf.
        self._spawn(["/usr/libexec/dconf-service"], "dconf.log")
        t.run(["gdbus", "wait", "--session", "--timeout", "20", "ca.desrt.dconf"], timeout=25)
        # The X sockets' folder of this desktop's own mount namespace: Xwayland's socket is then
        # ours alone, and mutter finds the folder as it wants it (root's, sticky, writable).
        t.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"])
        self._start_shell()

        def xwayland():
            for process in glob.glob("/proc/[0-9]*/cmdline"):
                try:
                    with open(process, "rb") as f:
                        argv = f.read().split(b"\0")
                except OSError:
                    continue
                if argv and argv[0].endswith(b"Xwayland"):
                    for word in argv[1:]:
                        if word.startswith(b":") and word[1:].isdigit():
                            return word.decode()
            return None

        def ready():
            if self.shell.poll() is not None:
                return "ended"
            return os.path.exists(os.path.join(runtime, "wayland-0")) and "GNOME Shell started" in self.log()

        try:
            started = t.wait_for("GNOME Shell started", ready, timeout=45)
        except t.HarnessError:
            # On a loaded machine GNOME Shell has stopped part way through its start, its log
            # silent from then on (it starts in 4-6 s here): it is started once more.
            stuck = self.log()[-3000:]
            os.killpg(self.shell.pid, signal.SIGKILL)
            self.shell.wait()
            self._remove_locks(self.shell)
            self._start_shell()
            try:
                started = t.wait_for("GNOME Shell started again", ready, timeout=60)
            except t.HarnessError as e:
                raise t.HarnessError(f"{e}; the first start's log ends:\n{stuck}\nthe second's:\n"
                                     + self.log()[-3000:]) from None
        if started == "ended":
            raise t.HarnessError("gnome-shell ended:\n" + self.log()[-3000:])
        # Xwayland starts with the shell here (no on-demand start headless); its display is the one free.
        self.display = t.wait_for("Xwayland", xwayland, timeout=30)
        auth = t.wait_for("Xwayland's authority file",
                          lambda: (glob.glob(os.path.join(runtime, ".mutter-Xwaylandauth.*")) or [None])[0], timeout=30)
        os.environ.update({
            "DISPLAY": self.display,
            "XAUTHORITY": auth,
            "WAYLAND_DISPLAY": "wayland-0",
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "GNOME",
        })
        t.wait_for("the X display answering", lambda: subprocess.run(
            ["xdpyinfo"], capture_output=True, timeout=10).returncode == 0, timeout=30)
        t.Screenshots.take = _take_windows
        return self

    def _start_shell(self):
        env_before = dict(os.environ)
        os.environ.pop("DISPLAY", None)
        self._started = time.time() - 1
        self.shell = self._spawn(["gnome-shell", "--headless", "--wayland", "--virtual-monitor", self.screen],
                                 "gnome-shell.log")
        os.environ.clear()
        os.environ.update(env_before)

    def log(self):
        with open(os.path.join(self.artefacts, "gnome-shell.log"), errors="replace") as f:
            return f.read()

    def gsettings(self, *words):
        return t.run(["gsettings", *words]).strip()

    def custom_shortcuts(self):
        """{path: {"name", "command", "binding"}} of GNOME's custom keyboard shortcuts."""
        # gsettings prints strings and lists of them as Python writes its literals.
        listed = self.gsettings("get", MEDIA_KEYS, "custom-keybindings").removeprefix("@as ")
        found = {}
        for path in ast.literal_eval(listed):
            found[path] = {key: ast.literal_eval(self.gsettings("get", f"{CUSTOM}:{path}", key))
                           for key in ("name", "command", "binding")}
        return found

    def stop(self):
        shell = getattr(self, "shell", None)
        for process in reversed(self._processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    continue
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        if shell is not None:
            self._remove_locks(shell)

    def _remove_locks(self, shell):
        # Mutter's X lock files sit in the shared /tmp and outlive a shell ended by a signal:
        # left there, each run takes two more display numbers until none are free.
        for lock in glob.glob("/tmp/.X*-lock"):
            try:
                with open(lock) as f:
                    owner = f.read().strip()
                if owner == str(shell.pid) and os.stat(lock).st_mtime >= self._started:
                    os.remove(lock)
            except OSError:
                continue

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


def _take_windows(self, step):
    """A PNG of each window the program shows (Xwayland has no picture of its root)."""
    self._count += 1
    name = f"{self._count:02d}-{''.join(c if c.isalnum() else '-' for c in step)}"
    shots = []
    for pid in [p for p in _program_pids()]:
        for window in t.visible_windows_of(pid):
            path = os.path.join(self.folder, f"{name}-{window}.png")
            if subprocess.run(["import", "-window", str(window), path], capture_output=True,
                              timeout=20).returncode == 0:
                shots.append(path)
    return shots[0] if shots else None


def _program_pids():
    binary = os.path.realpath(os.environ.get("TOVIK_BINARY", ""))
    for entry in glob.glob("/proc/[0-9]*/exe"):
        try:
            if os.path.realpath(entry) == binary:
                yield int(entry.split("/")[2])
        except (OSError, ValueError):
            continue
