"""A long chat read through the accessibility tree: a chat of 2,000 messages is kept in the
memory, the program starts with it, and its first message is read from the transcript
without scrolling, as a screen reader reaches it, while the panel builds only the rows near
what it shows. Scrolled to its first message and back, on the plain backdrop and on Midnight's
graded one, its last message is read as itself again; at the top, the ticket key of a reply
built there on the way (its links found while it was far away) opens the ticket's page."""

import json
import os

import tovikapp as t
from panel import click_words, panel_shown, send, stand_in_browser, transcript_text

FIRST_WORDS = "Hello there"
FIRST_REPLY = "Hello from the test model."
MESSAGES = 2000
SITE = "https://example.atlassian.net"


def answer(i):
    """The i-th reply of the long chat (from 1), with a ticket key of its own."""
    return f"Answer number {i} about TOV-{1000 + i}."


def seal(plain, key, label):
    """A sealed object of the memory: "CWM1", a 12-byte nonce, then AES-256-GCM ciphertext
    and tag, with `label` as associated data."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    nonce = os.urandom(12)
    return b"CWM1" + nonce + AESGCM(key).encrypt(nonce, plain, label.encode())


def widest_send_buffer(pid):
    """The largest send buffer of the process's local sockets, in bytes, as `ss` tells it."""
    out = t.run(["ss", "-xpmH"])
    widest = 0
    for line in out.splitlines():
        if f"pid={pid}," in line and "tb" in line:
            widest = max(widest, int(line.split(",tb", 1)[1].split(",", 1)[0]))
    return widest


def kept_chat(app):
    """(path, entry name, history) of the sealed chat that holds the first exchange."""
    for folder, _dirs, names in os.walk(app.home):
        for name in names:
            if not name.endswith(".cwc"):
                continue
            entry = name[:-len(".cwc")]
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                history = json.loads(t.open_sealed(f.read(), t.memory_key(), "chat:" + entry))
            if FIRST_WORDS in json.dumps(history) and FIRST_REPLY in json.dumps(history):
                return path, entry, history
    return None


