"""The memory window walked as a user would: two notes the model kept listed; two files dropped
from another program, the text file kept and listed, the other named as not kept; drags whose
source never hands its data over, or never stops sending, each said in the problem line and to a
screen reader while the window answers (the longest stall printed); one found by
search, edited and saved, its earlier version in its history, brought back and the other
version deleted, then the edited words brought back and the other deleted again; the other note
deleted after a confirmation; the edited one made private shows shut, "Show" asks the owner through polkit and
opens it, and a screen lock shuts it again, its history with it."""

import os
import re

import tovikapp as t
from fixtures import drop_files
from hostile import StallProbe, sanitized
from hostile_replies_test import LONGEST_STALL_MS
from panel import open_from_tray, retype, send, start_to_panel, transcript_text, wait_for_memory

DOOR = "The door code is 1111."
NEW_DOOR = "The door code is 2222."
LOCKER = "The gym locker is number 42."
KEPT = "I will remember both."
ACTION = "com.tovik.app.confirm-owner"
NO_ANSWER = "The dragged item did not arrive. Drag it again."
TOO_LARGE = "That is too large to drop here."


def owner_checks():
    with open(os.environ["WD_POLKIT_LOG"]) as f:
        return [line for line in f if "CheckAuthorization" in line]


def row_action(tree, row_name, entry):
    """Picks `entry` on the actions menu of the row named `row_name`."""
    row = tree.find(None, row_name, showing=True, timeout=20)
    actions = t.Accessible(row).find("push button", re.compile(r"^Actions for \u201c"), showing=True, timeout=10)
    popups = t.PopupWatch()
    t.click_node(actions)
    t.click_node(popups.wait().find("menu item", entry))
    popups.close()


def versions(tree):
    """The words of each row of the open History sheet, oldest first."""
    history = t.Accessible(tree.find("dialog", "History", showing=True, timeout=20))
    rows = []
    for panel in history.all(None, "Earlier version", showing=True):
        words = [t.text_of(n) for n in t._walk(panel) if t.text_of(n) in (DOOR, NEW_DOOR)]
        rows.append(words[0] if words else None)
    return rows


def on_version(tree, words, button, then):
    """Presses `button` on the History row of `words`; waits for the rows to read `then`."""
    history = t.Accessible(tree.find("dialog", "History", showing=True, timeout=20))
    row = [p for p in history.all(None, "Earlier version", showing=True)
           if words in [t.text_of(n) for n in t._walk(p)]][0]
    t.press(t.Accessible(row).find("push button", button, showing=True))
    t.wait_for(f"the history to read {then} after {button}", lambda: versions(tree) == then, timeout=20)


