"""Unsent words across chats: a draft typed in each of three chats (two of one assistant, one of
another) and the chats switched from the header's tab menu; each chat shows its own draft
again, a message sent from one goes to that chat alone, and a chat closed with its draft
leaves no trace of it in the chat shown next, nor after the panel hides and shows again."""

import re

import tovikapp as t
from panel import PANEL_KEY, panel_shown, send, transcript_text

FACE = re.compile(r"Choose a Tovik\.$")
FIRST, SECOND, THIRD = ("11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
                         "33333333-3333-4333-8333-333333333333")
DRAFTS = {"Tovik": "words for the first chat", "Tovik 2": "words for the extra chat", "Ada": "words for Ada"}


def composer(tree):
    return tree.find("text", "Message", showing=True, timeout=30)


def tab_menu(tree):
    """The header's tab menu, open; gives it with its watch (closed by the caller)."""
    popups = t.PopupWatch()
    t.click_node(tree.find("push button", FACE, showing=True), button=3)
    return popups, popups.wait()


def switch(tree, name):
    """Picks `name` in the tab menu and waits for its panel; gives the menu's entries."""
    popups, menu = tab_menu(tree)
    entries = [node.name for node in menu.all("menu item")]
    t.click_node(menu.find("menu item", name))
    popups.close()
    assistant = "Ada" if name == "Ada" else "Tovik"
    t.wait_for(f"the panel of {name}", lambda: panel_shown(tree, assistant), timeout=30)
    return entries


def type_draft(tree, text):
    """Clicks into the composer and types `text` over what it holds."""
    field = composer(tree)
    t.click_node(field)
    t.wait_for("the composer to have the keyboard", lambda: t.is_focused(field))
    t.key("ctrl+a")
    t.key("BackSpace")
    if text:
        t.type_text(text)
    t.wait_for("the draft in the composer", lambda: t.text_of(field) == text)


def shows_draft(tree, name, text):
    field = composer(tree)
    t.wait_for(f"{name}'s draft back in the composer", lambda: t.text_of(field) == text, timeout=15)


def main():
    with t.Session() as s:
        s.app.write_settings({
            "assistants": [{"id": "current", "name": "Tovik"}, {"id": "juniper", "name": "Ada"}],
            "activeAssistantID": "current", "activeSessionID": FIRST,
            "sessions": [{"id": FIRST, "assistantID": "current"}, {"id": SECOND, "assistantID": "current"},
                         {"id": THIRD, "assistantID": "juniper"}]})
        s.model.reply("Hello to the first chat.")
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # A draft in each chat, typed and left as the next chat is picked.
        steps = 0
        type_draft(tree, DRAFTS["Tovik"])
        for name in ("Tovik 2", "Ada"):
            switch(tree, name)
            shows_draft(tree, name, "")
            type_draft(tree, DRAFTS[name])
            steps += 1
        s.shot("a draft in the third chat")

        # Each chat gives its own draft back, whatever order they are picked in.
        for name in ("Tovik", "Ada", "Tovik 2", "Tovik"):
            switch(tree, name)
            shows_draft(tree, name, DRAFTS[name])
            steps += 1
        s.shot("the first chat's draft back")

        # Sent from the first chat: the request carries that chat's words alone.
        type_draft(tree, "")
        send(tree, "Send this from the first chat")
        body = s.model.wait_for_requests(1, timeout=60)
        said = str(body["messages"])
        assert "Send this from the first chat" in said, body["messages"]
        assert not any(d in said for d in DRAFTS.values()), "a draft went to the model: " + said
        t.wait_for("the reply in the first chat", lambda: "Hello to the first chat." in transcript_text(tree),
                   timeout=60)

        # The extra chat closed with its draft: the chat shown next holds its own draft, and the
        # closed one's words are nowhere, not after the panel hides and shows either.
        switch(tree, "Tovik 2")
        shows_draft(tree, "Tovik 2", DRAFTS["Tovik 2"])
        popups, menu = tab_menu(tree)
        t.click_node(menu.find("menu item", "Close Chat"))
        popups.close()
        dialog = t.Accessible(tree.find(None, "Close Tovik 2?", showing=True, timeout=15))
        s.shot("close asked")
        t.press(dialog.find("push button", "Close Chat", showing=True))
        t.wait_for("the extra chat gone from the settings", lambda: SECOND not in str(s.app.settings().get("sessions")),
                   timeout=15)
        t.wait_for("another chat shown", lambda: panel_shown(tree, "Tovik") or panel_shown(tree, "Ada"), timeout=15)
        shown = "Ada" if panel_shown(tree, "Ada") else "Tovik"
        mine = DRAFTS["Ada"] if shown == "Ada" else ""
        shows_draft(tree, shown, mine)
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not (panel_shown(tree, "Tovik") or panel_shown(tree, "Ada")))
        t.key(PANEL_KEY)
        t.wait_for("the panel back", lambda: panel_shown(tree, shown), timeout=20)
        shows_draft(tree, shown, mine)
        for name in ("Tovik", "Ada"):
            entries = switch(tree, name)
            assert not [e for e in entries if e.startswith("Tovik 2")], entries
            shows_draft(tree, name, "" if name == "Tovik" else DRAFTS["Ada"])
            steps += 1
        s.shot("after the close")
        print(f"chats switched {steps} times, one closed with its draft")
    print("ok")


if __name__ == "__main__":
    main()
