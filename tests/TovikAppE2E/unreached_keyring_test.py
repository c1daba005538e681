"""Launch while the desktop's keyring does not answer (its daemon hangs): the program says it
cannot reach the keyring, not that the user left it locked, with a way to try again; once the
keyring answers again, Try Again opens the memory. With no keyring service at all, a start says so."""

import os
import signal
import subprocess
import time

import tovikapp as t

NOT_REACHED = "Tovik can't reach your keyring"
NO_SERVICE = "No keyring service is running"


def main():
    keyring = int(os.environ["WD_KEYRING_PID"])
    os.kill(keyring, signal.SIGSTOP)
    try:
        with t.Session() as s:
            s.app.start()
            s.app.wait_for_tray_icon(timeout=60)
            tree = s.app.accessible()
            # Said once the program's own limit for reaching the keyring (10 s) has passed, not
            # after the bus's limit for each call (25 s, or 2 min while it starts a service).
            started = time.monotonic()
            tree.find(None, NOT_REACHED, showing=True, timeout=60)
            print(f"not reached said after {time.monotonic() - started:.1f} s")
            assert not tree.all(None, "Your keyring is locked"), "a keyring that did not answer was said to be locked"
            retry = tree.find("push button", "Try Again", showing=True)
            s.shot("keyring not reached")

            # The keyring answers again: Try Again opens the memory.
            os.kill(keyring, signal.SIGCONT)
            t.press(retry)
            s.app.wait_for_log(r"The keyring is unlocked; opening the memory", timeout=60)
            t.wait_for("the notice to go", lambda: not tree.all(None, NOT_REACHED, showing=True))
            s.shot("memory open once the keyring answers")

            # No keyring service at all: the next start says that, not that one is locked or silent.
            os.kill(keyring, signal.SIGTERM)
            t.wait_for("the keyring gone from the bus", lambda: subprocess.run(
                ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"],
                capture_output=True, text=True).stdout.strip() == "(false,)", timeout=20)
            s.app.restart()
            tree = s.app.accessible(timeout=60)
            tree.find(None, NO_SERVICE, showing=True, timeout=60)
            assert not tree.all(None, NOT_REACHED), "no keyring service was said to be silent"
            s.shot("no keyring service")
    finally:
        try:
            os.kill(keyring, signal.SIGCONT)
        except ProcessLookupError:  # ended on purpose
            pass
    print("ok")


if __name__ == "__main__":
    main()