def main():
    with t.Session() as s:
        s.model.reply([{"name": "remember", "arguments": {"note": DOOR}},
                       {"name": "remember", "arguments": {"note": LOCKER}}])
        s.model.reply(KEPT)
        icon, tree = start_to_panel(s)
        wait_for_memory(s)
        send(tree, "Remember my door code 1111 and that my gym locker is number 42.")
        t.wait_for("the reply after remembering", lambda: KEPT in transcript_text(tree), timeout=60)

        # Both notes are listed.
        open_from_tray(icon, "Memory\u2026")
        search = tree.find(None, "Search this memory", showing=True, timeout=30)
        tree.find(None, DOOR, showing=True, timeout=30)
        tree.find(None, LOCKER, showing=True, timeout=30)
        s.shot("memory listed")

        # The notes are items of a list, each read by its words: Tab lands on the first, Down
        # goes to the other, Return opens its actions; each one's actions button says which note
        # it acts on.
        listed = t.Accessible(tree.find("list", "Kept items", showing=True, timeout=10))
        assert {n.name for n in listed.all("list item", showing=True)} == {DOOR, LOCKER}
        for note in (DOOR, LOCKER):
            listed.find("push button", f"Actions for \u201c{note}\u201d", showing=True, timeout=10)
        focus = t.FocusWatch()
        try:
            first = focus.move_until(lambda node: node.getRoleName() == "list item", "Tab", 10, "a kept note").name
            assert first in (DOOR, LOCKER)
            s.shot("memory note focused")
            assert focus.key("Down").name == ({DOOR, LOCKER} - {first}).pop()
            assert focus.key("Up").name == first
            # Return opens the note's actions with the first chosen; Escape goes back to the note.
            assert focus.key("Return").name == "Make Private"
            s.shot("memory note actions by keys")
            assert focus.key("Escape").name == first
        finally:
            focus.close()

        # Text dragged onto the search field from a source that never stops sending: the
        # window answers meanwhile, and the drop ends with its sentence beside the field, said
        # to a screen reader; the field is left as it was.
        build = "sanitized" if sanitized(s.app.binary) else "optimised"
        x, y, w, h = t.node_extents(search)
        probe = StallProbe()
        t.run([os.environ["TOVIK_XDND_DRAG"], "--answer=endless", "--type=text/plain", str(x + w // 2), str(y + h // 2),
               "/nowhere"], timeout=150, check=False)
        tree.find(None, TOO_LARGE, showing=True, timeout=30)
        tree.find("notification", TOO_LARGE, timeout=10)
        stall = probe.stop()
        print(f"a text drop on the search field from a source that never stops sending: longest stall {stall:.0f} ms "
              f"({build})", flush=True)
        assert stall < LONGEST_STALL_MS[build], f"the window did not answer for {stall:.0f} ms"
        s.shot("memory search drop too large")
        assert not t.text_of(search), "the search field took part of the drop"

        # Files dropped from another program: the text file becomes an item of its own, the
        # other is named as not kept.
        packing = os.path.join(s.app.home, "packing.txt")
        with open(packing, "w") as f:
            f.write("Pack the raincoat and the walking boots.\n")
        tool = os.path.join(s.app.home, "tool.bin")
        with open(tool, "wb") as f:
            f.write(bytes(range(256)) * 4)
        drop_files(tree.find(None, "Kept items", showing=True), [packing, tool])
        # Its row names the file until the copy made off the GUI thread lands as a button.
        tree.find("push button", "packing.txt", showing=True, timeout=30)
        tree.find(None, '"tool.bin" could not be kept. Images, PDFs and text files can be.', showing=True, timeout=30)
        tree.find(None, LOCKER, showing=True)
        s.shot("memory files dropped")

        # Drags from a source that never hands its list over and from one that never stops
        # sending: the window answers meanwhile, and each drop ends with its sentence, shown in
        # the problem line and said to a screen reader.
        x, y, w, h = t.node_extents(tree.find(None, "Kept items", showing=True))
        for answer, said in (("never", NO_ANSWER), ("endless", TOO_LARGE)):
            probe = StallProbe()
            t.run([os.environ["TOVIK_XDND_DRAG"], f"--answer={answer}", str(x + w // 2), str(y + h // 2), packing],
                  timeout=150, check=False)
            tree.find("label", said, showing=True, timeout=30)
            tree.find("notification", said, timeout=10)
            stall = probe.stop()
            print(f"a drop from a source that answers {answer}: longest stall {stall:.0f} ms ({build})", flush=True)
            assert stall < LONGEST_STALL_MS[build], f"the window did not answer for {stall:.0f} ms"
        s.shot("memory drop too large")

        # A search keeps only what matches.
        t.click_node(search)
        t.wait_for("the search field to have the keyboard", lambda: t.is_focused(search))
        t.type_text("locker")
        t.wait_for("only the locker found",
                   lambda: tree.all(None, LOCKER, showing=True) and not tree.all(None, DOOR, showing=True),
                   timeout=20)
        s.shot("memory searched")
        t.key("ctrl+a", "BackSpace")
        tree.find(None, DOOR, showing=True, timeout=20)

        # Edited and saved: the new words are listed, the old ones kept in the item's history.
        row_action(tree, DOOR, "Edit\u2026")
        editor = t.Accessible(tree.find("dialog", "Edit what is kept", showing=True, timeout=20))
        field = editor.find(None, "Kept text", showing=True)
        retype(field, NEW_DOOR)
        t.press(editor.find("push button", "Save", showing=True))
        tree.find(None, NEW_DOOR, showing=True, timeout=20)
        assert not tree.all(None, DOOR, showing=True), "the old words are still listed"
        t.press(tree.find("push button", "History \u00B7 1 earlier version", showing=True, timeout=20))
        history = t.Accessible(tree.find("dialog", "History", showing=True, timeout=20))
        t.wait_for("the earlier words in the history",
                   lambda: any(DOOR in t.text_of(n) for n in history.all(None, None, showing=True)), timeout=20)
        s.shot("memory history")

        # Brought back, the replaced words join the end of the history; each Delete takes one
        # version. Walked there and back, the note ends as it was.
        assert versions(tree) == [DOOR], versions(tree)
        on_version(tree, DOOR, "Bring Back", [DOOR, NEW_DOOR])
        s.shot("memory history brought back")
        on_version(tree, DOOR, "Delete", [NEW_DOOR])
        on_version(tree, NEW_DOOR, "Bring Back", [NEW_DOOR, DOOR])
        on_version(tree, NEW_DOOR, "Delete", [DOOR])
        history = t.Accessible(tree.find("dialog", "History", showing=True, timeout=20))
        t.press(history.find("push button", "Done", showing=True))
        t.wait_for("the history to close", lambda: not tree.all("dialog", "History", showing=True), timeout=20)

        # Deleted after its confirmation.
        row_action(tree, LOCKER, "Delete\u2026")
        confirmation = t.Accessible(tree.find(None, "Delete this for good?", showing=True, timeout=20))
        s.shot("delete asked")
        t.press(confirmation.find("push button", "Delete", showing=True))
        t.wait_for("the locker note gone", lambda: not tree.all(None, LOCKER, showing=True), timeout=20)

        # Made private, the note shows shut; "Show" asks the owner and opens it.
        row_action(tree, NEW_DOOR, "Make Private")
        show = tree.find("push button", "Show Private note", showing=True, timeout=20)
        assert not tree.all(None, NEW_DOOR, showing=True), "a shut private note shows its words"
        s.shot("memory private shut")
        t.run(["gdbus", "call", "--system", "-d", "org.freedesktop.PolicyKit1", "-o",
               "/org/freedesktop/PolicyKit1/Authority", "-m", "org.freedesktop.DBus.Mock.SetAllowed", f"['{ACTION}']"])
        t.press(show)
        check = t.wait_for("the owner check at polkit", owner_checks, timeout=30)[-1]
        assert f'"{ACTION}"' in check, check
        tree.find(None, NEW_DOOR, showing=True, timeout=30)
        s.shot("memory private shown")

        # Its history open, the screen locks: the history closes and the note is shut again.
        t.press(tree.find("push button", "History \u00B7 1 earlier version", showing=True, timeout=20))
        tree.find("dialog", "History", showing=True, timeout=20)
        t.run(["gdbus", "emit", "--session", "--object-path", "/org/freedesktop/ScreenSaver", "--signal",
               "org.freedesktop.ScreenSaver.ActiveChanged", "true"])
        tree.find("push button", "Show Private note", showing=True, timeout=20)
        t.wait_for("the history to close with the gate",
                   lambda: not tree.all("dialog", "History", showing=True), timeout=20)
        assert not tree.all(None, NEW_DOOR, showing=True), "the private words outlived the lock"
        s.shot("memory locked again")
    print("ok")


if __name__ == "__main__":
    main()
