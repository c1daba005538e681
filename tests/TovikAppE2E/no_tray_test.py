"""A desktop without a tray: the panel says so once, ever, and how to reach the program; its header's Menu holds the tray's entries; the panel moves by its header
and stays where it was put, across a hide and a restart; a sheet over it hides with it; Ctrl+Q
quits.

With TOVIK_E2E_TRAY_HOST=silent the desktop has a tray, but a StatusNotifier watcher (a hung panel at
login) holds its bus name and answers nothing: the panel comes as quickly, says there is no tray,
and its Menu holds the tray's entries."""

import os
import re
import subprocess
import sys
import time

import tovikapp as t
from panel import PANEL_KEY, panel_shown

NOTICE = re.compile(r"^This desktop has no tray, so Tovik shows no icon there\. Press Alt\+Space")
SILENT_HOST = os.environ.get("TOVIK_E2E_TRAY_HOST") == "silent"
# Normally under a second; a start that waits on the watcher takes D-Bus's 25 s.
PANEL_WITHIN_S = 12

# Takes the watcher's name and never reads the bus again: every call to it waits for ever.
SILENT_WATCHER = r"""
import dbus, sys, time
bus = dbus.SessionBus()
bus.request_name("org.kde.StatusNotifierWatcher", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
print("held", flush=True)
sys.stdin.read()
"""


def panel_frame(tree):
    return tree.find("frame", "Tovik", showing=True, timeout=30)


def near(a, b, slack=4):
    return abs(a[0] - b[0]) <= slack and abs(a[1] - b[1]) <= slack


