"""The account from the panel, against a loopback account service over https: nobody signed
in, the panel shows the sign-in in place of the chat; an address typed there has a code sent,
the link from the e-mail handed to the program as the browser hands it signs in, and the
settings window's Account pane then says who is signed in and how much room the account uses."""

import tovikapp as t
from panel import panel_shown, settings_pane, start_to_panel

EMAIL = "sam@example.com"


def texts(node):
    """Every text shown under `node`."""
    return [t.text_of(n) for n in t._walk(node) if n.getState().contains(t._pyatspi().STATE_SHOWING)]


def enabled(node):
    return node.getState().contains(t._pyatspi().STATE_ENABLED)


def main():
    with t.Session(account=True) as s:
        s.app.write_settings({"skin": "midnight"})
        icon, tree = start_to_panel(s)

        # Nobody is signed in: the sign-in stands where the chat would be.
        signed_out = tree.find(None, "Sign in to Tovik", showing=True, timeout=30)
        t.wait_for("the signed-out view's words", lambda: any(
            "your conversations and your memory are put away" in text for text in texts(signed_out)))
        assert not tree.all("text", "Message", showing=True), "the composer shows while nobody is signed in"
        address = tree.find("text", "Your email address", showing=True)
        send = tree.find("push button", "Send me a code", showing=True)
        assert not enabled(send), "Send me a code is enabled with no address typed"
        s.shot("signed out")

        t.click_node(address)
        t.wait_for("the address field to have the keyboard", lambda: t.is_focused(address))
        t.type_text(EMAIL)
        t.wait_for("Send me a code enabled", lambda: enabled(send))
        t.press(send)
        t.wait_for("the code asked for at the account service", lambda: EMAIL in s.account.codes_sent_to, timeout=30)
        t.wait_for("the code step", lambda: any(f"A code was sent to {EMAIL}." == text for text in texts(signed_out)),
                   timeout=30)
        tree.find("text", "The 6-digit code", showing=True)
        s.shot("code sent")

        # The link in the e-mail, opened in the browser, reaches the running program.
        assert s.app.hand_link(s.account.sign_in_link(EMAIL)) == 0, "the second start did not hand the link over"
        t.wait_for("the code checked at the account service",
                   lambda: ("POST", "/auth/v1/verify") in s.account.paths(), timeout=30)
        # Signed in, an account without a memory in it offers to take this one, in the panel's
        # dark skin (its background shows in the sheet's corner); put off here.
        later = tree.find("push button", "Not now", showing=True, timeout=30)
        sheet = t.Accessible(tree.find(None, "Your memory", showing=True, timeout=30))
        x, y, w, h = t.node_extents(sheet.app)
        t.wait_for("the Your memory sheet drawn dark", lambda: sum(t.screen_pixel(x + 6, y + 6)) < 3 * 80, timeout=10)
        t.press(later)
        s.shot("memory offer put off")

        settings = settings_pane(tree, icon, "Account")
        pane = t.wait_for("the Account pane filled", lambda: [
            node for node in settings.all(None, "Your account", showing=True)], timeout=20)[0]
        t.wait_for("the signed-in address and the room used", lambda: {EMAIL, "1.5 MB of 1 GB"} <= set(texts(pane)),
                   timeout=30)
        settings.find("push button", "Sign out", showing=True)
        assert not settings.all("text", "Email address", showing=True), "the pane still asks for an address"
        s.shot("account pane")

        # The panel, still up behind the settings, now holds the chat.
        assert panel_shown(tree), "the panel went away on signing in"
        tree.find("text", "Message", showing=True, timeout=20)
        assert not tree.all(None, "Sign in to Tovik", showing=True), "the sign-in still shows once signed in"
        s.shot("chat once signed in")
    print("ok")


if __name__ == "__main__":
    main()
