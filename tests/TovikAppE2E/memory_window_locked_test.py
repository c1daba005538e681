"""The memory window while the memory is shut, walked as a user would: with a key in the keyring
that does not open it, the window asks for the memory key and shows nothing of the memory; a
wrong key typed is said to be wrong and stays in the field; the right one opens it. With its
folder then gone, or its card cut short, the window says so and restores the day's copy; one
bit flipped in its card, the key still opening its note, the card is made again and said. A note
whose file no longer opens, its index lost too, is named rather than gone without a word."""

import os
import re
import shutil

import tovikapp as t
from panel import open_from_tray, panel_shown, retype, send, start_to_panel, transcript_text, wait_for_memory

DOOR = "The door code is 1111."
KEPT = "I will remember it."
KEY_NEEDED = "This memory was started on another device"
WRONG_KEY = "That key does not open this memory. Check it and try again."
FOLDER_GONE = "Your memory is not where it was"
DAMAGED = "Your memory's folder is damaged"
NOTE_DAMAGED = "A note couldn't be read, because its file is damaged: "
CARD_REMADE = "Your memory's vault.json file was damaged. Your memory key still opens everything in your memory"


def enabled(node):
    return node.getState().contains(t._pyatspi().STATE_ENABLED)


def kept_code():
    return t.run(["secret-tool", "lookup", "service", "com.tovik.app", "account", "memory-key"], timeout=20).strip()


def keep_code(code):
    t.run(["secret-tool", "store", "--label", "Tovik", "xdg:schema", "com.tovik.app.Secret",
           "service", "com.tovik.app", "account", "memory-key"], input=code, timeout=20)


def another_key(code):
    """A well-formed memory key that differs from `code` in its first symbol."""
    first = code[0].upper()
    return ("1" if first != "1" else "2") + code[1:]


def day_copies(backups):
    """The whole daily copies: day folders holding the vault's card."""
    if not os.path.isdir(backups):
        return []
    return [d for d in os.listdir(backups)
            if re.fullmatch(r"\d{4}-\d\d-\d\d", d) and os.path.isfile(os.path.join(backups, d, "vault.json"))]


def memory_folder(home):
    """The folder holding the memory's vault card, outside the copies."""
    for folder, subfolders, files in os.walk(home):
        subfolders[:] = [d for d in subfolders if d != "Memory Backups"]
        if "vault.json" in files:
            return folder
    raise t.HarnessError("no memory folder in the data home")


def nothing_of_the_memory(tree):
    shown = [n.name for n in tree.all(None, None, showing=True)]
    assert DOOR not in shown and "Search this memory" not in shown, shown


