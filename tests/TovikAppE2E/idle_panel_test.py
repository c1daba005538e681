"""The panel tucks itself away when left alone, but not while a terminal command runs in it;
choosing an assistant from the tray while a terminal tab is in front brings its chat back,
with its message box."""

import tovikapp as t
from panel import panel_shown

# Longer than the shortest idle time (30 s) the settings offer.
COMMAND = "sleep 40; echo tovik-$((6*7))"


def main():
    with t.Session() as s:
        s.app.write_settings({"hideWhenIdle": True, "showOrb": True, "idleSeconds": 30})
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        popups = t.PopupWatch()
        t.click_node(tree.find(None, "Add", showing=True))
        t.press(popups.wait().find("menu item", "New Terminal"))
        popups.close()
        command = tree.find("text", "Command", showing=True, timeout=30)
        output = tree.find(None, "Terminal output", showing=True)
        t.click_node(command)
        t.wait_for("the command field to have the keyboard", lambda: t.is_focused(command))
        t.type_text(COMMAND)
        t.wait_for("the typed command", lambda: t.text_of(command) == COMMAND)
        t.key("Return")
        t.wait_for("the field empty while the command runs", lambda: t.text_of(command) == "")
        # The pointer leaves the panel; only the running command keeps it in use.
        t.run(["xdotool", "mousemove", "0", "0"])
        t.wait_for("the command's end", lambda: "tovik-42" in t.text_of(output), timeout=90)
        assert panel_shown(tree), "the panel hid while a terminal command ran"
        s.shot("panel kept while the command ran")
        # Once the command has ended, the idle time runs out and the panel goes to the orb.
        t.wait_for("the panel to tuck itself away", lambda: not panel_shown(tree), timeout=90)

        # The tray's assistant item shows its chat in front of the terminal tab.
        popups = t.PopupWatch()
        t.click_window(icon, button=1)
        t.press(popups.wait().find("menu item", "Tovik"))
        popups.close()
        t.wait_for("the panel shown", lambda: panel_shown(tree), timeout=10)
        tree.find("text", "Message", showing=True, timeout=10)
        assert not tree.all("text", "Command", showing=True), "the terminal tab stayed in front"
        s.shot("chat after choosing the assistant")
    print("ok")


if __name__ == "__main__":
    main()
