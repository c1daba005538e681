"""The chat panel's doors to the rest of the program: the header's lock when the memory could
not be opened, and a voice notice's button opening the desktop's sound settings, where the microphone is chosen (with no sound server, no microphone is found)."""

import os
import re
import stat

import tovikapp as t
from panel import panel_shown

LOCKED = "The memory is locked. Click to open it."


def fake_settings_program(folder, record):
    """A `gnome-control-center` that writes the panel it was asked for into `record`."""
    os.makedirs(folder, exist_ok=True)
    program = os.path.join(folder, "gnome-control-center")
    with open(program, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{record}"\n')
    os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR)


def recorded(record):
    try:
        with open(record) as f:
            return f.read().split()
    except OSError:
        return None


def hold_to_talk(tree):
    """Holds the talk control until the notice that no microphone was found shows."""
    talk = tree.find(None, "Hold to talk", showing=True)
    x, y, w, h = t.node_extents(talk)
    t.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
    t.run(["xdotool", "mousedown", "1"])
    try:
        t.wait_for("the notice that no microphone was found",
                   lambda: tree.all("label", re.compile("^No microphone found"), showing=True), timeout=60)
    finally:
        t.run(["xdotool", "mouseup", "1"])


def main():
    with t.Session() as s:
        # A memory whose key this keyring does not hold: it stays closed, wanting its code.
        os.makedirs(os.path.join(s.app.home, "Memory"))
        with open(os.path.join(s.app.home, "Memory", "vault.json"), "w") as f:
            f.write('{"version":1,"check":"AAAA"}')
        # The settings program's folder is on PATH from the start; the program comes later.
        tools = os.path.join(s.app.home, "bin")
        os.makedirs(tools)
        record = os.path.join(s.app.home, "settings-opened.txt")
        s.app.env["PATH"] = tools + os.pathsep + s.app.env.get("PATH", "")
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # The header shows the lock, which says why.
        memory = tree.find("push button", "Memory", showing=True, timeout=30)
        assert memory.description == LOCKED, memory.description
        s.shot("memory locked")

        # Held without a microphone, the talk control says so. With no settings program on this
        # desktop, no button offers what cannot open.
        hold_to_talk(tree)
        s.shot("no microphone, no settings program")
        assert not tree.all("push button", "Open Settings", showing=True), "a button that opens nothing"

        # With one, the notice's button opens the desktop's sound settings, as its sentence says.
        fake_settings_program(tools, record)
        hold_to_talk(tree)
        t.press(tree.find("push button", "Open Settings", showing=True, timeout=30))
        s.shot("no microphone")
        assert t.wait_for("the desktop's settings opened", lambda: recorded(record), timeout=20) == ["sound"]
    print("ok")


if __name__ == "__main__":
    main()
