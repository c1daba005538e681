"""A reply holding a bidirectional override and terminal control characters shows, and reads to a
screen reader, as what it holds: "invoice_<U+202E>fdp.exe<U+202C>" rather than a name that draws
as "invoice_exe.pdf", and "<U+001B>", "<U+0007>", "<U+0008>", "<U+0001>" for ESC, BEL, backspace
and \\x01 (signs every font draws). So do the model's tool call and the tool's words in the
transcript and the tool strip, a reply too long to show, opened whole by "Show All", and a
ticket's fields from the connected ticket service, in its sheet. Every
text of every window the program shows, and every text change it tells, is walked for a raw one."""

import os
import re

import tovikapp as t
from panel import bring_panel_to_front, click_words, send, settings_pane, start_to_panel, transcript_text

REPLY = "Saved invoice_\u202efdp.exe\u202c for you. Then \x1b[2J\x07\x08\x01 done."
SHOWN = "invoice_<U+202E>fdp.exe<U+202C>"
SIGNS = "<U+001B>[2J<U+0007><U+0008><U+0001> done."
TOOL = "look\u202eup\x07"
TOOL_SHOWN = "look<U+202E>up<U+0007>"
# Past what a reply's row shows (100,000 bytes), in large pieces as a fast model sends them.
LONG = ["Line of a long reply, and more words to fill it out to the end. " * 160 for _ in range(11)]
LONG_END = "The end: report_\u202eslx.bat\u202c\x1b]0;title\x07."
LONG_SHOWN = "The end: report_<U+202E>slx.bat<U+202C><U+001B>]0;title<U+0007>."
RAW = {chr(c) for c in range(0x20) if chr(c) not in "\n\t"} | {"\x7f"} | \
      {chr(c) for c in range(0x80, 0xa0)} | {chr(c) for c in range(0x202a, 0x202f)} | \
      {chr(c) for c in range(0x2066, 0x206a)}
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "TovikConnections", "peers", "jira-server.mjs")
TICKET = "TOV-42"
TICKET_SHOWN = "Pay invoice_<U+202E>fdp.exe<U+202C> now<U+0007>"
# The description is read as markup too: the shown codes are not taken for tags.
DESCRIPTION_SHOWN = "Run <U+202E>gnp.bat<U+202C> <U+001B>]0;title<U+0007> first."


def raw_in(text):
    return sorted({hex(ord(c)) for c in text if c in RAW})


def where(node):
    """The node's role and the names of the windows and panes it stands in."""
    names = []
    parent = node.parent
    while parent is not None and len(names) < 8:
        if parent.name:
            names.append(parent.name[:30])
        parent = parent.parent
    return node.getRoleName() + " in " + " / ".join(names)


def every_text(tree):
    """Each node of every window of the program: its name, description and text."""
    for node in t._walk(tree.app):
        try:
            yield where(node), node.name or "", node.description or "", t.text_of(node)
        except Exception:
            continue


def main():
    with t.Session() as s:
        s.model.reply([{"name": TOOL, "arguments": {"path": "invoice_\u202efdp.exe\x1b[2J"}}])
        s.model.reply(REPLY)
        s.model.reply(t.Pieces(LONG + [LONG_END]))
        s.model.reply(f"The ticket is {TICKET}.")
        s.app.write_settings({"speakReplies": False, "showToolDetails": True,
                              "jiraSite": "https://example.atlassian.net", "connections": [
                                  {"id": "OUT", "name": "Team Tickets", "command": f"node {PEER} outside",
                                   "enabled": True}]})
        icon, tree = start_to_panel(s)
        changes = t.TextChangeWatch()
        send(tree, "Where did you save it?")
        t.wait_for("the reply shown", lambda: "done." in transcript_text(tree), timeout=60)
        shown = transcript_text(tree)
        s.shot("outside text")
        assert SHOWN in shown, shown
        assert SIGNS in shown, shown
        strip = tree.find(None, "Tool activity", showing=True, timeout=20)
        lines = [node.name for node in t._walk(strip) if TOOL_SHOWN in (node.name or "")]
        assert lines, "the tool strip does not show the tool's name as it holds"

        send(tree, "Tell me everything.")
        t.press(tree.find("push button", "Show the whole reply", showing=True, timeout=90))
        whole = tree.find(None, "Whole text", showing=True, timeout=30)
        t.wait_for("the whole reply in its window", lambda: LONG_SHOWN in t.text_of(whole), timeout=60)
        s.shot("outside text shown whole")

        # A ticket's fields, from the ticket service, in its sheet.
        settings = settings_pane(tree, icon, "Connections")
        settings.find(None, re.compile(r"^Connected \u00B7 3 tools$"), showing=True, timeout=60)
        bring_panel_to_front(tree)
        send(tree, "Which ticket?")
        t.wait_for("the ticket's reply", lambda: f"is {TICKET}." in transcript_text(tree), timeout=60)
        click_words(tree, TICKET)
        sheet = t.Accessible(tree.find(None, f"Ticket {TICKET}", showing=True, timeout=20))
        t.wait_for("the ticket's title as it holds", lambda: [n for n in sheet.all(showing=True)
                                                              if TICKET_SHOWN in (n.name or "")], timeout=60)
        t.wait_for("the ticket's description as it holds",
                   lambda: [n for n in sheet.all(showing=True) if DESCRIPTION_SHOWN in (n.name or "") + t.text_of(n)],
                   timeout=30)
        s.shot("ticket sheet")

        for role, name, description, text in every_text(tree):
            found = raw_in(name + description + text)
            assert not found, f"raw in the accessibility tree ({role} {name[:60]!r}): {found}"
        t.pump_events()
        told = raw_in("".join(data for _, _, _, _, data in changes._changes))
        changes.close()
        assert not told, f"raw in what the program told of its text changes: {told}"
    print("ok")


if __name__ == "__main__":
    main()
