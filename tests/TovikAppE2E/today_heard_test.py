"""The morning brief's Today sheet and a reply, as a screen reader's user meets them at the day's
first start, with Orca listening and the settings at their defaults ("read replies aloud" on).
The sheet comes over the panel while the composer has the keyboard: it leaves the keyboard
there, and is said with its summary, its meeting's title and the key that reaches it; F6 moves
the keyboard into it (its Done says the summary again), Tab walks its controls without leaving
it, and Escape closes it, the keyboard back in the composer. Then a reply is heard once, from
one voice: Orca's, the program's own voice keeping still while the desktop says its screen
reader is on."""

import re

import orca
import tovikapp as t
from calendar_desktop import Clock, add_event, utc
from panel import panel_shown, send, transcript_text

TITLE = "Design review"
SUMMARY = "1 meeting today, at 10:00."
REPLY = "The plants need water twice a week."


def main():
    with t.Session() as s, orca.ScreenReader(s.artefacts) as reader:
        add_event("e2e-review", TITLE, utc("2026-12-18 10:00:00"))
        s.app.write_settings({"meetingAlerts": True, "morningBrief": True, "lastBriefDay": "2026-12-17"})
        s.model.reply(REPLY)
        Clock(s, "2026-12-18 08:00:00")
        # The desktop's flag that its screen reader is on, as GNOME sets it while Orca runs.
        t.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
               "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "ScreenReaderEnabled", "<true>"])
        mark = reader.mark()
        s.app.start()
        tree = s.app.accessible(timeout=60)
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        composer = tree.find("text", "Message", showing=True, timeout=30)
        t.wait_for("the composer to have the keyboard at launch", lambda: t.is_focused(composer), timeout=20)

        # The brief over the shown panel: said with its words and the key, the keyboard left alone.
        tree.find(None, "Your day", showing=True, timeout=60)
        said = reader.wait_for_speech("Press F6 to go to it.", since=mark, timeout=30)
        assert SUMMARY in said and TITLE in said, f"the sheet said as: {said!r}"
        assert t.is_focused(composer), "the sheet took the keyboard from the composer"
        s.shot("today sheet said")

        # F6 reaches it; Done says the summary and the meeting.
        mark = reader.mark()
        t.key("F6")
        done = tree.find("push button", "Done", showing=True, timeout=20)
        t.wait_for("Done to have the keyboard", lambda: t.is_focused(done), timeout=20)
        said = reader.wait_for_speech("Done", since=mark, timeout=20)
        reader.wait_for_speech(TITLE, since=mark, timeout=20)
        # Tab walks the sheet's controls and stays in it.
        sheet = tree.find("dialog", "Today", showing=True)
        for _ in range(4):
            t.key("Tab")
            t.wait_for("the keyboard in the sheet", lambda: any(t.is_focused(n) for n in t._walk(sheet)), timeout=10)
        s.shot("today sheet with the keyboard")

        # Escape closes it, and the keyboard is back in the composer.
        t.key("Escape")
        t.wait_for("the sheet to close", lambda: not tree.all(None, "Your day", showing=True), timeout=20)
        t.wait_for("the composer to have the keyboard again", lambda: t.is_focused(composer), timeout=20)

        # A reply: heard once, by Orca alone.
        reader.settle()
        mark = reader.mark()
        send(tree, "How often do the plants need water?")
        t.wait_for("the reply", lambda: REPLY in transcript_text(tree), timeout=60)
        reader.wait_for_speech(REPLY, since=mark, timeout=30)
        reader.settle()
        times = len([line for line in reader.spoken(mark) if REPLY in line])
        assert times == 1, f"the reply said {times} times: {reader.spoken(mark)}"
        assert not reader.said("Speaking\u2026", since=mark), "the program's voice read it too"
        assert not tree.all("label", "Speaking\u2026", showing=True), "the program's voice reads it too"
        assert not tree.all("label", re.compile("^Tovik can't read replies aloud"), showing=True), \
            "the program's voice tried to read it too"
        print("said:\n  " + "\n  ".join(reader.spoken()))
    print("ok")


if __name__ == "__main__":
    main()
