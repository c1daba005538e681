"""What a blind user hears: Orca runs on the test desktop and the test asserts on the words it
says. A new chat's quick first reply heard; a long reply streamed as a cloud model streams it
(four characters sixty times a second) heard once it is whole, as the words shown (none of its
partial words while it streams, none of its marks); a server's failure with its Retry; approval cards heard with their
question and choices, answered with Escape, with "Don't open" and with "Always allow" (the next
call then asks nothing); F6 reaching a waiting card and Alt+End the latest message; Stop pressed
from the keyboard leaving the keyboard in the message field; the end of a
terminal's flood of output; a tool server that stops with the Connections pane open, heard with its
Try Again, and the pane's Remove question heard whole and once when Remove… is picked with the
pointer; a check box in a section of the Tools pane heard when Tab lands on it; a filled field
reached by Tab heard by its name, then its text, and left with no word of its selection; the Quit question about a chat a full disk refused, heard whole and once
when Quit is picked with the pointer; and, on a desktop without a tray, the header's Menu opened and
Quit chosen by accessible actions alone."""

import re

import hostile_disk
import orca
import tovikapp as t
from hostile_tools import HostileToolServer
from panel import panel_shown, send, transcript_text

FIRST = "Short answer first."
MORE = " It is also the largest city of the country, on the river Seine." * 28
REPLY = "Paris is the capital of France, and this answer comes in a few words at a time." + MORE
# The reply as the model writes it: heard as the words shown, never its marks.
REPLY_MARKDOWN = "**Paris** is the capital of *France*, and this answer comes in a few words at a time." + MORE
FAILED = "The request failed (HTTP 500)."
# Long enough at its pace that Stop lands while it streams.
STORY = "Once upon a time a very long story began, and it went on and on, one slow word after another. " * 6
NOTE = "Milk and eggs"
LINK = "https://example.com/tickets"
DENIED = "User denied this action"
NOT_SAVED = "This chat couldn't be saved to disk"
QUESTION = "Some of your chats couldn't be saved to disk yet."
QUESTION_MORE = "If Tovik quits now, they are lost."
STOPPED = "Crashing Tools stopped running. Try Again."
REMOVE = "Remove Crashing Tools?"
REMOVE_MORE = "Nothing is deleted at the service."
ASK_FOR_CHANGES = "Ask before tools that change something"


def clipboard():
    return t.run(["xclip", "-o", "-selection", "clipboard"], check=False)


def last_tool_result(request):
    results = [m for m in request["messages"] if m.get("role") == "tool"]
    assert results, request["messages"]
    return results[-1].get("content")


