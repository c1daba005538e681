"""The account's end, against the loopback account service: signed in, "Sign out" in the Account
pane tells the service, closes the windows and leaves the panel's sign-in; signed in again,
"Delete my account…" confirmed deletes it at the service and signs out the same way."""

import tovikapp as t
from panel import panel_shown, settings_pane, sign_in, start_to_panel

EMAIL = "sam@example.com"


def signed_in(s, tree):
    """Signed in from the panel; the memory's offer put off where it comes."""
    before = sign_in(s, tree, EMAIL)
    t.wait_for("the code checked", lambda: s.account.paths().count(("POST", "/auth/v1/verify")) > before, timeout=30)
    later = tree.all("push button", "Not now", showing=True) or [None]
    if later[0] is None:
        later = [t.wait_for("the chat or the memory offer", lambda: (
            tree.all("push button", "Not now", showing=True) or tree.all("text", "Message", showing=True)), 30)[0]]
    if later[0].name == "Not now":
        t.press(later[0])
    tree.find("text", "Message", showing=True, timeout=30)


def account_pane(tree, icon):
    settings = settings_pane(tree, icon, "Account")
    return settings


def signed_out_view(tree):
    tree.find(None, "Sign in to Tovik", showing=True, timeout=30)
    assert not tree.all("text", "Message", showing=True), "the composer shows while nobody is signed in"
    t.wait_for("the settings window to close", lambda: not tree.all(None, "Tovik Settings", showing=True), timeout=20)


def main():
    with t.Session(account=True) as s:
        icon, tree = start_to_panel(s)
        signed_in(s, tree)
        s.shot("signed in")

        # Sign out: the service is told, the windows close, the sign-in stands in the panel.
        settings = account_pane(tree, icon)
        t.press(settings.find("push button", "Sign out", showing=True, timeout=20))
        t.wait_for("the service told", lambda: ("POST", "/auth/v1/logout") in s.account.paths(), timeout=30)
        if not panel_shown(tree):
            t.key("alt+space")
        signed_out_view(tree)
        s.shot("signed out")

        # Signed in again, the account is deleted from the same pane after a confirmation.
        signed_in(s, tree)
        settings = account_pane(tree, icon)
        t.press(settings.find("push button", "Delete my account…", showing=True, timeout=20))
        dialog = t.Accessible(tree.find(None, "Delete your account for good?", showing=True, timeout=15))
        s.shot("delete asked")
        assert not s.account.deleted, "the account was deleted before the confirmation"
        t.press(dialog.find("push button", "Delete account", showing=True))
        t.wait_for("the account deleted at the service", lambda: s.account.deleted, timeout=30)
        if not panel_shown(tree):
            t.key("alt+space")
        signed_out_view(tree)
        s.shot("account deleted")
    print("ok")


if __name__ == "__main__":
    main()
