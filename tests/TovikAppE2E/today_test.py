"""The day planner's Today view from the settings window: "Show My Day Now" brings it up on
the panel in the panel's skin; with a ticket site connected it lists the user's open tickets,
and a ticket's row opens that ticket's card in the panel; its plan button sends the planner's
request to the model."""

import os
import re

import tovikapp as t
from panel import settings_pane, start_to_panel

PLAN = ("Plan my day: look at my calendar for today and my open tickets, and tell me what to work on first "
        "and when.")
# The ticket site: a Model Context Protocol server over standard input and output with
# Jira's tool names and shapes (the one the connections' own tests talk to).
JIRA_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "TovikConnections", "peers",
                         "jira-server.mjs")


def show_my_day(settings, tree):
    t.press(settings.find(None, "Preferences", showing=True))
    t.press(settings.find("push button", "Show My Day Now", showing=True))
    return t.Accessible(tree.find(None, "Your day", showing=True, timeout=30))


def dark(view, what):
    """Waits until `view` is drawn in the dark skin of the panel, not the desktop's light
    colours: the empty foot of the view shows its background."""
    x, y, w, h = t.node_extents(view.app)
    t.wait_for(f"{what} drawn dark", lambda: sum(t.screen_pixel(x + w // 2, y + h - 20)) < 3 * 80, timeout=10)


def main():
    with t.Session() as s:
        s.app.write_settings({
            "meetingAlerts": True, "skin": "midnight", "jiraSite": "https://acme.atlassian.net",
            "connections": [{"id": "JIRA-TEST", "name": "Jira", "command": f"exec node '{JIRA_PEER}' jira",
                             "auth": "none", "enabled": True}],
        })
        icon, tree = start_to_panel(s)

        # The site is connected before the day is asked for.
        settings = settings_pane(tree, icon, "Connections")
        settings.find(None, re.compile(r"^Connected \u00B7 3 tools$"), showing=True, timeout=60)

        today = show_my_day(settings, tree)
        s.shot("today")
        dark(today, "the Today view")

        # The site's search found the user's two open tickets, one row each, the first marked.
        first = today.find(None, "WEB-1 One", showing=True, timeout=60)
        today.find(None, "WEB-2 Two", showing=True)
        today.find(None, "START HERE", showing=True)
        s.shot("today with tickets")

        # A ticket's row: the Today view goes and the ticket's card opens over the panel, in
        # its skin, filled from the site.
        t.press(first)
        t.wait_for("the Today view to go", lambda: not tree.all(None, "Your day", showing=True))
        card = t.Accessible(tree.find(None, "Ticket WEB-1", showing=True, timeout=30))
        card.find(None, "Login fails", showing=True, timeout=60)
        s.shot("ticket card")
        dark(card, "the ticket's card")
        t.press(card.find("push button", "Done", showing=True))
        t.wait_for("the ticket's card to close", lambda: not tree.all(None, "Ticket WEB-1", showing=True))

        today = show_my_day(settings, tree)
        t.press(today.find("push button", "Plan My Day with Tovik", showing=True))
        request = s.model.wait_for_requests(1, timeout=60)
        assert PLAN in str(request["messages"][-1]["content"]), request["messages"][-1]
        t.wait_for("the Today view to go", lambda: not tree.all(None, "Your day", showing=True))
        s.shot("planning")
    print("ok")


if __name__ == "__main__":
    main()
