"""What a blind user hears when something ends, with Orca on the test desktop. A note kept from
the capture bar with Return is said as kept, once, though the bar closes as it would when
dismissed. A terminal tab that ends leaves the keyboard in what takes its place, and Orca says
where it is: "exit" in one of two tabs lands in the other tab's command field, "exit" in the
last one in the chat's message field; so do Close Terminal from the face's menu opened by the
keyboard and by the pointer."""

import re
import time

import orca
import tovikapp as t
from panel import CAPTURE_KEY, PANEL_KEY, panel_shown
from terminal_tab_test import new_terminal, output, run

FACE = re.compile(r"Choose a Tovik\.$")
NOTE = "Gate code is 9911"
KEPT = "Kept for Tovik."


def settled(reader, mark, quiet=1.5, timeout=60):
    """Waits until Orca has said something since `mark` and then nothing for `quiet` seconds."""
    end = time.monotonic() + timeout
    count, since = -1, time.monotonic()
    while time.monotonic() < end:
        now = len(reader.spoken(mark))
        if now != count:
            count, since = now, time.monotonic()
        elif count > 0 and time.monotonic() - since >= quiet:
            return
        time.sleep(0.1)
    raise t.HarnessError(f"Orca never fell quiet: {reader.spoken(mark)[-10:]}")


def focused_name(focus, tree):
    """The name of what has the keyboard, from the watch's events or else from the tree."""
    name = focus.name()
    if name:
        return name
    found = [n for n in tree.all(showing=True) if t.is_focused(n)]
    return found[0].name if found else None


def lands_in(s, reader, focus, tree, name, said, mark, what):
    """The keyboard reaches the node `name` and Orca says `said` after `mark`."""
    try:
        t.wait_for(f"the keyboard in {name!r} after {what}", lambda: focused_name(focus, tree) == name, timeout=30)
        reader.wait_for_speech(said, since=mark, timeout=30)
    except t.HarnessError as e:
        raise t.HarnessError(f"{e}\nafter {what}: focus on {focused_name(focus, tree)!r}; Orca said "
                             f"{reader.spoken(mark)}") from None
    s.app._check_running()
    s.shot(what)


def close_from_menu(reader, tree, by_keys):
    """Close Terminal from the face's menu; each step heard before the next, as a person who
    listens goes."""
    popups = t.PopupWatch()
    face = tree.find("push button", FACE, showing=True)
    if by_keys:
        mark = reader.mark()
        face.queryComponent().grabFocus()
        t.wait_for("the face to have the keyboard", lambda: t.is_focused(face))
        reader.wait_for_speech("Choose a Tovik", since=mark, timeout=30)
        t.key("Menu")
        menu = popups.wait()
        menu.find("menu item", "Close Terminal")
        # The last item of the menu, reached from its top by Up.
        mark = reader.mark()
        t.key("Up")
        reader.wait_for_speech("Close Terminal", since=mark, timeout=30)
        t.key("Return")
    else:
        t.click_node(face, button=3)
        t.click_node(popups.wait().find("menu item", "Close Terminal"))
    popups.close()


def main():
    with t.Session() as s, orca.ScreenReader(s.artefacts) as reader:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # A note kept with Return: "Kept" said once, though the bar closes.
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))
        t.key(CAPTURE_KEY)
        field = tree.find("text", "Capture text", showing=True, timeout=30)
        t.wait_for("the capture bar to have the keyboard", lambda: t.is_focused(field), timeout=15)
        mark = reader.mark()
        t.type_text(NOTE)
        t.wait_for("the note in the bar", lambda: t.text_of(field) == NOTE)
        # Return once the typing has been heard, as a person who listens presses it.
        settled(reader, mark)
        mark = reader.mark()
        t.key("Return")
        reader.wait_for_speech(KEPT, since=mark, timeout=30)
        t.wait_for("the bar to close", lambda: not tree.all("text", "Capture text", showing=True), timeout=30)
        time.sleep(2)
        kept = [line for line in reader.spoken(mark) if KEPT in line]
        assert len(kept) == 1, f"the keep said {len(kept)} times: {reader.spoken(mark)}"
        t.key(PANEL_KEY)
        t.wait_for("the panel again", lambda: panel_shown(tree), timeout=30)

        focus = t.FocusWatch()
        try:
            # "exit" in one of two tabs, then in the last.
            new_terminal(tree)
            run(s, tree, "echo fir\"\"st")
            new_terminal(tree)
            mark = reader.mark()
            run(s, tree, "exit")
            t.wait_for("the first tab shown again", lambda: "first" in output(tree), timeout=30)
            lands_in(s, reader, focus, tree, "Command", "Command text", mark, "exit in one of two")
            mark = reader.mark()
            run(s, tree, "exit")
            t.wait_for("no terminal shown", lambda: not tree.all(None, "Terminal output", showing=True), timeout=30)
            lands_in(s, reader, focus, tree, "Message", "Message text", mark, "exit in the last")

            # Close Terminal from the face's menu, by the keyboard and by the pointer.
            for by_keys in (True, False):
                mark = reader.mark()
                new_terminal(tree)
                reader.wait_for_speech("Command text", since=mark, timeout=30)
                mark = reader.mark()
                close_from_menu(reader, tree, by_keys)
                t.wait_for("no terminal shown", lambda: not tree.all(None, "Terminal output", showing=True),
                           timeout=30)
                lands_in(s, reader, focus, tree, "Message", "Message text", mark,
                         "closed from the menu by " + ("keys" if by_keys else "the pointer"))
        finally:
            focus.close()
    print("ok")


if __name__ == "__main__":
    main()
