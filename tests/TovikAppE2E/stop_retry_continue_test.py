"""A turn taken back in hand: Stop while a reply streams ends it there; a server that fails shows
its notice, whose Retry sends the same history again; a turn held at the step limit goes on
with Continue. A server that closes its stream in the middle of an event: the reply so far is
kept, read as cut short, with Retry; characters cut between two events each read as U+FFFD,
nothing else of the reply lost."""

import json
import re

import tovikapp as t
from panel import offer_clipboard, panel_shown, send, transcript_text

# Long enough (about 40 s at its pace) that Stop lands mid-stream on a loaded machine.
STORY = ("Once upon a time a very long story began, and it went on and on, one slow word after another, "
         "for far longer than anyone wanted to wait for it to finish. " * 4)
RECOVERED = "Here I am again after the retry."
CARRIED_ON = "Carrying on from where I stopped."
STEPS = 12
CUT_NOTICE = "The reply was cut short here: the server stopped sending in the middle of it."


def event(content, finish=None):
    """One event of the chat-completions stream; `content` as bytes, written as they are."""
    return (b'data: {"id":"c","object":"chat.completion.chunk","model":"test-model","choices":[{"index":0,'
            b'"delta":{"content":"' + content + b'"},"finish_reason":' +
            (b'"' + finish.encode() + b'"' if finish else b"null") + b"}]}\n\n")


def send_button(tree, name):
    return tree.find("push button", name, showing=True, timeout=30)


def chat(body):
    """The request's conversation, without the system text (which holds the time of day)."""
    return [m for m in body["messages"] if m.get("role") != "system"]


def main():
    with t.Session() as s:
        holder = offer_clipboard("something to read")
        s.model.reply(STORY, pause=0.4)
        s.model.reply(t.Failure(500))
        s.model.reply(t.Failure(500))
        s.model.reply(RECOVERED)
        for _ in range(STEPS):
            s.model.reply([{"name": "read_clipboard", "arguments": {}}])
        s.model.reply(CARRIED_ON)
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # Stop while the reply streams: the stream is closed, what came stays, nothing more comes.
        send(tree, "Tell me a long story")
        t.wait_for("part of the story", lambda: STORY[:16] in transcript_text(tree), timeout=60)
        s.shot("story streaming")
        t.click_node(send_button(tree, "Stop the reply"))
        t.wait_for("the program to close the stream", lambda: s.model.hung_up >= 1, timeout=30)
        send_button(tree, "Send")
        shown = transcript_text(tree)
        assert STORY[:16] in shown and STORY not in shown, shown
        s.shot("stopped")

        # The server fails twice (the second try is the program's own): the notice offers Retry,
        # which sends the same history once more.
        send(tree, "Try once more")
        t.wait_for("the failure's notice", lambda: "The request failed (HTTP 500)." in transcript_text(tree),
                   timeout=60)
        assert len(s.model.requests) == 3, len(s.model.requests)
        s.shot("failure notice")
        t.press(send_button(tree, "Retry"))
        retried = s.model.wait_for_requests(4)
        assert chat(retried) == chat(s.model.requests[2]), "Retry changed the history"
        assert "Try once more" in json.dumps(retried["messages"][-1]), retried["messages"][-1]
        t.wait_for("the reply after Retry", lambda: RECOVERED in transcript_text(tree), timeout=60)
        t.wait_for("the notice to go", lambda: "The request failed (HTTP 500)." not in transcript_text(tree))
        s.shot("retried")

        # A turn that calls tools step after step is held at the limit; Continue goes on.
        send(tree, "Keep reading my clipboard")
        t.wait_for("the step limit's notice", lambda: "Stopped after 12 steps." in transcript_text(tree),
                   timeout=120)
        assert len(s.model.requests) == 4 + STEPS, len(s.model.requests)
        s.shot("step limit")
        t.press(send_button(tree, "Continue"))
        going_on = s.model.wait_for_requests(5 + STEPS)
        # The history sent on is the last step's, with that step's call and its result.
        last_step = chat(s.model.requests[3 + STEPS])
        assert chat(going_on)[:len(last_step)] == last_step, "Continue changed the history"
        assert [m["role"] for m in chat(going_on)[len(last_step):]] == ["assistant", "tool"], chat(going_on)[-2:]
        t.wait_for("the reply after Continue", lambda: CARRIED_ON in transcript_text(tree), timeout=60)
        t.wait_for("the notice to go", lambda: "Stopped after 12 steps." not in transcript_text(tree))
        s.shot("continued")

        # The server closes the stream in the middle of an event: what came stays, read as cut
        # short (the transcript's text is what a screen reader reads), and Retry asks again.
        s.model.reply(t.Raw(event(b"Half a reply, ") + b'data: {"choices":[{"index":0,"delta":{"content":"then the'))
        s.model.reply("The whole reply this time.")
        send(tree, "Tell me something")
        t.wait_for("the cut's notice", lambda: CUT_NOTICE in transcript_text(tree), timeout=60)
        shown = transcript_text(tree)
        assert "Half a reply," in shown and "\u2026 (cut short)" in shown, shown
        assert "then the" not in shown, shown
        s.shot("cut mid-event")
        t.press(send_button(tree, "Retry"))
        t.wait_for("the reply after Retry", lambda: "The whole reply this time." in transcript_text(tree), timeout=60)
        t.wait_for("the cut's notice to go", lambda: CUT_NOTICE not in transcript_text(tree))

        # The same from a chunked body whose last chunk never comes (the common HTTP/1.1 form):
        # the text so far is kept and read as cut short, not lost behind a network failure.
        s.model.reply(t.Raw(event(b"Foxtrot half, ") + event(b"and more"), chunked=True))
        send(tree, "Tell me another thing")
        t.wait_for("the chunked cut's notice", lambda: CUT_NOTICE in transcript_text(tree), timeout=60)
        shown = transcript_text(tree)
        assert re.search("Foxtrot half, and more\\s*\u2026 \\(cut short\\)", shown), shown
        assert "network request failed" not in shown, shown
        s.shot("chunked body cut")

        # "5 €" and "😀" each cut between two events, as a local server cutting between tokens
        # sends them: every bad byte reads as U+FFFD, and no piece of the reply is lost.
        euro, smile = "\u20ac".encode(), "\U0001F600".encode()
        s.model.reply(t.Raw(event(b"Price: 5 " + euro[:2]) + event(euro[2:] + b" and ") + event(smile[:1]) +
                            event(smile[1:] + b" done.") + event(b"", "stop") + b"data: [DONE]\n\n"))
        send(tree, "What does it cost?")
        t.wait_for("the reply's last piece", lambda: " done." in transcript_text(tree), timeout=60)
        shown = transcript_text(tree)
        assert "Price: 5 \ufffd" in shown and "\ufffd and " in shown and "\ufffd done." in shown, shown
        assert "empty reply" not in shown, shown
        s.shot("characters cut between events")
        holder.terminate()
        holder.wait()
    print("ok")


if __name__ == "__main__":
    main()
