"""The day planner when time and the calendar store go wrong. The wall clock leaps from
Wednesday 18:00 to Friday 08:57 with the monotonic clock still (as across a suspend): the
meeting at 09:00, crowded by eleven more of a shared calendar at the same minute, gets one
heads-up naming it and counting the rest, and the morning brief tells of it and of a calendar
that can't be opened beside the one that reads; the strip and the Today view name that calendar
too, until it goes. The calendar service then goes from the bus and comes back: the strip keeps
the last headline, says it can't read the calendar, and recovers. A leap into Saturday while the
service is gone gives no brief until it is back, the strip saying it can't read the calendar. Last, a start without any
calendar store, which is started later: the strip asks for a restart, and after one the
calendar is read; then a start with a broken calendar library first on the library path, told as
that library's failure in the strip and in Settings."""

import os
import re
import tempfile
import time

import tovikapp as t
from calendar_desktop import (FACTORY, SOURCES, Clock, add_event, add_events, add_unserved_calendar, bring_back,
                              notifications, remove_calendar, take_away, utc)
from panel import PANEL_KEY, panel_shown, settings_pane, start_to_panel

MEETING = "Standup"
UNREADABLE = "can't read the calendar right now"
# A calendar listed beside the user's own that can't be opened.
TEAM = "can't read \u201CTeam\u201D right now"


