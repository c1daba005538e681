"""The Changes window on the real program: the model proposes an edit to a file of a project,
the window opens on its review from the panel's bar, Apply writes the file, and the window
stays open on the history, where the change just made is listed and can be undone. A second
change applied in the same chat is the one the history then shows, and one press of Undo takes
back that one alone. A third is rejected with a reason, which reaches the model; a fourth is
edited before applying and written as the user left it; a fifth, of a megabyte, edited before
applying (its new lines filling the editor) with the window answering. Then, with a journal of 20 MB, a hand
edit saved from the history and the tray's Undo each rewrite the journal with the window
answering."""

import json
import os
import re
import tempfile
import uuid

import tovikapp as t
from hostile import held_stall
from panel import open_from_tray, panel_shown, send

BEFORE = "first line\nsecond line\nthird line\n"
AFTER = "first line\nsecond line, revised\nthird line\n"
AFTER_SECOND = "first line\nsecond line, revised\nthird line, revised\n"
MINE = "first line, mine\nsecond line, revised\nthird line\n"
SAVED = "first line, mine, saved\nsecond line, revised\nthird line\n"
PLACEHOLDER = "to be filled in\n"
# A file of nearly 1 MB (the most a change may write); older changes of the same chat to one
# like it make the journal 20 MB.
BIG_CHANGES = 11
BIG_TEXT = "".join(f"line {i} of a large file kept by an older change\n" for i in range(19_000))


def contents(path):
    with open(path) as f:
        return f.read()


def review(tree, s, count):
    """Waits for the request that proposes a change, opens its review from the panel's bar."""
    s.model.wait_for_requests(count, timeout=60)
    bar = t.Accessible(tree.find(None, "File change waiting", showing=True, timeout=60))
    t.press(bar.find("push button", "Open", showing=True))
    window = t.Accessible(tree.find("filler", "Changes", showing=True, timeout=30))
    window.find("push button", "Apply", showing=True, timeout=30)
    return window


def edit_of(path, old, new):
    return [{"name": "project_edit", "arguments": {"project": "demo", "path": path, "old_text": old,
                                                   "new_text": new}}]


def edit(old, new):
    return edit_of("notes.txt", old, new)


