"""With Orca listening, secrets typed by keyboard into every field that hides what is typed:
the Add-a-connection form's Client secret (its app registration unfolded) and Token, the
GitHub preset's Token, the back end's API key in the General pane, the quick picker's key on
its Claude card, and the terminal's line while a command reads a password. Orca says each
field, and neither its speech nor any text change the program tells the accessibility bus
holds a character of what was typed. Two sentences of those forms are heard as they are shown:
the Add form's, when the keyring does not answer as the connection is added, and the General
pane's, when the panel's key is moved onto one another program holds (the old key still
working)."""

import os
import re
import signal

import orca
import stallwatch
import tovikapp as t
from panel import connection_form, panel_shown, settings_pane, start_to_panel
from panel_key_test import hold_alt_space

TOKEN = "Qx9JwKz7"
CLIENT_SECRET = "Vm4RtYp2"
# Letters no sentence the program shows while they are typed holds (a key's check says its words).
BACKEND_KEY = "JQ7ZX9QJ"
KEY = "QZ7XJ9QZ"
PASSWORD = "ZQ9JX7QZ"
CLIENT_SECRET_FIELD = "Client secret (if it has one)"
NOT_REACHED = "Tovik can't reach your keyring"
TAKEN = "Another app is using this shortcut. Choose a different one."
SLOW = 4 if stallwatch.build_of(os.environ.get("TOVIK_BINARY", "")) == "sanitized" else 1


def heard_as_shown(reader, root, words, since):
    """The line holding `words` on screen under `root`, said by Orca as it reads there: by
    itself, as the program tells it (not as one of the labels Orca reads around a control the
    keyboard reaches meanwhile)."""
    line = t.wait_for(f"the line {words!r}", lambda: next(
        (n for n in root.all("label", showing=True) if words in t.text_of(n)), None), timeout=30 * SLOW)
    shown = t.text_of(line)
    said = reader.wait_for_speech(re.compile(r"^(notification )?" + re.escape(shown) + "$"), since=since,
                                  timeout=30 * SLOW)
    print("shown:", shown)
    print("said:", said)
    return shown


def typed_unheard(s, reader, focus, name, secret, combo="Tab", named=True, since=None):
    """Moves the keyboard to the secret field `name` and types `secret` there (and takes its
    last letter back): no letter of it is said, told in a text change or held in the field's
    text. Orca has said the field before the first key (a key it takes before the move is
    echoed as a key is anywhere); `since`: Orca's mark before the keyboard was put there."""
    changes = t.TextChangeWatch()
    mark = reader.mark() if since is None else since
    field = focus.move_until(lambda node: node.name == name and node.getRoleName() == "password text", combo,
                             what=f"the field {name!r}")
    if named:
        reader.wait_for_speech(re.compile(re.escape(name.split(" (")[0])), since=mark)
    mark = reader.mark()
    t.type_text(secret)
    t.key("BackSpace")
    # The caret after the last key: it moves whatever the field tells of its text.
    t.wait_for(f"{name!r} typed", lambda: field.queryText().caretOffset >= len(secret) - 1, timeout=15)
    t.pump_events()
    s.shot(f"{name} typed")
    said = reader.spoken(since=mark)
    told = "".join(data for _, _, _, _, data in changes._changes)
    changes.close()
    print(f"{name}: said:", said)
    print(f"{name}: told:", repr(told))
    letters = set(secret)
    assert secret[:3] not in " ".join(said), said
    heard = [line for line in said if line.strip(" .") in letters]
    assert not heard, f"Orca said characters typed into {name!r}: {heard}"
    assert not letters & set(told), f"the bus was told characters typed into {name!r}: {told!r}"
    assert not letters & set(t.text_of(field)), f"the text of {name!r} holds what was typed"


