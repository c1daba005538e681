"""Links in a reply followed to their sheets: a file path with a line opens the file's preview over
the panel, with the file's text; a ticket key opens the ticket's card, which says that no
connected service can show it. Each sheet closes with Done."""

import os

import tovikapp as t
from panel import panel_shown, send, transcript_text

TICKET = "TOV-42"


def click_words(tree, words):
    """Clicks the middle of `words` where the transcript shows them, as a person clicks a link."""
    for node in tree.all(showing=True):
        try:
            text = node.queryText()
        except Exception:
            continue
        whole = text.getText(0, text.characterCount)
        at = whole.find(words)
        if at < 0:
            continue
        middle = at + len(words) // 2
        x, y, w, h = text.getCharacterExtents(middle, t._pyatspi().DESKTOP_COORDS)
        if w <= 0 or h <= 0:
            continue
        t.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        t.run(["xdotool", "click", "1"])
        return True
    raise t.HarnessError(f"no text on screen shows {words!r}")


def main():
    with t.Session() as s:
        notes = os.path.join(s.app.home, "notes.txt")
        with open(notes, "w") as f:
            f.write("first line\nsecond line\nthe third line says LINKED-FILE-77\nfourth\n")
        reply = f"The ticket is {TICKET}, and the note is in {notes}:3 as you asked."
        s.model.reply(reply)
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

        # The ticket key: its card, which no connected service can fill.
        click_words(tree, TICKET)
        card = t.Accessible(tree.find(None, f"Ticket {TICKET}", showing=True, timeout=20))
        t.wait_for("the card's word on the lookup", lambda: any(
            "No connected service can show this ticket." in t.text_of(n) for n in t._walk(card.app)), timeout=20)
        s.shot("ticket card")
        t.press(card.find("push button", "Done", showing=True))
        t.wait_for("the card to close", lambda: not tree.all(None, f"Ticket {TICKET}", showing=True))
    print("ok")


if __name__ == "__main__":
    main()
