"""The account's end, against the loopback account service: signed in, "Sign out" in the Account
pane tells the service, closes the windows and leaves the panel's sign-in; signed in again,
"Delete my account…" confirmed deletes it at the service and signs out the same way. With
sessions that run out within the minute, so that each use renews one first: "Sign out" pressed,
its renewal held at the service, leaves the program signed out once the renewal lands, with no
session in the keyring, also after a restart; Quit while that renewal is held ends the program
at once. "Sign out" while the keyring does not answer (its daemon hangs) is asked of it again, and
the session leaves it as soon as it answers, in the same run; the next start is signed out."""

import os
import signal
import threading
import time

import tovikapp as t
from panel import open_from_tray, panel_shown, settings_pane, sign_in, start_to_panel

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


def kept_session():
    return t.run(["secret-tool", "lookup", "service", "com.tovik.app", "account", "account-session"], check=False,
                 timeout=20).strip()


def sign_out_held(s, tree, icon):
    """Holds the service's renewals and presses "Sign out", whose token is renewed first; gives
    the gate once that renewal waits at the service."""
    held = threading.Event()
    s.account.renewals_held = held
    settings = account_pane(tree, icon)
    t.press(settings.find("push button", "Sign out", showing=True, timeout=20))
    t.wait_for("a renewal waiting at the service", lambda: s.account.renewals_waiting > 0, timeout=30)
    return held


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

        # Sign out while a renewal is held: once it lands, signed out for good.
        s.account.lifetime = 30
        signed_in(s, tree)
        told = s.account.paths().count(("POST", "/auth/v1/logout"))
        held = sign_out_held(s, tree, icon)
        s.shot("sign out while a renewal is held")
        held.set()
        t.wait_for("the service told", lambda: s.account.paths().count(("POST", "/auth/v1/logout")) > told,
                   timeout=30)
        if not panel_shown(tree):
            t.key("alt+space")
        signed_out_view(tree)
        t.wait_for("no session in the keyring", lambda: kept_session() == "", timeout=15)
        s.app.restart()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        if not panel_shown(tree):
            t.key("alt+space")
        signed_out_view(tree)
        assert kept_session() == "", "a renewal brought the session back"
        s.shot("signed out across a renewal")

        # Sign out while the keyring does not answer: the removal is asked again until it
        # answers, and the start after it is signed out.
        s.account.lifetime = 3600
        signed_in(s, tree)
        t.wait_for("the session in the keyring", lambda: kept_session() != "", timeout=15)
        keyring = int(os.environ["WD_KEYRING_PID"])
        mark = os.path.join(s.app.home, "account-signed-out.json")
        settings = account_pane(tree, icon)
        os.kill(keyring, signal.SIGSTOP)
        try:
            t.press(settings.find("push button", "Sign out", showing=True, timeout=20))
            if not panel_shown(tree):
                t.key("alt+space")
            signed_out_view(tree)
            assert os.path.exists(mark), "the sign-out was not marked before the keyring was asked"
            s.app.wait_for_log(r"The account session could not be removed from the secret store", timeout=60)
        finally:
            os.kill(keyring, signal.SIGCONT)
        # Asked again while it did not answer: once it answers, the removal lands in this run.
        answered = time.monotonic()
        t.wait_for("the session gone from the keyring without a restart", lambda: kept_session() == "", timeout=60)
        t.wait_for("the sign-out's mark gone without a restart", lambda: not os.path.exists(mark), timeout=15)
        print(f"The sign-out landed in the keyring {time.monotonic() - answered:.1f} s after it answered again")
        s.app.restart()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        if not panel_shown(tree):
            t.key("alt+space")
        signed_out_view(tree)
        t.wait_for("the session gone from the keyring", lambda: kept_session() == "", timeout=30)
        t.wait_for("the sign-out's mark gone", lambda: not os.path.exists(mark), timeout=15)
        s.shot("signed out after a keyring that did not answer")

        # Quit while a renewal is held: the program ends without waiting for the service.
        s.account.lifetime = 30
        s.account.renewals_held = None
        signed_in(s, tree)
        held = sign_out_held(s, tree, icon)
        began = time.monotonic()
        try:
            open_from_tray(icon, "Quit Tovik")
            s.app.wait_for_exit(timeout=60)
        finally:
            held.set()
        took = time.monotonic() - began
        print(f"Quit with a renewal held ended the program in {took:.2f} s")
        assert took < 5, f"Quit waited {took:.1f} s for the held renewal"
    print("ok")


if __name__ == "__main__":
    main()
