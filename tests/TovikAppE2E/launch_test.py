"""The real program from launch to quit: the tray icon and its menu, the global key's tap
and hold, and Quit leaving no process behind."""


import tovikapp as t

MENU_ITEMS = ["Keep Something…", "Memory…", "Settings…", "Quit Tovik"]
PANEL_KEY = "alt+space"


def panel_shown(tree):
    """Whether the chat panel (the program's window of that name) is on screen."""
    return bool(tree.all("frame", "Tovik", showing=True))


def run_xprop(window):
    return t.run(["xprop", "-id", str(window), "WM_NAME", "WM_CLASS", "_NET_WM_WINDOW_TYPE"], check=False) if window else None


def panel_windows(app):
    """The program's visible X windows of panel size (the tray icon and menus are smaller)."""
    return [w for w in t.visible_windows_of(app.pid) if min(t.window_geometry(w)[2:]) >= 300]


def showing(node):
    try:
        return node.getState().contains(t._pyatspi().STATE_SHOWING)
    except Exception:
        return False  # gone from the tree


def open_status_menu(icon, popups):
    t.click_window(icon, button=1)
    return popups.wait()


def former_key_left(secret):
    """The former product (Crestwarden) left its back-end key in the keyring, as an item of its
    own service under the plain "openai" name."""
    t.run(["secret-tool", "store", "--label", "Crestwarden", "xdg:schema", "com.tovik.app.Secret",
           "service", "com.crestwarden.app", "account", "openai"], input=secret, timeout=20)


def present_key(account):
    return t.run(["secret-tool", "lookup", "xdg:schema", "com.tovik.app.Secret", "service", "com.tovik.app",
                  "account", account], check=False, timeout=20).strip()


def hold_panel_key(app, tree, nth, while_held=None):
    """Holds the panel key: the panel shows and talking starts; the release ends it. `nth` counts
    the holds of the run, each logged once as it starts and once as it ends."""
    def logged(line):
        return lambda: app.log().count(line) >= nth
    t.key_down(PANEL_KEY)
    try:
        t.wait_for("the panel during a hold", lambda: panel_shown(tree), timeout=5)
        t.wait_for("talking to start on the hold", logged("Talk key held: talking starts"), timeout=10)
        if while_held:
            while_held()
    finally:
        t.key_up(PANEL_KEY)
    t.wait_for("talking to end on the release", logged("Talk key released: talking ends"), timeout=10)


def main():
    with t.Session() as s:
        former_key_left("sk-former-e2e")
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        popups = t.PopupWatch()
        # With a back end set up, launch ends with the panel in front.
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=20)
        s.shot("launched with the panel")

        # The first launch carried the former key over (off the main thread) before the
        # session's first look-up, which moved it to the model server's own name.
        port = s.model.base_url.split(":")[2].split("/")[0]
        t.wait_for("the former key under the server's name",
                   lambda: present_key(f"openai:127.0.0.1:{port}") == "sk-former-e2e", timeout=20)
        t.wait_for("the carry-over marked done", lambda: s.app._preferences().get("TovikCarriedOver") is True)

        # The status menu opens from a left click on the icon.
        menu = open_status_menu(icon, popups)
        s.shot("status menu")
        names = [n.name for n in menu.all("menu item")]
        for item in ["Hide Panel", *MENU_ITEMS]:
            assert item in names, f"{item!r} not in the status menu: {names}"
        t.key("Escape")
        t.wait_for("the status menu to close", lambda: not showing(menu.app))

        # A tap of the global key hides the visible panel; the next tap shows it again
        # without taking the focus from the program in front.
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide after a tap", lambda: not panel_shown(tree))
        s.shot("panel hidden after a tap")
        other = t.OtherProgram().start()
        t.key(PANEL_KEY)
        t.wait_for("the panel after a second tap", lambda: panel_shown(tree))
        # The key's release must not hide it again: a hold that follows goes through the same
        # key handling, so once its release is logged the tap's is long done.
        hold_panel_key(s.app, tree, 1)
        assert panel_shown(tree), "the panel went away after the tap"
        active = t.active_window()
        assert active == other.window, f"a tap took the focus from the program in front: {active} {run_xprop(active)}"
        other.stop()
        s.shot("panel shown after a second tap")
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))

        # A hold shows the hidden panel and reaches the voice controller; the release ends it.
        hold_panel_key(s.app, tree, 2, lambda: s.shot("panel during a hold"))

        # Quit from the status menu ends the program and every process it started.
        children = t.descendants(s.app.pid)
        menu = open_status_menu(icon, popups)
        t.press(menu.find("menu item", "Quit Tovik"))
        code = s.app.wait_for_exit(timeout=30)
        assert code == 0, f"Tovik ended with {code}:\n{s.app.log()[-2000:]}"
        t.wait_for("every child of Tovik to end", lambda: not [p for p in children if t.is_alive(p)], timeout=10)
        s.shot("after quit")
        assert t.docked_tray_icon(s.app.pid) is None
        popups.close()
    print("ok")


if __name__ == "__main__":
    main()
