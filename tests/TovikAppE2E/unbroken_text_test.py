"""A reply holding a long stretch with no place to wrap (a key pasted whole): the panel wraps
it within its width, and the transcript reads it out whole, as it is shown. A screen reader
following the reply's text as it streams in is told that same text, change by change."""

import tovikapp as t
from panel import panel_shown, send, transcript_text

# 1,440 characters with no place to wrap.
STRETCH = "K3yM4t3r1aLw" * 120
REPLY = f"Here is the key you kept: {STRETCH} and nothing after it."


def main():
    with t.Session() as s:
        s.model.reply(REPLY)
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        changes = t.TextChangeWatch()
        send(tree, "What was the key?")
        t.wait_for("the reply, read whole", lambda: REPLY in transcript_text(tree), timeout=60)
        transcript = tree.find("filler", "Transcript", showing=True)
        reply = next(n for n in t._walk(transcript) if t.text_of(n) == REPLY)
        t.wait_for("the reply's changes to tell its text", lambda: changes.played(reply) == REPLY, timeout=10)
        changes.close()
        s.shot("unbroken stretch wrapped")
    print("ok")


if __name__ == "__main__":
    main()
