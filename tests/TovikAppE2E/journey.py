"""The first-run journey walked with the keyboard alone, from the welcome to the talk step: name,
badge and colour, role, and the back end pointed at the test's model server (with no projects
or connections yet their steps are left out)."""

import tovikapp as t
from panel import panel_shown

JOURNEY = "Welcome to Tovik"


def guide_says(tree, line):
    return bool(tree.all(None, line, showing=True))


def walk_to_talk(s, tree, focus):
    """Walks a fresh program's journey up to its talk step, checking each step on the way."""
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
