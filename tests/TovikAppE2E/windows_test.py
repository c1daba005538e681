"""The program's windows as a person opens them: the panel with the planner's strip, every
pane of the settings window with its main controls by role and name (and what the fields and
boxes say), and the memory window, each found, checked for what it holds,
and pictured; the memory moved into an empty folder from its settings pane."""

import os

import tovikapp as t
from panel import open_from_tray, start_to_panel

# Each pane and what a person finds in it: (role, accessible name[, what it must say or be]).
# A combo box is named after its current choice.
def checked(node):
    return node.getState().contains(t._pyatspi().STATE_CHECKED)


def unchecked(node):
    return not checked(node)


def says_a_status(node):
    return node.name in ("Allowed", "Not allowed", "Not allowed yet")


def says_a_calendar_status(node):
    # No permission guards the calendar here: the row says whether the store was found.
    return node.name in ("Found", "Not found", "Restart needed")


def pane_rows(model_url):
    return [
        ("General", [("radio button", "Gemini"), ("radio button", "Claude"), ("radio button", "On this computer"),
                     ("combo box", "OpenAI-compatible"), ("text", "Server address", model_url),
                     ("combo box", "test-model"), ("push button", "Check connection"),
                     ("combo box", "Alt+Space"), ("combo box", "Alt+Shift+Space"), ("push button", "Reset Tovik\u2026")]),
        ("Preferences", [("radio button", "Midnight: Dark blue"), ("check box", "Read replies aloud", checked),
                         ("check box", "Watch my calendar", unchecked),
                         ("check box", "Show an orb while the panel is hidden")]),
        ("Voice", [("combo box", "Built-in"), ("combo box", "Automatic (system default)"),
                   ("push button", "Play sample"), ("push button", "Download natural voice")]),
        ("Connections", [("push button", "Connect Notion"), ("push button", "Connect Jira & Confluence"),
                         ("push button", "Set Up\u2026 GitHub"), ("push button", "Add\u2026")]),
        ("Projects", [("text", "Path", ""), ("push button", "Add"), ("push button", "Browse\u2026")]),
        ("Tools", [("check box", "Ask before every tool"), ("check box", "Ask before tools that change something"),
                   ("check box", "Show tool details in the conversation")]),
        # A status is found by its description and read as what it says.
        ("Permissions", [("label", "Microphone status", says_a_status), ("label", "Keyring status", says_a_status),
                         ("label", "Notifications status", says_a_status),
                         ("label", "Calendars status", says_a_calendar_status)]),
        ("Memory", [("push button", "Show recovery code\u2026"), ("push button", "Keep It in Another Folder\u2026")]),
    ]


def pane_shows(settings, pane, rows):
    """Waits until every row's control shows (one read of the window's tree per look), then
    until each says or is what its row asks."""
    found = {}

    def all_there():
        found.clear()
        for node in settings.all(showing=True):
            try:
                found.setdefault((node.getRoleName(), node.name), node)
                if node.description:
                    found.setdefault((node.getRoleName(), node.description), node)
            except Exception:
                continue
        return not [row for row in rows if (row[0], row[1]) not in found]

    try:
        t.wait_for(f"the controls of {pane}", all_there, timeout=30, interval=0.5)
    except t.HarnessError:
        missing = [row[:2] for row in rows if (row[0], row[1]) not in found]
        raise t.HarnessError(f"{pane} lacks {missing}")
    for row in rows:
        if len(row) < 3:
            continue
        node, expected = found[(row[0], row[1])], row[2]
        if callable(expected):
            t.wait_for(f"{row[1]!r} in {pane} to be {expected.__name__}", lambda: expected(node))
        else:
            t.wait_for(f"{row[1]!r} in {pane} to say {expected!r}", lambda: t.text_of(node) == expected)


def main():
    with t.Session() as s:
        icon, tree = start_to_panel(s)
        s.shot("panel")

        open_from_tray(icon, "Settings…")
        settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
        for pane, inside in pane_rows(s.model.base_url):
            t.press(settings.find(None, pane, showing=True))
            pane_shows(settings, pane, inside)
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
