"""The downloaded voices at work: with Whisper chosen and its model in place, the panel's
key held while the microphone speaks sends what Whisper heard; with the
natural voice in place, the reply is spoken by the voice helper program and heard on the
speakers, and after a Stop in the middle of a reply the next one is heard as unbroken. With
the sound server stopped (SIGSTOP) in the middle of a reply's sound, "Speaking…" gives way to
the notice within seconds, and with it back the next reply is heard. Both voices are stand-ins
laid as complete downloads (voice_files.py)."""

import os
import re
import signal
import time

import tovikapp as t
from hostile import sanitized
import voice_files
from panel import PANEL_KEY, open_from_tray, panel_shown, send, transcript_text

SENTENCE = "remind me to buy milk tomorrow"
# Words of the stand-in lexicons, so every one is said: four sentences of 0.7 to 1.3 s of tone
# each (50 ms a phoneme), about 3.8 s in all; any two of them make less than 3 s.
REPLY = "Hello world. I see the meeting at ten. The apple is a pear. Eat it and see the ticket."
WHOLE_REPLY_SECONDS = 3.0
# One long piece (no pause to cut it at), so a Stop lands in the middle of its sound.
LONG_REPLY = ("I see the meeting at ten and the apple is a pear and eat it and see the ticket and hello world "
              "and I see the meeting at ten. Hello world.")
# The reply after a Stop, from its first tone to its last, against the tone itself: the
# sentences follow each other as they did before any Stop.
GAPS_WITHIN = 1.2
# The sanitized build, several times slower, on a loaded machine: a quit that waited on the
# speech would take tens of seconds on either.
QUIT_WITHIN = {"optimised": 2.0, "sanitized": 4.0}
CANNOT_SPEAK = "Tovik can't read replies aloud"
# A sound output that takes nothing for 3 s is hung; the rest is the notice's way to the screen.
HUNG_TOLD_WITHIN = {"optimised": 5.0, "sanitized": 8.0}


def said_unbroken(tree, heard, what):
    """Once the voice line goes, the reply's tone was heard without gaps between its pieces."""
    t.wait_for(f"the voice line to go once {what} was said",
               lambda: not tree.all("label", "Speaking\u2026", showing=True), timeout=60)
    tone, span = heard.tone_seconds(), heard.tone_span()
    print(f"{what}: {tone:.2f} s of tone over {span:.2f} s")
    assert tone >= WHOLE_REPLY_SECONDS, f"{what}: only {tone:.2f} s of tone heard"
    assert span <= GAPS_WITHIN * tone, f"{what}: {tone:.2f} s of tone took {span:.2f} s"


def stopped_reply(s, tree):
    """A reply cut off by "Stop speaking" while its sound plays."""
    s.model.reply(LONG_REPLY)
    heard = s.sound.listen()
    try:
        send(tree, "Tell me more.")
        t.wait_for("the long reply's tone on the speakers", lambda: heard.tone_seconds() >= 0.3, timeout=90,
                   interval=0.1)
        t.press(tree.find("push button", "Stop speaking", showing=True))
        t.wait_for("the voice line to go after Stop", lambda: not tree.all("label", "Speaking\u2026", showing=True),
                   timeout=30)
        s.shot("stopped")
    finally:
        heard.stop()


def hung_sound_server(s, tree):
    """The sound server stopped while a reply's sound plays: the reply is not taken as heard."""
    s.model.reply(LONG_REPLY)
    heard = s.sound.listen()
    try:
        send(tree, "Go on.")
        t.wait_for("the long reply's tone on the speakers", lambda: heard.tone_seconds() >= 0.3, timeout=90,
                   interval=0.1)
    finally:
        heard.stop()
    daemon = s.sound.process.pid
    os.kill(daemon, signal.SIGSTOP)
    try:
        began = time.monotonic()
        t.wait_for("the notice that nothing can speak",
                   lambda: tree.all("label", re.compile("^" + re.escape(CANNOT_SPEAK)), showing=True), timeout=60,
                   interval=0.1)
        took = time.monotonic() - began
        print(f"sound server stopped to the notice: {took:.2f} s")
        assert not tree.all("label", "Speaking\u2026", showing=True), "still \"Speaking\u2026\" beside the notice"
        limit = HUNG_TOLD_WITHIN["sanitized" if sanitized(s.app.binary) else "optimised"]
        assert took <= limit, f"the notice came {took:.2f} s after the sound server stopped"
        s.shot("sound server stopped")
    finally:
        os.kill(daemon, signal.SIGCONT)