def main():
    with t.Session() as s:
        s.model.reply([{"name": "remember", "arguments": {"note": DOOR}}])
        s.model.reply(KEPT)
        _, tree = start_to_panel(s)
        wait_for_memory(s)
        send(tree, "Remember my door code 1111.")
        t.wait_for("the reply after remembering", lambda: KEPT in transcript_text(tree), timeout=60)

        # The keyring holds a key that does not open this memory: the key is asked for.
        s.app.stop()
        code = kept_code()
        wrong = another_key(code)
        keep_code(wrong)
        s.app.restart()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        open_from_tray(icon, "Memory\u2026")
        tree.find(None, KEY_NEEDED, showing=True, timeout=60)
        tree.find(None, "Type its memory key: the one you saved where the memory was started. It is asked for once.",
                  showing=True)
        field = tree.find(None, "Memory key", showing=True)
        assert t.text_of(field) == "", t.text_of(field)
        assert not enabled(tree.find("push button", "Open memory", showing=True)), "Open memory without a key"
        assert not tree.all(None, WRONG_KEY, showing=True), "a key called wrong before one was typed"
        nothing_of_the_memory(tree)
        s.shot("memory key needed")

        # A key that does not open it is said to be wrong, and stays to be corrected. The page is
        # drawn anew when what it offers changes (the day's copies are found off the main thread),
        # so the field is looked for at each try.
        def key_field_clicked():
            try:
                t.click_node(tree.find(None, "Memory key", showing=True))
                return True
            except Exception:  # the node went with the page it was on
                return False
        t.wait_for("the key field clicked", key_field_clicked, timeout=30)
        t.wait_for("the key field to have the keyboard",
                   lambda: t.is_focused(tree.find(None, "Memory key", showing=True)))
        t.type_text(wrong)
        t.wait_for("Open memory offered", lambda: enabled(tree.find("push button", "Open memory", showing=True)))
        t.press(tree.find("push button", "Open memory", showing=True))
        tree.find(None, WRONG_KEY, showing=True, timeout=60)
        tree.find(None, KEY_NEEDED, showing=True)
        field = tree.find(None, "Memory key", showing=True)
        assert t.text_of(field) == wrong, t.text_of(field)
        nothing_of_the_memory(tree)
        s.shot("memory wrong key")

        # The right key opens it.
        retype(field, code)
        t.press(tree.find("push button", "Open memory", showing=True))
        tree.find(None, DOOR, showing=True, timeout=60)
        tree.find(None, "Search this memory", showing=True)
        s.shot("memory opened with its key")

        # Its folder gone, the memory comes back from the day's copy (made as the memory opened).
        backups = os.path.join(s.app.home, "Memory Backups")
        t.wait_for("the day's copy", lambda: day_copies(backups), timeout=60)
        s.app.stop()
        memory = memory_folder(s.app.home)
        shutil.rmtree(memory)
        s.app.restart()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        open_from_tray(icon, "Memory\u2026")
        tree.find(None, FOLDER_GONE, showing=True, timeout=60)
        restore = t.wait_for("the restore offered", lambda: [
            n for n in tree.all("push button", None, showing=True) if n.name.startswith("Restore the copy from ")],
            timeout=30)[0]
        assert re.search(r"\(1 item\)$", restore.name), restore.name
        nothing_of_the_memory(tree)
        s.shot("memory folder gone")
        t.press(restore)
        tree.find(None, DOOR, showing=True, timeout=60)
        assert os.path.isfile(os.path.join(memory, "vault.json")), "the copy was not put back where the memory was"
        s.shot("memory restored")

        # One bit flipped in its card, while the key kept here still opens the note: the memory
        # opens with it, the panel says the card was made again, and the damaged one is kept.
        s.app.stop()
        card = os.path.join(memory, "vault.json")
        with open(card, "rb") as f:
            whole = f.read()
        at = whole.index(b'"check":"') + 20
        flipped = whole[:at] + bytes([whole[at] ^ 1]) + whole[at + 1:]
        with open(card, "wb") as f:
            f.write(flipped)
        s.app.restart()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel after the restart", lambda: panel_shown(tree), timeout=60)
        t.wait_for("the card made again said", lambda: CARD_REMADE in transcript_text(tree), timeout=60)
        s.shot("memory card made again")
        open_from_tray(icon, "Memory\u2026")
        tree.find(None, DOOR, showing=True, timeout=60)
        assert not tree.all(None, KEY_NEEDED, showing=True), "a damaged card taken for another device's memory"
        with open(card + ".damaged", "rb") as f:
            assert f.read() == flipped, "the damaged card was not kept as it was"

        # Its card cut short, with nothing left that its key opens (no notes, no chats) to tell it
        # by, the memory is called damaged, not another device's: no key is asked for, and the
        # day's copy brings it back with the damaged folder kept beside.
        s.app.stop()
        with open(card, "rb") as f:
            whole = f.read()
        with open(card, "wb") as f:
            f.write(whole[:len(whole) // 2])
        for held in ("items", "chats"):
            shutil.rmtree(os.path.join(memory, held), ignore_errors=True)
        s.app.restart()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        open_from_tray(icon, "Memory\u2026")
        tree.find(None, DAMAGED, showing=True, timeout=60)
        assert not tree.all(None, KEY_NEEDED, showing=True), "a damaged card taken for another device's memory"
        assert not tree.all(None, "Memory key", showing=True), "a key asked for that nothing can use"
        assert not tree.all("push button", "Start new\u2026", showing=True), "a start anew that would write over it"
        restore = t.wait_for("the restore offered", lambda: [
            n for n in tree.all("push button", None, showing=True) if n.name.startswith("Restore the copy from ")],
            timeout=30)[0]
        s.shot("memory card damaged")
        t.press(restore)
        tree.find(None, DOOR, showing=True, timeout=60)
        beside = [d for d in os.listdir(os.path.dirname(memory)) if d.startswith(os.path.basename(memory) + " (replaced ")]
        assert len(beside) == 1, beside
        with open(os.path.join(os.path.dirname(memory), beside[0], "vault.json"), "rb") as f:
            assert f.read() == whole[:len(whole) // 2], "the damaged card was not kept as it was"

        # A flipped byte in the note's file, and the index lost too: the note is named, not gone.
        s.app.stop()
        items = os.path.join(memory, "items")
        item = [f for f in os.listdir(items) if f.endswith(".cwm")][0]
        with open(os.path.join(items, item), "r+b") as f:
            sealed = bytearray(f.read())
            sealed[len(sealed) // 2] ^= 1
            f.seek(0)
            f.write(sealed)
        index = [f for f in s.app.files() if os.path.basename(f).startswith("MemoryIndex.sqlite")]
        assert index, s.app.files()
        for name in index:
            os.remove(os.path.join(s.app.home, name))
        s.app.restart()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        open_from_tray(icon, "Memory\u2026")
        told = t.wait_for("the damaged note named", lambda: [
            n for n in tree.all("label", None, showing=True) if n.name.startswith(NOTE_DAMAGED)], timeout=60)[0]
        assert "\u201C" + item + "\u201D" in told.name, told.name
        s.shot("memory note damaged")
        with open(os.path.join(items, item), "rb") as f:
            assert f.read() == bytes(sealed), "the damaged note's file was changed"
    print("ok")


if __name__ == "__main__":
    main()
