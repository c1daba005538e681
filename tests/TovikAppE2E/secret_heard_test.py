"""With Orca listening, secrets typed by keyboard into the Add-a-connection form's secret fields,
the Client secret its app registration unfolds and then the Token field: Orca says each field,
and neither its speech nor any text change the program tells the accessibility bus holds a
character of what was typed."""

import re

import orca
import tovikapp as t
from panel import connection_form, settings_pane, start_to_panel

TOKEN = "Qx9JwKz7"
CLIENT_SECRET = "Vm4RtYp2"
CLIENT_SECRET_FIELD = "Client secret (if it has one)"


def typed_unheard(s, reader, form, focus, name, secret):
    """Types `secret` into the secret field `name` (and takes its last letter back): no letter of
    it is said, told in a text change or held in the field's text."""
    changes = t.TextChangeWatch()
    focus.move_until(lambda node: node.name == name, what=f"the field {name!r}")
    reader.wait_for_speech(re.compile(re.escape(name.split(" (")[0])), since=0)
    mark = reader.mark()
    field = form.find("password text", name, showing=True)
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
        icon, tree = start_to_panel(s)
        settings = settings_pane(tree, icon, "Connections")
        form = connection_form(settings, tree, "Wiki")
        focus = t.FocusWatch()
        # Signing in in the browser, an app registration unfolds the client's fields.
        focus.move_until(lambda node: node.getRoleName() == "check box" and
                         node.name == "The service needs an app registration", what="the app registration")
        t.key("space")
        t.wait_for("the client secret asked for",
                   lambda: form.all("password text", CLIENT_SECRET_FIELD, showing=True), timeout=15)
        typed_unheard(s, reader, form, focus, CLIENT_SECRET_FIELD, CLIENT_SECRET)
        # A list is named after its choice: the sign-in one offers a token next.
        focus.move_until(lambda node: node.getRoleName() == "combo box" and node.name == "Sign in in the browser",
                         what="how to sign in")
        t.key("Down")
        t.wait_for("a token asked for", lambda: form.all("password text", "Token", showing=True), timeout=15)
        typed_unheard(s, reader, form, focus, "Token", TOKEN)
        focus.close()
    print("ok")


if __name__ == "__main__":
    main()
