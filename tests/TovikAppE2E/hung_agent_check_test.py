"""Claude Code installed in ~/.local/bin on a network mount whose server went away (a FUSE file
system that answers nothing). The settings window's own connection check waits on the mount;
Quit and then a SIGTERM each end the program within a few seconds all the same, every next
start comes up to its panel, and the check ends by saying the folder did not answer, not
"Checking…" for ever. Needs root and /dev/fuse; skipped (77) without them. The times to quit
are printed."""

import os
import signal
import sys
import time

import tovikapp as t
from hungfs import HungFS, available
from panel import open_from_tray, start_to_panel

QUIT_WITHIN_S = 5
DID_NOT_ANSWER = ("did not answer. Check that the drive or network share it is on can be reached, then "
                  "try again.")


def open_settings(tree, icon):
    """Opens the settings window; its back end's check begins by itself and waits on the mount."""
    open_from_tray(icon, "Settings…")
    settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
    # The button keeps its name; it is held disabled while the check runs.
    check = settings.find("push button", "Check connection", showing=True, timeout=30)
    t.wait_for("the check to be running", lambda: not enabled(check), timeout=10)
    return settings


def enabled(node):
    return node.getState().contains(t._pyatspi().STATE_ENABLED)


def ends_promptly(s, how, end):
    pid = s.app.pid
    began = time.monotonic()
    end()
    # Threads still waiting on the mount keep the process a zombie; it no longer runs, and a
    # screen reader no longer finds it.
    t.wait_for(f"the program to end after {how}", lambda: not t.is_alive(pid) and not t._registered("Tovik"),
               timeout=30, interval=0.05)
    took = time.monotonic() - began
    print(f"{how} while the check waited on the mount ended the program in {took:.2f} s", flush=True)
    assert took < QUIT_WITHIN_S, f"{how} waited {took:.1f} s for the check"


def next_start(s, n):
    s.app.log_path = os.path.join(s.app.artefacts, f"tovik-{n}.log")
    began = time.monotonic()
    icon, tree = start_to_panel(s, what=f"start {n}'s panel")
    took = time.monotonic() - began
    print(f"start {n} showed its panel in {took:.2f} s", flush=True)
    assert took < QUIT_WITHIN_S * 2, f"start {n} took {took:.1f} s"
    return icon, tree


def main():
    if not available():
        print("skipped: mounting a FUSE file system needs root and /dev/fuse")
        sys.exit(77)
    with t.Session() as s:
        s.app.write_settings({"backend": "claudeCode", "model": "sonnet"})
        hung = HungFS(os.path.join(os.environ["HOME"], ".local", "bin"))
        try:
            icon, tree = start_to_panel(s)
            open_settings(tree, icon)
            s.shot("check waiting on the mount")
            ends_promptly(s, "Quit", lambda: open_from_tray(icon, "Quit Tovik"))

            icon, tree = next_start(s, 2)
            open_settings(tree, icon)
            ends_promptly(s, "SIGTERM", lambda: os.kill(s.app.pid, signal.SIGTERM))

            icon, tree = next_start(s, 3)
            settings = open_settings(tree, icon)
            said = t.wait_for("the check to say the folder did not answer", lambda: [
                n for n in settings.all("label", showing=True)
                if n.description == "Connection message" and n.name], timeout=60)[0]
            assert said.name.startswith("Claude Code could not be started: its folder "), said.name
            assert said.name.endswith(DID_NOT_ANSWER), said.name
            assert enabled(settings.find("push button", "Check connection", showing=True)), "still checking"
            settings.find("notification", said.name, timeout=10)
            s.shot("check says the folder did not answer")
        finally:
            hung.close()
    print("ok")


if __name__ == "__main__":
    main()
