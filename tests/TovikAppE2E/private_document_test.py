"""Private documents found by themselves: a passport page and a note with a bank card's number
pasted into the composer are marked private without the user's mark, each chip saying what it
looks like; sent, they go into the memory and the model never receives their words."""

import json
import os

import tovikapp as t
from fixtures import offer_files, write_pdf
from panel import panel_shown, send, transcript_text

PASSPORT = "scan-0042.pdf"
CARD = "wallet.txt"
MRZ = ("P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<", "L898902C36UTO7408122F1204159ZE184226B<<<<<10")
CARD_NUMBER = "4111 1111 1111 1111"
REPLY = "I was told of two files I may not read."

# file, what the chip's note says it looks like
CASES = [(PASSPORT, "a passport"), (CARD, "a bank card")]


def main():
    with t.Session() as s:
        passport = os.path.join(s.app.home, PASSPORT)
        write_pdf(passport, "PASSPORT", "Surname ERIKSSON", "Given names ANNA MARIA", *MRZ)
        card = os.path.join(s.app.home, CARD)
        with open(card, "w") as f:
            f.write(f"Spare card {CARD_NUMBER} expires 12/29\n")
        s.model.reply(REPLY)
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        holder = offer_files([passport, card])
        try:
            composer = tree.find("text", "Message", showing=True, timeout=30)
            t.click_node(composer)
            t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))
            t.key("ctrl+v")
            for name, _ in CASES:
                tree.find(None, name, showing=True, timeout=30)
        finally:
            holder.terminate()
            holder.wait()

        # Nobody marked them: each shows the badge and the note naming what it looks like.
        for name, looks_like in CASES:
            note = f'"{name}" looks like {looks_like}. It goes into your memory, and Tovik won\'t read it.'
            tree.find(None, note, showing=True, timeout=30)
        # A screen reader hears each chip as kept private.
        for name, _ in CASES:
            t.wait_for(f"{name}'s chip read as kept private", lambda: [
                n for n in tree.all(None, name, showing=True) if n.description == "Kept private"], timeout=30)
        assert len(tree.all("push button", "Let Tovik read it", showing=True)) == 2
        s.shot("found private")

        # Sent: the model hears of them but never gets their words.
        send(tree, "Please check my papers")
        request = s.model.wait_for_requests(1, timeout=60)
        sent = json.dumps(request)
        for secret in (*MRZ, "ERIKSSON", CARD_NUMBER, CARD_NUMBER.replace(" ", ""), "base64"):
            assert secret not in sent, f"{secret!r} reached the model"
        assert "Please check my papers" in sent
        t.wait_for("the reply", lambda: REPLY in transcript_text(tree), timeout=60)
        s.shot("sent privately")
    print("ok")


if __name__ == "__main__":
    main()
