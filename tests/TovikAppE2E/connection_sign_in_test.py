"""Connections that sign in: a preset from the pane's list added with Connect, and a service on
the web (an OAuth authorization server and an MCP server that wants its tokens, on loopback)
added in the form and signed in through the user's browser, whose tools then show as connected."""

import os
import re
import subprocess

import tovikapp as t
from panel import connection_form, settings_pane, stand_in_browser, start_to_panel

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Connectors", "peers")
NAME = "Team Notes"


def start_auth_peers(log_path):
    """The authorization server and its MCP server, logging to a file (a pipe left unread would
    stall them); they run while their standard input stays open. Gives the process and the MCP
    address."""
    bundled = os.path.join(PEERS, "node_modules", ".bin", "node")
    node = bundled if os.path.exists(bundled) else "node"
    log = open(log_path, "w")
    peers = subprocess.Popen([node, os.path.join(PEERS, "auth-peers.mjs")], env={**os.environ, "AT_TTL": "300"},
                             stdin=subprocess.PIPE, stdout=log, stderr=log)
    log.close()

    def told():
        with open(log_path) as f:
            lines = dict(line.strip().partition("=")[::2] for line in f)
        return lines if "TOVIK_READY" in lines else None
    try:
        return peers, t.wait_for("the sign-in peers", told, timeout=60)["TOVIK_MCP"]
    except Exception:
        peers.kill()
        raise


def main():
    with t.Session() as s:
        peers, mcp = start_auth_peers(os.path.join(s.artefacts, "peers.log"))
        try:
            # The user's browser, as xdg-open finds it: notes the page and follows it as a person
            # signed in at the service would (the test server consents at once).
            pages = stand_in_browser(
                s, 'exec curl -sS -L --max-redirs 10 --max-time 60 -b "" -o /dev/null "$1"')
            # The presets' services stay out of reach: no test talks to the real ones.
            s.app.env["https_proxy"] = "http://127.0.0.1:9"

            icon, tree = start_to_panel(s)
            settings = settings_pane(tree, icon, "Connections")

            # A preset: Connect adds it with the service's own address.
            t.press(settings.find("push button", "Connect Notion", timeout=15))
            t.wait_for("the preset kept", lambda: [
                c for c in s.app.settings().get("connections", []) if "mcp.notion.com" in str(c)], timeout=20)
            settings.find(None, "Added", timeout=15)
            s.shot("preset added")

            # A service on the web, signed in through the browser.
            form = connection_form(settings, tree, NAME)
            address = form.find("text", "Address", showing=True)
            t.click_node(address)
            t.wait_for("the address field to have the keyboard", lambda: t.is_focused(address))
            t.type_text(mcp)
            t.wait_for("the address typed", lambda: t.text_of(address) == mcp)
            assert form.all("combo box", "Sign in in the browser", showing=True), "browser sign-in is not the first way"
            s.shot("sign-in form")
            t.press(form.find("push button", "Add", showing=True))
            settings.find(None, re.compile(r"^Connected \u00B7 1 tools?$"), showing=True, timeout=90)
            page = [p for p in pages() if "code_challenge_method=S256" in p]
            assert len(page) == 1, pages()
            t.wait_for("the connection kept", lambda: [
                c for c in s.app.settings().get("connections", []) if c.get("name") == NAME and c.get("enabled")],
                timeout=20)
            s.shot("signed in")
        finally:
            peers.stdin.close()
            peers.terminate()
            peers.wait(timeout=30)
    print("ok")


if __name__ == "__main__":
    main()
