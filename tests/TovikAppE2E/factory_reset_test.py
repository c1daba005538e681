"""Factory reset from the settings window: "Reset Tovik…" in the General pane, RESET typed, the
device owner confirmed through polkit, everything erased, and the program starting again into
its first run."""

import os
import re

import tovikapp as t
from panel import panel_shown, send, settings_pane, start_to_panel, transcript_text

ACTION = "com.tovik.app.confirm-owner"


def owner_checks():
    with open(os.environ["WD_POLKIT_LOG"]) as f:
        return [line for line in f if "CheckAuthorization" in line]


def memory_key():
    return t.run(["secret-tool", "lookup", "service", "com.tovik.app", "account", "memory-key"], check=False,
                 timeout=20).strip()


def reset_asked(s):
    """A chat kept in the memory, then the reset sheet with RESET typed: the tree, the sheet,
    its Erase button and the memory key from before."""
    icon, tree = start_to_panel(s)
    # Something to erase: a chat kept in the memory.
    send(tree, "Remember this chat")
    t.wait_for("the reply", lambda: s.model.default_reply in transcript_text(tree), timeout=60)
    t.wait_for("the chat kept", lambda: s.app.saved_conversations(), timeout=30)
    key_before = memory_key()
    assert key_before

    settings = settings_pane(tree, icon, "General")
    t.press(settings.find("push button", "Reset Tovik…", showing=True, timeout=15))
    sheet = t.Accessible(tree.find(None, "Reset Tovik?", showing=True, timeout=15))
    erase = sheet.find("push button", "Erase everything and restart", showing=True)
    assert not erase.getState().contains(t._pyatspi().STATE_ENABLED), "Erase is enabled before RESET is typed"
    typed = sheet.find("text", "Type RESET to go on:", showing=True)
    t.click_node(typed)
    t.wait_for("the field to have the keyboard", lambda: t.is_focused(typed))
    t.type_text("RESET")
    t.wait_for("Erase enabled", lambda: erase.getState().contains(t._pyatspi().STATE_ENABLED))
    return tree, sheet, erase, key_before


def main():
    with t.Session() as s:
        tree, sheet, erase, key_before = reset_asked(s)
        s.shot("reset asked")

        # The owner confirms through polkit; the program erases and starts again.
        t.run(["gdbus", "call", "--system", "-d", "org.freedesktop.PolicyKit1", "-o",
               "/org/freedesktop/PolicyKit1/Authority", "-m", "org.freedesktop.DBus.Mock.SetAllowed", f"['{ACTION}']"])
        t.press(erase)
        check = t.wait_for("the owner check at polkit", owner_checks, timeout=30)[-1]
        assert f'"{ACTION}"' in check and re.search(r'\} 1 "', check), check
        s.app.follow_restart(timeout=90)
        tree = s.app.accessible(timeout=60)
        tree.find(None, "Welcome to Tovik", showing=True, timeout=60)
        assert not panel_shown(tree), "the panel opened before the first run"
        s.shot("first run after the reset")
        assert not [f for f in s.app.files() if f.endswith(".cwc")], s.app.files()
        assert memory_key() != key_before, "the memory key outlived the reset"
    print("ok")


if __name__ == "__main__":
    main()
