"""A reply holding a bidirectional override and terminal control characters shows, and reads to a
screen reader, as what it holds: "invoice_<U+202E>fdp.exe<U+202C>" rather than a name that draws
as "invoice_exe.pdf", and "<U+001B>", "<U+0007>", "<U+0008>", "<U+0001>" for ESC, BEL, backspace
and \\x01 (signs every font draws), none of them raw in the accessibility tree."""

import tovikapp as t
from panel import send, start_to_panel, transcript_text

REPLY = "Saved invoice_\u202efdp.exe\u202c for you. Then \x1b[2J\x07\x08\x01 done."
SHOWN = "invoice_<U+202E>fdp.exe<U+202C>"
SIGNS = "<U+001B>[2J<U+0007><U+0008><U+0001> done."
RAW = "\u202e\u202c\x1b\x07\x08\x01"


def main():
    with t.Session() as s:
        s.model.reply(REPLY)
        s.app.write_settings({"speakReplies": False})
        _, tree = start_to_panel(s)
        send(tree, "Where did you save it?")
        t.wait_for("the reply shown", lambda: "done." in transcript_text(tree), timeout=60)
        shown = transcript_text(tree)
        s.shot("outside text")
        assert SHOWN in shown, shown
        assert SIGNS in shown, shown
        raw = [hex(ord(c)) for c in RAW if c in shown]
        assert not raw, f"raw in the accessibility tree: {raw}"
    print("ok")


if __name__ == "__main__":
    main()
