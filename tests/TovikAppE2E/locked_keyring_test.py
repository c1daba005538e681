"""Launch with the desktop's keyring locked, and its own unlock prompt (gcr-prompter) on
screen: the tray icon and the panel come first while the prompt waits; a cancelled prompt is
said in the program's notice with a way to try again, and unlocking then opens the memory."""

import os
import subprocess
import threading

import tovikapp as t

LOGIN = "/org/freedesktop/secrets/collection/login"
PROMPTER = "/usr/libexec/gcr-prompter"


def lock_keyring():
    t.run(["gdbus", "call", "--session", "-d", "org.freedesktop.secrets", "-o", "/org/freedesktop/secrets",
           "-m", "org.freedesktop.Secret.Service.Lock", f"[objectpath '{LOGIN}']"])
    locked = t.run(["gdbus", "call", "--session", "-d", "org.freedesktop.secrets", "-o", LOGIN, "-m",
                    "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked"])
    assert "true" in locked, f"the keyring did not lock: {locked}"


class Prompter:
    """The desktop's keyring prompter: the keyring shows its password prompts through it.
    It ends by itself when idle, so a watch starts it again until the test is done."""

    def __init__(self, artefacts):
        self.log = open(os.path.join(artefacts, "gcr-prompter.log"), "w")
        self.process = None
        self._done = threading.Event()
        self._lock = threading.Lock()
        self._start()
        self._watch = threading.Thread(target=self._keep, daemon=True)
        self._watch.start()

    def _start(self):
        with self._lock:
            if self.process is None or self.process.poll() is not None:
                self.process = subprocess.Popen([PROMPTER], stdout=self.log, stderr=subprocess.STDOUT)
                t.run(["gdbus", "wait", "--session", "--timeout", "10", "org.gnome.keyring.SystemPrompter"],
                      timeout=15)

    def _keep(self):
        while not self._done.wait(0.1):
            self._start()

    def _current(self):
        with self._lock:
            return self.process

    def prompt(self, timeout=60):
        """The prompt's window once it is on screen."""
        return t.wait_for("the keyring's unlock prompt",
                          lambda: (t.visible_windows_of(self._current().pid) or [None])[0], timeout)

    def gone(self):
        return not t.visible_windows_of(self._current().pid)

    def stop(self):
        self._done.set()
        self._watch.join(20)
        process = self._current()
        if process and process.poll() is None:
            process.terminate()
            process.wait(10)
        self.log.close()


def memory_key_kept():
    listed = t.run(["secret-tool", "search", "--all", "service", "com.tovik.app"], check=False, timeout=20)
    return "memory-key" in listed


def main():
    lock_keyring()
    with t.Session() as s:
        prompter = Prompter(s.artefacts)
        try:
            s.app.start()
            # The tray icon and the panel come while the keyring waits for its password.
            s.app.wait_for_tray_icon(timeout=60)
            tree = s.app.accessible()
            t.wait_for("the panel at the end of launch", lambda: tree.all("frame", "Tovik", showing=True), timeout=30)
            prompter.prompt()
            s.shot("tray icon and panel beside the keyring's prompt")
            assert not memory_key_kept()

            # Cancelled: the program says so and offers to try again; nothing else asks meanwhile.
            t.key("Escape")
            t.wait_for("the prompt to go", prompter.gone, timeout=20)
            tree.find(None, "Your keyring is locked", showing=True, timeout=30)
            retry = tree.find("push button", "Try Again", showing=True)
            # Drawn on the screen over the panel, words and buttons, not left a black box.
            x, y, w, h = t.node_extents(tree.find("alert", "Tovik", showing=True))
            t.wait_for("the notice drawn", lambda: t.screen_colours(x + 4, y + 4, w - 8, h - 8) > 8, timeout=10)
            s.shot("keyring notice after a cancel")

            # Try Again brings the prompt back; the right password opens the memory.
            t.press(retry)
            prompter.prompt(timeout=30)
            t.type_text("test")
            t.key("Return")
            s.app.wait_for_log(r"The keyring is unlocked; opening the memory", timeout=30)
            t.wait_for("the memory's key in the keyring", memory_key_kept, timeout=30)
            t.wait_for("the notice to go", lambda: not tree.all(None, "Your keyring is locked", showing=True))
            assert "Memory not open" not in s.app.log().split("The keyring is unlocked")[-1], s.app.log()[-2000:]
            s.shot("memory open after unlocking")
        finally:
            prompter.stop()
    print("ok")


if __name__ == "__main__":
    main()
