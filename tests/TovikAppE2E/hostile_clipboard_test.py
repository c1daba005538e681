"""A clipboard owner that never answers, met where the program reads the clipboard by itself
or on a paste: the quick picker's watch for a copied key after "Get My Key", and Ctrl+V in the
capture bar. The window keeps answering throughout (the stall probe), each place says the
clipboard did not answer, and a copy that then works clears those words in both. A one-line paste of
nearly 4 MB waits in the bar as a text file, and typing after it keeps the window answering;
one over 4 MB is refused with a sentence. The figures are printed."""

import os
import subprocess
import tempfile

import tovikapp as t
from hostile import StallProbe
from hostile_replies_test import sanitized
from panel import CAPTURE_KEY, offer_clipboard, settings_pane, start_to_panel
from silent_clipboard_test import NO_ANSWER, SilentOwner

# The aim is 50 ms, printed beside the figures. Asserted: five times that on the optimised
# build, as a loaded machine (eight program tests at once) delays the probe's own calls by
# that much in any step, and more on the sanitized build; waiting on the owner took seconds.
AIM_MS = 50
OPTIMISED_MS = 250
SANITIZED_MS = 1000
NEARLY_4_MB = 3_900_000


def offer_file(path):
    """Puts the file's bytes on the clipboard as a desktop program would; held until stopped.
    The program's key watch reads each copy while the test's own reader does, and xclip serves
    only one large transfer at a time, so the holder is one that serves both."""
    holder = subprocess.Popen([os.environ["TOVIK_CLIPBOARD_HOLDER"], path], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    if holder.stdout.readline().strip() != "ready":
        holder.kill()
        raise t.HarnessError("the clipboard holder did not take the clipboard")
    size = os.path.getsize(path)
    t.wait_for("the clipboard to hold the file", lambda: len(t.run(
        ["xclip", "-o", "-selection", "clipboard"], check=False, timeout=30)) == size, timeout=30)
    return holder


def paste_long_lines(s, tree, field, where, refused):
    """Into `field`, which holds "still here and pasted": nearly 4 MB on one line, which waits as
    a text file, and keys after it; then more than 4 MB, refused (`refused()` true once it says
    so). Returns the longest stall of the first paste and its keys."""
    with tempfile.TemporaryDirectory() as folder:
        line = os.path.join(folder, "line.txt")
        with open(line, "w") as f:
            f.write("a" * NEARLY_4_MB)
        holder = offer_file(line)
        try:
            probe = StallProbe()
            t.key("ctrl+v")
            tree.find(None, "Pasted text.txt", showing=True, timeout=30)
            t.type_text(" too")
            t.wait_for("the keys after it", lambda: t.text_of(field) == "still here and pasted too", timeout=30)
            long_line = probe.stop()
            s.shot(f"{where}a long line waits as a text file")
        finally:
            holder.terminate()
            holder.wait()
        with open(line, "a") as f:
            f.write("a" * 400_000)  # past 4 MiB
        holder = offer_file(line)
        try:
            t.key("ctrl+v")
            t.wait_for("the paste over 4 MB refused", refused, timeout=30)
            s.shot(f"{where}over 4 MB")
        finally:
            holder.terminate()
            holder.wait()
    return long_line

def main():
    with t.Session() as s:
        icon, tree = start_to_panel(s)
        bound = SANITIZED_MS if sanitized(s.app.binary) else OPTIMISED_MS
        settings = settings_pane(tree, icon, "General")
        picker = t.Accessible(settings.find(None, "AI: the easy way", showing=True, timeout=15))
        t.press(picker.find(None, "Claude", showing=True))
        t.press(picker.find("push button", "Get My Key", showing=True, timeout=15))
        picker.find(None, "On that page, press Create Key, then copy it. Tovik picks it up from here.",
                    showing=True, timeout=15)

        # The watch meets an owner that never answers: the card says so; the window answers.
        probe = StallProbe()
        owner = SilentOwner()
        try:
            picker.find(None, NO_ANSWER, showing=True, timeout=30)
            watched = probe.stop()
            s.shot("key watch: the clipboard did not answer")

            # The capture bar's paste meets the same owner.
            t.key(CAPTURE_KEY)
            field = tree.find("text", "Capture text", showing=True, timeout=30)
            t.wait_for("the capture bar to have the keyboard", lambda: t.is_focused(field), timeout=15)
            probe = StallProbe()
            t.key("ctrl+v")
            t.type_text("still here")
            t.wait_for("the typing in the bar", lambda: t.text_of(field) == "still here", timeout=15)
            tree.find("label", "\u26a0 " + NO_ANSWER, showing=True, timeout=30)
            pasted_silent = probe.stop()
            s.shot("capture bar: the clipboard did not answer")
        finally:
            owner.close()

        # A paste that works clears the words.
        holder = offer_clipboard(" and pasted")
        try:
            t.key("ctrl+v")
            t.wait_for("the pasted text", lambda: t.text_of(field) == "still here and pasted", timeout=30)
            t.wait_for("the old words gone", lambda: not tree.all("label", "\u26a0 " + NO_ANSWER, showing=True),
                       timeout=15)
            # The key watch read that copy too: the card's words are gone as well.
            t.wait_for("the card's old words gone", lambda: not picker.all(None, NO_ANSWER, showing=True), timeout=15)
        finally:
            holder.terminate()
            holder.wait()
        s.shot("capture bar: pasted")

        # Nearly 4 MB on one line, then keys after it; then more than 4 MB, refused.
        over = "\u26a0 That text is over 4 MB, too long to keep here. Copy a shorter part."
        long_line = paste_long_lines(s, tree, field, "capture bar: ",
                                     lambda: tree.all("label", over, showing=True))
        t.key("Escape")

        print(f"longest stall: key watch {watched:.0f} ms, silent paste {pasted_silent:.0f} ms, "
              f"long line and keys {long_line:.0f} ms (aim {AIM_MS} ms, bound {bound} ms)", flush=True)
        assert watched <= bound, f"the key watch held the window {watched:.0f} ms"
        assert pasted_silent <= bound, f"the silent paste held the window {pasted_silent:.0f} ms"
        assert long_line <= bound, f"the long line held the window {long_line:.0f} ms"
    print("ok")


if __name__ == "__main__":
    main()
