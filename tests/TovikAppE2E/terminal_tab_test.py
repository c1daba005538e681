"""Terminal tabs in the chat panel, through the accessibility tree and real keys: a tab opened
from the header's Add menu (by its action, then by clicks), a command typed and run by the
shell, its output read back from the tab. A line holding a secret runs whole yet is on no
process's command line, which every user of the computer can read. Every way a command or a
tab ends leaves the program running and answering: Stop and Control-C on a running command, a
command that hides what is typed, "exit" in one of two tabs and then in the last one, and
Close Terminal from the header's tab menu. Ctrl+V in the command field while the clipboard's
owner never answers leaves the window answering and says so; a copy that works then pastes, by
the keys and by the field's right-click menu."""

import os
import re

import tovikapp as t
from hostile import StallProbe
from panel import offer_clipboard, panel_shown
from silent_clipboard_test import NO_ANSWER, SilentOwner

FACE = re.compile(r"Choose a Tovik\.$")


def command_lines_holding(secret):
    """The command lines of every process that hold `secret`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read()
        except OSError:
            continue
        if secret.encode() in line:
            found.append(line.replace(b"\0", b" ").decode(errors="replace")[:200])
    return found


def new_terminal(tree, by_action=False):
    popups = t.PopupWatch()
    t.click_node(tree.find(None, "Add", showing=True))
    item = popups.wait().find("menu item", "New Terminal")
    if by_action:
        t.press(item)
    else:
        # Clicked, so the menu closes as it does for a person.
        t.click_node(item)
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

        command = new_terminal(tree, by_action=True)
        tree.find(None, "Terminal output", showing=True)
        s.shot("terminal opened")

        # The shell works the sum out: its answer is in no typed text.
        run(s, tree, "echo tovik-$((6*7))")
        t.wait_for("the command's output in the tab", lambda: "tovik-42" in output(tree), timeout=30)
        t.wait_for("the field empty for the next command", lambda: t.text_of(command) == "")
        s.shot("command run")

        # Ctrl+V in the field while the clipboard's owner never answers: the window keeps
        # answering and the tab says so; then a copy that works is pasted and runs.
        t.click_node(command)
        t.wait_for("the command field to have the keyboard", lambda: t.is_focused(command))
        owner = SilentOwner()
        try:
            probe = StallProbe()
            t.key("ctrl+v")
            t.type_text("echo still")
            t.wait_for("the typing in the field", lambda: t.text_of(command) == "echo still", timeout=15)
            tree.find(None, NO_ANSWER, showing=True, timeout=30)
            silent = probe.stop()
            s.shot("paste: the clipboard did not answer")
        finally:
            owner.close()
        # Here, not at the top: those tests take this one's steps.
        from hostile_clipboard_test import OPTIMISED_MS, SANITIZED_MS
        from hostile_replies_test import sanitized
        bound = SANITIZED_MS if sanitized(s.app.binary) else OPTIMISED_MS
        print(f"Ctrl+V in the command field, silent owner: longest stall {silent:.0f} ms (bound {bound} ms)", flush=True)
        assert silent <= bound, f"the paste held the window {silent:.0f} ms"
        holder = offer_clipboard(" pasted-$((2+3))")
        try:
            t.key("ctrl+v")
            t.wait_for("the pasted text", lambda: t.text_of(command) == "echo still pasted-$((2+3))", timeout=30)
        finally:
            holder.terminate()
            holder.wait()
        t.key("Return")
        t.wait_for("the pasted command's output", lambda: "still pasted-5" in output(tree), timeout=30)
        # The field's right-click menu pastes the same way.
        holder = offer_clipboard("echo menu-$((3+4))")
        try:
            popups = t.PopupWatch()
            t.click_node(command, button=3)
            menu = popups.wait()
            popups.close()
            s.shot("paste: the field's menu")
            t.click_node(menu.find("menu item", "Paste"))
            t.wait_for("the text pasted from the menu", lambda: t.text_of(command) == "echo menu-$((3+4))", timeout=30)
        finally:
            holder.terminate()
            holder.wait()
        t.key("Return")
        t.wait_for("the output of the command pasted from the menu", lambda: "menu-7" in output(tree), timeout=30)

        # A secret typed into a line: the shell has it while the command runs, no command line
        # does. Stop then ends it.
        secret = "tok-5f2e9c41"
        run(s, tree, f"export API_TOKEN={secret}; echo started-${{#API_TOKEN}}; sleep 600")
        t.wait_for("the line running", lambda: "started-12" in output(tree), timeout=30)
        holding = command_lines_holding(secret)
        assert not holding, f"the secret is on a command line: {holding}"
        t.wait_for("the command to run", lambda: running(tree), timeout=30)
        t.click_node(tree.find("push button", "Stop", showing=True))
        t.wait_for("the command stopped by the button", lambda: not running(tree), timeout=30)
        alive_and_answering(s, tree, "stopped by button")

        new_terminal(tree)
        t.wait_for("the second tab, empty", lambda: "tovik-42" not in output(tree), timeout=30)

        # Control-C on a command that would run for ten minutes.
        run(s, tree, "sleep 600")
        t.wait_for("the command to run", lambda: running(tree), timeout=30)
        t.key("ctrl+c")
        t.wait_for("the command stopped by keys", lambda: not running(tree), timeout=30)
        alive_and_answering(s, tree, "stopped by keys")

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
        t.wait_for("the first tab shown again", lambda: "tovik-42" in output(tree), timeout=30)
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
