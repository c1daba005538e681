"""A memory brought back from the account on a first run. In a first data home the program
signs in and keeps its memory in the account (the code revealed and checked); the loopback
memory service then holds it. In a second data home, set up while nobody was signed in and
with neither the session nor the memory's key in the keyring, the first sign-in starts the
program again in the user's own new folder: a first run, where the account's memory waits.
It is recovered with its code, and the journey goes on without the assistant's own steps
(name, look, role), which the memory brought."""

import os

import tovikapp as t
from panel import described, panel_shown, sign_in

EMAIL = "sam@example.com"
JOURNEY = "Welcome to Tovik"
KEY_ITEM = "memory-key@user-1"  # the memory's key in the keyring, kept for the signed-in user
MODEL_STEP = "I need a brain. Gemini's key is free and takes a minute."


def enabled(node):
    return node.getState().contains(t._pyatspi().STATE_ENABLED)


def owner_confirms():
    """The desktop's polkit (the test's fake) confirms the device's owner for our action."""
    t.run(["gdbus", "call", "--system", "-d", "org.freedesktop.PolicyKit1", "-o", "/org/freedesktop/PolicyKit1/Authority",
           "-m", "org.freedesktop.DBus.Mock.SetAllowed", "--", "['com.tovik.app.confirm-owner']"], timeout=20)


def keep_memory_in_account(s):
    """The first computer: signs in, reveals the new memory's code, proves it, and waits for
    the memory to reach the account. Gives the code."""
    s.app.write_settings({"skin": "midnight"})
    s.app.start()
    s.app.wait_for_tray_icon(timeout=60)
    tree = s.app.accessible()
    t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
    sign_in(s, tree, EMAIL)
    sheet = t.Accessible(tree.find(None, "Your memory", showing=True, timeout=30))
    t.press(sheet.find("push button", "Show my recovery code\u2026", showing=True, timeout=30))
    shown = described(sheet, "label", "Recovery code", timeout=30)
    # A screen reader reads the code itself: the one the keyring keeps for the memory.
    code = t.run(["secret-tool", "lookup", "service", "com.tovik.app", "account", KEY_ITEM], timeout=20).strip()
    symbols = [c for c in code if c.isalnum()]
    if len(symbols) != 52:
        raise t.HarnessError(f"the keyring holds no recovery code for the memory: {code!r}")
    assert shown.name == code, f"the code is read as {shown.name!r}"
    sheet.find("text", "Last four characters", showing=True).queryEditableText().setTextContents(
        "".join(symbols[-4:]))
    done = sheet.find("push button", "Done", showing=True)
    t.wait_for("Done enabled once the last four match", lambda: enabled(done))
    s.shot("first computer: code saved")
    t.press(done)
    memory = s.account.memory
    t.wait_for("the memory kept in the account", lambda: memory.vault and memory.rows and memory.files, timeout=60)
    return code


def main():
    with t.Session(account=True) as s:
        # Revealing the code asks for the device's owner.
        owner_confirms()
        code = keep_memory_in_account(s)
        s.app.stop()

        # Another data home, set up while nobody was signed in; the keyring holds neither the
        # first one's session nor the memory's key, as another computer's would not.
        for item in (KEY_ITEM, "account-session"):
            t.run(["secret-tool", "clear", "service", "com.tovik.app", "account", item], timeout=20)
        second = t.TovikApp(s.binary, os.path.join(s.artefacts, "second"),
                            extra_env={"TOVIK_ACCOUNT_URL": s.account.url, "TOVIK_ACCOUNT_KEY": s.account.KEY})
        s.app = second
        second.settings_key = "settings@nobody"
        second.write_settings({"backend": "openai", "model": s.model.model, "openAIBaseURL": s.model.base_url,
                               "setupDone": True, "skin": "midnight"})
        second.start()
        second.wait_for_tray_icon(timeout=60)
        tree = second.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # The first sign-in here starts the program again in the user's own, new folder: a
        # first run there.
        sign_in(s, tree, EMAIL)
        second.follow_restart(timeout=60)
        second.wait_for_tray_icon(timeout=60)
        tree = second.accessible()

        # The account's memory waits: recovered with its code.
        sheet = t.Accessible(tree.find(None, "Your memory", showing=True, timeout=60))
        t.press(sheet.find("push button", "Recover my memory", showing=True, timeout=30))
        field = sheet.find("text", "Recovery code", showing=True, timeout=30)
        field.queryEditableText().setTextContents(code)
        open_it = sheet.find("push button", "Open my memory", showing=True)
        t.wait_for("Open my memory enabled", lambda: enabled(open_it))
        s.shot("second computer: code typed")
        t.press(open_it)

        # The journey goes on from its welcome straight to the model: the name, look and role
        # came with the memory.
        t.wait_for("the sheet to go", lambda: not tree.all(None, "Your memory", showing=True), timeout=60)
        kept = t.run(["secret-tool", "lookup", "service", "com.tovik.app", "account", KEY_ITEM], timeout=20).strip()
        assert kept == code, "the memory opened here is not the account's"
        journey = t.Accessible(tree.find(None, JOURNEY, showing=True, timeout=30))
        s.shot("second computer: journey after recovery")
        t.press(journey.find("push button", "Continue", showing=True, timeout=30))
        t.wait_for("the model step next", lambda: tree.all(None, MODEL_STEP, showing=True), timeout=30)
        s.shot("second computer: model step")
    print("ok")


if __name__ == "__main__":
    main()
