"""The server core: routing, replies, scripted replies, gates, the request log and the listeners.

One `App` owns everything a test can observe or steer; endpoint modules only register routes on
it (`app.route(...)`) and read or change the `World`. Every request runs on its own thread
(one per connection, HTTP/1.1 keep-alive); the App's lock guards the log, the scripts, the
gates and the counters, and its condition variable wakes `wait_for` callers whenever one of
them changes, so tests wait for states instead of sleeping.
"""

import base64
import http.server
import json
import re
import select
import socket
import socketserver
import ssl
import threading
import time
import traceback
import urllib.parse

# A failsafe for every wait the fake does on a test's behalf (gates, stalled bodies, waiters):
# generous, never part of a test's logic.
FAILSAFE_SECONDS = 120.0
LOG_LIMIT = 20_000
RAW_BODY = "_raw_body"  # a log entry's body bytes until log_view decodes them


class HttpError(Exception):
    """Raised by handlers to answer with an error reply."""

    def __init__(self, status, body=None, headers=()):
        super().__init__(status)
        self.reply = Reply.json(status, body if body is not None else {"error": "failed"}, headers)


class Reply:
    """One reply: status, headers in order, body bytes; optionally sent in chunks."""

    def __init__(self, status=200, headers=(), body=b"", chunks=None, content_length="exact",
                 stall=None, close=False, stream=None, drop=False):
        self.status = status
        self.headers = [(str(k), str(v)) for k, v in headers]
        self.body = body
        # chunks: list of {"data": bytes, "delay_ms": n, "wait": gate}; sent one by one.
        self.chunks = chunks
        # "exact": the true length; "none": no Content-Length (chunked for chunk lists, else the
        # connection is closed after the body); an integer: that (possibly false) length.
        self.content_length = content_length
        self.stall = stall  # gate name: keep the connection open after the body until it opens
        self.close = close
        # stream: an iterator of bytes made while the body is sent (a live event stream); sent
        # chunked, each piece as it comes; the body ends when the iterator does.
        self.stream = stream
        # drop: close the connection without a byte of reply (no status line): a lost connection.
        self.drop = drop

    @staticmethod
    def json(status, obj, headers=()):
        return Reply(status, [("content-type", "application/json")] + list(headers), dump_json(obj))

    @staticmethod
    def html(status, text, headers=()):
        return Reply(status, [("content-type", "text/html; charset=utf-8")] + list(headers), text.encode())

    @staticmethod
    def data(status, data, content_type, headers=()):
        return Reply(status, [("content-type", content_type)] + list(headers), data)

    @staticmethod
    def redirect(location, status=302):
        return Reply(status, [("location", location), ("content-type", "text/plain")], b"")


