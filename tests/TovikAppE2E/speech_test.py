"""Speaking with the system voices, the way it goes wrong: "Play sample" pressed the moment the
Voice pane opens (while its voice list is starting speech-dispatcher) is heard; Quit while a
reply is read aloud ends the program within 2 s; with speech-dispatcher stopped in its tracks
(SIGSTOP), "Speaking…" gives way to the notice within 5 s and Play sample says it could not be
played; and with no speech service to reach, a reply shows a notice instead of "Speaking…",
and the Voice pane says the voices cannot be reached instead of calling them basic."""

import os
import re
import signal
import time

import tovikapp as t
from hostile import sanitized
from panel import open_from_tray, send, settings_pane, start_to_panel

REPLY = ("This reply is read aloud with the system voice. It goes on for a while, sentence by sentence, so "
         "that there is time to quit while it is heard. Here is one more sentence to say.")
CANNOT_SPEAK = "Tovik can't read replies aloud"
UNREACHABLE = "The system voices can't be reached"
# The sanitized build, several times slower, on a loaded machine: a quit that waited on the
# speech would take tens of seconds on either.
QUIT_WITHIN = {"optimised": 2.0, "sanitized": 4.0}


def label_starting(tree, words):
    return tree.all("label", re.compile("^" + re.escape(words)), showing=True)


def voice_pane_heard(s):
    """Play sample pressed as the Voice pane opens, the speakers recorded meanwhile."""
    icon, tree = start_to_panel(s)
    heard = s.sound.listen()
    try:
        settings = settings_pane(tree, icon, "Voice")
        t.press(settings.find("push button", "Play sample", showing=True))
        t.wait_for("the sample on the speakers", lambda: heard.loudest_tone()[1] > 0.1, timeout=60, interval=0.5)
        s.shot("sample heard")
    finally:
        heard.stop()
    for window in t.visible_windows_of(s.app.pid, "^Tovik Settings$"):
        t.run(["xdotool", "windowminimize", "--sync", str(window)])

    # A reply read aloud, and Quit while it is heard: sent once the sample has ended, so the
    # sound heard is the reply's.
    heard = s.sound.listen()
    try:
        t.wait_for("the speakers silent after the sample", lambda: heard.silent_for() >= 0.5, timeout=30,
                   interval=0.25)
        quiet = heard.seconds()
        send(tree, "Read me something")
        t.wait_for("the voice line saying it speaks", lambda: tree.all("label", "Speaking\u2026", showing=True),
                   timeout=90)
        t.wait_for("the reply on the speakers", lambda: heard.loud_until() > quiet, timeout=60, interval=0.5)
        s.shot("speaking")
    finally:
        heard.stop()
    began = time.monotonic()
    open_from_tray(icon, "Quit Tovik")
    code = s.app.wait_for_exit(timeout=60)
    took = time.monotonic() - began
    print(f"quit while speaking took {took:.2f} s")
    assert code == 0, f"Tovik ended with {code}:\n{s.app.log()[-2000:]}"
    limit = QUIT_WITHIN["sanitized" if sanitized(s.app.binary) else "optimised"]
    assert took <= limit, f"quit while speaking took {took:.2f} s"


def speech_dispatcher(s):
    """The process id of the speech-dispatcher the program started, or None."""
    folder = os.path.join(s.sound.folder, "speech-dispatcher", "pid")
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name)) as f:
            return int(f.read().strip())
    return None


def stopped_service(s):
    """speech-dispatcher stopped (SIGSTOP) between two replies: the second one is told as
    unheard within 5 s of "Speaking…", and so is the sample."""
    s.model.reply("Hello there.")
    icon, tree = start_to_panel(s)
    send(tree, "Say hello")
    t.wait_for("the voice line saying it speaks", lambda: tree.all("label", "Speaking\u2026", showing=True),
               timeout=90)
    t.wait_for("the short reply to be said", lambda: not tree.all("label", "Speaking\u2026", showing=True),
               timeout=60)
    speechd = t.wait_for("the program's speech-dispatcher", lambda: speech_dispatcher(s), timeout=30)
    os.kill(speechd, signal.SIGSTOP)
    try:
        s.model.reply(REPLY)
        send(tree, "Read me something")
        began = None
        deadline = time.monotonic() + 60
        while not label_starting(tree, CANNOT_SPEAK):
            if began is None and tree.all("label", "Speaking\u2026", showing=True):
                began = time.monotonic()
            assert time.monotonic() < deadline, "no notice while speech-dispatcher is stopped"
            time.sleep(0.1)
        took = time.monotonic() - began if began is not None else 0.0
        print(f"\"Speaking\u2026\" to the notice with speech-dispatcher stopped: {took:.2f} s")
        assert took <= 5.0, f"\"Speaking\u2026\" stayed {took:.2f} s with speech-dispatcher stopped"
        assert not tree.all("label", "Speaking\u2026", showing=True), "still \"Speaking\u2026\" beside the notice"
        s.shot("speech-dispatcher stopped")

        settings = settings_pane(tree, icon, "Voice")
        t.press(settings.find("push button", "Play sample", showing=True))
        t.wait_for("the Voice pane saying the sample couldn't be played",
                   lambda: label_starting(settings, "The sample couldn't be played"), timeout=15)
        assert not label_starting(settings, "Only basic voices are installed"), "a silent service called basic"
        s.shot("voice pane with speech-dispatcher stopped")
    finally:
        os.kill(speechd, signal.SIGCONT)
    open_from_tray(icon, "Quit Tovik")
    code = s.app.wait_for_exit(timeout=60)
    assert code == 0, f"Tovik ended with {code}:\n{s.app.log()[-2000:]}"


