"""The memory's Sync and Key in the settings window, against the loopback account service:
signed in with the memory left on this computer, sync turned on from the Memory pane asks for
the owner through polkit and shows the new memory's recovery code, whose last four characters
typed let it go to the account; the status then says the memory is up to date. "Show recovery
code…" shows the same code again after the owner's check. Sync turned off, the status goes and
the setting says so."""

import os
import subprocess

import tovikapp as t
from panel import described, open_from_tray, panel_shown, sign_in

EMAIL = "sam@example.com"
ACTION = "com.tovik.app.confirm-owner"
KEY_ITEM = "memory-key@user-1"  # the memory's key in the keyring, kept for the signed-in user
SYNC = "Sync my memory through my Tovik account"


def owner_checks():
    with open(os.environ["WD_POLKIT_LOG"]) as f:
        return [line for line in f if "CheckAuthorization" in line]


def checked(node):
    return node.getState().contains(t._pyatspi().STATE_CHECKED)


def enabled(node):
    return node.getState().contains(t._pyatspi().STATE_ENABLED)


def stored_code():
    code = t.run(["secret-tool", "lookup", "service", "com.tovik.app", "account", KEY_ITEM], timeout=20).strip()
    if len([c for c in code if c.isalnum()]) != 52:
        raise t.HarnessError(f"the keyring holds no recovery code for the memory: {code!r}")
    return code


def clipboard():
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True,
                          timeout=10).stdout


def up_to_date(settings):
    return [n for n in settings.all("label", None, showing=True) if t.text_of(n).startswith("Up to date \u00B7 ")]


def last_four_typed(sheet, code):
    """Types the code's last four characters with the keyboard (a wrong four first) and
    presses Return once Done takes them."""
    symbols = [c for c in code if c.isalnum()]
    field = sheet.find("text", "Last four characters", showing=True)
    t.click_node(field)
    t.wait_for("the field to have the keyboard", lambda: t.is_focused(field))
    done = sheet.find("push button", "Done", showing=True)
    t.type_text("".join(symbols[-5:-1]))
    t.wait_for("the wrong four typed", lambda: len(t.text_of(field)) == 4)
    assert not enabled(done), "Done is enabled for four characters that are not the last ones"
    t.key("ctrl+a")
    t.type_text("".join(symbols[-4:]).lower())
    t.wait_for("Done enabled once the last four match", lambda: enabled(done))
    t.key("Return")


def main():
    with t.Session(account=True) as s:
        # Every code shown asks for the device's owner, answered by the test's polkit.
        t.run(["gdbus", "call", "--system", "-d", "org.freedesktop.PolicyKit1", "-o",
               "/org/freedesktop/PolicyKit1/Authority", "-m", "org.freedesktop.DBus.Mock.SetAllowed", f"['{ACTION}']"])
        # In a skin of its own, so the shots show the key sheets wearing the settings' skin.
        s.app.write_settings({"skin": "paper"})
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        sign_in(s, tree, EMAIL)

        # Signed in, the memory is offered to the account; its new code is shown and checked.
        sheet = t.Accessible(tree.find(None, "Your memory", showing=True, timeout=60))
        checks = len(owner_checks())
        t.press(sheet.find("push button", "Show my recovery code\u2026", showing=True, timeout=30))
        shown = described(sheet, "label", "Recovery code", timeout=30)
        assert len(owner_checks()) > checks, "the code was shown without the owner's check"
        code = stored_code()
        assert shown.name == code, f"the code is read as {shown.name!r}"
        last_four_typed(sheet, code)
        t.wait_for("the sheet to go", lambda: not tree.all(None, "Your memory", showing=True), timeout=30)
        memory = s.account.memory
        t.wait_for("the memory kept in the account", lambda: memory.vault and memory.rows and memory.files,
                   timeout=60)

        # The Memory pane: sync on, and its status saying the pass is done.
        open_from_tray(icon, "Settings\u2026")
        settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
        t.press(settings.find(None, "Memory", showing=True))
        toggle = settings.find("check box", SYNC, showing=True, timeout=60)
        assert checked(toggle), "sync is off after the memory went to the account"
        t.wait_for("the status to say it is up to date", lambda: up_to_date(settings), timeout=60)
        s.shot("synced")

        # The code again, after the owner's check: the one the keyring keeps, copied briefly.
        checks = len(owner_checks())
        t.press(settings.find("push button", "Show recovery code\u2026", showing=True))
        sheet = t.Accessible(tree.find(None, "Your memory key", showing=True, timeout=30))
        assert len(owner_checks()) > checks, "the code was shown again without the owner's check"
        # Read as it stands: the code, then its cover once hidden.
        shown = described(sheet, "label", "Recovery code")
        assert shown.name == code, f"the code is read as {shown.name!r}"
        t.press(sheet.find("push button", "Hide", showing=True))
        t.wait_for("the covered code read as covered", lambda: shown.name == "\u2022" * 24)
        t.press(sheet.find("push button", "Show", showing=True))
        t.wait_for("the code read again", lambda: shown.name == code)

        # A key saved earlier is checked (the keyring is read off the window's thread), and the
        # result is read as it says.
        t.press(sheet.find(None, "Check a key you saved earlier", showing=True))
        typed = sheet.find("text", "Type or paste the key you saved", showing=True)
        # Another first character: every bit of it is the key's (the last one's are partly spare).
        for key, says in ((("A" if code[0] != "A" else "B") + code[1:], "No. That is not the key"),
                          (code.lower().replace("-", " "), "Yes. That key opens your memory.")):
            typed.queryEditableText().setTextContents(key)
            check = sheet.find("push button", "Check", showing=True)
            t.wait_for("Check enabled for the typed key", lambda: enabled(check))
            t.press(check)
            result = described(sheet, "label", "Check result", timeout=30)
            t.wait_for(f"the result read as {says!r}", lambda: result.name.startswith(says), timeout=30)
        t.press(sheet.find("push button", "Copy key", showing=True))
        t.wait_for("the code on the clipboard", lambda: clipboard().strip() == code, timeout=20)
        sheet.find("push button", "Copied for 90 seconds", showing=True, timeout=10)
        s.shot("code shown")
        done = sheet.find("push button", "Done", showing=True)
        assert not enabled(done), "the code sheet closes before the key is said to be saved"
        t.press(sheet.find("check box", "I have saved my memory key", showing=True))
        t.wait_for("Done enabled once saved", lambda: enabled(done))
        t.press(done)
        t.wait_for("the code sheet to close", lambda: not tree.all(None, "Your memory key", showing=True),
                   timeout=20)

        # Sync off: the status goes, the toggle and the setting say off.
        t.press(settings.find("check box", SYNC, showing=True))
        t.wait_for("the toggle off", lambda: not checked(settings.find("check box", SYNC, showing=True)), timeout=20)
        t.wait_for("the status gone", lambda: not up_to_date(settings), timeout=20)
        t.wait_for("the setting off", lambda: s.app.settings().get("memoryInICloud") is False, timeout=20)
        s.shot("sync off")

        # On again (the key is chosen): a new pass, done.
        t.press(settings.find("check box", SYNC, showing=True))
        t.wait_for("the status up to date again", lambda: up_to_date(settings), timeout=60)
        # The settings file is written a moment after a change.
        t.wait_for("the setting on", lambda: s.app.settings().get("memoryInICloud") is True, timeout=20)
        s.shot("sync on again")
    print("ok")


if __name__ == "__main__":
    main()
