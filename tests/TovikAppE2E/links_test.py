"""Links in a reply followed: a file path with a line opens the file's preview over the panel, with
the file's text, closed with Done; a ticket key, with no ticket service connected to show its
card, opens the ticket's page on the configured site in the user's browser. A file dragged from
outside onto the panel becomes the composer's chip and goes to the model with the next message."""

import os

import tovikapp as t
from fixtures import drop_files
from panel import click_words, panel_shown, send, stand_in_browser, transcript_text

TICKET = "TOV-42"
SITE = "https://example.atlassian.net"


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
    print("ok")


if __name__ == "__main__":
    main()
