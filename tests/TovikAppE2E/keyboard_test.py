"""The keys a keyboard user (and a screen reader's user) pages, presses, closes and quits with,
through the real program: Page Up and Page Down page the chat from the empty composer, which
keeps the keyboard, and from a message, the keyboard following to a message in view, which
Orca says; Tab from the composer's controls lands on a message shown, which Orca says, and the
chat does not jump; scrolled up in a long reply still coming, Tab lands on it, which Orca says, and the
next Tab is the jump button, heard saying there are new messages; the reply whole, Tab lands on it
again and Orca says it; Return presses the header's focused Memory button; Escape
is left to the memory window's search field once words are typed there, and Ctrl+W closes
that window; Escape closes the settings window; Ctrl+Q in the settings window quits."""

import re

import orca
import tovikapp as t
from panel import open_from_tray, send, start_to_panel, transcript_text

EXCHANGES = 6


def reply(n):
    # Paragraphs that wrap: Orca says them as one sentence over several lines of its log.
    return "\n\n".join(" ".join(f"Reply {n}, part {p}: a few words to read." for p in range(first, first + 4))
                       for first in (1, 5))


def message(tree, words):
    """The deepest node of the transcript whose text holds `words`."""
    transcript = tree.find("filler", "Transcript", showing=True)
    found = [n for n in t._walk(transcript) if words in t.text_of(n)]
    if not found:
        raise t.HarnessError(f"no message with {words!r} in the transcript")
    return found[-1]


def top(node):
    return t.node_extents(node)[1]


def ancestors(node):
    out = []
    while node is not None and len(out) < 40:
        node = node.parent
        if node is not None:
            out.append(node)
    return out


def focused_words(focus):
    t.pump_events()
    return t.text_of(focus.node) if focus.node is not None else ""


def tab_into(focus, reader, transcript, what):
    """Tab from the composer's controls until the keyboard is in the chat: the node it is on,
    and the reader's mark from before that last Tab."""
    for _ in range(8):
        mark = reader.mark()
        node = focus.key("Tab")
        if any(n == transcript for n in ancestors(node)):
            return node, mark
    raise t.HarnessError(f"Tab never reached {what} from the composer")


