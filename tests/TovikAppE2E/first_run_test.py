"""The first run end to end: with an empty data home the journey opens at launch, is walked
with the keyboard alone (name, badge and colour, role, the back end pointed at the model
server, talk, ready; with no projects or connections yet their steps are left out), and ends
with a panel whose first message gets a reply."""

import re

import tovikapp as t
from panel import panel_shown, send, transcript_text

JOURNEY = "Welcome to Tovik"


def guide_says(tree, line):
    return bool(tree.all(None, line, showing=True))


def main():
    with t.Session(configured=False) as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        focus = t.FocusWatch()

        # Welcome: the journey is in front at launch, and Return moves on.
        tree.find(None, JOURNEY, showing=True, timeout=30)
        assert not panel_shown(tree), "the panel opened before the journey was done"
        focus.wait_for("Continue", tree=tree)
        s.shot("welcome")
        t.key("Return")

        # Name: the field has the keyboard.
        focus.wait_for("Name")
        t.type_text("Bolt")
        t.wait_for("the guide to repeat the name", lambda: guide_says(tree, "Bolt. I like it!"))
        s.shot("name")
        t.key("Return")

        # Look: the badges, then the colours, each one stop of Tab moved through with the arrows.
        t.wait_for("the look step", lambda: guide_says(
            tree, "Pick a badge and a colour. That is how you spot me in the tray."))
        focus.wait_for("Bolt")  # the first badge
        badge = focus.key("Right").name
        focus.move_until(lambda node: node.name.startswith("The skin's"), "Tab", 3, "the colours")
        focus.move_to("Teal", "Right")
        s.shot("look")
        t.key("Return")

        # Role: the Coder card.
        t.wait_for("the role step", lambda: guide_says(
            tree, "What should I help you with most? A line or two is plenty."))
        focus.move_to("Coder")
        t.key("space")
        t.wait_for("the Coder card checked",
                   lambda: focus.node.getState().contains(t._pyatspi().STATE_CHECKED))
        s.shot("role")
        t.key("Return")

        # With no projects and no connections yet, their steps are left out: the model's is next.
        t.wait_for("the model step", lambda: guide_says(tree, "I need a brain. Gemini's key is free and takes a minute."))
        assert not guide_says(tree, "Which projects may I read? I will not look at the others.")

        # The assistant is kept once its own steps are done.
        def assistant():
            record = s.app.settings()
            return [a for a in record.get("assistants", []) if a.get("name") == "Bolt"]
        kept = t.wait_for("the assistant saved", assistant, timeout=20)[0]
        assert kept.get("accent") == "teal", kept
        # The second badge of the catalogue, Miso, is kept by its id.
        assert (badge, kept.get("avatar")) == ("Miso", "cat"), (badge, kept)
        assert "coding partner" in kept.get("role", ""), kept

        # Model: the full form behind "Other choices", pointed at the model server.
        focus.move_to("Other choices: OpenAI, OpenRouter, LM Studio and more")
        t.key("space")
        s.shot("model picker")
        # A combo box is named after its choice: the back end's offers OpenAI-compatible.
        focus.move_until(lambda node: node.getRoleName() == "combo box" and
                         "OpenAI-compatible" in [n.name for n in t._walk(node)], what="the back-end choice")
        t.key("End")
        t.wait_for("the OpenAI-compatible back end", lambda: s.app.settings().get("backend") == "openai")
        address = focus.move_to("Server address")
        t.key("ctrl+a")
        t.type_text(s.model.base_url)
        t.wait_for("the address typed", lambda: t.text_of(address) == s.model.base_url)
        focus.key("Tab")
        t.wait_for("the address saved", lambda: s.app.settings().get("openAIBaseURL") == s.model.base_url)
        focus.move_to("Check Connection")
        t.key("space")
        t.wait_for("the server's model chosen", lambda: s.app.settings().get("model") == s.model.model, timeout=30)
        s.shot("model form")
        focus.move_to("Continue")
        t.key("Return")

        # Talk, then ready; "Start" ends the journey.
        t.wait_for("the talk step", lambda: guide_says(tree, re.compile(r"Space and talk to me\. I can answer out loud")))
        s.shot("talk")
        t.key("Return")
        t.wait_for("the ready step", lambda: guide_says(
            tree, "All set. Drop anything on me and I will keep it sorted."))
        focus.move_to("Start")
        s.shot("ready")
        t.key("Return")
        t.wait_for("setup marked done", lambda: s.app.settings().get("setupDone") is True, timeout=20)
        t.wait_for("the journey to close", lambda: not tree.all(None, JOURNEY, showing=True), timeout=20)

        # A working panel: the first message gets the model server's reply.
        t.wait_for("the panel after the journey, named after the assistant", lambda: panel_shown(tree, "Bolt"),
                   timeout=30)
        s.shot("panel after the journey")
        send(tree, "Are you there?")
        request = s.model.wait_for_requests(1)
        assert request["model"] == s.model.model, request["model"]
        t.wait_for("the first reply", lambda: s.model.default_reply in transcript_text(tree), timeout=60)
        s.shot("first reply")
        focus.close()
    print("ok")


if __name__ == "__main__":
    main()
