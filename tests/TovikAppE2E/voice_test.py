"""Voice in the chat panel: the composer's talk control held while the test's microphone
speaks a sentence, the words going out as a message, and the reply read aloud with the
panel's voice line saying so; then talking through the control's accessible action alone,
as a switch or voice-control tool does, which cannot hold a press."""

import tovikapp as t
from panel import panel_shown, transcript_text

SENTENCE = "remind me to buy milk tomorrow"
SECOND = "call the dentist on friday"
REPLY = ("I will remind you to buy milk tomorrow morning. This reply is read aloud, sentence by "
         "sentence, so the panel says it is speaking while it is heard.")


def voice_line_says(tree, text):
    return tree.all("label", text, showing=True)


def main():
    with t.Session(sound=True) as s:
        s.app.write_settings({"speakReplies": True})
        s.model.reply(REPLY)
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # Held down, the talk control listens: the voice line says so.
        talk = tree.find(None, "Hold to talk", showing=True)
        x, y, w, h = t.node_extents(talk)
        t.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        t.run(["xdotool", "mousedown", "1"])
        try:
            t.wait_for("the voice line saying it listens", lambda: voice_line_says(tree, "Listening\u2026"),
                       timeout=30)
            s.shot("listening")
            s.sound.say(SENTENCE)
        finally:
            t.run(["xdotool", "mouseup", "1"])

        # The words go out as a spoken message.
        request = s.model.wait_for_requests(1, timeout=120)
        said = str(request["messages"][-1]["content"]).lower()
        assert SENTENCE in said, f"the model heard {said!r}"
        t.wait_for("the spoken words in the transcript", lambda: SENTENCE in transcript_text(tree).lower(), timeout=30)
        s.shot("words sent")

        # The reply is read aloud: heard on the speakers while the voice line says so, with a
        # Stop button.
        heard = s.sound.listen()
        try:
            t.wait_for("the voice line saying it speaks", lambda: voice_line_says(tree, "Speaking\u2026"), timeout=90)
            t.wait_for("the reply on the speakers", lambda: heard.loudest_tone()[1] > 0.1, timeout=60, interval=0.5)
            assert voice_line_says(tree, "Speaking\u2026"), "the voice line left \"Speaking\u2026\" as it was heard"
        finally:
            heard.stop()
        stop = tree.find("push button", "Stop speaking", showing=True)
        s.shot("speaking")
        t.press(stop)
        t.wait_for("the voice line to go after Stop", lambda: not voice_line_says(tree, "Speaking\u2026"), timeout=30)
        s.shot("stopped")
        # A press while the reply's turn still runs is answered "still working": the turn ends
        # first (the composer's button is Send again).
        t.wait_for("the reply's turn to end", lambda: tree.all("push button", "Send", showing=True), timeout=30)

        # The accessible action starts talking, and the next one stops it.
        t.press(talk)
        try:
            t.wait_for("the voice line saying it listens after the accessible press",
                       lambda: voice_line_says(tree, "Listening\u2026"), timeout=30)
            s.sound.say(SECOND)
        finally:
            t.press(talk)
        request = s.model.wait_for_requests(2, timeout=120)
        said = str(request["messages"][-1]["content"]).lower()
        assert SECOND in said, f"the model heard {said!r}"
        s.shot("second words sent")
    print("ok")


if __name__ == "__main__":
    main()
