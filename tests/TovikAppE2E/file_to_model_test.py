"""Files handed to the model: a picture, a PDF and a text file pasted into the composer and sent;
the request carries the picture's bytes and the text of the other two; after a restart the chat
shows the three files again."""

import base64
import json
import os

import tovikapp as t
from fixtures import offer_files, png_look, write_pdf, write_png
from panel import panel_shown, send, transcript_text

PICTURE, PDF, TEXT = "holiday.png", "figures.pdf", "notes.txt"
PDF_LINE = "Quarterly figures PDF-LINE-8842"
TEXT_BODY = "Buy milk. TEXT-LINE-5531\n"
REPLY = "I looked at your three files."


def chips_shown(tree):
    names = {node.name for node in tree.all(showing=True)}
    return all(name in names for name in (PICTURE, PDF, TEXT))


def main():
    with t.Session() as s:
        paths = [os.path.join(s.app.home, name) for name in (PICTURE, PDF, TEXT)]
        write_png(paths[0])
        write_pdf(paths[1], PDF_LINE)
        with open(paths[2], "w") as f:
            f.write(TEXT_BODY)
        s.model.reply(REPLY)
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # The three files pasted into the composer become its chips.
        holder = offer_files(paths)
        try:
            composer = tree.find("text", "Message", showing=True, timeout=30)
            t.click_node(composer)
            t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))
            t.key("ctrl+v")
            t.wait_for("a chip for each file", lambda: chips_shown(tree), timeout=30)
        finally:
            holder.terminate()
            holder.wait()
        s.shot("three files attached")

        # Sent: the picture goes as its bytes, the PDF and the text file as their text.
        send(tree, "What do you make of these?")
        request = s.model.wait_for_requests(1, timeout=60)
        last = request["messages"][-1]
        assert last["role"] == "user" and isinstance(last["content"], list), last
        texts = "\n".join(part.get("text", "") for part in last["content"] if part.get("type") == "text")
        pictures = [part["image_url"]["url"] for part in last["content"] if part.get("type") == "image_url"]
        assert "What do you make of these?" in texts, texts
        assert f'<file name="{TEXT}">' in texts and "TEXT-LINE-5531" in texts, texts
        assert f'<file name="{PDF}">' in texts and "PDF-LINE-8842" in texts, texts
        assert len(pictures) == 1 and pictures[0].startswith("data:image/png;base64,"), pictures
        # Re-encoded for the chat, it is still the same picture.
        look = png_look(base64.b64decode(pictures[0].split(",", 1)[1]))
        assert look == (48, 48, 200, 40, 40), look
        t.wait_for("the reply", lambda: REPLY in transcript_text(tree), timeout=60)
        s.shot("sent with the files")

        # The originals may go: the chat keeps its own copies. After a restart the chat shows them.
        for path in paths:
            os.remove(path)
        s.app.restart()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel after the restart", lambda: panel_shown(tree), timeout=30)
        t.wait_for("the chat again", lambda: REPLY in transcript_text(tree), timeout=30)
        t.wait_for("the three files in the chat", lambda: chips_shown(tree), timeout=30)
        s.shot("files after the restart")

        # Asked again, the history still carries them.
        send(tree, "And once more?")
        again = s.model.wait_for_requests(2, timeout=60)
        earlier = json.dumps(again["messages"])
        assert "PDF-LINE-8842" in earlier and "TEXT-LINE-5531" in earlier and "image/png;base64" in earlier, earlier[:2000]
    print("ok")


if __name__ == "__main__":
    main()
