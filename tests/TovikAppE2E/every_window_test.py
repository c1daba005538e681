"""Every window the program has, opened from where a person opens it and held to one audit.
The doors are read from the program's own lists, so a window added to them is audited the day
it lands: the tray menu's items and the settings window's sections, and in each section the
buttons that open a window (their names hold "…", as the desktop's convention has it, at the end
or before what the button is for: "Set Up… GitHub") and the menus its buttons open with the
windows their "…" entries open, plus the strip's Today sheet
and the panel itself; then what a chat opens, with the model server and a ticket service on this
computer as its peers: the panel's menus, a notice, a tool's question, the sheets of a reply's
links and the Changes window. For each window: the keyboard lands inside as it
opens, Tab reaches every control (a group of radio buttons or tabs once), every control has a
name, every text shown reads at 4.5:1 or better on the screen's pixels, and Escape closes it
(the panel: its key). The skins are taken in turn, one per section, so every skin is measured.
It prints the windows it opened."""

import os
import tempfile
import time
from collections import Counter

import stallwatch
import tovikapp as t
from panel import PANEL_KEY, click_words, fake_clock, panel_shown, send, start_to_panel, transcript_text

SKINS = [("system", "System: Follows your desktop"), ("sunrise", "Sunrise: Warm and soft"),
         ("candy", "Candy: Pink and playful"), ("paper", "Paper: Like a notebook"),
         ("ocean", "Ocean: Deep and calm"), ("forest", "Forest: Quiet green"),
         ("midnight", "Midnight: Dark blue"), ("terminal", "Terminal: Green on black")]
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "TovikConnections", "peers", "jira-server.mjs")
TICKET = "TOV-42"
SITE = "https://example.atlassian.net"
TEXT = 4.5
ICON = 3.0
ELLIPSIS = "\u2026"
# Controls Tab must reach one by one, and controls of which Tab reaches one of a group (arrows
# move within it).
CONTROLS = {"push button", "toggle button", "check box", "combo box", "text", "password text", "spin button",
            "slider", "link", "menu item"}
GROUPED = {"radio button", "page tab", "list item", "table cell", "tree item"}
PRESSED = {"push button", "toggle button", "check box", "combo box", "spin button", "slider"}
# Doors that open something other than a window of the program's own (the desktop's file
# chooser, a browser), or end it.
# Show recovery code… asks the desktop's owner check (polkit) and shows the code in its pane;
# Browse… and Keep It in Another Folder… open Qt's file chooser, whose own settings it writes
# and syncs to the disk as it closes.
NOT_OURS = {"Browse" + ELLIPSIS, "Keep It in Another Folder" + ELLIPSIS, "Quit", "Show recovery code" + ELLIPSIS}


def opens_window(node):
    """Whether a button or menu entry opens a window of the program's own: its name holds "…"
    (at its end, or before the thing it is for when a row of like buttons names theirs), and it
    can be pressed now."""
    name = node.name or ""
    return ELLIPSIS in name and name not in NOT_OURS and state(node, "STATE_SENSITIVE")
# The sanitized program under a full run's load answers several times slower: its waits are
# longer. A Tab that moves nothing is waited for past the stall watch's bound, as a slow answer
# is not yet the end of a window's stops.
SLOW = 4 if stallwatch.build_of(os.environ.get("TOVIK_BINARY", "")) == "sanitized" else 1
STILL = 5.0 if SLOW > 1 else 1.0
# Data in a list or table, whose rows Tab reaches as one stop; an empty cell has no words.
ROWS = {"list item", "table cell", "tree item"}


def state(node, name):
    try:
        return node.getState().contains(getattr(t._pyatspi(), name))
    except Exception:
        return False


def windows(tree):
    """The program's top-level windows on screen."""
    found = []
    for i in range(tree.app.childCount):
        try:
            child = tree.app.getChildAtIndex(i)
            if child is not None and state(child, "STATE_SHOWING"):
                found.append(child)
        except Exception:
            continue
    return found


def key_of(node):
    """Where a node is in the tree (its indices from the application down), which a scroll
    leaves as it is."""
    try:
        path = []
        while node is not None and node.getRoleName() != "application":
            path.append((node.getRoleName(), node.getIndexInParent()))
            node = node.parent
        return tuple(reversed(path))
    except Exception:
        return None


