"""Links in a reply followed: a file path with a line opens the file's preview over the panel, with
the file's text, closed with Done; a ticket key, with no ticket service connected to show its
card, opens the ticket's page on the configured site in the user's browser. A file dragged from
outside onto the panel becomes the composer's chip and goes to the model with the next message.
Text dragged from another program onto the composer goes in where it was dropped; words dragged
within the composer move; a file manager's drag onto the composer, which offers the file's path
as text too, still brings the file, and words that wrap dropped there show every line. Text from a source that never stops sending leaves the panel
answering, and its drop ends with a sentence."""

import os

import time

import tovikapp as t
from fixtures import drop_files
from hostile import StallProbe, sanitized
from hostile_replies_test import LONGEST_STALL_MS
from panel import click_words, panel_shown, send, stand_in_browser, transcript_text

TICKET = "TOV-42"
SITE = "https://example.atlassian.net"
TOO_LARGE = "That is too large to drop here."


def char_point(field, offset, right=False):
    """The screen point just inside the left (or right) edge of a character of a text field."""
    x, y, w, h = field.queryText().getCharacterExtents(offset, t._pyatspi().DESKTOP_COORDS)
    return (x + w + 6 if right else x + 1), y + h // 2


def drag_with_mouse(start, end):
    """Presses at `start`, moves to `end` in steps as a hand does, and lets go."""
    (x0, y0), (x1, y1) = start, end
    t.run(["xdotool", "mousemove", str(x0), str(y0), "mousedown", "1"])
    for step in range(1, 11):
        t.run(["xdotool", "mousemove", str(x0 + (x1 - x0) * step // 10), str(y0 + (y1 - y0) * step // 10)])
        time.sleep(0.05)
    t.run(["xdotool", "mouseup", "1"])


def shown_lines(field):
    """The lines of a text field's text, how many of its characters lie outside the field, the
    field's height and the distance from one line to the next."""
    text = field.queryText()
    _, top, _, height = t.node_extents(field)
    tops, outside = set(), 0
    for offset in range(text.characterCount):
        _, y, _, h = text.getCharacterExtents(offset, t._pyatspi().DESKTOP_COORDS)
        if h <= 0:
            continue
        tops.add(y)
        outside += y < top or y + h > top + height
    pitch = (max(tops) - min(tops)) / (len(tops) - 1) if len(tops) > 1 else height
    return len(tops), outside, height, pitch


def main():
    with t.Session() as s:
        # Paths become links inside the user's home folder; ticket keys once a ticket site is set.
        notes = os.path.join(os.environ["HOME"], "notes.txt")
        with open(notes, "w") as f:
            f.write("first line\nsecond line\nthe third line says LINKED-FILE-77\nfourth\n")
        reply = f"The ticket is {TICKET}, and the note is in {notes}:3 as you asked."
        s.model.reply(reply)
        s.app.write_settings({"jiraSite": SITE})
        # The user's browser, as xdg-open finds it: it notes what it was asked to open.
        opened = stand_in_browser(s)
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        send(tree, "Where are my things?")
        t.wait_for("the reply", lambda: "as you asked." in transcript_text(tree), timeout=60)
        s.shot("reply with links")

        # The path and its line: the preview over the panel, named after the file and line.
        click_words(tree, notes)
        sheet = t.Accessible(tree.find(None, "notes.txt:3", showing=True, timeout=20))
        shown = t.text_of(sheet.find(None, "File text", showing=True))
        assert "LINKED-FILE-77" in shown, shown
        s.shot("file preview")
        t.press(sheet.find("push button", "Done", showing=True))
        t.wait_for("the preview to close", lambda: not tree.all(None, "notes.txt:3", showing=True))

        # The ticket key: its page on the site, in the browser.
        click_words(tree, TICKET)
        t.wait_for("the ticket's page in the browser", lambda: opened() == [f"{SITE}/browse/{TICKET}"], timeout=20)
        assert not tree.all(None, f"Ticket {TICKET}", showing=True), "a card opened with no service to fill it"

        # A file dragged from outside onto the panel: its chip, and its text in the next request.
        dropped = os.path.join(s.app.home, "shopping.txt")
        with open(dropped, "w") as f:
            f.write("Eggs and DROPPED-LINE-3319\n")
        s.model.reply("Noted.")
        drop_files(tree.find("filler", "Transcript", showing=True), [dropped])
        tree.find(None, "shopping.txt", showing=True, timeout=30)
        s.shot("file dropped on the panel")
        send(tree, "Here is the list.")
        last = s.model.wait_for_requests(2, timeout=60)["messages"][-1]
        texts = "\n".join(part.get("text", "") for part in last["content"] if part.get("type") == "text") \
            if isinstance(last["content"], list) else str(last["content"])
        assert '<file name="shopping.txt">' in texts and "DROPPED-LINE-3319" in texts, texts
        t.wait_for("the reply", lambda: "Noted." in transcript_text(tree), timeout=60)

        # Text selected in another program and dropped onto the composer, before what is typed.
        message = tree.find("text", "Message", showing=True)
        t.click_node(message)
        t.wait_for("the composer to have the keyboard", lambda: t.is_focused(message))
        t.type_text("end")
        t.wait_for("the typed word", lambda: t.text_of(message) == "end")
        x, y = char_point(message, 0)
        t.run([os.environ["TOVIK_XDND_DRAG"], "--type=text/plain;charset=utf-8", "--type=text/plain",
               "--text=dropped ", str(x), str(y)], timeout=150)
        t.wait_for("the dropped words where they were dropped", lambda: t.text_of(message) == "dropped end",
                   timeout=30)
        s.shot("text dropped on the composer")

        # Text from a source that never stops sending: the panel answers meanwhile, the drop ends
        # with its sentence, said to a screen reader, and the composer is left as it was.
        build = "sanitized" if sanitized(s.app.binary) else "optimised"
        probe = StallProbe()
        t.run([os.environ["TOVIK_XDND_DRAG"], "--answer=endless", "--type=text/plain", str(x), str(y), "/nowhere"],
              timeout=150, check=False)
        tree.find(None, TOO_LARGE, showing=True, timeout=30)
        tree.find("notification", TOO_LARGE, timeout=10)
        stall = probe.stop()
        print(f"a text drop on the composer from a source that never stops sending: longest stall {stall:.0f} ms "
              f"({build})", flush=True)
        assert stall < LONGEST_STALL_MS[build], f"the panel did not answer for {stall:.0f} ms"
        assert t.text_of(message) == "dropped end", t.text_of(message)
        s.shot("endless text on the composer")

        # The first word dragged with the mouse to the end of the composer.
        t.key("Home")
        t.key("ctrl+shift+Right")
        drag_with_mouse(char_point(message, 1), char_point(message, len("dropped end") - 1, right=True))
        t.wait_for("the word moved to the end", lambda: t.text_of(message) == "enddropped ", timeout=30)
        s.shot("words dragged within the composer")

        # A file manager's drag onto the composer: the file, and no path typed in.
        agenda = os.path.join(s.app.home, "agenda.txt")
        with open(agenda, "w") as f:
            f.write("Item one\n")
        x, y = char_point(message, 0)
        t.run([os.environ["TOVIK_XDND_DRAG"], "--type=text/uri-list", "--type=text/plain", str(x), str(y), agenda],
              timeout=150)
        tree.find(None, "agenda.txt", showing=True, timeout=30)
        assert t.text_of(message) == "enddropped ", t.text_of(message)
        s.shot("file dropped on the composer")

        # Words that wrap dropped after a typed one: the composer is as high as their lines, every
        # one shown. (Their last line is full: a scroll bar shown for a moment wraps one more.)
        t.key("ctrl+a")
        t.key("BackSpace")
        t.type_text("x")
        t.wait_for("the composer holding one letter", lambda: t.text_of(message) == "x")
        wrapping = "and a note that runs on over a few lines of the composer, more than one"
        x, y = char_point(message, 0, right=True)
        t.run([os.environ["TOVIK_XDND_DRAG"], "--type=text/plain", f"--text={wrapping}", str(x), str(y)], timeout=150)
        t.wait_for("the wrapping words", lambda: t.text_of(message) == "x" + wrapping, timeout=30)
        deadline = time.monotonic() + 10
        while True:
            lines, outside, height, line = shown_lines(message)
            fitted = outside == 0 and height < (lines + 1) * line
            if fitted or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        assert fitted, f"{lines} lines, {outside} characters hidden, the composer {height} high, a line {line:.1f}"
        assert 2 <= lines <= 5, lines
        s.shot("wrapping words dropped on the composer")
    print("ok")


if __name__ == "__main__":
    main()
