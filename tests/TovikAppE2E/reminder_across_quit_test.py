"""A reminder that falls due while the program is quit is shown at the next start, once; and
meeting alerts turned on with "Turn On" hold across launches with the calendar store. The
program's clock (libfaketime) starts at 08:57; a note naming an expiry, kept with the capture
key, is reminded at 09:00. The program is quit before then and started again at 09:05 while a
program that does not answer (one still quitting) holds its place: the start waits for it to
end, then runs. Once more at 09:07, first against a holder that never ends (the start says so
on screen and ends itself), then alone."""

import fcntl
import os
import re

import tovikapp as t
from calendar_desktop import Clock, notifications
from panel import PANEL_KEY, keep_with_capture_key, panel_shown, start_to_panel

NOTE = "My parking permit expires on 20 December 2026"
MISSED = r"Reminders due while Tovik was not running: (\d+)"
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


def reminders():
    return [line for line in notifications() if "parking permit" in line]


def main():
    with t.Session() as s:
        clock = Clock(s, "2026-12-15 08:57:00")
        _, tree = start_to_panel(s)

        # The strip's offer, taken: the calendar store is read.
        t.press(tree.find("push button", "Turn On", showing=True, timeout=30))
        tree.find(None, "Nothing on your calendar today", showing=True, timeout=60)
        s.shot("meeting alerts on")
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))

        # Kept with the capture key; the program is quit before its reminder's minute.
        keep_with_capture_key(tree, NOTE)
        t.wait_for("the capture bar to go", lambda: not tree.all("text", "Capture text", showing=True), timeout=30)
        assert not reminders(), reminders()

        # Started again at 09:05 while the place is held: the start waits, then runs with the
        # meeting watch still on, and the missed reminder shows.
        clock.set("2026-12-15 09:05:00")
        s.app.stop()
        held = hold_the_lock(s.app.home)
        s.app.start()
        s.app.wait_for_log(WAITING, timeout=30)
        held.close()
        s.app.wait_for_tray_icon(timeout=60)
        notice = t.wait_for("the missed reminder's notification", reminders, timeout=60)[-1]
        assert NOTE in notice and "Tovik noticed the date when you kept this." in notice, notice
        assert NOTE not in s.app.log(), "the note's words went to the log"
        assert s.app.settings().get("meetingAlerts") is True, s.app.settings()

        # A holder that never ends: the start says so on screen and ends itself.
        clock.set("2026-12-15 09:07:00")
        s.app.stop()
        held = hold_the_lock(s.app.home)
        s.app.start()
        s.app.wait_for_log(WAITING, timeout=30)
        tree = s.app.accessible(timeout=60)
        t.Accessible(tree.find(None, "Tovik is already running but isn't answering.", showing=True, timeout=60))
        s.shot("not answering")
        t.press(tree.find("push button", "OK", showing=True))
        assert s.app.wait_for_exit(30) == 1, s.app.log()[-2000:]
        held.close()

        # And once only: the next start shows nothing more.
        s.app.restart()
        s.app.wait_for_tray_icon(timeout=60)
        s.app.wait_for_log(MISSED, timeout=60)
        assert re.search(MISSED, s.app.log()).group(1) == "0", s.app.log()[-2000:]
        assert len(reminders()) == 1, reminders()
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        tree.find(None, "Nothing on your calendar today", showing=True, timeout=60)
        s.shot("third start")
    print("ok")


if __name__ == "__main__":
    main()
