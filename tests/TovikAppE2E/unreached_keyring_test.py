"""Launch while the desktop's keyring does not answer (its daemon hangs): the program says it
cannot reach the keyring, not that the user left it locked, with a way to try again; once the
keyring answers again, Try Again opens the memory."""

import os
import signal

import tovikapp as t

NOT_REACHED = "Tovik can't reach your keyring"


def main():
    keyring = int(os.environ["WD_KEYRING_PID"])
    os.kill(keyring, signal.SIGSTOP)
    try:
        with t.Session() as s:
            s.app.start()
            s.app.wait_for_tray_icon(timeout=60)
            tree = s.app.accessible()
            # Each call to the silent keyring runs out of time on the bus before this is said.
            tree.find(None, NOT_REACHED, showing=True, timeout=150)
            assert not tree.all(None, "Your keyring is locked"), "a keyring that did not answer was said to be locked"
            retry = tree.find("push button", "Try Again", showing=True)
            s.shot("keyring not reached")

            # The keyring answers again: Try Again opens the memory.
            os.kill(keyring, signal.SIGCONT)
            t.press(retry)
            s.app.wait_for_log(r"The keyring is unlocked; opening the memory", timeout=60)
            t.wait_for("the notice to go", lambda: not tree.all(None, NOT_REACHED, showing=True))
            s.shot("memory open once the keyring answers")
    finally:
        os.kill(keyring, signal.SIGCONT)
    print("ok")


if __name__ == "__main__":
    main()
