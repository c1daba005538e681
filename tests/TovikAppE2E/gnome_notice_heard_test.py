"""Debian's default desktop (GNOME Shell on Wayland, no tray) with Orca listening: the panel's
notice that there is no tray, which offers a shortcut in GNOME's keyboard settings, is said
whole as it opens, once, with Add Shortcut taking the keyboard; Return adds the shortcut, and
the words saying what was set up are said once, with OK taking the keyboard; Return closes it and
the keyboard is back in the panel's message field, said as such."""

import re

import gnome
import orca
import tovikapp as t

OFFER = re.compile(r"This desktop has no tray, so Tovik shows no icon there\. Tovik can't listen for keys "
                   r"on this desktop by itself\. It can add (\S+) to GNOME's keyboard settings as a shortcut")
ADDED = ("Added to GNOME's keyboard settings: press {key} to show this panel. It is listed as "
         "\u201cTovik\u201d among the custom shortcuts in Settings \u203a Keyboard.")


def times_said(reader, words, since):
    return len([line for line in reader.spoken(since) if words in line])


def main():
    with gnome.GnomeShell() as desktop, t.Session() as s, orca.ScreenReader(s.artefacts) as reader:
        mark = reader.mark()
        s.app.start()
        tree = s.app.accessible(timeout=90)

        # Said as it opens, with the button that goes ahead holding the keyboard.
        add = tree.find("push button", "Add Shortcut", showing=True, timeout=60)
        key = OFFER.search(reader.wait_for_speech(OFFER, since=mark, timeout=60)).group(1)
        t.wait_for("Add Shortcut to have the keyboard", lambda: t.is_focused(add), timeout=20)
        s.shot("no tray notice heard on GNOME")
        offered = len([line for line in reader.spoken(mark) if OFFER.search(line)])
        assert offered == 1, f"the offer said {offered} times: {reader.spoken(mark)}"
        added = ADDED.format(key=key)

        # Return adds the shortcut; what was set up is said once, and OK has the keyboard.
        mark = reader.mark()
        t.key("Return")
        ok = tree.find("push button", "OK", showing=True, timeout=30)
        reader.wait_for_speech(added, since=mark, timeout=30)
        t.wait_for("OK to have the keyboard", lambda: t.is_focused(ok), timeout=20)
        assert len([v for v in desktop.custom_shortcuts().values() if v["name"] == "Tovik"]) == 1, \
            desktop.custom_shortcuts()
        s.shot("shortcut added heard on GNOME")
        closing = reader.mark()
        t.key("Return")
        t.wait_for("the notice to go", lambda: not tree.all("push button", "OK", showing=True), timeout=20)
        # The keyboard goes back to the panel's message field, and Orca says so.
        composer = tree.find("text", "Message", showing=True, timeout=20)
        t.wait_for("the message field to have the keyboard", lambda: t.is_focused(composer), timeout=20)
        reader.wait_for_speech("Message text", since=closing, timeout=30)
        s.shot("keyboard back in the panel on GNOME")
        assert times_said(reader, added, mark) == 1, f"the words said {times_said(reader, added, mark)} times: " \
                                                     f"{reader.spoken(mark)}"
        print("said:\n  " + "\n  ".join(reader.spoken()))
    print("ok")


if __name__ == "__main__":
    main()
