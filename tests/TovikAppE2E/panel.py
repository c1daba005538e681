"""The chat panel as the program tests use it: shown or not, its transcript's text, and a
message typed and sent as a person would."""

import glob
import subprocess
import os

import tovikapp as t

PANEL_KEY = "alt+space"
FAKETIME = (glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1") or ["libfaketimeMT.so.1"])[0]


def panel_shown(tree, assistant="Tovik"):
    """Whether the chat panel (the program's frame named after the assistant) is on screen."""
    return bool(tree.all("frame", assistant, showing=True))


def transcript_text(tree):
    """Every text shown in the chat's transcript, joined."""
    transcript = tree.find("filler", "Transcript", showing=True)
    return "\n".join(t.text_of(node) for node in t._walk(transcript))


def send(tree, text):
    """Clicks into the composer, types `text` and sends it with Return."""
    composer = tree.find("text", "Message", showing=True)
    t.click_node(composer)
    t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))
    t.type_text(text)
    t.wait_for("the typed message in the composer", lambda: t.text_of(composer) == text)
    # Return sends only once the turn before has ended (its button reads "Stop" until then): a
    # reply's text can be whole a moment before its stream is.
    t.wait_for("the turn before to end", lambda: tree.all("push button", "Send", showing=True), timeout=30)
    t.key("Return")
    t.wait_for("the composer to empty after sending", lambda: t.text_of(composer) == "", timeout=20)


def open_from_tray(icon, item, clicked=False):
    """Opens `item` of the tray icon's menu. Pressed through its accessible action, Qt keeps
    the menu as its open popup, which then takes the next click in the program to close
    itself; `clicked` picks the item with the pointer, as a person does, so a click follows."""
    popups = t.PopupWatch()
    t.click_window(icon, button=1)
    entry = popups.wait().find("menu item", item)
    if clicked:
        t.click_node(entry)
    else:
        t.press(entry)
    popups.close()


def offer_clipboard(text):
    """Puts `text` on the clipboard as another program would, held until the returned process
    is stopped."""
    holder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    holder.stdin.write(text.encode())
    holder.stdin.close()
    t.wait_for("the clipboard to hold the text",
               lambda: t.run(["xclip", "-o", "-selection", "clipboard"], check=False) == text)
    return holder


def bring_panel_to_front(tree, assistant="Tovik", combo=PANEL_KEY):
    """Shows the panel in front of the other windows: while it is up behind one, the key first
    hides it."""
    if panel_shown(tree, assistant):
        t.key(combo)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree, assistant))
    t.key(combo)
    t.wait_for("the panel on its key", lambda: panel_shown(tree, assistant), timeout=20)


def reminder_stored(title):
    """Whether the calendar store's task lists hold a reminder of that title."""
    tasks = os.path.join(os.environ["XDG_DATA_HOME"], "evolution", "tasks")
    for folder, _, names in os.walk(tasks):
        for name in names:
            if name.endswith(".ics"):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    if "SUMMARY:" + title in f.read():
                        return True
    return False


def stand_in_browser(s, then=""):
    """Sets the program's browser to a script that notes each address it is asked to open (and
    then runs the shell line `then`, which may use "$1"), and returns what it has noted so far.
    The note starts empty: artefacts outlive a run."""
    noted = os.path.join(s.artefacts, "opened.txt")
    if os.path.exists(noted):
        os.remove(noted)
    browser = os.path.join(s.artefacts, "browser")
    with open(browser, "w") as f:
        f.write(f'#!/bin/sh\necho "$1" >> {noted}\n{then}\n')
    os.chmod(browser, 0o755)
    s.app.env["BROWSER"] = browser

    def opened():
        try:
            with open(noted) as f:
                return f.read().split()
        except FileNotFoundError:
            return []
    return opened


def click_words(tree, words):
    """Clicks the middle of `words` where the transcript shows them, as a person clicks a link."""
    for node in tree.all(showing=True):
        try:
            text = node.queryText()
        except Exception:
            continue
        whole = text.getText(0, text.characterCount)
        at = whole.find(words)
        if at < 0:
            continue
        middle = at + len(words) // 2
        x, y, w, h = text.getCharacterExtents(middle, t._pyatspi().DESKTOP_COORDS)
        if w <= 0 or h <= 0:
            continue
        t.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        t.run(["xdotool", "click", "1"])
        return True
    raise t.HarnessError(f"no text on screen shows {words!r}")


