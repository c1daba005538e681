"""The panel key taken on a desktop where setup is done: the panel says so once, over the chat,
and offers the other keys; picking one registers it, and the panel is not told again."""

import tovikapp as t
from panel_key_test import hold_alt_space

TAKEN = "Alt+Space could not be registered: another program on this desktop uses it. Pick another key:"


def main():
    held = hold_alt_space()
    with t.Session() as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: tree.all("frame", "Tovik", showing=True), timeout=30)
        tree.find(None, TAKEN, showing=True, timeout=20)
        offered = {n.name for n in tree.all("push button", showing=True)}
        assert "Alt+Space" not in offered, f"the taken key is offered: {offered}"
        assert "Ctrl+Space" in offered, f"no other key offered: {offered}"
        # Drawn on the screen, words and buttons, not left a black box over the panel.
        x, y, w, h = t.node_extents(tree.find(None, "Panel key", showing=True))
        t.wait_for("the notice drawn", lambda: t.screen_colours(x + 4, y + 4, w - 8, h - 8) > 8, timeout=10)
        s.shot("panel says the key is taken")

        t.press(tree.find("push button", "Ctrl+Space", showing=True))
        t.wait_for("the new key stored", lambda: s.app.settings().get("hotKeyPreset") == "control-space")
        t.wait_for("the notice to go", lambda: not tree.all(None, TAKEN, showing=True))
        s.shot("another key picked")

        # The new key works: a tap hides the panel and the next shows it, without a second notice.
        t.key("ctrl+space")
        t.wait_for("the panel to hide", lambda: not tree.all("frame", "Tovik", showing=True))
        t.key("ctrl+space")
        t.wait_for("the panel again", lambda: tree.all("frame", "Tovik", showing=True))
        # A notice comes as the panel shows, before the keys typed into it after: once the
        # composer holds the word, a second notice would be there.
        composer = tree.find("text", "Message", showing=True)
        t.click_node(composer)
        t.type_text("hello")
        t.wait_for("the word in the composer or a second notice",
                   lambda: tree.all(None, TAKEN, showing=True) or t.text_of(composer) == "hello", timeout=20)
        assert not tree.all(None, TAKEN, showing=True), "told twice"
    del held
    print("ok")


if __name__ == "__main__":
    main()
