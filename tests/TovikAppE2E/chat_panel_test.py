"""The chat panel end to end: a message typed into the panel, the reply streaming in from the
model server, a tool call that asks first answered on its card, and the whole exchange found
in the conversation the program saved in its data home."""

import tovikapp as t
from panel import PANEL_KEY, panel_shown, reminder_stored, send, transcript_text

GREETING = ("Hello! I am the test model, and this reply arrives a few letters at a time, "
            "so the panel shows it growing before it is whole.")
REMINDER = "Water the plants"
AFTER_TOOL = "I added the reminder to water the plants."


def main():
    with t.Session() as s:
        # Slow enough that a loaded machine reads the transcript while the reply still grows.
        s.model.reply(GREETING, pause=0.6)
        s.model.reply([{"name": "reminder_add", "arguments": {"title": REMINDER}}])
        s.model.reply(AFTER_TOOL)
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()

        # The panel comes up at launch; the global key hides it and brings it back.
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))
        t.key(PANEL_KEY)
        t.wait_for("the panel on the global key", lambda: panel_shown(tree))
        s.shot("panel open")

        # A typed message goes to the model; its reply grows on screen as it streams.
        send(tree, "Hello there")
        s.shot("message sent")
        first = s.model.wait_for_requests(1)
        assert first["stream"] is True and first["model"] == "test-model", first
        assert first["messages"][-1]["role"] == "user" and "Hello there" in str(first["messages"][-1]["content"])
        def streaming():
            shown = transcript_text(tree)  # read once: each walk of the tree takes its time
            return GREETING[:12] in shown and GREETING not in shown
        t.wait_for("part of the reply while it streams", streaming, timeout=30)
        s.shot("reply streaming")
        t.wait_for("the whole reply", lambda: GREETING in transcript_text(tree), timeout=60)
        assert "Hello there" in transcript_text(tree)
        s.shot("reply whole")

        # A tool that changes something asks first: its card waits, nothing runs until the
        # answer, and the model hears the outcome once the card is answered.
        send(tree, "Remind me to water the plants")
        s.model.wait_for_requests(2)
        card = tree.find(None, "Add this reminder?", showing=True, timeout=30)
        # A screen reader reads the card's details themselves.
        assert [n for n in t._walk(card) if "Water the plants" in (n.name or "")], "the card's details are not read"
        s.shot("approval card")
        assert len(s.model.requests) == 2, "the tool's outcome went to the model before the card was answered"
        # From the composer, Tab reaches the card's buttons; space answers it.
        add = t.Accessible(card).find("push button", "Add", showing=True)
        focus = t.FocusWatch()
        focus.wait_for("Message", tree=tree)
        # Every stop on the way is named for a screen reader or read by its words (a message).
        passed = []
        focus.move_until(lambda node: passed.append((node.getRoleName(), node.name or t.text_of(node))) or node == add,
                         what="the card's Add button")
        assert all(name for role, name in passed), f"an unnamed stop on the way: {passed}"
        s.shot("card answered with the keyboard")
        t.key("space")
        focus.close()
        third = s.model.wait_for_requests(3)
        tool_results = [m for m in third["messages"] if m.get("role") == "tool"]
        assert tool_results and tool_results[-1].get("tool_call_id") == "call_0", third["messages"]
        # The tool worked: the model hears so, and the calendar store holds the reminder.
        assert tool_results[-1].get("content") == f"Added reminder '{REMINDER}'.", tool_results[-1]
        t.wait_for("the reminder in the calendar store", lambda: reminder_stored(REMINDER), timeout=30)
        calls = [c for m in third["messages"] for c in (m.get("tool_calls") or [])]
        assert any(c["function"]["name"] == "reminder_add" for c in calls), third["messages"]
        t.wait_for("the reply after the tool", lambda: AFTER_TOOL in transcript_text(tree), timeout=60)
        t.wait_for("the card to go", lambda: not tree.all(None, "Add this reminder?", showing=True))
        s.shot("reply after the tool")

        # The exchange is kept: the user's words, the tool call and the replies.
        def kept():
            for entry in s.app.saved_conversations().values():
                text = str(entry)
                if all(part in text for part in ("Hello there", GREETING, "reminder_add", REMINDER, AFTER_TOOL)):
                    return entry
            return None
        try:
            t.wait_for("the exchange in the saved conversation", kept, timeout=30)
        except t.HarnessError:
            raise t.HarnessError(f"no saved conversation holds the exchange: {s.app.saved_conversations()}\n"
                                 f"data home: {s.app.files()}")
    print("ok")


if __name__ == "__main__":
    main()
