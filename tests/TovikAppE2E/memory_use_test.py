"""The memory as the model uses it: a note kept with "remember", recalled into a later request by
its words, found with "memory_search" and read whole with "memory_read"."""

import re

import tovikapp as t
from panel import panel_shown, send, transcript_text

NOTE = "The bike lock code is 4815, on the blue lock."
KEPT = "I will remember the bike lock code."
FOUND = "Found it and read it."


def tool_outputs(body):
    return [str(m.get("content")) for m in body["messages"] if m.get("role") == "tool"]


def read_what_was_found(body):
    """After the search: reads the item the search's last line names."""
    # Each line found starts with its item's id in brackets.
    found = re.findall(r"^\[([0-9A-Fa-f]{8}(?:-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12})\]", tool_outputs(body)[-1], re.M)
    if not found:
        return f"The search gave no id: {tool_outputs(body)[-1]}"
    return [{"name": "memory_read", "arguments": {"id": found[-1]}}]


def main():
    with t.Session() as s:
        s.model.reply([{"name": "remember", "arguments": {"note": NOTE}}])
        s.model.reply(KEPT)
        s.model.reply([{"name": "memory_search", "arguments": {"query": "bike lock"}}])
        s.model.reply(read_what_was_found)
        s.model.reply(FOUND)
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # Remembered without a question: a plain note is kept at once.
        send(tree, "Please remember my bike lock code: 4815, the blue lock.")
        t.wait_for("the reply after remembering", lambda: KEPT in transcript_text(tree), timeout=60)
        remembered = s.model.requests[1]
        assert tool_outputs(remembered), remembered["messages"]
        s.shot("remembered")

        # A later message with the note's words brings the note into its request.
        send(tree, "Which lock was the bike lock code for?")
        asked = s.model.wait_for_requests(3, timeout=60)
        assert "4815" in str(asked["messages"]), "the note was not recalled into the request"

        # The model searches for it and reads it whole.
        searched = s.model.wait_for_requests(4, timeout=60)
        assert "4815" in tool_outputs(searched)[-1], tool_outputs(searched)
        read = s.model.wait_for_requests(5, timeout=60)
        assert NOTE in tool_outputs(read)[-1], tool_outputs(read)
        t.wait_for("the reply after reading", lambda: FOUND in transcript_text(tree), timeout=60)
        s.shot("found and read")
    print("ok")


if __name__ == "__main__":
    main()