def sign_in(s, tree, email):
    """The panel's sign-in as a person does it: the address typed, a code asked for, the
    e-mail's link handed over by a second start once the code step shows. Waits for this
    press's own request (an address asked for before counts for nothing), and gives the
    number of code checks the service had before the link, for a caller that waits for one."""
    asked = len(s.account.codes_sent_to)
    checks = s.account.paths().count(("POST", "/auth/v1/verify"))
    address = tree.find("text", "Your email address", showing=True, timeout=30)
    t.click_node(address)
    t.wait_for("the address field to have the keyboard", lambda: t.is_focused(address))
    t.key("ctrl+a")
    t.type_text(email)
    send_code = tree.find("push button", "Send me a code", showing=True)
    t.wait_for("Send me a code enabled",
               lambda: send_code.getState().contains(t._pyatspi().STATE_ENABLED))
    t.press(send_code)
    t.wait_for("the code asked for", lambda: s.account.codes_sent_to[asked:].count(email) > 0, timeout=30)
    tree.find("text", "The 6-digit code", showing=True, timeout=30)
    assert s.app.hand_link(s.account.sign_in_link(email)) == 0, "the second start did not hand the link over"
    return checks


def wait_for_memory(s):
    """Waits for the memory to open after launch, on its worker: until it is open a note the
    model keeps goes to the assistant's notes, after a question. Its index is the last thing
    the opening makes."""
    t.wait_for("the memory opened", lambda: "MemoryIndex.sqlite" in s.app.files(), timeout=60)


def described(tree, role, description, timeout=10.0):
    """The first showing node of `role` whose accessible description is `description`. A text
    that changes keeps its name free (a screen reader reads it as what it says), so it is
    found by what it is."""
    return t.wait_for(f"a {role} described {description!r}",
                      lambda: next((n for n in tree.all(role, None, showing=True) if n.description == description),
                                   None), timeout)


CAPTURE_KEY = "alt+shift+space"


def keep_with_capture_key(tree, note):
    """Types `note` into the capture bar the capture key opens and keeps it with Return."""
    t.key(CAPTURE_KEY)
    field = tree.find("text", "Capture text", showing=True, timeout=30)
    t.wait_for("the capture bar to have the keyboard", lambda: t.is_focused(field), timeout=15)
    t.type_text(note)
    t.wait_for("the note in the bar", lambda: t.text_of(field) == note)
    t.key("Return")


def start_to_panel(s, assistant="Tovik", what="the panel at the end of launch"):
    """Starts the program and waits for its tray icon and then its panel; gives (icon, tree)."""
    s.app.start()
    icon = s.app.wait_for_tray_icon(timeout=60)
    tree = s.app.accessible()
    t.wait_for(what, lambda: panel_shown(tree, assistant), timeout=30)
    return icon, tree


def settings_pane(tree, icon, pane, clicked=False):
    """Opens the settings window from the tray's menu (see open_from_tray for `clicked`) and
    presses `pane`'s tab; gives the window."""
    open_from_tray(icon, "Settings…", clicked)
    settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
    t.press(settings.find(None, pane, showing=True))
    return settings


def retype(field, text):
    """Clicks into `field`, selects what it holds and types `text` over it with the keyboard,
    waiting until the field shows it."""
    t.click_node(field)
    t.wait_for("the field to have the keyboard", lambda: t.is_focused(field))
    t.key("ctrl+a")
    t.type_text(text)
    t.wait_for("the typed text in the field", lambda: t.text_of(field) == text)


def connection_row_says(settings, name, text):
    """Whether the Connections pane's row of connection `name` shows `text` (a string or a
    pattern)."""
    return any(t.Accessible(row).all("label", text, showing=True) for row in settings.all(None, name, showing=True))


def connection_form(settings, tree, name):
    """Opens the Connections pane's form to add a connection and types its name."""
    t.press(settings.find("push button", "Add\u2026", showing=True, timeout=15))
    form = t.Accessible(tree.find(None, "Add a connection", showing=True, timeout=15))
    field = form.find("text", "Name", showing=True)
    t.click_node(field)
    t.wait_for("the name field to have the keyboard", lambda: t.is_focused(field))
    t.type_text(name)
    return form


def fake_clock(s, when, **env):
    """Sets the program's wall clock for its next start with libfaketime (`when` as FAKETIME
    takes it: "+1d", "@2026-12-15 08:58:00"); its monotonic clock stays real."""
    s.app.env.update({
        "LD_PRELOAD": FAKETIME,
        "FAKETIME": when,
        "FAKETIME_DONT_FAKE_MONOTONIC": "1",
        # The sanitizer's runtime is not first in the library list with the clock preloaded.
        "ASAN_OPTIONS": s.app.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
        **env,
    })
