"""The memory as the model uses it: a note kept with "remember", recalled into a later request by
its words, found with "memory_search" and read whole with "memory_read". The next day (the
program's clock a day on, by libfaketime) the journal pass after launch asks the model for the
past day's entry, which then comes up in a search."""

import re

import tovikapp as t
from panel import fake_clock, panel_shown, send, start_to_panel, transcript_text, wait_for_memory

NOTE = "The bike lock code is 4815, on the blue lock."
KEPT = "I will remember the bike lock code."
FOUND = "Found it and read it."
SECRET = "Garage code 7731"
PLANS = ("Tomorrow I ride to the lake with the blue lock, stop at the bakery on the corner, and come back "
         "before dark so the bike is in the hall by eight; remind me to oil the chain first.")
PLANNED = "A good plan for the ride."
ENTRY = "- You planned a ride to the lake. JOURNAL-ENTRY-6620"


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
        _, tree = start_to_panel(s)
        wait_for_memory(s)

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

        # Kept privately from the composer: the memory is written off the window's thread, then
        # the naming sheet opens; the name is written the same way. Nothing goes to the model.
        asked_so_far = len(s.model.requests)
        t.click_node(tree.find(None, "Keep privately", showing=True))
        composer = tree.find("text", "Message", showing=True)
        t.click_node(composer)
        t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))
        t.type_text(SECRET)
        t.wait_for("the secret in the composer", lambda: t.text_of(composer) == SECRET)
        t.key("Return")
        name = tree.find("text", "Name", showing=True, timeout=30)
        t.wait_for("the composer to empty after keeping", lambda: t.text_of(composer) == "", timeout=20)
        s.shot("kept privately")
        t.click_node(name)
        t.type_text("Garage door")
        t.key("Return")
        t.wait_for("the naming sheet to close", lambda: not tree.all("text", "Name", showing=True), timeout=20)
        assert len(s.model.requests) == asked_so_far, "the private text went to the model"

        # Enough said today for a journal entry.
        s.model.reply(PLANNED)
        send(tree, PLANS)
        t.wait_for("the reply to the plans", lambda: PLANNED in transcript_text(tree), timeout=60)

        # A day later the pass after launch asks the model for the day's entry.
        s.model.reply(ENTRY)
        fake_clock(s, "+1d")
        s.app.restart()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel after the restart", lambda: panel_shown(tree), timeout=30)
        journal = s.model.wait_for_requests(7, timeout=150)
        asked = str(journal["messages"])
        assert "journal entry" in asked and "oil the chain" in asked and "4815" in asked, asked
        # The entry becomes the chat's note of that day.
        t.wait_for("the day's note in the chat", lambda: "JOURNAL-ENTRY-6620" in transcript_text(tree), timeout=60)

        # The entry is in the memory: a search finds it.
        s.model.reply([{"name": "memory_search", "arguments": {"query": "ride to the lake"}}])
        s.model.reply("Your journal has it.")
        send(tree, "What did I plan yesterday?")
        searched = s.model.wait_for_requests(9, timeout=60)
        assert "JOURNAL-ENTRY-6620" in tool_outputs(searched)[-1], tool_outputs(searched)
        t.wait_for("the reply", lambda: "Your journal has it." in transcript_text(tree), timeout=60)
        s.shot("journal found")
    print("ok")


if __name__ == "__main__":
    main()