def main():
    with hostile_disk.SmallDisk("24m") as disk, t.Session() as s, orca.ScreenReader(s.artefacts) as reader:
        disk.carry(s.app)
        crash = HostileToolServer(s.artefacts, "Crashing Tools", "crash")
        s.model.reply(FIRST)
        s.model.reply(t.Pieces(REPLY_MARKDOWN[i:i + 4] for i in range(0, len(REPLY_MARKDOWN), 4)), pause=1 / 60)
        s.model.reply(t.Failure(500))
        s.model.reply(t.Failure(500))
        s.model.reply([{"name": "write_clipboard", "arguments": {"text": NOTE}}])
        s.model.reply("Nothing was copied.")
        s.model.reply([{"name": "open_url", "arguments": {"url": LINK}}])
        s.model.reply("The link stays closed.")
        s.model.reply([{"name": "write_clipboard", "arguments": {"text": NOTE}}])
        s.model.reply("Copied.")
        s.model.reply([{"name": "write_clipboard", "arguments": {"text": "Bread"}}])
        s.model.reply("Copied again.")
        s.model.reply(t.Pieces(re.findall(r"\S+\s*", STORY)), pause=0.4)
        s.model.reply("Noted on a full disk.")
        # "Ask before tools that change something": copying and opening links ask first. The
        # other settings at their defaults: replies are read aloud, by the screen reader alone.
        s.app.write_settings({"askFirstForActions": True, "connections": [crash.entry()]})
        s.app.start()
        tree = s.app.accessible(timeout=60)
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        t.press(tree.find("push button", "OK", showing=True, timeout=30))  # the no-tray notice

        # A new chat's first reply is heard, though it is done before the chat has faded in.
        reader.settle(quiet=1.0)
        mark = reader.mark()
        send(tree, "Hello")
        reader.wait_for_speech(FIRST, since=mark, timeout=30)

        # A reply of about 2 KB in some 500 pieces is heard once, whole, and none of its words
        # while it streams.
        reader.settle(quiet=1.0)
        mark = reader.mark()
        send(tree, "What is the capital of France?")
        heard = reader.wait_for_speech(REPLY, since=mark, timeout=60)
        partial = [line for line in reader.spoken(mark) if REPLY[:12] in line and REPLY not in line]
        assert not partial, f"partial reply said while it streamed: {partial}"
        marks = [line for line in reader.spoken(mark) if "**" in line]
        assert not marks, f"markdown said: {marks}"
        assert not reader.said("Speaking\u2026", since=mark), "the program's voice read it too"
        s.shot("reply heard")
        print(f"heard: {heard[:80]!r}…")

        # Alt+End takes the keyboard to the latest message, which is read.
        mark = reader.mark()
        t.key("alt+End")
        reader.wait_for_speech(re.compile(re.escape(REPLY[:30])), since=mark, timeout=30)

        # The server's failure is heard when it shows.
        reader.settle(quiet=1.0)
        mark = reader.mark()
        send(tree, "Try again")
        reader.wait_for_speech(FAILED + " Retry.", since=mark, timeout=60)
        s.shot("failure heard")

        # A card is heard with its question, what it is about and its choices; Escape refuses it.
        reader.settle(quiet=1.0)
        mark = reader.mark()
        send(tree, "Copy my list")
        reader.wait_for_speech(f"Copy this to your clipboard? {NOTE}. Choices: Don't copy, Always allow, Copy.",
                               since=mark, timeout=60)
        assert len(s.model.requests) == 5, len(s.model.requests)
        s.shot("card heard")
        t.key("Escape")
        assert last_tool_result(s.model.wait_for_requests(6)) == DENIED
        t.wait_for("the card to go", lambda: not tree.all(None, "Copy this to your clipboard?", showing=True))

        # F6 takes the keyboard to a waiting card; its refusal pressed by its accessible action.
        reader.settle(quiet=1.0)
        mark = reader.mark()
        send(tree, "Open my tickets")
        reader.wait_for_speech(re.compile(re.escape(f"Open this link? {LINK}. Where: Goes to example.com.") +
                                          r".*" + re.escape("Choices: Don't open, Always allow, Open.")),
                               since=mark, timeout=60)
        mark = reader.mark()
        t.key("F6")
        reader.wait_for_speech("Open this link?", since=mark, timeout=30)
        card = tree.find(None, "Open this link?", showing=True)
        t.act(t.Accessible(card).find("push button", "Don't open", showing=True), "Press")
        assert last_tool_result(s.model.wait_for_requests(8)) == DENIED
        s.shot("link refused")

        # "Always allow": this call runs, and the next one of the same tool asks nothing.
        reader.settle(quiet=1.0)
        mark = reader.mark()
        send(tree, "Copy my list after all")
        reader.wait_for_speech("Copy this to your clipboard?", since=mark, timeout=60)
        card = tree.find(None, "Copy this to your clipboard?", showing=True)
        t.act(t.Accessible(card).find("push button", "Always allow", showing=True), "Press")
        s.model.wait_for_requests(10)
        t.wait_for("the list on the clipboard", lambda: clipboard() == NOTE, timeout=30)
        reader.settle(quiet=1.0)
        mark = reader.mark()
        send(tree, "Copy bread too")
        t.wait_for("bread on the clipboard without a card", lambda: clipboard() == "Bread", timeout=60)
        s.model.wait_for_requests(12)
        assert not reader.said("Copy this to your clipboard?", since=mark), reader.spoken(mark)
        s.shot("always allowed")

        # Stop pressed from the keyboard while a reply streams: the keyboard is back in the
        # message field, and said so.
        focus = t.FocusWatch()
        send(tree, "Tell me a long story")
        t.wait_for("part of the story", lambda: STORY[:16] in transcript_text(tree), timeout=60)
        mark = reader.mark()
        focus.move_to("Stop the reply", most=6)
        reader.wait_for_speech("Stop the reply push button", since=mark, timeout=30)
        mark = reader.mark()
        t.key("space")
        reader.wait_for_speech("Message text", since=mark, timeout=30)
        assert focus.name() == "Message", focus.name()
        assert STORY not in " ".join(reader.spoken()), "Stop came after the whole story"
        focus.close()

        # A tool server that stops while the Connections pane is open is heard with the row's
        # Try Again. Remove… picked with the pointer: its question heard whole and once, from
        # the Cancel that has the keyboard; Escape keeps the connection.
        popups = t.PopupWatch()
        t.act(tree.find("push button", "Menu", showing=True), "ShowMenu")
        t.press(popups.wait().find("menu item", "Settings\u2026"))
        popups.close()
        settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
        row = t.Accessible(settings.find(None, "Crashing Tools", timeout=30))
        row.find(None, re.compile(r"^Connected"), timeout=60)
        # Orca has caught up with the window's opening once it says the tab clicked; before, it
        # may prune what comes as a flood.
        mark = reader.mark()
        t.click_node(settings.find(None, "Connections", showing=True))
        reader.wait_for_speech("Connections", since=mark, timeout=60)
        mark = reader.mark()
        crash.go()
        reader.wait_for_speech(STOPPED, since=mark, timeout=30)
        s.shot("connection failure heard")
        popups = t.PopupWatch()
        t.click_node(row.find(None, "More", showing=True))
        entry = popups.wait().find("menu item", "Remove\u2026")
        mark = reader.mark()
        t.click_node(entry)
        popups.close()
        tree.find(None, "Remove Crashing Tools?", showing=True, timeout=30)
        reader.wait_for_speech(REMOVE, since=mark, timeout=30)
        reader.wait_for_speech(REMOVE_MORE, since=mark, timeout=30)
        reader.wait_for_speech("Cancel", since=mark, timeout=30)
        said = [line for line in reader.spoken(mark) if REMOVE_MORE in line]
        assert len(said) == 1, f"the question said {len(said)} times: {reader.spoken(mark)}"
        s.shot("remove question heard")
        t.key("Escape")
        t.wait_for("the question to go", lambda: not tree.all(None, "Remove Crashing Tools?", showing=True))
        assert settings.all(None, "Crashing Tools", showing=True), "Escape removed the connection"

        # A check box in one of the Tools pane's sections is heard when Tab lands on it.
        focus = t.FocusWatch()
        mark = reader.mark()
        t.click_node(settings.find("page tab", "Tools", showing=True))
        reader.wait_for_speech("Tools", since=mark, timeout=60)
        focus.wait_for("Tools", tree=settings)
        for _ in range(6):
            mark = reader.mark()
            if focus.key("Tab").name == ASK_FOR_CHANGES:
                break
        assert focus.name() == ASK_FOR_CHANGES, focus.name()
        reader.wait_for_speech(f"{ASK_FOR_CHANGES} check box checked", since=mark, timeout=30)
        s.shot("tools check box heard")

        # A filled field reached by Tab (which selects its text) is said by its name, then its
        # text; leaving it says nothing of the selection it drops.
        mark = reader.mark()
        t.click_node(settings.find("page tab", "Tovik", showing=True))
        reader.wait_for_speech("Tovik page tab", since=mark, timeout=60)
        focus.wait_for("Tovik", tree=settings)
        for _ in range(14):  # past the other page tabs
            mark = reader.mark()
            if focus.key("Tab").name == "Name":
                break
        assert focus.name() == "Name", focus.name()
        reader.wait_for_in_order("Name text", "selected", since=mark, timeout=30)
        said = reader.spoken(mark)
        before = said[:next(i for i, line in enumerate(said) if "Name text" in line)]
        assert not [line for line in before if "selected" in line or line.rstrip(". ") == "Tovik"], said
        mark = reader.mark()
        focus.key("Tab")
        reader.wait_for_speech("radio button", since=mark, timeout=30)
        assert not reader.said("unselected", since=mark), reader.spoken(mark)
        # Out of the panel's way (the window manager here takes no keys to close it).
        for window in t.visible_windows_of(s.app.process.pid, "Tovik Settings"):
            t.run(["xdotool", "windowminimize", str(window)])
        t.wait_for("the settings out of the way", lambda: not t.visible_windows_of(s.app.process.pid, "Tovik Settings"))

        # A terminal opened from the header's Add menu by its accessible action; the end of a
        # flood of output heard.
        popups = t.PopupWatch()
        t.act(tree.find("push button", "Add", showing=True), "ShowMenu")
        t.press(popups.wait().find("menu item", "New Terminal"))
        popups.close()
        command = tree.find("text", "Command", showing=True, timeout=30)
        t.click_node(command)
        t.wait_for("the command field to have the keyboard", lambda: t.is_focused(command))
        mark = reader.mark()
        command.queryEditableText().setTextContents("seq 1 20000; echo heard-from-the-$((40+2))-terminal")
        t.key("Return")
        reader.wait_for_speech("heard-from-the-42-terminal", since=mark, timeout=30)
        s.shot("terminal heard")

        # A chat the full disk refused: Quit asks first, and the question is heard whole and once,
        # also when Quit is picked with the pointer (its click may reach the reader after the
        # question's window is up). Escape keeps Tovik open.
        command.queryEditableText().setTextContents("exit")
        t.key("Return")
        tree.find("text", "Message", showing=True, timeout=30)
        disk.fill()
        send(tree, "Remember the blue door")
        tree.find(None, "Noted on a full disk.", showing=True, timeout=60)
        t.wait_for("the chat said not saved", lambda: tree.all(None, re.compile(re.escape(NOT_SAVED)), showing=True),
                   timeout=30)
        popups = t.PopupWatch()
        t.act(tree.find("push button", "Menu", showing=True), "ShowMenu")
        entry = popups.wait().find("menu item", "Quit Tovik")
        mark = reader.mark()
        t.click_node(entry)
        popups.close()
        tree.find("push button", "Keep Tovik Open", showing=True, timeout=30)
        reader.wait_for_speech(QUESTION, since=mark, timeout=30)
        reader.wait_for_speech(QUESTION_MORE, since=mark, timeout=30)
        reader.wait_for_speech("Keep Tovik Open", since=mark, timeout=30)
        said = [line for line in reader.spoken(mark) if QUESTION_MORE in line]
        assert len(said) == 1, f"the question said {len(said)} times: {reader.spoken(mark)}"
        s.shot("quit question heard")
        t.key("Escape")
        t.wait_for("the question to go", lambda: not tree.all("push button", "Keep Tovik Open", showing=True))
        assert s.app.process.poll() is None, "Escape quit"

        # The header's Menu opened and Quit chosen by accessible actions alone; the question's
        # Quit Anyway too.
        mark = reader.mark()
        popups = t.PopupWatch()
        t.act(tree.find("push button", "Menu", showing=True), "ShowMenu")
        menu = popups.wait()
        reader.wait_for_speech(re.compile(r"Hide Panel|Settings"), since=mark, timeout=30)
        s.shot("menu heard")
        t.press(menu.find("menu item", "Quit Tovik"))
        popups.close()
        reader.wait_for_speech(QUESTION_MORE, since=mark, timeout=30)
        t.act(tree.find("push button", "Quit Anyway", showing=True, timeout=30), "Press")
        assert s.app.wait_for_exit(timeout=30) == 0
        print("said:\n  " + "\n  ".join(reader.spoken()))
    print("ok")


if __name__ == "__main__":
    main()
