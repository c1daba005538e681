"""Megabytes from the model reach the window without freezing it: a tool call whose argument is
2 MB with no place to break shows its card at once, and "Show All" opens the whole of it, which
"Copy All" puts on the clipboard exactly; a proposed change to a file of about 1 MB is reviewed
from the panel's bar, applied and undone; a reply of 3 MB draws its start in the transcript and
offers the whole by Show All. The window keeps answering throughout; each longest
stall is printed and held to a generous bound (the aim, 50 ms, is the benchmark's)."""

import os
import re
import subprocess
import tempfile

import tovikapp as t
from hostile import StallProbe, sanitized
from panel import panel_shown, send

# The sanitized build runs several times slower: held to the sanitized bound of the hostile
# replies test (a 1 MB change read 1.3 s there on a loaded machine).
LONGEST_STALL_MS = {False: 1000, True: 2000}
# A reply of megabytes still costs the GUI thread work in proportion to its length when it
# ends (figures printed); the sanitized build does that work several times slower.
REPLY_STALL_MS = {False: 1000, True: 4000}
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
    assert stall < LONGEST_STALL_MS[sanitized(s.app.binary)], \
        f"the window did not answer for {stall:.0f} ms with the 2 MB card"


def contents(path):
    with open(path) as f:
        return f.read()


def huge_change(s, tree, notes, before, after):
    s.model.reply([{"name": "project_edit", "arguments": {"project": "demo", "path": "notes.txt",
                                                          "old_text": before, "new_text": after}}])
    s.model.reply("Revised.")
    probe = StallProbe()
    send(tree, "Revise my long notes")
    bar = t.Accessible(tree.find(None, "File change waiting", showing=True, timeout=60))
    # The bar's counts follow once the proposal is compared.
    t.wait_for("the counts on the bar", lambda: any("40 added" in t.text_of(n) for n in t._walk(bar.app)),
               timeout=60)
    t.press(bar.find("push button", "Open", showing=True))
    window = t.Accessible(tree.find("filler", "Changes", showing=True, timeout=30))
    apply = window.find("push button", "Apply", showing=True, timeout=30)
    s.shot("review of a 1 MB change")
    t.press(apply)
    t.wait_for("the change written", lambda: contents(notes) == after, timeout=60)
    undo = window.find("push button", "Undo", showing=True, timeout=30)
    t.wait_for("Undo offered", lambda: undo.getState().contains(t._pyatspi().STATE_ENABLED), timeout=30)
    s.shot("history of a 1 MB change")
    t.press(undo)
    t.wait_for("the change undone", lambda: contents(notes) == before, timeout=60)
    stall = probe.stop()
    print(f"1 MB change: longest stall {stall:.0f} ms", flush=True)
    assert stall < LONGEST_STALL_MS[sanitized(s.app.binary)], \
        f"the window did not answer for {stall:.0f} ms with the 1 MB change"


def huge_reply(s, tree):
    paragraph = "A paragraph of a very long reply, " + "w" * 200 + " and some words after it.\n\n"
    reply = paragraph * ((3 << 20) // len(paragraph)) + "THE-END"
    s.model.reply(t.Pieces(reply[i:i + 65536] for i in range(0, len(reply), 65536)), pause=0)
    probe = StallProbe()
    send(tree, "Tell me everything")
    t.wait_for("the reply's whole", lambda: tree.all("push button", "Send", showing=True) and tree.all(
        "push button", "Show the whole reply", showing=True), timeout=120)
    s.shot("a reply of 3 MB")
    transcript = tree.find("filler", "Transcript", showing=True)
    assert any("A paragraph of a very long reply" in t.text_of(n) for n in t._walk(transcript)), \
        "the reply's start is not in the transcript"
    t.press(tree.find("push button", "Show the whole reply", showing=True))
    tree.find("push button", "Copy All", showing=True, timeout=30)
    s.shot("the whole reply")
    t.press(tree.find("push button", "Close", showing=True))
    stall = probe.stop()
    print(f"3 MB reply: longest stall {stall:.0f} ms", flush=True)
    bound = REPLY_STALL_MS[sanitized(s.app.binary)]
    assert stall < bound, f"the window did not answer for {stall:.0f} ms with the 3 MB reply"


def main():
    project = tempfile.mkdtemp(prefix="tovik-project-", dir=os.environ.get("WD_DIR"))
    notes = os.path.join(project, "notes.txt")
    lines = [f"line {i} of a long file, with a few more words\n" for i in range(20000)]
    before = "".join(lines)
    after = "".join(("changed " + line) if i % 500 == 0 else line for i, line in enumerate(lines))
    with open(notes, "w") as f:
        f.write(before)
    with t.Session() as s:
        s.app.write_settings({"projects": [{"name": "demo", "path": project, "isDefault": True, "notes": ""}]})
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        # The Changes window floats and stays open after Undo: with the panel at the side it
        # comes up beside it, and the composer stays in reach of the pointer.
        panel = next(w for w in t.visible_windows_of(s.app.pid, "^Tovik$") if min(t.window_geometry(w)[2:]) >= 300)
        t.run(["xdotool", "windowmove", "--sync", str(panel), "0", "60"])
        huge_card(s, tree)
        huge_change(s, tree, notes, before, after)
        huge_reply(s, tree)
    print("ok")


if __name__ == "__main__":
    main()
