"""A network mount whose server went away (a FUSE file system that answers nothing, as a
dead sshfs or NFS does) under a terminal tab's folder and under the default project. A
command typed in the tab leaves the window answering: the tab says the folder did not
answer, Stop gives up on the command and the tab closes. A project tool waiting on the
project folder is stopped at once. Quit while threads still wait on the mount ends the
program within a few seconds, and a second start comes up beside the mount that still does
not answer. Needs root and /dev/fuse; skipped (77) without them. The longest stall, the time
to stop and the time to quit are printed."""

import os
import re
import sys
import time

import tovikapp as t
from hostile import StallProbe, sanitized
from hungfs import HungFS, available
from panel import open_from_tray, send, start_to_panel, transcript_text
from terminal_tab_test import FACE, new_terminal, output, run, running

# The bounds of the hostile peers' program test (HostileReplies).
LONGEST_STALL_MS = {"optimised": 500, "sanitized": 2000}
STOP_WITHIN_S = {"optimised": 1, "sanitized": 10}
QUIT_WITHIN_S = 5
STOP = re.compile(r"^Stop( the reply)?$")
DID_NOT_ANSWER = "~/server-share did not answer, so the command has not started."


def main():
    if not available():
        print("skipped: mounting a FUSE file system needs root and /dev/fuse")
        sys.exit(77)
    with t.Session() as s:
        build = "sanitized" if sanitized(s.app.binary) else "optimised"
        share = os.path.join(os.environ["HOME"], "server-share")
        os.makedirs(share + "/proj", exist_ok=True)
        with open(share + "/proj/README.md", "w") as readme:
            readme.write("hello\n")
        s.app.write_settings({"projects": [{"name": "shared", "path": share + "/proj", "isDefault": True,
                                            "notes": ""}]})
        s.model.reply([{"name": "project_read", "arguments": {"project": "shared", "path": "README.md"}}])
        icon, tree = start_to_panel(s)

        # The tab sits in the share while it still answers.
        new_terminal(tree)
        run(s, tree, "cd ~/server-share")
        t.wait_for("cd to end", lambda: not running(tree), timeout=30)
        run(s, tree, "echo FIRST-OK")
        t.wait_for("the echo in the share", lambda: "~/server-share $ echo FIRST-OK\nFIRST-OK" in output(tree),
                   timeout=30)
        t.wait_for("the echo to end", lambda: not running(tree), timeout=30)
        hung = HungFS(share)
        try:
            probe = StallProbe()
            run(s, tree, "echo SECOND-OK")
            t.wait_for("the tab to say the folder did not answer", lambda: DID_NOT_ANSWER in output(tree), timeout=30)
            assert running(tree), "the tab stopped showing the command as running"
            s.shot("terminal folder did not answer")
            t.press(tree.find("push button", "Stop", showing=True))
            t.wait_for("the tab to give up", lambda: "The command was not started." in output(tree), timeout=30)
            t.wait_for("the tab idle", lambda: not running(tree), timeout=30)
            assert "\nSECOND-OK\n" not in output(tree), "the command given up on ran"
            popups = t.PopupWatch()
            t.click_node(tree.find("push button", FACE, showing=True), button=3)
            t.click_node(popups.wait().find("menu item", "Close Terminal"))
            popups.close()
            tree.find("text", "Message", showing=True, timeout=30)
            stall = probe.stop()

            # A project tool waits on the share; Stop ends the turn.
            probe = StallProbe()
            send(tree, "Read my readme")
            t.wait_for("the tool to run", lambda: "reading a file" in transcript_text(tree), timeout=30)
            stop = tree.find("push button", STOP, showing=True, timeout=30)
            started = time.monotonic()
            t.press(stop)
            t.wait_for("the turn to end", lambda: tree.all("push button", "Send", showing=True), timeout=30,
                       interval=0.05)
            stopped = time.monotonic() - started
            stall = max(stall, probe.stop())
            s.shot("project tool stopped")
            print(f"longest stall {stall:.0f} ms, tool stopped in {stopped * 1000:.0f} ms ({build}); "
                  f"the file system was asked {hung.asked} times", flush=True)
            assert stall < LONGEST_STALL_MS[build], f"the window did not answer for {stall:.0f} ms"
            assert stopped < STOP_WITHIN_S[build], f"the stop took {stopped:.1f} s"

            # Quit while the tab's and the tool's threads still wait on the mount: the program
            # ends, and a second start is not held by it.
            first = s.app.pid
            began = time.monotonic()
            open_from_tray(icon, "Quit Tovik")
            # A screen reader no longer finds it: its connections went with it.
            t.wait_for("the program to end and leave the accessibility bus",
                       lambda: not t.is_alive(first) and not t._registered("Tovik"), timeout=30, interval=0.05)
            took = time.monotonic() - began
            print(f"Quit with threads waiting on the mount ended the program in {took:.2f} s", flush=True)
            assert took < QUIT_WITHIN_S, f"Quit waited {took:.1f} s for the mount"
            s.app.log_path = os.path.join(s.app.artefacts, "tovik-2.log")
            began = time.monotonic()
            icon, tree = start_to_panel(s, what="the second start's panel")
            second = time.monotonic() - began
            print(f"the second start showed its panel in {second:.2f} s", flush=True)
            assert second < QUIT_WITHIN_S * 2, f"the second start took {second:.1f} s"
            s.shot("second start beside the dead mount")
        finally:
            hung.close()
        tree.find("text", "Message", showing=True, timeout=30)
    print("ok")


if __name__ == "__main__":
    main()
