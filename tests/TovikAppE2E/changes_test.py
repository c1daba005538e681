"""The Changes window on the real program: the model proposes an edit to a file of a project,
the window opens on its review from the panel's bar, Apply writes the file, and the window
stays open on the history, where the change just made is listed and can be undone."""

import os
import re
import tempfile

import tovikapp as t
from panel import panel_shown, send

BEFORE = "first line\nsecond line\nthird line\n"
AFTER = "first line\nsecond line, revised\nthird line\n"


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
    print("ok")


if __name__ == "__main__":
    main()