def lengthened(history):
    """The kept exchange repeated into MESSAGES messages, each with words of its own; the
    first keeps the user's first words."""
    text = json.dumps(history)
    pair = json.loads(text)
    grown = []
    for i in range(MESSAGES // len(pair)):
        words = json.dumps(pair)
        if i:
            words = words.replace(FIRST_WORDS, f"Question number {i}").replace(FIRST_REPLY, answer(i))
        grown.extend(json.loads(words))
    return grown


def list_of(transcript):
    """The transcript's list: the node with the most children under it."""
    best = None
    for node in t._walk(transcript, limit=6):
        try:
            if best is None or node.childCount > best.childCount:
                best = node
        except Exception:
            continue
    return best


def scroll_bar(transcript, rows):
    """The transcript's scroll bar, looked for beside its list rather than among its rows."""
    level = [transcript]
    for _ in range(5):
        below = []
        for node in level:
            if node.getRoleName() == "scroll bar":
                return node
            if node != rows:
                below.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        level = below
    return None


def far_and_back(s, tree, step, opened=None):
    """Scrolls the long chat to its first message and back to its end through the scroll bar:
    the last message is read as a row not built while far away, and as itself once back. With
    `opened` (the stand-in browser's list), the ticket key of the first reply after the first
    exchange is clicked at the top and its page must open."""
    transcript = tree.find("filler", "Transcript", showing=True, timeout=30)
    rows = t.wait_for("every message in the transcript's list",
                      lambda: (lambda n: n if n is not None and n.childCount >= MESSAGES else None)(
                          list_of(transcript)), timeout=60)
    bar = t.wait_for("the transcript's scroll bar", lambda: scroll_bar(transcript, rows), timeout=10).queryValue()
    last = answer(MESSAGES // 2 - 1)

    def read_last(built):
        node = rows.getChildAtIndex(MESSAGES - 1)
        text = "\n".join(t.text_of(n) for n in t._walk(node))
        return last in text and (node.getRoleName() != "label") == built

    bar.currentValue = bar.minimumValue
    t.wait_for("the first message in view", lambda: rows.getChildAtIndex(0).getState().contains(
        t._pyatspi().STATE_SHOWING), timeout=30)
    t.wait_for("the last message standing in while far away", lambda: read_last(False), timeout=30)
    if opened is not None:
        click_words(tree, "TOV-1001")
        t.wait_for("the ticket's page in the browser", lambda: opened() == [f"{SITE}/browse/TOV-1001"], timeout=20)
        # A few screens down, rows built as they come into view, their links found ahead of them.
        bar.currentValue = bar.minimumValue + 3000

        coords = t._pyatspi().DESKTOP_COORDS
        view = transcript.queryComponent().getExtents(coords)

        def shown_key():
            # Built rows reach a few screens past the visible ones: only one wholly in view counts.
            for i in range(40, 200):
                node = rows.getChildAtIndex(i)
                if node.getRoleName() == "label" or not node.getState().contains(t._pyatspi().STATE_SHOWING):
                    continue
                box = node.queryComponent().getExtents(coords)
                if box.y < view.y or box.y + box.height > view.y + view.height:
                    continue
                text = "\n".join(t.text_of(n) for n in t._walk(node))
                at = text.find("about TOV-")
                if at >= 0:
                    return text[at + len("about "):at + len("about TOV-1000")]
            return None
        key = t.wait_for("a reply a few screens down", shown_key, timeout=30)
        click_words(tree, key)
        t.wait_for("its ticket's page in the browser", lambda: opened()[-1:] == [f"{SITE}/browse/{key}"], timeout=20)

    def at_end():
        bar.currentValue = bar.maximumValue
        return read_last(True) and rows.getChildAtIndex(MESSAGES - 1).getState().contains(
            t._pyatspi().STATE_SHOWING)
    t.wait_for("the last message shown again at the end", at_end, timeout=30)
    s.shot(step)


def main():
    with t.Session() as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        send(tree, FIRST_WORDS)
        t.wait_for("the reply", lambda: FIRST_REPLY in transcript_text(tree), timeout=60)
        path, entry, history = t.wait_for("the exchange kept in the memory", lambda: kept_chat(s.app), timeout=30)
        assert len(history) == 2, history
        s.app.stop()

        with open(path, "wb") as f:
            f.write(seal(json.dumps(lengthened(history)).encode(), t.memory_key(), "chat:" + entry))
        # Ticket keys become links once a ticket site is set; the browser notes what it opens.
        s.app.write_settings({"jiraSite": SITE})
        opened = stand_in_browser(s)

        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel with the long chat", lambda: panel_shown(tree), timeout=30)
        transcript = tree.find("filler", "Transcript", showing=True, timeout=30)
        rows = t.wait_for("every message in the transcript's list",
                          lambda: (lambda n: n if n is not None and n.childCount >= MESSAGES else None)(
                              list_of(transcript)), timeout=60)
        s.shot("long chat")
        assert rows.childCount in (MESSAGES, MESSAGES + 1), rows.childCount
        first = rows.getChildAtIndex(0)
        assert FIRST_WORDS in t.text_of(first), t.describe(first)
        assert not first.getState().contains(t._pyatspi().STATE_SHOWING), "the first message is on screen"
        last = rows.getChildAtIndex(MESSAGES - 1)
        assert answer(MESSAGES // 2 - 1) in "\n".join(t.text_of(n) for n in t._walk(last)), \
            t.describe(last)
        # Only the rows near the visible area are widgets: the rest stand in as texts.
        standing_in = sum(1 for i in range(0, MESSAGES, 50)
                          if rows.getChildAtIndex(i).getRoleName() == "label")
        assert standing_in >= MESSAGES // 50 - 4, standing_in
        far_and_back(s, tree, "long chat far up and back", opened)

        # The same over a graded backdrop, which stays put while the rows move.
        s.app.stop()
        s.app.write_settings({"skin": "midnight"})
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel with the long chat", lambda: panel_shown(tree), timeout=30)
        far_and_back(s, tree, "long chat far up and back in midnight")
        # A scroll step there sends about 600 KB to the X server: the program's connection
        # holds several, as far as the system lets a sender ask.
        room = widest_send_buffer(s.app.pid)
        allowed = 2 * int(open("/proc/sys/net/core/wmem_max").read())
        assert room >= min(allowed, 4 * 1024 * 1024), (room, allowed)
    print("ok")


if __name__ == "__main__":
    main()
