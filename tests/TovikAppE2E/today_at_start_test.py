"""The day's first start with meeting alerts on: the morning brief's Today sheet opens over the
panel without taking the keyboard, so what the user types just after launch lands in the
composer whole, and a Return sends the message rather than closing the sheet; F6 then reaches it,
its Done telling the day as a screen reader says it, and Escape closes it. The day is
crowded (200 meetings): the sheet shows its first rows and says how many more there are, with
the window answering as it opens, as a meeting ends and as the calendar changes."""

import time

import tovikapp as t
from calendar_desktop import Clock, add_event, add_events, utc
from hostile import held_stall
from panel import panel_shown

TYPED = "abcdefghijklmnopqrst"
# Meetings of the day besides the design review, three minutes apart from 09:00.
CROWD = 199


def main():
    with t.Session() as s:
        add_event("e2e-review", "Design review", utc("2026-12-18 10:00:00"))
        add_events([(f"e2e-crowd-{i}", f"Meeting {i}", utc("2026-12-18 09:00:00") + 180 * i) for i in range(CROWD)])
        s.app.write_settings({"meetingAlerts": True, "morningBrief": True, "lastBriefDay": "2026-12-17"})
        clock = Clock(s, "2026-12-18 08:00:00")
        s.app.start()
        tree = s.app.accessible(timeout=60)
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        composer = tree.find("text", "Message", showing=True, timeout=30)
        t.wait_for("the composer to have the keyboard at launch", lambda: t.is_focused(composer), timeout=20)

        # Typing on while the brief arrives.
        with held_stall("the Today sheet of 200 meetings opening", s.app.binary):
            t.type_text(TYPED[:4])
            tree.find(None, "Your day", showing=True, timeout=60)
            t.type_text(TYPED[4:])
            t.wait_for("every key in the composer", lambda: t.text_of(composer) == TYPED, timeout=20)
        tree.find(None, "and 180 more", showing=True, timeout=30)
        s.shot("typed under the Today sheet")

        t.key("Return")
        request = s.model.wait_for_requests(1, timeout=60)
        assert TYPED in str(request["messages"][-1]["content"]), request["messages"][-1]
        assert tree.all(None, "Your day", showing=True), "Return closed the Today sheet"

        # F6 reaches the sheet: its Done has the keyboard and tells the day as a screen reader says
        # it there (the summary, the rows shown, how many more); Tab walks it without leaving it.
        t.key("F6")
        done = tree.find("push button", "Done", showing=True, timeout=20)
        t.wait_for("Done to have the keyboard", lambda: t.is_focused(done), timeout=20)
        told = done.description
        assert "Meeting 0" in told and "and 180 more." in told, f"Done tells {told!r}"
        sheet = tree.find("dialog", "Today", showing=True)
        for _ in range(3):
            t.key("Tab")
            t.wait_for("the keyboard in the sheet", lambda: any(t.is_focused(n) for n in t._walk(sheet)), timeout=10)

        # The first meetings end, and another is added: the sheet follows with the window answering.
        with held_stall("the Today sheet as meetings end and the calendar changes", s.app.binary):
            clock.set("2026-12-18 09:20:00")
            add_event("e2e-late", "Late addition", utc("2026-12-18 20:00:00"))
            t.wait_for("the added meeting counted", lambda: tree.all(None, "and 181 more", showing=True), timeout=60)
            time.sleep(2)  # a few beats with ended meetings
        s.shot("the sheet after meetings ended")

        # Escape closes it, the keyboard back in the composer.
        t.key("Escape")
        t.wait_for("the sheet to close", lambda: not tree.all(None, "Your day", showing=True), timeout=20)
        t.wait_for("the composer to have the keyboard again", lambda: t.is_focused(composer), timeout=20)
    print("ok")


if __name__ == "__main__":
    main()
