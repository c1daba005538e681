"""Nothing lost without a word, with the data home on a small disk of its own: a first start on a
full disk says why the memory is not open, Quit asks in the panel's skin, and with room made while it asks the memory
opens by itself, keeps what was said and the quit goes ahead; SIGTERM (a
logout) while a reply streams, or while a tool's question waits, quits as Quit does and the turn comes back cut short; a
read-only disk at start is told as such, Quit asks in its words, and made writable the memory opens and keeps
what was said; a damaged device file is kept aside and told once at start; a message sent while the disk is full is
said not to be kept, Quit asks before losing it, it is
kept once there is room (its notice staying until then), and is there after a restart; the memory's folder moved away
while open is said as such for the chat and for a note the model keeps (not as a full disk), Quit asks to put it back, no stub takes its place, and put back the
chat is written into it; a chat file with one flipped
byte opens empty with a notice, and a message written to it leaves the damaged file's bytes kept aside, the notice not
told again once the chat reads; a chat file replaced by a pipe is moved aside and told, and Quit does not wait on it; a
setting changed on the full disk is said in the Settings window and Quit names the settings; a settings file cut short is told, and
kept chats keep the first-run journey away; a logout before that notice is dismissed leaves it due for the next
start, and once dismissed it is not told again; on a full disk the damaged settings file stays in place until its
notice can be marked, so a logout there still leaves it told at the next start."""

import json
import os
import re
import time

import hostile_disk
import tovikapp as t
from panel import bring_panel_to_front, open_from_tray, panel_shown, send, settings_pane, transcript_text

STORY = ("Once upon a time a very long story began, and it went on and on, one slow word after another, "
         "for far longer than anyone wanted to wait for it to finish. " * 4)
CUT_SHORT = "\u2026 (cut short)"
NOT_SAVED = "This chat couldn't be saved to disk"
MEMORY_GONE = "This chat couldn't be saved: your memory is not where it was."
NOTE_GONE = "A note couldn't be saved, so it was not kept: your memory is not where it was."
PUT_IT_BACK = ("If Tovik quits now, they are lost. Put your memory's folder back where it was (look in the Trash), "
               "and they are saved.")
UNREADABLE = "This chat's saved file couldn't be read"
SETTINGS_LOST = re.compile("^Some of your saved settings couldn't be read")
DISK_FULL = re.compile("^The disk is full, so your memory couldn't be opened")
READ_ONLY = re.compile("^The disk is read-only, so your memory couldn't be opened")
DEVICE_KEPT_ASIDE = "The record of which chats in your memory are this computer's couldn't be read."



def open_panel(s):
    s.app.wait_for_tray_icon(timeout=60)
    tree = s.app.accessible(timeout=30)
    t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
    return tree


def shown(tree, text, timeout=60):
    t.wait_for(repr(text[:40]), lambda: text in transcript_text(tree), timeout=timeout)


def chat_file(s):
    active = s.app.settings()["activeSessionID"]
    files = [f for f in s.app.files() if f.endswith(active + ".json.cwc")]
    assert len(files) == 1, s.app.files()
    return os.path.join(s.app.home, files[0])


def dismiss_settings_notice(tree, escape=False):
    ok = tree.find("push button", "OK", showing=True, timeout=30)
    if escape:
        t.wait_for("the notice to have the keyboard", lambda: t.is_focused(ok))
        t.key("Escape")
    else:
        t.press(ok)
    # The press lands a moment later: a quit before it would leave the notice due.
    t.wait_for("the settings notice dismissed", lambda: not tree.all(None, SETTINGS_LOST, showing=True), timeout=30)


def said(s, text):
    return any(text in str(entry) for entry in s.app.saved_conversations().values())


