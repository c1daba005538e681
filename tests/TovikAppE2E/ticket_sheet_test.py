"""A ticket key followed while the connected ticket service never answers: the ticket's sheet
opens over the panel saying it is getting the ticket, and once the lookup's time is up it says
plainly that the ticket could not be fetched, rather than waiting for ever; Done closes it."""

import os
import re

import tovikapp as t
from panel import bring_panel_to_front, click_words, described, send, settings_pane, start_to_panel, \
    transcript_text

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "TovikConnections", "peers", "jira-server.mjs")
TICKET = "TOV-42"
SITE = "https://example.atlassian.net"


def main():
    with t.Session() as s:
        # A service on this computer that lists the ticket tools, then never answers a call.
        s.app.write_settings({"jiraSite": SITE, "connections": [
            {"id": "HANG", "name": "Team Tickets", "command": f"node {PEER} hang", "enabled": True}]})
        s.model.reply(f"The ticket is {TICKET}.")
        icon, tree = start_to_panel(s)
        settings = settings_pane(tree, icon, "Connections")
        settings.find(None, re.compile(r"^Connected \u00B7 3 tools$"), showing=True, timeout=60)
        bring_panel_to_front(tree)
        send(tree, "Which ticket?")
        t.wait_for("the reply", lambda: f"is {TICKET}." in transcript_text(tree), timeout=60)

        click_words(tree, TICKET)
        sheet = t.Accessible(tree.find(None, f"Ticket {TICKET}", showing=True, timeout=20))
        status = described(sheet, "label", "status", timeout=20)
        assert status.name == f"Getting {TICKET}\u2026", status.name
        s.shot("getting the ticket")

        # The lookup's whole time is 30 seconds.
        failure = described(sheet, "label", "failure", timeout=120)
        assert failure.name.endswith(f"{TICKET} could not be fetched. Open it in Jira instead."), failure.name
        s.shot("could not be fetched")
        t.press(sheet.find("push button", "Done", showing=True))
        t.wait_for("the sheet to close", lambda: not tree.all(None, f"Ticket {TICKET}", showing=True))
    print("ok")


if __name__ == "__main__":
    main()
