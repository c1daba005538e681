"""The orb and the capture bar: the orb shown once the panel hides, a click on it opening the
panel again; the capture key's bar, a note typed and a file pasted into it, kept with Return
without a chat; the model then finds both in the memory. Text dragged from another program onto
the bar's text goes in where it was dropped, one from a source that never stops sending ends with
a sentence while the bar answers, and words dragged within the text move. A file dragged from
outside onto the
orb opens the bar with it; the bar's assistant picker gives it to a second assistant, whose
memory then holds it and the first one's does not. Sixteen pastes of a 63 KB line into the bar:
the field holds one, eight more wait as text files and the rest are refused, the bar answering
throughout."""

import re
import os
import time

import tovikapp as t
from fixtures import drop_files, offer_files
from hostile import StallProbe, held_stall, sanitized
from hostile_replies_test import LONGEST_STALL_MS
from links_test import TOO_LARGE, char_point, drag_with_mouse
from panel import PANEL_KEY, offer_clipboard, panel_shown, send, transcript_text

CAPTURE_KEY = "alt+shift+space"
NOTE = "The car is parked on level B12."
DRAGGED = "Today "
FILE = "parking-ticket.txt"
DROPPED = "gym-locker.txt"
DROPPED_SAYS = "Gym locker code"
OTHER = "Juniper"
PASTES = 16
PASTED_LINE = 63 * 1024
PASTED_FILE = "Pasted text.txt"
FILES_FULL = "8 files at most can be kept at once."


def tool_outputs(body):
    return [str(m.get("content")) for m in body["messages"] if m.get("role") == "tool"]