def main():
    with t.Session() as s:
        s.app.write_settings({"meetingAlerts": True})
        holder = None
        if SILENT_HOST:
            holder = subprocess.Popen([sys.executable, "-c", SILENT_WATCHER], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
            assert holder.stdout.readline().strip() == "held", "the silent watcher did not take its name"
        try:
            journey(s, holder)
        finally:
            if holder and holder.poll() is None:
                holder.kill()
                holder.wait()
    print("ok")


def journey(s, holder):
    started = time.monotonic()
    s.app.start()
    tree = s.app.accessible(timeout=60)
    t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
    took = time.monotonic() - started
    print(f"panel shown {took:.1f} s after the start", flush=True)
    if SILENT_HOST:
        assert took < PANEL_WITHIN_S, f"the panel came {took:.1f} s after the start: it waited on the tray host"

    # Said once, on the panel, with the way in.
    notice = tree.find("label", NOTICE, showing=True, timeout=30)
    assert "Menu" in notice.name and "Ctrl+Q" in notice.name, notice.name
    s.shot("no tray notice")
    t.press(tree.find("push button", "OK", showing=True))
    t.wait_for("the notice to go", lambda: not tree.all("label", NOTICE, showing=True))

    # The header's menu holds the tray's entries.
    popups = t.PopupWatch()
    t.click_node(tree.find("push button", "Menu", showing=True))
    menu = popups.wait()
    names = [n.name for n in menu.all("menu item")]
    for item in ["Hide Panel", "Keep Something…", "Memory…", "Settings…", "Quit Tovik"]:
        assert item in names, f"{item!r} not in the panel's menu: {names}"
    s.shot("panel menu")
    if SILENT_HOST:
        t.key("Escape")
        popups.close()
        # The watcher gone, the desktop's own tray takes the icon and the Menu goes.
        holder.kill()
        holder.wait()
        t.wait_for("the Menu to go with a tray back", lambda: not tree.all("push button", "Menu", showing=True),
                   timeout=15)
        s.shot("tray back")
        # The rest is the walk of the desktop without a tray.
        composer = tree.find("text", "Message", showing=True)
        t.click_node(composer)
        t.wait_for("the panel to have the keyboard", lambda: t.is_focused(composer))
        t.key("ctrl+q")
        s.app.wait_for_exit(timeout=30)
        return
    t.press(menu.find("menu item", "Keep Something…"))
    popups.close()
    # The capture panel's footer is read out as what it says.
    status = tree.find("label", "Return keeps it in memory. Paste or drop files. Esc closes.", showing=True,
                       timeout=30)
    assert status.description == "Capture status", status.description
    s.shot("capture panel")
    t.click_node(tree.find("text", "Capture text", showing=True))
    t.key("Escape")
    t.wait_for("the capture panel to close", lambda: not status.getState().contains(t._pyatspi().STATE_SHOWING))

    popups = t.PopupWatch()
    t.click_node(tree.find("push button", "Menu", showing=True))
    t.press(popups.wait().find("menu item", "Settings…"))
    popups.close()
    settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))

    # A sheet over the panel goes with it and comes back with it.
    t.press(settings.find(None, "Preferences", showing=True))
    t.press(settings.find("push button", "Show My Day Now", showing=True))
    tree.find(None, "Your day", showing=True, timeout=30)
    t.key(PANEL_KEY)
    t.wait_for("the panel to hide", lambda: not panel_shown(tree))
    t.wait_for("the Today sheet to hide with it", lambda: not tree.all(None, "Your day", showing=True))
    t.key(PANEL_KEY)
    t.wait_for("the panel back", lambda: panel_shown(tree))
    tree.find(None, "Your day", showing=True, timeout=10)
    # The sheet came back with the panel, after the moment a notice would come: told once.
    assert not tree.all("label", NOTICE, showing=True), "the no-tray notice came back with the panel"
    t.press(tree.find("push button", "Done", showing=True))
    t.wait_for("the Today sheet to close", lambda: not tree.all(None, "Your day", showing=True))

    # Dragged by its header, the panel moves and stays there.
    x, y, w, h = t.node_extents(panel_frame(tree))
    header = tree.find("label", "New chat", showing=True)
    hx, hy, hw, hh = t.node_extents(header)
    grab = (hx + hw // 2, hy + hh // 2)
    t.run(["xdotool", "mousemove", str(grab[0]), str(grab[1])])
    t.run(["xdotool", "mousedown", "1"])
    try:
        for step in range(1, 11):
            t.run(["xdotool", "mousemove", str(grab[0] - 15 * step), str(grab[1] + 8 * step)])
    finally:
        t.run(["xdotool", "mouseup", "1"])
    moved = (x - 150, y + 80)
    t.wait_for("the panel where it was dragged",
               lambda: near(t.node_extents(panel_frame(tree))[:2], moved, slack=12), timeout=10)
    placed = t.node_extents(panel_frame(tree))[:2]
    s.shot("panel moved")
    t.key(PANEL_KEY)
    t.wait_for("the panel to hide", lambda: not panel_shown(tree))
    t.key(PANEL_KEY)
    t.wait_for("the panel back where it was put", lambda: panel_shown(tree)
               and near(t.node_extents(panel_frame(tree))[:2], placed))
    t.wait_for("the place kept", lambda: "TovikPanel" in s.app._preferences(), timeout=10)

    # Ctrl+Q in the panel quits.
    composer = tree.find("text", "Message", showing=True)
    t.click_node(composer)
    t.wait_for("the panel to have the keyboard", lambda: t.is_focused(composer))
    t.key("ctrl+q")
    s.app.wait_for_exit(timeout=30)

    # The next start puts the panel where the user left it.
    s.app.start()
    tree = s.app.accessible(timeout=60)
    t.wait_for("the panel after the restart", lambda: panel_shown(tree), timeout=30)
    t.wait_for("the panel where it was left",
               lambda: near(t.node_extents(panel_frame(tree))[:2], placed), timeout=10)
    # Said once: not again at the next start. The Menu is there to reach instead.
    # A notice comes as the panel shows, before keys typed into it after.
    tree.find("push button", "Menu", showing=True, timeout=30)
    composer = tree.find("text", "Message", showing=True)
    t.click_node(composer)
    t.type_text("hi")
    t.wait_for("the word in the composer or the notice again",
               lambda: tree.all("label", NOTICE, showing=True) or t.text_of(composer) == "hi", timeout=20)
    assert not tree.all("label", NOTICE, showing=True), "the no-tray notice came back at a restart"
    s.shot("after restart")


if __name__ == "__main__":
    main()
