"""The look chosen in the settings window reaches the chat panel that is open: the panel starts
in the light "Paper" skin, and after "Midnight" is picked under Preferences its background, the
planner's strip over it, its signs and the words of the chat are drawn in Midnight, without a
restart."""

import tovikapp as t
from panel import send, settings_pane, start_to_panel, transcript_text


REPLY = "Hello from the test model."


def backdrop(panel):
    """A pixel of the chat's own background, at its left edge away from every control."""
    x, y, w, h = t.node_extents(panel)
    return t.screen_pixel(x + 6, y + h // 2)


def strip(panel):
    """A pixel of the planner's strip at the panel's top, beside its words."""
    x, y, w, h = t.node_extents(panel)
    return t.screen_pixel(x + 4, y + 4)


def reply_of(tree):
    """The reply's words as the transcript shows them now."""
    transcript = tree.find("filler", "Transcript", showing=True)
    return min((node for node in t._walk(transcript) if REPLY in t.text_of(node)), key=lambda node: len(t.text_of(node)))


def brightness(node):
    """The darkest and the brightest pixel of a control, as the sums of their channels."""
    sums = [sum(pixel) for pixel in t.screen_pixels(*t.node_extents(node))]
    return min(sums), max(sums)


def main():
    with t.Session() as s:
        s.app.write_settings({"skin": "paper"})
        icon, tree = start_to_panel(s)
        panel = tree.find("frame", "Tovik", showing=True)
        t.wait_for("the panel drawn light", lambda: min(backdrop(panel)) > 160 and min(strip(panel)) > 160, timeout=10)
        send(tree, "Hello there")
        t.wait_for("the reply", lambda: REPLY in transcript_text(tree), timeout=60)
        # The header's Add button and the reply: dark signs and words on the light paper.
        add = tree.find(None, "Add", showing=True)
        assert brightness(add)[0] < 3 * 100, brightness(add)
        assert brightness(reply_of(tree))[0] < 3 * 100, brightness(reply_of(tree))
        s.shot("paper look")

        settings = settings_pane(tree, icon, "Preferences")
        t.press(settings.find(None, "Midnight: Dark blue", showing=True))
        t.wait_for("the skin saved", lambda: s.app.settings().get("skin") == "midnight", timeout=10)

        # The settings window is put away to see the panel beneath it.
        for window in t.visible_windows_of(s.app.pid, "^Tovik Settings$"):
            t.run(["xdotool", "windowminimize", "--sync", str(window)])
        t.wait_for("the settings window put away", lambda: not t.visible_windows_of(s.app.pid, "^Tovik Settings$"))

        def dark_blue():
            return all(sum(pixel) < 3 * 80 and pixel[2] > pixel[0] for pixel in (backdrop(panel), strip(panel)))
        try:
            t.wait_for("the open panel drawn in the Midnight skin", dark_blue, timeout=10)
            # Its signs and words are drawn again in the new skin's ink: light on the dark blue.
            t.wait_for("the header's Add sign drawn light", lambda: brightness(add)[1] > 3 * 150, timeout=10)
            t.wait_for("the reply's words drawn light", lambda: brightness(reply_of(tree))[1] > 3 * 150, timeout=10)
        finally:
            s.shot("midnight look")
    print("ok")


if __name__ == "__main__":
    main()
