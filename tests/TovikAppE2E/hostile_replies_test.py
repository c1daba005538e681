"""Peers that send faster than a window can draw, or fail under it, with "read replies aloud"
on, one row each: a fast OpenAI-compatible model streaming a long reply in small pieces (plain
sentences, then a markdown list and a markdown table with marks, code, links and paths), floods
in a terminal tab (`cat /dev/urandom`, an endless line, long lines), a local tool server that crashes or floods,
and an agent program (`claude`) that streams text without end. The chats and the terminal run
for a while and are stopped (the agent program's reply may end first, cut short at the limit
with the reason shown); the tool servers must be ended by the program itself, shown failed
with Try Again and reaped. For each row the window must
keep answering, the stop must land promptly and memory must stay bounded; each row's
figures (longest stall, memory growth, time to stop) are printed. The table's reply, stopped,
is dragged over from a row of one part of its long table into the next, and reads and copies
as the same cells of one table."""

import os
import re
import time

import tovikapp as t
from hostile import FloodingClaude, MemoryWatch, StallProbe, fast_list, fast_reply, fast_table, sanitized
from hostile_tools import HostileToolServer, zombies
from panel import panel_shown, send, settings_pane
from terminal_tab_test import new_terminal, run, running

# The aims are 50 ms, 1 s and 50 MB; the optimised build is held to 250 ms for the stall (with
# eight program tests at once a fast stream's longest stall was 110 ms), 1 s and 50 MB. The sanitized
# build runs several times slower and is held to bounds that catch a window that stops
# answering; the figures are printed. Its memory says little, as it holds freed memory back
# on purpose.
LONGEST_STALL_MS = {"optimised": 250, "sanitized": 4000}
# The sanitized build reads a flooding tool server's 4 MB allowance in about 2 s, the optimised one in
# about 0.1 s (16 MB took 6 s and 0.25-0.65 s, past the bounds under a loaded machine).
STOP_WITHIN_S = {"optimised": 1, "sanitized": 10}
GROWTH_MB = 50
FLOWING_S = 3
CUT_SHORT = re.compile(r"The reply was cut short here: it was longer than a chat can hold\.")
# The composer's Stop, by the name it has or had.
STOP = re.compile(r"^Stop( the reply)?$")


def lowest_stop(tree):
    """The composer's Stop, the lowest of them (the voice line's own Stop ends only the speech)."""
    stops = t.wait_for("the Stop buttons", lambda: tree.all("push button", STOP, showing=True), timeout=30)
    return max(stops, key=lambda node: t.node_extents(node)[1])


class Chat:
    """A message sent, the reply flowing for a while, then the composer's Stop. `reply` gives
    the reply, queued as the row begins (so a row can be walked alone), which flows once its
    request has come; else `flowing` tells when the reply flows."""

    def __init__(self, flowing=None, reply=None):
        self.flowing = flowing
        self.reply = reply

    def begin(self, s, tree):
        if self.reply:
            asked = len(s.model.requests)
            s.model.reply(self.reply(), pause=0)
            self.flowing = lambda: len(s.model.requests) > asked
        send(tree, "Tell me everything.")
        t.wait_for("the reply flowing", self.flowing, timeout=60)
        time.sleep(FLOWING_S)  # the window and the reader under the flood for a while

    def ready(self, tree):
        return lowest_stop(tree)

    def stop(self, s, tree, button):
        t.click_node(button)
        t.wait_for("the turn to end at Stop", lambda: tree.all("push button", "Send", showing=True), timeout=60)


