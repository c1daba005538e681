"""Every skin can be read: over the eight skins, picked one after another under Preferences,
the words a user must read in the open panel (a reply, an approval card's title and body)
stand out from what they are drawn on by at least 4.5:1, measured on the screen's pixels."""

import tovikapp as t
from panel import send, settings_pane, start_to_panel, transcript_text

REPLY = "Hello from the test model."
REMINDER = "Water the plants"
CARD = "Add this reminder?"
SKINS = [("system", "System: Follows your desktop"), ("sunrise", "Sunrise: Warm and soft"),
         ("candy", "Candy: Pink and playful"), ("paper", "Paper: Like a notebook"),
         ("ocean", "Ocean: Deep and calm"), ("forest", "Forest: Quiet green"),
         ("midnight", "Midnight: Dark blue"), ("terminal", "Terminal: Green on black")]
TEXT = 4.5


def ink_contrast(node):
    """The contrast between a node's ground (its most common colour on the screen) and its ink
    (the pixel standing out most from that ground)."""
    ground, ink = t.ground_and_ink(node)
    return t.contrast(ink, ground)


def reads(what, find, figures):
    """Waits, while the new skin is drawn, until `find()`'s node reads at 4.5:1; keeps the figure."""
    seen = {}

    def check():
        seen["contrast"] = ink_contrast(find())
        return seen["contrast"] >= TEXT
    try:
        t.wait_for(f"{what} to read at {TEXT}:1", check, timeout=10, interval=0.2)
    finally:
        figures[what] = seen.get("contrast")


def main():
    with t.Session() as s:
        s.app.write_settings({"skin": "system"})
        s.model.reply(REPLY)
        s.model.reply([{"name": "reminder_add", "arguments": {"title": REMINDER}}])
        icon, tree = start_to_panel(s)
        send(tree, "Hello there")
        t.wait_for("the reply", lambda: REPLY in transcript_text(tree), timeout=60)
        send(tree, "Remind me to water the plants")
        tree.find(None, CARD, showing=True, timeout=60)

        def reply():
            transcript = tree.find("filler", "Transcript", showing=True)
            return min((node for node in t._walk(transcript) if REPLY in t.text_of(node)),
                       key=lambda node: len(t.text_of(node)))

        failures = []
        for skin, button in SKINS:
            settings = settings_pane(tree, icon, "Preferences", clicked=True)
            t.press(settings.find(None, button, showing=True))
            t.wait_for(f"the {skin} skin saved", lambda: s.app.settings().get("skin") == skin, timeout=10)
            for window in t.visible_windows_of(s.app.pid, "^Tovik Settings$"):
                t.run(["xdotool", "windowminimize", "--sync", str(window)])
            t.wait_for("the settings window put away", lambda: not t.visible_windows_of(s.app.pid, "^Tovik Settings$"))
            figures = {}
            try:
                reads("the reply", reply, figures)
                reads("the card's title", lambda: tree.find("label", CARD, showing=True), figures)
                reads("the card's body", lambda: tree.find("label", REMINDER, showing=True), figures)
            except t.HarnessError as error:
                failures.append(f"{skin}: {error}")
            finally:
                s.shot(f"{skin} panel")
            print(skin, ", ".join(f"{what} {value:.2f}:1" for what, value in figures.items() if value))
        assert not failures, "\n".join(failures)
    print("ok")


if __name__ == "__main__":
    main()
