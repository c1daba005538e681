"""A Wayland desktop with the global shortcuts portal and no tray: the panel key is bound through it
with the user's key as its preferred trigger; the desktop binds another key, and the no-tray
notice names that one, as does the panel key's picker in Settings; the portal's key press shows
the panel, a stranger's forged press does nothing; a key the user binds later is followed, by the
picker too."""

import json
import os
import re
import subprocess

import tovikapp as t
from assistants_test import scroll_into_view
from panel import PANEL_KEY, panel_shown

PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "desktop", "fake_shortcut_portal.py")


def portal_call(method):
    out = t.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                 "/org/freedesktop/portal/desktop", "--method", "org.tovik.FakePortal." + method])
    assert "true" in out, out


def binds(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        calls = [json.loads(line) for line in f if line.strip()]
    return [c["shortcuts"][0] for c in calls if c["call"] == "BindShortcuts"]


def open_settings(tree):
    popups = t.PopupWatch()
    t.click_node(tree.find("push button", "Menu", showing=True, timeout=20))
    menu = popups.wait()
    popups.close()
    t.press(menu.find("menu item", "Settings\u2026"))
    settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
    t.press(settings.find(None, "General", showing=True, timeout=15))
    return settings


def main():
    with t.Session() as s:
        log = os.path.join(s.artefacts, "portal.log")
        if os.path.exists(log):
            os.remove(log)
        # The user picks Ctrl+Alt+T in the desktop's dialog, not the Alt+Space asked for.
        portal = subprocess.Popen(["/usr/bin/python3", PORTAL, "--log", log, "--bound", "Ctrl+Alt+T"],
                                  stdout=subprocess.PIPE, text=True)
        try:
            assert portal.stdout.readline().startswith("ready")
            # A Wayland session of a desktop other than GNOME: no custom shortcut is offered.
            s.app.env.update({"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "KDE"})
            s.app.start()
            tree = s.app.accessible(timeout=60)
            t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
            s.app.wait_for_log(r"shortcuts portal gives the panel key Ctrl\+Alt\+T", timeout=30)
            assert binds(log) == [{"id": "panel", "description": "Show or hide Tovik's panel",
                                   "preferred_trigger": "ALT+space"}], binds(log)
            # The notice names the key the desktop bound, not the one asked for.
            notice = tree.find("label", re.compile(r"^This desktop has no tray"), showing=True, timeout=30)
            assert "Press Ctrl+Alt+T to show or hide this panel." in notice.name, notice.name
            assert "Alt+Space" not in notice.name, notice.name
            s.shot("no-tray notice naming the bound key")
            t.press(tree.find("push button", "OK", showing=True))
            t.wait_for("the notice to go", lambda: not tree.all("label", re.compile("^This desktop has no tray"),
                                                                   showing=True))

            t.key(PANEL_KEY)
            t.wait_for("the panel to hide", lambda: not panel_shown(tree))
            portal_call("ForgedPress")
            portal_call("Press")
            t.wait_for("the panel shown by the portal's key", lambda: panel_shown(tree), timeout=20)
            s.shot("panel shown by the portal key")
            # Only the portal's presses count: a forged one before a real one would leave it shown.
            portal_call("ForgedPress")
            portal_call("Press")
            t.wait_for("the panel hidden by the portal's key", lambda: not panel_shown(tree), timeout=20)
            # The panel key's picker in Settings names the key bound too, not the one stored.
            portal_call("Press")
            t.wait_for("the panel shown by the portal's key", lambda: panel_shown(tree), timeout=20)
            settings = open_settings(tree)
            settings.find("combo box", "Ctrl+Alt+T", showing=True, timeout=30)
            assert not settings.all("combo box", "Alt+Space", showing=True)
            # The user binds another key in the desktop's settings: followed, by the open picker too.
            portal_call("Rebind")
            s.app.wait_for_log(r"shortcuts portal now gives the panel key Super\+T", timeout=20)
            picker = settings.find("combo box", "Super+T", showing=True, timeout=30)
            scroll_into_view(settings, picker)
            s.shot("picker naming the key bound later")
        finally:
            portal.kill()
            portal.wait()


if __name__ == "__main__":
    main()
