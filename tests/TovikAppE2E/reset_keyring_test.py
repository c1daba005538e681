"""A factory reset while the keyring does not answer (the daemon stopped, as a hung
gnome-keyring): the sheet says it is removing the keys, gives up at the keyring's own limit and
names the keys left; the keyring answers again, the program starts afresh and removes them
before anything reads them, so the new data home gets a new memory, and a chat is kept in it."""

import os
import signal
import time

import tovikapp as t
from factory_reset_test import ACTION, memory_key, reset_asked
from panel import panel_shown, send, settings_pane, start_to_panel, transcript_text

STEP = "Removing your keys from the keyring\u2026"
LEFT = "Tovik could not erase everything: your keyring did not answer, so it still holds"


def mark(s):
    return os.path.join(s.app.home, "reset-keys-due.json")


def main():
    with t.Session() as s:
        tree, sheet, erase, key_before = reset_asked(s)
        t.run(["gdbus", "call", "--system", "-d", "org.freedesktop.PolicyKit1", "-o",
               "/org/freedesktop/PolicyKit1/Authority", "-m", "org.freedesktop.DBus.Mock.SetAllowed", f"['{ACTION}']"])

        keyring = int(os.environ["WD_KEYRING_PID"])
        os.kill(keyring, signal.SIGSTOP)
        try:
            asked = time.monotonic()
            t.press(erase)
            # The sheet says what it is doing while the keyring keeps it waiting.
            t.wait_for("the keyring's step", lambda: sheet.all("label", STEP, showing=True), timeout=30)
            s.shot("removing the keys")
            said = t.wait_for("the keys left named", lambda: [n.name for n in sheet.all("label", None, showing=True)
                                                              if n.name.startswith(LEFT)], timeout=40)[0]
            took = time.monotonic() - asked
            print(f"the sheet named the keys left after {took:.1f} s: {said!r}", flush=True)
            s.shot("the keys left named")
            # The keyring's own limit (10 s) after the files, not two of the bus's 25 s.
            assert took < 40, took
            assert "memory-key" in said and "(com.tovik.app)" in said, said
            assert "Tovik removes them once it answers." in said, said
            assert not sheet.all("label", STEP, showing=True), "the step stayed with the failure"
            assert os.path.exists(mark(s)), "nothing keeps the keys due"

            # Closing the sheet starts the program again, the keyring still stopped: the memory
            # reads no key of the reset's, so nothing takes the empty home for a moved memory.
            t.press(sheet.find("push button", "Cancel", showing=True))
            s.app.follow_restart(timeout=90)
            tree = s.app.accessible(timeout=60)
            tree.find(None, "Welcome to Tovik", showing=True, timeout=60)
            retry = tree.find("push button", "Try Again", showing=True, timeout=60)
            assert os.path.exists(mark(s)), "the mark went while the keyring did not answer"
            s.shot("first run while the keyring does not answer")
        finally:
            os.kill(keyring, signal.SIGCONT)

        # The keyring answers: the reset's keys go first, then the memory opens, made anew.
        t.press(retry)
        t.wait_for("the reset's keys removed", lambda: not os.path.exists(mark(s)), timeout=60)
        t.wait_for("a new memory key", lambda: memory_key() not in ("", key_before), timeout=30)
        s.shot("first run after the keyring answered")
        assert "folder is missing" not in s.app.log(), [l for l in s.app.log().splitlines() if "Memory" in l]

        # Set up again: a chat is kept in the new memory, which opens.
        s.app.restart(settings={"backend": "openai", "model": s.model.model, "openAIBaseURL": s.model.base_url,
                                "setupDone": True})
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel", lambda: panel_shown(tree), timeout=30)
        send(tree, "A chat after the reset")
        t.wait_for("the reply", lambda: s.model.default_reply in transcript_text(tree), timeout=60)
        kept = t.wait_for("the chat kept", lambda: s.app.saved_conversations(), timeout=30)
        assert any("A chat after the reset" in str(c) for c in kept.values()), kept
        assert not any("Remember this chat" in str(c) for c in kept.values()), "the erased chat came back"
        assert "Memory not open" not in s.app.log(), [l for l in s.app.log().splitlines() if "Memory" in l]
        s.shot("a chat kept after the reset")
    print("ok")


if __name__ == "__main__":
    main()
