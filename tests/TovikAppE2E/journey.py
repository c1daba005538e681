"""The first-run journey walked with the keyboard alone, from the welcome to the talk step: name,
badge and colour, role, and the back end pointed at the test's model server (with no projects
or connections yet their steps are left out)."""

import tovikapp as t
from panel import panel_shown

JOURNEY = "Welcome to Tovik"


def guide_says(tree, line):
    return bool(tree.all(None, line, showing=True))


def walk_to_talk(s, tree, focus, go_on=None):
    """Walks a fresh program's journey up to its talk step, checking each step on the way.
    `go_on` moves to the next step (Return by default)."""
    go_on = go_on or (lambda: t.key("Return"))
    # Welcome: the journey is in front at launch, and Return moves on.
    tree.find(None, JOURNEY, showing=True, timeout=30)
    assert not panel_shown(tree), "the panel opened before the journey was done"
    focus.wait_for("Continue", tree=tree)
    s.shot("welcome")
    go_on()

    # Name: the field has the keyboard.
    focus.wait_for("Name your assistant")
    t.type_text("Bolt")
    t.wait_for("the guide to repeat the name", lambda: guide_says(tree, "Bolt. I like it!"))
    s.shot("name")
    go_on()

    # Look: the badges, then the colours, each one stop of Tab moved through with the arrows.
    t.wait_for("the look step", lambda: guide_says(
        tree, "Pick a badge and a colour. That is how you spot me in the tray."))
    focus.wait_for("Bolt")  # the first badge
    badge = focus.key("Right").name
    focus.move_until(lambda node: node.name.startswith("The skin's"), "Tab", 3, "the colours")
    focus.move_to("Teal", "Right")
    s.shot("look")
    go_on()

    # Role: the Coder card.
    t.wait_for("the role step", lambda: guide_says(
        tree, "What should I help you with most? A line or two is plenty."))
    focus.move_to("Coder")
    t.key("space")
    t.wait_for("the Coder card checked",
               lambda: focus.node.getState().contains(t._pyatspi().STATE_CHECKED))
    s.shot("role")
    go_on()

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

    # Model: the settings window's back-end section behind "Other choices", pointed at the model
    # server.
    focus.move_to("Other choices: OpenAI, OpenRouter, LM Studio and more")
    t.key("space")
    s.shot("model picker")
    # A combo box is named after its choice: the back end's offers OpenAI-compatible.
    focus.move_until(lambda node: node.getRoleName() == "combo box" and
                     "OpenAI-compatible" in [n.name for n in t._walk(node)], what="the back-end choice")
    t.key("End")
    t.wait_for("the OpenAI-compatible back end", lambda: s.app.settings().get("backend") == "openai")
    # The section's server presets are offered.
    t.wait_for("the server presets", lambda: combo_holding(tree, "Gemini"))
    address = focus.move_to("Server address")
    t.key("ctrl+a")
    t.type_text(s.model.base_url)
    # Kept as typed, while the field still has the keyboard.
    t.wait_for("the address saved", lambda: s.app.settings().get("openAIBaseURL") == s.model.base_url)
    assert t.is_focused(address), "the address was kept only once the field was left"
    # The models load by themselves a moment after the address; the only one is chosen and
    # fills the model list.
    t.wait_for("the server's model chosen", lambda: s.app.settings().get("model") == s.model.model, timeout=30)
    models = t.wait_for("the fetched model in the list", lambda: combo_holding(tree, s.model.model))
    t.wait_for("the model shown as chosen", lambda: models.name == s.model.model)
    t.wait_for("the model list laid out with room", lambda: t.node_extents(models)[3] > 10)
    focus.move_to("Check connection")
    s.shot("model form")
    focus.move_to("Continue")
    go_on()


def combo_holding(tree, name):
    """The combo box with a row called `name`, if one is there."""
    for combo in tree.all("combo box"):
        if name in [n.name for n in t._walk(combo) if n is not combo]:
            return combo
    return None
