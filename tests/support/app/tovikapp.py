"""Drives the real Tovik program on the test desktop, as a person would.

Runs inside tests/support/desktop/with-desktop (a private bus, X server, window manager,
tray host, keyring, notification and polkit fakes). On top of that it starts the
accessibility bus, a loopback model server speaking the OpenAI-compatible chat-completions
wire format (Server-Sent Events), and the program itself with a data home of its own. The
program's controls are found through the accessibility tree (AT-SPI, pyatspi) and keys are
real X key events (xdotool). Each step can keep a screenshot of the whole screen.

Run with Debian's /usr/bin/python3 (its pyatspi). See README.md beside this file.
"""

import base64
import ctypes
import ctypes.util
import faulthandler
import json
import os
import re
import signal
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import stallwatch

# Shortly before CTest ends the test for its time, where each thread waits is written out: a
# test killed for its time otherwise says nothing of why.
if os.environ.get("TOVIK_E2E_TIMEOUT"):
    faulthandler.dump_traceback_later(max(float(os.environ["TOVIK_E2E_TIMEOUT"]) - 20, 1))

# How much of a request body the model server reads at most.
MAX_REQUEST_BYTES = 4 * 1024 * 1024


class HarnessError(AssertionError):
    pass


def wait_for(what, check, timeout=10.0, interval=None):
    """Polls `check` until it returns something true; returns that, or fails naming `what`.
    Without an `interval`, a check that takes long (a walk of the accessibility tree asks the
    program for every node) waits as long again before the next, so a long wait does not keep
    the program and this test busy; a test that times something passes its own."""
    deadline = time.monotonic() + timeout
    while True:
        began = time.monotonic()
        try:
            result = check()
        except Exception:  # the tree changes under us while it is read
            result = None
        if result:
            return result
        now = time.monotonic()
        if now > deadline:
            raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}")
        pause = interval if interval is not None else min(max(0.05, now - began), 0.5)
        time.sleep(min(pause, max(deadline - now, 0.0) + 0.01))


