"""Every way a terminal tab's command or the tab itself ends leaves the program running: Stop
and Control-C on a running command, a command that hides what is typed, "exit" typed in one
of two tabs and then in the last one, and Close Terminal from the header's tab menu. All
through the accessibility tree and real keys."""

import re

import tovikapp as t
from panel import panel_shown

FACE = re.compile(r"Choose a Tovik\.$")


def new_terminal(tree):
    popups = t.PopupWatch()
    t.click_node(tree.find(None, "Add", showing=True))
    # Clicked, so the menu closes as it does for a person.
    t.click_node(popups.wait().find("menu item", "New Terminal"))
    popups.close()
    return tree.find("text", "Command", showing=True, timeout=30)


def command_field(tree):
    """The shown tab's field: a text, or a password text while a command hides typing."""
    found = tree.all("text", "Command", showing=True) + tree.all("password text", "Command", showing=True)
    return found[0] if found else None


def run(s, tree, line):
    field = t.wait_for("the command field", lambda: command_field(tree), timeout=30)
    t.click_node(field)
    t.wait_for("the command field to have the keyboard", lambda: t.is_focused(field))
    t.type_text(line)
    t.wait_for(f"{line!r} typed", lambda: t.text_of(field) == line)
    t.key("Return")
    s.app._check_running()


def output(tree):
    node = tree.find(None, "Terminal output", showing=True, timeout=30)
    return t.text_of(node)


def running(tree):
    return bool(tree.all("push button", "Stop", showing=True))


def alive_and_answering(s, tree, what):
    s.app._check_running()
    # The tree answering shows the program is not only alive but serving its GUI thread.
    t.wait_for(f"the panel after {what}", lambda: panel_shown(tree), timeout=30)
    s.shot(what)


def main():
    with t.Session() as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        new_terminal(tree)
        run(s, tree, "echo first-$((20+1))")
        t.wait_for("the first tab's output", lambda: "first-21" in output(tree), timeout=30)
        new_terminal(tree)
        t.wait_for("the second tab, empty", lambda: "first-21" not in output(tree), timeout=30)

        # Stop, then Control-C, each on a command that would run for ten minutes.
        for stop in ("button", "keys"):
            run(s, tree, "sleep 600")
            t.wait_for("the command to run", lambda: running(tree), timeout=30)
            if stop == "button":
                t.click_node(tree.find("push button", "Stop", showing=True))
            else:
                t.key("ctrl+c")
            t.wait_for(f"the command stopped by {stop}", lambda: not running(tree), timeout=30)
            alive_and_answering(s, tree, f"stopped by {stop}")

        # A command that reads a secret: the field hides it and the answer reaches the command.
        run(s, tree, "read -s -p 'Secret: ' word; echo heard-$word")
        hidden = tree.find("password text", "Command", showing=True, timeout=30)
        t.click_node(hidden)
        t.wait_for("the hidden field to have the keyboard", lambda: t.is_focused(hidden))
        t.type_text("zebra")
        t.key("Return")
        t.wait_for("the hidden answer used", lambda: "heard-zebra" in output(tree), timeout=30)
        t.wait_for("the field shown again", lambda: tree.all("text", "Command", showing=True), timeout=30)
        alive_and_answering(s, tree, "hidden typing")

        # "exit" in one of two tabs: the other is shown.
        run(s, tree, "exit")
        t.wait_for("the first tab shown again", lambda: "first-21" in output(tree), timeout=30)
        alive_and_answering(s, tree, "exit in one of two")

        # "exit" in the last tab: the chat comes back.
        run(s, tree, "exit")
        tree.find("text", "Message", showing=True, timeout=30)
        t.wait_for("no terminal shown", lambda: not tree.all(None, "Terminal output", showing=True))
        alive_and_answering(s, tree, "exit in the last")

        # Close Terminal from the tab menu on the header's face.
        new_terminal(tree)
        popups = t.PopupWatch()
        t.click_node(tree.find("push button", FACE, showing=True), button=3)
        t.click_node(popups.wait().find("menu item", "Close Terminal"))
        popups.close()
        tree.find("text", "Message", showing=True, timeout=30)
        alive_and_answering(s, tree, "close from the menu")
    print("ok")


if __name__ == "__main__":
    main()