def main():
    with t.Session() as s, orca.ScreenReader(s.artefacts) as reader:
        icon, tree = start_to_panel(s)
        for n in range(1, EXCHANGES + 1):
            s.model.reply(reply(n))
            send(tree, f"Question {n}")
            t.wait_for(f"reply {n}", lambda: f"Reply {n}, part 8" in transcript_text(tree), timeout=60)

        # From the empty composer: the chat pages, the composer keeps the keyboard.
        composer = tree.find("text", "Message", showing=True)
        assert t.is_focused(composer)
        latest = message(tree, f"Reply {EXCHANGES}, part 8")
        at_end = top(latest)
        t.key("Page_Up")
        t.wait_for("the chat a page up", lambda: top(latest) > at_end + 100)
        assert t.is_focused(composer), "the composer lost the keyboard to Page Up"
        s.shot("paged up from the composer")
        t.key("Page_Down")
        t.wait_for("the chat back at its end", lambda: abs(top(latest) - at_end) <= 2)

        # Tab from the composer's controls into the chat lands on a message shown, which Orca
        # says, and the chat stays about where it was (the first message is screens above).
        transcript = tree.find("filler", "Transcript", showing=True)
        view_top, view_height = t.node_extents(transcript)[1], t.node_extents(transcript)[3]
        focus = t.FocusWatch()
        node, mark = tab_into(focus, reader, transcript, "the chat")
        words = focused_words(focus)
        _, y, _, height = t.node_extents(node)
        assert y < view_top + view_height and y + height > view_top, f"Tab landed out of sight: {words[:40]!r}"
        assert abs(top(latest) - at_end) < 100, "the chat jumped to where Tab landed"
        reader.wait_for_speech(words[:30], since=mark, timeout=30)
        s.shot("Tab into the chat")
        focus.close()
        t.click_node(composer)
        t.wait_for("the composer to have the keyboard again", lambda: t.is_focused(composer))

        # From a message: each page hands the keyboard to a message in view, which a screen
        # reader says, up to the first message and back to the last.
        focus = t.FocusWatch()
        t.key("alt+End")
        t.wait_for("the latest message focused", lambda: f"Reply {EXCHANGES}" in focused_words(focus))
        heard = []
        for _ in range(12):
            if "Question 1" in focused_words(focus):
                break
            mark = reader.mark()
            focus.key("Page_Up")
            heard.append(focused_words(focus))
            assert focus.node.getState().contains(t._pyatspi().STATE_SHOWING), heard
            # Said as Tab has it said: by its name where it has one, else its words.
            reader.wait_for_speech(focus.node.name or heard[-1][:30], since=mark, timeout=30)
        assert "Question 1" in focused_words(focus), f"Page Up never reached the first message: {heard}"
        assert len(heard) >= 2 and all(heard), heard
        s.shot("paged up to the first message")
        for _ in range(12):
            if f"Reply {EXCHANGES}" in focused_words(focus):
                break
            focus.key("Page_Down")
        assert f"Reply {EXCHANGES}" in focused_words(focus), "Page Down never reached the last message"
        focus.close()

        # A long reply (120 paragraphs ending in a line break) whose last words still come while
        # the chat is scrolled up from its end: Tab from the composer's controls lands on the
        # reply; the next Tab is the jump button, heard saying there are new messages.
        long_reply = "".join(f"Paragraph {n} of the long reply, said in a few plain words.\n\n" for n in range(1, 121))
        s.model.reply(t.Pieces([long_reply] + [f"Late line {n}.\n" for n in range(1, 16)]), pause=1.0)
        send(tree, "A long one")
        t.wait_for("the long reply", lambda: "Paragraph 120 of" in transcript_text(tree), timeout=60)
        for _ in range(3):
            t.key("Page_Up")
        jump = tree.find("push button", "Go to the latest message", showing=True, timeout=15)
        t.wait_for("the jump button telling of new messages",
                   lambda: jump.description == "There are new messages.", timeout=20)
        focus = t.FocusWatch()

        def tab_into_long_reply():
            """Tab from the composer until the keyboard is in the scrolled chat: on the long reply,
            and heard from its start."""
            node, mark = tab_into(focus, reader, transcript, "the scrolled chat")
            assert "of the long reply" in t.text_of(node), f"Tab landed on {t.describe(node)}, not the long reply"
            reader.wait_for_speech(re.compile(r"^Paragraph \d+ of the long reply"), since=mark, timeout=30)

        tab_into_long_reply()
        s.shot("Tab into the long reply")
        mark = reader.mark()
        node = focus.key("Tab")
        assert node.name == "Go to the latest message", f"the Tab after the reply went to {t.describe(node)}"
        reader.wait_for_speech("There are new messages", since=mark, timeout=30)
        s.shot("Tab to the jump button")
        t.wait_for("the long reply's end", lambda: "Late line 15." in transcript_text(tree), timeout=60)
        t.click_node(composer)
        t.wait_for("the composer to have the keyboard again", lambda: t.is_focused(composer))

        # The reply whole, the chat scrolled up in it: Tab lands on it again and it is heard.
        for _ in range(3):
            t.key("Page_Up")
        t.wait_for("the jump button", lambda: tree.all("push button", "Go to the latest message", showing=True))
        tab_into_long_reply()
        s.shot("Tab into the whole long reply")
        t.click_node(composer)
        t.wait_for("the composer to have the keyboard again", lambda: t.is_focused(composer))
        focus.close()
        focus = t.FocusWatch()

        # Return presses the focused header button: the memory window opens.
        tree.find("push button", "Memory", showing=True, timeout=30)
        focus.move_to("Memory")
        t.key("Return")
        search = tree.find("text", "Search this memory", showing=True, timeout=30)
        focus.close()
        s.shot("memory window by Return")

        # Escape leaves words typed into the search field alone; Ctrl+W closes the window.
        t.click_node(search)
        t.wait_for("the search field to have the keyboard", lambda: t.is_focused(search))
        t.type_text("door")
        t.wait_for("the words in the search field", lambda: t.text_of(search) == "door")
        t.key("Escape")
        t.pump_events()
        assert search.getState().contains(t._pyatspi().STATE_SHOWING), "Escape closed the window over typed words"
        assert t.text_of(search) == "door"
        t.key("ctrl+w")
        t.wait_for("the memory window to close", lambda: not tree.all("text", "Search this memory", showing=True))

        # Escape closes the settings window; Ctrl+Q there quits the program.
        open_from_tray(icon, "Settings\u2026", clicked=True)
        tree.find(None, "Tovik Settings", showing=True, timeout=30)
        s.shot("settings")
        t.key("Escape")
        t.wait_for("the settings window to close", lambda: not tree.all(None, "Tovik Settings", showing=True))
        open_from_tray(icon, "Settings\u2026", clicked=True)
        tree.find(None, "Tovik Settings", showing=True, timeout=30)
        t.key("ctrl+q")
        s.app.wait_for_exit(timeout=30)
    print("ok")


if __name__ == "__main__":
    main()