def run(argv, timeout=10.0, check=True, input=None):
    """Runs a program (no shell) and returns its standard output."""
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, input=input)
    if check and done.returncode != 0:
        raise HarnessError(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def end_process(process, grace=5.0):
    """Ends a child the harness started: asked first, killed after `grace` seconds."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def require_desktop():
    if not os.environ.get("WD_DIR") or not os.environ.get("DISPLAY"):
        raise SystemExit("run inside tests/support/desktop/with-desktop --wm --tray ... -- (it provides the desktop)")


# ---------------------------------------------------------------------------------------
# Loopback servers


class LoopbackHandler(BaseHTTPRequestHandler):
    """The request handler the loopback servers share: HTTP/1.1, no log lines, a client given
    `timeout` seconds to send its request, and bodies read only up to MAX_REQUEST_BYTES."""

    protocol_version = "HTTP/1.1"
    timeout = 10
    max_request_bytes = MAX_REQUEST_BYTES

    def log_message(self, *args):
        pass

    def send_body(self, status, body=b"", kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_json(self, status, value):
        self.send_body(status, json.dumps(value).encode())

    def too_large(self):
        length = int(self.headers.get("Content-Length") or 0)
        return length < 0 or length > self.max_request_bytes

    def read_body(self, raw=False):
        """The request's body: bytes when `raw`, else its JSON; None when it is too large or
        not JSON."""
        if self.too_large():
            return None
        data = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if raw:
            return data
        try:
            return json.loads(data or b"{}")
        except ValueError:
            return None


class LoopbackServer:
    """A threaded server on 127.0.0.1 with a port of its own, answered by `handler`; `tls`, an
    ssl.SSLContext, makes it speak https."""

    def _serve(self, handler, tls=None):
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._server.daemon_threads = True
        if tls:
            # The handshake happens in the request's own thread, so a silent client holds up no other.
            self._server.socket = tls.wrap_socket(self._server.socket, server_side=True,
                                                  do_handshake_on_connect=False)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def port(self):
        return self._server.server_address[1]

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()


# ---------------------------------------------------------------------------------------
# The model server


class Failure:
    """A reply that is an HTTP error: `status` with the API's error object."""

    def __init__(self, status, message="The server failed."):
        self.status, self.message = status, message


class Pieces:
    """A reply text streamed as the given pieces, one an event (a fast model's large ones)."""

    def __init__(self, pieces):
        self.pieces = list(pieces)


class Raw:
    """A streamed reply written as these bytes exactly, the connection then closed: events cut in
    the middle, characters cut between events, whatever a server may send."""

    def __init__(self, body, chunked=False):
        self.body = body
        # Sent as one chunk of a chunked body whose last chunk never comes, as an HTTP/1.1
        # server that stops midway leaves it.
        self.chunked = chunked


class ModelServer(LoopbackServer):
    """A loopback server speaking the OpenAI-compatible chat-completions API.

    Replies are queued with `reply(...)`; a request with nothing queued gets `default_reply`.
    Each reply is a text (streamed a few characters per event), a list of tool calls
    ({"name": ..., "arguments": {...}}), a `Failure` (an error status), `Raw` bytes, or a function of the
    request's body giving any of these. Every request body is kept in `requests`; `hung_up`
    counts the streams the client closed before their end.
    """

    def __init__(self, model="test-model", default_reply="Hello from the test model."):
        self.model = model
        self.default_reply = default_reply
        self.requests = []
        self.hung_up = 0
        self._replies = []
        self._lock = threading.Lock()
        server = self

        class Handler(LoopbackHandler):
            # A chat holding megabytes sends them back with every request, as a model server
            # with a large context takes them; answered early with 413, the program's send of
            # the rest was cut off with a reset.
            max_request_bytes = 64 * 1024 * 1024

            def do_GET(self):
                if self.path.rstrip("/").endswith("/models"):
                    self.send_json(200, {"object": "list", "data": [{"id": server.model, "object": "model"}]})
                else:
                    self.send_json(404, {"error": {"message": "not found"}})

            def do_POST(self):
                if self.too_large():
                    self.send_json(413, {"error": {"message": "request too large"}})
                    return
                body = self.read_body()
                if body is None:
                    self.send_json(400, {"error": {"message": "bad JSON"}})
                    return
                if not self.path.rstrip("/").endswith("/chat/completions"):
                    self.send_json(404, {"error": {"message": "not found"}})
                    return
                with server._lock:
                    server.requests.append(body)
                    reply, pause = server._replies.pop(0) if server._replies else (server.default_reply, 0.02)
                if callable(reply):
                    reply = reply(body)
                if isinstance(reply, Failure):
                    self.send_json(reply.status, {"error": {"message": reply.message, "type": "server_error"}})
                    return
                if not body.get("stream"):
                    text = reply if isinstance(reply, str) else ""
                    self.send_json(200, {"id": "chatcmpl-test", "object": "chat.completion", "model": server.model,
                                     "choices": [{"index": 0, "finish_reason": "stop",
                                                  "message": {"role": "assistant", "content": text}}]})
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Cache-Control", "no-cache")
                self.send_header("Connection", "close")
                if isinstance(reply, Raw) and reply.chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                if isinstance(reply, Raw):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(reply.body), reply.body) if reply.chunked else reply.body)
                    self.wfile.flush()
                    self.close_connection = True
                    return
                try:
                    for chunk in server._chunks(reply):
                        self.wfile.write(b"data: " + json.dumps(chunk).encode() + b"\n\n")
                        self.wfile.flush()
                        time.sleep(pause)
                    self.wfile.write(b"data: [DONE]\n\n")
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    with server._lock:
                        server.hung_up += 1
                self.close_connection = True

        self._serve(Handler)

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}/v1"

    def reply(self, text_or_tool_calls, pause=0.02):
        """Queues the next reply; `pause` is the time between its streamed events, long
        enough to watch a reply arrive piece by piece when raised."""
        with self._lock:
            self._replies.append((text_or_tool_calls, pause))

    def wait_for_requests(self, count, timeout=30.0):
        """Waits until `count` requests have come in; gives the last one's body."""
        wait_for(f"{count} request(s) at the model server {self.model!r}", lambda: len(self.requests) >= count, timeout)
        return self.requests[count - 1]

    def _chunk(self, delta, finish=None):
        return {"id": "chatcmpl-test", "object": "chat.completion.chunk", "created": int(time.time()),
                "model": self.model, "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}

    def _chunks(self, reply):
        yield self._chunk({"role": "assistant", "content": ""})
        if isinstance(reply, Pieces):
            for piece in reply.pieces:
                yield self._chunk({"content": piece})
            yield self._chunk({}, "stop")
            return
        if isinstance(reply, str):
            for i in range(0, len(reply), 6):
                yield self._chunk({"content": reply[i:i + 6]})
            yield self._chunk({}, "stop")
            return
        for index, call in enumerate(reply):
            yield self._chunk({"tool_calls": [{"index": index, "id": f"call_{index}", "type": "function",
                                               "function": {"name": call["name"], "arguments": ""}}]})
            yield self._chunk({"tool_calls": [{"index": index,
                                               "function": {"arguments": json.dumps(call.get("arguments", {}))}}]})
        yield self._chunk({}, "tool_calls")


# ---------------------------------------------------------------------------------------
# The account service


class MemoryStore:
    """The account's memory as the memory service keeps it, for one user: the vault's card,
    the key the service may keep, the objects' rows (name, version, deleted, digest) and the
    stored files. `answer` gives (status, body bytes, content type), or None for a path it
    does not serve. Thread-safe."""

    def __init__(self):
        self._lock = threading.Lock()
        self.vault = None
        self.key = None
        self.rows = []  # {"name", "version", "deleted", "sha256"}
        self.files = {}
        self._clock = 0
        # A full account refuses every object put with 413.
        self.full = False
        # While set to a cleared threading.Event, every memory request waits for it (60 s at most).
        self.held = None
        self.waiting = 0  # requests waiting on `held` now

    def live(self, name):
        return next((r for r in self.rows if r["name"] == name and not r["deleted"]), None)

    def answer(self, method, path, body, user_id):
        from urllib.parse import parse_qs, urlsplit
        parts = urlsplit("/" + path)
        where, query = parts.path.lstrip("/"), {k: v[0] for k, v in parse_qs(parts.query).items()}
        as_json = lambda value, status=200: (status, json.dumps(value).encode(), "application/json")
        held = self.held
        if held is not None and where.startswith(("rest/v1/memory_", "rest/v1/rpc/memory_put",
                                                  "rest/v1/rpc/memory_delete", "storage/v1/object/memory/")):
            with self._lock:
                self.waiting += 1
            try:
                held.wait(60)
            finally:
                with self._lock:
                    self.waiting -= 1
        with self._lock:
            if where == "rest/v1/memory_vaults":
                if method == "GET":
                    return as_json([self.vault] if self.vault else [])
                if self.vault:
                    return as_json({"message": "duplicate key value violates unique constraint"}, 409)
                self.vault = {"vault_id": body.get("vault_id"), "check": body.get("check")}
                return (201, b"", "application/json")
            if where == "rest/v1/memory_keys":
                if method == "GET":
                    return as_json([{"key": self.key}] if self.key else [])
                if method == "POST":
                    self.key = body.get("key")
                    return (201, b"", "application/json")
                self.key = None
                return (204, b"", "application/json")
            if where == "rest/v1/memory_objects":
                if "name" in query:
                    row = self.live(query["name"].removeprefix("eq."))
                    return as_json([{"sha256": row["sha256"], "version": row["version"]}] if row else [])
                after = int(query.get("version", "gt.0").removeprefix("gt."))
                limit = int(query.get("limit", "1000"))
                newer = sorted((r for r in self.rows if r["version"] > after), key=lambda r: r["version"])[:limit]
                return as_json([{"name": r["name"], "version": r["version"], "deleted": r["deleted"]} for r in newer])
            if where == "rest/v1/rpc/memory_put":
                if self.full:
                    return as_json({"message": "storage quota exceeded"}, 413)
                row = self.live(body["p_name"])
                over = body.get("p_over")
                if (row["version"] != over) if row else (over is not None):
                    return as_json({"message": "version conflict"}, 409)
                self.rows = [r for r in self.rows if r["name"] != body["p_name"]]
                self._clock += 1
                self.rows.append({"name": body["p_name"], "version": self._clock, "deleted": False,
                                  "sha256": body["p_sha256"]})
                return (200, str(self._clock).encode(), "application/json")
            if where == "rest/v1/rpc/memory_delete":
                row = self.live(body["p_name"])
                if not row:
                    return as_json(None)
                self._clock += 1
                row["deleted"], row["version"] = True, self._clock
                return as_json(row["sha256"])
            if where == "functions/v1/start-new-memory":
                self.vault, self.key, self.rows, self.files = None, None, [], {}
                return as_json({})
            if where.startswith("storage/v1/object/memory/"):
                if not where.startswith(f"storage/v1/object/memory/{user_id}/"):
                    return as_json({"error": "unauthorized", "message": "not yours"}, 403)
                if method == "POST":
                    self.files[where] = body
                    return as_json({})
                if method == "DELETE":
                    self.files.pop(where, None)
                    return as_json({})
                if where not in self.files:
                    return as_json({"error": "not_found", "message": "Object not found"}, 404)
                return (200, self.files[where], "application/octet-stream")
        return None


class AccountServer(LoopbackServer):
    """A loopback account service over https, with the desktop's trusted certificate (the
    test runs under with-desktop --tls). It speaks the account wire format: a code asked for
    by e-mail (POST auth/v1/otp), the code checked (POST auth/v1/verify) into a session, its
    renewal, the storage figures (POST rest/v1/rpc/memory_room), signing out; and the memory
    kept in the account, which starts empty and keeps what the program puts there: the tables
    memory_vaults, memory_keys and memory_objects, the procedures memory_put and memory_delete,
    the function start-new-memory and the storage bucket "memory". Every request is kept in
    `requests` as (method, path, JSON body, or the byte count of a stored file); requests
    without the public key are refused.
    """

    KEY = "test-public-key"

    def __init__(self, user_id="user-1", code="123456", used=1572864, room=1073741824):
        cert, key = os.environ.get("WD_TLS_CERT"), os.environ.get("WD_TLS_KEY")
        if not cert or not key:
            raise SystemExit("the account service needs with-desktop --tls (its trusted loopback certificate)")
        self.user_id = user_id
        self.code = code
        self.used, self.room = used, room
        self.requests = []
        self.codes_sent_to = []
        self.deleted = False
        # Seconds each session is given; under 60 the program renews it before every use.
        self.lifetime = 3600
        # While set to a cleared threading.Event, each renewal's answer waits for it (60 s at most).
        self.renewals_held = None
        self.renewals_waiting = 0
        self._tokens = set()
        self._lock = threading.Lock()
        self.memory = MemoryStore()
        server = self

        class Handler(LoopbackHandler):
            def _answer(self, method):
                stored_file = self.path.startswith("/storage/")
                body = self.read_body(raw=stored_file) if method != "GET" else {}
                with server._lock:
                    server.requests.append((method, self.path, len(body) if isinstance(body, bytes) else body))
                if self.headers.get("apikey") != server.KEY:
                    return self.send_json(401, {"msg": "No API key found in request"})
                if body is None:
                    return self.send_json(400, {"msg": "bad request"})
                bearer = (self.headers.get("Authorization") or "").removeprefix("Bearer ")
                path = self.path.lstrip("/")
                if method == "POST" and path == "auth/v1/otp":
                    with server._lock:
                        server.codes_sent_to.append(body.get("email"))
                    return self.send_json(200, {})
                if method == "POST" and path == "auth/v1/verify":
                    with server._lock:
                        asked = body.get("email") in server.codes_sent_to
                    if not asked or body.get("token") != server.code:
                        return self.send_json(403, {"code": 403, "error_code": "otp_expired",
                                                "msg": "Token has expired or is invalid"})
                    return self.send_json(200, server._session(body.get("email")))
                if method == "POST" and path == "auth/v1/token?grant_type=refresh_token":
                    held = server.renewals_held
                    if held is not None:
                        with server._lock:
                            server.renewals_waiting += 1
                        held.wait(60)
                        with server._lock:
                            server.renewals_waiting -= 1
                    try:
                        return self.send_json(200, server._session(None))
                    except (OSError, ssl.SSLError):
                        return None  # the program gave up on it (quitting)
                if bearer not in server._tokens:
                    return self.send_json(401, {"msg": "JWT expired"})
                if method == "POST" and path == "auth/v1/logout":
                    with server._lock:
                        server._tokens.discard(bearer)
                    self.send_response(204)
                    self.end_headers()
                    return None
                if method == "POST" and path == "functions/v1/delete-account":
                    with server._lock:
                        server.deleted = True
                        server._tokens.clear()
                    return self.send_json(200, {})
                if method == "POST" and path == "rest/v1/rpc/memory_room":
                    return self.send_json(200, [{"used": server.used, "room": server.room}])
                answer = server.memory.answer(method, path, body, server.user_id)
                if answer is not None:
                    status, reply, kind = answer
                    try:
                        return self.send_body(status, reply, kind)
                    except (OSError, ssl.SSLError):
                        return None  # the program gave up on a held answer (quitting)
                return self.send_json(404, {"msg": "not found"})

            def do_GET(self):
                self._answer("GET")

            def do_POST(self):
                self._answer("POST")

            def do_DELETE(self):
                self._answer("DELETE")

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._serve(Handler, context)

    def _session(self, email):
        token = f"access-{len(self._tokens) + 1}"
        with self._lock:
            self._tokens.add(token)
            email = email or (self.codes_sent_to[-1] if self.codes_sent_to else "")
        return {"access_token": token, "refresh_token": f"refresh-{token}", "token_type": "bearer",
                "expires_in": self.lifetime, "user": {"id": self.user_id, "email": email}}

    @property
    def url(self):
        return f"https://127.0.0.1:{self.port}"

    def paths(self):
        with self._lock:
            return [(method, path) for method, path, _ in self.requests]

    def sign_in_link(self, email):
        """The link the service's e-mail carries, as the browser hands it to the program."""
        from urllib.parse import quote
        return f"tovik://signin?email={quote(email)}&code={self.code}"


# ---------------------------------------------------------------------------------------
# Sound: a microphone that speaks known words, speakers that can be heard


class SoundServer:
    """PulseAudio of the test's own on the desktop's runtime folder, where the program finds
    it: a null sink "speakers" and a pipe source "mic" whose FIFO is what the microphone
    hears. `say(sentence)` speaks into it in flite's "slt" voice (which the program's
    recognizer takes in word for word), paced as a real microphone delivers sound."""

    def __init__(self, log_folder):
        self.folder = os.environ["XDG_RUNTIME_DIR"]
        self.fifo = os.path.join(self.folder, "mic.fifo")
        self._log = open(os.path.join(log_folder, "pulseaudio.log"), "w")
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
             "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=speakers",
             f"--load=module-pipe-source source_name=mic file={self.fifo} format=s16le rate=16000 channels=1"],
            stdout=self._log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        wait_for("the sound server",
                 lambda: subprocess.run(["pactl", "info"], capture_output=True, timeout=10).returncode == 0, 30, 0.2)
        run(["pactl", "set-default-source", "mic"])
        run(["pactl", "set-default-sink", "speakers"])
        return self

    def spoken(self, sentence):
        """16 kHz mono signed 16-bit samples of the sentence, half a second of silence each side."""
        with tempfile.TemporaryDirectory(dir=self.folder) as work:
            wav, raw = os.path.join(work, "s.wav"), os.path.join(work, "s.raw")
            run(["flite", "-voice", "slt", "-t", sentence, "-o", wav], timeout=30)
            run(["sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw,
                 "pad", "0.5", "0.5"], timeout=30)
            with open(raw, "rb") as f:
                return f.read()

    def say(self, sentence):
        """Writes the sentence into the microphone, a tenth of a second at a time; returns when
        it has been said."""
        samples = self.spoken(sentence)
        step = 3200  # bytes: 0.1 s
        fd = os.open(self.fifo, os.O_WRONLY)
        try:
            began = time.monotonic()
            for index, at in enumerate(range(0, len(samples), step)):
                os.write(fd, samples[at:at + step])
                pause = began + 0.1 * (index + 1) - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
        finally:
            os.close(fd)

    def listen(self, rate=24000):
        """Starts recording what the speakers play; the returned `Recording` reads it."""
        return Recording(self.folder, rate)

    def stop(self):
        # speech-dispatcher, when the program started one on this runtime folder.
        pids = os.path.join(self.folder, "speech-dispatcher", "pid")
        for name in os.listdir(pids) if os.path.isdir(pids) else []:
            try:
                with open(os.path.join(pids, name)) as f:
                    os.kill(int(f.read().strip()), signal.SIGTERM)
            except (OSError, ValueError):
                pass
        end_process(self.process)
        self._log.close()