class FloodingAgent(Chat):
    """The agent-program back end, started again with a `claude` that streams without end."""

    def __init__(self):
        self.claude = None
        self.cut = False
        super().__init__(lambda: self.claude.ran())

    def launch(self, s):
        # Installed only now, so the earlier rows' launch never meets it.
        self.claude = FloodingClaude(s.artefacts)
        s.app.restart({"backend": "claudeCode", "model": "sonnet", "speakReplies": True})
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the new launch", lambda: panel_shown(tree), timeout=30)
        return tree

    def ready(self, tree):
        # A flood read fast enough meets the reply limit first: its turn has ended by itself,
        # maybe while it was being looked at, so both are looked for until one is there.
        found = t.wait_for("the turn's Stop, or its end", lambda: "ended" if tree.all(
            "push button", "Send", showing=True) else tree.all("push button", STOP, showing=True), timeout=30)
        return None if found == "ended" else max(found, key=lambda node: t.node_extents(node)[1])

    def stop(self, s, tree, button):
        self.cut = button is None
        if button is not None:
            super().stop(s, tree, button)
        else:
            t.wait_for("the turn ended", lambda: tree.all("push button", "Send", showing=True), timeout=60)

    def after(self, s, tree):
        if self.cut:
            # Cut short with the words kept above the reason.
            tree.find(None, CUT_SHORT, showing=True, timeout=30)
            tree.find(None, re.compile(r"A flood of words that never ends\."), showing=True, timeout=30)
            # Retry asks again from the message, without the cut reply (a dead Retry runs nothing).
            os.remove(self.claude.mark)
            t.click_node(tree.find("push button", "Retry", showing=True, timeout=10))
            t.wait_for("claude started again at Retry", self.claude.ran, timeout=30)
            self.stop(s, tree, self.ready(tree))
            s.shot("flooding claude retried")
            # The first reply and its reason made way for the new turn's.
            assert len(tree.all("label", CUT_SHORT, showing=True)) <= 1, "the cut reply's reason stayed"
            if self.cut:
                # Read back after a restart, a reply cut at the cap keeps its reason and Retry.
                s.app.restart()
                s.app.wait_for_tray_icon(timeout=60)
                tree = s.app.accessible()
                t.wait_for("the panel after the restart", lambda: panel_shown(tree), timeout=30)
                tree.find("label", CUT_SHORT, showing=True, timeout=30)
                tree.find("push button", "Retry", showing=True, timeout=10)
                s.shot("flooding claude cut, after a restart")


# The rows of a long table's parts, where a selection across them is its own work.
TABLE_PART_ROWS = 16