# Sentences of some length, so one is still being said when speech-dispatcher stops.
SENTENCES = " ".join(f"Here is sentence {n} of a reply that is read aloud for a good while." for n in range(12))


def stopped_mid_reply(s):
    """speech-dispatcher stopped (SIGSTOP) while a sentence is heard: "Speaking…" gives way to
    the notice within 5 s, however long the sentence it stopped in."""
    s.model.reply(SENTENCES)
    icon, tree = start_to_panel(s)
    heard = s.sound.listen()
    try:
        send(tree, "Read me a long one")
        t.wait_for("the voice line saying it speaks", lambda: tree.all("label", "Speaking\u2026", showing=True),
                   timeout=90)
        t.wait_for("the reply on the speakers", lambda: heard.loudest_tone()[1] > 0.1, timeout=60, interval=0.2)
    finally:
        heard.stop()
    speechd = t.wait_for("the program's speech-dispatcher", lambda: speech_dispatcher(s), timeout=30)
    os.kill(speechd, signal.SIGSTOP)
    began = time.monotonic()
    try:
        t.wait_for("the notice while speech-dispatcher is stopped", lambda: label_starting(tree, CANNOT_SPEAK),
                   timeout=90, interval=0.1)
        took = time.monotonic() - began
        print(f"stopped in the middle of a sentence, \"Speaking\u2026\" to the notice: {took:.2f} s")
        s.shot("speech-dispatcher stopped mid-reply")
        assert took <= 5.0, f"\"Speaking\u2026\" stayed {took:.2f} s with speech-dispatcher stopped mid-reply"
    finally:
        os.kill(speechd, signal.SIGCONT)
    open_from_tray(icon, "Quit Tovik")
    code = s.app.wait_for_exit(timeout=60)
    assert code == 0, f"Tovik ended with {code}:\n{s.app.log()[-2000:]}"


def no_speech_service(s):
    """speech-dispatcher cannot be reached: a reply says so, and so does the Voice pane."""
    s.app.env["SPEECHD_ADDRESS"] = "unix_socket:" + os.path.join(s.app.home, "no-speech-service")
    s.model.reply(REPLY)
    icon, tree = start_to_panel(s)
    send(tree, "Read me something")
    t.wait_for("the notice that nothing can speak", lambda: label_starting(tree, CANNOT_SPEAK), timeout=90)
    assert not tree.all("label", "Speaking\u2026", showing=True), "still \"Speaking\u2026\" beside the notice"
    s.shot("cannot speak")

    settings = settings_pane(tree, icon, "Voice")
    t.wait_for("the Voice pane saying the voices can't be reached", lambda: label_starting(settings, UNREACHABLE),
               timeout=30)
    assert not label_starting(settings, "Only basic voices are installed"), "an unreached service called basic"
    t.press(settings.find("push button", "Play sample", showing=True))
    t.wait_for("the Voice pane saying the sample couldn't be played",
               lambda: label_starting(settings, "The sample couldn't be played"), timeout=30)
    s.shot("voice pane without a speech service")


def main():
    with t.Session(sound=True) as s:
        s.app.write_settings({"speakReplies": True})
        s.model.reply(REPLY)
        voice_pane_heard(s)
        stopped_service(s)
        # The same data home started again, now where speech-dispatcher cannot be reached.
        no_speech_service(s)
        # And where it can, again.
        s.app.env.pop("SPEECHD_ADDRESS")
        s.app.stop()
        t.wait_for("the program gone from the accessibility bus", lambda: not t._registered("Tovik"), 30)
        stopped_mid_reply(s)
    print("ok")


if __name__ == "__main__":
    main()