class Recording:
    """The speakers' monitor recorded with parec as mono signed 16-bit samples at `rate`.
    `loudest_tone()` tells the strongest frequency of the loudest tenth of a second heard so
    far and its peak level (0 to 1); `stop()` ends the recording."""

    MOST_BYTES = 64 * 1024 * 1024

    def __init__(self, folder, rate):
        self.rate = rate
        self.path = os.path.join(folder, f"heard-{os.getpid()}-{time.monotonic_ns()}.raw")
        self._file = open(self.path, "wb")
        self.process = subprocess.Popen(
            ["parec", "-d", "speakers.monitor", "--format=s16le", f"--rate={rate}", "--channels=1", "--raw"],
            stdout=self._file, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, start_new_session=True)

    def samples(self):
        import numpy  # Debian's python3-numpy
        with open(self.path, "rb") as f:
            raw = f.read(self.MOST_BYTES)
        return numpy.frombuffer(raw[:len(raw) // 2 * 2], dtype="<i2").astype(numpy.float64) / 32768.0

    def loudest_tone(self):
        """(frequency in Hz, peak level) of the loudest tenth of a second; (None, 0) before any."""
        import numpy
        samples = self.samples()
        step = self.rate // 10
        if len(samples) < step:
            return None, 0.0
        frames = samples[:len(samples) // step * step].reshape(-1, step)
        loudest = frames[int(numpy.argmax(numpy.abs(frames).max(axis=1)))]
        spectrum = numpy.abs(numpy.fft.rfft(loudest * numpy.hanning(step)))
        return float(numpy.argmax(spectrum)) * self.rate / step, float(numpy.abs(loudest).max())

    def tone_seconds(self, level=0.1):
        """Seconds heard so far of sound at least `level` loud (RMS over 10 ms frames)."""
        import numpy
        samples = self.samples()
        step = self.rate // 100
        frames = samples[:len(samples) // step * step].reshape(-1, step)
        return float((numpy.sqrt((frames ** 2).mean(axis=1)) >= level).sum()) * step / self.rate

    def tone_span(self, level=0.1):
        """Seconds from the first to the end of the last 10 ms heard at least `level` loud
        (RMS); 0 before any. Against `tone_seconds`, it tells the silences within a sound."""
        import numpy
        samples = self.samples()
        step = self.rate // 100
        frames = samples[:len(samples) // step * step].reshape(-1, step)
        loud = numpy.flatnonzero(numpy.sqrt((frames ** 2).mean(axis=1)) >= level)
        return float(loud[-1] - loud[0] + 1) * step / self.rate if len(loud) else 0.0

    def loud_until(self, level=0.1):
        """Seconds into the recording at which the last 10 ms at least `level` loud (RMS) ends;
        0 before any."""
        import numpy
        samples = self.samples()
        step = self.rate // 100
        frames = samples[:len(samples) // step * step].reshape(-1, step)
        loud = numpy.flatnonzero(numpy.sqrt((frames ** 2).mean(axis=1)) >= level)
        return float(loud[-1] + 1) * step / self.rate if len(loud) else 0.0

    def seconds(self):
        """Seconds recorded so far."""
        return len(self.samples()) / self.rate

    def silent_for(self, level=0.1):
        """Seconds of silence at the end of the recording so far."""
        return self.seconds() - self.loud_until(level)

    def stop(self):
        end_process(self.process)
        self._file.close()
        try:
            os.remove(self.path)
        except OSError:
            pass


def process_name(pid):
    """The program name of a process of the desktop (as the test sees its number), or None."""
    process = _our_processes().get(pid)
    return process[1].get("Name", [None])[0] if process else None


# ---------------------------------------------------------------------------------------
# Screenshots


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the pixels need them.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _Screen:
    """The whole screen as the X server holds it now, read with one GetImage of the root window.
    (`xwd -root` rebuilds the picture window by window from their colormaps, and leaves a dialog
    lying wholly over another window of the program black although it is drawn.)"""

    def __init__(self):
        result = {}

        def grab():
            try:
                result["image"] = _Screen._grab()
            except Exception as error:  # handed to the caller's thread
                result["error"] = error

        worker = threading.Thread(target=grab, daemon=True)
        worker.start()
        worker.join(20)
        if worker.is_alive():
            raise HarnessError("the X server did not give the screen's picture within 20 s")
        if "error" in result:
            raise result["error"]
        (self.width, self.height, self.bytes_per_line, bits_per_pixel, byte_order, masks,
         self.data) = result["image"]
        self.size = bits_per_pixel // 8
        if self.size not in (3, 4):
            raise HarnessError(f"screenshots need a 24- or 32-bit screen, not {bits_per_pixel} bits")

        def byte_of(mask):
            index = ((mask & -mask).bit_length() - 1) // 8
            return index if byte_order == 0 else self.size - 1 - index

        self.offsets = [byte_of(mask) for mask in masks]

    @staticmethod
    def _grab():
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(None)
        if not display:
            raise HarnessError("no X display for a screenshot")
        try:
            screen = x11.XDefaultScreen(display)
            width, height = x11.XDisplayWidth(display, screen), x11.XDisplayHeight(display, screen)
            z_pixmap, all_planes = 2, 0xFFFFFFFF
            image = x11.XGetImage(display, x11.XDefaultRootWindow(display), 0, 0, width, height, all_planes, z_pixmap)
            if not image:
                raise HarnessError("the X server gave no picture of the screen")
            try:
                i = image.contents
                data = ctypes.string_at(i.data, i.bytes_per_line * i.height)
                return (i.width, i.height, i.bytes_per_line, i.bits_per_pixel, i.byte_order,
                        (i.red_mask, i.green_mask, i.blue_mask), data)
            finally:
                x11.XDestroyImage(image)
        finally:
            x11.XCloseDisplay(display)

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise HarnessError(f"no pixel at ({x}, {y}) of a {self.width}x{self.height} screen")
        start = y * self.bytes_per_line + x * self.size
        return tuple(self.data[start + offset] for offset in self.offsets)

    def rows(self, x, y, width, height):
        """Each row of the area as red, green, blue bytes."""
        for row in range(y, y + height):
            line = self.data[row * self.bytes_per_line + x * self.size:row * self.bytes_per_line + (x + width) * self.size]
            rgb = bytearray(width * 3)
            for channel, offset in enumerate(self.offsets):
                rgb[channel::3] = line[offset::self.size]
            yield bytes(rgb)

    def write_png(self, path):
        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

        rows = b"".join(b"\x00" + row for row in self.rows(0, 0, self.width, self.height))
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")
        with open(path, "wb") as out:
            out.write(png)


# Every stall watch started (one per start of the program) and every step, for the verdict
# at the end of the session.
_watches = []
_steps = []


class Screenshots:
    """Keeps a numbered picture of the whole screen per step in `folder` (the test's artefacts)."""

    def __init__(self, folder):
        self.folder = folder
        self._count = 0
        if folder:
            os.makedirs(folder, exist_ok=True)

    def take(self, step):
        # What the test was doing when a stall came: the step taken last before it.
        _steps.append((time.time(), step))
        if not self.folder or not os.environ.get("DISPLAY"):
            return None
        self._count += 1
        name = re.sub(r"[^A-Za-z0-9_-]+", "-", step).strip("-")
        path = os.path.join(self.folder, f"{self._count:02d}-{name}.png")
        _Screen().write_png(path)
        return path


def screen_pixel(x, y):
    """The (red, green, blue) of one pixel of the screen, as drawn now."""
    return _Screen().pixel(x, y)


def screen_colours(x, y, width, height):
    """How many different colours the area of the screen shows now: 1 for an area left
    unpainted (or painted in one colour), many where words and controls are drawn."""
    return len({row[i:i + 3] for row in _Screen().rows(x, y, width, height) for i in range(0, len(row), 3)})


def screen_pixels(x, y, width, height):
    """The (red, green, blue) of each pixel of a rectangle of the screen, row by row, from one
    picture of the screen."""
    screen = _Screen()
    if width < 1 or height < 1 or not (0 <= x and x + width <= screen.width) or not (0 <= y and y + height <= screen.height):
        raise HarnessError(f"no {width}x{height} pixels at ({x}, {y}) of a {screen.width}x{screen.height} screen")
    return [tuple(row[i:i + 3]) for row in screen.rows(x, y, width, height) for i in range(0, len(row), 3)]


def luminance(pixel):
    """A colour's relative luminance (WCAG), 0 for black to 1 for white."""
    def channel(v):
        v /= 255.0
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = pixel
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    """The contrast ratio of two colours (WCAG), 1 to 21."""
    x, y = luminance(a), luminance(b)
    return (max(x, y) + 0.05) / (min(x, y) + 0.05)


def ground_and_ink(node):
    """A node's ground on the screen (its most common colour) and its ink (the pixel standing
    out most from that ground)."""
    x, y, w, h = node_extents(node)
    counts = {}
    for pixel in screen_pixels(x, y, w, h):
        counts[pixel] = counts.get(pixel, 0) + 1
    ground = max(counts, key=counts.get)
    return ground, max(counts, key=lambda pixel: contrast(pixel, ground))


# ---------------------------------------------------------------------------------------
# Keys and windows (xdotool)


def key(*combos):
    """Presses and releases each key combination, e.g. key("alt+space")."""
    run(["xdotool", "key", "--clearmodifiers", *combos])


def key_down(combo):
    run(["xdotool", "keydown", combo])


def key_up(combo):
    # Release in reverse order, so the main key goes up while its modifiers are still down.
    for part in reversed(combo.split("+")):
        run(["xdotool", "keyup", part])


def type_text(text):
    run(["xdotool", "type", "--delay", "20", text])


def windows_of(pid):
    """The X windows of a process (by _NET_WM_PID), visible or not."""
    out = run(["xdotool", "search", "--pid", str(pid)], check=False)
    return [int(w) for w in out.split()]


def visible_windows_of(pid, name=None):
    """The process's mapped windows; with `name` (a regular expression), only those of that
    title (xdotool takes any one criterion by default)."""
    argv = ["xdotool", "search", "--onlyvisible", "--pid", str(pid)]
    if name:
        argv += ["--all", "--name", name]
    out = run(argv, check=False)
    return [int(w) for w in out.split()]


def active_window():
    out = run(["xdotool", "getactivewindow"], check=False).strip()
    return int(out) if out.isdigit() else None


def window_geometry(window):
    out = run(["xdotool", "getwindowgeometry", "--shell", str(window)])
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class OtherProgram:
    """Another program's window with the focus (xlogo), for checks that Tovik leaves the
    focus where it is."""

    def start(self):
        self.process = subprocess.Popen(["xlogo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # xlogo sets no _NET_WM_PID; its class names it.
        self.window = wait_for("the other program's window", lambda: ([
            int(w) for w in run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"], check=False).split()
        ] or [None])[0])
        run(["xdotool", "windowactivate", "--sync", str(self.window)])
        wait_for("the other program to have the focus", lambda: active_window() == self.window)
        return self

    def stop(self):
        self.process.terminate()
        self.process.wait(5)


def tray_host_window():
    out = run(["xdotool", "search", "--classname", "trayer"], check=False).split()
    return int(out[0]) if out else None


# The part of a window id that names the X client owning it (the server's resource-id mask).
CLIENT_BITS = ~0x1FFFFF


def parent_window(window):
    out = run(["xwininfo", "-tree", "-id", str(window)], check=False)
    match = re.search(r"Parent window id: (0x[0-9a-f]+)", out)
    return int(match.group(1), 16) if match else None


def docked_tray_icon(pid):
    """The window of `pid` that the tray host has taken in (reparented into a window of its
    own), or None while the icon is not docked."""
    host = tray_host_window()
    if host is None:
        return None
    for window in visible_windows_of(pid):
        parent = parent_window(window)
        if parent and (parent & CLIENT_BITS) == (host & CLIENT_BITS):
            return window
    return None


def click_window(window, button=1, modifiers=None):
    x, y, w, h = window_geometry(window)
    # No --sync: it waits for a motion that never comes when the pointer is already there.
    run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
    time.sleep(0.05)
    if modifiers:
        run(["xdotool", "keydown", modifiers])
    run(["xdotool", "click", str(button)])
    if modifiers:
        run(["xdotool", "keyup", modifiers])


# ---------------------------------------------------------------------------------------
# Processes


# The test desktop runs in a PID namespace of its own while /proc shows the machine's: a
# process's number here (what Popen and _NET_WM_PID give) differs from its /proc entry.
# These helpers take and give numbers as seen here.

def _status(entry):
    fields = {}
    try:
        with open(f"/proc/{entry}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.split()
    except OSError:
        return None
    return fields


def _our_processes():
    """{pid here: (its /proc entry, its status fields)} for every process of our namespace."""
    own = os.readlink("/proc/self/ns/pid")
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/ns/pid") != own:
                continue
        except OSError:
            continue
        fields = _status(entry)
        if fields and fields.get("NSpid"):
            found[int(fields["NSpid"][-1])] = (entry, fields)
    return found


def _alive(fields):
    return fields is not None and fields.get("State", ["Z"])[0] not in ("Z", "X")


def descendants(pid):
    """Every live process below `pid`."""
    processes = _our_processes()
    host_to_here = {entry: here for here, (entry, _) in processes.items()}
    children = {}
    for here, (entry, fields) in processes.items():
        if not _alive(fields):
            continue
        parent = host_to_here.get(fields.get("PPid", ["0"])[0])
        if parent is not None:
            children.setdefault(parent, []).append(here)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def is_alive(pid):
    process = _our_processes().get(pid)
    return process is not None and _alive(process[1])


def resident_kib(pid):
    process = _our_processes().get(pid)
    return int(process[1].get("VmRSS", ["0"])[0]) if process else 0


# ---------------------------------------------------------------------------------------
# The accessibility bus and tree


class AccessibilityBus:
    """The accessibility bus of the test desktop's session (at-spi-bus-launcher)."""

    def __init__(self, log_folder):
        self._log = open(os.path.join(log_folder, "at-spi.log"), "w")
        self.process = None

    def start(self):
        self.process = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                        stdout=self._log, stderr=subprocess.STDOUT, start_new_session=True)
        run(["gdbus", "wait", "--session", "--timeout", "10", "org.a11y.Bus"], timeout=15)
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
        self._log.close()


_atspi_timeout_set = False


def _pyatspi():
    import pyatspi  # Debian's python3-pyatspi; imported late so the rest works without it
    global _atspi_timeout_set
    if not _atspi_timeout_set:
        # libatspi gives up on a call after 800 ms; a sanitized program on a loaded CI machine
        # can take longer to answer an action that builds a window. Waits on what follows
        # bound each step instead.
        from gi.repository import Atspi
        Atspi.set_timeout(20000, 30000)
        _atspi_timeout_set = True
    return pyatspi


def _walk(node, depth=0, limit=40):
    if node is None or depth > limit:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from _walk(child, depth + 1, limit)


def describe(node):
    try:
        return f"[{node.getRoleName()}] {node.name!r}"
    except Exception:
        return "[gone]"


class Accessible:
    """One application's accessibility tree."""

    def __init__(self, app_node):
        self.app = app_node

    def all(self, role=None, name=None, showing=None):
        """Nodes by role name ("push button", "menu item", ...) and name (text or regex)."""
        pyatspi = _pyatspi()
        found = []
        for node in _walk(self.app):
            try:
                if role and node.getRoleName() != role:
                    continue
                if name is not None:
                    if isinstance(name, re.Pattern):
                        if not name.search(node.name or ""):
                            continue
                    elif node.name != name:
                        continue
                if showing is not None:
                    if node.getState().contains(pyatspi.STATE_SHOWING) != showing:
                        continue
            except Exception:
                continue
            found.append(node)
        return found

    def find(self, role=None, name=None, showing=None, timeout=10.0):
        return wait_for(f"{role or 'a node'} named {name!r}",
                        lambda: (self.all(role, name, showing) or [None])[0], timeout)

    def dump(self):
        return "\n".join(describe(n) for n in _walk(self.app))


def _registered(name):
    desktop = _pyatspi().Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return True
        except Exception:
            continue
    return False


def accessible_application(name, timeout=15.0):
    """The application called `name` on the accessibility bus, once it has registered."""
    pyatspi = _pyatspi()

    def look():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        return None

    return Accessible(wait_for(f"the application {name!r} on the accessibility bus", look, timeout))


def pump_events():
    """Delivers the accessibility events that have come in to their listeners."""
    from gi.repository import GLib
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass
    return None


class PopupWatch:
    """Catches popup menus as they open. Qt leaves popups out of the application's children
    in the accessibility tree and announces them by events instead, so the watch listens
    for "showing" changes. Start it before the click that opens the menu."""

    ROLES = ("popup menu", "menu")

    def __init__(self):
        self._shown = []
        self._pyatspi = _pyatspi()
        self._pyatspi.Registry.registerEventListener(self._event, "object:state-changed:showing")

    def _event(self, event):
        try:
            if event.detail1 == 1 and event.source.getRoleName() in self.ROLES:
                self._shown.append(event.source)
        except Exception:
            pass

    def wait(self, timeout=30.0):
        """The menu that opened since the last call, as an Accessible."""
        def look():
            pump_events()
            return self._shown.pop() if self._shown else None
        return Accessible(wait_for("a popup menu to open", look, timeout))

    def close(self):
        self._pyatspi.Registry.deregisterEventListener(self._event, "object:state-changed:showing")


class TextChangeWatch:
    """Keeps every text change the program tells ("object:text-changed" events), so a test can
    play a node's changes back and see what a screen reader following them was told. Start it
    before the text first shows."""

    EVENT = "object:text-changed"

    def __init__(self):
        self._pyatspi = _pyatspi()
        self._changes = []
        self._pyatspi.Registry.registerEventListener(self._event, self.EVENT)

    def _event(self, event):
        try:
            kind = "insert" if ":insert" in event.type else "delete" if ":delete" in event.type else None
            if kind:
                self._changes.append((event.source, kind, event.detail1, event.detail2, str(event.any_data or "")))
        except Exception:
            pass

    def played(self, node):
        """`node`'s text as its changes, played back from empty, leave it."""
        pump_events()
        text = ""
        for source, kind, offset, length, data in self._changes:
            if source != node:
                continue
            if kind == "insert":
                text = text[:offset] + data + text[offset:]
            else:
                text = text[:offset] + text[offset + length:]
        return text

    def close(self):
        self._pyatspi.Registry.deregisterEventListener(self._event, self.EVENT)


def press(node):
    node.queryAction().doAction(0)


def act(node, name):
    """Runs the node's accessible action called `name` (as "ShowMenu"), as a screen reader
    does: no key, no click."""
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    assert name in names, (describe(node), names)
    actions.doAction(names.index(name))


def is_focused(node):
    try:
        return node.getState().contains(_pyatspi().STATE_FOCUSED)
    except Exception:
        return False


def text_of(node):
    """A node's text: its Text interface's contents where it has one, else its name."""
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return node.name or ""


def node_extents(node):
    """(x, y, width, height) of a node on the screen."""
    box = node.queryComponent().getExtents(_pyatspi().DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def click_node(node, button=1):
    """A real click in the middle of a node, as a person would (gives its window the focus)."""
    x, y, w, h = node_extents(node)
    if w <= 0 or h <= 0:
        raise HarnessError(f"{describe(node)} has no area on the screen")
    run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
    time.sleep(0.05)  # lets the pointer's motion arrive before the press
    run(["xdotool", "click", str(button)])


class FocusWatch:
    """Follows the keyboard focus through the accessibility events ("focused" state changes),
    so a walk with Tab need not read the whole tree after every key."""

    EVENT = "object:state-changed:focused"

    def __init__(self):
        self._pyatspi = _pyatspi()
        self._seen = 0
        self.node = None
        self._pyatspi.Registry.registerEventListener(self._event, self.EVENT)

    def _event(self, event):
        try:
            if event.detail1 == 1:
                self.node = event.source
                self._seen += 1
        except Exception:
            pass

    def name(self):
        pump_events()
        try:
            return self.node.name if self.node is not None else None
        except Exception:
            return None

    def wait_for(self, name, timeout=15.0, tree=None):
        """Waits until the node named `name` has the keyboard; gives it. With `tree` (an
        Accessible) the tree is read too, for a focus that came before the watch."""
        def look():
            if self.name() == name:
                return self.node
            if tree is not None:
                found = [n for n in tree.all(name=name) if is_focused(n)]
                if found:
                    self.node = found[0]
                    return self.node
            return None
        return wait_for(f"the focus on {name!r}", look, timeout, interval=0.3)

    def key(self, combo, timeout=30.0):
        """Presses a key that moves the focus and waits until the focus has moved."""
        pump_events()
        before = self._seen
        key(combo)
        wait_for(f"the focus to move after {combo}", lambda: pump_events() or self._seen > before, timeout)
        return self.node

    def move_to(self, name, combo="Tab", most=60):
        """Presses `combo` (Tab, Right, ...) until the node named `name` has the keyboard."""
        return self.move_until(lambda node: node.name == name, combo, most, repr(name))

    def move_until(self, check, combo="Tab", most=60, what="the control looked for"):
        """Presses `combo` until the node with the keyboard passes `check` (a combo box, say,
        which is named after its choice)."""
        def passes():
            pump_events()
            try:
                return self.node is not None and check(self.node)
            except Exception:
                return False
        for _ in range(most):
            if passes():
                return self.node
            try:
                self.key(combo, timeout=10.0)
            except HarnessError:
                # A press that lands while a page is rebuilt moves nothing: press again.
                continue
        if passes():
            return self.node
        raise HarnessError(f"{combo} never reached {what}; the keyboard is at {self.name()!r}")

    def close(self):
        self._pyatspi.Registry.deregisterEventListener(self._event, self.EVENT)


# ---------------------------------------------------------------------------------------
# The program


# Symbols of the memory's recovery code, five bits each, most significant first.
RECOVERY_SYMBOLS = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def memory_key(service="com.tovik.app", account="memory-key"):
    """The memory's 32-byte key, read from the recovery code the keyring keeps for it."""
    code = run(["secret-tool", "lookup", "service", service, "account", account], check=False, timeout=20)
    symbols = [c for c in code.upper() if c not in "- \t\n"]
    if not symbols:
        raise HarnessError("the keyring holds no memory key")
    if len(symbols) != 52:
        raise HarnessError("the keyring's memory key is not a recovery code")
    value = 0
    for c in symbols:
        value = (value << 5) | RECOVERY_SYMBOLS.index(c)
    return (value >> 4).to_bytes(32, "big")  # 260 bits: the last four are padding


def open_sealed(sealed, key, label):
    """Opens one sealed object of the memory: "CWM1", a 12-byte nonce, then AES-256-GCM
    ciphertext and tag, with `label` as associated data."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM  # Debian's python3-cryptography
    if sealed[:4] != b"CWM1":
        raise HarnessError("not a sealed object")
    return AESGCM(key).decrypt(sealed[4:16], sealed[16:], label.encode())


class TovikApp:
    """The real Tovik program with a data home of its own.

    `configured_for` (a ModelServer) writes settings that point the OpenAI-compatible back end
    at it and mark setup done, so the tray and the panel are ready at launch; without it the
    data home is empty and the first-run journey opens.
    """

    def __init__(self, binary, artefacts, configured_for=None, extra_env=None, account=None):
        self.binary = binary
        self.artefacts = artefacts
        os.makedirs(artefacts, exist_ok=True)
        self.home = tempfile.mkdtemp(prefix="tovik-home-", dir=os.environ.get("WD_DIR"))
        self.log_path = os.path.join(artefacts, "tovik.log")
        self.process = None
        self.env = dict(os.environ)
        self.env.update({
            "TOVIK_HOME": self.home,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_QPA_PLATFORM": "xcb",
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0"),
        })
        self.env.update(extra_env or {})
        # With an account service the settings are the user's own, kept under their id; the
        # user last signed in is the one whose data home opens while nobody is signed in.
        self.settings_key = "settings"
        if account is not None:
            self.env.update({"TOVIK_ACCOUNT_URL": account.url, "TOVIK_ACCOUNT_KEY": account.KEY})
            self.settings_key = "settings@" + account.user_id
            self._write_preference("TovikLastUser", account.user_id)
        if configured_for is not None:
            self.write_settings({
                "backend": "openai",
                "model": configured_for.model,
                "openAIBaseURL": configured_for.base_url,
                "setupDone": True,
            })

    def _preferences(self):
        path = os.path.join(self.home, "Preferences.json")
        if not os.path.exists(path):
            return {}
        with open(path) as f:
            return json.load(f)

    def _write_preference(self, key, value):
        prefs = self._preferences()
        prefs[key] = value
        with open(os.path.join(self.home, "Preferences.json"), "w") as f:
            json.dump(prefs, f, indent=2, sort_keys=True)

    def write_settings(self, fields):
        """Adds `fields` to the settings record the program reads at launch. The preferences
        file keeps the record as the bytes of its JSON, in base64 under "$data"."""
        prefs = self._preferences()
        record = {}
        if "$data" in prefs.get(self.settings_key, {}):
            record = json.loads(base64.b64decode(prefs[self.settings_key]["$data"]))
        record.update(fields)
        self._write_preference(self.settings_key, {"$data": base64.b64encode(json.dumps(record).encode()).decode()})

    def settings(self):
        """The settings record the program saved (from its preferences file)."""
        return json.loads(base64.b64decode(self._preferences()[self.settings_key]["$data"]))

    def files(self):
        """Every file of the data home, by its path inside it."""
        return sorted(os.path.relpath(os.path.join(folder, name), self.home)
                      for folder, _dirs, names in os.walk(self.home) for name in names)

    def saved_conversations(self):
        """{entry name: parsed JSON} of every conversation entry kept in the data home: plain
        files, and the sealed chat files of the memory opened with the key the keyring holds."""
        found = {}
        key = None
        for folder, _dirs, files in os.walk(self.home):
            for name in files:
                path = os.path.join(folder, name)
                if name.endswith(".cwc"):
                    key = key or memory_key()
                    entry = name[:-len(".cwc")]
                    with open(path, "rb") as f:
                        found[entry] = json.loads(open_sealed(f.read(), key, "chat:" + entry))
                elif name.endswith(".json") and os.path.basename(folder) == "Conversations":
                    with open(path) as f:
                        found[name] = json.load(f)
        return found

    def start(self):
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen([self.binary], env=self.env, stdout=self._log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self._watch(self.process.pid)
        return self

    def _watch(self, pid):
        if not hasattr(self, "_bound_ms"):
            # The program's own binary, even when the test starts it through a wrapper script.
            self._bound_ms = stallwatch.BOUND_MS[stallwatch.build_of(os.environ.get("TOVIK_BINARY", self.binary))]
        self.watches = getattr(self, "watches", [])
        watch = stallwatch.StallWatch(pid, self._bound_ms)
        self.watches.append(watch)
        _watches.append(watch)

    def restart(self, settings=None, between=None):
        """Quits the program, waits until it has left the accessibility bus, adds `settings`
        (fields of the settings record) when given, calls `between()` when given, and starts it
        again on the same data home; each start after the first logs to tovik-<n>.log."""
        self.stop()
        wait_for("the program gone from the accessibility bus", lambda: not _registered("Tovik"), 30)
        if between:
            between()
        if settings:
            self.write_settings(settings)
        self._starts = getattr(self, "_starts", 1) + 1
        self.log_path = os.path.join(self.artefacts, f"tovik-{self._starts}.log")
        self._restarted = None
        return self.start()

    def hand_link(self, link, timeout=30.0):
        """Starts the program a second time with `link`, as the browser does with a link of the
        program's scheme: it hands the link to the running one and ends. Gives its exit code."""
        second = subprocess.run([self.binary, link], env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=timeout)
        with open(os.path.join(self.artefacts, "second-start.log"), "a") as f:
            f.write(second.stdout + second.stderr)
        return second.returncode

    @property
    def pid(self):
        return self._restarted if getattr(self, "_restarted", None) else self.process.pid

    def follow_restart(self, timeout=60.0):
        """After the program started itself again (a sign-in into another user's folder): waits
        for the first process to end and takes the new one, found by its program and data home,
        as the program from now on. Gives its process number."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"Tovik did not end for its restart within {timeout:.0f} s")
        binary = os.path.realpath(self.binary)
        marker = f"TOVIK_HOME={self.home}".encode()

        def started_again():
            for pid, (entry, fields) in _our_processes().items():
                if pid == self.process.pid or not _alive(fields):
                    continue
                try:
                    if os.path.realpath(f"/proc/{entry}/exe") != binary:
                        continue
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if marker in f.read().split(b"\0"):
                            return pid
                except OSError:
                    continue
            return None
        self._restarted = wait_for("the program started again", started_again, timeout)
        self._watch(self._restarted)
        return self._restarted

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_for_log(self, pattern, timeout=10.0):
        regex = re.compile(pattern)
        return wait_for(f"a log line matching {pattern!r}",
                        lambda: regex.search(self.log()) or self._check_running(), timeout)

    def _check_running(self):
        if getattr(self, "_restarted", None):
            if not is_alive(self._restarted):
                raise HarnessError(f"Tovik ended after its restart:\n{self.log()[-3000:]}")
            return None
        if self.process.poll() is not None:
            raise HarnessError(f"Tovik ended with {self.process.returncode}:\n{self.log()[-3000:]}")
        return None

    def wait_for_tray_icon(self, timeout=15.0):
        return wait_for("the tray icon docked in the tray host",
                        lambda: docked_tray_icon(self.pid) or self._check_running(), timeout)

    def accessible(self, timeout=15.0):
        return accessible_application("Tovik", timeout)

    def wait_for_exit(self, timeout=15.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"Tovik did not end within {timeout:.0f} s")

    def stop(self):
        # Quitting is not watched: the window is on its way out.
        for watch in getattr(self, "watches", []):
            watch.stop()
        restarted = getattr(self, "_restarted", None)
        if restarted and is_alive(restarted):
            os.kill(restarted, signal.SIGTERM)
            try:
                wait_for("the restarted program to end", lambda: not is_alive(restarted), 10)
            except HarnessError:
                os.kill(restarted, signal.SIGKILL)
                wait_for("the restarted program to be killed", lambda: not is_alive(restarted), 10)
        end_process(self.process, 10)
        if getattr(self, "_log", None):
            self._log.close()


class Session:
    """Everything one program test needs, started in order and stopped in reverse.

        with Session(binary, artefacts) as s:
            s.app ... s.model ... s.shot("tray icon")
    """

    def __init__(self, binary=None, artefacts=None, configured=True, sound=False, account=False):
        require_desktop()
        self.binary = binary or os.environ["TOVIK_BINARY"]
        self.artefacts = artefacts or os.environ.get("TOVIK_E2E_ARTEFACTS") or tempfile.mkdtemp()
        self.configured = configured
        self.sound = None
        self._wants_sound = sound
        self.account = None
        self._wants_account = account

    def __enter__(self):
        self._first_watch = len(_watches)
        os.makedirs(self.artefacts, exist_ok=True)
        self.screens = Screenshots(os.path.join(self.artefacts, "screenshots"))
        self.a11y = AccessibilityBus(self.artefacts).start()
        if self._wants_sound:
            self.sound = SoundServer(self.artefacts).start()
        self.model = ModelServer().start()
        self._more_models = []
        if self._wants_account:
            self.account = AccountServer().start()
        self.app = TovikApp(self.binary, self.artefacts, configured_for=self.model if self.configured else None,
                            account=self.account)
        return self

    def shot(self, step):
        return self.screens.take(step)

    def another_model_server(self, model="second-model", default_reply="Hello from the second model."):
        """One more loopback model server, stopped with the session."""
        server = ModelServer(model, default_reply).start()
        self._more_models.append(server)
        return server

    def __exit__(self, kind, value, tb):
        if kind is not None:
            try:
                self.shot(f"failed-{kind.__name__}")
            except Exception:
                pass
        self.app.stop()
        for server in [self.model, *self._more_models, *([self.account] if self.account else [])]:
            server.stop()
        if self.sound:
            self.sound.stop()
        watches = _watches[self._first_watch:]
        for watch in watches:
            watch.stop()
        self.a11y.stop()
        # Every test is a stall test: the longest wait of the window is printed, and one past
        # the bound fails the test, saying where the GUI thread was.
        failure = stallwatch.verdict(watches, _steps)
        if failure and kind is None:
            raise AssertionError(failure)
        if failure:
            print(failure, flush=True)
        return False
