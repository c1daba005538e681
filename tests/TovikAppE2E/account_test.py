"""The account end to end, against a loopback account service: signed out, the panel offers
the e-mail code sign-in; signed in there, the chat comes back and the settings window's
Account pane says who is signed in."""

import tovikapp as t
from panel import panel_shown

EMAIL = "someone@example.com"


def open_from_tray(icon, item):
    popups = t.PopupWatch()
    t.click_window(icon, button=1)
    t.press(popups.wait().find("menu item", item))
    popups.close()


def type_into(tree, name, text):
    field = tree.find("text", name, showing=True, timeout=30)
    t.click_node(field)
    t.wait_for(f"{name!r} to have the keyboard", lambda: t.is_focused(field))
    t.type_text(text)
    t.wait_for(f"the text in {name!r}", lambda: t.text_of(field) == text)


def main():
    with t.Session() as s:
        accounts = t.AccountServer("user-1").start()
        try:
            s.app.as_last_user("user-1")
            s.app.env.update({"TOVIK_ACCOUNT_URL": accounts.url, "TOVIK_ACCOUNT_KEY": "test-key"})
            s.app.start()
            icon = s.app.wait_for_tray_icon(timeout=60)
            tree = s.app.accessible()
            t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

            # Signed out, the panel signs in: an address, then the code sent to it.
            type_into(tree, "Your email address", EMAIL)
            s.shot("signed out")
            t.press(tree.find("push button", "Send me a code", showing=True))
            type_into(tree, "The 6-digit code", t.AccountServer.CODE)
            s.shot("code typed")
            t.press(tree.find("push button", "Sign in", showing=True))
            t.wait_for("the chat after signing in", lambda: tree.all("text", "Message", showing=True), timeout=30)
            assert any(path.endswith("/auth/v1/verify") for _, path, _ in accounts.requests), accounts.requests
            s.shot("signed in")

            # The settings window's Account pane says who is signed in.
            open_from_tray(icon, "Settings…")
            settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
            t.press(settings.find(None, "Account", showing=True))
            t.wait_for("the signed-in address in the Account pane",
                       lambda: [n for n in settings.all(showing=True) if EMAIL in (n.name or "")], timeout=30)
            settings.find("push button", "Sign out", showing=True)
            s.shot("account pane")
        finally:
            accounts.stop()
    print("ok")


if __name__ == "__main__":
    main()
