"""A terminal tab in the chat panel: opened from the header's Add menu, a command typed into
it and run by the shell, its output read back from the tab, all through the accessibility
tree and real keys."""

import tovikapp as t
from panel import panel_shown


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
    print("ok")


if __name__ == "__main__":
    main()
