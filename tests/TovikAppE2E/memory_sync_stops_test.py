"""The memory's sync where it stops, against the loopback account's memory service: six notes
kept and synced, then the service as another device or the account leaves it, each stop said
in the Memory pane and each way out walked. Another memory put in the account: sync stops
without sending or changing anything, and goes on once it is back. The account full: a new
note is not sent, and is once there is room. Six notes deleted on another device: nothing is
removed here until "Remove them here too". The memory's files removed from this computer:
nothing deleted in the account, and "Bring it back" restores them. Moved into another folder:
still in step, nothing sent, downloaded or copied again. The sync state's file a pipe: rebuilt, nothing sent again. A silent service: the pane keeps answering, and Quit
ends the program at once."""

import glob
import os
import threading
import time

import tovikapp as t
from memory_sync_test import ACTION, SYNC, checked, last_four_typed, stored_code, up_to_date
from panel import bring_panel_to_front, described, open_from_tray, panel_shown, send, sign_in, transcript_text

EMAIL = "sam@example.com"
NOTES = [f"Errand number {n} is to buy item {n}." for n in range(1, 7)]
LATER = "The spare key is with the neighbour."
DIFFERENT = "Your account holds a different memory from the one on this device."


def status(settings, words):
    """Waits for the Memory pane's sync status to read `words` (its start)."""
    return t.wait_for(f"the sync status {words!r}", lambda: status_reads(settings, words), timeout=60)


def status_reads(settings, words):
    return [n for n in settings.all("label", None, showing=True) if t.text_of(n).startswith(words)]


def sync_now(settings, unless=None):
    """Presses Sync now once it can be pressed. The program's own pass every 30 s may reach the
    stop `unless` (the status's words, or a check) first, and then hold or rename the button:
    that pass stands for the press."""
    def ready():
        if unless and (unless() if callable(unless) else status_reads(settings, unless)):
            return "reached"
        button = settings.all("push button", "Sync now", showing=True)
        return button[0] if button and button[0].getState().contains(t._pyatspi().STATE_ENABLED) else None
    button = t.wait_for("Sync now enabled", ready, timeout=60)
    if button != "reached":
        t.press(button)


def pass_ended(s, settings, asked):
    """Waits for a pass that began after the account's request number `asked` to end in step:
    the status alone may read "Up to date" from the pass before."""
    t.wait_for("a pass reading the account's changes", lambda: any(
        method == "GET" and path.startswith("/rest/v1/memory_objects?") and "name=" not in path
        for method, path in s.account.paths()[asked:]), timeout=60)
    t.wait_for("the pass to end", lambda: [b for b in settings.all("push button", "Sync now", showing=True)
                                           if b.getState().contains(t._pyatspi().STATE_ENABLED)], timeout=60)
    status(settings, "Up to date \u00B7 ")
    return s.account.paths()[asked:]


def note_rows(memory):
    """The live rows the six notes' pass stored."""
    with memory._lock:
        return [r for r in memory.rows if not r["deleted"] and r["name"] in noted]


noted = set()


def items_here(s):
    """The kept items' files in the memory folder on this computer."""
    return glob.glob(os.path.join(s.app.home, "Users", "*", "Memory", "items", "*.cwm"))


