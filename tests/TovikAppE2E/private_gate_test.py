"""Nothing private outlives the gate: the model asks to read a private note with memory_read,
the user has it only shown, and its words never reach the model; asked again, "Send this once"
sends them that time alone and the next read asks again; selected and copied in the
memory's editor and on its card in the chat they never stay on PRIMARY, and the copies on the clipboard go when the
screen locks; the edit under way when it locked comes back with the next confirmation. When
another program has taken the clipboard since the private copy and stopped (SIGSTOP), the lock
leaves its clipboard alone and does not wait on it: the window keeps answering. A
picture kept private in the composer shows a lock once the gate is shut and opens nothing
without the owner; Quit leaves no plain copy of it behind."""

import json
import os
import re
import signal
import subprocess

import tovikapp as t
from hostile import StallProbe, sanitized
from hostile_clipboard_test import AIM_MS, OPTIMISED_MS, SANITIZED_MS
from panel import bring_panel_to_front, open_from_tray, send, start_to_panel, transcript_text, wait_for_memory
from private_item_test import large_preview, paste_file, write_png
from memory_window_test import row_action, owner_checks

NOTE = "The safe combination is 31-07-58."
SECRET = "31-07-58"
KEPT = "I will remember it."
PICTURE = "receipt.png"
THEIRS = "Another program's words"
ACTION = "com.tovik.app.confirm-owner"


def owner_allows(allowed):
    t.run(["gdbus", "call", "--system", "-d", "org.freedesktop.PolicyKit1", "-o",
           "/org/freedesktop/PolicyKit1/Authority", "-m", "org.freedesktop.DBus.Mock.SetAllowed",
           f"['{ACTION}']" if allowed else "@as []"])


def lock_screen():
    t.run(["gdbus", "emit", "--session", "--object-path", "/org/freedesktop/ScreenSaver", "--signal",
           "org.freedesktop.ScreenSaver.ActiveChanged", "true"])


def selection(which):
    """What X's selection `which` holds now ("" when nobody owns it)."""
    return t.run(["xclip", "-o", "-selection", which], check=False) or ""


def item_id(body):
    """The private note's id, from the marker the request's memory block gives it."""
    found = re.search(r"memory-item:([A-Za-z0-9-]+)", str(body.get("messages", [])))
    return found.group(1) if found else None


def reads_item(body):
    """The model asks to read the private note."""
    found = item_id(body)
    return [{"name": "memory_read", "arguments": {"id": found}}] if found else "I was not told of a kept item."


def shows_item(body):
    """The reply naming the private note, by the marker the request's memory block gives it."""
    found = re.search(r"memory-item:([A-Za-z0-9-]+)", str(body.get("messages", [])))
    if not found:
        return "I was not told of a kept item."
    return f"Here it is:\n\nmemory-item:{found.group(1)}"


