"""A long chat read through the accessibility tree: a chat of 2,000 messages is kept in the
memory, the program starts with it, and its first message is read from the transcript
without scrolling, as a screen reader reaches it, while the panel builds only the rows near
what it shows. Scrolled to its first message and back, on the plain backdrop and on Midnight's
graded one, its last message is read as itself again."""

import json
import os

import tovikapp as t
from panel import panel_shown, send, transcript_text

FIRST_WORDS = "Hello there"
FIRST_REPLY = "Hello from the test model."
MESSAGES = 2000


def seal(plain, key, label):
    """A sealed object of the memory: "CWM1", a 12-byte nonce, then AES-256-GCM ciphertext
    and tag, with `label` as associated data."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    nonce = os.urandom(12)
    return b"CWM1" + nonce + AESGCM(key).encrypt(nonce, plain, label.encode())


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
            words = words.replace(FIRST_WORDS, f"Question number {i}").replace(FIRST_REPLY, f"Answer number {i}.")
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


def far_and_back(s, tree, step):
    """Scrolls the long chat to its first message and back to its end through the scroll bar:
    the last message is read as a row not built while far away, and as itself once back."""
    transcript = tree.find("filler", "Transcript", showing=True, timeout=30)
    rows = t.wait_for("every message in the transcript's list",
                      lambda: (lambda n: n if n is not None and n.childCount >= MESSAGES else None)(
                          list_of(transcript)), timeout=60)
    bar = t.wait_for("the transcript's scroll bar", lambda: scroll_bar(transcript, rows), timeout=10).queryValue()
    last = f"Answer number {MESSAGES // 2 - 1}."

    def read_last(built):
        node = rows.getChildAtIndex(MESSAGES - 1)
        text = "\n".join(t.text_of(n) for n in t._walk(node))
        return last in text and (node.getRoleName() != "label") == built

    bar.currentValue = bar.minimumValue
    t.wait_for("the first message in view", lambda: rows.getChildAtIndex(0).getState().contains(
        t._pyatspi().STATE_SHOWING), timeout=30)
    t.wait_for("the last message standing in while far away", lambda: read_last(False), timeout=30)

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
        assert f"Answer number {MESSAGES // 2 - 1}." in "\n".join(t.text_of(n) for n in t._walk(last)), \
            t.describe(last)
        # Only the rows near the visible area are widgets: the rest stand in as texts.
        standing_in = sum(1 for i in range(0, MESSAGES, 50)
                          if rows.getChildAtIndex(i).getRoleName() == "label")
        assert standing_in >= MESSAGES // 50 - 4, standing_in
        far_and_back(s, tree, "long chat far up and back")

        # The same over a graded backdrop, which stays put while the rows move.
        s.app.stop()
        s.app.write_settings({"skin": "midnight"})
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel with the long chat", lambda: panel_shown(tree), timeout=30)
        far_and_back(s, tree, "long chat far up and back in midnight")
    print("ok")


if __name__ == "__main__":
    main()
