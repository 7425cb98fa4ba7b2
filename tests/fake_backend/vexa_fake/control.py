"""The control plane under "/__test/": seed, script, observe, wait and reset. Its own requests
are neither scripted nor logged. See README.md for the full list."""

import base64

from .core import HttpError, Reply
from .storage import signed_url
from .world import new_token, now_s

MAX_WAIT_MS = 60_000


def _body(req):
    if not req.body:
        return {}
    body = req.json_body()
    if not isinstance(body, dict) and not isinstance(body, list):
        raise HttpError(400, {"error": "invalid_body", "reason": "body"})
    return body


class Control:
    def __init__(self, app, world, seeder, update, info, reseed):
        self.app = app
        self.world = world
        self.seeder = seeder
        self.update = update
        self.info = info
        self.reseed = reseed  # puts the start-up seed (demo data) back after a world reset

    def register(self):
        r = self.app.route
        r("GET", "/__test/health", lambda req: Reply.json(200, {"ok": True}))
        r("GET", "/__test/info", lambda req: Reply.json(200, self.info()))
        r("POST", "/__test/reset", self.reset)
        r("POST", "/__test/seed", self.seed)
        r("GET", "/__test/state", lambda req: Reply.json(200, self.world.snapshot()))
        r("POST", "/__test/settings", self.settings)
        r("POST", "/__test/scripts", self.add_scripts)
        r("GET", "/__test/scripts", self.list_scripts)
        r("DELETE", "/__test/scripts", self.clear_scripts)
        r("GET", "/__test/requests", self.requests)
        r("DELETE", "/__test/requests", self.clear_requests)
        r("POST", "/__test/wait", self.wait)
        r("GET", "/__test/gates", self.gates)
        r("POST", "/__test/gates/{name}/open", self.open_gate)
        r("POST", "/__test/gates/{name}/close", self.close_gate)
        r("GET", "/__test/inflight", self.inflight)
        r("POST", "/__test/inflight/reset", self.inflight_reset)
        r("GET", "/__test/connections", self.connections)
        r("POST", "/__test/auth/session", self.auth_session)
        r("POST", "/__test/auth/code", self.auth_code)
        r("POST", "/__test/auth/expire", self.auth_expire)
        r("POST", "/__test/auth/revoke", self.auth_revoke)
        r("POST", "/__test/devices/revoke", self.device_revoke)
        r("POST", "/__test/installs/revoke", self.install_revoke)
        r("POST", "/__test/storage/sign", self.storage_sign)
        r("GET", "/__test/update/key", self.update_key)
        r("POST", "/__test/update", self.set_update)
        r("DELETE", "/__test/update", self.clear_update)

    # -- world -----------------------------------------------------------------------------------
    def reset(self, req):
        body = _body(req)
        self.app.reset()
        if body.get("world", True):
            self.world.clear()
            self.reseed()
        return Reply.json(200, {"ok": True})

    def seed(self, req):
        self.seeder.apply(_body(req))
        return Reply.json(200, {"ok": True})

    def settings(self, req):
        self.seeder.apply({"settings": _body(req)})
        with self.world.lock:
            return Reply.json(200, dict(self.world.settings))

    # -- scripts and log -------------------------------------------------------------------------
    def add_scripts(self, req):
        body = _body(req)
        for spec in body if isinstance(body, list) else [body]:
            self.app.queue_script(spec)
        return Reply.json(200, {"ok": True})

    def list_scripts(self, req):
        with self.app.lock:
            return Reply.json(200, {"scripts": list(self.app.scripts)})

    def clear_scripts(self, req):
        with self.app.lock:
            self.app.scripts = []
        return Reply.json(200, {"ok": True})

    def _matching(self, path=None, method=None, since=0, done=None):
        return [e for e in self.app.log
                if (path is None or e["path"] == path) and (method is None or e["method"] == method)
                and e["seq"] > since and (done is None or e["done"] == done)]

    def requests(self, req):
        since = int(req.param("since") or 0)
        with self.app.lock:
            found = self._matching(req.param("path"), req.param("method"), since)
            return Reply.json(200, {"requests": [self.app.log_view(e) for e in found]})

    def clear_requests(self, req):
        with self.app.lock:
            self.app.log = []
        return Reply.json(200, {"ok": True})

    def wait(self, req):
        """Blocks until every condition given holds (or the timeout): requests seen, gate waiters,
        requests in flight, open connections."""
        body = _body(req)
        timeout = min(int(body.get("timeout_ms", 10_000)), MAX_WAIT_MS) / 1000.0
        conds = []
        if "requests" in body:
            q = body["requests"]
            conds.append(lambda q=q: len(self._matching(q.get("path"), q.get("method"), q.get("since", 0),
                                                        q.get("done"))) >= q.get("count", 1))
        if "gate_waiting" in body:
            q = body["gate_waiting"]
            conds.append(lambda q=q: self.app.gate(q["gate"]).waiting >= q.get("count", 1))
        if "inflight" in body:
            q = body["inflight"]
            conds.append(lambda q=q: self.app.inflight.get(q["path"], 0) >= q.get("count", 1))
        if "connections_open" in body:
            conds.append(lambda: len(self.app.connections) >= body["connections_open"])
        ok = self.app.wait_for(lambda: all(c() for c in conds), timeout)
        return Reply.json(200 if ok else 408, {"ok": ok})

    # -- gates and counters ----------------------------------------------------------------------
    def gates(self, req):
        with self.app.lock:
            return Reply.json(200, {n: {"open": g.event.is_set(), "waiting": g.waiting, "passed": g.passed}
                                    for n, g in self.app.gates.items()})

    def open_gate(self, req):
        self.app.open_gate(req.match["name"])
        return Reply.json(200, {"ok": True})

    def close_gate(self, req):
        self.app.gate(req.match["name"]).event.clear()
        return Reply.json(200, {"ok": True})

    def inflight(self, req):
        with self.app.lock:
            return Reply.json(200, {"now": dict(self.app.inflight), "peak": dict(self.app.peak)})

    def inflight_reset(self, req):
        with self.app.lock:
            self.app.peak = dict(self.app.inflight)
        return Reply.json(200, {"ok": True})

    def connections(self, req):
        with self.app.lock:
            return Reply.json(200, {
                "opened": dict(self.app.opened_connections),
                "open": [{"id": c.id, "listener": c.listener, "peer_port": c.peer_port, "requests": c.requests}
                         for c in self.app.connections.values()],
                "tls_handshake_failures": self.app.tls_handshake_failures})

    # -- accounts --------------------------------------------------------------------------------
    def _user_id(self, body):
        uid = body.get("user_id")
        with self.world.lock:
            if uid not in self.world.users:
                raise HttpError(404, {"error": "no_such_user"})
        return uid

    def auth_session(self, req):
        body = _body(req)
        return Reply.json(200, self.world.issue_session(self._user_id(body), body.get("provider")))

    def auth_code(self, req):
        """A sign-in code for the user and PKCE challenge, as if the sign-in page had approved."""
        body = _body(req)
        uid = self._user_id(body)
        challenge = body.get("code_challenge")
        if not isinstance(challenge, str):
            raise HttpError(400, {"error": "invalid_body", "reason": "code_challenge"})
        code = new_token("")
        with self.world.lock:
            self.world.auth_codes[code] = {"user_id": uid, "challenge": challenge,
                                           "provider": body.get("provider", "google"),
                                           "expires": now_s() + int(body.get("expires_in",
                                                                             self.world.settings["auth_code_ttl"]))}
        return Reply.json(200, {"code": code})

    def auth_expire(self, req):
        body = _body(req)
        self.world.expire_access_tokens(user_id=body.get("user_id"), token=body.get("access_token"))
        return Reply.json(200, {"ok": True})

    def auth_revoke(self, req):
        self.world.revoke_sessions(self._user_id(_body(req)))
        return Reply.json(200, {"ok": True})

    def device_revoke(self, req):
        body = _body(req)
        with self.world.lock:
            device = self.world.devices.get(body.get("device_id"))
            if device is None:
                raise HttpError(404, {"error": "no_such_device"})
            device["revoked"] = True
        return Reply.json(200, {"ok": True})

    def install_revoke(self, req):
        body = _body(req)
        with self.world.lock:
            iid = body.get("install_id") or self.world.identities.get(body.get("install_identity"))
            install = self.world.installs.get(iid)
            if install is None:
                raise HttpError(404, {"error": "no_such_install"})
            install["revoked"] = True
        return Reply.json(200, {"ok": True})

    # -- storage and updates ---------------------------------------------------------------------
    def storage_sign(self, req):
        body = _body(req)
        if not isinstance(body.get("bucket"), str) or not isinstance(body.get("path"), str):
            raise HttpError(400, {"error": "invalid_body", "reason": "bucket"})
        url = signed_url(self.world, body["bucket"], body["path"], body.get("expires_in"),
                         body.get("purpose", "download"))
        return Reply.json(200, {"url": url})

    def update_key(self, req):
        key = self.update.key
        return Reply.json(200, {"public_key": key.public_key_text(), "key_id": key.key_id_hex(),
                                "raw_public_b64": base64.b64encode(key.raw_public).decode()})

    def set_update(self, req):
        body = _body(req)
        if not isinstance(body.get("version"), str):
            raise HttpError(400, {"error": "invalid_body", "reason": "version"})
        package = base64.b64decode(body["package_b64"]) if "package_b64" in body else None
        self.update.set_release(body["version"], body.get("notes"), package, body.get("pub_date"),
                                bool(body.get("tamper")))
        return Reply.json(200, {"ok": True})

    def clear_update(self, req):
        with self.world.lock:
            self.world.release = None
        return Reply.json(200, {"ok": True})
