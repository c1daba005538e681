"""The settings window end to end: opened from the tray's menu, its back end pointed first at a
web server's welcome page (the check says it is a web page, not a model server), then at a second
model server with the keyboard, and the next message goes to that server."""

import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import tovikapp as t
from panel import PANEL_KEY, panel_shown, send, transcript_text

WEB_PAGE = "The address answered with a web page, not a model server. Check the base URL."


class WelcomePage(BaseHTTPRequestHandler):
    """A web server's welcome page at every address, as a fresh nginx answers."""
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"<!DOCTYPE html>\n<html><head><title>Welcome to nginx!</title></head><body><h1>Welcome to nginx!</h1></body></html>\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def type_address(address, url, focus):
    t.click_node(address)
    t.wait_for("the address field to have the keyboard", lambda: t.is_focused(address))
    t.key("ctrl+a")
    t.type_text(url)
    t.wait_for("the new address in the field", lambda: t.text_of(address) == url)
    focus.key("Tab")


def connection_message(settings, starts):
    return t.wait_for(f"the check's result {starts!r} read as it says", lambda: [
        n for n in settings.all("label", showing=True)
        if n.description == "Connection message" and n.name.startswith(starts)], timeout=30)[0]


def main():
    with t.Session() as s:
        second = s.another_model_server("second-model", default_reply="Hello from the second server.")
        s.app.start()
        icon = s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        popups = t.PopupWatch()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # Before the change the first server answers.
        send(tree, "Who answers?")
        s.model.wait_for_requests(1)
        t.wait_for("the first server's reply", lambda: s.model.default_reply in transcript_text(tree), timeout=60)

        # The tray's menu opens the settings window.
        t.click_window(icon, button=1)
        t.press(popups.wait().find("menu item", "Settings…"))
        window = tree.find(None, "Tovik Settings", showing=True, timeout=30)
        settings = t.Accessible(window)
        s.shot("settings window")

        # The back end's address, typed over with the keyboard: first a web server's welcome
        # page, which the check (begun by itself once typing pauses) says is no model server.
        address = settings.find("text", "Server address", showing=True)
        assert t.text_of(address) == s.model.base_url, t.text_of(address)
        page = ThreadingHTTPServer(("127.0.0.1", 0), WelcomePage)
        threading.Thread(target=page.serve_forever, daemon=True).start()
        focus = t.FocusWatch()
        try:
            type_address(address, f"http://127.0.0.1:{page.server_address[1]}/v1", focus)
            said = connection_message(settings, "The address answered")
            assert said.name == WEB_PAGE, said.name
            settings.find("notification", WEB_PAGE, timeout=10)
            s.shot("a web page is no model server")
        finally:
            page.shutdown()
        type_address(address, second.base_url, focus)
        t.wait_for("the new address saved", lambda: s.app.settings().get("openAIBaseURL") == second.base_url,
                   timeout=20)

        # The connection check reads the new server's models; its one model is then chosen
        # from the list with the keyboard.
        # A check begun by itself (the window's own, on opening) holds the button disabled and
        # the keyboard is handed on meanwhile: start from a button at rest.
        check = settings.find("push button", "Check connection", showing=True)
        t.wait_for("no check running", lambda: check.getState().contains(t._pyatspi().STATE_ENABLED), timeout=30)
        focus.move_to("Check connection")
        # Pressed through its action: a space key held past the auto-repeat delay on a loaded
        # machine reaches the control the keyboard is handed to while the check runs.
        t.press(check)
        # A combo box is named after its choice; this one is the model's.
        model = t.wait_for("the second server's model in the list", lambda: [
            box for box in settings.all("combo box", showing=True)
            if "second-model" in [n.name for n in t._walk(box)]], timeout=30)[0]
        assert model.name == "test-model", model.name
        # The check's result is read out as what it says.
        result = connection_message(settings, "Connected.")
        assert result.name == "Connected. 1 model to choose from.", result.name
        # And said when the check ends: a screen reader does not watch the line beside the button.
        settings.find("notification", "Connected. 1 model to choose from.", timeout=10)
        focus.move_to("test-model", "shift+Tab")
        t.key("Down")
        t.wait_for("the second server's model saved", lambda: s.app.settings().get("model") == "second-model",
                   timeout=20)
        focus.close()
        s.shot("back end changed")

        # The next message goes to the second server, and its reply is shown.
        # The global key brings the panel back over the settings window.
        t.key(PANEL_KEY)
        t.wait_for("the panel to hide", lambda: not panel_shown(tree))
        t.key(PANEL_KEY)
        t.wait_for("the panel on the global key", lambda: panel_shown(tree))
        send(tree, "And now?")
        request = second.wait_for_requests(1)
        assert "And now?" in str(request["messages"][-1]["content"]), request["messages"]
        assert request["model"] == "second-model", request["model"]
        t.wait_for("the second server's reply", lambda: second.default_reply in transcript_text(tree), timeout=60)
        assert len(s.model.requests) == 1, "the first server still got a request after the change"
        s.shot("reply from the second server")
        popups.close()
    print("ok")


if __name__ == "__main__":
    main()
