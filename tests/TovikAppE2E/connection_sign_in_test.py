"""Connections that sign in: a preset from the pane's list added with Connect, and a service on
the web (an OAuth authorization server and an MCP server that wants its tokens, on loopback)
added in the form and signed in through the user's browser, whose tools then show as connected;
while the browser is on the service's page another local program holds a flood of idle
connections to the redirect port, and the program keeps few descriptors for them (printed); a
forged redirect (another state) is refused and the sign-in goes on."""

import os
import re
import socket
import subprocess
import time
import urllib.parse

import tovikapp as t
from panel import connection_form, settings_pane, stand_in_browser, start_to_panel

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Connectors", "peers")
NAME = "Team Notes"
# Idle connections to the redirect port, and the most descriptors the program may hold meanwhile
# (a few hundred of its own at most; holding one per connection would pass it).
FLOOD = 1500
MOST_DESCRIPTORS = 400


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{t._our_processes()[pid][0]}/fd"))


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
        flood = []
        try:
            # The user's browser, as xdg-open finds it: notes the page, which the test then follows
            # as a person signed in at the service would (the test server consents at once).
            pages = stand_in_browser(s)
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
            signing = t.wait_for("the sign-in page", lambda: [p for p in pages() if "redirect_uri" in p], timeout=60)[0]
            redirect = urllib.parse.parse_qs(urllib.parse.urlparse(signing).query)["redirect_uri"][0]
            # Another local program floods the redirect port and keeps its connections open.
            for _ in range(FLOOD):
                flood.append(socket.create_connection(("127.0.0.1", urllib.parse.urlparse(redirect).port), timeout=5))
            most = 0
            for _ in range(20):
                most = max(most, open_descriptors(s.app.process.pid))
                time.sleep(0.05)
            print(f"{FLOOD} idle connections to the redirect port: the program held at most {most} descriptors",
                  flush=True)
            assert most < MOST_DESCRIPTORS, f"the program held {most} descriptors"
            # Another local program sends a redirect of its own: refused, and the sign-in waits on.
            forged = t.run(["curl", "-sS", "--max-time", "30", "-w", " %{http_code}",
                            f"{redirect}?error=access_denied&state=forged"], timeout=60)
            assert forged.endswith(" 400") and "not the sign-in Tovik is waiting for" in forged, forged
            settings.find(None, "Waiting for you to finish in the browser\u2026", showing=True, timeout=10)
            # The browser follows the page while the flood holds on.
            t.run(["curl", "-sS", "-L", "--max-redirs", "10", "--max-time", "60", "-b", "", "-o", "/dev/null", signing],
                  timeout=90)
            settings.find(None, re.compile(r"^Connected \u00B7 1 tools?$"), showing=True, timeout=90)
            page = [p for p in pages() if "code_challenge_method=S256" in p]
            assert len(page) == 1, pages()
            t.wait_for("the connection kept", lambda: [
                c for c in s.app.settings().get("connections", []) if c.get("name") == NAME and c.get("enabled")],
                timeout=20)
            s.shot("signed in")
        finally:
            for connection in flood:
                connection.close()
            peers.stdin.close()
            peers.terminate()
            peers.wait(timeout=30)
    print("ok")


if __name__ == "__main__":
    main()
