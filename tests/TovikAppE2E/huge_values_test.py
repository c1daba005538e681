"""Megabytes from the model reach the window without freezing it: a tool call whose argument is
2 MB with no place to break shows its card at once, and "Show All" opens the whole of it, which
"Copy All" puts on the clipboard exactly. The window keeps answering throughout; the longest
stall is printed and held to a generous bound (the aim, 50 ms, is the benchmark's)."""

import subprocess

import tovikapp as t
from hostile import StallProbe
from panel import panel_shown, send

LONGEST_STALL_MS = 1000
VALUE = "v" * (2 << 20) + "-END"


def clipboard():
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=30)
    return done.stdout.decode(errors="replace")


def huge_card(s, tree):
    s.model.reply([{"name": "reminder_add", "arguments": {"title": VALUE}}])
    s.model.reply("Left it.")
    probe = StallProbe()
    send(tree, "Remind me of my blob")
    card = t.Accessible(tree.find(None, "Add this reminder?", showing=True, timeout=60))
    s.shot("card with a 2 MB value")
    t.press(card.find("push button", "Show All", showing=True))
    copy = tree.find("push button", "Copy All", showing=True, timeout=30)
    s.shot("the whole value")
    t.press(copy)
    t.wait_for("the whole value on the clipboard", lambda: VALUE in clipboard(), timeout=30)
    t.press(tree.find("push button", "Close", showing=True))
    t.press(card.find("push button", "Don't add", showing=True))
    t.wait_for("the card to go", lambda: not tree.all(None, "Add this reminder?", showing=True),
               timeout=30)
    stall = probe.stop()
    print(f"2 MB card: longest stall {stall:.0f} ms", flush=True)
    assert stall < LONGEST_STALL_MS, f"the window did not answer for {stall:.0f} ms with the 2 MB card"


def main():
    with t.Session() as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        huge_card(s, tree)
    print("ok")


if __name__ == "__main__":
    main()