def drag_across(node):
    """Selects the words of `node` with the mouse, as a person does: press, drag, release."""
    x, y, width, height = t.node_extents(node)
    middle = y + height // 2
    t.run(["xdotool", "mousemove", str(x + 2), str(middle), "mousedown", "1"])
    t.run(["xdotool", "mousemove", str(x + width // 2), str(middle)])
    t.run(["xdotool", "mousemove", str(x + width - 2), str(middle), "mouseup", "1"])


def chat_files():
    folder = os.path.join(os.environ["XDG_RUNTIME_DIR"], "tovik-chat-files")
    found = []
    for _, _, names in os.walk(folder):
        found.extend(names)
    return found


def main():
    with t.Session() as s:
        s.model.reply([{"name": "remember", "arguments": {"note": NOTE}}])
        s.model.reply(KEPT)
        s.model.reply(reads_item)
        s.model.reply(shows_item)
        # Not read aloud: this walk is about what stays on screen and in the selections.
        s.app.write_settings({"speakReplies": False})
        icon, tree = start_to_panel(s)
        wait_for_memory(s)
        send(tree, "Remember the safe combination 31-07-58.")
        t.wait_for("the reply after remembering", lambda: KEPT in transcript_text(tree), timeout=60)

        # Made private in the memory window and opened by the owner.
        open_from_tray(icon, "Memory\u2026")
        row_action(tree, NOTE, "Make Private")
        owner_allows(True)
        t.press(tree.find("push button", "Show Private note", showing=True, timeout=20))
        tree.find(None, NOTE, showing=True, timeout=30)

        # In the private editor: everything selected and copied; PRIMARY never holds it.
        row_action(tree, NOTE, "Edit\u2026")
        editor = t.Accessible(tree.find("dialog", "Edit what is kept", showing=True, timeout=20))
        field = editor.find(None, "Kept text", showing=True)
        t.click_node(field)
        t.wait_for("the editor to have the keyboard", lambda: t.is_focused(field))
        t.key("End")
        t.type_text(" Spare key under the mat.")
        t.key("ctrl+a", "ctrl+c")
        t.wait_for("the copy on the clipboard", lambda: SECRET in selection("clipboard"), timeout=10)
        assert SECRET not in selection("primary"), "the editor's selection is on PRIMARY"
        s.shot("private editor copied")

        # The screen locks: the copy goes, the editor closes; the next confirmation brings the
        # edit back as typed.
        lock_screen()
        t.wait_for("the editor to close with the gate",
                   lambda: not tree.all("dialog", "Edit what is kept", showing=True), timeout=20)
        t.wait_for("the clipboard emptied", lambda: SECRET not in selection("clipboard"), timeout=10)
        t.press(tree.find("push button", "Show Private note", showing=True, timeout=20))
        editor = t.Accessible(tree.find("dialog", "Edit what is kept", showing=True, timeout=30))
        field = editor.find(None, "Kept text", showing=True)
        assert t.text_of(field) == NOTE + " Spare key under the mat.", t.text_of(field)
        s.shot("private edit back")
        t.press(editor.find("push button", "Cancel", showing=True))
        t.wait_for("the editor to close", lambda: not tree.all("dialog", "Edit what is kept", showing=True), timeout=20)

        # The model asks to read it: "Just show me" sends nothing and the reply shows it instead.
        bring_panel_to_front(tree)
        send(tree, "Show me the safe combination.")
        t.press(tree.find("push button", "Just show me", showing=True, timeout=60))
        words = tree.find("label", NOTE, showing=True, timeout=60)
        answers = [m for m in s.model.requests[-1]["messages"] if m.get("role") == "tool"]
        assert answers and "memory-item:" in json.dumps(answers[-1]), answers
        assert SECRET not in json.dumps(answers[-1]), "memory_read sent the private words to the model"

        # Asked again, "Send this once" sends the words that time alone: the card offers no
        # "Always allow", and the next read asks again.
        for reply in (reads_item, "Filled in.", reads_item, shows_item):
            s.model.reply(reply)
        send(tree, "Fill in the form with the safe combination.")
        once = tree.find("push button", "Send this once", showing=True, timeout=60)
        s.shot("private read asked")
        assert not tree.all("push button", "Always allow", showing=True), "a private read offers Always allow"
        asked = len(s.model.requests)
        t.press(once)
        sent = s.model.wait_for_requests(asked + 1, timeout=60)
        assert SECRET in json.dumps([m for m in sent["messages"] if m.get("role") == "tool"][-1]), sent["messages"]
        t.wait_for("the reply after sending once", lambda: "Filled in." in transcript_text(tree), timeout=60)
        send(tree, "Check it once more.")
        t.press(tree.find("push button", "Just show me", showing=True, timeout=60))
        t.wait_for("the card shown again", lambda: len(tree.all("label", NOTE, showing=True)) > 1, timeout=60)
        answers = [m for m in s.model.requests[-1]["messages"] if m.get("role") == "tool"]
        assert SECRET not in json.dumps(answers[-1]), "the second read sent the words without being allowed"
        words = tree.all("label", NOTE, showing=True)[-1]

        # Its card in the chat: the words dragged over and copied; PRIMARY never holds them.
        drag_across(words)
        t.key("ctrl+c")
        t.wait_for("the card's words on the clipboard", lambda: SECRET in selection("clipboard"), timeout=10)
        assert SECRET not in selection("primary"), "the card's selection is on PRIMARY"
        s.shot("private card copied")
        # Another program takes the clipboard, then stops answering; the lock must not ask it.
        holder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            holder.stdin.write(THEIRS.encode())
            holder.stdin.close()
            t.wait_for("the other program's clipboard", lambda: selection("clipboard") == THEIRS, timeout=10)
            holder.send_signal(signal.SIGSTOP)
            probe = StallProbe()
            lock_screen()
            t.wait_for("the card shut with the gate", lambda: not tree.all("label", NOTE, showing=True), timeout=20)
            t.pump_events()
            longest = probe.stop()
            print(f"longest stall at the lock with a stopped clipboard owner: {longest:.0f} ms (aim {AIM_MS} ms)")
            assert longest <= (SANITIZED_MS if sanitized(s.app.binary) else OPTIMISED_MS), \
                f"the window stalled {longest:.0f} ms at the lock"
            holder.send_signal(signal.SIGCONT)
            assert selection("clipboard") == THEIRS, "the lock cleared another program's clipboard"
        finally:
            holder.send_signal(signal.SIGCONT)
            holder.terminate()
            holder.wait()
        assert SECRET not in selection("primary")

        # A picture kept private in the composer, the gate shut: a lock, and a click only asks.
        picture = os.path.join(s.app.home, PICTURE)
        write_png(picture, size=200)
        chip = paste_file(tree, picture)
        t.wait_for("the picture drawn in its chip", lambda: t.node_extents(
            tree.find(None, PICTURE, showing=True))[3] > 40, timeout=20)
        popups = t.PopupWatch()
        t.click_node(chip, button=3)
        t.click_node(popups.wait().find("menu item", "Keep Private"))
        popups.close()
        t.wait_for("the chip shut to a lock and its name", lambda: t.node_extents(
            tree.find(None, PICTURE, showing=True))[3] < 40, timeout=20)
        s.shot("private picture shut")
        owner_allows(False)
        asked = len(owner_checks())
        t.click_node(tree.find(None, PICTURE, showing=True))
        t.wait_for("the owner asked", lambda: len(owner_checks()) > asked, timeout=30)
        assert not large_preview(s.app), "the private picture opened without the owner"
        assert t.node_extents(tree.find(None, PICTURE, showing=True))[3] < 40, "the refused check drew the picture"
        assert chat_files(), "the pasted picture has no copy among the chat's files"

        # Quit: no plain copy of the chat's files stays behind.
        popups = t.PopupWatch()
        t.click_window(icon, button=1)
        t.press(popups.wait().find("menu item", "Quit Tovik"))
        popups.close()
        code = s.app.wait_for_exit(timeout=30)
        assert code == 0, f"Tovik ended with {code}"
        assert not chat_files(), f"plain copies outlived the quit: {chat_files()}"
    print("ok")


if __name__ == "__main__":
    main()