class TableChat(Chat):
    """The table's reply, stopped: a drag from a row of one part of the long table into a row
    of the next selects, reads and copies the cells between them, as in one table."""

    def after(self, s, tree):
        pyatspi = t._pyatspi()
        reply = t.wait_for("the table's text", lambda: next(
            (node for node in tree.all("label", showing=True) if "Milk\nfrom the shop" in t.text_of(node)), None), timeout=30)
        text = reply.queryText()
        whole = text.getText(0, text.characterCount)
        # Row r of the table (the header is row 0) starts at starts[r - 1].
        starts = [m.start() for m in re.finditer(r"(?m)^Milk$", whole)]
        window = reply
        while window.parent is not None and window.getRoleName() not in ("frame", "window", "dialog"):
            window = window.parent
        top = t.node_extents(window)[1] + 100
        bottom = t.node_extents(lowest_send(tree))[1] - 60

        def middle(offset):
            x, y, w, h = text.getCharacterExtents(offset, pyatspi.DESKTOP_COORDS)
            return x + w // 2, y + h // 2

        # The last seam of the table (not in its last row, which may be cut short), scrolled
        # to with the wheel until the rows either side of it are on the screen.
        seam = (len(starts) - 2) // TABLE_PART_ROWS * TABLE_PART_ROWS
        assert seam >= TABLE_PART_ROWS, f"a table of {len(starts)} rows has no seam"
        x, y, w, h = t.node_extents(reply)
        t.run(["xdotool", "mousemove", str(x + w // 2), str((top + bottom) // 2)])

        def settled():
            # The wheel may scroll smoothly: the rows stand still before they are aimed at.
            before = middle(starts[seam - 1])
            time.sleep(0.2)
            return middle(starts[seam - 1]) == before

        for _ in range(80):
            t.wait_for("the transcript to stand still", settled, timeout=10)
            above, below = middle(starts[seam - 2])[1], middle(starts[seam - 1])[1]
            if top < above and below < bottom:
                break
            t.run(["xdotool", "click", "4" if above <= top else "5"])
        else:
            raise AssertionError(f"the seam before row {seam} was not scrolled to")
        # From the first cell of the row above the seam to the second of the row below it.
        x0, y0 = middle(starts[seam - 2] + 1)
        x1, y1 = middle(whole.index("from the shop", starts[seam - 1]) + 2)
        t.run(["xdotool", "mousemove", str(x0), str(y0), "mousedown", "1"])
        for step in range(1, 5):
            t.run(["xdotool", "mousemove", str(x0 + (x1 - x0) * step // 5), str(y0 + (y1 - y0) * step // 5)])
        t.run(["xdotool", "mousemove", str(x1), str(y1), "mouseup", "1"])
        # Read a row's cells a selection, and copied a cell a line: two columns of two rows.
        def read():
            runs = [text.getSelection(i) for i in range(text.getNSelections())]
            return [whole[start:end] for start, end in runs]
        t.wait_for("the block's cells read", lambda: read() == ["Milk\nfrom the shop"] * 2, timeout=10)
        time.sleep(0.3)  # drawn
        s.shot("fast markdown table selected across a seam")
        t.key("ctrl+c")
        expected = "\nMilk\nfrom the shop\nMilk\nfrom the shop\n"
        t.wait_for("the block of cells on the clipboard",
                   lambda: t.run(["xclip", "-o", "-selection", "clipboard"], check=False) == expected, timeout=10)
        # Shift and Up from the row below the dragged ones: the first column's cells across the
        # seam, read a cell a selection as they are copied.
        x0, y0 = middle(starts[seam] + 1)
        t.run(["xdotool", "mousemove", str(x0), str(y0), "click", "1"])
        t.key("shift+Up", "shift+Up")
        try:
            t.wait_for("the column's cells read", lambda: read() == ["Milk"] * 3, timeout=10)
        finally:
            s.shot("fast markdown table column selected across a seam with the keys")
            print(f"the keys' selection reads {read()!r}", flush=True)
        t.key("ctrl+c")
        t.wait_for("the column's cells on the clipboard",
                   lambda: t.run(["xclip", "-o", "-selection", "clipboard"], check=False) == "\nMilk\nMilk\nMilk\n",
                   timeout=10)


# Tool calls in one step of the model, and the reply the chat holds while they come.
MANY_CALLS = 3000
HELD_REPLY_BYTES = 3_900_000


class ManyCalls(Chat):
    """A chat holding a 3.9 MB reply, then one step of 3,000 calls to a tool there is no such
    thing as, and a reply that flows after them: the calls' rows come in while the window
    answers, and the model hears every call answered, those past the step's cap without
    running."""

    def __init__(self, s):
        self.s = s
        super().__init__(lambda: len(s.model.requests) >= self.asked + 2)

    def begin(self, s, tree):
        piece = fast_reply(65_000)
        s.model.reply(t.Pieces([piece] * (HELD_REPLY_BYTES // len(piece))), pause=0)
        self.asked = len(s.model.requests)
        send(tree, "Say it all at once.")
        t.wait_for("the long reply kept", lambda: len(s.model.requests) > self.asked and tree.all(
            "push button", "Send", showing=True), timeout=60)
        # Read aloud it would go on for hours: its Stop (the only one while Send shows) ends that.
        for button in tree.all("push button", STOP, showing=True):
            t.click_node(button)
        t.wait_for("the reading stopped", lambda: not tree.all("push button", STOP, showing=True), timeout=30)
        self.asked = len(s.model.requests)
        s.model.reply([{"name": "no_such_tool", "arguments": {"n": i}} for i in range(MANY_CALLS)], pause=0)
        s.model.reply(fast_reply(8 << 20), pause=0)
        super().begin(s, tree)

    def after(self, s, tree):
        answers = [m for m in s.model.requests[self.asked + 1]["messages"] if m.get("role") == "tool"]
        assert len(answers) == MANY_CALLS, len(answers)
        refused = [m for m in answers if m.get("content") == "Too many tool calls in one step; this one was not run."]
        print(f"{MANY_CALLS} calls: {MANY_CALLS - len(refused)} run, {len(refused)} answered past the cap", flush=True)
        assert 0 < len(refused) < MANY_CALLS, len(refused)


class ManyQuestions(Chat):
    """One step of 3,000 calls that each need the user's yes: one question at a time, the window
    answering while it waits, and Stop ending the turn with no question left."""

    def __init__(self, s):
        self.tree = None
        super().__init__(lambda: self.tree.all("push button", "Don't copy", showing=True))

    def begin(self, s, tree):
        self.tree = tree
        s.model.reply([{"name": "write_clipboard", "arguments": {"text": f"note {i}"}} for i in range(MANY_CALLS)],
                      pause=0)
        self.asked = len(s.model.requests)
        super().begin(s, tree)
        questions = tree.all("push button", "Don't copy", showing=True)
        assert len(questions) == 1, f"{len(questions)} questions shown at once"

    def after(self, s, tree):
        assert not tree.all("push button", "Don't copy", showing=True), "a question stayed after Stop"
        time.sleep(1)
        assert len(s.model.requests) == self.asked + 1, "the stopped turn asked the model again"


def lowest_send(tree):
    sends = t.wait_for("the Send buttons", lambda: tree.all("push button", "Send", showing=True), timeout=30)
    return max(sends, key=lambda node: t.node_extents(node)[1])


class TerminalFlood:
    """A flooding command in a terminal tab for a while, then the tab's Stop: the end of
    the output then shows `ending` (the command's end, and any note that a line was cut)."""

    def __init__(self, command, ending):
        self.command = command
        self.ending = ending

    def begin(self, s, tree):
        # Looked for in the tab's own part of the tree: each call waits on a window kept busy.
        self.tab = t.Accessible(new_terminal(tree).parent.parent)
        run(s, tree, self.command)
        t.wait_for("the command to run", lambda: running(self.tab), timeout=30)
        time.sleep(FLOWING_S)

    def ready(self, tree):
        return self.tab.find("push button", "Stop", showing=True)

    def stop(self, s, tree, button):
        t.click_node(button)
        t.wait_for("the command stopped", lambda: not running(self.tab), timeout=60)

    def after(self, s, tree):
        shown = self.tab.find(None, "Terminal output", showing=True, timeout=30)
        t.wait_for(f"{self.ending!r} at the end of the output", lambda: self.ending in text_end(shown), timeout=30)


def text_end(node, characters=400):
    """The last characters of a node's text (a flood's whole screen is slow to fetch)."""
    text = node.queryText()
    return text.getText(max(0, text.characterCount - characters), text.characterCount)


class FailingToolServer:
    """A local tool server, connected, that then crashes or floods: the program ends it by
    itself, shows it failed with Try Again, and leaves no zombie."""

    def __init__(self, server, sentence):
        self.server = server
        self.sentence = sentence
        self.settings = None

    def begin(self, s, tree):
        icon = s.app.wait_for_tray_icon(timeout=60)
        self.settings = settings_pane(tree, icon, "Connections")
        row = t.Accessible(self.settings.find(None, self.server.name, showing=True, timeout=30))
        row.find(None, re.compile(r"^Connected \u00B7 1 tool$"), showing=True, timeout=60)

    def ready(self, tree):
        # Found before the clock starts: a walk of the whole settings window is this test's
        # time, not the program's.
        self.row = t.Accessible(self.settings.find(None, self.server.name, showing=True, timeout=30))
        return None

    def stop(self, s, tree, _):
        began = time.monotonic()
        self.server.go()
        # Asked often, of the row alone: a slow check waiting as long again would be timed too.
        t.wait_for("the failure shown", lambda: self.row.all(None, self.sentence, showing=True), timeout=60,
                   interval=0.02)
        shown = time.monotonic()
        self.row.find("push button", "Try Again", showing=True, timeout=30)
        t.wait_for("the server reaped", lambda: not zombies(s.app.process.pid), timeout=10, interval=0.02)
        print(f"{self.server.name}: failure shown after {(shown - began) * 1000:.0f} ms, Try Again and reaped "
              f"{(time.monotonic() - shown) * 1000:.0f} ms later", flush=True)


def walk(s, tree, name, peer, build):
    probe = StallProbe()
    memory = MemoryWatch(s.app.process.pid)
    peer.begin(s, tree)
    s.shot(f"{name} flowing")
    button = peer.ready(tree)
    began = time.monotonic()
    peer.stop(s, tree, button)
    stopped = time.monotonic() - began
    stall = probe.stop()
    grown = memory.stop()
    s.shot(f"{name} stopped")
    print(f"{name}: longest stall {stall:.0f} ms, memory grew {grown:.1f} MB, stopped in {stopped * 1000:.0f} ms",
          flush=True)
    assert stall < LONGEST_STALL_MS[build], f"{name}: the window did not answer for {stall:.0f} ms"
    assert stopped < STOP_WITHIN_S[build], f"{name}: the stop took {stopped:.1f} s"
    if build == "optimised":
        assert grown < GROWTH_MB, f"{name}: memory grew {grown:.0f} MB"
    if hasattr(peer, "after"):
        peer.after(s, tree)


def main():
    with t.Session() as s:
        build = "sanitized" if sanitized(s.app.binary) else "optimised"
        crashing = HostileToolServer(s.artefacts, "Crashing Tools", "crash")
        flooding = HostileToolServer(s.artefacts, "Flooding Tools", "flood")
        # One launch for all: the tool servers wait, connected, until their row.
        # Copying asks first, for the row of many questions.
        s.app.write_settings({"speakReplies": True, "askFirstForActions": True,
                              "connections": [crashing.entry(), flooding.entry()]})
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at launch", lambda: panel_shown(tree), timeout=30)
        peers = [
            ("fast OpenAI-compatible stream", Chat(reply=lambda: fast_reply(8 << 20))),
            ("fast markdown list", Chat(reply=lambda: fast_list(8 << 20))),
            ("fast markdown table", TableChat(reply=lambda: fast_table(8 << 20))),
            # In the chat: the terminal rows after it leave a terminal tab in front.
            ("3,000 calls needing approval", ManyQuestions(s)),
            ("cat /dev/urandom", TerminalFlood("cat /dev/urandom", "\n[exit 130]\n")),
            ("endless terminal line",
             TerminalFlood("yes | tr -d '\\n'", "yyy\u2026(Only the start of this line is shown.)\n[exit 130]\n")),
            ("long terminal lines", TerminalFlood("yes \"$(printf '%05000d' 7)\"", "\n[exit 130]\n")),
            ("crashed tool server", FailingToolServer(crashing, "Crashing Tools stopped running.")),
            ("flooding tool server",
             FailingToolServer(flooding, "Flooding Tools didn't answer the way a connection should.")),
            # Last: it starts the program again with another back end.
            ("flooding claude", FloodingAgent()),
        ]
        if os.environ.get("HOSTILE_ROWS"):  # a few rows only, by index, when looking into one
            peers = [peers[int(i)] for i in os.environ["HOSTILE_ROWS"].split(",")]
        for name, peer in peers:
            if hasattr(peer, "launch"):
                tree = peer.launch(s)
            walk(s, tree, name, peer, build)
    print("ok")


if __name__ == "__main__":
    main()
