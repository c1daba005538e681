"""What a screen reader's user hears of the notices that come after a start or an action, with
Orca listening on a desktop without a tray. The panel's notice that there is no tray is said
whole as it opens, once, with its OK taking the keyboard; Escape closes it. On a full disk, a
setting changed in the Settings window brings the line saying the settings couldn't be saved:
said once as it comes, not again at the next change the disk refuses, nor as the window shows
another pane; with room again it goes, and when the disk is full again and a change refused, it
comes back and is said again, once (the chat behind, which holds the same notice, says
nothing while the Settings window has the keyboard). The connection check the General pane makes
by itself each time it shows is not said."""

import re

import hostile_disk
import orca
import tovikapp as t
from panel import panel_shown

NOTICE = "This desktop has no tray, so Tovik shows no icon there. Press Alt+Space to show or hide this panel."
NOT_SAVED = "Your settings couldn't be saved to disk (it may be full or read-only)."
REFUSED = r"saves: settings not written, to be tried again"


def times_said(reader, words, since):
    return len([line for line in reader.spoken(since) if words in line])


def refused_writes(s):
    return len(re.findall(REFUSED, s.app.log()))


def open_settings(tree):
    popups = t.PopupWatch()
    t.click_node(tree.find("push button", "Menu", showing=True, timeout=20))
    menu = popups.wait()
    popups.close()
    t.press(menu.find("menu item", "Settings…"))
    return t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))


def main():
    with hostile_disk.SmallDisk("24m") as disk, t.Session() as s, orca.ScreenReader(s.artefacts) as reader:
        disk.carry(s.app)
        mark = reader.mark()
        s.app.start()
        tree = s.app.accessible(timeout=60)
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # The notice is said as it opens, its OK has the keyboard, and Escape closes it.
        ok = tree.find("push button", "OK", showing=True, timeout=30)
        reader.wait_for_speech(NOTICE, since=mark, timeout=30)
        t.wait_for("OK to have the keyboard", lambda: t.is_focused(ok), timeout=20)
        reader.wait_for_speech("OK", since=mark, timeout=10)
        s.shot("no tray notice heard")
        t.key("Escape")
        t.wait_for("the notice to go", lambda: not tree.all("push button", "OK", showing=True), timeout=20)
        assert times_said(reader, NOTICE, mark) == 1, f"the notice said {times_said(reader, NOTICE, mark)} times: " \
                                                      f"{reader.spoken(mark)}"

        # A setting the full disk refuses: the line is said once as it comes.
        settings = open_settings(tree)
        t.press(settings.find(None, "Voice", showing=True, timeout=15))
        aloud = settings.find("check box", "Read replies aloud", showing=True, timeout=15)
        disk.fill()
        reader.settle()
        mark = reader.mark()
        refused = refused_writes(s)
        t.press(aloud)
        settings.find("label", re.compile("^" + re.escape(NOT_SAVED)), showing=True, timeout=30)
        reader.wait_for_speech(NOT_SAVED, since=mark, timeout=30)
        s.shot("settings warning heard")
        # Refused again, and the window showing another pane: not said again.
        t.wait_for("the first write refused", lambda: refused_writes(s) > refused, timeout=30)
        refused = refused_writes(s)
        t.press(aloud)
        t.wait_for("the next write refused too", lambda: refused_writes(s) > refused, timeout=30)
        t.press(settings.find(None, "General", showing=True, timeout=15))
        t.press(settings.find(None, "Voice", showing=True, timeout=15))
        settings.find("check box", "Read replies aloud", showing=True, timeout=15)
        t.wait_for("a later try refused", lambda: refused_writes(s) > refused + 1, timeout=60)
        assert times_said(reader, NOT_SAVED, mark) == 1, \
            f"the line said {times_said(reader, NOT_SAVED, mark)} times: {reader.spoken(mark)}"
        # Nor the connection check the General pane makes by itself as it shows again.
        assert not reader.said("Connected.", since=mark), reader.spoken(mark)

        # Room again: the line goes. Full once more and a change refused: it comes and is said again.
        disk.free()
        t.wait_for("the line to go", lambda: not settings.all("label", re.compile("^" + re.escape(NOT_SAVED)),
                                                               showing=True), timeout=60)
        disk.fill()
        reader.settle()
        mark = reader.mark()
        t.press(aloud)
        settings.find("label", re.compile("^" + re.escape(NOT_SAVED)), showing=True, timeout=30)
        reader.wait_for_speech(NOT_SAVED, since=mark, timeout=30)
        # Once: not again from the chat behind the window, which holds the same notice.
        reader.settle()
        assert times_said(reader, NOT_SAVED, mark) == 1, \
            f"the line said {times_said(reader, NOT_SAVED, mark)} times: {reader.spoken(mark)}"

        disk.free()
        print("said:\n  " + "\n  ".join(reader.spoken()))
    print("ok")


if __name__ == "__main__":
    main()
