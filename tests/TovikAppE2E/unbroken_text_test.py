"""A reply holding a long stretch with no place to wrap (a key pasted whole): the panel wraps
it within its width, and the transcript reads it out whole. What the text interface hands a
screen reader also holds the view's own marks: the zero-width spaces it wraps such a stretch
at, and a line break where it cut a long paragraph into blocks; they are left out here."""

import tovikapp as t
from panel import panel_shown, send, transcript_text

# 1,440 characters with no place to wrap.
STRETCH = "K3yM4t3r1aLw" * 120


def main():
    with t.Session() as s:
        s.model.reply(f"Here is the key you kept: {STRETCH} and nothing after it.")
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        send(tree, "What was the key?")
        read = lambda: transcript_text(tree).replace("\u200b", "").replace("\n", "")
        t.wait_for("the reply, read whole", lambda: f"kept: {STRETCH} and nothing after it." in read(), timeout=60)
        s.shot("unbroken stretch wrapped")
    print("ok")


if __name__ == "__main__":
    main()