def main():
    with t.Session() as s:
        add_event("e2e-standup", MEETING, utc("2026-12-18 09:00:00"))
        add_event("e2e-saturday", "Market", utc("2026-12-19 09:30:00"))
        add_events([(f"e2e-shared-{i}", MEETING, utc("2026-12-18 09:00:00")) for i in range(11)])
        # Wednesday's brief is given already: none comes from the first read.
        s.app.write_settings({"meetingAlerts": True, "meetingLeadMinutes": 5, "morningBrief": True,
                              "lastBriefDay": "2026-12-16"})
        clock = Clock(s, "2026-12-16 18:00:00")
        _, tree = start_to_panel(s)
        tree.find(None, "Nothing on your calendar today", showing=True, timeout=60)
        add_unserved_calendar("e2e-team", "Team")
        tree.find(None, f"Nothing on your calendar today \u00B7 {TEAM}", showing=True, timeout=40)
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))

        # The leap: read again before any alert or brief.
        seen = len(notifications())
        clock.set("2026-12-18 08:57:00")
        later = lambda: notifications()[seen:]  # noqa: E731
        heads_up = re.compile(rf"{MEETING} and 11 more in \d minutes?")
        t.wait_for("the heads-up", lambda: [n for n in later() if heads_up.search(n)], timeout=30)
        brief = t.wait_for("the morning brief", lambda: [n for n in later() if "Your day" in n], timeout=30)
        assert "12 meetings today" in brief[0], brief
        assert f"Tovik {TEAM}." in brief[0], brief
        # One notification for the twelve, not one each.
        told = [n for n in later() if re.search(r" in \d minutes?", n)]
        assert len(told) == 1 and heads_up.search(told[0]), told
        assert not [n for n in later() if "No meetings today" in n or f"{MEETING} is starting" in n], later()

        # The calendar service gone from the bus: the last headline stays and says so.
        t.key(PANEL_KEY)
        t.wait_for("the panel on its key", lambda: panel_shown(tree), timeout=20)
        tree.find(None, re.compile(rf"^Next: {MEETING} "), showing=True, timeout=30)
        # One banner for them too.
        tree.find(None, re.compile(rf"^{MEETING} and 11 more in \d minutes?$"), showing=True, timeout=30)
        assert not tree.all(None, re.compile(rf"^{MEETING} in \d minutes?$"), showing=True)
        s.shot("one banner for a crowded minute")
        # The day of the calendar that reads, telling the one that can't be read.
        t.press(tree.find(None, re.compile(rf"^(Next|Now): {MEETING} .*{TEAM}$"), showing=True, timeout=30))
        today = t.Accessible(tree.find(None, "Your day", showing=True, timeout=30))
        today.find(None, f"Tovik {TEAM}. These are from your other calendars.", showing=True, timeout=30)
        s.shot("a calendar that can't be read beside one that reads")
        t.press(today.find("push button", "Done", showing=True))
        t.wait_for("the Today view to go", lambda: not tree.all(None, "Your day", showing=True))
        remove_calendar("e2e-team")
        t.wait_for("the strip to leave the calendar gone unnamed",
                   lambda: not tree.all(None, re.compile(TEAM), showing=True), timeout=40)
        take_away(FACTORY)
        stale = tree.find(None, re.compile(rf"^(Next|Now): {MEETING} .*{UNREADABLE}$"), showing=True, timeout=40)
        assert not tree.all(None, "Nothing on your calendar today", showing=True)
        s.shot("calendar service gone")
        # Back: the headline alone again.
        bring_back(FACTORY)
        t.wait_for("the strip to read the calendar again",
                   lambda: UNREADABLE not in (stale.name or ""), timeout=60)
        tree.find(None, re.compile(rf"^(Next|Now): {MEETING} "), showing=True, timeout=30)

        # Another leap, into Saturday, with the calendar service gone (as it is while it wakes
        # after a resume): no brief from the days read before, and the strip says it can't read
        # the calendar; the true brief comes with the service.
        take_away(FACTORY)
        seen = len(notifications())
        clock.set("2026-12-19 08:57:00")
        tree.find(None, "Tovik can't read your calendar right now.", showing=True, timeout=40)
        time.sleep(3)
        assert not [n for n in later() if "Your day" in n], later()
        assert not tree.all(None, "Your day", showing=True), "a brief from the days read before"
        s.shot("a leap whose read fails")
        # Hidden, the panel leaves the brief to a notification.
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))
        bring_back(FACTORY)
        brief = t.wait_for("the true brief", lambda: [n for n in later() if "Your day" in n], timeout=60)
        assert "1 meeting today" in brief[0] and len(brief) == 1, brief

        # No store at a start; started later, the strip asks for a restart, which finds it.
        take_away(FACTORY, SOURCES)
        s.app.restart()
        tree = s.app.accessible(timeout=60)
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=60)
        tree.find(None, re.compile(r"^Tovik can't see your calendar\. Install or start"), showing=True, timeout=60)
        s.shot("no calendar store")
        bring_back(FACTORY, SOURCES)
        tree.find(None, "Your desktop's calendar service started after Tovik did. Quit and reopen Tovik to see "
                        "your calendar.", showing=True, timeout=60)
        s.shot("restart asked")
        s.app.restart()
        tree = s.app.accessible(timeout=60)
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=60)
        tree.find(None, re.compile(r"^(Next|Now): Market |Nothing on your calendar today"), showing=True,
                  timeout=60)

        # A broken calendar library first on the library path, the service running: told as that
        # library's failure with a reinstall, in the strip and in Settings, never as a service to
        # install or start.
        broken = tempfile.mkdtemp(dir=os.environ.get("WD_DIR"))
        with open(os.path.join(broken, "libecal-2.0.so.2"), "wb") as f:
            f.write(b"not a library")
        s.app.env["LD_LIBRARY_PATH"] = ":".join(filter(None, [broken, s.app.env.get("LD_LIBRARY_PATH")]))
        s.app.restart()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible(timeout=60)
        told = re.compile(r"^Tovik can't see your calendar\. Its library would not load \(.*"
                          + re.escape(os.path.join(broken, "libecal-2.0.so.2")) + r".*\)\. Reinstall Evolution Data "
                          r"Server \(the evolution-data-server package\), then quit and reopen Tovik\.$")
        tree.find(None, told, showing=True, timeout=60)
        s.shot("a calendar library that won't load")
        settings = settings_pane(tree, icon, "Preferences")
        settings.find(None, told, showing=True, timeout=30)
        t.press(settings.find(None, "Permissions", showing=True))
        settings.find(None, told, showing=True, timeout=30)
        assert settings.find(None, "Can't load", showing=True, timeout=30)
        assert not settings.all(None, re.compile("Install or start"), showing=True)
        s.shot("the library's failure in Settings")
    print("ok")


if __name__ == "__main__":
    main()
