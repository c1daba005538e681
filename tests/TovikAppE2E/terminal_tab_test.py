"""A terminal tab in the chat panel: opened from the header's Add menu, a command typed into
it and run by the shell, its output read back from the tab, all through the accessibility
tree and real keys. A line holding a secret runs whole yet is on no process's command line,
which every user of the computer can read."""

import os

import tovikapp as t
from panel import panel_shown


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


def main():
    with t.Session() as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        popups = t.PopupWatch()
        t.click_node(tree.find(None, "Add", showing=True))
        t.press(popups.wait().find("menu item", "New Terminal"))
        popups.close()
        command = tree.find("text", "Command", showing=True, timeout=30)
        output = tree.find(None, "Terminal output", showing=True)
        s.shot("terminal opened")

        # The shell works the sum out: its answer is in no typed text.
        t.click_node(command)
        t.wait_for("the command field to have the keyboard", lambda: t.is_focused(command))
        t.type_text("echo tovik-$((6*7))")
        t.wait_for("the typed command", lambda: t.text_of(command) == "echo tovik-$((6*7))")
        t.key("Return")
        t.wait_for("the command's output in the tab", lambda: "tovik-42" in t.text_of(output), timeout=30)
        t.wait_for("the field empty for the next command", lambda: t.text_of(command) == "")
        s.shot("command run")

        # A secret typed into a line: the shell has it while the command runs, no command line does.
        secret = "tok-5f2e9c41"
        line = f"export API_TOKEN={secret}; echo started-${{#API_TOKEN}}; sleep 40"
        t.type_text(line)
        t.wait_for("the typed line", lambda: t.text_of(command) == line)
        t.key("Return")
        t.wait_for("the line running", lambda: "started-12" in t.text_of(output), timeout=30)
        holding = command_lines_holding(secret)
        assert not holding, f"the secret is on a command line: {holding}"
    print("ok")


if __name__ == "__main__":
    main()