def dump_json(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


class Request:
    """One parsed request as handlers see it."""

    def __init__(self, method, target, headers, body, conn, listener):
        self.method = method
        self.target = target
        split = urllib.parse.urlsplit(target)
        self.path = split.path
        self.query = split.query
        self.params = urllib.parse.parse_qsl(split.query, keep_blank_values=True)
        self.headers = headers  # [(name, value)] in arrival order, names as sent
        self.body = body
        self.conn = conn
        self.listener = listener
        self.match = {}  # named path segments of the matched route

    def header(self, name):
        lname = name.lower()
        for k, v in self.headers:
            if k.lower() == lname:
                return v
        return None

    def param(self, name):
        for k, v in self.params:
            if k == name:
                return v
        return None

    def json_body(self):
        """The body as JSON, or HttpError 400 {"error": "invalid_json"}."""
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise HttpError(400, {"error": "invalid_json"})


class Gate:
    def __init__(self):
        self.event = threading.Event()
        self.waiting = 0
        self.passed = 0


class Connection:
    def __init__(self, cid, listener, peer):
        self.id = cid
        self.listener = listener
        self.peer_port = peer[1] if peer else None
        self.requests = 0


class _Route:
    def __init__(self, method, pattern, handler, name):
        self.method = method
        self.pattern = pattern
        self.handler = handler
        self.name = name or pattern
        parts = []
        for seg in re.split(r"(\{[a-z_]+\*?\})", pattern):
            if seg.startswith("{") and seg.endswith("*}"):
                parts.append("(?P<%s>.+)" % seg[1:-2])
            elif seg.startswith("{"):
                parts.append("(?P<%s>[^/]+)" % seg[1:-1])
            else:
                parts.append(re.escape(seg))
        self.regex = re.compile("^" + "".join(parts) + "$")


def body_bytes(spec):
    """Bytes of a scripted body given as "json", "text" or "b64" (empty when none)."""
    if "json" in spec:
        return dump_json(spec["json"])
    if "text" in spec:
        return spec["text"].encode("utf-8")
    if "b64" in spec:
        return base64.b64decode(spec["b64"])
    return b""


class App:
    """Routes, scripts, gates, log and counters shared by both listeners."""

    def __init__(self, world):
        self.world = world
        self.routes = []
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.scripts = []  # scripted replies, in the order they were queued
        self.gates = {}
        self.log = []
        self.next_seq = 1
        self.next_conn = 1
        self.connections = {}  # id -> Connection (open ones)
        self.opened_connections = {"api": 0, "storage": 0}
        self.tls_handshake_failures = 0
        self.inflight = {}
        self.peak = {}
        self.stopping = threading.Event()

    # -- registration -------------------------------------------------------------------------
    def route(self, method, pattern, handler, name=None):
        self.routes.append(_Route(method, pattern, handler, name))

    def find_route(self, method, path):
        allowed = False
        for r in self.routes:
            m = r.regex.match(path)
            if m:
                if r.method == method or (method == "HEAD" and r.method == "GET"):
                    return r, m.groupdict()
                allowed = True
        return None, allowed

    # -- notifications ------------------------------------------------------------------------
    def notify(self):
        with self.changed:
            self.changed.notify_all()

    def wait_for(self, predicate, timeout):
        """Blocks until predicate() (called under the lock) is true; False on timeout."""
        deadline = time.monotonic() + min(timeout, FAILSAFE_SECONDS)
        with self.changed:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0 or self.stopping.is_set():
                    return False
                self.changed.wait(left)
            return True

    # -- gates ---------------------------------------------------------------------------------
    def gate(self, name):
        with self.lock:
            g = self.gates.get(name)
            if g is None:
                g = self.gates[name] = Gate()
            return g

    def open_gate(self, name):
        self.gate(name).event.set()
        self.notify()

    def pass_gate(self, name, sock=None):
        """Waits until the gate opens (or the peer hangs up, or the failsafe); True when opened."""
        g = self.gate(name)
        with self.lock:
            g.waiting += 1
        self.notify()
        deadline = time.monotonic() + FAILSAFE_SECONDS
        opened = False
        try:
            while not self.stopping.is_set() and time.monotonic() < deadline:
                if g.event.wait(0.2):
                    opened = True
                    break
                if sock is not None and peer_closed(sock):
                    break
        finally:
            with self.lock:
                g.waiting -= 1
                if opened:
                    g.passed += 1
            self.notify()
        return opened

    # -- scripts -------------------------------------------------------------------------------
    def queue_script(self, spec):
        if not isinstance(spec, dict) or not isinstance(spec.get("path"), str):
            raise HttpError(400, {"error": "invalid_body", "reason": "path"})
        entry = dict(spec)
        entry.setdefault("times", 1)
        with self.lock:
            self.scripts.append(entry)
        self.notify()

    def take_script(self, method, path, query, body=b""):
        with self.lock:
            for entry in self.scripts:
                if entry["path"] != path:
                    continue
                if entry.get("method") and entry["method"] != method:
                    continue
                if "query" in entry and entry["query"] != query:
                    continue
                if "body" in entry and not body_has(body, entry["body"]):
                    continue
                if entry["times"] > 0:
                    entry["times"] -= 1
                    if entry["times"] == 0:
                        self.scripts.remove(entry)
                return entry
        return None

    # -- log and counters ----------------------------------------------------------------------
    def begin(self, req, route_name):
        # The body is kept as received and decoded only when a test reads the log (log_view): a
        # bulk push would otherwise be parsed twice, and its parsed copy kept alive for the
        # collector to walk again and again.
        entry = {
            "seq": 0, "conn": req.conn.id, "listener": req.listener, "peer_port": req.conn.peer_port,
            "method": req.method, "target": req.target, "path": req.path, "query": req.query,
            "headers": [[k, v] for k, v in req.headers], "body": None, "body_b64": None,
            "body_json": None, "route": route_name, "status": None, "scripted": False, "done": False,
            RAW_BODY: req.body or None,
        }
        with self.lock:
            entry["seq"] = self.next_seq
            self.next_seq += 1
            self.log.append(entry)
            if len(self.log) > LOG_LIMIT:  # a long demo run keeps only the newest entries
                del self.log[:len(self.log) - LOG_LIMIT]
            self.inflight[req.path] = self.inflight.get(req.path, 0) + 1
            self.peak[req.path] = max(self.peak.get(req.path, 0), self.inflight[req.path])
        self.notify()
        return entry

    def log_view(self, entry):
        """The entry as tests see it: body as text, as base64 when not UTF-8, and as JSON when it
        parses. Decoded once, on the first read; call with the lock held."""
        raw = entry.pop(RAW_BODY, None)
        if raw is not None:
            try:
                entry["body"] = raw.decode("utf-8")
                try:
                    entry["body_json"] = json.loads(entry["body"])
                except ValueError:
                    pass
            except UnicodeDecodeError:
                entry["body_b64"] = base64.b64encode(raw).decode()
        return dict(entry)

    def answered(self, entry, status, scripted):
        with self.lock:
            entry["status"] = status
            entry["scripted"] = scripted

    def end(self, req, entry, status, scripted):
        with self.lock:
            entry["status"] = status
            entry["scripted"] = scripted
            entry["done"] = True
            self.inflight[req.path] -= 1
            if self.inflight[req.path] == 0:
                del self.inflight[req.path]
        self.notify()

    def reset(self):
        """Forgets scripts, log and counters and releases every waiter; world state is separate."""
        with self.lock:
            for g in self.gates.values():
                g.event.set()
            self.gates = {}
            self.scripts = []
            self.log = []
            self.peak = dict(self.inflight)
            self.opened_connections = {"api": 0, "storage": 0}
            self.tls_handshake_failures = 0
        self.notify()

    # -- serving -------------------------------------------------------------------------------
    def handle(self, req):
        """Runs one request to a Reply (control-plane requests are not logged or scripted)."""
        if req.path.startswith("/__test/"):
            route, found = self.find_route(req.method, req.path)
            return self._run(route, found, req), None, False
        route, found = self.find_route(req.method, req.path)
        entry = self.begin(req, route.name if route else None)
        script = self.take_script(req.method, req.path, req.query, req.body)
        reply = None
        if script is not None:
            reply = self._scripted(script, req)
        if reply is None:
            reply = self._run(route, found, req)
            if script is not None:
                reply = self._after_acting(script, req, reply)
            script = None
        return reply, entry, script is not None

    def _after_acting(self, s, req, reply):
        """A "pass" script once the real endpoint has answered (and acted): `hold` (a gate) or
        `hold_ms` (a pause) before the reply goes out (a late reply; a client that hangs up
        meanwhile gets none), or `drop`: the connection closes without a byte of the reply."""
        if s.get("hold"):
            self.pass_gate(s["hold"], req.conn_socket)
        if s.get("hold_ms"):
            time.sleep(min(float(s["hold_ms"]) / 1000.0, FAILSAFE_SECONDS))
        if s.get("drop"):
            return Reply(0, drop=True)
        return reply

    def _run(self, route, found, req):
        if route is None:
            if found:
                return Reply.json(405, {"error": "method_not_allowed"})
            return Reply.json(404, {"error": "not_found"})
        req.match = found
        try:
            return route.handler(req)
        except HttpError as e:
            return e.reply
        except Exception as e:  # a fault of the fake itself: say so, loudly, and keep serving
            traceback.print_exc()
            return Reply.json(500, {"error": "fake_backend_fault", "reason": "%s: %s" % (type(e).__name__, e)})

    def _scripted(self, s, req):
        """The scripted reply, or None when the script only delays the real one ("pass")."""
        if s.get("wait"):
            self.pass_gate(s["wait"], req.conn_socket)
        if s.get("delay_ms"):
            time.sleep(min(float(s["delay_ms"]) / 1000.0, FAILSAFE_SECONDS))
        if s.get("pass"):
            return None
        if s.get("drop"):
            return Reply(0, drop=True)
        headers = s.get("headers") or []
        if isinstance(headers, dict):
            headers = list(headers.items())
        headers = [(k, v) for k, v in headers]
        if "json" in s and not any(k.lower() == "content-type" for k, _ in headers):
            headers.insert(0, ("content-type", "application/json"))
        chunks = None
        if isinstance(s.get("chunks"), list):
            chunks = [{"data": body_bytes(c), "delay_ms": c.get("delay_ms", 0), "wait": c.get("wait")}
                      for c in s["chunks"]]
        length = "exact"
        if "content_length" in s:
            length = int(s["content_length"])
        elif s.get("no_content_length") or chunks is not None:
            length = "none"
        return Reply(int(s.get("status", 200)), headers, body_bytes(s), chunks=chunks,
                     content_length=length, stall=s.get("stall"), close=bool(s.get("close")))


def body_has(body, members):
    """True when `body` is a JSON object holding each of `members` with an equal value."""
    try:
        parsed = json.loads(body or b"null")
    except ValueError:
        return False
    return isinstance(parsed, dict) and all(k in parsed and parsed[k] == v for k, v in members.items())


def peer_closed(sock):
    """True when the peer has closed its side (readable with no data), without consuming data."""
    try:
        readable, _, _ = select.select([sock], [], [], 0)
        if not readable:
            return False
        if isinstance(sock, ssl.SSLSocket):
            # TLS cannot peek: a peer waiting for our reply sends nothing, so whatever arrives
            # now is its close (or noise we may drop, since the stalled reply ends anyway).
            previous = sock.gettimeout()
            sock.settimeout(0)
            try:
                return sock.recv(1) == b""
            except (ssl.SSLWantReadError, BlockingIOError):
                return False
            finally:
                sock.settimeout(previous)
        return sock.recv(1, socket.MSG_PEEK) == b""
    except (OSError, ValueError):
        return True


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "vexa-fake/1"
    sys_version = ""
    timeout = 300  # an idle keep-alive connection ends after this

    def setup(self):
        app = self.server.app
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(30)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                with app.lock:
                    app.tls_handshake_failures += 1
                app.notify()
                raise
        super().setup()
        with app.lock:
            cid = app.next_conn
            app.next_conn += 1
            self.conn = Connection(cid, self.server.listener, self.client_address)
            app.connections[cid] = self.conn
            app.opened_connections[self.server.listener] = app.opened_connections.get(self.server.listener, 0) + 1
        app.notify()

    def finish(self):
        try:
            super().finish()
        finally:
            app = self.server.app
            with app.lock:
                app.connections.pop(getattr(self, "conn", Connection(0, "", None)).id, None)
            app.notify()

    def log_message(self, fmt, *args):  # quiet: the request log is the record
        pass

    def _read_body(self):
        te = (self.headers.get("Transfer-Encoding") or "").lower()
        if "chunked" in te:
            out = bytearray()
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out)
                out += self.rfile.read(size)
                self.rfile.readline(65537)
        length = self.headers.get("Content-Length")
        if length:
            return self.rfile.read(int(length))
        return b""

    def _dispatch(self):
        app = self.server.app
        try:
            body = self._read_body()
        except (ValueError, OSError):
            self.close_connection = True
            return
        self.conn.requests += 1
        req = Request(self.command, self.path, list(self.headers.items()), body, self.conn, self.server.listener)
        req.conn_socket = self.connection
        reply, entry, scripted = app.handle(req)
        if entry is not None:
            # Logged before the client can read the reply, so a test that asks the log right after
            # its answer finds the status there (the entry is done only once the reply is out).
            app.answered(entry, reply.status, scripted)
        try:
            self._write(reply, req)
        except (OSError, ssl.SSLError):
            self.close_connection = True
        finally:
            if entry is not None:
                app.end(req, entry, reply.status, scripted)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _dispatch

    def _write(self, reply, req):
        app = self.server.app
        if reply.drop:
            self.close_connection = True
            return
        head_only = req.method == "HEAD"
        phrase = self.responses.get(reply.status, ("",))[0]
        lines = ["HTTP/1.1 %d %s" % (reply.status, phrase)]
        names = {k.lower() for k, _ in reply.headers}
        lines += ["%s: %s" % (k, v) for k, v in reply.headers]
        close = reply.close or self.close_connection
        chunked = False
        if reply.stream is not None:
            return self._write_stream(reply, lines)
        if reply.chunks is not None:
            total = b"".join(c["data"] for c in reply.chunks)
        else:
            total = reply.body
        if reply.status in (204, 304) or 100 <= reply.status < 200:
            total = b""  # these statuses carry neither a body nor a length
        elif reply.content_length == "exact":
            if "content-length" not in names:
                lines.append("Content-Length: %d" % len(total))
        elif reply.content_length == "none":
            if reply.chunks is not None and not close:
                lines.append("Transfer-Encoding: chunked")
                chunked = True
            else:
                close = True
        else:
            lines.append("Content-Length: %d" % reply.content_length)
            if reply.content_length != len(total):
                close = True  # a false length leaves the connection unusable
        if reply.stall:
            close = True
        if close:
            lines.append("Connection: close")
            self.close_connection = True
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        if head_only:
            return
        if not total and reply.chunks is None:
            pass
        elif reply.chunks is None:
            self.wfile.write(reply.body)
        else:
            for c in reply.chunks:
                if c.get("wait"):
                    app.pass_gate(c["wait"], self.connection)
                if c.get("delay_ms"):
                    time.sleep(min(float(c["delay_ms"]) / 1000.0, FAILSAFE_SECONDS))
                if chunked:
                    if c["data"]:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(c["data"]), c["data"]))
                else:
                    self.wfile.write(c["data"])
                self.wfile.flush()
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        if reply.stall:
            app.pass_gate(reply.stall, self.connection)


    def _write_stream(self, reply, lines):
        lines.append("Transfer-Encoding: chunked")
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        self.wfile.flush()
        try:
            for piece in reply.stream:
                if piece:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            self.close_connection = True


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, app, listener, ssl_context=None):
        self.app = app
        self.listener = listener
        self.ssl_context = ssl_context
        super().__init__(address, _Handler)

    def get_request(self):
        sock, addr = super().get_request()
        # Replies go out as they are written (head, then body pieces): without this, Nagle's
        # algorithm holds a small second write until the client's delayed ACK, about 40 ms.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.ssl_context is not None:
            # The handshake runs on the connection's own thread, so a stalled client cannot
            # hold up the accept loop.
            sock = self.ssl_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        pass  # broken connections are the tests' business, not noise on stderr


class Listener:
    """One bound port serving the App on its own accept thread."""

    def __init__(self, app, name, host, port, ssl_context=None):
        self.server = _Server((host, port), app, name, ssl_context)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.2},
                                       name="fake-" + name, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
