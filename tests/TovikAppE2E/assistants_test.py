"""Assistants and settings over a restart: a new panel key picked in the General pane; a second
assistant added through its journey, used, its role and notes edited in its pane; after a restart
the key, the assistant and its role are there and its notes, moved into its memory, are found by
the model; then deleted, and gone after the next restart."""

import json

import tovikapp as t
from panel import open_from_tray, panel_shown, send, start_to_panel

NAME = "Juniper"
ROLE = "You help me look after my vegetable garden."
NOTES = "I grow tomatoes on a balcony."


def open_pane(s, tree, icon, pane):
    window = tree.all(None, "Tovik Settings", showing=True)
    if not window:
        open_from_tray(icon, "Settings…")
        window = [tree.find(None, "Tovik Settings", showing=True, timeout=30)]
    settings = t.Accessible(window[0])
    press_when_there(settings, None, pane)
    return settings


def press_when_there(within, role, name, timeout=15):
    """Presses the control once it is there; the pane's rows are made anew when the settings
    change, which can take a node away between finding and pressing it."""
    def attempt():
        t.press(within.all(role, name, showing=True)[0])
        return True
    t.wait_for(f"{name!r} pressed", attempt, timeout)


def scroll_into_view(window, node):
    """Turns the mouse wheel over the pane until the node lies wholly inside the window."""
    wx, wy, ww, wh = t.node_extents(window.app)
    # In the pane's margin: a wheel over a list would change its choice instead.
    t.run(["xdotool", "mousemove", str(wx + 8), str(wy + wh // 2)])
    for _ in range(40):
        x, y, w, h = t.node_extents(node)
        if y >= wy + 60 and y + h <= wy + wh - 10:
            return
        t.run(["xdotool", "click", "5" if y + h > wy + wh - 10 else "4"])
        t.wait_for("the pane to scroll", lambda: t.node_extents(node)[1] != y, timeout=5)
    raise t.HarnessError(f"{t.describe(node)} never came into view")


def kept(s):
    return {a.get("name"): a for a in s.app.settings().get("assistants", [])}


def system_text(body):
    return "\n".join(str(m.get("content")) for m in body["messages"] if m.get("role") == "system")


def toggles_panel(tree, combo, assistant):
    t.key(combo)
    t.wait_for(f"the panel to hide on {combo}", lambda: not panel_shown(tree, assistant))
    t.key(combo)
    t.wait_for(f"the panel on {combo}", lambda: panel_shown(tree, assistant))


def main():
    with t.Session() as s:
        icon, tree = start_to_panel(s)

        # The panel's key: Ctrl+Space picked from the General pane's list with the keyboard.
        settings = open_pane(s, tree, icon, "General")
        picker = settings.find("combo box", "Alt+Space", showing=True, timeout=15)
        focus = t.FocusWatch()
        t.click_node(settings.find("text", "Server address", showing=True))
        focus.move_until(lambda node: node == picker, what="the panel key's list")
        t.key("Down")
        t.wait_for("the new panel key saved", lambda: s.app.settings().get("hotKeyPreset") == "control-space",
                   timeout=20)
        focus.close()
        s.shot("panel key picked")
        toggles_panel(tree, "ctrl+space", "Tovik")

        # A second assistant through its journey: name, look and role, then Create.
        settings = open_pane(s, tree, icon, "Tovik")
        t.press(settings.find("push button", "Add…", showing=True, timeout=15))
        focus = t.FocusWatch()
        focus.wait_for("Name your new assistant", tree=tree, timeout=30)
        t.type_text(NAME)
        s.shot("new assistant named")
        t.key("Return")
        tree.find(None, "Pick a badge and a colour. That is how you spot me in the tray.", showing=True, timeout=15)
        t.key("Return")
        tree.find(None, "What should I help you with most? A line or two is plenty.", showing=True, timeout=15)
        create = tree.find("push button", "Create", showing=True, timeout=15)
        s.shot("new assistant's role")
        t.press(create)
        focus.close()
        t.wait_for("the assistant kept", lambda: NAME in kept(s), timeout=20)

        # Used: the panel carries its name, and it knows its name.
        settings = open_pane(s, tree, icon, "Tovik")
        use = settings.all("push button", f"Use {NAME}", showing=True)
        if use:
            press_when_there(settings, "push button", f"Use {NAME}")
        t.wait_for("the new assistant in use",
                   lambda: s.app.settings().get("activeAssistantID") == kept(s)[NAME].get("id"), timeout=20)
        # The assistant's pane keeps its title, and shows the one in use.
        settings = open_pane(s, tree, icon, "Tovik")
        s.shot("new assistant in use")

        # Its role and notes, typed into its pane.
        for name, text, field in (("Role", ROLE, "role"), ("Notes", NOTES, "notes")):
            editor = settings.find("text", name, showing=True, timeout=15)
            scroll_into_view(settings, editor)
            t.click_node(editor)
            t.wait_for(f"the {name} editor to have the keyboard", lambda: t.is_focused(editor))
            t.key("ctrl+a")
            t.type_text(text)
            t.wait_for(f"the {name.lower()} saved", lambda: kept(s)[NAME].get(field) == text, timeout=20)
        s.shot("role and notes")

        # The panel, perhaps still up behind the settings window, comes to the front on its key.
        if panel_shown(tree, NAME):
            t.key("ctrl+space")
            t.wait_for("the panel to hide", lambda: not panel_shown(tree, NAME))
        t.key("ctrl+space")
        try:
            t.wait_for("the panel of the new assistant", lambda: panel_shown(tree, NAME), timeout=20)
        except t.HarnessError:
            frames = [n.name for n in tree.all("frame", showing=True)]
            raise t.HarnessError(f"no panel titled {NAME!r}; the frames shown: {frames}")
        send(tree, "Who are you?")
        request = s.model.wait_for_requests(1, timeout=60)
        for words in (NAME, ROLE, NOTES):
            assert words in system_text(request), f"{words!r} not in the system text:\n{system_text(request)[:3000]}"

        # All of it after a restart.
        s.app.restart()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the new assistant's panel after the restart", lambda: panel_shown(tree, NAME), timeout=30)
        toggles_panel(tree, "ctrl+space", NAME)
        # The notes went into the assistant's memory when it opened, line by line; the model
        # finds them there.
        s.model.reply([{"name": "memory_search", "arguments": {"query": "tomatoes balcony"}}])
        s.model.reply("You grow tomatoes.")
        send(tree, "What do I grow?")
        searched = s.model.wait_for_requests(3, timeout=60)
        found = [str(m.get("content")) for m in searched["messages"] if m.get("role") == "tool"][-1]
        assert NOTES.rstrip(".") in found, found
        settings = open_pane(s, tree, icon, "Tovik")
        editor = settings.find("text", "Role", showing=True, timeout=15)
        t.wait_for("the role shown again", lambda: t.text_of(editor) == ROLE, timeout=30)
        settings.find(None, "In use", showing=True)
        s.shot("after the restart")

        # Deleted (Tovik taken back first), and still gone after the next restart.
        press_when_there(settings, "push button", "Use Tovik")
        t.wait_for("Tovik in use again", lambda: panel_shown(tree, "Tovik") or
                   s.app.settings().get("activeAssistantID") != kept(s)[NAME].get("id"), timeout=20)
        settings = open_pane(s, tree, icon, "Tovik")
        press_when_there(settings, "push button", f"Delete {NAME}")
        confirm = t.Accessible(tree.find(None, f"Delete {NAME}?", showing=True, timeout=15))
        s.shot("delete asked")
        t.press(confirm.find("push button", "Delete", showing=True))
        t.wait_for("the assistant gone", lambda: NAME not in kept(s), timeout=20)
        s.app.restart()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("Tovik's panel after the restart", lambda: panel_shown(tree, "Tovik"), timeout=30)
        assert NAME not in kept(s), json.dumps(s.app.settings().get("assistants"))
    print("ok")


if __name__ == "__main__":
    main()