def parent_key(node):
    try:
        return key_of(node.parent)
    except Exception:
        return None


def top_of(node):
    """The top-level window holding `node`."""
    try:
        while node is not None:
            parent = node.parent
            if parent is None or parent.getRoleName() == "application":
                return node
            node = parent
    except Exception:
        return None
    return None


def inside(window, node):
    """Whether `node` is in `window`: a window of its own, or a sheet or menu of one."""
    if node is None:
        return False
    where, held = key_of(window), key_of(node)
    return where is not None and held is not None and held[:len(where)] == where


def shown(node, depth=0):
    """The node and what it holds on screen: a hidden page is passed by whole, and a combo
    box's list of choices is its own (the box is the control)."""
    try:
        if depth > 40 or not state(node, "STATE_SHOWING"):
            return
        yield node
        if node.getRoleName() == "combo box":
            return
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from shown(child, depth + 1)


def find(root, role, name, timeout=10):
    """A node on screen under `root` by role (None: any) and name, read along what is shown."""
    return t.wait_for(f"{role or 'a node'} named {name!r}", lambda: next(
        (n for n in shown(root) if n.name == name and (role is None or n.getRoleName() == role)), None), timeout)


def controls(window):
    """The window's controls on screen that take the keyboard."""
    found = []
    for node in shown(window):
        try:
            role = node.getRoleName()
            if role not in CONTROLS and role not in GROUPED:
                continue
            # A button or box that takes no keyboard is still one Tab must reach: only texts,
            # links and rows may be shown without being stops.
            stop = role in PRESSED or state(node, "STATE_FOCUSABLE")
            if not (state(node, "STATE_SHOWING") and stop and state(node, "STATE_SENSITIVE")):
                continue
            x, y, w, h = t.node_extents(node)
            if w <= 0 or h <= 0:
                continue
        except Exception:
            continue
        found.append(node)
    return found


def texts(window):
    """The window's words on screen (labels and the captions of its buttons)."""
    found = []
    for node in shown(window):
        try:
            if node.getRoleName() not in ("label", "push button", "check box", "radio button", "heading", "menu item"):
                continue
            if not state(node, "STATE_SHOWING") or not state(node, "STATE_SENSITIVE"):
                continue
            if not t.text_of(node).strip():
                continue
            x, y, w, h = t.node_extents(node)
            if w < 4 or h < 4:
                continue
        except Exception:
            continue
        found.append(node)
    return found


def seen_box(node):
    """The part of a node's box on screen that the scroll areas around it leave in view."""
    x, y, w, h = t.node_extents(node)
    parent = node.parent
    while parent is not None and parent.getRoleName() != "application":
        if True:  # a widget draws within each of its parents
            px, py, pw, ph = t.node_extents(parent)
            right, bottom = min(x + w, px + pw), min(y + h, py + ph)
            x, y = max(x, px), max(y, py)
            w, h = right - x, bottom - y
            if w < 4 or h < 4:
                return None
        parent = parent.parent
    return x, y, w, h


