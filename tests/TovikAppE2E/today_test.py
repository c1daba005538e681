"""The day planner's Today view from the settings window: "Show My Day Now" brings it up on
the panel in the panel's skin, and its plan button sends the planner's request to the model."""

import tovikapp as t
from panel import open_from_tray, panel_shown

PLAN = ("Plan my day: look at my calendar for today and my open tickets, and tell me what to work on first "
        "and when.")


def main():
    with t.Session() as s:
        s.app.write_settings({"meetingAlerts": True, "skin": "midnight"})
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        open_from_tray(icon, "Settings…")
        settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
        t.press(settings.find(None, "Preferences", showing=True))
        t.press(settings.find("push button", "Show My Day Now", showing=True))
        today = t.Accessible(tree.find(None, "Your day", showing=True, timeout=30))
        s.shot("today")
        # Drawn in the dark skin of the panel, not the desktop's light colours: the empty foot
        # of the view shows its background.
        x, y, w, h = t.node_extents(today.app)
        t.wait_for("the Today view drawn dark", lambda: sum(t.screen_pixel(x + w // 2, y + h - 20)) < 3 * 80,
                   timeout=10)

        t.press(today.find("push button", "Plan My Day with Tovik", showing=True))
        request = s.model.wait_for_requests(1, timeout=60)
        assert PLAN in str(request["messages"][-1]["content"]), request["messages"][-1]
        t.wait_for("the Today view to go", lambda: not tree.all(None, "Your day", showing=True))
        s.shot("planning")
    print("ok")


if __name__ == "__main__":
    main()
