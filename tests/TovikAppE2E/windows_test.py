"""The program's windows as a person opens them: the panel with the planner's strip, every
pane of the settings window, and the memory window, each found, checked for what it holds,
and pictured; the memory moved into an empty folder from its settings pane."""

import os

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

        # The memory kept in another folder: an empty one chosen in the folder panel takes a
        # whole copy, which the program then uses; the folder it came from stays.
        # Shown once the memory has opened, which on a loaded machine can take a while.
        shown = settings.find(None, "Memory folder", showing=True, timeout=60)
        before = shown.description
        synced = os.path.join(s.app.home, "Synced")
        os.makedirs(synced)
        t.press(settings.find("push button", "Keep It in Another Folder\u2026", showing=True, timeout=15))
        panel = t.Accessible(tree.find("dialog", "Keep your memory in a folder", showing=True, timeout=15))
        keep_here = panel.find("push button", "Keep Here", showing=True)
        s.shot("folder panel")
        fields = panel.all("text", showing=True)
        if not fields:
            raise t.HarnessError("the folder panel has no field for the folder's name\n" + panel.dump())
        fields[-1].queryEditableText().setTextContents(synced)
        t.press(keep_here)
        kept = os.path.join(synced, "Tovik Memory")
        def folder_shown():
            return [n.description for n in settings.all(None, "Memory folder", showing=True)]
        try:
            t.wait_for("the memory in the chosen folder", lambda: kept in folder_shown(), timeout=30)
        except t.HarnessError as e:
            raise t.HarnessError(f"{e}: the pane shows {folder_shown()}, not {kept!r}")
        assert os.path.isfile(os.path.join(kept, "vault.json")), "no memory was copied"
        assert os.path.isfile(os.path.join(before, "vault.json")), "the folder it came from is gone"
        s.shot("settings Memory moved")

        open_from_tray(icon, "Memory…")
        tree.find(None, "Search this memory", showing=True, timeout=30)
        s.shot("memory window")
    print("ok")


if __name__ == "__main__":
    main()