class Audit:
    def __init__(self, s, tree):
        self.s, self.tree = s, tree
        self.focus = t.FocusWatch()
        self.faults = []
        self.opened = []

    def fault(self, where, what):
        print("FAULT", f"{where}: {what}")
        self.faults.append(f"{where}: {what}")

    def tab_cycle(self, where, window):
        """Presses Tab until the keyboard comes back to where it was, or leaves the window, or
        stays put; gives the keys of the controls it was on."""
        t.pump_events()
        start = self.focus.node
        reached = {key_of(start)} if inside(window, start) else set()
        self.path = [t.describe(start)]
        if not inside(window, start):
            return reached
        for _ in range(len(controls(window)) + 8):
            t.pump_events()
            before = self.focus._seen
            t.key("Tab")
            try:
                t.wait_for("the focus to move", lambda: t.pump_events() or self.focus._seen > before, timeout=STILL,
                           interval=0.03)
            except t.HarnessError:
                break
            t.pump_events()
            node = self.focus.node
            if not inside(window, node):
                self.fault(where, f"Tab left the window for {t.describe(node)}")
                break
            here = key_of(node)
            self.path.append(t.describe(node))
            if here in reached and here == key_of(start):
                break
            reached.add(here)
        return reached

    def keyboard(self, where, window):
        """Tab reaches every control of the window, and every control has a name."""
        wanted = controls(window)
        for node in wanted:
            try:
                if node.getRoleName() not in ROWS and not (node.name or "").strip():
                    self.fault(where, f"a nameless {node.getRoleName()} at {t.node_extents(node)}")
            except Exception:
                continue
        reached = self.tab_cycle(where, window)
        groups_reached = set()
        keys = [(node, key_of(node), t.describe(node), parent_key(node)) for node in wanted]
        for node, key, said, parent in keys:
            if key in reached and said.startswith(tuple(f"[{role}]" for role in GROUPED)):
                groups_reached.add((said.split("]")[0], parent))
        missed = False
        for node, key, said, parent in keys:
            if key is None or key in reached or parent in reached:
                continue
            if (said.split("]")[0], parent) in groups_reached:
                continue
            missed = True
            self.fault(where, f"Tab never reaches {said}")
        if missed:
            print(f"{where}: Tab went", " > ".join(self.path))

    def contrast(self, where, window, skin):
        screen = t._Screen()
        worst = None

        def measure(screen, node):
            box = seen_box(node)
            if box is None:
                return None
            x, y, w, h = box
            if node.getRoleName() == "push button" and w > 12 and h > 12:
                # Inside the button's frame: the style's border is no ground of its words.
                x, y, w, h = x + 2, y + 2, w - 4, h - 4
            x, y = max(x, 0), max(y, 0)
            w, h = min(w, screen.width - x), min(h, screen.height - y)
            if w < 4 or h < 4:
                return None
            counts = Counter()
            for row in screen.rows(x, y, w, h):
                counts.update(zip(row[0::3], row[1::3], row[2::3]))
            ground = max(counts, key=counts.get)
            ink = max(counts, key=lambda pixel: t.contrast(pixel, ground))
            return t.contrast(ink, ground), ink, ground, w, h, (x, y, w, h)

        for node in texts(window):
            try:
                measured = measure(screen, node)
                if measured is None:
                    continue
                figure, ink, ground, w, h, box = measured
            except Exception:
                continue
            # A control as small as an icon (a swatch, a symbol) is held to the 3:1 of what is
            # not text; words are at least twice as wide as they are tall.
            said = t.describe(node)
            bound = TEXT if said.startswith("[label]") or said.startswith("[heading]") or w > 2 * h else ICON
            # A text that has just changed (a permission found meanwhile) may not be drawn yet
            # where it now stands: looked at again on fresh pixels before it is a fault.
            for _ in range(3 * SLOW):
                if figure >= bound:
                    break
                time.sleep(0.3)
                try:
                    again = measure(t._Screen(), node)
                except Exception:
                    again = None
                if again is None:
                    break
                figure, ink, ground, w, h, box = again
            if worst is None or figure < worst[0]:
                worst = (figure, said)
            if figure < bound:
                self.fault(where, f"{said} reads at {figure:.2f}:1 on {skin} (ink {ink} on {ground} at {box})")
        return worst

    def window(self, where, window, skin, escape=True, landed=None, shot=True):
        """The audit of one window that has just opened; closes it with Escape."""
        began = time.monotonic()
        self.opened.append(where)
        if shot:
            self.s.shot(where)
        landed = landed if landed is not None else self.landed(window)
        if not landed:
            self.fault(where, f"the keyboard is not inside as it opens but on {t.describe(self.focus.node)}")
        worst = self.contrast(where, window, skin)
        measured = time.monotonic()
        self.keyboard(where, window)
        self.times = (measured - began, time.monotonic() - measured)
        if escape:
            self.escape(where, window)
        took = f"{time.monotonic() - began:.1f} s (contrast {self.times[0]:.1f} s, Tab {self.times[1]:.1f} s)"
        print(f"{where}: {skin}, lowest contrast {worst[0]:.2f}:1 ({worst[1]}), {took}" if worst
              else f"{where}: {skin}, {took}")

    def landed(self, window):
        try:
            t.wait_for("the keyboard inside the window", lambda: t.pump_events() or inside(window, self.focus.node),
                       timeout=5 * SLOW, interval=0.1)
            return True
        except t.HarnessError:
            # A focus given before the window was told of: read the tree.
            for node in t._walk(window):
                if state(node, "STATE_FOCUSED"):
                    self.focus.node = node
                    return True
            return False

    def escape(self, where, window):
        if not inside(window, self.focus.node):
            # Escape is the window's own key: give it the keyboard first.
            self.fault(where, f"Escape pressed with the keyboard outside the window, on {t.describe(self.focus.node)}")
            return
        # A window of its own leaves the application's windows; a sheet or a menu stops showing.
        own = key_of(window) in [key_of(w) for w in windows(self.tree)]
        t.key("Escape")
        try:
            t.wait_for(f"{where} to close on Escape", lambda: not state(window, "STATE_SHOWING") or
                       (own and key_of(window) not in [key_of(w) for w in windows(self.tree)]), timeout=5 * SLOW)
        except t.HarnessError:
            self.fault(where, "Escape does not close it")

    def opens(self, where, door, press=t.press):
        """Presses `door` and gives the window it opened."""
        before = [key_of(w) for w in windows(self.tree)]
        press(door)
        return t.wait_for(f"the window {where} opens",
                          lambda: next((w for w in windows(self.tree) if key_of(w) not in before), None), timeout=20)


