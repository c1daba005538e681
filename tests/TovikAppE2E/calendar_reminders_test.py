"""The calendar and reminders through the calendar store on the test desktop's bus: a meeting
added a minute ahead gives the planner strip's headline, the banner "… in 1 minute" with Join
and Dismiss, the Today view's row and the meeting's notification, and at its start a banner put away with Dismiss; a reminder the model asks
for, once approved, is held by the store's task list."""

import re
import subprocess
import time

import tovikapp as t
from calendar_desktop import notifications
from panel import (PANEL_KEY, panel_shown, reminder_stored, send, settings_pane, stand_in_browser, start_to_panel,
                   transcript_text)

MEETING = "Design review"
LINK = "https://meet.google.com/abc-defg-hij"
REMINDER = "Send the slides"

# Adds an event to the user's own calendar as another calendar program would.
ADD_EVENT = r"""
import sys, time, gi
gi.require_version("ECal", "2.0"); gi.require_version("EDataServer", "1.2"); gi.require_version("ICalGLib", "3.0")
from gi.repository import ECal, EDataServer, ICalGLib
title, link, start = sys.argv[1], sys.argv[2], int(sys.argv[3])
registry = EDataServer.SourceRegistry.new_sync(None)
client = ECal.Client.connect_sync(registry.ref_default_calendar(), ECal.ClientSourceType.EVENTS, 0xFFFFFFFF, None)
utc = ICalGLib.Timezone.get_utc_timezone()
def stamp(at):
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(at))
event = ICalGLib.Component.new_from_string(
    "BEGIN:VEVENT\r\nUID:e2e-meeting\r\nSUMMARY:%s\r\nLOCATION:%s\r\nDTSTAMP:%s\r\nDTSTART:%s\r\nDTEND:%s\r\nEND:VEVENT\r\n"
    % (title, link, stamp(start), stamp(start), stamp(start + 1800)))
client.create_object_sync(event, ECal.OperationFlags.NONE, None)
"""


def main():
    with t.Session() as s:
        s.model.reply([{"name": "reminder_add", "arguments": {"title": REMINDER}}])
        s.model.reply("The reminder is in your list.")
        s.app.write_settings({"meetingAlerts": True, "meetingLeadMinutes": 5})
        opened = stand_in_browser(s)

        icon, tree = start_to_panel(s)
        # The calendar read: an empty day.
        tree.find(None, "Nothing on your calendar today", showing=True, timeout=60)

        # A meeting a minute ahead, added by another program while the panel is away: the
        # desktop's notification tells of it.
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))
        subprocess.run(["/usr/bin/python3", "-c", ADD_EVENT, MEETING, LINK, str(int(time.time()) + 60)],
                       check=True, timeout=60)
        t.wait_for("the meeting's notification",
                   lambda: [n for n in notifications() if f"{MEETING} in 1 minute" in n], timeout=30)
        # Back on its key, the panel shows the headline and the banner.
        t.key(PANEL_KEY)
        t.wait_for("the panel on its key", lambda: panel_shown(tree), timeout=20)
        tree.find(None, re.compile(rf"^Next: {MEETING} .* \u00B7 in 1 min$"), showing=True, timeout=30)
        banner = t.Accessible(tree.find(None, f"{MEETING} in 1 minute", showing=True, timeout=30))
        s.shot("meeting banner")

        # Join opens the meeting's address and puts the banner away.
        t.press(banner.find("push button", "Join", showing=True))
        t.wait_for("the meeting in the browser", lambda: opened() == [LINK], timeout=20)
        t.wait_for("the banner to go", lambda: not tree.all(None, f"{MEETING} in 1 minute", showing=True))

        # The Today view lists the meeting with its own Join.
        settings = settings_pane(tree, icon, "Preferences")
        t.press(settings.find("push button", "Show My Day Now", showing=True))
        today = t.Accessible(tree.find(None, "Your day", showing=True, timeout=30))
        today.find(None, MEETING, showing=True, timeout=30)
        today.find("push button", f"Join {MEETING}", showing=True)
        s.shot("today with the meeting")

        # A reminder the model asks for, approved on its card, is held by the store.
        t.press(today.find("push button", "Done", showing=True))
        t.wait_for("the Today view to go", lambda: not tree.all(None, "Your day", showing=True), timeout=20)
        send(tree, "Remind me to send the slides")
        s.model.wait_for_requests(1, timeout=60)
        card = t.Accessible(tree.find(None, "Add this reminder?", showing=True, timeout=30))
        t.press(card.find("push button", "Add", showing=True))
        second = s.model.wait_for_requests(2, timeout=60)
        outcome = [m for m in second["messages"] if m.get("role") == "tool"][-1]
        assert outcome.get("content") == f"Added reminder '{REMINDER}'.", outcome
        t.wait_for("the reminder in the calendar store", lambda: reminder_stored(REMINDER), timeout=30)
        t.wait_for("the reply", lambda: "in your list" in transcript_text(tree), timeout=60)
        s.shot("reminder added")

        # At its start the meeting is announced again; Dismiss puts that banner away.
        starting = t.Accessible(tree.find(None, f"{MEETING} is starting", showing=True, timeout=120))
        t.press(starting.find("push button", "Dismiss", showing=True))
        t.wait_for("the banner to go", lambda: not tree.all(None, f"{MEETING} is starting", showing=True))
    print("ok")


if __name__ == "__main__":
    main()
