"""The day's first start with meeting alerts on: the morning brief's Today sheet opens over the
panel without taking the keyboard, so what the user types just after launch lands in the
composer whole, and a Return sends the message rather than closing the sheet."""

import tovikapp as t
from calendar_desktop import Clock, add_event, utc
from panel import panel_shown

TYPED = "abcdefghijklmnopqrst"


def main():
    with t.Session() as s:
        add_event("e2e-review", "Design review", utc("2026-12-18 10:00:00"))
        s.app.write_settings({"meetingAlerts": True, "morningBrief": True, "lastBriefDay": "2026-12-17"})
        Clock(s, "2026-12-18 08:00:00")
        s.app.start()
        tree = s.app.accessible(timeout=60)
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        composer = tree.find("text", "Message", showing=True, timeout=30)
        t.wait_for("the composer to have the keyboard at launch", lambda: t.is_focused(composer), timeout=20)

        # Typing on while the brief arrives.
        t.type_text(TYPED[:4])
        tree.find(None, "Your day", showing=True, timeout=60)
        t.type_text(TYPED[4:])
        t.wait_for("every key in the composer", lambda: t.text_of(composer) == TYPED, timeout=20)
        s.shot("typed under the Today sheet")

        t.key("Return")
        request = s.model.wait_for_requests(1, timeout=60)
        assert TYPED in str(request["messages"][-1]["content"]), request["messages"][-1]
        assert tree.all(None, "Your day", showing=True), "Return closed the Today sheet"
    print("ok")


if __name__ == "__main__":
    main()