def has_action(node, name):
    try:
        actions = node.queryAction()
        return name in [actions.getName(i) for i in range(actions.nActions)]
    except Exception:
        return False


def menus(audit, where, root, skin, doors=False):
    """Every menu `root` opens from a button (its action "ShowMenu"), held to the audit; with
    `doors`, each of its entries that opens a window (its name holds "…") too."""
    names = [n.name for n in shown(root) if n.getRoleName() == "push button" and has_action(n, "ShowMenu")]
    for name in names:
        menu = open_menu(audit, f"{where}: {name}", root, name)
        if menu is None:
            continue
        entries = [n.name for n in shown(menu) if n.getRoleName() == "menu item" and opens_window(n)]
        audit.window(f"{where}: the {name} menu", menu, skin)
        for entry in entries if doors else []:
            menu = open_menu(audit, f"{where}: {name}", root, name)
            if menu is None:
                continue
            try:
                # Clicked: an entry's question runs its own loop, which the action's reply would wait out.
                window = audit.opens(f"{where}: {name}: {entry}", find(menu, "menu item", entry), press=t.click_node)
            except t.HarnessError as error:
                audit.fault(f"{where}: {name}: {entry}", str(error))
                continue
            audit.window(f"{window.name or t.describe(window)} (from {where}: {name}: {entry})", window, skin)
    return names


def open_menu(audit, where, root, name):
    popups = t.PopupWatch()
    try:
        t.act(find(root, "push button", name), "ShowMenu")
        return popups.wait(timeout=10).app
    except t.HarnessError as error:
        audit.fault(where, f"its menu does not open: {error}")
        return None
    finally:
        popups.close()


def sheet(tree, name):
    """A sheet of the panel opened by a link, found by its name."""
    return t.wait_for(f"the sheet {name!r}", lambda: next(iter(tree.all(None, name, showing=True)), None), timeout=30)


def chat_doors(s, tree, audit, panel, skin, notes):
    """What a chat opens in the panel or beside it, the model server and the ticket service on
    this computer giving the peers: the header's menus, the server's failure notice, a tool's
    question, the sheets of a reply's file path and ticket key, and the Changes window."""
    print("panel menus:", ", ".join(menus(audit, "the panel", panel, skin)))

    # A notice: the server failed (and failed again when asked at once once more).
    s.model.reply(t.Failure(500))
    s.model.reply(t.Failure(500))
    send(tree, "Try the server")
    find(panel, "push button", "Retry", timeout=60)
    audit.window("Tovik (the panel with the server's failure notice)", panel, skin, escape=False)

    # A question: a tool that asks first, answered No.
    s.model.reply([{"name": "write_clipboard", "arguments": {"text": "Milk and eggs"}}])
    s.model.reply("Nothing was copied.")
    send(tree, "Copy my list")
    find(panel, None, "Copy this to your clipboard?", timeout=60)
    audit.window("Tovik (the panel with a tool's question)", panel, skin, escape=False)
    t.press(find(panel, "push button", "Don't copy"))
    t.wait_for("the reply after the question", lambda: "Nothing was copied." in transcript_text(tree), timeout=60)

    # The sheets of a reply's links: a file path with its line, and a ticket key.
    s.model.reply(f"The ticket is {TICKET}, and the note is in {notes}:3.")
    send(tree, "Where are my things?")
    t.wait_for("the reply with links", lambda: f"{notes}:3." in transcript_text(tree), timeout=60)
    click_words(tree, notes)
    audit.window("the file sheet (from a reply's path)", sheet(tree, "notes.txt:3"), skin)
    click_words(tree, TICKET)
    audit.window("the ticket sheet (from a reply's ticket key)", sheet(tree, f"Ticket {TICKET}"), skin)

    # A change to a project's file, proposed by the model: the Changes window opens by itself.
    s.model.reply([{"name": "project_edit", "arguments": {"project": "demo", "path": "notes.txt",
                                                          "old_text": "second line\n", "new_text": "revised\n"}}])
    s.model.reply("Left as it was.")
    window = audit.opens("Changes", "Revise my notes", press=lambda words: send(tree, words))
    where = f"{window.name or t.describe(window)} (from a proposed change)"
    audit.window(where, window, skin, escape=False)
    # Escape there is the review's own: it rejects the change. The window that came up for it
    # goes with it; one left on its history closes on the next.
    asked = len(s.model.requests)
    t.key("Escape")
    s.model.wait_for_requests(asked + 1, timeout=30)
    if state(window, "STATE_SHOWING"):
        audit.escape(where, window)


