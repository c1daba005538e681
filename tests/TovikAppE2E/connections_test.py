"""A connection of the user's own: a ticket service's MCP program on this computer added in the
Connections pane, connected with its tools; one of them called from a chat and its answer
handed back to the model; switched off, its actions can no longer be called; removed, it is
gone."""

import os
import re

import tovikapp as t
from panel import (bring_panel_to_front, connection_form, connection_row_says, send, settings_pane, start_to_panel,
                   transcript_text)

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "TovikConnections", "peers", "jira-server.mjs")
NAME = "Team Tickets"


CALL = {"name": "service_call", "arguments": {"service": NAME, "action": "getJiraIssue",
                                              "arguments": {"cloudId": "c1", "issueIdOrKey": "WEB-7"}}}




def tool_outputs(body):
    return [str(m.get("content")) for m in body["messages"] if m.get("role") == "tool"]


def main():
    with t.Session() as s:
        s.model.reply([CALL])
        s.model.reply("WEB-7 is about a login that fails.")
        s.model.reply([CALL])
        s.model.reply("The service is not there now.")
        icon, tree = start_to_panel(s)

        # Added through the pane's form: a name, on this computer, the command that starts it.
        settings = settings_pane(tree, icon, "Connections")
        form = connection_form(settings, tree, NAME)
        # A list is named after its choice: this one offers "On this computer".
        where = t.wait_for("the list of where it runs", lambda: [
            box for box in form.all("combo box", showing=True)
            if "On this computer" in [n.name for n in t._walk(box) if n is not box]])[0]
        focus = t.FocusWatch()
        focus.move_until(lambda node: node == where, what="where it runs")
        t.key("Down")
        command = form.find("text", "Command", showing=True, timeout=15)
        t.click_node(command)
        t.wait_for("the command field to have the keyboard", lambda: t.is_focused(command))
        t.type_text(f"node {PEER} jira")
        focus.close()
        s.shot("connection form")
        t.press(form.find("push button", "Add", showing=True))
        t.wait_for("the connection's row connected",
                   lambda: connection_row_says(settings, NAME, re.compile(r"^Connected \u00B7 3 tools$")), timeout=60)
        # Written to the settings file after the pane shows it.
        t.wait_for("the connection kept, switched on", lambda: [
            c for c in s.app.settings().get("connections", []) if c.get("name") == NAME and c.get("enabled") is True],
            timeout=20)
        s.shot("connected")

        # Used from a chat: the model calls its tool, the service's answer goes back to it.
        bring_panel_to_front(tree)
        send(tree, "What is WEB-7 about?")
        s.model.wait_for_requests(1, timeout=60)

        def answered():
            if len(s.model.requests) >= 2:
                return True
            for label in ("Allow", "Yes, do it"):
                for button in tree.all("push button", label, showing=True):
                    s.shot("approval card")
                    t.press(button)
                    return False
            return False
        t.wait_for("the tool's answer at the model", answered, timeout=60)
        assert "Login fails" in tool_outputs(s.model.requests[1])[-1], tool_outputs(s.model.requests[1])
        t.wait_for("the reply", lambda: "login that fails" in transcript_text(tree), timeout=60)

        # Switched off: its actions can no longer be called.
        settings = settings_pane(tree, icon, "Connections")
        t.press(settings.find(None, f"Use {NAME}", showing=True, timeout=15))
        t.wait_for("the connection's row off", lambda: connection_row_says(settings, NAME, "Off"), timeout=20)
        t.wait_for("the connection off", lambda: [c for c in s.app.settings().get("connections", [])
                                                  if c.get("name") == NAME and c.get("enabled") is False], timeout=20)
        bring_panel_to_front(tree)
        send(tree, "And now?")
        refused = tool_outputs(s.model.wait_for_requests(4, timeout=60))[-1]
        assert "Login fails" not in refused and "service" in refused, refused
        t.wait_for("the reply", lambda: "not there now" in transcript_text(tree), timeout=60)

        # Removed after a confirmation: the row's menu opened with a click.
        settings = settings_pane(tree, icon, "Connections", clicked=True)
        popups = t.PopupWatch()
        # The window in front first: the panel had the focus.
        window = t.visible_windows_of(s.app.pid, "^Tovik Settings$")[0]
        t.run(["xdotool", "windowactivate", "--sync", str(window)])
        t.wait_for("the settings window active", lambda: t.active_window() == window)
        t.click_node(settings.find(None, "More", showing=True, timeout=15))
        # Clicked: the confirmation it opens waits for an answer, so an accessible action
        # would wait with it.
        t.click_node(popups.wait().find("menu item", "Remove\u2026"))
        popups.close()
        ask = t.Accessible(tree.find(None, re.compile(r"^Remove .*\?$"), showing=True, timeout=15))
        s.shot("remove asked")
        t.press(ask.find("push button", "Remove", showing=True))
        t.wait_for("the connection's row gone", lambda: not settings.all(None, NAME, showing=True), timeout=20)
        t.wait_for("the connection gone", lambda: not [c for c in s.app.settings().get("connections", [])
                                                       if c.get("name") == NAME], timeout=20)
        s.shot("removed")
    print("ok")


if __name__ == "__main__":
    main()
