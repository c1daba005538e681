"""The program's windows as a person opens them: the panel with the planner's strip, every
pane of the settings window, and the memory window, each found, checked for what it holds,
and pictured."""

import tovikapp as t
from panel import open_from_tray, panel_shown

# Each pane and a control the program puts in it: (role, accessible name).
PANES = [
    ("General", [("text", "Server address"), (None, "Gemini")]),
    ("Preferences", [("check box", "Watch my calendar")]),
    ("Voice", [("check box", "Read replies aloud")]),
    ("Connections", [("push button", "Connect Notion")]),
    ("Projects", [("text", "Path")]),
    ("Tools", [("check box", "Ask before every tool")]),
    ("Permissions", [(None, "Microphone status")]),
    ("Memory", [(None, "Memory settings")]),
]


def main():
    with t.Session() as s:
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        s.shot("panel")

        open_from_tray(icon, "Settings…")
        settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
        for pane, inside in PANES:
            t.press(settings.find(None, pane, showing=True))
            for role, name in inside:
                settings.find(role, name, showing=True, timeout=15)
            s.shot(f"settings {pane}")

        open_from_tray(icon, "Memory…")
        tree.find(None, "Search this memory", showing=True, timeout=30)
        s.shot("memory window")
    print("ok")


if __name__ == "__main__":
    main()
