"""On/off switches and closed choosers as a screen reader user meets them, with Orca on the test
desktop: the composer's "Keep privately" and "Replies are read aloud" heard with their state when
the keyboard reaches them and at each flip with Space, their name the same whatever their state
and their checked state in the accessibility tree following the setting; and the memory window's
"Show" chooser, changed with Down and Up while closed, heard saying its new choice each time."""

import re

import orca
import tovikapp as t
from panel import start_to_panel, wait_for_memory, open_from_tray

LOCK = "Keep privately"
SPEAK = "Replies are read aloud"
CHOICES = ("Notes and journal", "Whole conversations")


def checked(node):
    return node.getState().contains(t._pyatspi().STATE_CHECKED)


def flips(reader, node, then, setting=None):
    """Presses Space on the focused switch `node`; its state becomes `then`, heard as such."""
    mark = reader.mark()
    t.key("space")
    t.wait_for(f"{node.name} to be {'on' if then else 'off'}", lambda: checked(node) == then, timeout=20)
    reader.wait_for_speech(re.compile(r"^checked" if then else r"^not checked"), since=mark, timeout=30)
    if setting:
        key, s = setting
        t.wait_for(f"{key} to be {then}", lambda: s.app.settings().get(key) is then, timeout=20)


def main():
    with t.Session() as s, orca.ScreenReader(s.artefacts) as reader:
        s.app.write_settings({"speakReplies": False})
        icon, tree = start_to_panel(s)
        # The lock is on once the memory is open.
        wait_for_memory(s)
        composer = tree.find("text", "Message", showing=True)
        lock = tree.find("check box", LOCK, showing=True, timeout=30)
        t.wait_for("the lock to be usable", lambda: lock.getState().contains(t._pyatspi().STATE_ENABLED), timeout=30)
        focus = t.FocusWatch()
        t.click_node(composer)
        focus.wait_for("Message", tree=tree)

        # The lock, reached from the message field: its name, that it is a switch and its state.
        mark = reader.mark()
        assert focus.key("shift+Tab").name == LOCK, focus.name()
        reader.wait_for_speech(f"{LOCK} check box not checked", since=mark, timeout=30)
        assert not checked(lock)
        flips(reader, lock, True)
        assert lock.name == LOCK, lock.name
        s.shot("lock on")
        flips(reader, lock, False)
        assert lock.name == LOCK, lock.name

        # Replies read aloud, off at first: the same name either way, its state heard and kept in
        # the settings.
        mark = reader.mark()
        speak = focus.move_to(SPEAK, most=6)
        assert speak.getRoleName() == "check box", t.describe(speak)
        reader.wait_for_speech(f"{SPEAK} check box not checked", since=mark, timeout=30)
        flips(reader, speak, True, ("speakReplies", s))
        assert speak.name == SPEAK, speak.name
        s.shot("speak on")
        flips(reader, speak, False, ("speakReplies", s))
        assert speak.name == SPEAK, speak.name
        focus.close()

        # The memory window's chooser, closed, changed with the arrow keys: each new choice heard.
        open_from_tray(icon, "Memory\u2026")
        search = tree.find("text", "Search this memory", showing=True, timeout=30)
        # Qt names a combo box after its choice.
        chooser = tree.find("combo box", CHOICES[0], showing=True, timeout=30)
        focus = t.FocusWatch()
        t.click_node(search)
        focus.wait_for("Search this memory", tree=tree)
        mark = reader.mark()
        focus.move_until(lambda node: node.getRoleName() == "combo box" and node.name in CHOICES, "shift+Tab", 4,
                         "the Show chooser")
        reader.wait_for_speech(f"{CHOICES[0]} combo box", since=mark, timeout=30)
        for key, choice in (("Down", CHOICES[1]), ("Up", CHOICES[0])):
            mark = reader.mark()
            t.key(key)
            reader.wait_for_speech(choice, since=mark, timeout=30)
            # The tree has the new choice, and the notice that told it.
            t.wait_for(f"the chooser to read {choice}", lambda: chooser.name == choice, timeout=10)
            tree.find("notification", choice, timeout=10)
            assert t.is_focused(chooser), "the chooser lost the keyboard"
            s.shot(f"memory shows {choice}")
        focus.close()
        print("said:\n  " + "\n  ".join(reader.spoken()))
    print("ok")


if __name__ == "__main__":
    main()
