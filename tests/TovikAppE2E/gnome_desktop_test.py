"""Debian's default desktop: GNOME Shell on Wayland, with no tray, where Alt+Space is GNOME's
window menu and no key reaches a program through Xwayland while another window is in front.
The first run, then the notice that there is no tray, which offers the panel's door that works
here: a shortcut in GNOME's keyboard settings, added with consent and said plainly; the
shortcut's command shows the panel; a message and its reply; Quit from the Menu, all by
accessible actions. Started again without a runtime folder and with a panel saved on a larger
screen: the panel is wholly on this one, and a second start leaves one program. A new key picked
in Settings moves GNOME's shortcut the program made; one the user's own shortcut holds is said
not to be free. The user's own change of the shortcut in GNOME's settings stands at the next
start and is named in the settings' words, by the notice and the pane's picker; one turned off
stays off."""

import os
import re
import shlex
import subprocess

import gnome
import journey
import tovikapp as t
from assistants_test import scroll_into_view
from panel import panel_shown, transcript_text

NO_TRAY = re.compile(r"^This desktop has no tray")
NOT_MOVED = ("Tovik couldn't move its shortcut in GNOME's keyboard settings (Ctrl+Alt+Space is held by another "
             "shortcut). Alt+Super+Space still shows the panel. Choose a different one.")
ADDED = ("Added to GNOME's keyboard settings: press Ctrl+Space to show this panel. It is listed as "
         "\u201cTovik\u201d among the custom shortcuts in Settings \u203a Keyboard.")


def from_menu(tree, item):
    # The panel shown by a start has not the focus: a click in it first gives it, as Xwayland
    # opens a popup only for the focused window. The Menu then opens by its accessible action.
    composer = tree.find("text", "Message", showing=True, timeout=20)
    t.click_node(composer)
    t.wait_for("the panel to have the keyboard", lambda: t.is_focused(composer))
    popups = t.PopupWatch()
    t.act(tree.find("push button", "Menu", showing=True, timeout=20), "ShowMenu")
    menu = popups.wait()
    popups.close()
    t.press(menu.find("menu item", item))


def tovik_processes(binary):
    return list(gnome._program_pids())


