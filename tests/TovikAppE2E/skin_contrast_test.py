"""Every skin can be read: over the eight skins, picked one after another under Preferences,
everything the open panel shows a user (found in its accessibility tree, not named here: the
header, the notice strip, the chat's bubbles, an approval card, the composer and its buttons)
stands out from what it is drawn on, measured on the screen's pixels: words at 4.5:1, the
pictures of buttons that carry no words at 3:1. Controls that are switched off are not held
to it."""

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
PICTURE = 3.0
# What a user reads; a button is read when it is wider than tall (its words), else seen (its picture).
WORDS = {"label", "text", "paragraph", "heading", "link", "static", "list item"}
BUTTONS = {"push button", "toggle button", "check box", "radio button", "combo box"}


def shown_parts(tree, frame):
    """(what, node, needed contrast) for each part of the panel on screen, in tree order."""
    pyatspi = t._pyatspi()
    fx, fy, fw, fh = t.node_extents(frame)
    parts = []
    for node in t._walk(frame):
        try:
            role = node.getRoleName()
            states = node.getState()
            if role not in WORDS | BUTTONS or not states.contains(pyatspi.STATE_SHOWING):
                continue
            if role in BUTTONS and not states.contains(pyatspi.STATE_ENABLED):
                continue
            words = t.text_of(node).strip()
            if not words and role in WORDS:
                continue
            x, y, w, h = t.node_extents(node)
        except Exception:
            continue
        # Only what lies inside the panel (a transcript scrolled past its top is not shown).
        left, top = max(x, fx), max(y, fy)
        right, bottom = min(x + w, fx + fw), min(y + h, fy + fh)
        if right - left < 4 or bottom - top < 4:
            continue
        read = role in WORDS or (words and w > 1.6 * h)
        what = f"{len(parts) + 1}. [{role}] {(words or node.name or '')[:40]!r}"
        parts.append((what, (left, top, right - left, bottom - top), TEXT if read else PICTURE))
    return parts


def ink_contrast(screen, box):
    """The contrast between a box's ground (its most common colour on the screen) and its ink
    (the pixel standing out most from that ground)."""
    x, y, w, h = box
    counts = {}
    for row in screen.rows(x, y, w, h):
        for i in range(0, len(row), 3):
            pixel = tuple(row[i:i + 3])
            counts[pixel] = counts.get(pixel, 0) + 1
    ground = max(counts, key=counts.get)
    return max(t.contrast(pixel, ground) for pixel in counts)


def panel_reads(tree, frame, figures):
    """Whether every part of the panel reads at its figure; `figures` keeps the last measures."""
    figures.clear()
    parts = shown_parts(tree, frame)
    screen = t._Screen()  # one picture for the whole panel
    for what, box, needed in parts:
        figures[what] = (ink_contrast(screen, box), needed)
    return figures and all(value >= needed for value, needed in figures.values())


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
        frame = tree.find("frame", "Tovik", showing=True)
        listed = [what for what, _, _ in shown_parts(tree, frame)]
        # The walk must reach what the old list named, or it measures nothing that matters.
        for needed in (REPLY, CARD, REMINDER, "Always allow"):
            assert any(needed[:40] in what for what in listed), f"{needed!r} not among {listed}"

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
                # Waits while the new skin is drawn.
                t.wait_for(f"the panel in {skin} to read", lambda: panel_reads(tree, frame, figures), timeout=10,
                           interval=0.3)
            except t.HarnessError:
                low = [f"{what} {value:.2f}:1 (needs {needed}:1)" for what, (value, needed) in figures.items()
                       if value < needed]
                failures.append(f"{skin}: " + "; ".join(low))
            finally:
                s.shot(f"{skin} panel")
            print(skin, ", ".join(f"{what} {value:.2f}:1" for what, (value, _) in figures.items()))
        assert not failures, "\n".join(failures)
    print("ok")


if __name__ == "__main__":
    main()
