"""Starting while another start still holds the program's place, and starting with meeting
alerts on: a start that meets a running program that does not answer (one that is quitting)
waits for it to end and then runs, or says on screen that it cannot; with meeting alerts on,
every launch ends with the tray icon."""

import fcntl
import os

import tovikapp as t

WAITING = r"did not answer .*waiting for it to end"


def hold_the_lock(home):
    """Holds the instance lock of the data home `home` as a quitting program does: it answers
    no one. Gives the open file; closing it lets go."""
    folder = os.path.join(home, ".instance")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    held = open(os.path.join(folder, "instance.lock"), "a+")
    fcntl.flock(held, fcntl.LOCK_EX)
    return held


def main():
    with t.Session() as s:
        s.app.write_settings({"meetingAlerts": True})
        held = hold_the_lock(s.app.home)

        # It never ends: the start says so on screen and ends itself.
        s.app.start()
        s.app.wait_for_log(WAITING, timeout=30)
        tree = s.app.accessible(timeout=60)
        t.Accessible(tree.find(None, "Tovik is already running but isn't answering.", showing=True, timeout=60))
        s.shot("not answering")
        t.press(tree.find("push button", "OK", showing=True))
        assert s.app.wait_for_exit(30) == 1, s.app.log()[-2000:]

        # It ends while the start waits: the start runs.
        s.app.start()
        s.app.wait_for_log(WAITING, timeout=30)
        held.close()
        s.app.wait_for_tray_icon(timeout=60)
        s.shot("started once the other ended")

        # Each launch with meeting alerts on gets through to the tray icon.
        for _ in range(3):
            s.app.stop()
            s.app.start()
            s.app.wait_for_tray_icon(timeout=60)
    print("ok")


if __name__ == "__main__":
    main()
