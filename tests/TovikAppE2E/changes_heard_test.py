"""A proposed file change with Orca listening, while the program is in front: the panel's bar
is said as it comes up, and the Changes window that opens by itself comes up whole on the
screen, clear of the panel where there is room beside it and above it where there is not, and
is heard: its title, the control the keyboard is in, and each control Tab reaches."""

import os
import re
import tempfile
import time

import orca
import tovikapp as t
from panel import panel_shown, send

BEFORE = "first line\nsecond line\nthird line\n"


def edit(old, new):
    return [{"name": "project_edit", "arguments": {"project": "demo", "path": "notes.txt", "old_text": old,
                                                   "new_text": new}}]


def frame_of(window):
    """The window's frame on the screen (x, y, width, height): its client area and the frame
    the window manager put around it."""
    x, y, width, height = t.window_geometry(window)
    out = t.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], check=False)
    found = re.search(r"= (\d+), (\d+), (\d+), (\d+)", out)
    left, right, top, bottom = (int(v) for v in found.groups()) if found else (0, 0, 0, 0)
    return x - left, y - top, width + left + right, height + top + bottom


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def screen_size():
    width, height = t.run(["xdotool", "getdisplaygeometry"]).split()
    return int(width), int(height)


def stacking():
    """The managed windows from the bottom of the stack to its top."""
    out = t.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


def panel_window(s):
    return next(w for w in t.visible_windows_of(s.app.pid, "^Tovik$") if min(t.window_geometry(w)[2:]) >= 300)


def changes_window(s):
    return t.wait_for("the Changes window on the screen",
                      lambda: (t.visible_windows_of(s.app.pid, "^Changes$") or [None])[0], timeout=30)


def proposed(s, tree, reader, count, words):
    """Sends `words`, whose answer proposes a change; checks what is heard as the bar comes up
    and the window opens by itself; gives the window's tree node."""
    mark = reader.mark()
    send(tree, words)
    s.model.wait_for_requests(count, timeout=60)
    tree.find(None, "File change waiting", showing=True, timeout=60)
    reader.wait_for_speech(re.compile(r"Tovik wants to change a file\. demo/notes\.txt.*Nothing is written until you "
                                      r"apply it\."), since=mark)
    window = t.Accessible(tree.find("filler", "Changes", showing=True, timeout=30))
    window.find("push button", "Apply", showing=True, timeout=30)
    # Its title and the control the keyboard landed in.
    reader.wait_for_in_order(re.compile(r"^Changes\.?$"), "Line changes", since=mark)
    return window


def main():
    project = tempfile.mkdtemp(prefix="tovik-project-", dir=os.environ.get("WD_DIR"))
    notes = os.path.join(project, "notes.txt")
    with open(notes, "w") as f:
        f.write(BEFORE)

    with t.Session() as s, orca.ScreenReader(s.artefacts) as reader:
        s.app.write_settings({"projects": [{"name": "demo", "path": project, "isDefault": True, "notes": ""}]})
        # Where the panel is; whether the window then has room beside it. The program starts
        # again for each, so the window is made anew.
        for count, (where, moved_to) in enumerate((("in the middle", None), ("at the left", (0, 60)))):
            s.model.reply(edit("second line\n", "second line, revised\n"))
            s.model.reply("Left as it was.")
            if count:
                s.app.restart()
            else:
                s.app.start()
            s.app.wait_for_tray_icon(timeout=60)
            tree = s.app.accessible()
            t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
            width, height = screen_size()
            panel = panel_window(s)
            if moved_to:
                t.run(["xdotool", "windowmove", "--sync", str(panel), str(moved_to[0]), str(moved_to[1])])
                t.wait_for("the panel moved", lambda: frame_of(panel)[0] <= moved_to[0] + 10, timeout=10)

            window = proposed(s, tree, reader, 2 * count + 1, "Revise the second line of my notes")
            changes = changes_window(s)
            frame, panel_frame = frame_of(changes), frame_of(panel)
            s.shot(f"review with the panel {where}")
            assert 0 <= frame[0] and frame[0] + frame[2] <= width and 0 <= frame[1] and frame[1] + frame[3] <= height, \
                f"the Changes window {frame} is not whole on the {width}x{height} screen"
            if moved_to:
                assert not overlap(frame, panel_frame), f"the Changes window {frame} lies over the panel {panel_frame}"
            else:
                # No room beside the panel: the window comes up over it, above it.
                t.wait_for("the Changes window above the panel",
                           lambda: stacking().index(changes) > stacking().index(panel), timeout=10)
                # Tab, at a person's pace, is heard control by control.
                for name in ("Edit Before Applying push button", "Reason", "Reject push button",
                             "Apply push button"):
                    mark = reader.mark()
                    t.key("Tab")
                    reader.wait_for_speech(name, since=mark, timeout=15)
                    time.sleep(0.3)
            t.press(window.find("push button", "Reject", showing=True))
            s.model.wait_for_requests(2 * count + 2, timeout=60)
            with open(notes) as f:
                assert f.read() == BEFORE, "a rejected change was written"


if __name__ == "__main__":
    main()
