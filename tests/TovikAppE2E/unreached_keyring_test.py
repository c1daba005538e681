"""Launch while the desktop's keyring does not answer (its daemon hangs): the program says it
cannot reach the keyring, not that the user left it locked, with a way to try again; once the
keyring answers again, Try Again opens the memory. With no keyring service at all, a start says so."""

import os
import re
import signal
import subprocess
import time

import tovikapp as t
from panel import connection_form, settings_pane

NOT_REACHED = "Tovik can't reach your keyring"
NO_SERVICE = "No keyring service is running"
TOKEN = "secret-token-456"


def keyring_items():
    return t.run(["secret-tool", "search", "--all", "service", "com.tovik.app"], check=False, timeout=20)


def due_record(s):
    return [name for name in s.app.files() if os.path.basename(name) == "connection-secrets-due.json"]


def add_web_connection(s, tree, icon, name):
    """Adds a web connection with a pasted token through the Connections pane; gives the window."""
    settings = settings_pane(tree, icon, "Connections")
    form = connection_form(settings, tree, name)
    address = form.find("text", "Address", showing=True)
    t.click_node(address)
    t.wait_for("the address field to have the keyboard", lambda: t.is_focused(address))
    t.type_text("https://127.0.0.1:9/mcp")
    # A list is named after its choice: this one offers "Paste a token".
    how = t.wait_for("the list of sign-in ways", lambda: [
        box for box in form.all("combo box", showing=True)
        if "Paste a token" in [n.name for n in t._walk(box) if n is not box]])[0]
    focus = t.FocusWatch()
    focus.move_until(lambda node: node == how, what="how to sign in")
    t.key("Down")
    focus.close()
    token = form.find("password text", "Token", showing=True, timeout=15)
    t.click_node(token)
    t.wait_for("the token field to have the keyboard", lambda: t.is_focused(token))
    t.type_text(TOKEN)
    t.press(form.find("push button", "Add", showing=True))
    t.wait_for("the connection kept", lambda: [c for c in s.app.settings().get("connections", [])
                                               if c.get("name") == name], timeout=30)
    return settings


def main():
    keyring = int(os.environ["WD_KEYRING_PID"])
    os.kill(keyring, signal.SIGSTOP)
    try:
        with t.Session() as s:
            s.app.start()
            s.app.wait_for_tray_icon(timeout=60)
            tree = s.app.accessible()
            # Said once the program's own limit for reaching the keyring (10 s) has passed, not
            # after the bus's limit for each call (25 s, or 2 min while it starts a service).
            started = time.monotonic()
            tree.find(None, NOT_REACHED, showing=True, timeout=60)
            print(f"not reached said after {time.monotonic() - started:.1f} s")
            assert not tree.all(None, "Your keyring is locked"), "a keyring that did not answer was said to be locked"
            retry = tree.find("push button", "Try Again", showing=True)
            s.shot("keyring not reached")
            # The notice holds only the panel: the tray's menu opens meanwhile.
            icon = s.app.wait_for_tray_icon(timeout=60)
            popups = t.PopupWatch()
            t.click_window(icon, button=1)
            popups.wait().find("menu item", "Quit Tovik")
            s.shot("tray menu over the keyring notice")
            t.key("Escape")
            popups.close()

            # The keyring answers again: Try Again opens the memory.
            os.kill(keyring, signal.SIGCONT)
            t.press(retry)
            s.app.wait_for_log(r"The keyring is unlocked; opening the memory", timeout=60)
            t.wait_for("the notice to go", lambda: not tree.all(None, NOT_REACHED, showing=True))
            s.shot("memory open once the keyring answers")

            # A connection removed while the keyring does not answer: the row goes at once, and
            # quitting does not wait for the keyring.
            icon = s.app.wait_for_tray_icon(timeout=60)
            settings = add_web_connection(s, tree, icon, "Web Thing")
            t.wait_for("the token in the keyring", lambda: TOKEN in keyring_items(), timeout=30)
            os.kill(keyring, signal.SIGSTOP)
            popups = t.PopupWatch()
            window = t.visible_windows_of(s.app.pid, "^Tovik Settings$")[0]
            t.run(["xdotool", "windowactivate", "--sync", str(window)])
            t.wait_for("the settings window active", lambda: t.active_window() == window)
            t.click_node(settings.find(None, "More", showing=True, timeout=15))
            t.click_node(popups.wait().find("menu item", "Remove\u2026"))
            popups.close()
            ask = t.Accessible(tree.find(None, re.compile(r"^Remove .*\?$"), showing=True, timeout=15))
            t.press(ask.find("push button", "Remove", showing=True))
            t.wait_for("the connection's row gone", lambda: not settings.all(None, "Web Thing", showing=True), timeout=20)
            t.wait_for("the removal kept due", lambda: due_record(s), timeout=20)
            s.shot("removed while the keyring does not answer")
            quitting = time.monotonic()
            s.app.stop()
            print(f"quit in {time.monotonic() - quitting:.1f} s with the keyring silent")
            assert s.app.process.returncode != -signal.SIGKILL, "quitting waited for the keyring"
            os.kill(keyring, signal.SIGCONT)
            assert TOKEN in keyring_items(), "the token went before the next start"

            # The next start deletes it once the keyring answers.
            s.app.restart()
            s.app.wait_for_tray_icon(timeout=60)
            t.wait_for("the removed connection's token gone", lambda: TOKEN not in keyring_items(), timeout=60)
            t.wait_for("nothing left due", lambda: not due_record(s), timeout=20)
            tree = s.app.accessible(timeout=60)

            # No keyring service at all: the next start says that, not that one is locked or silent.
            os.kill(keyring, signal.SIGTERM)
            t.wait_for("the keyring gone from the bus", lambda: subprocess.run(
                ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"],
                capture_output=True, text=True).stdout.strip() == "(false,)", timeout=20)
            s.app.restart()
            tree = s.app.accessible(timeout=60)
            tree.find(None, NO_SERVICE, showing=True, timeout=60)
            assert not tree.all(None, NOT_REACHED), "no keyring service was said to be silent"
            s.shot("no keyring service")
    finally:
        try:
            os.kill(keyring, signal.SIGCONT)
        except ProcessLookupError:  # ended on purpose
            pass
    print("ok")


if __name__ == "__main__":
    main()
