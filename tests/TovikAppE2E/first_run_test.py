"""The first run end to end: with an empty data home the journey opens at launch, is walked
with the keyboard alone (name, badge and colour, role, the back end pointed at the model
server, talk with this desktop's real voice states and the natural voice's row, ready; with no
projects or connections yet their steps are left out), and ends with a panel whose first
message gets a reply. Orca runs throughout: each step that comes is said with its guide line and
title, then the control that takes the keyboard (a field by the question it answers)."""

import re

import journey
import orca
import tovikapp as t
from panel import panel_shown, send, transcript_text

# What Orca says as each step comes, in the order Return brings them: where the keyboard now is,
# the step named by the guide's line and its title, then the control that has the keyboard, in
# that order and in one breath (a step said apart from its control was dropped by Orca when
# flooded, or cut the control short).
HEARD = [
    ("Hi! What should I be called? Name your assistant form", "Name your assistant text"),
    ("Pick a badge and a colour. That is how you spot me in the tray. Pick a badge for Bolt form",
     "Bolt push button"),
    ("What should I help you with most? A line or two is plenty. What is Bolt for? form", "What is Bolt for? text"),
    (re.compile(r"^I need a brain\. .*Choose its AI form"), "radio button"),
    (re.compile(r"^Hold .*Space and talk to me\. I can answer out loud too\. Talk to Bolt form"), "push button"),
    ("All set. Drop anything on me and I will keep it sorted. Bolt is ready form", "push button"),
]


def main():
    with t.Session(configured=False) as s, orca.ScreenReader(s.artefacts) as reader:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        focus = t.FocusWatch()
        steps = iter(HEARD)

        def go_on():
            """Return, then what a screen reader says of the step it brings."""
            mark = reader.mark()
            t.key("Return")
            step, control = next(steps)
            reader.wait_for_in_order(step, control, since=mark, timeout=30)

        journey.walk_to_talk(s, tree, focus, go_on)

        # Talk, then ready; "Start" ends the journey.
        t.wait_for("the talk step", lambda: journey.guide_says(tree, re.compile(r"Space and talk to me\. I can answer out loud")))
        # What this desktop has, read for real: no microphone, so its row offers "Allow"
        # rather than "Allowed"; and the natural voice's download row.
        allow = tree.find("push button", "Allow", showing=True, timeout=30)
        assert allow.description == "Microphone: not there yet", allow.description
        tree.find("push button", "Download", showing=True)
        assert tree.all(None, "Natural voice", showing=True)
        s.shot("talk")
        go_on()
        t.wait_for("the ready step", lambda: journey.guide_says(
            tree, "All set. Drop anything on me and I will keep it sorted."))
        focus.move_to("Start")
        s.shot("ready")
        t.key("Return")
        t.wait_for("setup marked done", lambda: s.app.settings().get("setupDone") is True, timeout=20)
        t.wait_for("the journey to close", lambda: not tree.all(None, journey.JOURNEY, showing=True), timeout=20)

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
