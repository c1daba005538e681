"""Loopback peers for the back ends other than the OpenAI-compatible one: the Messages API
(reached over https through a proxy of the test's own, as a user's proxy would carry it),
an Ollama server, and a stand-in `claude` program that calls the program's tool server.

Each server keeps the request bodies it got in `requests` and answers from a queue filled with
`reply(...)`: a text, a list of tool calls ({"name", "arguments"}), or a function of the
request's body giving either. Bodies over MAX_REQUEST_BYTES are refused."""

import json
import os
import ssl
import tempfile
import threading
import time
from tovikapp import LoopbackHandler, LoopbackServer, run, wait_for

MESSAGES_HOST = "api.anthropic.com"


class _Scripted(LoopbackServer):
    """The reply queue and the kept requests shared by the servers below."""

    def __init__(self, default_reply):
        self.default_reply = default_reply
        self.requests = []
        self._replies = []
        self._lock = threading.Lock()

    def reply(self, text_or_tool_calls):
        with self._lock:
            self._replies.append(text_or_tool_calls)

    def _next(self, body):
        with self._lock:
            self.requests.append(body)
            reply = self._replies.pop(0) if self._replies else self.default_reply
        return reply(body) if callable(reply) else reply

    def wait_for_requests(self, count, timeout=30.0):
        wait_for(f"{count} request(s) at {type(self).__name__}", lambda: len(self.requests) >= count, timeout)
        return self.requests[count - 1]


class OllamaServer(_Scripted):
    """Ollama's native interface: POST /api/chat answered in JSON lines, GET /api/tags listing
    `installed`, and POST /api/pull, which reports half of its progress, waits for
    `pull_gate` to be set, then finishes and installs the model. While `answering` is clear it
    hangs as a stuck Ollama does: GET /api/tags is read and never answered."""

    def __init__(self, model="test-ollama", default_reply="Hello from Ollama."):
        super().__init__(default_reply)
        self.model = model
        self.installed = [model]
        self.pulls = []
        self.pull_gate = threading.Event()
        self.answering = threading.Event()
        self.answering.set()
        server = self

        class Handler(LoopbackHandler):
            def do_GET(self):
                if self.path.rstrip("/") == "/api/tags" and not server.answering.is_set():
                    # The asker gave up long before: the connection is dropped unanswered.
                    server.answering.wait(120)
                    self.close_connection = True
                    return
                if self.path.rstrip("/") == "/api/tags":
                    self.send_json(200, {"models": [{"name": name} for name in list(server.installed)]})
                else:
                    self.send_json(404, {"error": "not found"})

            def do_POST(self):
                body = self.read_body()
                if body is None:
                    return self.send_json(400, {"error": "bad request"})
                if self.path == "/api/pull":
                    return self._pull(body)
                if self.path != "/api/chat":
                    return self.send_json(404, {"error": "not found"})
                if body.get("model") != server.model:
                    return self.send_json(404, {"error": f"model '{body.get('model')}' not found"})
                reply = server._next(body)
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ndjson")
                self.send_header("Connection", "close")
                self.end_headers()
                for line in server._lines(reply):
                    self.wfile.write(json.dumps(line).encode() + b"\n")
                    self.wfile.flush()
                self.close_connection = True

            def _pull(self, body):
                server.pulls.append(body)
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ndjson")
                self.send_header("Connection", "close")
                self.end_headers()
                total = 1000

                def line(value):
                    self.wfile.write(json.dumps(value).encode() + b"\n")
                    self.wfile.flush()
                line({"status": "pulling manifest"})
                for done in (0, 250, 500):
                    line({"status": "pulling 6a0746a1ec1a", "digest": "sha256:6a0746a1ec1a", "total": total,
                          "completed": done})
                server.pull_gate.wait(120)
                line({"status": "pulling 6a0746a1ec1a", "digest": "sha256:6a0746a1ec1a", "total": total,
                      "completed": total})
                server.installed.append(body.get("model"))
                line({"status": "success"})
                self.close_connection = True

        self._serve(Handler)

    def _lines(self, reply):
        def line(message, done=False):
            return {"model": self.model, "created_at": "2026-01-01T00:00:00Z",
                    "message": {"role": "assistant", **message}, "done": done}
        if isinstance(reply, str):
            for i in range(0, len(reply), 8):
                yield line({"content": reply[i:i + 8]})
        else:
            yield line({"content": "", "tool_calls": [
                {"function": {"name": c["name"], "arguments": c.get("arguments", {})}} for c in reply]})
        yield {**line({"content": ""}, True), "done_reason": "stop", "prompt_eval_count": 12, "eval_count": 5}

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"