def main():
    with t.Session() as s:
        ticket = os.path.join(s.app.home, FILE)
        with open(ticket, "w") as f:
            f.write("Ticket 7781, paid until six.\n")
        dropped = os.path.join(s.app.home, DROPPED)
        with open(dropped, "w") as f:
            f.write("Locker 42, code 1979.\n")
        s.app.write_settings({"assistants": [{"id": "current", "name": "Tovik"}, {"id": "juniper", "name": OTHER}],
                              "activeAssistantID": "current"})
        s.model.reply([{"name": "memory_search", "arguments": {"query": "parked level"}}])
        s.model.reply("Found it.")
        s.model.reply([{"name": "memory_search", "arguments": {"query": "gym locker code"}}])
        s.model.reply("Not mine.")
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # The panel hides and the orb shows; a click on the orb brings the panel back.
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))
        orb = tree.find(None, re.compile(r"^Open Tovik"), showing=True, timeout=30)
        s.shot("orb")
        t.click_node(orb)
        t.wait_for("the panel opened from the orb", lambda: panel_shown(tree), timeout=20)
        s.shot("panel from the orb")

        # The capture key: a note typed and a file pasted, kept with Return.
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))
        t.key(CAPTURE_KEY)
        field = tree.find("text", "Capture text", showing=True, timeout=30)
        t.wait_for("the capture bar to have the keyboard", lambda: t.is_focused(field), timeout=15)
        assert not panel_shown(tree), "the capture key opened the chat"
        t.type_text(NOTE)
        t.wait_for("the note in the bar", lambda: t.text_of(field) == NOTE)

        # Text dragged from another program onto the bar's text, where it was dropped.
        x, y = char_point(field, 0)
        t.run([os.environ["TOVIK_XDND_DRAG"], "--type=text/plain;charset=utf-8", "--type=text/plain",
               f"--text={DRAGGED}", str(x), str(y)], timeout=150)
        t.wait_for("the dropped words where they were dropped", lambda: t.text_of(field) == DRAGGED + NOTE,
                   timeout=30)
        s.shot("text dropped on the capture bar")
        # Text from a source that never stops sending: the bar answers meanwhile and says why.
        build = "sanitized" if sanitized(s.app.binary) else "optimised"
        probe = StallProbe()
        t.run([os.environ["TOVIK_XDND_DRAG"], "--answer=endless", "--type=text/plain", str(x), str(y), "/nowhere"],
              timeout=150, check=False)
        tree.find("label", re.compile(re.escape(TOO_LARGE)), showing=True, timeout=30)
        stall = probe.stop()
        print(f"a text drop on the capture bar from a source that never stops sending: longest stall {stall:.0f} ms "
              f"({build})", flush=True)
        assert stall < LONGEST_STALL_MS[build], f"the bar did not answer for {stall:.0f} ms"
        assert t.text_of(field) == DRAGGED + NOTE, t.text_of(field)
        s.shot("endless text on the capture bar")
        # The dropped word dragged with the mouse to the end.
        t.key("Home")
        t.key("ctrl+shift+Right")
        time.sleep(0.5)  # a press right after the keys' click on the field would be a double click
        drag_with_mouse(char_point(field, 1), char_point(field, len(DRAGGED + NOTE) - 1, right=True))
        t.wait_for("the word moved to the end", lambda: t.text_of(field) == NOTE + DRAGGED, timeout=30)
        holder = offer_files([ticket])
        try:
            t.key("ctrl+v")
            tree.find(None, FILE, showing=True, timeout=20)
        finally:
            holder.terminate()
            holder.wait()
        # The file's chip fills its strip's height: no blank band above it.
        strip = t.node_extents(tree.find(None, "Files to keep", showing=True))
        chip = max((t.node_extents(n) for n in tree.all(None, FILE, showing=True)), key=lambda e: e[3])
        assert (chip[1], chip[3]) == (strip[1], strip[3]), f"the chip at {chip} in its strip at {strip}"
        s.shot("capture filled")
        t.key("Return")
        # The bar's status is read as what it says.
        t.wait_for("the bar to say it was kept", lambda: tree.all("label", re.compile("Kept"), showing=True) or
                   not tree.all("text", "Capture text", showing=True), timeout=30)
        s.shot("kept")

        # A file dragged from outside onto the orb opens the bar holding it; the picker gives
        # it to the other assistant.
        t.wait_for("the bar to close", lambda: not tree.all("text", "Capture text", showing=True), timeout=30)
        orb = tree.find(None, re.compile(r"^Open Tovik"), showing=True, timeout=30)
        drop_files(orb, [dropped])
        tree.find(None, DROPPED, showing=True, timeout=30)
        field = tree.find("text", "Capture text", showing=True, timeout=30)
        picker = t.wait_for("the assistant picker", lambda: next(iter(
            n for n in tree.all("combo box", None, showing=True) if n.name in ("Tovik", "Whose memory")), None), 15)
        t.click_node(picker)
        # Keys only once the list is open: on the closed bar, Return would keep the file.
        t.wait_for("the picker's list open",
                   lambda: picker.getState().contains(t._pyatspi().STATE_EXPANDED), timeout=15)
        t.key("Down")
        t.key("Return")
        t.wait_for("the other assistant picked", lambda: tree.all("combo box", OTHER, showing=True), timeout=15)
        t.click_node(field)
        t.wait_for("the bar to have the keyboard", lambda: t.is_focused(field), timeout=15)
        t.type_text(DROPPED_SAYS)
        t.wait_for("the words in the bar", lambda: t.text_of(field) == DROPPED_SAYS)
        s.shot("dropped on the orb")
        t.key("Return")
        t.wait_for("the bar to say it was kept", lambda: tree.all("label", re.compile("Kept"), showing=True) or
                   not tree.all("text", "Capture text", showing=True), timeout=30)
        assert not s.model.requests, "keeping something went to the model"

        # The model finds the note, and the file kept with it, in the memory.
        t.key(PANEL_KEY)
        t.wait_for("the panel", lambda: panel_shown(tree), timeout=20)
        send(tree, "Where did I park?")
        searched = s.model.wait_for_requests(2, timeout=60)
        found = tool_outputs(searched)[-1]
        assert "B12" in found, found
        t.wait_for("the reply", lambda: "Found it." in transcript_text(tree), timeout=60)

        # The dropped file is the other assistant's, not this one's.
        send(tree, "Where is my gym locker code?")
        searched = s.model.wait_for_requests(4, timeout=60)
        assert DROPPED not in tool_outputs(searched)[-1], tool_outputs(searched)[-1]
        t.wait_for("the reply", lambda: "Not mine." in transcript_text(tree), timeout=60)
        s.model.reply([{"name": "memory_search", "arguments": {"query": "gym locker code"}}])
        s.model.reply("In your locker.")
        s.app.restart({"activeAssistantID": "juniper"})
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the other assistant's panel", lambda: panel_shown(tree, OTHER), timeout=30)
        send(tree, "Where is my gym locker code?")
        searched = s.model.wait_for_requests(6, timeout=60)
        found = tool_outputs(searched)[-1]
        assert DROPPED in found, found
        t.wait_for("the reply", lambda: "In your locker." in transcript_text(tree), timeout=60)

        # Sixteen pastes of a 63 KB line each: the field holds the first, the next wait in the
        # strip as text files up to its eight, the rest are refused with its sentence, and the
        # bar answers throughout and at the keys after.
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))
        t.key(CAPTURE_KEY)
        field = tree.find("text", "Capture text", showing=True, timeout=30)
        t.wait_for("the capture bar to have the keyboard", lambda: t.is_focused(field), timeout=15)

        def taken():
            return (field.queryText().characterCount, len(tree.all(None, PASTED_FILE)),
                    bool(tree.all(None, re.compile(re.escape(FILES_FULL)), showing=True)))
        with held_stall("sixteen 63 KB pastes into the capture bar", s.app.binary):
            for i in range(PASTES):
                holder = offer_clipboard(f"{i:02d} " + "a long pasted line " * (PASTED_LINE // 19))
                try:
                    before = taken()
                    t.key("ctrl+v")
                    t.wait_for(f"paste {i + 1} taken", lambda: taken() != before or before[2], timeout=30)
                    time.sleep(0.2)  # a refused paste changes nothing to wait for
                    if i == 8:
                        full_strip = taken()[1]  # the nodes of eight files
                finally:
                    holder.terminate()
                    holder.wait()
            t.type_text(" and more")
            t.wait_for("the keys after the pastes", lambda: t.text_of(field).endswith(" and more"), timeout=30)
        shown, files, full = taken()
        assert shown <= 64 * 1024, f"the field holds {shown} characters"
        assert full and files == full_strip, f"the strip's nodes of files {files}, {full_strip} once it held eight"
        s.shot("sixteen pastes")
        t.key("Escape")
    print("ok")


if __name__ == "__main__":
    main()