def main():
    with t.Session() as s, orca.ScreenReader(s.artefacts) as reader:
        # A key no program of the test desktop holds, so Alt+Space can be taken later.
        s.app.write_settings({"hotKeyPreset": "control-space"})
        icon, tree = start_to_panel(s)
        focus = t.FocusWatch()
        # A command that reads a password: the terminal's line hides what is typed.
        popups = t.PopupWatch()
        t.act(tree.find("push button", "Add", showing=True), "ShowMenu")
        t.press(popups.wait().find("menu item", "New Terminal"))
        popups.close()
        command = tree.find("text", "Command", showing=True, timeout=30)
        # Orca takes in the new tab's flood of events first, as a person's pause gives it.
        reader.settle()
        t.click_node(command)
        t.wait_for("the command field to have the keyboard", lambda: t.is_focused(command))
        command.queryEditableText().setTextContents("read -s -p 'Password: ' secret; echo read-${#secret}")
        t.key("Return")
        tree.find("password text", "Command", showing=True, timeout=30)
        # The line that had the keyboard as the tab opened is not always said then (Orca
        # says it as a blank line): what is checked is what the keys are echoed as.
        reader.settle()
        typed_unheard(s, reader, focus, "Command", PASSWORD, named=False)
        # The command had what was typed: its length is said, never its letters.
        mark = reader.mark()
        t.key("Return")
        reader.wait_for_speech(f"read-{len(PASSWORD) - 1}", since=mark, timeout=30)

        # A command stopped while its hidden line holds what was typed: the line that comes back
        # for the next command neither shows nor tells it.
        command = tree.find("text", "Command", showing=True, timeout=30)
        t.click_node(command)
        t.wait_for("the command field to have the keyboard", lambda: t.is_focused(command))
        command.queryEditableText().setTextContents("read -s -p 'Password: ' secret")
        t.key("Return")
        hidden = tree.find("password text", "Command", showing=True, timeout=30)
        reader.settle()
        changes = t.TextChangeWatch()
        mark = reader.mark()
        t.type_text(PASSWORD)
        t.wait_for("the hidden line typed", lambda: hidden.queryText().caretOffset >= len(PASSWORD), timeout=15)
        t.press(tree.find("push button", "Stop", showing=True))
        line = tree.find("text", "Command", showing=True, timeout=30)
        reader.settle()
        t.pump_events()
        s.shot("hidden line stopped")
        said = reader.spoken(since=mark)
        told = "".join(data for _, _, _, _, data in changes._changes)
        changes.close()
        print("stopped hidden line: said:", said, "told:", repr(told))
        assert PASSWORD[:3] not in t.text_of(line), f"the command line holds what was hidden: {t.text_of(line)!r}"
        assert not any(PASSWORD[:4] in words.replace(" ", "") for words in said), said
        assert PASSWORD[:3] not in told, told

        settings = settings_pane(tree, icon, "Connections")
        form = connection_form(settings, tree, "Wiki")
        # Signing in in the browser, an app registration unfolds the client's fields.
        focus.move_until(lambda node: node.getRoleName() == "check box" and
                         node.name == "The service needs an app registration", what="the app registration")
        t.key("space")
        t.wait_for("the client secret asked for",
                   lambda: form.all("password text", CLIENT_SECRET_FIELD, showing=True), timeout=15)
        typed_unheard(s, reader, focus, CLIENT_SECRET_FIELD, CLIENT_SECRET)
        # A list is named after its choice: the sign-in one offers a token next.
        focus.move_until(lambda node: node.getRoleName() == "combo box" and node.name == "Sign in in the browser",
                         what="how to sign in")
        t.key("Down")
        t.wait_for("a token asked for", lambda: form.all("password text", "Token", showing=True), timeout=15)
        typed_unheard(s, reader, focus, "Token", TOKEN)
        # Added while the keyring does not answer: the form's sentence, some seconds later, is
        # heard as the form shows it, with the keyboard left on Cancel.
        form.find("text", "Address", showing=True).queryEditableText().setTextContents("https://wiki.invalid/mcp")
        keyring = int(os.environ["WD_KEYRING_PID"])
        os.kill(keyring, signal.SIGSTOP)
        try:
            mark = reader.mark()
            t.key("Return")
            heard_as_shown(reader, form, NOT_REACHED, mark)
            s.shot("keyring sentence heard")
        finally:
            os.kill(keyring, signal.SIGCONT)
        t.key("Escape")
        t.wait_for("the form to close", lambda: not tree.all(None, "Add a connection", showing=True))

        # The GitHub preset's sheet asks for a token.
        t.press(settings.find("push button", "Set Up\u2026 GitHub", timeout=15))
        tree.find("password text", "Token", showing=True, timeout=15)
        typed_unheard(s, reader, focus, "Token", TOKEN)
        t.key("Escape")
        t.wait_for("the preset's sheet to close", lambda: not tree.all("password text", "Token", showing=True))

        # The back end's key, then the quick picker's on its Claude card, both in the General pane.
        t.press(settings.find("page tab", "General", showing=True))
        t.click_node(settings.find("page tab", "General", showing=True))
        keys = t.wait_for("the back end's key field", lambda: settings.all("password text", "API key", showing=True))
        assert len(keys) == 1, [t.describe(n) for n in keys]
        backend = keys[0]
        mark = reader.mark()
        t.click_node(backend)
        t.wait_for("the back end's key field to have the keyboard", lambda: t.is_focused(backend))
        typed_unheard(s, reader, focus, "API key", BACKEND_KEY, since=mark)
        t.press(settings.find("radio button", "Claude", showing=True))
        picker = t.wait_for("the Claude card's key field", lambda: next(
            (n for n in settings.all("password text", "API key", showing=True) if n != backend), None), timeout=15)
        mark = reader.mark()
        t.click_node(picker)
        t.wait_for("the picker's key field to have the keyboard", lambda: t.is_focused(picker))
        typed_unheard(s, reader, focus, "API key", KEY, since=mark)

        # The panel's key moved onto one another program holds: the pane's sentence is heard as
        # shown, and the key that worked still shows and hides the panel.
        held = hold_alt_space()
        picker = settings.find("combo box", "Ctrl+Space", showing=True, timeout=15)
        focus.move_until(lambda node: node == picker, what="the panel key's list")
        mark = reader.mark()
        t.key("Up")
        t.wait_for("Alt+Space stored", lambda: s.app.settings().get("hotKeyPreset") == "option-space", timeout=20)
        heard_as_shown(reader, settings, TAKEN, mark)
        s.shot("taken key heard")
        shown = panel_shown(tree)
        t.key("ctrl+space")
        t.wait_for("the old key to still show or hide the panel", lambda: panel_shown(tree) != shown, timeout=20)
        del held
        focus.close()
    print("ok")


if __name__ == "__main__":
    main()
