"""The memory window follows a skin picked while it is open, and a file's chip in the composer
stands under the transcript with no blank band above it. A note the model kept is listed on
Paper, its words and the usage line reading at 4.5:1 on the screen's pixels; Midnight picked
under Preferences with the window open turns it dark at once, the note and the usage line still
reading at 4.5:1, and the note's actions menu opens dark as well, its entries reading at 4.5:1.
A text file pasted into the composer shows its chip right under the transcript (the gap printed)."""

import os
import re

import tovikapp as t
from fixtures import offer_files
from panel import open_from_tray, send, settings_pane, start_to_panel, transcript_text, wait_for_memory

NOTE = "The spare key is under the blue flowerpot."
KEPT = "I will remember that."
TEXT = 4.5
# The composer's inset and the line above it: what may stand between the transcript and a chip.
MOST_ABOVE_A_CHIP = 12


def figure(node):
    ground, ink = t.ground_and_ink(node)
    return t.contrast(ink, ground), t.luminance(ground)


def reads(what, find, dark):
    """Waits until `find()`'s node reads at 4.5:1 on a ground of the skin's kind; prints the figure."""
    seen = {}

    def check():
        seen["contrast"], ground = figure(find())
        return seen["contrast"] >= TEXT and (ground < 0.2) == dark
    try:
        t.wait_for(f"{what} to read at {TEXT}:1 on a {'dark' if dark else 'light'} ground", check, timeout=15,
                   interval=0.2)
    finally:
        contrast = seen.get("contrast")
        print(f"{what}: {f'{contrast:.2f}:1' if contrast else 'not found'}", flush=True)


def main():
    with t.Session() as s:
        s.app.write_settings({"skin": "paper", "speakReplies": False})
        s.model.reply([{"name": "remember", "arguments": {"note": NOTE}}])
        s.model.reply(KEPT)
        icon, tree = start_to_panel(s)
        wait_for_memory(s)
        send(tree, "Remember that the spare key is under the blue flowerpot.")
        t.wait_for("the reply after remembering", lambda: KEPT in transcript_text(tree), timeout=60)

        # A file's chip in the composer stands right under the transcript.
        paper = os.path.join(s.app.home, "packing-list.txt")
        with open(paper, "w") as f:
            f.write("Raincoat, boots, map.\n")
        holder = offer_files([paper])
        try:
            composer = tree.find("text", "Message", showing=True, timeout=30)
            t.click_node(composer)
            t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))
            t.key("ctrl+v")
            chip = tree.find("push button", "packing-list.txt", showing=True, timeout=30)
        finally:
            holder.terminate()
            holder.wait()
        transcript = tree.find("filler", "Transcript", showing=True)
        _, top, _, height = t.node_extents(transcript)
        above = t.node_extents(chip)[1] - (top + height)
        print(f"between the transcript and the file's chip: {above} px", flush=True)
        s.shot("composer file chip")
        assert 0 <= above <= MOST_ABOVE_A_CHIP, f"a band of {above} px above the chip"

        # The memory window on Paper.
        open_from_tray(icon, "Memory\u2026", clicked=True)
        words = lambda: t.Accessible(tree.find("list item", NOTE, showing=True, timeout=30)).find(
            "label", "Kept text", showing=True)
        usage = lambda: tree.find("label", "Usage", showing=True, timeout=30)
        reads("the note on paper", words, False)
        reads("the usage line on paper", usage, False)
        s.shot("memory on paper")

        # Midnight picked with the window open: it turns dark at once and still reads.
        settings = settings_pane(tree, icon, "Preferences", clicked=True)
        t.press(settings.find(None, "Midnight: Dark blue", showing=True))
        t.wait_for("the midnight skin saved", lambda: s.app.settings().get("skin") == "midnight", timeout=10)
        for window in t.visible_windows_of(s.app.pid, "^Tovik Settings$"):
            t.run(["xdotool", "windowminimize", "--sync", str(window)])
        t.wait_for("the settings window put away", lambda: not t.visible_windows_of(s.app.pid, "^Tovik Settings$"))
        open_from_tray(icon, "Memory\u2026", clicked=True)
        try:
            reads("the note on midnight", words, True)
            reads("the usage line on midnight", usage, True)
        finally:
            s.shot("memory on midnight")

        # The note's actions menu wears the window's skin.
        row = t.Accessible(tree.find("list item", NOTE, showing=True))
        popups = t.PopupWatch()
        t.click_node(row.find("push button", re.compile(r"^Actions for \u201c"), showing=True))
        entry = popups.wait().find("menu item", "Make Private")
        try:
            reads("the menu's entry on midnight", lambda: entry, True)
        finally:
            s.shot("memory actions menu on midnight")
            t.key("Escape")
            popups.close()
    print("ok")


if __name__ == "__main__":
    main()