def main():
    with hostile_disk.SmallDisk("24m") as disk, t.Session() as s:
        disk.carry(s.app)
        # A first start on a full disk: the memory cannot be made. The panel says why, Quit asks
        # before losing what was said, and with room the memory is made by itself and keeps it.
        disk.fill()
        s.model.reply("Hello on a full disk.")
        s.app.start()
        tree = open_panel(s)
        tree.find(None, DISK_FULL, showing=True, timeout=60)
        send(tree, "First words on a full disk")
        shown(tree, "Hello on a full disk.")
        s.shot("first start on a full disk")
        icon = s.app.wait_for_tray_icon()
        open_from_tray(icon, "Quit Tovik", clicked=True)
        keep = tree.find("push button", "Keep Tovik Open", showing=True, timeout=30)
        # The preferences the launch could not write are held with the settings, and named too.
        question = tree.find(None, re.compile("^Your chats (and your settings )?couldn't be kept: the disk is full"),
                             showing=True)
        s.shot("quit asks about the chats the memory could not keep")
        # The question wears the panel's dark skin, not the desktop's light default, and reads.
        seen = {}

        def dark_and_read():
            seen["ground"], seen["ink"] = t.ground_and_ink(question)
            return t.luminance(seen["ground"]) < 0.1 and t.contrast(seen["ink"], seen["ground"]) >= 4.5
        try:
            t.wait_for("the question drawn dark and read at 4.5:1", dark_and_read, timeout=10, interval=0.2)
        finally:
            print(f"quit question: ground {seen.get('ground')}, ink {seen.get('ink')}")
        t.press(keep)
        t.wait_for("the question to go", lambda: not tree.all("push button", "Keep Tovik Open", showing=True))
        assert s.app.process.poll() is None, "Keep Tovik Open quit"
        # Asked again, and room made while it is open: the memory opens by itself and keeps
        # what was said, and with nothing left to lose the quit goes ahead.
        open_from_tray(icon, "Quit Tovik", clicked=True)
        tree.find("push button", "Keep Tovik Open", showing=True, timeout=30)
        disk.free()
        assert s.app.wait_for_exit(timeout=60) == 0
        assert said(s, "First words on a full disk"), s.app.saved_conversations()
        s.app.restart()
        tree = open_panel(s)
        assert not tree.all(None, DISK_FULL, showing=True)
        shown(tree, "Hello on a full disk.")
        s.shot("memory made once there is room")

        # A read-only disk at start: told as read-only (not as a full disk, nor blamed on the
        # index), Quit asks in its words, and made writable while it asks, the memory opens by
        # itself, keeps what was said meanwhile and the quit goes ahead.
        s.model.reply("Hello on a read-only disk.")
        s.app.restart(between=disk.read_only)
        tree = open_panel(s)
        tree.find(None, READ_ONLY, showing=True, timeout=60)
        assert not tree.all(None, DISK_FULL, showing=True)
        send(tree, "Words on a read-only disk")
        shown(tree, "Hello on a read-only disk.")
        s.shot("a read-only disk at start")
        icon = s.app.wait_for_tray_icon()
        open_from_tray(icon, "Quit Tovik", clicked=True)
        tree.find(None, re.compile("Make the disk writable again"), showing=True, timeout=30)
        s.shot("quit asks in a read-only disk's words")
        disk.writable()
        assert s.app.wait_for_exit(timeout=60) == 0
        assert said(s, "Words on a read-only disk"), s.app.saved_conversations()
        s.app.restart()
        tree = open_panel(s)
        shown(tree, "Hello on a read-only disk.")

        s.model.reply(STORY, pause=0.4)

        # SIGTERM while the reply streams: the normal quit, and the words shown are kept.
        send(tree, "Tell me a long story")
        shown(tree, STORY[:40])
        s.shot("story streaming")
        code, seconds = hostile_disk.terminate(s.app)
        print(f"quit on SIGTERM: status {code} after {seconds:.1f} s")
        assert code == 0, s.app.log()[-3000:]
        assert said(s, STORY[:40]) and said(s, CUT_SHORT), s.app.saved_conversations()
        # Copying asks first from here on.
        s.app.write_settings({"askFirstForActions": True})
        s.app.restart()
        tree = open_panel(s)
        shown(tree, CUT_SHORT)
        s.shot("cut short after the restart")

        # SIGTERM while a tool's question waits: after a restart the message is not left
        # unanswered, but answered by the words shown before the question and the mark.
        s.model.reply([{"name": "write_clipboard", "arguments": {"text": "the gate code"}}])
        send(tree, "Copy the gate code")
        tree.find("push button", "Don't copy", showing=True, timeout=60)
        s.shot("question open at the logout")
        code, seconds = hostile_disk.terminate(s.app)
        assert code == 0, s.app.log()[-3000:]
        s.app.restart()
        tree = open_panel(s)
        shown(tree, "Copy the gate code")
        t.wait_for("the question's turn marked cut short",
                   lambda: CUT_SHORT in transcript_text(tree).rsplit("Copy the gate code", 1)[-1], timeout=30)
        assert not tree.all("push button", "Don't copy", showing=True), "the question came back"
        s.shot("question cut short after the restart")

        # A full disk: the panel says the chat was not kept, and Quit asks before losing it;
        # with room again it is kept, and Quit just quits.
        filled = disk.fill()
        print(f"disk filled with {filled // 1024} KiB, {disk.free_bytes()} bytes left")
        # A setting changed there is said in the Settings window, and Quit names the settings.
        icon = s.app.wait_for_tray_icon()
        settings = settings_pane(tree, icon, "Voice")
        aloud = settings.find("check box", "Read replies aloud", showing=True, timeout=15)
        t.press(aloud)
        settings.find(None, re.compile("^Your settings couldn't be saved to disk"), showing=True, timeout=30)
        s.shot("settings not saved on a full disk")
        t.press(aloud)
        open_from_tray(icon, "Quit Tovik", clicked=True)
        tree.find(None, "Your settings couldn't be saved to disk yet.", showing=True, timeout=30)
        s.shot("quit asks about the unsaved settings")
        t.press(tree.find("push button", "Keep Tovik Open", showing=True))
        bring_panel_to_front(tree)
        s.model.reply("Noted, even on a full disk.")
        send(tree, "Remember the blue door")
        shown(tree, "Noted, even on a full disk.")
        shown(tree, NOT_SAVED, timeout=30)
        s.shot("not saved on a full disk")
        open_from_tray(icon, "Quit Tovik", clicked=True)
        keep = tree.find("push button", "Keep Tovik Open", showing=True, timeout=30)
        tree.find(None, "Some of your chats and your settings couldn't be saved to disk yet.", showing=True)
        tree.find("push button", "Quit Anyway", showing=True)
        s.shot("quit asks about the unsaved chat")
        t.press(keep)
        # A second message on the still full disk: the notice stays while the chat is held.
        s.model.reply("Still noted.")
        send(tree, "And the red gate")
        shown(tree, "Still noted.")
        assert NOT_SAVED in transcript_text(tree), "the notice went while the disk was still full"
        s.shot("still not saved after a second message")
        disk.free()
        t.wait_for("the notice gone once the chat is written",
                   lambda: NOT_SAVED not in transcript_text(tree), timeout=30)
        assert s.app.process.poll() is None, "Keep Tovik Open quit"
        assert said(s, "Remember the blue door") and said(s, "And the red gate"), s.app.saved_conversations()
        open_from_tray(icon, "Quit Tovik", clicked=True)
        assert s.app.wait_for_exit(timeout=30) == 0
        s.app.restart()
        tree = open_panel(s)
        shown(tree, "Remember the blue door")

        # The memory's folder moved away while open (to a trash folder): the chat is held in
        # words that say so, not the full disk's, Quit asks to put the folder back, and no stub
        # takes its place; put back, the chat is written into it and the notice goes.
        memory = os.path.join(s.app.home, "Memory")
        trash = os.path.join(s.app.home, "Trash")
        os.rename(memory, trash)
        s.model.reply([{"name": "remember", "arguments": {"note": "The green window sticks."}}])
        s.model.reply("Noted while the memory was away.")
        send(tree, "The green window")
        t.press(tree.find("push button", "Save", showing=True, timeout=60))
        shown(tree, "Noted while the memory was away.")
        shown(tree, MEMORY_GONE, timeout=30)
        shown(tree, NOTE_GONE)
        assert NOT_SAVED not in transcript_text(tree), "the full disk's words for a memory moved away"
        s.shot("not saved while the memory is away")
        icon = s.app.wait_for_tray_icon()
        open_from_tray(icon, "Quit Tovik", clicked=True)
        keep = tree.find("push button", "Keep Tovik Open", showing=True, timeout=30)
        tree.find(None, "Some of your chats couldn't be saved: your memory is not where it was.", showing=True)
        tree.find(None, PUT_IT_BACK, showing=True)
        s.shot("quit asks to put the memory back")
        t.press(keep)
        assert not os.path.exists(memory), "a stub folder took the memory's place"
        os.rename(trash, memory)
        t.wait_for("the notice gone once the chat is written",
                   lambda: MEMORY_GONE not in transcript_text(tree), timeout=30)
        assert s.app.process.poll() is None, "Keep Tovik Open quit"
        assert said(s, "The green window"), s.app.saved_conversations()

        # One flipped byte: the chat opens empty and says so; what is written after leaves the
        # damaged file's bytes kept beside it.
        s.app.stop()
        path = chat_file(s)
        with open(path, "rb") as f:
            damaged = bytearray(f.read())
        damaged[len(damaged) // 2] ^= 0x01
        with open(path, "wb") as f:
            f.write(damaged)
        s.app.restart()
        tree = open_panel(s)
        shown(tree, UNREADABLE)
        tree.find("push button", "Show in Folder", showing=True, timeout=30)
        s.shot("unreadable chat")
        s.model.reply("Starting afresh.")
        send(tree, "Hello again")
        shown(tree, "Starting afresh.")
        t.wait_for("the new chat written", lambda: said(s, "Hello again"), timeout=30)
        folder = os.path.dirname(path)
        copies = [n for n in os.listdir(folder) if n.startswith(os.path.basename(path) + ".unreadable-")]
        assert len(copies) == 1, os.listdir(folder)
        with open(os.path.join(folder, copies[0]), "rb") as f:
            assert f.read() == bytes(damaged), "the damaged bytes kept as they were"
        # Opened again, the chat reads whole: it is not said to have opened empty again, and
        # no other copy is made. The device file cut short meanwhile is kept aside and told once,
        # at start and not again as the memory opens, and the chats are reached through its spare.
        device = os.path.join(s.app.home, "chat-device.json")

        def cut_device():
            with open(device, "rb") as f:
                whole = f.read()
            with open(device, "wb") as f:
                f.write(whole[: len(whole) // 2])
            return whole[: len(whole) // 2]
        cut = {}
        s.app.restart(between=lambda: cut.setdefault("bytes", cut_device()))
        tree = open_panel(s)
        shown(tree, "Hello again")
        shown(tree, "Starting afresh.")
        shown(tree, DEVICE_KEPT_ASIDE)
        assert transcript_text(tree).count(DEVICE_KEPT_ASIDE) == 1, transcript_text(tree)
        with open(device + ".damaged", "rb") as f:
            assert f.read() == cut["bytes"], "the damaged device file kept as it was"
        assert UNREADABLE not in transcript_text(tree), "told again though the chat reads"
        assert len([n for n in os.listdir(folder) if n.startswith(os.path.basename(path) + ".unreadable-")]) == 1
        s.shot("the chat whole again after a restart")

        # The chat's file replaced by a pipe: not waited on but moved aside and said, and Quit
        # does not wait either.
        s.app.stop()
        os.remove(path)
        os.mkfifo(path)
        s.app.restart()
        tree = open_panel(s)
        shown(tree, UNREADABLE)
        tree.find("push button", "Show in Folder", showing=True, timeout=30)
        assert "Hello again" not in transcript_text(tree)
        s.shot("chat file a pipe")
        assert not os.path.exists(path), "the pipe left in the chat's place"
        assert any(n.startswith(os.path.basename(path) + ".unreadable-") and not os.path.isfile(os.path.join(folder, n))
                   for n in os.listdir(folder)), os.listdir(folder)
        s.model.reply("A fresh start.")
        send(tree, "Once more")
        shown(tree, "A fresh start.")
        t.wait_for("the chat written again in the pipe's place", lambda: os.path.isfile(path), timeout=30)
        began = time.monotonic()
        open_from_tray(s.app.wait_for_tray_icon(), "Quit Tovik", clicked=True)
        assert s.app.wait_for_exit(timeout=30) == 0
        took = time.monotonic() - began
        print(f"Quit after a chat file that is a pipe took {took:.2f} s")
        assert took < 5, f"Quit waited {took:.1f} s"

        # Preferences.json cut to half its bytes: the settings go with it, but the kept chats
        # show this is no first run: the panel opens and says so.
        prefs = os.path.join(s.app.home, "Preferences.json")
        with open(prefs, "rb") as f:
            whole = f.read()
        with open(prefs, "wb") as f:
            f.write(whole[: len(whole) // 2])
        s.app.restart()
        tree = open_panel(s)
        tree.find(None, re.compile("^Some of your saved settings couldn't be read"), showing=True, timeout=30)
        s.shot("settings file cut in half")
        assert not tree.all(None, "Welcome to Tovik", showing=True), "the first-run journey opened"
        copies = [n for n in os.listdir(s.app.home) if n.startswith("Preferences.json.unreadable-")]
        assert len(copies) == 1, os.listdir(s.app.home)
        with open(os.path.join(s.app.home, copies[0]), "rb") as f:
            assert f.read() == whole[: len(whole) // 2], "the damaged bytes kept as they were"
        # A logout before the notice is dismissed: that start left a settings file that reads,
        # yet the next start still tells of the loss.
        code, seconds = hostile_disk.terminate(s.app)
        assert code == 0, s.app.log()[-3000:]
        with open(prefs) as f:
            json.load(f)
        s.app.restart()
        tree = open_panel(s)
        tree.find(None, re.compile("^Some of your saved settings couldn't be read"), showing=True, timeout=30)
        s.shot("settings loss told again after a logout")
        assert len([n for n in os.listdir(s.app.home) if n.startswith("Preferences.json.unreadable-")]) == 1
        dismiss_settings_notice(tree)

        # A settings file far past any settings file's size, though a valid one, is not read:
        # it is kept aside and told the same way.
        s.app.stop()
        with open(prefs, "ab") as f:
            f.write(b" " * (17 << 20))
        s.app.restart()
        tree = open_panel(s)
        tree.find(None, re.compile("^Some of your saved settings couldn't be read"), showing=True, timeout=30)
        s.shot("settings file over 16 MiB")
        copies = [n for n in os.listdir(s.app.home) if n.startswith("Preferences.json.unreadable-")]
        assert len(copies) == 2, os.listdir(s.app.home)
        dismiss_settings_notice(tree, escape=True)
        # Dismissed, with Escape as with OK, it is not told again.
        s.app.restart()
        tree = open_panel(s)
        t.wait_for("the panel's chat or its sheet", lambda: tree.all(None, "Give Tovik an AI to get started.", showing=True), timeout=30)
        assert not tree.all(None, SETTINGS_LOST, showing=True), "told again once dismissed"

        # The settings file cut short on a full disk: the notice cannot be marked as due, so the
        # file stays where it is, told all the same and never written over; after a logout, with
        # room again, the next start tells again and keeps the damaged bytes aside.
        s.app.stop()
        with open(prefs, "rb") as f:
            whole = f.read()
        with open(prefs, "wb") as f:
            f.write(whole[: len(whole) // 2])
        aside_before = [n for n in os.listdir(s.app.home) if n.startswith("Preferences.json.unreadable-")]
        disk.fill()
        s.app.restart()
        tree = open_panel(s)
        tree.find(None, SETTINGS_LOST, showing=True, timeout=30)
        s.shot("settings file cut short on a full disk")
        code, seconds = hostile_disk.terminate(s.app)
        assert code == 0, s.app.log()[-3000:]
        # Still in place, or (the program having freed a little room itself) moved once its
        # notice was marked due; never moved unmarked nor written over.
        mark = prefs + ".notice-due"
        if os.path.exists(mark):
            with open(mark) as f, open(os.path.join(s.app.home, f.read().strip()), "rb") as copy:
                assert copy.read() == whole[: len(whole) // 2], "the mark names no copy of the damaged file"
            print("the damaged settings file went aside with its mark once there was room")
        else:
            with open(prefs, "rb") as f:
                assert f.read() == whole[: len(whole) // 2], "the damaged file moved with no mark, or written over"
            print("the damaged settings file stayed in place on the full disk")
        disk.free()
        s.app.restart()
        tree = open_panel(s)
        tree.find(None, SETTINGS_LOST, showing=True, timeout=30)
        s.shot("settings loss told again after a logout on a full disk")
        new = [n for n in os.listdir(s.app.home)
               if n.startswith("Preferences.json.unreadable-") and n not in aside_before]
        assert len(new) == 1, os.listdir(s.app.home)
        with open(os.path.join(s.app.home, new[0]), "rb") as f:
            assert f.read() == whole[: len(whole) // 2], "the damaged bytes kept as they were"
        dismiss_settings_notice(tree)
    print("ok")


if __name__ == "__main__":
    main()