def main():
    with gnome.GnomeShell() as desktop, t.Session(configured=False) as s:
        assert desktop.gsettings("get", "org.gnome.desktop.wm.keybindings", "activate-window-menu") == "['<Alt>space']"
        # The user's own shortcut already holds Ctrl+Alt+Space: Tovik's must not take it too.
        mine = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/"
        for key, value in (("name", "'My terminal'"), ("command", "'gnome-terminal'"), ("binding", "'<Control><Alt>space'")):
            desktop.gsettings("set", f"{gnome.CUSTOM}:{mine}", key, value)
        desktop.gsettings("set", gnome.MEDIA_KEYS, "custom-keybindings", f"['{mine}']")
        users = desktop.custom_shortcuts()
        s.app.start()
        tree = s.app.accessible(timeout=90)
        focus = t.FocusWatch()

        # The first run, as on any desktop.
        # Each step moved on by its button's action, as a screen reader does.
        journey.walk_to_talk(s, tree, focus,
                             go_on=lambda: t.press(tree.find("push button", "Continue", showing=True)))
        # No key reaches Tovik here: the talk step says how to talk without one.
        t.wait_for("the talk step", lambda: journey.guide_says(
            tree, "Hold the talk button in the panel and talk to me. I can answer out loud too."))
        # Allow, with no microphone on this desktop, says what it found.
        t.press(tree.find("push button", "Allow", showing=True))
        tree.find("label", "No microphone was found. Plug one in, then press Allow again.", showing=True, timeout=30)
        s.shot("talk step")
        t.press(tree.find("push button", "Continue", showing=True))
        t.wait_for("the ready step", lambda: journey.guide_says(
            tree, "All set. Drop anything on me and I will keep it sorted."))
        t.press(tree.find("push button", "Start", showing=True))
        t.wait_for("setup marked done", lambda: s.app.settings().get("setupDone") is True, timeout=20)
        focus.close()

        # No tray and no key: the notice says so, and offers a door that works here. It does not
        # name Alt+Space, which opens GNOME's window menu.
        notice = tree.find("label", NO_TRAY, showing=True, timeout=30)
        assert "Alt+Space" not in notice.name, notice.name
        assert "It can add Ctrl+Space to GNOME's keyboard settings" in notice.name, notice.name
        assert "Menu" in notice.name, notice.name
        s.shot("no tray notice on GNOME")
        assert desktop.custom_shortcuts() == users, "a shortcut was added before the user agreed"
        t.press(tree.find("push button", "Add Shortcut", showing=True))
        t.wait_for("the notice saying what was set up", lambda: notice.name == ADDED, timeout=30)
        shortcuts = [v for v in desktop.custom_shortcuts().values() if v["name"] == "Tovik"]
        assert len(shortcuts) == 1, desktop.custom_shortcuts()
        assert shortcuts[0]["binding"] == "<Control>space", shortcuts
        assert desktop.custom_shortcuts()[mine] == users[mine], desktop.custom_shortcuts()
        s.shot("shortcut added")
        t.press(tree.find("push button", "OK", showing=True))
        t.wait_for("the notice to go", lambda: not tree.all("label", ADDED, showing=True))

        # A message and its reply, typed as a screen reader's user would.
        assistant = "Bolt"
        composer = tree.find("text", "Message", showing=True, timeout=20)
        composer.queryEditableText().setTextContents("Are you there?")
        t.wait_for("the message in the composer", lambda: t.text_of(composer) == "Are you there?")
        t.press(tree.find("push button", "Send", showing=True))
        s.model.wait_for_requests(1)
        t.wait_for("the reply", lambda: s.model.default_reply in transcript_text(tree), timeout=60)
        s.shot("reply")

        # Hidden from its Menu, the panel comes back by the shortcut's command, as GNOME runs it.
        from_menu(tree, "Hide Panel")
        t.wait_for("the panel to hide", lambda: not panel_shown(tree, assistant))
        command = shlex.split(shortcuts[0]["command"])
        second = subprocess.run(command, env=s.app.env, capture_output=True, timeout=60)
        assert second.returncode == 0, second
        t.wait_for("the panel shown by the shortcut", lambda: panel_shown(tree, assistant), timeout=20)
        # Told once: not again on this show.
        assert not tree.all("label", NO_TRAY, showing=True), "the no-tray notice came back"

        # Quit from the Menu.
        from_menu(tree, "Quit Tovik")
        s.app.wait_for_exit(timeout=30)

        # Started again with no runtime folder, and with the panel where a 1920x1080 screen had
        # it: all of it is on this 1440x900 one.
        s.app._write_preference("TovikPanel", [1300, 600, 420, 1000])
        runtime = s.app.env.pop("XDG_RUNTIME_DIR")
        s.app.start()
        tree = s.app.accessible(timeout=90)
        frame = tree.find("frame", assistant, showing=True, timeout=60)
        x, y, w, h = t.wait_for("the panel laid out", lambda: t.node_extents(frame)[2] > 0 and t.node_extents(frame))
        assert x >= 0 and y >= 0 and x + w <= 1440 and y + h <= 900, (x, y, w, h)
        # Fitted, not thrown back to where a new panel goes: as tall as the screen lets it be.
        assert x > 1000 and h > 800, (x, y, w, h)
        s.shot("restored on a smaller screen")
        assert not tree.all("label", NO_TRAY, showing=True), "the no-tray notice came back at a restart"
        # A second start, without a runtime folder as this one and with one as a login shell
        # has it, finds this program and ends: one program.
        for second_env in (s.app.env, {**s.app.env, "XDG_RUNTIME_DIR": runtime}):
            second = subprocess.run([s.app.binary], env=second_env, capture_output=True, timeout=60)
            assert second.returncode == 0, second
            assert tovik_processes(s.app.binary) == [s.app.process.pid], tovik_processes(s.app.binary)

        # A new key picked in Settings moves the shortcut Tovik made (in the run before).
        from_menu(tree, "Settings…")
        settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
        t.press(settings.find(None, "General", showing=True, timeout=15))
        picker = settings.find("combo box", "Ctrl+Space", showing=True, timeout=15)
        # Scrolled to, then opened by a click (Xwayland gives keys only to the focused window),
        # and the key below chosen in its list.
        scroll_into_view(settings, picker)
        t.click_node(picker)
        t.key("Down")
        t.key("Return")
        t.wait_for("the new panel key saved",
                   lambda: s.app.settings().get("hotKeyPreset") == "option-command-space", timeout=20)
        t.wait_for("GNOME's shortcut on the new key", lambda: [
            v["binding"] for v in desktop.custom_shortcuts().values() if v["name"] == "Tovik"] == ["<Alt><Super>space"],
            timeout=30)
        # The key works wherever GNOME's shortcut does: the pane says "only while Tovik is in front"
        # under the capture key alone, not under the panel's.
        below = t.node_extents(picker)[1]
        capture = settings.find("combo box", "Alt+Shift+Space", showing=True)
        said = [t.node_extents(n)[1] for n in settings.all("label", re.compile("doesn't let apps listen for keys"),
                                                            showing=True)]
        assert said and not [y for y in said if below < y < t.node_extents(capture)[1]], said
        s.shot("key changed")

        # A key the user's own shortcut holds: GNOME's shortcut stays where it is, and the pane
        # says so under the key.
        picker = settings.find("combo box", "Alt+Super+Space", showing=True, timeout=15)
        t.click_node(picker)
        t.key("Down")
        t.key("Return")
        t.wait_for("the held key picked",
                   lambda: s.app.settings().get("hotKeyPreset") == "control-option-space", timeout=20)
        settings.find("label", NOT_MOVED, showing=True, timeout=30)
        assert [v["binding"] for v in desktop.custom_shortcuts().values() if v["name"] == "Tovik"] == [
            "<Alt><Super>space"], desktop.custom_shortcuts()
        assert desktop.custom_shortcuts()[mine] == users[mine], desktop.custom_shortcuts()
        s.shot("key held by the user's shortcut")

        # After a restart the pane still says which key shows the panel.
        from_menu(tree, "Quit Tovik")
        s.app.wait_for_exit(timeout=30)
        s.app.start()
        tree = s.app.accessible(timeout=90)
        tree.find("frame", assistant, showing=True, timeout=60)
        from_menu(tree, "Settings\u2026")
        settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
        t.press(settings.find(None, "General", showing=True, timeout=15))
        # The key GNOME holds stands at the next start: it is not moved back.
        settings.find("combo box", None, showing=True, timeout=30)
        assert [v["binding"] for v in desktop.custom_shortcuts().values() if v["name"] == "Tovik"] == [
            "<Alt><Super>space"], desktop.custom_shortcuts()
        s.shot("held key named after a restart")

        # The user's own change in Settings › Keyboard (here with gsettings, as the panel writes
        # it) stands at the next start and is named in the settings' words; turned off, it stays
        # off and the notice says so. The no-tray notice, told once ever, is asked for again.
        ours = next(path for path, v in desktop.custom_shortcuts().items() if v["name"] == "Tovik")
        for binding, said in (("<Super>t", "Press Super+T (your shortcut in GNOME's keyboard settings) to show this "
                                            "panel."),
                              ("", "Tovik's shortcut in GNOME's keyboard settings is turned off: start Tovik again "
                                   "to show this panel.")):
            from_menu(tree, "Quit Tovik")
            s.app.wait_for_exit(timeout=30)
            desktop.gsettings("set", f"{gnome.CUSTOM}:{ours}", "binding", repr(binding))
            # Tovik's own key the free one its shortcut was on, where a start could move it back.
            s.app.write_settings({"hotKeyPreset": "option-command-space"})
            s.app._write_preference("TovikNoTrayTold", False)
            s.app.start()
            tree = s.app.accessible(timeout=90)
            notice = tree.find("label", NO_TRAY, showing=True, timeout=60)
            assert said in notice.name, notice.name
            assert "Add Shortcut" not in [b.name for b in tree.all("push button", None, showing=True)]
            s.shot(f"shortcut {binding or 'turned off'} named after a restart")
            t.press(tree.find("push button", "OK", showing=True))
            t.wait_for("the notice to go", lambda: not tree.all("label", NO_TRAY, showing=True))
            assert desktop.custom_shortcuts()[ours]["binding"] == binding, desktop.custom_shortcuts()
            assert [v for v in desktop.custom_shortcuts().values() if v["name"] == "Tovik"] == [
                desktop.custom_shortcuts()[ours]], desktop.custom_shortcuts()
            if binding:
                # The pane's picker names the key GNOME holds too, not the one stored.
                from_menu(tree, "Settings\u2026")
                settings = t.Accessible(tree.find(None, "Tovik Settings", showing=True, timeout=30))
                t.press(settings.find(None, "General", showing=True, timeout=15))
                settings.find("combo box", "Super+T", showing=True, timeout=30)
    print("ok")


if __name__ == "__main__":
    main()