class MessagesAPIServer(_Scripted):
    """The Messages API ("POST /v1/messages", Server-Sent Events) under its own host name, over
    https, reached through a loopback proxy: the program is started with `https_proxy` naming
    the proxy and `SSL_CERT_FILE` naming a certificate authority made for this server alone
    (`app_env()`). The proxy takes CONNECT only for that host and answers the tunnel itself."""

    def __init__(self, folder, key, default_reply="Hello from the Messages API."):
        super().__init__(default_reply)
        self.key = key
        self.headers = []
        self.model_lists = []  # the key each model listing carried
        self.tunnels_refused = []
        tls = tempfile.mkdtemp(prefix="messages-tls-", dir=folder)
        self.ca = os.path.join(tls, "ca.pem")
        cert, private = os.path.join(tls, "server.pem"), os.path.join(tls, "server.key")
        ext = os.path.join(tls, "server.ext")
        with open(ext, "w") as f:
            f.write(f"subjectAltName=DNS:{MESSAGES_HOST}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run(["openssl", "req", "-x509", *ec, "-keyout", os.path.join(tls, "ca.key"), "-out", self.ca, "-days", "2",
             "-subj", "/CN=Messages test CA"], timeout=30)
        run(["openssl", "req", *ec, "-keyout", private, "-out", os.path.join(tls, "server.csr"),
             "-subj", f"/CN={MESSAGES_HOST}"], timeout=30)
        run(["openssl", "x509", "-req", "-in", os.path.join(tls, "server.csr"), "-CA", self.ca, "-CAkey",
             os.path.join(tls, "ca.key"), "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext], timeout=30)
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(cert, private)
        server = self

        class Handler(LoopbackHandler):
            def do_CONNECT(self):
                if self.path != f"{MESSAGES_HOST}:443":
                    server.tunnels_refused.append(self.path)
                    self.send_response(403)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    self.close_connection = True
                    return
                self.send_response(200, "Connection established")
                self.end_headers()
                self.wfile.flush()
                try:
                    inner = server._tls.wrap_socket(self.connection, server_side=True)
                except (ssl.SSLError, OSError):
                    self.close_connection = True
                    return
                inner.settimeout(self.timeout)
                self.connection = inner
                self.rfile = inner.makefile("rb", -1)
                self.wfile = inner.makefile("wb", 0)
                self.close_connection = False

            def do_GET(self):
                if not self._tunnelled():
                    return
                with server._lock:
                    server.model_lists.append(self.headers.get("x-api-key"))
                if self.path.startswith("/v1/models"):
                    self.send_json(200, {"data": [{"id": "claude-test", "type": "model"}], "has_more": False})
                else:
                    self.send_json(404, {"type": "error", "error": {"type": "not_found_error", "message": "no"}})

            def do_POST(self):
                if not self._tunnelled():
                    return
                body = self.read_body()
                with server._lock:
                    server.headers.append({k.lower(): v for k, v in self.headers.items()})
                if body is None:
                    return self.send_json(400, {"type": "error", "error": {"type": "invalid_request_error",
                                                                              "message": "bad body"}})
                if self.path != "/v1/messages":
                    return self.send_json(404, {"type": "error", "error": {"type": "not_found_error",
                                                                              "message": "no"}})
                if self.headers.get("x-api-key") != server.key:
                    return self.send_json(401, {"type": "error", "error": {"type": "authentication_error",
                                                                              "message": "invalid x-api-key"}})
                reply = server._next(body)
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                for kind, event in server._events(body, reply):
                    self.wfile.write(f"event: {kind}\ndata: {json.dumps(event)}\n\n".encode())
                    self.wfile.flush()
                self.close_connection = True

            def _tunnelled(self):
                # Plain requests to the proxy itself are not the service.
                if isinstance(self.connection, ssl.SSLSocket):
                    return True
                self.send_json(400, {"error": "use CONNECT"})
                return False

        self._serve(Handler)

    @staticmethod
    def _events(body, reply):
        yield "message_start", {"type": "message_start", "message": {
            "id": "msg_test", "type": "message", "role": "assistant", "model": body.get("model"), "content": [],
            "stop_reason": None, "usage": {"input_tokens": 12, "output_tokens": 1}}}
        if isinstance(reply, str):
            yield "content_block_start", {"type": "content_block_start", "index": 0,
                                          "content_block": {"type": "text", "text": ""}}
            for i in range(0, len(reply), 8):
                yield "content_block_delta", {"type": "content_block_delta", "index": 0,
                                              "delta": {"type": "text_delta", "text": reply[i:i + 8]}}
            yield "content_block_stop", {"type": "content_block_stop", "index": 0}
            stop = "end_turn"
        else:
            for index, call in enumerate(reply):
                yield "content_block_start", {"type": "content_block_start", "index": index, "content_block": {
                    "type": "tool_use", "id": f"toolu_{index}", "name": call["name"], "input": {}}}
                yield "content_block_delta", {"type": "content_block_delta", "index": index, "delta": {
                    "type": "input_json_delta", "partial_json": json.dumps(call.get("arguments", {}))}}
                yield "content_block_stop", {"type": "content_block_stop", "index": index}
            stop = "tool_use"
        yield "message_delta", {"type": "message_delta", "delta": {"stop_reason": stop},
                                "usage": {"output_tokens": 5}}
        yield "message_stop", {"type": "message_stop"}

    def app_env(self):
        """What the program's environment needs to reach this server."""
        port = self.port
        return {"https_proxy": f"http://127.0.0.1:{port}", "HTTPS_PROXY": f"http://127.0.0.1:{port}",
                "no_proxy": "127.0.0.1,localhost", "SSL_CERT_FILE": self.ca}


# The stand-in `claude`: answers "auth status" signed in; for a run it reads its one input
# line, asks for the tool the words name through the tool server of its --mcp-config (under
# the server's "mcp__tovik__" names), waits for the answer, and replies with it. Every run is
# written to the log as one JSON line.
CLAUDE_PROGRAM = r'''#!/usr/bin/python3
import http.client, json, os, sys, time, urllib.parse
LOG = __LOG__
TOOL = __TOOL__

def log(record):
    with open(LOG, "a") as f:
        f.write(json.dumps(record) + "\n")

def out(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()

def event(value):
    out({"type": "stream_event", "event": value, "session_id": "stand-in"})

def text_message(text):
    event({"type": "message_start", "message": {"id": "m", "role": "assistant", "content": []}})
    event({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}})
    for i in range(0, len(text), 8):
        event({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": text[i:i + 8]}})
    event({"type": "content_block_stop", "index": 0})
    event({"type": "message_delta", "delta": {"stop_reason": "end_turn"}, "usage": {"output_tokens": 4}})
    event({"type": "message_stop"})

def call_tool(config, use_id):
    # Given as a file's path (so its token stays off the command line) or as the text itself.
    if os.path.isfile(config):
        with open(config) as f:
            config = f.read(1 << 20)
    server = json.loads(config)["mcpServers"]["tovik"]
    url = urllib.parse.urlsplit(server["url"])
    headers = dict(server.get("headers", {}))
    headers.update({"Content-Type": "application/json", "Accept": "application/json, text/event-stream"})
    def post(message):
        connection = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
        connection.request("POST", url.path, json.dumps(message), headers)
        response = connection.getresponse()
        if response.status != 200:
            return response.status, None
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            line = response.readline(1 << 20)
            if not line:
                break
            line = line.decode().strip()
            if line.startswith("data:"):
                return 200, json.loads(line[5:])
            if line.startswith("{"):
                return 200, json.loads(line)
        return response.status, None
    post({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"protocolVersion": "2025-06-18"}})
    _, listed = post({"jsonrpc": "2.0", "id": 1, "method": "tools/list", "params": {}})
    _, answer = post({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                      "params": {"name": TOOL, "arguments": {}, "_meta": {"claudecode/toolUseId": use_id}}})
    return listed, answer

def main():
    args = sys.argv[1:]
    if args[:2] == ["auth", "status"]:
        print(json.dumps({"loggedIn": True, "authMethod": "claude.ai"}))
        return
    run(args)

def run(args):
    line = sys.stdin.readline(1 << 22)
    record = {"args": args, "input": json.loads(line) if line.strip() else None,
              "env": {k: v for k, v in os.environ.items() if k.startswith(("ANTHROPIC_", "CLAUDE", "MCP_"))}}
    config = args[args.index("--mcp-config") + 1] if "--mcp-config" in args else None
    if config and TOOL in line:
        use_id = "toolu_stand_in"
        event({"type": "message_start", "message": {"id": "m", "role": "assistant", "content": []}})
        event({"type": "content_block_start", "index": 0,
               "content_block": {"type": "tool_use", "id": use_id, "name": "mcp__tovik__" + TOOL, "input": {}}})
        event({"type": "content_block_delta", "index": 0, "delta": {"type": "input_json_delta", "partial_json": "{}"}})
        event({"type": "content_block_stop", "index": 0})
        event({"type": "message_delta", "delta": {"stop_reason": "tool_use"}, "usage": {"output_tokens": 4}})
        event({"type": "message_stop"})
        listed, answer = call_tool(config, use_id)
        record["tools"] = [tool["name"] for tool in (listed or {}).get("result", {}).get("tools", [])]
        record["answer"] = answer
        said = "".join(part.get("text", "") for part in (answer or {}).get("result", {}).get("content", []))
        reply = "Your clipboard holds: " + said
    else:
        reply = "Hello from the stand-in claude."
    text_message(reply)
    record["reply"] = reply
    log(record)
    out({"type": "result", "subtype": "success", "is_error": False, "result": reply, "session_id": "stand-in",
         "usage": {"input_tokens": 10, "output_tokens": 4}})

try:
    main()
except Exception:
    import traceback
    log({"failed": traceback.format_exc()})
    raise
'''


class StandInClaude:
    """The stand-in `claude` put where the program looks for it (~/.local/bin/claude of the
    desktop's home); `runs()` gives what each run was handed and answered."""

    def __init__(self, folder, tool):
        self.log = os.path.join(folder, "claude-runs.jsonl")
        if os.path.exists(self.log):
            os.remove(self.log)  # left by an earlier run of the test
        self.path = os.path.join(os.environ["HOME"], ".local", "bin", "claude")
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "w") as f:
            f.write(CLAUDE_PROGRAM.replace("__LOG__", repr(self.log)).replace("__TOOL__", repr(tool)))
        os.chmod(self.path, 0o755)

    def runs(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []


# The stand-in `agy` (Antigravity): "models" lists one model; a run logs its arguments and
# answers with "step_update" lines and one "result" line. A run without "--conversation"
# starts the program's conversation "conv-7"; its reply comes in two steps.
AGY_PROGRAM = r'''#!/usr/bin/python3
import json, sys
LOG = __LOG__

def out(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()

args = sys.argv[1:]
if args == ["models"]:
    print("gemini-test\tGemini for tests")
    sys.exit(0)
sys.stdin.readline(1 << 16)
conversation = args[args.index("--conversation") + 1] if "--conversation" in args else None
with open(LOG, "a") as f:
    f.write(json.dumps({"args": args, "prompt": next((a[3:] for a in args if a.startswith("-p=")), None)}) + "\n")
steps = ["And one more thing."] if conversation else ["First part.", "Second part."]
for index, text in enumerate(steps):
    out({"event": "step_update", "conversation_id": "conv-7",
         "step_update": {"step_type": "agent_response", "step_index": index, "text_delta": text}})
out({"event": "result", "result": {"status": "SUCCESS", "conversation_id": "conv-7", "response": " ".join(steps),
                                   "usage": {"input_tokens": 12, "output_tokens": 5}}})
'''


class StandInAntigravity:
    """The stand-in `agy` put where the program looks for it (~/.local/bin/agy of the
    desktop's home); `runs()` gives each run's arguments and prompt."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "agy-runs.jsonl")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.path = os.path.join(os.environ["HOME"], ".local", "bin", "agy")
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "w") as f:
            f.write(AGY_PROGRAM.replace("__LOG__", repr(self.log)))
        os.chmod(self.path, 0o755)

    def runs(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