def main():
    with t.Session(account=True) as s:
        t.run(["gdbus", "call", "--system", "-d", "org.freedesktop.PolicyKit1", "-o",
               "/org/freedesktop/PolicyKit1/Authority", "-m", "org.freedesktop.DBus.Mock.SetAllowed", f"['{ACTION}']"])
        s.model.reply([{"name": "remember", "arguments": {"note": note}} for note in NOTES])
        s.model.reply("I will remember all six.")
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        sign_in(s, tree, EMAIL)

        # The memory offered to the account, its code checked; then six notes kept and synced.
        sheet = t.Accessible(tree.find(None, "Your memory", showing=True, timeout=60))
        t.press(sheet.find("push button", "Show my recovery code\u2026", showing=True, timeout=30))
        described(sheet, "label", "Recovery code", timeout=30)
        last_four_typed(sheet, stored_code())
        t.wait_for("the sheet to go", lambda: not tree.all(None, "Your memory", showing=True), timeout=30)
        memory = s.account.memory
        if not panel_shown(tree):
            t.key("alt+space")
        send(tree, "Remember my six errands.")
        t.wait_for("the reply after remembering", lambda: "all six" in transcript_text(tree), timeout=60)

        open_from_tray(icon, "Settings\u2026")
        settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
        t.press(settings.find(None, "Memory", showing=True))
        assert checked(settings.find("check box", SYNC, showing=True, timeout=60)), "sync is off"
        def synced():
            """The notes' rows once in the account; until then Sync now is pressed when it can be."""
            with memory._lock:
                items = [r["name"] for r in memory.rows if r["name"].startswith("item-") and not r["deleted"]]
            if len(items) >= 6:
                return items
            button = settings.all("push button", "Sync now", showing=True)
            if button and button[0].getState().contains(t._pyatspi().STATE_ENABLED):
                t.press(button[0])
            return None
        noted.update(t.wait_for("the six notes in the account", synced, timeout=90, interval=2))
        status(settings, "Up to date \u00B7 ")
        stops = []

        # Another memory in the account: nothing sent, nothing changed; back, sync goes on.
        with memory._lock:
            ours = dict(memory.vault)
            memory.vault = {"vault_id": "another-memory", "check": ours["check"]}
        sync_now(settings, unless=DIFFERENT)
        status(settings, DIFFERENT)
        s.shot("a different memory")
        assert not settings.find("push button", "Sync now", showing=True).getState().contains(
            t._pyatspi().STATE_ENABLED), "Sync now is offered where it can do nothing"
        with memory._lock:
            memory.vault = ours
        # Sync turned off and on again looks at the account afresh.
        for on in (False, True):
            t.press(settings.find("check box", SYNC, showing=True))
            t.wait_for(f"sync {'on' if on else 'off'}", lambda: checked(
                settings.find("check box", SYNC, showing=True)) == on, timeout=15)
        status(settings, "Up to date \u00B7 ")
        stops.append("different memory")

        # The account full: the new note stays here until there is room.
        memory.full = True
        s.model.reply([{"name": "remember", "arguments": {"note": LATER}}])
        s.model.reply("Kept.")
        rows = len(memory.rows)
        bring_panel_to_front(tree)
        send(tree, "Remember where the spare key is.")
        t.wait_for("the reply after the later note", lambda: "Kept." in transcript_text(tree), timeout=60)
        t.key("alt+space")
        t.wait_for("the panel to hide", lambda: not panel_shown(tree), timeout=20)
        sync_now(settings, unless="Your account is full.")
        status(settings, "Your account is full.")
        s.shot("the account full")
        assert len(memory.rows) == rows, "a note was kept in a full account"
        memory.full = False
        sync_now(settings)
        status(settings, "Up to date \u00B7 ")
        assert len(memory.rows) > rows, "the note was not sent once there was room"
        stops.append("full account")

        # Six notes deleted on another device: nothing removed here until the user says so.
        gone = note_rows(memory)[:6]
        assert len(gone) == 6, gone
        with memory._lock:
            for row in gone:
                memory._clock += 1
                row["deleted"], row["version"] = True, memory._clock
        here = len(items_here(s))
        sync_now(settings, unless="6 things were deleted")
        status(settings, "6 things were deleted on another device. Nothing has been removed here.")
        s.shot("many deletions")
        assert len(items_here(s)) == here, "notes deleted elsewhere were removed here unasked"
        remove = settings.find("push button", "Remove them here too", showing=True, timeout=30)
        t.press(remove)
        status(settings, "Up to date \u00B7 ")
        t.wait_for("the six removed here too", lambda: len(items_here(s)) == here - 6, timeout=30)
        stops.append("many deletions")

        # The memory's files gone from this computer: nothing is deleted from the account, and
        # "Bring it back" restores them.
        kept = items_here(s)
        assert kept, "no kept item found in the data home"
        for path in kept + glob.glob(os.path.join(s.app.home, "Users", "*", "Memory", "files", "*.cwf")):
            os.remove(path)
        live = len([r for r in memory.rows if not r["deleted"]])
        sync_now(settings, unless="The memory on this device is empty")
        status(settings, "The memory on this device is empty where there was one.")
        s.shot("the folder emptied")
        assert len([r for r in memory.rows if not r["deleted"]]) == live, "an emptied folder deleted the account's"
        t.press(settings.find("push button", "Bring it back", showing=True, timeout=30))
        status(settings, "Up to date \u00B7 ")
        t.wait_for("the items back on this computer", lambda: all(os.path.exists(p) for p in kept), timeout=30)
        stops.append("folder emptied")

        # Moved into another folder with sync on: the same memory, still in step with the account.
        synced = os.path.join(s.app.home, "Synced")
        os.makedirs(synced)
        # Counted from before the move: the program's own pass right after it is the move's too.
        asked = len(s.account.paths())
        kept = sorted(os.path.basename(p) for p in items_here(s))
        t.press(settings.find("push button", "Keep It in Another Folder\u2026", showing=True, timeout=15))
        panel = t.Accessible(tree.find("dialog", "Keep your memory in a folder", showing=True, timeout=15))
        panel.all("text", showing=True)[-1].queryEditableText().setTextContents(synced)
        t.press(panel.find("push button", "Keep Here", showing=True))
        moved = os.path.join(synced, "Tovik Memory")
        t.wait_for("the memory in the chosen folder", lambda: moved in [
            n.description for n in settings.all(None, "Memory folder", showing=True)], timeout=30)
        live = len([r for r in memory.rows if not r["deleted"]])
        moved_items = lambda: sorted(os.path.basename(p) for p in glob.glob(os.path.join(moved, "items", "*.cwm")))
        sync_now(settings)
        since = pass_ended(s, settings, asked)
        assert len([r for r in memory.rows if not r["deleted"]]) == live, "the move changed the account's memory"
        assert ("POST", "/rest/v1/rpc/memory_put") not in since, "the move sent the memory again"
        downloads = [path for method, path in since if method == "GET" and "/storage/v1/object/" in path]
        assert not downloads, f"the move downloaded the memory again: {len(downloads)} files"
        assert kept and moved_items() == kept, "the move made conflict copies or lost items"
        s.shot("moved with sync on")
        stops.append("moved")

        # The sync state's file replaced by a pipe between runs: it is not waited on, the state is
        # rebuilt, and nothing is sent again or deleted.
        asked = len(s.account.paths())
        s.app.stop()
        for state in glob.glob(os.path.join(s.app.home, "**", "agreed.json"), recursive=True):
            os.remove(state)
            os.mkfifo(state)
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible(timeout=60)
        open_from_tray(icon, "Settings\u2026")
        settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
        t.press(settings.find(None, "Memory", showing=True))
        sync_now(settings)
        since = pass_ended(s, settings, asked)
        s.shot("sync state rebuilt after a pipe")
        states = glob.glob(os.path.join(s.app.home, "**", "agreed.json"), recursive=True)
        assert states and all(os.path.isfile(p) for p in states), states
        assert len([r for r in memory.rows if not r["deleted"]]) == live, "a rebuilt state changed the account's memory"
        assert ("POST", "/rest/v1/rpc/memory_put") not in since, "a rebuilt state sent the memory again"
        assert moved_items() == kept, "a rebuilt state made conflict copies or lost items"
        stops.append("state file a pipe")

        # A silent service: the pane answers while the pass waits, and Quit does not wait for it.
        held = threading.Event()
        memory.held = held
        try:
            sync_now(settings, unless=lambda: memory.waiting > 0)
            t.wait_for("a pass waiting at the silent service", lambda: memory.waiting > 0, timeout=30)
            t.press(settings.find(None, "General", showing=True))
            t.press(settings.find(None, "Memory", showing=True))
            settings.find("check box", SYNC, showing=True, timeout=10)
            began = time.monotonic()
            open_from_tray(icon, "Quit Tovik")
            s.app.wait_for_exit(timeout=60)
            took = time.monotonic() - began
        finally:
            held.set()
        stops.append("silent service")
        print(f"sync stops walked: {', '.join(stops)}; Quit during a silent pass took {took:.2f} s")
        assert took < 5, f"Quit waited {took:.1f} s for the silent service"
    print("ok")


if __name__ == "__main__":
    main()
