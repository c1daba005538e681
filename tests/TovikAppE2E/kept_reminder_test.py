"""A kept note with a date raises its reminder: a note naming an expiry, kept with the capture
key, becomes a notification of the desktop at its reminder time (09:00 on the day, since the
usual month ahead has passed), and clicking the notification opens the memory window on it.
The program's clock starts at 08:59 (libfaketime, the wall clock only), so 09:00 comes within
the test."""

import tovikapp as t
from calendar_desktop import notifications
from panel import PANEL_KEY, fake_clock, keep_with_capture_key, panel_shown

NOTE = "My parking permit expires on 20 December 2026"


def reminders():
    return [line for line in notifications() if "parking permit" in line]


def main():
    with t.Session() as s:
        fake_clock(s, "@2026-12-15 08:59:00", TZ="UTC")
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))

        # Kept with the capture key, without the model.
        keep_with_capture_key(tree, NOTE)
        s.shot("kept")

        # At 09:00 on the program's clock the desktop is told.
        notice = t.wait_for("the reminder's notification", reminders, timeout=150, interval=1)[-1]
        assert NOTE in notice and "Tovik noticed the date when you kept this." in notice, notice
        assert not s.model.requests, "keeping or reminding went to the model"

        # Clicked: the memory window opens.
        t.run(["gdbus", "call", "--session", "-d", "org.freedesktop.Notifications", "-o",
               "/org/freedesktop/Notifications", "-m", "org.freedesktop.DBus.Mock.EmitSignal",
               "org.freedesktop.Notifications", "ActionInvoked", "us",
               f"[<uint32 {len(notifications())}>, <'default'>]"])
        tree.find(None, "Search this memory", showing=True, timeout=30)
        s.shot("memory from the reminder")
    print("ok")


if __name__ == "__main__":
    main()