def tray_items(icon):
    popups = t.PopupWatch()
    t.click_window(icon, button=1)
    menu = popups.wait()
    popups.close()
    items = [node.name for node in menu.all("menu item") if node.name]
    t.key("Escape")
    t.wait_for("the tray's menu to close", lambda: not state(menu.app, "STATE_SHOWING"))
    return items


def open_tray_item(icon, item):
    popups = t.PopupWatch()
    try:
        t.click_window(icon, button=1)
        try:
            menu = popups.wait(timeout=10)
        except t.HarnessError:
            t.click_window(icon, button=1)  # a click that closed a menu still open
            menu = popups.wait()
        entry = menu.find("menu item", item)
    finally:
        popups.close()
    t.click_node(entry)


def main():
    with t.Session() as s:
        # A project and its notes, a ticket site and its service on this computer: the peers of
        # the chat's sheets and windows.
        project = tempfile.mkdtemp(prefix="tovik-project-", dir=os.environ.get("WD_DIR"))
        notes = os.path.join(project, "notes.txt")
        with open(notes, "w") as f:
            f.write("first line\nsecond line\nthird line\n")
        s.app.write_settings({"skin": "system", "meetingAlerts": True, "askFirstForActions": True,
                              "projects": [{"name": "demo", "path": project, "isDefault": True, "notes": ""}],
                              "jiraSite": SITE, "connections": [
                                  {"id": "TICKETS", "name": "Team Tickets", "command": f"node {PEER}", "enabled": True}]})
        # A morning, whatever the hour the test runs at: the day's brief opens the Today sheet
        # quietly over the panel as the program starts (and before five it would not).
        fake_clock(s, time.strftime("@%Y-%m-%d 09:00:00", time.gmtime()), TZ="UTC")
        icon, tree = start_to_panel(s)
        brief = t.wait_for("the morning brief's Today sheet", lambda: next(
            (w for w in windows(tree) if w.name == "Today"), None), timeout=30)
        began = time.monotonic()
        audit = Audit(s, tree)
        skins = iter(SKINS * 4)
        current = {"skin": "system"}

        items = tray_items(icon)
        print("tray menu:", ", ".join(items))
        assert "Settings" + ELLIPSIS in items, items

        def settings_window():
            before = [key_of(w) for w in windows(tree)]
            open_tray_item(icon, "Settings" + ELLIPSIS)
            return t.wait_for("the settings window", lambda: next(
                (w for w in windows(tree) if w.name == "Tovik Settings"), None), timeout=30)

        def skin_next(settings):
            skin, button = next(skins)
            t.press(find(settings, None, "Preferences"))
            t.press(find(settings, None, button))
            t.wait_for(f"the {skin} skin saved", lambda: s.app.settings().get("skin") == skin, timeout=10)
            current["skin"] = skin
            return skin

        # The settings window, section by section, each on a skin of its own, with the windows
        # each section's doors open.
        settings = settings_window()
        audit.opened.append("Tovik Settings")
        if not audit.landed(settings):
            audit.fault("Tovik Settings", "the keyboard is not inside as it opens")
        sections = [n.name for n in shown(settings) if n.getRoleName() == "page tab"]
        print("settings sections:", ", ".join(sections))
        assert len(sections) >= 8, t.Accessible(settings).dump()
        for section in sections:
            skin = skin_next(settings)
            tab = find(settings, None, section)
            t.press(tab)
            t.click_node(tab)  # the keyboard in the window, on the section's tab
            time.sleep(0.3)
            where = f"Tovik Settings: {section}"
            audit.window(where, settings, skin, escape=False, landed=True, shot=section == sections[0])
            doors = [n for n in shown(settings) if n.getRoleName() == "push button" and opens_window(n)]
            menus(audit, f"Tovik Settings: {section}", settings, skin, doors=True)
            for name in [d.name for d in doors]:
                door = next(n for n in shown(settings) if n.getRoleName() == "push button" and n.name == name)
                try:
                    window = audit.opens(f"{section}: {name}", door)
                except t.HarnessError as error:
                    audit.fault(f"{section}: {name}", str(error))
                    continue
                audit.window(f"{window.name or t.describe(window)} (from {section}: {name})", window, skin)
                # Back to the settings window for the next door.
                for extra in windows(tree):
                    if key_of(extra) == key_of(window):
                        t.key("Escape")
        # Escape closes the settings window.
        t.click_node(find(settings, None, sections[0]))
        audit.landed(settings)
        audit.escape("Tovik Settings", settings)

        # The tray menu's other windows.
        for item in items:
            if ELLIPSIS not in item or item == "Settings" + ELLIPSIS:
                continue
            try:
                window = audit.opens(item, item, press=lambda name: open_tray_item(icon, name))
            except t.HarnessError as error:
                audit.fault(item, str(error))
                continue
            audit.window(f"{window.name or t.describe(window)} (from the tray's {item})", window, current["skin"])

        # The strip's Today sheet over the panel, from the settings' "Show My Day Now": the
        # morning brief's sheet, waiting quietly behind the settings, comes forward with the
        # keyboard; once closed, the door opens it anew.
        settings = settings_window()
        t.press(find(settings, None, "Preferences"))
        day = find(settings, "push button", "Show My Day Now", timeout=15)
        if key_of(brief) not in [key_of(w) for w in windows(tree)]:
            audit.fault("Today", "the morning brief's sheet is gone before its door was tried")
        else:
            t.press(day)
            audit.window(f"{brief.name} (the brief's, from Show My Day Now)", brief, current["skin"])
        try:
            window = audit.opens("Today", day)
            if window.name != "Today":
                raise t.HarnessError(f"{window.name or t.describe(window)} opened, not the Today sheet")
            if not audit.landed(window):
                audit.fault("Today (from Show My Day Now)", "the keyboard is not inside as it opens")
            audit.escape("Today (from Show My Day Now)", window)
        except t.HarnessError as error:
            audit.fault("Today (from Show My Day Now)", str(error))
        for extra in windows(tree):
            if extra.name == "Tovik Settings":
                t.click_node(find(extra, None, sections[0]))
                t.key("Escape")

        # The panel itself, shown from the tray's menu. (Its key shows it without taking the
        # keyboard from the window in front, as a panel over another program's work.)
        if panel_shown(tree):
            t.key(PANEL_KEY)
            t.wait_for("the panel to hide", lambda: not panel_shown(tree))
        panel = audit.opens("Tovik", "Show Panel", press=lambda name: open_tray_item(icon, name))
        # Escape in the panel is the chat's (a reply's Stop, a card's No): its key closes it.
        audit.window("Tovik (the panel, from the tray's Show Panel)", panel, current["skin"], escape=False)
        chat_doors(s, tree, audit, panel, current["skin"], notes)
        t.key(PANEL_KEY)
        try:
            t.wait_for("the panel to hide on its key", lambda: not panel_shown(tree))
        except t.HarnessError:
            audit.fault("Tovik (the panel)", "its key does not close it")

        print(f"windows opened: {len(audit.opened)} in {time.monotonic() - began:.0f} s")
        for name in audit.opened:
            print("  ", name)
        assert not audit.faults, "\n".join(audit.faults)
    print("ok")


if __name__ == "__main__":
    main()
