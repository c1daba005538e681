"""A web connection (a tool server over HTTP on this computer) whose tool answers more than can
be used, one row each: one 60 MB JSON answer, then an event stream of notifications without end.
Each call ends promptly with "The server sent more than can be read." handed to the model and
shown in its reply, having read only a few MB of the answer (what the server got to send is
printed); the window keeps answering and memory stays bounded (figures printed). The next call
to the same connection works, and its row stays connected."""

import json
import re
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import tovikapp as t
from hostile import MemoryWatch, StallProbe, sanitized
from panel import connection_row_says, send, settings_pane, start_to_panel, transcript_text

NAME = "Web Lookup"
TOO_MUCH = "Error: The server sent more than can be read."
ROWS = ["json", "notifications", "good"]
OFFERED = 60 << 20
# What the server may get to send: the program's few MB and the loopback's buffers, far below
# the answer offered.
SENT_MB = 24
# The bounds of the hostile replies test; memory only on the optimised build (the sanitized
# one holds freed memory back on purpose).
LONGEST_STALL_MS = {"optimised": 500, "sanitized": 2000}
ENDED_WITHIN_S = {"optimised": 10, "sanitized": 30}
GROWTH_MB = 50


class Peer:
    """The tool server: behaves at initialize and tools/list; its tool's answers go by ROWS."""

    def __init__(self):
        self.calls = 0
        self.sent = 0  # bytes of the latest tool answer the server got to send
        peer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *_):
                pass

            def head(self, kind, length=None):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Mcp-Session-Id", "S1")
                if length is None:
                    self.send_header("Connection", "close")
                else:
                    self.send_header("Content-Length", str(length))
                self.end_headers()

            def json(self, value):
                body = json.dumps(value).encode()
                self.head("application/json", len(body))
                self.wfile.write(body)

            def do_DELETE(self):
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_POST(self):
                message = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
                if "id" not in message:
                    self.send_response(202)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                method, id = message.get("method"), message["id"]
                if method == "initialize":
                    return self.json({"jsonrpc": "2.0", "id": id, "result": {
                        "protocolVersion": message["params"]["protocolVersion"], "capabilities": {"tools": {}},
                        "serverInfo": {"name": "lookup", "version": "1"}}})
                if method == "tools/list":
                    return self.json({"jsonrpc": "2.0", "id": id, "result": {"tools": [{
                        "name": "lookUp", "description": "Looks up",
                        "inputSchema": {"type": "object", "properties": {}}}]}})
                if method != "tools/call":
                    return self.json({"jsonrpc": "2.0", "id": id, "result": {}})
                row = ROWS[min(peer.calls, len(ROWS) - 1)]
                peer.calls += 1
                peer.sent = 0
                try:
                    if row == "good":
                        return self.json({"jsonrpc": "2.0", "id": id, "result": {
                            "content": [{"type": "text", "text": "LOOKED-UP-OK"}]}})
                    if row == "json":
                        start = json.dumps({"jsonrpc": "2.0", "id": id, "result": {
                            "content": [{"type": "text", "text": "@"}]}}).encode().split(b"@")
                        piece = b"word " * (1 << 18)
                        count = OFFERED // len(piece)
                        self.head("application/json", len(start[0]) + count * len(piece) + len(start[1]))
                        self.send(start[0])
                        for _ in range(count):
                            self.send(piece)
                        self.send(start[1])
                        return
                    note = ("data: " + json.dumps({"jsonrpc": "2.0", "method": "notifications/message", "params": {
                        "level": "info", "data": "flood " * 700}}) + "\n\n").encode() * 16
                    self.head("text/event-stream")
                    while True:
                        self.send(note)
                except OSError:
                    pass

            def send(self, data):
                self.wfile.write(data)
                peer.sent += len(data)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/mcp"


def echo(body):
    """The model: calls the tool, then says what the tool said."""
    last = body["messages"][-1]
    if last["role"] == "tool":
        return "Tool said: " + str(last.get("content"))[:200]
    return [{"name": "service_call", "arguments": {"service": NAME, "action": "lookUp", "arguments": {}}}]


def main():
    peer = Peer()
    with t.Session() as s:
        build = "sanitized" if sanitized(s.app.binary) else "optimised"
        s.app.write_settings({"connections": [{"id": "WEBLOOKUP", "name": NAME, "address": peer.url, "command": "",
                                               "auth": "none", "clientID": "", "enabled": True, "preset": ""}]})
        for _ in range(2 * len(ROWS)):
            s.model.reply(echo)
        icon, tree = start_to_panel(s)
        for number, row in enumerate(ROWS, 1):
            before = peer.calls
            send(tree, f"Look it up {number}")

            def called():
                if peer.calls > before:
                    return True
                for label in ("Allow", "Yes, do it"):
                    for button in tree.all("push button", label, showing=True):
                        t.press(button)
                        return False
                return False
            t.wait_for("the tool called", called, timeout=60)
            probe, memory, started = StallProbe(), MemoryWatch(s.app.process.pid), time.monotonic()
            t.wait_for("the turn's end", lambda: tree.all("push button", "Send", showing=True),
                       timeout=ENDED_WITHIN_S[build] + 30, interval=0.1)
            ended, stall, growth = time.monotonic() - started, probe.stop(), memory.stop()
            print(f"{row}: ended {ended:.2f} s after the call, the server sent {peer.sent / 2**20:.1f} MB, "
                  f"stall {stall:.0f} ms, peak growth {growth:.1f} MB", flush=True)
            said = TOO_MUCH if row != "good" else "LOOKED-UP-OK"
            t.wait_for("what the tool said, shown", lambda: said in transcript_text(tree), timeout=30)
            s.shot(f"{row} answered")
            assert ended < ENDED_WITHIN_S[build], (row, ended)
            assert stall < LONGEST_STALL_MS[build], (row, stall)
            if row != "good":
                assert peer.sent < SENT_MB << 20, (row, peer.sent)
                if build == "optimised":
                    assert growth < GROWTH_MB, (row, growth)

        # Still connected: the answers were too much, the service was there.
        settings = settings_pane(tree, icon, "Connections")
        t.wait_for("the row connected", lambda: connection_row_says(settings, NAME, re.compile(r"^Connected")),
                   timeout=20)
        s.shot("row connected")
    print("ok")


if __name__ == "__main__":
    main()
