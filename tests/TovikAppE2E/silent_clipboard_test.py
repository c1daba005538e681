"""A paste while the clipboard's owner never answers: the program goes on taking keys, and
the paste ends by saying so in the composer. Then a clipboard that answers pastes as
before. A one-line paste of nearly 4 MB waits in the composer as a text file and keys after it
land with the window answering (the figure is printed); one over 4 MB is refused with a
sentence. Through the accessibility tree and real keys."""

import ctypes
import subprocess

import tovikapp as t
from panel import panel_shown

NO_ANSWER = "The clipboard did not answer. Copy it again, then paste."


class SilentOwner:
    """An X client that takes the clipboard (or another selection) and never reads a request, so
    none is answered."""

    def __init__(self, selection=b"CLIPBOARD"):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        x.XGetSelectionOwner.restype = ctypes.c_ulong
        x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise t.HarnessError("no X display for the clipboard owner")
        window = x.XCreateSimpleWindow(self.display, x.XDefaultRootWindow(self.display), 0, 0, 1, 1, 0, 0, 0)
        clipboard = x.XInternAtom(self.display, selection, 0)
        x.XSetSelectionOwner(self.display, clipboard, window, 0)
        x.XSync(self.display, 0)
        if x.XGetSelectionOwner(self.display, clipboard) != window:
            raise t.HarnessError("the silent owner did not get the clipboard")

    def close(self):
        self.x.XCloseDisplay(self.display)


def main():
    with t.Session() as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        composer = tree.find("text", "Message", showing=True)
        t.click_node(composer)
        t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))

        owner = SilentOwner()
        try:
            t.key("ctrl+v")
            # Keys typed while the paste waits on the owner reach the field.
            t.type_text("still here")
            t.wait_for("the typing in the composer", lambda: t.text_of(composer) == "still here")
            problem = t.wait_for("the composer's attachment problem", lambda: next(
                (n for n in tree.all("label", showing=True) if n.description == "Attachment problem"), None), 30)
            t.wait_for("the paste to say the clipboard did not answer", lambda: problem.name == NO_ANSWER,
                       timeout=30)
            s.app._check_running()
            s.shot("clipboard did not answer")
        finally:
            owner.close()

        # An owner that answers: its text is pasted where the typing stopped.
        copy = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-in"], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            copy.stdin.write(b" and pasted")
            copy.stdin.close()
            t.wait_for("xclip to own the clipboard",
                       lambda: t.run(["xclip", "-selection", "clipboard", "-out"], check=False) == " and pasted")
            t.key("ctrl+v")
            t.wait_for("the pasted text", lambda: t.text_of(composer) == "still here and pasted", timeout=30)
            s.shot("pasted")
        finally:
            copy.terminate()
            copy.wait()

        # A long line would be laid out whole at each key: it waits as a text file instead.
        from hostile_clipboard_test import OPTIMISED_MS, SANITIZED_MS, paste_long_lines
        from hostile_replies_test import sanitized
        bound = SANITIZED_MS if sanitized(s.app.binary) else OPTIMISED_MS
        long_line = paste_long_lines(s, tree, composer, "", lambda: any(
            n.description == "Attachment problem"
            and n.name == "That text is over 4 MB, too long to paste here. Copy a shorter part."
            for n in tree.all("label", showing=True)))
        assert t.text_of(composer) == "still here and pasted too"
        print(f"longest stall: long line and keys {long_line:.0f} ms (bound {bound} ms)", flush=True)
        assert long_line <= bound, f"the long line held the window {long_line:.0f} ms"

        # The middle button pastes the selection, read the same way: keys typed meanwhile land,
        # and an owner of the selection that never answers is said as the clipboard's is.
        owner = SilentOwner(b"PRIMARY")
        try:
            before = len(t.text_of(composer))
            t.click_node(composer, button=2)
            t.type_text("!")
            t.wait_for("the typing after the middle click", lambda: len(t.text_of(composer)) == before + 1)
            t.wait_for("the middle click to say the selection did not answer", lambda: any(
                n.description == "Attachment problem" and n.name == NO_ANSWER
                for n in tree.all("label", showing=True)), timeout=30)
            s.app._check_running()
            s.shot("selection did not answer")
        finally:
            owner.close()
    print("ok")


if __name__ == "__main__":
    main()
