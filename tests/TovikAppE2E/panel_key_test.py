"""The panel key on a desktop whose window manager holds Alt+Space (as GNOME, Xfce and openbox
do for their window menu): the first-run journey's talk step says the key is taken and offers
the others; picking one registers it, and the journey then names the key that works."""

import ctypes

import journey
import tovikapp as t

def hold_alt_space():
    """Grabs Alt+Space on the root window, with the Num Lock and Caps Lock variants, as a window
    manager does; kept until this process ends."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                           ctypes.c_int, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x.XOpenDisplay(None)
    assert display, "no X display"
    root = x.XDefaultRootWindow(display)
    space = x.XKeysymToKeycode(display, 0x20)
    alt, lock, numlock = 1 << 3, 1 << 1, 1 << 4
    for modifiers in (alt, alt | lock, alt | numlock, alt | lock | numlock):
        x.XGrabKey(display, space, modifiers, root, 1, 1, 1)
    x.XSync(display, 0)
    return x, display


def main():
    held = hold_alt_space()
    with t.Session(configured=False) as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        focus = t.FocusWatch()

        journey.walk_to_talk(s, tree, focus)

        # Talk: the key is said to be taken, and the others are offered right there.
        t.wait_for("the talk step saying the key is taken",
                   lambda: journey.guide_says(tree, "Alt+Space is taken on this desktop. Pick another key below."))
        tree.find(None, "Alt+Space could not be registered: another program on this desktop uses it. "
                        "Pick another key:", showing=True)
        assert not tree.all("push button", "Alt+Space", showing=True), "the taken key is offered"
        s.shot("talk, key taken")
        focus.move_to("Ctrl+Space")
        t.key("space")
        t.wait_for("the new key stored", lambda: s.app.settings().get("hotKeyPreset") == "control-space")
        t.wait_for("the journey naming the key that works",
                   lambda: journey.guide_says(tree, "Hold Ctrl+Space and talk to me. I can answer out loud too."), timeout=20)
        s.shot("talk, another key")
        focus.move_to("Continue")
        t.key("Return")
        t.wait_for("the ready step naming the key", lambda: journey.guide_says(
            tree, "Hold Ctrl+Space anywhere and talk, or tap Ctrl+Space to open the panel and type."))
        s.shot("ready")
        focus.close()
    del held
    print("ok")


if __name__ == "__main__":
    main()