def main():
    with t.Session(sound=True) as s:
        voice_files.natural_voice(s.app.home)
        voice_files.whisper_base(s.app.home)
        s.app.write_settings({"speakReplies": True, "naturalVoice": True, "speechRecognizer": "whisper",
                              "whisperModel": "base.en"})
        s.model.reply(REPLY)
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # The panel's key held listens; the sentence goes through Whisper.
        heard = s.sound.listen()
        try:
            t.key_down(PANEL_KEY)
            try:
                t.wait_for("the voice line saying it listens",
                           lambda: tree.all("label", "Listening\u2026", showing=True), timeout=30)
                s.shot("listening")
                s.sound.say(SENTENCE)
            finally:
                t.key_up(PANEL_KEY)

            request = s.model.wait_for_requests(1, timeout=120)
            said = str(request["messages"][-1]["content"])
            assert voice_files.SPOKEN in said, f"the model was sent {said!r}, not what Whisper heard"
            t.wait_for("Whisper's words in the transcript", lambda: voice_files.SPOKEN in transcript_text(tree),
                       timeout=30)
            s.shot("words sent")

            # The reply is said in the natural voice: the helper program's tone on the speakers.
            def tone_heard():
                frequency, peak = heard.loudest_tone()
                return peak > 0.1 and frequency is not None and abs(frequency - voice_files.TONE_HZ) < 30

            t.wait_for("the natural voice's tone on the speakers", tone_heard, timeout=120, interval=0.5)
            frequency, peak = heard.loudest_tone()
            print(f"heard {frequency:.0f} Hz at {peak:.2f}")
            # The whole reply, not its first piece: each sentence comes as the helper makes it,
            # so the sound output runs dry between them.
            t.wait_for(f"{WHOLE_REPLY_SECONDS} s of the reply's tone on the speakers",
                       lambda: heard.tone_seconds() >= WHOLE_REPLY_SECONDS, timeout=90, interval=0.5)
            said_unbroken(tree, heard, "the first reply")

            t.wait_for("the voice helper among the program's processes",
                       lambda: "TovikVoice" in [t.process_name(p) for p in t.descendants(s.app.pid)], timeout=30)
            s.shot("reply spoken")
        finally:
            heard.stop()

        # Stop in the middle of a reply's sound, then the next reply: heard whole and unbroken.
        stopped_reply(s, tree)
        s.model.reply(REPLY)
        heard = s.sound.listen()
        try:
            send(tree, "And once more?")
            t.wait_for(f"{WHOLE_REPLY_SECONDS} s of the next reply's tone on the speakers",
                       lambda: heard.tone_seconds() >= WHOLE_REPLY_SECONDS, timeout=90, interval=0.5)
            said_unbroken(tree, heard, "the reply after a Stop")
        finally:
            heard.stop()

        # The sound server stopped in the middle of a reply, then back: the next reply is heard.
        hung_sound_server(s, tree)
        s.model.reply(REPLY)
        heard = s.sound.listen()
        try:
            send(tree, "Are you back?")
            t.wait_for(f"{WHOLE_REPLY_SECONDS} s of the reply's tone with the sound server back",
                       lambda: heard.tone_seconds() >= WHOLE_REPLY_SECONDS, timeout=90, interval=0.5)
        finally:
            heard.stop()

        # Quit with the voice helper running ends the program within 2 s.
        began = time.monotonic()
        open_from_tray(icon, "Quit Tovik")
        code = s.app.wait_for_exit(timeout=60)
        took = time.monotonic() - began
        print(f"quit with the natural voice took {took:.2f} s")
        assert code == 0, f"Tovik ended with {code}:\n{s.app.log()[-2000:]}"
        limit = QUIT_WITHIN["sanitized" if sanitized(s.app.binary) else "optimised"]
        assert took <= limit, f"quit with the natural voice took {took:.2f} s"
    print("ok")


if __name__ == "__main__":
    main()
