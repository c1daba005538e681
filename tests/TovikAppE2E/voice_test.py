"""Voice in the chat panel: the composer's talk control held while the test's microphone
speaks a sentence, the words going out as a message, and the reply read aloud with the
panel's voice line saying so, the speakers silent within a second of Stop; then talking through the control's accessible action alone,
as a switch or voice-control tool does, which cannot hold a press; then the microphone's source
unloaded while it listens, part way into a sentence: the notice at once, listening over, and
nothing of the words sent; then, started again on a sound server that accepts and never
answers, a talk that ends with its notice and a Quit the server does not hold."""

import os
import re
import socket
import tempfile
import threading
import time

import tovikapp as t
from hostile import sanitized
from panel import open_from_tray, panel_shown, send, start_to_panel, transcript_text

SENTENCE = "remind me to buy milk tomorrow"
SECOND = "call the dentist on friday"
# Said into the microphone up to its loss; none of it may reach the model.
CUT_OFF = "book a table for two"
TYPED = "What is on today"
REPLY = ("I will remind you to buy milk tomorrow morning. This reply is read aloud, sentence by "
         "sentence, so the panel says it is speaking while it is heard.")


def voice_line_says(tree, text):
    return tree.all("label", text, showing=True)


NO_MICROPHONE = "No microphone found"
# The sanitized build, several times slower, on a loaded machine: a quit that waited on the
# speech would take tens of seconds on either.
QUIT_WITHIN = {"optimised": 2.0, "sanitized": 4.0}


def silent_sound_server():
    """A socket that accepts every connection and never answers: a hung sound server."""
    path = os.path.join(tempfile.mkdtemp(prefix="tovik-hung-sound-"), "native")
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    server.listen(64)
    held = []

    def serve():
        while True:
            held.append(server.accept()[0])

    threading.Thread(target=serve, daemon=True).start()
    return path


def microphone_lost(s, tree, talk):
    """The sound server's microphone goes away part way into a sentence: the server moves the
    recording to another source and ends nothing, so the program must watch the source."""
    t.wait_for("the turn before to end", lambda: tree.all("push button", "Send", showing=True), timeout=60)
    asked = len(s.model.requests)
    t.press(talk)
    t.wait_for("the voice line saying it listens", lambda: voice_line_says(tree, "Listening\u2026"), timeout=30)
    s.sound.say(CUT_OFF)
    modules = t.run(["pactl", "list", "short", "modules"])
    module = next(line.split()[0] for line in modules.splitlines() if "module-pipe-source" in line)
    t.run(["pactl", "unload-module", module])
    t.wait_for("the notice that the microphone is gone",
               lambda: tree.all("label", re.compile("^" + NO_MICROPHONE), showing=True), timeout=10)
    assert not voice_line_says(tree, "Listening\u2026"), "still \"Listening\u2026\" beside the notice"
    assert not voice_line_says(tree, "Transcribing\u2026"), "the cut-off words are being transcribed"
    s.shot("microphone lost")
    # Let go: the control no longer stands held, so its next press starts a new talk.
    t.wait_for("the talk control let go", lambda: not talk.getState().contains(t._pyatspi().STATE_CHECKED),
               timeout=10)
    # A typed message is then the next thing the model hears.
    send(tree, TYPED)
    request = s.model.wait_for_requests(asked + 1, timeout=60)
    assert TYPED in str(request["messages"][-1]["content"]), f"the model heard {request['messages'][-1]!r}"
    t.wait_for("the typed message's turn to end", lambda: tree.all("push button", "Send", showing=True), timeout=60)
    sent = [str(r["messages"]) for r in s.model.requests[asked:]]
    assert len(sent) == 1 and "table" not in sent[0].lower(), f"words were sent after the microphone went: {sent}"


def hung_sound_server(s, icon):
    open_from_tray(icon, "Quit Tovik")
    assert s.app.wait_for_exit(timeout=60) == 0, s.app.log()[-2000:]
    s.app.env["PULSE_SERVER"] = "unix:" + silent_sound_server()
    icon, tree = start_to_panel(s)
    talk = tree.find(None, "Hold to talk", showing=True)
    t.press(talk)
    t.wait_for("the voice line saying it listens", lambda: voice_line_says(tree, "Listening\u2026"), timeout=30)
    t.press(talk)
    # Qt Multimedia alone waits half a minute for such a server.
    t.wait_for("the notice that no microphone can be reached",
               lambda: tree.all("label", re.compile("^" + NO_MICROPHONE), showing=True), timeout=15)
    assert not voice_line_says(tree, "Listening\u2026"), "still \"Listening\u2026\" beside the notice"
    s.shot("hung sound server")
    began = time.monotonic()
    open_from_tray(icon, "Quit Tovik")
    code = s.app.wait_for_exit(timeout=60)
    took = time.monotonic() - began
    print(f"quit on a hung sound server took {took:.2f} s")
    assert code == 0, f"Tovik ended with {code}:\n{s.app.log()[-2000:]}"
    limit = QUIT_WITHIN["sanitized" if sanitized(s.app.binary) else "optimised"]
    assert took <= limit, f"quit on a hung sound server took {took:.2f} s"


def main():
    with t.Session(sound=True) as s:
        s.app.write_settings({"speakReplies": True})
        s.model.reply(REPLY)
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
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
        # Stop pressed while it is heard: the speakers fall silent, not only the voice line.
        heard = s.sound.listen()
        try:
            t.wait_for("the voice line saying it speaks", lambda: voice_line_says(tree, "Speaking\u2026"), timeout=90)
            t.wait_for("the reply on the speakers", lambda: heard.loudest_tone()[1] > 0.1, timeout=60, interval=0.5)
            assert voice_line_says(tree, "Speaking\u2026"), "the voice line left \"Speaking\u2026\" as it was heard"
            stop = tree.find("push button", "Stop speaking", showing=True)
            s.shot("speaking")
            pressed = heard.seconds()
            t.press(stop)
            t.wait_for("the voice line to go after Stop", lambda: not voice_line_says(tree, "Speaking\u2026"),
                       timeout=30)
            s.shot("stopped")
            # The rest of the reply would play for seconds; heard silent for a second on end.
            t.wait_for("the speakers silent after Stop", lambda: heard.silent_for() >= 1.0, timeout=20, interval=0.25)
            last = heard.loud_until()
            print(f"sound went on {last - pressed:.2f} s after Stop")
            assert last - pressed < 1.0, f"the reply went on {last - pressed:.2f} s after Stop"
        finally:
            heard.stop()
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

        microphone_lost(s, tree, talk)

        hung_sound_server(s, icon)
    print("ok")


if __name__ == "__main__":
    main()
