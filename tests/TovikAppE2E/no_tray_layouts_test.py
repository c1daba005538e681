"""Without a tray, the Menu is reachable in the layouts that hide the panel's header: the
setup prompt (no model chosen yet) and the signed-out view. Each time the Menu opens by its
accessible action and Quit is chosen by its own, as a screen reader's user does."""

import tovikapp as t
from panel import panel_shown


def quit_from_menu_bar(s, tree, what):
    popups = t.PopupWatch()
    t.act(tree.find("push button", "Menu", showing=True, timeout=30), "ShowMenu")
    menu = popups.wait()
    s.shot(f"menu in the {what}")
    quit_item = menu.find("menu item", "Quit Tovik")
    t.press(quit_item)
    popups.close()
    assert s.app.wait_for_exit(timeout=30) == 0, f"Quit from the {what}'s Menu"


def main():
    with t.Session(account=True) as s:
        # Told at an earlier start: no notice stands over the panel.
        s.app._write_preference("TovikNoTrayTold", True)

        # The setup layout: set up once, but no model chosen, and no account service.
        account = {key: s.app.env.pop(key) for key in ("TOVIK_ACCOUNT_URL", "TOVIK_ACCOUNT_KEY")}
        user_settings, s.app.settings_key = s.app.settings_key, "settings"
        s.app.write_settings({"backend": "openai", "model": "", "openAIBaseURL": s.model.base_url,
                              "setupDone": True})
        s.app.start()
        tree = s.app.accessible(timeout=60)
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        tree.find("push button", "Open Settings", showing=True, timeout=30)
        quit_from_menu_bar(s, tree, "setup layout")

        # The signed-out view, with the account service and nobody signed in.
        s.app.env.update(account)
        s.app.settings_key = user_settings
        s.app.start()
        tree = s.app.accessible(timeout=60)
        tree.find(None, "Sign in to Tovik", showing=True, timeout=30)
        quit_from_menu_bar(s, tree, "signed-out view")
    print("ok")


if __name__ == "__main__":
    main()
