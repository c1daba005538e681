"""A file size limit (a shell's `ulimit -f`) that a growing chat passes: the write fails as on a full
disk, so the program lives on, says the chat couldn't be saved and leaves no half-written file in
its place."""

import os
import stat
import tempfile

import tovikapp as t
from panel import panel_shown, send, transcript_text

LIMIT = 150_000
NOT_SAVED = "This chat couldn't be saved to disk"


def main():
    folder = tempfile.mkdtemp(prefix="tovik-fsize-")
    limited = os.path.join(folder, "Tovik")
    with open(limited, "w") as f:
        f.write(f"#!/bin/sh\nexec prlimit --fsize={LIMIT} -- {os.environ['TOVIK_BINARY']} \"$@\"\n")
    os.chmod(limited, stat.S_IRWXU)
    with t.Session(binary=limited) as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible(timeout=30)
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        reply = "A long answer that fills the chat's file one sentence after another. " * 400
        for turn in range(8):
            s.model.reply(f"Answer {turn}. " + reply, pause=0)
            send(tree, f"Question {turn}")
            t.wait_for(f"answer {turn}", lambda: s.app.process.poll() is not None
                       or f"Answer {turn}." in transcript_text(tree), timeout=60)
            assert s.app.process.poll() is None, f"the program ended ({s.app.process.returncode}) at turn {turn}"
            if NOT_SAVED in transcript_text(tree):
                break
        t.wait_for("the chat said not to be saved", lambda: NOT_SAVED in transcript_text(tree), timeout=30)
        s.shot("a chat past the file size limit")
        assert s.app.process.poll() is None, f"the program ended ({s.app.process.returncode})"
        left = [os.path.join(top, name) for top, _, names in os.walk(s.app.home) for name in names
                if name.startswith(".tovik-tmp.")]
        assert not left, f"half-written files left: {left}"
        print("ok: the chat past the limit is said, the program lives on")


if __name__ == "__main__":
    main()
