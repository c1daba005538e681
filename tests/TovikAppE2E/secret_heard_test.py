"""With Orca listening, a token typed by keyboard into the Add-a-connection form's Token field:
Orca says the field, and neither its speech nor any text change the program tells the
accessibility bus holds a character of the token."""

import re

import orca
import tovikapp as t
from panel import connection_form, settings_pane, start_to_panel

TOKEN = "Qx9JwKz7"


def main():
    with t.Session() as s, orca.ScreenReader(s.artefacts) as reader:
        icon, tree = start_to_panel(s)
        settings = settings_pane(tree, icon, "Connections")
        form = connection_form(settings, tree, "Wiki")
        # A list is named after its choice: the sign-in one offers a token next.
        focus = t.FocusWatch()
        focus.move_until(lambda node: node.getRoleName() == "combo box" and node.name == "Sign in in the browser",
                         what="how to sign in")
        t.key("Down")
        t.wait_for("a token asked for", lambda: form.all("password text", "Token", showing=True), timeout=15)
        changes = t.TextChangeWatch()
        focus.move_until(lambda node: node.name == "Token", what="the token field")
        reader.wait_for_speech(re.compile(r"Token"), since=0)
        mark = reader.mark()
        field = form.find("password text", "Token", showing=True)
        t.type_text(TOKEN)
        t.key("BackSpace")
        # The caret after the last key: it moves whatever the field tells of its text.
        t.wait_for("the token typed", lambda: field.queryText().caretOffset >= len(TOKEN) - 1, timeout=15)
        t.pump_events()
        s.shot("token typed")
        said = reader.spoken(since=mark)
        told = "".join(data for _, _, _, _, data in changes._changes)
        changes.close()
        focus.close()
        print("said:", said)
        print("told:", repr(told))
        letters = set(TOKEN)
        assert TOKEN[:3] not in " ".join(said), said
        heard = [line for line in said if line.strip(" .") in letters]
        assert not heard, f"Orca said characters of the token: {heard}"
        assert not letters & set(told), f"the bus was told characters of the token: {told!r}"
        assert not letters & set(t.text_of(field)), "the field's text holds the token"
    print("ok")


if __name__ == "__main__":
    main()
