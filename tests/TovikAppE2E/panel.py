"""The chat panel as the program tests use it: shown or not, its transcript's text, and a
message typed and sent as a person would."""

import os

import tovikapp as t

PANEL_KEY = "alt+space"


def panel_shown(tree, assistant="Tovik"):
    """Whether the chat panel (the program's frame named after the assistant) is on screen."""
    return bool(tree.all("frame", assistant, showing=True))


def transcript_text(tree):
    """Every text shown in the chat's transcript, joined."""
    transcript = tree.find("filler", "Transcript", showing=True)
    return "\n".join(t.text_of(node) for node in t._walk(transcript))


def send(tree, text):
    """Clicks into the composer, types `text` and sends it with Return."""
    composer = tree.find("text", "Message", showing=True)
    t.click_node(composer)
    t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))
    t.type_text(text)
    t.wait_for("the typed message in the composer", lambda: t.text_of(composer) == text)
    t.key("Return")
    t.wait_for("the composer to empty after sending", lambda: t.text_of(composer) == "", timeout=20)


def open_from_tray(icon, item):
    """Opens `item` of the tray icon's menu."""
    popups = t.PopupWatch()
    t.click_window(icon, button=1)
    t.press(popups.wait().find("menu item", item))
    popups.close()


def reminder_stored(title):
    """Whether the calendar store's task lists hold a reminder of that title."""
    tasks = os.path.join(os.environ["XDG_DATA_HOME"], "evolution", "tasks")
    for folder, _, names in os.walk(tasks):
        for name in names:
            if name.endswith(".ics"):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    if "SUMMARY:" + title in f.read():
                        return True
    return False
