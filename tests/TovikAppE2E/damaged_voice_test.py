"""A damaged natural voice is told, not passed over: with each of its files damaged in turn
(the style file cut or filled with other bytes, the speech model halved or filled with other
bytes, a lexicon halved),
a reply read aloud is followed by the voice line's notice naming the natural voice and what
to do, the Voice pane says the same, and what the voice helper said of it is in the log."""

import os
import re
import shutil

import tovikapp as t
import voice_files
from panel import open_from_tray, send, settings_pane, start_to_panel

DAMAGED = "The natural voice's files are damaged"
REPLY = "Hello world."


def halve(path):
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)  # a link to a shared file stays as it was
    with open(path, "wb") as f:
        f.write(data[:len(data) // 2])


def scramble(path):
    size = os.path.getsize(path)
    os.remove(path)
    with open(path, "wb") as f:
        f.write(bytes((i * 2654435761 >> 13) & 0xFF for i in range(size)))


# (file, damage, what the helper says in the log when it is the one to find it)
CASES = [
    ("af_heart.bin", halve, None),
    ("kokoro.onnx", halve, None),
    ("kokoro.onnx", scramble, "The voice could not be loaded"),
    ("us_gold.json", halve, None),
    # Other bytes at the recorded size: the sizes pass, and the voice made no sound at all.
    ("af_heart.bin", scramble, None),
]


def label_starting(tree, words):
    return tree.all("label", re.compile("^" + re.escape(words)), showing=True)


def damaged(s, name, damage, helper_says):
    folder = os.path.join(s.app.home, "Models", "Kokoro")
    shutil.rmtree(folder, ignore_errors=True)
    voice_files.natural_voice(s.app.home)
    damage(os.path.join(folder, name))
    s.model.reply(REPLY)
    icon, tree = start_to_panel(s)
    send(tree, "Say hello")
    t.wait_for("the notice of the damaged natural voice", lambda: label_starting(tree, DAMAGED), timeout=90)
    s.shot(f"{name} {damage.__name__} notice")
    settings = settings_pane(tree, icon, "Voice")
    t.wait_for("the Voice pane telling of the damaged natural voice", lambda: label_starting(settings, DAMAGED),
               timeout=30)
    s.shot(f"{name} {damage.__name__} voice pane")
    if helper_says:
        assert helper_says in s.app.log(), f"the helper's reason is not in the log:\n{s.app.log()[-2000:]}"
        started = s.app.log().count("The voice helper ended")
        assert started <= 2, f"{started} helpers started for files that will not heal"
    open_from_tray(icon, "Quit Tovik")
    code = s.app.wait_for_exit(timeout=60)
    assert code == 0, f"Tovik ended with {code}:\n{s.app.log()[-2000:]}"


def main():
    with t.Session(sound=True) as s:
        s.app.write_settings({"speakReplies": True, "naturalVoice": True})
        for name, damage, helper_says in CASES:
            print(f"{name}: {damage.__name__}")
            damaged(s, name, damage, helper_says)
    print("ok")


if __name__ == "__main__":
    main()
