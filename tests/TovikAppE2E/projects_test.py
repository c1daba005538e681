"""A project added in the Projects pane by its path; the sheet that follows drafts its notes with
the assistant from the project's own files, and the draft, reviewed, is saved as the project's
notes. Later, while another program has the focus, a change the model proposes to one of its
files raises a notification; clicking it opens the change's review."""

import os
import threading

import tovikapp as t
from calendar_desktop import notifications
from panel import bring_panel_to_front, settings_pane, start_to_panel

DRAFT = "Garden planner: a small Python tool that plans what to sow each month."


def chat(tree, text):
    composer = tree.find("text", "Message", showing=True)
    t.click_node(composer)
    t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))
    t.type_text(text)
    t.key("Return")


def main():
    with t.Session() as s:
        project = os.path.join(os.environ["HOME"], "garden-planner")
        os.makedirs(project)
        with open(os.path.join(project, "README.md"), "w") as f:
            f.write("# Garden planner\n\nPlans what to sow each month. README-WORDS-3391\n")
        with open(os.path.join(project, "plan.py"), "w") as f:
            f.write("def sow(month):\n    return ['peas'] if month == 3 else []\n")
        s.model.reply(DRAFT)
        icon, tree = start_to_panel(s)

        settings = settings_pane(tree, icon, "Projects")
        path = settings.find("text", "Path", showing=True, timeout=15)
        t.click_node(path)
        t.wait_for("the path field to have the keyboard", lambda: t.is_focused(path))
        t.type_text(project)
        t.press(settings.find("push button", "Add", showing=True))
        t.wait_for("the project kept", lambda: [p for p in s.app.settings().get("projects", [])
                                                if p.get("path") == project], timeout=20)

        # The sheet offers to draft the notes; the draft is asked of the model with the files.
        sheet = t.Accessible(tree.find(None, "Project notes", showing=True, timeout=20))
        s.shot("draft offered")
        t.press(sheet.find("push button", "Draft Notes", showing=True, timeout=15))
        request = s.model.wait_for_requests(1, timeout=60)
        assert "README-WORDS-3391" in str(request["messages"]), "the project's files were not sent for the draft"

        # Reviewed and saved: the project's notes are the draft.
        notes = sheet.find("text", "Notes", showing=True, timeout=60)
        t.wait_for("the draft in the review", lambda: DRAFT in t.text_of(notes), timeout=60)
        s.shot("draft reviewed")
        t.press(sheet.find("push button", "Save Notes", showing=True, timeout=15))
        t.wait_for("the notes saved", lambda: [p for p in s.app.settings().get("projects", [])
                                               if p.get("path") == project and DRAFT in p.get("notes", "")],
                   timeout=20)
        t.wait_for("the sheet to close", lambda: not tree.all(None, "Project notes", showing=True), timeout=20)
        s.shot("notes saved")

        # With another program in front, a proposed change is announced by a notification.
        proposed = threading.Event()

        def edit(body):
            proposed.wait(60)
            return [{"name": "project_edit", "arguments": {
                "project": "garden-planner", "path": "plan.py", "old_text": "['peas']", "new_text": "['peas', 'beans']"}}]
        s.model.reply(edit)
        t.press(settings.find(None, "General", showing=True))
        bring_panel_to_front(tree)
        chat(tree, "Sow beans in March too")
        other = t.OtherProgram().start()
        try:
            proposed.set()
            notice = t.wait_for("the change's notification", lambda: notifications("Notify"), timeout=60)[-1]
            assert "plan.py" in notice, notice
            s.shot("notification")
            assert not tree.all("filler", "Changes", showing=True), "the review opened before the click"
            # Clicked: the notification daemon reports its default action.
            number = len(notifications("Notify"))
            t.run(["gdbus", "call", "--session", "-d", "org.freedesktop.Notifications", "-o",
                   "/org/freedesktop/Notifications", "-m", "org.freedesktop.DBus.Mock.EmitSignal",
                   "org.freedesktop.Notifications", "ActionInvoked", "us", f"[<uint32 {number}>, <'default'>]"])
            window = t.Accessible(tree.find("filler", "Changes", showing=True, timeout=30))
            window.find("push button", "Apply", showing=True, timeout=30)
            s.shot("review from the notification")
        finally:
            other.stop()
    print("ok")


if __name__ == "__main__":
    main()