def main():
    project = tempfile.mkdtemp(prefix="tovik-project-", dir=os.environ.get("WD_DIR"))
    notes = os.path.join(project, "notes.txt")
    with open(notes, "w") as f:
        f.write(BEFORE)

    with t.Session() as s:
        s.app.write_settings({"projects": [{"name": "demo", "path": project, "isDefault": True, "notes": ""}]})
        s.model.reply([{"name": "project_edit", "arguments": {
            "project": "demo", "path": "notes.txt", "old_text": "second line\n", "new_text": "second line, revised\n"}}])
        s.model.reply("I revised the second line.")
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        # The Changes window floats as the panel does and stays open after each decision: with
        # the panel at the side it comes up beside it, and the composer stays in reach of the
        # pointer for the next message.
        panel = next(w for w in t.visible_windows_of(s.app.pid, "^Tovik$") if min(t.window_geometry(w)[2:]) >= 300)
        t.run(["xdotool", "windowmove", "--sync", str(panel), "0", "60"])

        send(tree, "Revise the second line of my notes")
        s.model.wait_for_requests(1)
        bar = t.Accessible(tree.find(None, "File change waiting", showing=True, timeout=60))
        with open(notes) as f:
            assert f.read() == BEFORE, "the file was written before the change was applied"
        t.press(bar.find("push button", "Open", showing=True))

        # The window is a plain top-level widget: a "filler" named after it in the tree.
        window = t.Accessible(tree.find("filler", "Changes", showing=True, timeout=30))
        apply = window.find("push button", "Apply", showing=True, timeout=30)
        s.shot("review")
        t.press(apply)

        def written():
            with open(notes) as f:
                return f.read() == AFTER
        t.wait_for("the change written to the file", written, timeout=30)
        s.model.wait_for_requests(2, timeout=60)

        # Still open, now on the history: the change is listed and its Undo is offered.
        window.find(None, re.compile(r"^notes\.txt, "), showing=True, timeout=30)
        assert tree.all("filler", "Changes", showing=True), "the Changes window closed after Apply"
        assert not window.all("push button", "Apply", showing=True), "the review is still shown after Apply"
        undo = window.find("push button", "Undo", showing=True)
        t.wait_for("Undo offered for the change", lambda: undo.getState().contains(t._pyatspi().STATE_ENABLED))
        s.shot("history after apply")

        # A second change in the same chat: the history shows it with Undo offered, and one
        # press takes back that change alone.
        s.model.reply(edit("third line\n", "third line, revised\n"))
        s.model.reply("I revised the third line.")
        send(tree, "Now the third line")
        window = review(tree, s, 3)
        t.press(window.find("push button", "Apply", showing=True))
        t.wait_for("the second change written", lambda: contents(notes) == AFTER_SECOND, timeout=30)
        s.model.wait_for_requests(4, timeout=60)
        undo = window.find("push button", "Undo", showing=True, timeout=30)
        t.wait_for("Undo offered for the change just applied",
                   lambda: undo.getState().contains(t._pyatspi().STATE_ENABLED), timeout=15)
        s.shot("history after the second apply")
        t.press(undo)
        t.wait_for("the second change undone", lambda: contents(notes) == AFTER, timeout=15)
        assert contents(notes) == AFTER, "one press of Undo took back more than one change"

        # Rejected with a reason: the file stays, and the model hears why.
        s.model.reply(edit("first line\n", "first line, theirs\n"))
        s.model.reply("Understood.")
        send(tree, "Change the first line")
        window = review(tree, s, 5)
        reason = window.find("text", "Reason", showing=True)
        t.click_node(reason)
        t.wait_for("the reason field to have the keyboard", lambda: t.is_focused(reason))
        t.type_text("keep it short")
        t.press(window.find("push button", "Reject", showing=True))
        told = s.model.wait_for_requests(6, timeout=60)
        assert "keep it short" in str(told["messages"][-1]), told["messages"][-1]
        assert contents(notes) == AFTER, "a rejected change was written"

        # Edited before applying: the file holds the user's version.
        s.model.reply(edit("first line\n", "first line, theirs\n"))
        s.model.reply("Applied your version.")
        send(tree, "Try the first line again")
        window = review(tree, s, 7)
        t.press(window.find("push button", "Edit Before Applying", showing=True))
        editor = window.find("text", "New lines", showing=True, timeout=15)
        t.click_node(editor)
        t.wait_for("the editor to have the keyboard", lambda: t.is_focused(editor))
        t.key("ctrl+Home")
        t.key("End")
        t.key("BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace")
        t.type_text("mine")
        s.shot("edited before applying")
        t.press(window.find("push button", "Apply My Version", showing=True, timeout=15))
        t.wait_for("the user's version written", lambda: contents(notes) == MINE, timeout=30)

        # A proposal of a megabyte edited before applying: the editor fills with the window
        # answering, then the change is applied as proposed.
        big = os.path.join(project, "big.txt")
        with open(big, "w") as f:
            f.write(PLACEHOLDER)
        s.model.reply(edit_of("big.txt", PLACEHOLDER, BIG_TEXT))
        s.model.reply("Filled it in.")
        send(tree, "Fill in the big file")
        window = review(tree, s, 9)
        with held_stall("Edit Before Applying a 1 MB proposal", s.app.binary):
            t.press(window.find("push button", "Edit Before Applying", showing=True))
            editor = window.find("text", "New lines", showing=True, timeout=15)
            t.wait_for("the whole proposal in the editor",
                       lambda: editor.queryText().characterCount >= len(BIG_TEXT) - 1, timeout=60, interval=0.1)
        s.shot("a megabyte in the editor")
        t.press(window.find("push button", re.compile("^Apply"), showing=True, timeout=15))
        t.wait_for("the large change written", lambda: contents(big) == BIG_TEXT, timeout=30)

        # A journal of 20 MB: older changes of this chat to a large file, laid in while the
        # program is away.
        journal = os.path.join(s.app.home, "changes.json")

        def grow():
            with open(journal) as f:
                entries = json.load(f)
            owner, date = entries[0]["owner"], entries[0]["date"]
            older = [{"id": str(uuid.uuid4()).upper(), "label": "demo/old.txt", "path": os.path.join(project, "old.txt"),
                    "date": date - 100 + i, "previous": BIG_TEXT, "written": BIG_TEXT + f"change {i}\n",
                    "owner": owner} for i in range(BIG_CHANGES)]
            with open(journal, "w") as f:
                json.dump(older + entries, f)
            print(f"journal: {os.path.getsize(journal) / 1e6:.1f} MB", flush=True)
        s.app.restart(between=grow)
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel after the restart", lambda: panel_shown(tree), timeout=30)
        t.press(tree.find("push button", re.compile(r"^\d+ changes$"), showing=True, timeout=30))
        window = t.Accessible(tree.find("filler", "Changes", showing=True, timeout=30))
        t.press(window.find(None, re.compile(r"^notes\.txt, "), showing=True, timeout=30))
        t.press(window.find("push button", "Edit", showing=True, timeout=15))
        editor = window.find("text", "File text", showing=True, timeout=15)
        t.click_node(editor)
        t.wait_for("the editor to have the keyboard", lambda: t.is_focused(editor))
        t.key("ctrl+Home")
        t.key("End")
        t.type_text(", saved")
        save = window.find("push button", "Save", showing=True, timeout=15)
        t.wait_for("Save offered", lambda: save.getState().contains(t._pyatspi().STATE_ENABLED), timeout=15)
        with held_stall("Save with a 20 MB journal", s.app.binary):
            t.press(save)
            t.wait_for("the hand edit written", lambda: contents(notes) == SAVED, timeout=30)
            window.find(None, "Saved demo/notes.txt.", showing=True, timeout=30)
        s.shot("saved with a large journal")

        # The tray's Undo takes back the newest change, the large file's.
        with held_stall("the tray's Undo with a 20 MB journal", s.app.binary):
            open_from_tray(s.app.wait_for_tray_icon(timeout=30), "Undo Change to demo/big.txt")
            t.wait_for("the change undone", lambda: contents(big) == PLACEHOLDER, timeout=30)
            tree.find(None, "Restored demo/big.txt.", showing=True, timeout=30)
        s.shot("undone from the tray")
    print("ok")


if __name__ == "__main__":
    main()
