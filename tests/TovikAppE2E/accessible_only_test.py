"""The first run and an approval card through the accessibility interface alone, as voice
control and switch access work: every button is pressed by its accessible action and every
text is set through the accessible text interface; no key is pressed and nothing is clicked.
The name given that way is the assistant's name, and the card's "Add" answers it."""

import re

import tovikapp as t
from panel import panel_shown, reminder_stored, transcript_text

JOURNEY = "Welcome to Tovik"
REMINDER = "Water the plants"
AFTER_TOOL = "I added the reminder to water the plants."


def says(tree, line):
    return bool(tree.all(None, line, showing=True))


def act(tree, name, role="push button", within=None):
    """Presses the showing, enabled control of that name through its accessible action."""
    pyatspi = t._pyatspi()
    scope = t.Accessible(within) if within is not None else tree

    def ready():
        for node in scope.all(role, name, showing=True):
            try:
                pressable = node.queryAction().nActions > 0
            except Exception:
                pressable = False
            if pressable and node.getState().contains(pyatspi.STATE_ENABLED):
                return node
        return None
    node = t.wait_for(f"the {role} {name!r}", ready, timeout=30)
    t.press(node)
    return node


def do(node, action):
    """Runs the node's accessible action of that name."""
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    assert action in names, (t.describe(node), names)
    actions.doAction(names.index(action))


def set_text(tree, name, text, role="text"):
    field = tree.find(role, name, showing=True, timeout=30)
    field.queryEditableText().setTextContents(text)
    t.wait_for(f"{text!r} in {name!r}", lambda: t.text_of(field) == text)
    return field


def main():
    with t.Session(configured=False) as s:
        s.model.reply([{"name": "reminder_add", "arguments": {"title": REMINDER}}])
        s.model.reply(AFTER_TOOL)
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        tree.find(None, JOURNEY, showing=True, timeout=30)
        act(tree, "Continue")

        # The name set through the text interface is heard as typed, and kept across Back.
        set_text(tree, "Name your assistant", "Bolt")
        t.wait_for("the guide to repeat the name", lambda: says(tree, "Bolt. I like it!"))
        s.shot("name set through the text interface")
        act(tree, "Continue")
        t.wait_for("the look step", lambda: says(
            tree, "Pick a badge and a colour. That is how you spot me in the tray."))
        act(tree, "Back")
        field = tree.find("text", "Name your assistant", showing=True, timeout=30)
        t.wait_for("the name still there after Back", lambda: t.text_of(field) == "Bolt")
        act(tree, "Continue")
        t.wait_for("the look step again", lambda: says(
            tree, "Pick a badge and a colour. That is how you spot me in the tray."))
        act(tree, "Continue")
        t.wait_for("the role step", lambda: says(
            tree, "What should I help you with most? A line or two is plenty."))
        act(tree, "Coder", role=None)
        act(tree, "Continue")
        t.wait_for("the model step", lambda: says(tree, "I need a brain. Gemini's key is free and takes a minute."))
        s.shot("model step")
        # The easy way's three choices are one group of radio buttons, one of them chosen.
        group = t.Accessible(tree.find(None, "AI: the easy way", showing=True))
        choices = group.all("radio button")
        assert len(choices) == 3, group.dump()
        chosen = [n.name for n in choices if n.getState().contains(t._pyatspi().STATE_CHECKED)]
        assert len(chosen) == 1, chosen
        act(tree, "Other choices: OpenAI, OpenRouter, LM Studio and more")
        # The full form: the OpenAI-compatible back end, chosen in the list of the back-end
        # choice by its accessible action, pointed at the model server.
        def openai():
            return s.app.settings().get("backend") == "openai"
        if not openai():
            act(tree, "OpenAI-compatible", role="list item")
        t.wait_for("the OpenAI-compatible back end", openai)
        # An address set through the text interface is kept as typed.
        set_text(tree, "Server address", s.model.base_url)
        t.wait_for("the address saved", lambda: s.app.settings().get("openAIBaseURL") == s.model.base_url)
        act(tree, "Check connection")
        t.wait_for("the server's model chosen", lambda: s.app.settings().get("model") == s.model.model, timeout=30)
        s.shot("model form")
        act(tree, "Continue")
        t.wait_for("the talk step", lambda: says(tree, re.compile(r"Space and talk to me\. I can answer out loud")),
                   timeout=30)
        act(tree, "Continue")
        t.wait_for("the ready step", lambda: says(tree, "All set. Drop anything on me and I will keep it sorted."))
        act(tree, "Start")
        t.wait_for("setup marked done", lambda: s.app.settings().get("setupDone") is True, timeout=20)
        kept = [a for a in s.app.settings().get("assistants", []) if a.get("name") == "Bolt"]
        assert kept, s.app.settings().get("assistants")

        # The panel: a message set through the text interface and sent with the Send button.
        t.wait_for("the panel, named after the assistant", lambda: panel_shown(tree, "Bolt"), timeout=30)
        set_text(tree, "Message", "Remind me to water the plants")
        act(tree, "Send")
        s.model.wait_for_requests(1)
        card = tree.find(None, "Add this reminder?", showing=True, timeout=30)
        s.shot("approval card")
        assert len(s.model.requests) == 1, "the tool ran before the card was answered"
        act(tree, "Add", within=card)
        second = s.model.wait_for_requests(2)
        tool_results = [m for m in second["messages"] if m.get("role") == "tool"]
        assert tool_results, second["messages"]
        # The tool worked: the model hears so, and the calendar store holds the reminder.
        assert tool_results[-1].get("content") == f"Added reminder '{REMINDER}'.", tool_results[-1]
        t.wait_for("the reminder in the calendar store", lambda: reminder_stored(REMINDER), timeout=30)
        t.wait_for("the reply after the tool", lambda: AFTER_TOOL in transcript_text(tree), timeout=60)
        t.wait_for("the card to go", lambda: not tree.all(None, "Add this reminder?", showing=True))
        s.shot("card answered")
    print("ok")


if __name__ == "__main__":
    main()
