#!/usr/bin/env python3
"""Self-test of the fake backend: starts it on ephemeral ports and drives every endpoint group
once through real HTTP and HTTPS and through the control plane. Waits for states, never for
durations (the fake's own waits answer as soon as their condition holds).

usage: selftest.py [--server PATH]
       selftest.py --demo-data-generator PATH --bundle-gen PATH   (checks the demo data instead)
Exit status 0 when every case passed; prints 'N passed, N failed'."""

import argparse
import base64
import hashlib
import http.client
import io
import json
import os
import re
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import threading
import traceback
import urllib.parse
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from vexa_fake.keys import verify_ed25519  # noqa: E402
from vexa_fake.tutor import title_of  # noqa: E402

MARIA = "6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e"
JOSE = "7a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"
EXAM_ID = "3d7e9f10-2b4c-4d6e-8f00-112233445566"
CONV = "9e8d7c6b-5a49-4838-a726-15f4e3d2c1b0"
TIMEOUT = 30  # failsafe for every socket operation; never part of a case's logic


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_bundle():
    """A tiny valid exam bundle: two questions, one picture."""
    data = {
        "exam_code": "SELF", "version": 2, "version_major": 2, "version_minor": 1,
        "exam": {"id": EXAM_ID, "code": "SELF", "name": "Self-test exam", "short_name": "SELF"},
        "subjects": [{"id": "s0", "exam_id": EXAM_ID, "name": "Subject"}],
        "topics": [{"id": "t0", "subject_id": "s0", "name": "Topic zero"}],
        "subtopics": [{"id": "st0", "topic_id": "t0", "name": "Sub zero"}],
        "questions": [{"id": "q0", "topic_id": "t0", "stem": "Pick A", "stem_image_paths": ["pics/fig.png"]},
                      {"id": "q1", "subtopic_id": "st0", "stem": "Pick B and C", "question_type": "select_n",
                       "select_count": 2}],
        "question_options": [{"id": "q0-a", "question_id": "q0", "text": "A", "is_correct": True},
                             {"id": "q0-b", "question_id": "q0", "text": "B"},
                             {"id": "q1-a", "question_id": "q1", "text": "A"},
                             {"id": "q1-b", "question_id": "q1", "text": "B", "is_correct": True},
                             {"id": "q1-c", "question_id": "q1", "text": "C", "is_correct": True}],
        "handout_index": [{"id": "h0", "subject_id": "s0", "title": "Handout", "hash": "abc"}],
    }
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("data.json", json.dumps(data))
        z.writestr("images/pics/fig.png", b"\x89PNG\r\n\x1a\nfigure")
    return buf.getvalue()


BUNDLE = make_bundle()
EPISODE = b"OggS" + secrets.token_bytes(3000)
DOC = {"blocks": [{"type": "heading", "id": "b1", "h": "h1", "text": [{"v": "Title"}]},
                  {"type": "figure", "id": "b2", "h": "h2", "src": "images/fig2.png", "caption": []}]}
SEED = {
    "users": [{"id": MARIA, "email": "maria@example.com", "name": "Maria Santos", "provider": "google",
               "credits": 1240},
              {"id": JOSE, "email": "jose@example.com", "name": "Jose Reyes", "provider": "apple"}],
    "exams": [{"code": "SELF", "pvp_enabled": True, "bundles": [{"b64": base64.b64encode(BUNDLE).decode()}]}],
    "handouts": [{"id": "h0", "exam_code": "SELF", "hash": "abc", "contentVersion": 2, "doc": DOC,
                  "images": {"images/fig2.png": {"b64": base64.b64encode(b"\x89PNG\r\n\x1a\nfig2").decode()}},
                  "missing": ["images/gone.png"]},
                 {"id": "h1", "exam_code": "SELF", "doc": {"blocks": []}}],
    "narration": [{"handout_id": "h0", "b64": base64.b64encode(EPISODE).decode(), "durationMs": 4200,
                   "cues": {"cues": [{"t": 0, "block": "b1"}, {"t": 2.5, "block": "b2"}]}, "sourceDocHash": "abc"}],
    "announcements": [{"id": "a1", "title": "Welcome", "body": "Hello", "severity": "info",
                       "target_platform": "desktop", "updated_at": "2025-01-01T00:00:00Z"}],
    "conversations": [{"id": CONV, "title": "Blood pressure", "messages": []}],
}


class Fake:
    """One server process and a client for it."""

    def __init__(self, server, extra=()):
        self.state = tempfile.mkdtemp(prefix="vexa-fake-self-")
        self.proc = subprocess.Popen([sys.executable, server, "--state-dir", self.state, "--port", "0",
                                      "--storage-port", "0", *extra], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the fake backend ended before it was ready")
        self.info = json.loads(line)
        self.api = ("127.0.0.1", self.info["api_port"])
        self.tls = ssl.create_default_context(cafile=self.info["ca_file"])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=TIMEOUT)

    # -- plain requests ---------------------------------------------------------------------------
    def request(self, method, url, headers=(), body=None, conn=None):
        """(status, [(name, value)], body) with headers sent exactly in the given order."""
        split = urllib.parse.urlsplit(url)
        own = conn is None
        if own:
            conn = self.connect(url)
        target = split.path + ("?" + split.query if split.query else "")
        conn.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", split.netloc)
        for k, v in headers:
            conn.putheader(k, v)
        data = body
        if isinstance(body, (dict, list)):
            data = json.dumps(body).encode()
        if data is not None:
            conn.putheader("Content-Length", str(len(data)))
        conn.endheaders(data)
        resp = conn.getresponse()
        payload = resp.read()
        result = (resp.status, resp.getheaders(), payload)
        if own:
            conn.close()
        return result

    def connect(self, url):
        split = urllib.parse.urlsplit(url)
        if split.scheme == "https":
            return http.client.HTTPSConnection(split.hostname, split.port, timeout=TIMEOUT, context=self.tls)
        return http.client.HTTPConnection(split.hostname, split.port, timeout=TIMEOUT)

    def control(self, method, path, body=None):
        status, _, data = self.request(method, self.info["control_base"] + path,
                                       [("content-type", "application/json")], body)
        return status, (json.loads(data) if data else None)

    def ok(self, method, path, body=None):
        status, data = self.control(method, path, body)
        assert status == 200, (path, status, data)
        return data

    def api_call(self, method, path, token=None, body=None, extra=(), device=None):
        headers = []
        if token:
            headers.append(("authorization", "Bearer " + token))
        headers.append(("x-vexa-app-version", "0.1.0"))
        if body is not None:
            headers.append(("content-type", "application/json"))
        headers += list(extra)
        if device:
            headers.append(("x-vexa-device", device))
        status, hdrs, data = self.request(method, self.info["api_base"] + path, headers, body)
        try:
            parsed = json.loads(data) if data else None
        except ValueError:
            parsed = data
        return status, parsed, hdrs


def header(headers, name):
    return next((v for k, v in headers if k.lower() == name.lower()), None)


# ---------------------------------------------------------------------------------------------
def sign_in(fake, user=MARIA, provider="google"):
    """The whole browser flow in auto mode, then the PKCE exchange: returns the token reply."""
    verifier = b64url(secrets.token_bytes(32))
    challenge = b64url(hashlib.sha256(verifier.encode()).digest())
    state = b64url(secrets.token_bytes(16))
    fake.ok("POST", "/settings", {"auth_auto_user": user})
    site = fake.info["site_base"] + "/auth/desktop?" + urllib.parse.urlencode({"s": state})
    query = urllib.parse.urlencode([("provider", provider), ("redirect_to", site), ("code_challenge", challenge),
                                    ("code_challenge_method", "s256")])
    status, hdrs, _ = fake.request("GET", fake.info["auth_base"] + "/auth/v1/authorize?" + query)
    assert status == 302, status
    back = header(hdrs, "location")
    assert back.startswith(site + "&code="), back
    status, hdrs, _ = fake.request("GET", back)
    assert status == 302, status
    callback = urllib.parse.urlsplit(header(hdrs, "location"))
    assert (callback.scheme, callback.netloc, callback.path) == ("vexa", "auth", "/callback"), callback
    pairs = urllib.parse.parse_qsl(callback.query)
    assert pairs[0] == ("s", state) and pairs[1][0] == "code", pairs
    status, body, _ = token(fake, "pkce", {"auth_code": pairs[1][1], "code_verifier": verifier})
    assert status == 200, (status, body)
    return body


def token(fake, grant, body, key=None):
    headers = [("apikey", key or fake.info["publishable_key"]), ("content-type", "application/json")]
    status, _, data = fake.request("POST", fake.info["auth_base"] + "/auth/v1/token?grant_type=" + grant, headers, body)
    return status, (json.loads(data) if data else None), None


def register(fake, tok, identity="identity-" + secrets.token_hex(4)):
    status, body, _ = fake.api_call("POST", "/v1/register-desktop-install", tok,
                                    {"platform": "windows", "install_identity": identity, "device_model": "host",
                                     "os_version": "windows", "app_version": "0.1.0"})
    assert status == 200, (status, body)
    install_id = body["install_id"]
    status, body, _ = fake.api_call("POST", "/v1/premium-devices-register", tok,
                                    {"kind": "windows", "label": "host", "install_id": install_id})
    assert status == 200, (status, body)
    return identity, install_id, body["device"]["id"]


# -- cases --------------------------------------------------------------------------------------
def case_sign_in_page_and_pkce(fake):
    verifier = b64url(secrets.token_bytes(32))
    challenge = b64url(hashlib.sha256(verifier.encode()).digest())
    site = fake.info["site_base"] + "/auth/desktop?s=st4te"
    q = urllib.parse.urlencode([("provider", "apple"), ("redirect_to", site), ("code_challenge", challenge),
                                ("code_challenge_method", "s256")])
    # Interactive page: lists the seeded accounts; approving redirects to the site with a code.
    status, _, page = fake.request("GET", fake.info["auth_base"] + "/auth/v1/authorize?" + q)
    assert status == 200 and b"Maria Santos" in page, status
    flow = re.search(rb'name="flow" value="([^"]+)"', page).group(1).decode()
    form = urllib.parse.urlencode({"flow": flow, "user": JOSE}).encode()
    status, hdrs, _ = fake.request("POST", fake.info["auth_base"] + "/auth/v1/authorize/decide",
                                   [("content-type", "application/x-www-form-urlencoded")], form)
    assert status == 302
    code = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(header(hdrs, "location")).query))["code"]
    # The site page hands the outcome to the app through the deep link.
    status, _, html = fake.request("GET", header(hdrs, "location"))
    assert status == 200 and b"vexa://auth/callback?s=st4te&amp;code=" in html
    # A wrong API key and then a wrong verifier are refused; the refusal spends the code.
    assert token(fake, "pkce", {"auth_code": code, "code_verifier": verifier}, key="wrong")[0] == 401
    status, body, _ = token(fake, "pkce", {"auth_code": code, "code_verifier": b64url(secrets.token_bytes(32))})
    assert status == 400 and body["error_code"] == "bad_code_verifier", body
    status, body, _ = token(fake, "pkce", {"auth_code": code, "code_verifier": verifier})
    assert status == 400 and body["error_code"] == "flow_state_not_found", body
    # A redirect anywhere but the site's sign-in page is refused (no open redirect).
    evil = urllib.parse.urlencode([("provider", "google"), ("redirect_to", "https://evil.example/x"),
                                   ("code_challenge", challenge), ("code_challenge_method", "s256")])
    assert fake.request("GET", fake.info["auth_base"] + "/auth/v1/authorize?" + evil)[0] == 400
    # Auto mode and a correct verifier: a session with the user as the hosted service reports it.
    reply = sign_in(fake, JOSE, "apple")
    assert list(reply)[:5] == ["access_token", "token_type", "expires_in", "expires_at", "refresh_token"]
    user = reply["user"]
    assert user["id"] == JOSE and user["email"] == "jose@example.com"
    assert user["user_metadata"]["full_name"] == "Jose Reyes" and user["app_metadata"]["provider"] == "apple"


def case_declined_sign_in(fake):
    fake.ok("POST", "/settings", {"auth_auto_user": None, "auth_auto_error": "access_denied"})
    site = fake.info["site_base"] + "/auth/desktop?s=abc"
    q = urllib.parse.urlencode([("provider", "google"), ("redirect_to", site),
                                ("code_challenge", b64url(hashlib.sha256(b"x").digest())),
                                ("code_challenge_method", "s256")])
    status, hdrs, _ = fake.request("GET", fake.info["auth_base"] + "/auth/v1/authorize?" + q)
    status, hdrs, _ = fake.request("GET", header(hdrs, "location"))
    pairs = urllib.parse.parse_qsl(urllib.parse.urlsplit(header(hdrs, "location")).query)
    assert [k for k, _ in pairs] == ["s", "error", "error_description"] and pairs[1][1] == "access_denied", pairs
    fake.ok("POST", "/settings", {"auth_auto_error": None})


def case_refresh_and_logout(fake):
    first = sign_in(fake)
    status, second, _ = token(fake, "refresh_token", {"refresh_token": first["refresh_token"]})
    assert status == 200 and second["refresh_token"] != first["refresh_token"]
    status, body, _ = token(fake, "refresh_token", {"refresh_token": first["refresh_token"]})
    assert status == 400 and body["error_code"] == "refresh_token_already_used", body
    assert fake.api_call("GET", "/v1/app-config", second["access_token"])[0] == 200
    # An expired access token is refused by the API; the refresh token still works.
    fake.ok("POST", "/auth/expire", {"access_token": second["access_token"]})
    assert fake.api_call("GET", "/v1/app-config", second["access_token"])[:2] == (401, {"error": "unauthorized"})
    status, third, _ = token(fake, "refresh_token", {"refresh_token": second["refresh_token"]})
    assert status == 200
    # The state shows each session with the expiry of its newest access token.
    sessions = fake.ok("GET", "/state")["sessions"]
    assert [s["expires_at"] for s in sessions if not s["revoked"]][-1] == third["expires_at"], sessions
    headers = [("apikey", fake.info["publishable_key"]), ("Authorization", "Bearer " + third["access_token"])]
    status, _, body = fake.request("POST", fake.info["auth_base"] + "/auth/v1/logout?scope=local", headers)
    assert status == 204 and body == b""
    assert fake.api_call("GET", "/v1/app-config", third["access_token"])[0] == 401
    assert token(fake, "refresh_token", {"refresh_token": third["refresh_token"]})[0] == 400


def case_registration_and_app_config(fake):
    tok = sign_in(fake)["access_token"]
    identity, install_id, device = register(fake, tok)
    # The same identity registers to the same install; another user may not take it.
    status, body, _ = fake.api_call("POST", "/v1/register-desktop-install", tok,
                                    {"platform": "windows", "install_identity": identity, "device_model": "h",
                                     "os_version": "windows", "app_version": "0.1.0"})
    assert body == {"install_id": install_id}
    other = fake.ok("POST", "/auth/session", {"user_id": JOSE})["access_token"]
    status, body, _ = fake.api_call("POST", "/v1/register-desktop-install", other,
                                    {"platform": "windows", "install_identity": identity, "device_model": "h",
                                     "os_version": "windows", "app_version": "0.1.0"})
    assert (status, body) == (409, {"error": "install_bound_to_other_user"})
    status, body, _ = fake.api_call("POST", "/v1/register-desktop-install", tok, {"platform": "windows"})
    assert (status, body) == (400, {"error": "invalid_body", "reason": "install_identity"})
    status, body, _ = fake.api_call("POST", "/v1/premium-devices-register", tok,
                                    {"kind": "windows", "label": "h", "install_id": "nope"})
    assert (status, body) == (403, {"error": "install_invalid"})
    fake.ok("POST", "/settings", {"min_app_version": {"windows": "0.2.0"}})
    status, body, _ = fake.api_call("GET", "/v1/app-config", tok)
    assert status == 200 and body["min_app_version"]["windows"] == "0.2.0"
    fake.ok("POST", "/settings", {"enforce_min_version": True})
    status, body, _ = fake.api_call("GET", "/v1/app-config", tok)
    assert (status, body) == (426, {"error": "update_required", "min_version": "0.2.0"})
    fake.ok("POST", "/settings", {"enforce_min_version": False, "min_app_version": {"windows": ""}})
    status, body, _ = fake.api_call("POST", "/v1/premium-devices-remove", tok, {"device_id": device, "self": True})
    assert (status, body) == (200, {"ok": True})
    assert fake.api_call("GET", "/v1/app-handout?id=h0", tok, extra=[("x-vexa-platform", "windows")],
                         device=device)[:2] == (403, {"error": "device_revoked"})


def case_bundle_download_over_tls(fake):
    tok = sign_in(fake)["access_token"]
    identity, _, _ = register(fake, tok)
    status, body, _ = fake.api_call("POST", "/v1/list-available-exams", tok, {})
    exam = body["exams"][0]
    assert list(exam) == ["id", "code", "name", "short_name", "description", "content_version", "content_major",
                          "content_minor", "question_count", "pvp_enabled"], exam
    assert (exam["id"], exam["code"], exam["content_version"], exam["question_count"]) == (EXAM_ID, "SELF", 2, 2)
    status, ticket, _ = fake.api_call("POST", "/v1/request-bundle-download", tok,
                                      {"exam_code": "SELF", "requested_version": 2, "platform": "windows",
                                       "install_identity": identity})
    assert status == 200 and ticket["url"].startswith("https://") and ticket["version"] == 2, ticket
    # The storage certificate verifies against the generated CA (the default context checks it).
    status, hdrs, data = fake.request("GET", ticket["url"])
    assert status == 200 and ticket["checksum"] == "sha256:" + hashlib.sha256(data).hexdigest()
    assert header(hdrs, "content-length") == str(len(BUNDLE))
    # Without the CA the same URL fails the TLS handshake.
    bare = http.client.HTTPSConnection("127.0.0.1", fake.info["storage_port"], timeout=TIMEOUT,
                                       context=ssl.create_default_context())
    try:
        bare.request("GET", "/")
        raise AssertionError("untrusted certificate accepted")
    except ssl.SSLCertVerificationError:
        pass
    # A tampered, a foreign and an expired token are refused.
    tampered = ticket["url"][:-3] + ("AAA" if not ticket["url"].endswith("AAA") else "BBB")
    assert fake.request("GET", tampered)[0] == 400
    other = fake.ok("POST", "/storage/sign", {"bucket": "vexa-content-bundles", "path": "SELF/v9.zip"})["url"]
    token_only = urllib.parse.parse_qs(urllib.parse.urlsplit(other).query)["token"][0]
    foreign = ticket["url"].split("?")[0] + "?token=" + token_only
    assert fake.request("GET", foreign)[0] == 400
    expired = fake.ok("POST", "/storage/sign", {"bucket": "vexa-content-bundles", "path": "SELF/v2.zip",
                                                "expires_in": -1})["url"]
    status, _, data = fake.request("GET", expired)
    assert status == 400 and json.loads(data)["message"] == "jwt expired"
    status, body, _ = fake.api_call("POST", "/v1/request-bundle-download", tok,
                                    {"exam_code": "SELF", "requested_version": 2, "platform": "windows",
                                     "install_identity": "unregistered"})
    assert (status, body) == (403, {"error": "install_invalid"})


def case_handouts_and_narration(fake):
    tok = sign_in(fake)["access_token"]
    _, _, device = register(fake, tok)
    platform = [("x-vexa-platform", "windows")]
    assert fake.api_call("GET", "/v1/app-handout?id=h0", tok, extra=platform)[:2] == (403, {"error": "device_unknown"})
    status, body, _ = fake.api_call("GET", "/v1/app-handout?id=h0", tok, extra=platform, device=device)
    assert status == 200 and list(body) == ["id", "hash", "contentVersion", "doc", "images", "missing"], body
    assert body["doc"] == DOC and body["missing"] == ["images/gone.png"] and body["contentVersion"] == 2
    status, _, data = fake.request("GET", body["images"]["images/fig2.png"])
    assert status == 200 and data == b"\x89PNG\r\n\x1a\nfig2"
    assert fake.api_call("GET", "/v1/app-handout?id=nope", tok, extra=platform, device=device)[:2] == \
        (404, {"error": "handout_gone"})
    status, index, _ = fake.api_call("GET", "/v1/app-handout-audio-index?exam=" + EXAM_ID, tok, extra=platform,
                                     device=device)
    sha = hashlib.sha256(EPISODE).hexdigest()
    assert index == {"enabled": True, "items": [{"handoutId": "h0", "sha256": sha, "durationMs": 4200,
                                                 "stale": False}]}, index
    status, ticket, _ = fake.api_call("GET", "/v1/app-handout-audio?id=h0&retry=1", tok, extra=platform,
                                      device=device)
    assert status == 200 and ticket["bytes"] == len(EPISODE) and ticket["sha256"] == sha
    assert ticket["cues"]["cues"][1] == {"t": 2.5, "block": "b2"}
    status, _, data = fake.request("GET", ticket["url"])
    assert status == 200 and hashlib.sha256(data).hexdigest() == sha
    assert fake.api_call("GET", "/v1/app-handout-audio?id=h1", tok, extra=platform, device=device)[:2] == \
        (404, {"error": "no_audio"})
    assert fake.api_call("GET", "/v1/app-handout-audio?id=zz", tok, extra=platform, device=device)[:2] == \
        (404, {"error": "handout_gone"})


def case_reports(fake):
    tok = fake.ok("POST", "/auth/session", {"user_id": JOSE})["access_token"]
    fake.ok("POST", "/settings", {"report_daily_limit": 2})
    q = {"question_id": "q0", "exam_id": EXAM_ID, "content_version": 2, "reason": "wrong_answer_key",
         "comment": "Key looks wrong", "selected_option_id": "q0-b", "selected_option_ids": ["q0-b"],
         "was_correct": False}
    status, body, _ = fake.api_call("POST", "/v1/report-question", tok, q)
    assert status == 200 and body["status"] == "received"
    assert fake.api_call("POST", "/v1/report-question", tok, q)[1] == {"ok": True, "status": "already_reported"}
    assert fake.api_call("POST", "/v1/report-question", tok, dict(q, reason="spam"))[:2] == \
        (400, {"error": "invalid_body", "reason": "reason"})
    h = {"handout_id": "h0", "block_id": "b1", "block_hash": "h1", "doc_hash": "abc", "content_version": 2,
         "online": True, "target": "text", "reason": "typo_or_wording", "quote": "Title", "anchor": {"i": 0}}
    assert fake.api_call("POST", "/v1/report-handout", tok, h)[0] == 200
    assert fake.api_call("POST", "/v1/report-handout", tok, dict(h, block_id="B1"))[:2] == \
        (400, {"error": "invalid_body", "reason": "block_id"})
    assert fake.api_call("POST", "/v1/report-question", tok, dict(q, question_id="q1"))[:2] == \
        (429, {"error": "daily_limit_reached"})
    reports = fake.ok("GET", "/state")["reports"]
    assert [r["kind"] for r in reports] == ["question", "handout"]


def case_sync(fake):
    tok = fake.ok("POST", "/auth/session", {"user_id": JOSE})["access_token"]
    _, _, dev = register(fake, tok, "identity-sync-" + secrets.token_hex(4))
    call = lambda path, body: fake.api_call("POST", path, tok, body, device=dev)
    # Another device's rows, then a first pull in pages of 2.
    rows = [{"kind": "sessions", "id": "s%d" % i, "data": {"id": "s%d" % i, "updatedAt": i}} for i in range(3)]
    rows.append({"kind": "handoutInk", "id": "h 1", "data": {"handoutId": "h", "surfaceId": "1"}})
    fake.ok("POST", "/sync/rows", {"user_id": JOSE, "rows": rows})
    status, page, _ = call("/v1/premium-sync-pull", {"cursor": 0, "epoch": None, "limit": 2})
    assert status == 200 and page["epoch"] == 1 and page["has_more"] is True, page
    assert [r["id"] for r in page["rows"]] == ["s0", "s1"] and page["cursor"] == 2
    assert page["server_time"].endswith("Z")
    page = call("/v1/premium-sync-pull", {"cursor": 2, "epoch": 1, "limit": 2})[1]
    assert [r["id"] for r in page["rows"]] == ["s2", "h 1"] and page["has_more"] is False and page["cursor"] == 4
    page = call("/v1/premium-sync-pull", {"cursor": 0, "epoch": 1, "limit": 500, "kinds": ["handoutInk"]})[1]
    assert [r["id"] for r in page["rows"]] == ["h 1"] and page["cursor"] == 4
    # Push: taken, cursor handed back while nobody else wrote in between.
    reply = call("/v1/premium-sync-push", {"epoch": 1, "cursor": 4, "rows": [
        {"kind": "sessions", "id": "mine", "data": {"id": "mine", "t": ["é\"\n", {"n": 2.5}]}},
        {"kind": "sessions", "id": "big", "data": {"id": "big", "t": "x" * 300000}},
        {"kind": "sessions", "id": "b", "data": {"id": "b", "text": {"$blob": "0" * 64}}}]})[1]
    assert reply["cursor"] == 5 and [r["reason"] for r in reply["rejected"]] == ["too_large", "blob_missing"], reply
    # A pushed version comes back as it was sent, through pull, fetch and the state.
    mine = {"kind": "sessions", "id": "mine", "data": {"id": "mine", "t": ["é\"\n", {"n": 2.5}]}, "seq": 5}
    assert call("/v1/premium-sync-pull", {"cursor": 4, "epoch": 1, "limit": 5})[1]["rows"] == [mine]
    assert call("/v1/premium-sync-fetch", {"epoch": 1, "keys": [{"kind": "sessions", "id": "mine"}]})[1]["rows"] == [mine]
    state = fake.ok("GET", "/sync/state?user_id=" + JOSE)["rows"]
    assert [r["data"] for r in state if r["id"] == "mine"] == [mine["data"]]
    # A BlobRef whose key is written with an escape is one all the same; a request with a
    # malformed row is refused whole, storing none of its rows.
    escaped = b'{"epoch":1,"cursor":5,"rows":[{"kind":"sessions","id":"e","data":{"t":{"\\u0024blob":"%s"}}}]}' % (
        b"0" * 64)
    reply = call("/v1/premium-sync-push", escaped)[1]
    assert reply["cursor"] == 5 and [r["reason"] for r in reply["rejected"]] == ["blob_missing"], reply
    status, body, _ = call("/v1/premium-sync-push", {"epoch": 1, "cursor": 5, "rows": [
        {"kind": "sessions", "id": "early", "data": {}}, {"kind": "sessions", "id": "bad", "data": []}]})
    assert (status, body) == (400, {"error": "invalid_body", "reason": "rows"}), body
    assert "early" not in [r["id"] for r in fake.ok("GET", "/sync/state?user_id=" + JOSE)["rows"]]
    fake.ok("POST", "/sync/rows", {"user_id": JOSE, "rows": [{"kind": "sessions", "id": "s0", "data": {"v": 2}}]})
    reply = call("/v1/premium-sync-push", {"epoch": 1, "cursor": 5, "rows": [
        {"kind": "sessions", "id": "s0", "data": {"v": 1}}, {"kind": "sessions", "id": "m2", "data": {}}]})[1]
    assert "cursor" not in reply and [m["data"] for m in reply["merged"]] == [{"v": 2}], reply
    # Targeted fetch, blobs, epoch change.
    reply = call("/v1/premium-sync-fetch", {"epoch": 1, "keys": [{"kind": "sessions", "id": "s1"},
                                                                  {"kind": "sessions", "id": "zz"}]})[1]
    assert [r["id"] for r in reply["rows"]] == ["s1"] and reply["missing"] == [{"kind": "sessions", "id": "zz"}]
    sha = fake.ok("POST", "/sync/blobs", {"user_id": JOSE, "texts": ["long text"]})["shas"][0]
    assert call("/v1/premium-blobs-has", {"sha256s": [sha, "1" * 64]})[1] == {"present": [sha]}
    url = call("/v1/premium-blobs-download", {"sha256": sha})[1]["url"]
    assert url.startswith("https://") and fake.request("GET", url)[2] == b"long text"
    data = b"picture bytes"
    up = call("/v1/premium-blobs-upload", {"sha256": hashlib.sha256(data).hexdigest(), "size_bytes": len(data),
                                           "content_type": "image/png"})[1]
    assert fake.request("PUT", up["url"], list(up["headers"].items()), data)[0] == 200
    assert call("/v1/premium-blobs-confirm", {"sha256": hashlib.sha256(data).hexdigest()})[0] == 200
    assert call("/v1/premium-blobs-download", {"sha256": "2" * 64})[0] == 404
    assert fake.ok("POST", "/sync/epoch", {"user_id": JOSE}) == {"epoch": 2}
    status, body, _ = call("/v1/premium-sync-push", {"epoch": 1, "cursor": 0, "rows": []})
    assert (status, body) == (409, {"error": "full_resync_required", "epoch": 2})
    page = call("/v1/premium-sync-pull", {"cursor": 7, "epoch": 1, "limit": 500})[1]
    assert page["epoch"] == 2 and page["rows"] == []
    assert call("/v1/premium-sync-pull", {"cursor": 0, "epoch": None, "limit": 500})[0] == 200
    assert fake.api_call("POST", "/v1/premium-sync-pull", tok, {"cursor": 0, "epoch": None, "limit": 5})[0] == 403


def case_push_in_desktop_form(fake):
    """The desktop writes its push requests compactly in one fixed member order; such a request
    is read straight from its text and answers exactly as any other form."""
    tok = fake.ok("POST", "/auth/session", {"user_id": MARIA})["access_token"]
    _, _, dev = register(fake, tok, "identity-form-" + secrets.token_hex(4))
    call = lambda path, body: fake.api_call("POST", path, tok, body, device=dev)
    page = call("/v1/premium-sync-pull", {"cursor": 0, "epoch": None, "limit": 1000})[1]
    epoch, cursor = page["epoch"], page["cursor"]
    compact = lambda obj: json.dumps(obj, separators=(",", ":"), ensure_ascii=False)
    rows = [
        {"kind": "sessions", "id": "d1", "data": {"id": "d1", "n": 1e15, "s": "\u00e9\"\n", "z": [1.5, {"b": None}]}},
        {"kind": "handoutInk", "id": "h9 1", "data": {"handoutId": "h9", "surfaceId": "1"}, "base": "a" * 64},
        {"kind": "sessions", "id": "d2", "data": {"id": "d2", "t": "x" * 40000}},   # measured, within the limit
        {"kind": "sessions", "id": "d3", "data": {"id": "d3", "t": "x" * 300000}},  # too large
        {"kind": "sessions", "id": "d4", "data": {"id": "d4", "p": {"$blob": "1" * 64}}},
    ]
    text = '{"epoch":%d,"cursor":%d,"rows":[%s]}' % (epoch, cursor, ",".join(compact(r) for r in rows))
    # The number 1e15 (written 1e15 by a compact writer) grows when re-encoded: the size rule holds.
    text = text.replace("1000000000000000.0", "1e15")
    status, reply, _ = call("/v1/premium-sync-push", text.encode())
    assert status == 200, reply
    assert reply["rejected"] == [{"index": 3, "reason": "too_large"}, {"index": 4, "reason": "blob_missing"}], reply
    assert reply["merged"] == [] and reply["cursor"] == cursor + 3, reply
    pulled = call("/v1/premium-sync-pull", {"cursor": cursor, "epoch": epoch, "limit": 10})[1]["rows"]
    assert [(r["id"], r["data"]) for r in pulled] == [(r["id"], r["data"]) for r in rows[:3]], pulled
    # Kept as sent: the pulled row carries the pushed text itself.
    headers = [("authorization", "Bearer " + tok), ("x-vexa-app-version", "0.1.0"),
               ("content-type", "application/json"), ("x-vexa-device", dev)]
    raw = fake.request("POST", fake.info["api_base"] + "/v1/premium-sync-pull", headers,
                       {"cursor": cursor, "epoch": epoch, "limit": 1})[2]
    assert b'"data":{"id":"d1","n":1e15,' in raw, raw
    # An all-ASCII request (sizes read from the text): rows at the limit and one byte past it,
    # with a "$" and a "\\" that make no BlobRef.
    cursor += 3
    rows = [{"kind": "sessions", "id": "a%d" % n, "data": {"id": "a%d" % n, "t": "$\\" + "x" * n}}
            for n in (32700, 262118, 262119)]
    text = '{"epoch":%d,"cursor":%d,"rows":[%s]}' % (epoch, cursor, ",".join(compact(r) for r in rows))
    status, reply, _ = call("/v1/premium-sync-push", text.encode())
    assert status == 200 and reply["rejected"] == [{"index": 2, "reason": "too_large"}], reply
    assert reply["cursor"] == cursor + 2, reply
    pulled = call("/v1/premium-sync-pull", {"cursor": cursor, "epoch": epoch, "limit": 10})[1]["rows"]
    assert [r["data"] for r in pulled] == [r["data"] for r in rows[:2]]
    fetched = call("/v1/premium-sync-fetch", {"epoch": epoch, "keys": [{"kind": "sessions", "id": "a32700"}]})[1]
    assert [r["data"] for r in fetched["rows"]] == [rows[0]["data"]], fetched
    # Malformed rows in the same form are refused whole, as in any other form.
    for bad, reason in [('{"kind":"sessions","id":"e1","data":[]}', "rows"),
                        ('{"kind":"sessions","id":"e1","data":{"a":}}', None)]:
        status, body, _ = call("/v1/premium-sync-push",
                               ('{"epoch":%d,"cursor":%d,"rows":[%s]}' % (epoch, cursor, bad)).encode())
        expected = {"error": "invalid_body", "reason": reason} if reason else {"error": "invalid_json"}
        assert (status, body) == (400, expected), (bad, status, body)
    status, body, _ = call("/v1/premium-sync-push", ('{"epoch":%d,"cursor":0,"rows":[]}' % (epoch + 1)).encode())
    assert (status, body) == (409, {"error": "full_resync_required", "epoch": epoch}), body
    assert "e1" not in [r["id"] for r in fake.ok("GET", "/sync/state?user_id=" + MARIA)["rows"]]


def case_forwarded(fake):
    tok = fake.ok("POST", "/auth/session", {"user_id": MARIA})["access_token"]
    assert fake.api_call("GET", "/v1/announcements", tok)[1]["announcements"][0]["id"] == "a1"
    assert fake.api_call("GET", "/v1/ai-credits", tok)[1]["balance"] == 1240
    status, body, _ = fake.api_call("GET", "/v1/web-tutor-conversation?id=%s&exam=%s" % (CONV, EXAM_ID), tok)
    assert status == 200 and body["conversation"]["title"] == "Blood pressure" and body["thread"]["items"] == []
    assert fake.api_call("GET", "/v1/web-tutor-conversation?id=" + CONV.replace("9", "8"), tok)[0] == 404
    assert fake.api_call("POST", "/v1/web-tutor-op", tok, {"op": "rename", "id": CONV, "title": "BP"})[1] == {"ok": True}
    assert fake.api_call("GET", "/v1/web-tutor-conversation?id=" + CONV, tok)[1]["conversation"]["title"] == "BP"
    status, data, hdrs = fake.api_call("POST", "/v1/web-tutor-diagram", tok, {"code": "graph TD; A-->B"})
    assert status == 200 and header(hdrs, "content-type") == "image/png" and data.startswith(b"\x89PNG\r\n\x1a\n")
    # Deleting the account ends every session of it.
    gone = fake.ok("POST", "/seed", {"users": [{"id": "0d000000-0000-4000-8000-000000000001", "name": "Gone"}]})
    assert gone == {"ok": True}
    tok2 = fake.ok("POST", "/auth/session", {"user_id": "0d000000-0000-4000-8000-000000000001"})
    assert fake.api_call("POST", "/v1/delete-account", tok2["access_token"], {})[1] == {"ok": True}
    assert fake.api_call("GET", "/v1/ai-credits", tok2["access_token"])[0] == 401
    assert token(fake, "refresh_token", {"refresh_token": tok2["refresh_token"]})[0] == 400


def case_tutor(fake):
    tok = fake.ok("POST", "/auth/session", {"user_id": MARIA})["access_token"]
    status, home, _ = fake.api_call("GET", "/v1/web-tutor?exam=" + EXAM_ID, tok)
    assert status == 200 and home["exam"]["id"] == EXAM_ID and home["conversations"][0]["id"] == CONV
    assert [m["key"] for m in home["modes"]] == ["general", "explain", "drill"]
    status, stream, hdrs = fake.api_call("POST", "/v1/web-tutor-turn", tok, {"text": "Why?"})
    assert status == 200 and header(hdrs, "content-type") == "text/event-stream"
    events = [b.split("\n") for b in stream.decode().split("\n\n") if b]
    assert events[0][0] == "event: conversation" and events[-1][0] == "event: usage", events
    assert events[1] == ["event: delta", 'data: {"t":"You "}'], events
    # A conversation the app pushed as synced rows is known once pushed, with its messages.
    pushed = "3c1d0000-0000-4000-8000-000000000042"
    assert fake.api_call("GET", "/v1/web-tutor-conversation?id=" + pushed, tok)[0] == 404
    _, _, dev = register(fake, tok, "identity-tutor-" + secrets.token_hex(4))
    status, _, _ = fake.api_call("POST", "/v1/premium-sync-push", tok, {"epoch": 1, "cursor": 0, "rows": [
        {"kind": "tutorConversations", "id": pushed, "data": {"title": "Question help", "questionRef": "q:q0"}},
        {"kind": "tutorMessages", "id": "m1", "data": {"conversationId": pushed, "role": "assistant", "body": "Hi"}}]},
        device=dev)
    assert status == 200
    status, view, _ = fake.api_call("GET", "/v1/web-tutor-conversation?id=" + pushed, tok)
    assert status == 200 and view["conversation"]["questionHelp"] is True, view
    assert view["thread"]["items"] == [{"id": pushed + "-0", "kind": "ai", "text": "Hi"}], view
    auth = [("authorization", "Bearer " + tok), ("x-vexa-app-version", "0.1.0")]
    url = fake.info["api_base"] + "/v1/web-tutor-attachment?kind=image&name=a+b.png"
    status, _, data = fake.request("POST", url, auth + [("content-type", "image/png")], b"\x89PNG")
    assert status == 200 and json.loads(data)["name"] == "a b.png" and json.loads(data)["bytes"] == 4
    status, _, _ = fake.request("POST", url, auth + [("content-type", "application/pdf")], b"%PDF")
    assert status == 415
    # A new conversation's title: spaces folded, cut at a whole word, end punctuation dropped, then an ellipsis.
    for text, title in [
        ("  Why   is it?  ", "Why is it?"),
        ("x" * 40, "x" * 40),
        ("How are leases classified, and what is the right-of-use asset?", "How are leases classified, and what is…"),
        ("Depreciation methods compared: straight, declining", "Depreciation methods compared…"),
        ("y" * 45, "y" * 40 + "…"),
    ]:
        assert title_of(text) == title, (text, title_of(text))


def case_duel(fake):
    """A ranked match against the scripted opponent, played to its end through the event stream."""
    tok = fake.ok("POST", "/auth/session", {"user_id": MARIA})["access_token"]
    fake.ok("POST", "/duel", {"confirm_ms": 0, "answer_ms": 50, "correct": [True],
                              "rules": {"questionCount": 2, "perQuestionMs": 400, "countdownMs": 50,
                                        "revealMs": 50, "pointsMs": 50}})
    status, lobby, _ = fake.api_call("GET", "/v1/web-pvp?exam=" + EXAM_ID, tok)
    assert status == 200 and lobby["enabled"] and lobby["rank"]["rank"] is None, lobby
    _, queued, _ = fake.api_call("POST", "/v1/web-pvp-action", tok, {"action": "enqueue", "exam": EXAM_ID})
    match = queued["matchId"]
    assert queued["status"] == "matched", queued
    _, view, _ = fake.api_call("POST", "/v1/web-pvp-action", tok, {"action": "view", "match_id": match})
    assert view["status"] == "pairing" and view["oppConfirmed"], view
    kinds = play_match(fake, tok, match)
    assert kinds[:2] == ["confirm", "question"] and kinds[-1] == "finished", kinds
    # The stream ends with "done" naming the cursor reached: the last event's "at", else "since".
    blocks = stream_events(fake, tok, {"match_id": match})
    last_at = [d for name, d in blocks if name == "event"][-1]["at"]
    assert blocks[-1] == ("done", {"cursor": last_at}), blocks[-1]
    assert stream_events(fake, tok, {"match_id": match, "since": last_at})[1:] == [("done", {"cursor": last_at})]
    _, ladder, _ = fake.api_call("GET", "/v1/web-pvp-ladder?exam=" + EXAM_ID, tok)
    assert any(e["me"] for e in ladder["entries"]) and ladder["me"]["rank"] is not None, ladder


def stream_events(fake, tok, body):
    """The (name, data) of every event of one duel event stream, in order."""
    status, stream, _ = fake.api_call("POST", "/v1/web-pvp-events", tok, body)
    assert status == 200, status
    return [(b.split("\n")[0][len("event: "):], json.loads(b.split("data: ", 1)[1]))
            for b in stream.decode().split("\n\n") if b.startswith("event: ")]


def play_match(fake, tok, match):
    """Accepts a paired match and answers each round with its first option until the stream
    shows the match finished; answers the types of the match's events."""
    fake.api_call("POST", "/v1/web-pvp-action", tok, {"action": "confirm", "match_id": match, "accept": True})
    deadline = time.monotonic() + TIMEOUT
    answered = set()
    kinds = []
    while time.monotonic() < deadline and "finished" not in kinds:
        _, view, _ = fake.api_call("POST", "/v1/web-pvp-action", tok, {"action": "view", "match_id": match})
        i = view["index"]
        if view["status"] == "active" and i not in answered:
            status, q, _ = fake.api_call("POST", "/v1/web-pvp-question", tok, {"match_id": match, "index": i})
            if status == 200:
                fake.api_call("POST", "/v1/web-pvp-action", tok,
                              {"action": "submit", "match_id": match, "index": i, "picks": [q["options"][0]["id"]]})
                answered.add(i)
        status, stream, _ = fake.api_call("POST", "/v1/web-pvp-events", tok, {"match_id": match})
        kinds = [json.loads(b.split("data: ", 1)[1])["type"] for b in stream.decode().split("\n\n")
                 if b.startswith("event: event")]
    return kinds


def case_duel_challenges(fake):
    """Friend challenges: fresh codes, their status, every outcome of joining one, cancel, expiry,
    decline, and the scripted friend joining after a delay into an unranked match."""
    maria = fake.ok("POST", "/auth/session", {"user_id": MARIA})["access_token"]
    jose = fake.ok("POST", "/auth/session", {"user_id": JOSE})["access_token"]
    fake.ok("POST", "/duel", {"confirm_ms": 0, "answer_ms": 50, "correct": [False], "label_style": "number",
                              "rules": {"questionCount": 2, "perQuestionMs": 400, "countdownMs": 50,
                                        "revealMs": 50, "pointsMs": 50}})

    def act(tok, body):
        return fake.api_call("POST", "/v1/web-pvp-action", tok, body)[:2]

    def create(tok):
        status, body = act(tok, {"action": "create_challenge", "exam": EXAM_ID})
        assert status == 200 and re.fullmatch(r"[A-Z0-9]{6}", body["code"]) and body["expiresAt"], body
        return body["code"]

    def status_of(tok, code):
        return act(tok, {"action": "challenge_status", "code": code})[1]

    first, second = create(maria), create(maria)
    assert first != second
    assert status_of(maria, first)["status"] == "cancelled", "a newer challenge calls off the older"
    waiting = status_of(maria, second)
    assert waiting["status"] == "waiting" and set(waiting) == {"status", "expiresAt"}, waiting
    assert act(jose, {"action": "challenge_status", "code": second}) == (404, {"error": "not_found"})
    assert act(jose, {"action": "accept_challenge", "code": "ab-1"}) == (400, {"error": "invalid_field", "reason": "code"})
    for tok, code, outcome in [(maria, second, "self"), (jose, "ZZZZZZ", "not_found"), (jose, first, "not_found")]:
        assert act(tok, {"action": "accept_challenge", "code": code}) == (200, {"status": outcome}), (code, outcome)
    fake.ok("POST", "/duel", {"no_questions": True})
    assert act(jose, {"action": "accept_challenge", "code": second}) == (200, {"status": "no_questions"})
    assert act(jose, {"action": "create_challenge", "exam": EXAM_ID}) == (409, {"error": "no_questions"})
    fake.ok("POST", "/duel", {"no_questions": False})

    # Jose joins in lower case: each side gets an unranked match against the other's name.
    status, joined = act(jose, {"action": "accept_challenge", "code": second.lower()})
    assert status == 200 and joined["status"] == "matched" and joined["opponentName"] == "Maria Santos", joined
    accepted = status_of(maria, second)
    assert accepted["status"] == "accepted" and accepted["opponentName"] == "Jose Reyes", accepted
    assert act(jose, {"action": "accept_challenge", "code": second}) == (200, {"status": "not_found"})
    view = act(jose, {"action": "view", "match_id": joined["matchId"]})[1]
    assert view["ranked"] is False and view["status"] == "pairing", view
    # Busy while that match is open; declining it calls off Maria's side too.
    third = create(maria)
    assert act(jose, {"action": "accept_challenge", "code": third}) == (200, {"status": "busy"})
    act(jose, {"action": "confirm", "match_id": joined["matchId"], "accept": False})
    hers = act(maria, {"action": "view", "match_id": accepted["matchId"]})[1]
    assert hers["status"] == "abandoned", hers
    events = fake.ok("GET", "/duel")["matches"]
    declined = [e for m in events if m["id"] == accepted["matchId"] for e in m["events"]]
    assert declined[-1]["type"] == "declined" and declined[-1]["byMe"] is False, declined

    # Releasing the duel session cancels a waiting challenge; a code past its time is expired.
    act(maria, {"action": "release", "session_token": "st-x"})
    assert status_of(maria, third)["status"] == "cancelled"
    assert act(jose, {"action": "accept_challenge", "code": third}) == (200, {"status": "not_found"})
    stale = fake.ok("POST", "/duel/challenge", {"user_id": MARIA, "exam": EXAM_ID, "ttl_ms": 0})["code"]
    assert act(jose, {"action": "accept_challenge", "code": stale}) == (200, {"status": "expired"})
    assert status_of(maria, stale)["status"] == "expired"
    assert fake.control("POST", "/duel/friend", {"code": "NOPE22"})[0] == 404

    # The scripted friend joins after its delay; the match plays out unranked.
    _, before, _ = fake.api_call("GET", "/v1/web-pvp-ladder?exam=" + EXAM_ID, maria)
    code = create(maria)
    assert fake.ok("POST", "/duel/friend", {"code": code, "delay_ms": 150, "name": "Bea"})["status"] == "waiting"
    deadline = time.monotonic() + TIMEOUT
    while status_of(maria, code)["status"] == "waiting" and time.monotonic() < deadline:
        time.sleep(0.02)
    friend = status_of(maria, code)
    assert friend["status"] == "accepted" and friend["opponentName"] == "Bea", friend
    kinds = play_match(fake, maria, friend["matchId"])
    assert kinds[0] == "confirm" and kinds[-1] == "finished", kinds
    q = fake.api_call("POST", "/v1/web-pvp-question", maria, {"match_id": friend["matchId"], "index": 0})[1]
    assert q["labelStyle"] == "number", q
    done = act(maria, {"action": "view", "match_id": friend["matchId"]})[1]
    assert done["status"] == "finished" and done["rank"] is None and done["ranked"] is False, done
    _, after, _ = fake.api_call("GET", "/v1/web-pvp-ladder?exam=" + EXAM_ID, maria)
    assert after["entries"] == before["entries"] and after["me"]["rank"] == before["me"]["rank"], (before, after)
    fake.ok("POST", "/duel", {"label_style": "letter", "rules": {"perQuestionMs": 12000}})


def case_community(fake):
    tok = fake.ok("POST", "/auth/session", {"user_id": MARIA})["access_token"]
    lid = "5a1e0000-0000-4000-8000-0000000000c1"
    listing = {"id": lid, "exam_id": EXAM_ID, "title": "Vitals", "subject_name": "Care", "cards": [["HR", "60-100"]]}
    fake.ok("POST", "/community/listings", {"listings": [listing]})
    _, shelves, _ = fake.api_call("GET", "/v1/community-shelves?exam_id=" + EXAM_ID + "&packs=1", tok)
    assert shelves["shelves"][0]["subject_name"] == "Care", shelves
    _, found, _ = fake.api_call("GET", "/v1/community-catalog?exam_id=" + EXAM_ID + "&q=vit&limit=24&packs=1", tok)
    assert [x["id"] for x in found["items"]] == [lid], found
    status, got, _ = fake.api_call("POST", "/v1/web-bayanihan-get", tok, {"listingId": lid, "update": False})
    assert status == 200 and got["status"] == "added" and got["kind"] == "deck", got
    rows = fake.ok("GET", "/sync/state?user_id=" + MARIA)["rows"]
    assert any(r["kind"] == "flashcardDecks" and r["data"]["sourceListingId"] == lid for r in rows), rows
    decks = lambda: sorted(r["id"] for r in fake.ok("GET", "/sync/state?user_id=" + MARIA)["rows"]  # noqa: E731
                           if r["kind"] == "flashcardDecks" and r["data"]["sourceListingId"] == lid)
    held = decks()
    # Held at the listing's version: "added", naming the copy held; nothing is copied again.
    _, again, _ = fake.api_call("POST", "/v1/web-bayanihan-get", tok, {"listingId": lid, "update": False})
    assert again == {"status": "added", "kind": "deck", "id": got["id"]}, (again, got)
    assert decks() == held == [got["id"]], (decks(), held)
    # A newer version: offered first, copied when asked for.
    fake.ok("POST", "/community/listings", {"listings": [dict(listing, version=2)]})
    _, offer, _ = fake.api_call("POST", "/v1/web-bayanihan-get", tok, {"listingId": lid, "update": False})
    assert offer == {"status": "update_available", "kind": "deck", "id": got["id"]}, offer
    _, updated, _ = fake.api_call("POST", "/v1/web-bayanihan-get", tok, {"listingId": lid, "update": True})
    assert updated["status"] == "updated" and updated["kind"] == "deck" and updated["id"] in decks(), updated
    _, last, _ = fake.api_call("POST", "/v1/web-bayanihan-get", tok, {"listingId": lid, "update": False})
    assert last == {"status": "added", "kind": "deck", "id": updated["id"]}, last
    _, report, _ = fake.api_call("POST", "/v1/community-report", tok, {"listing_id": lid, "reason": "spam"})
    _, report2, _ = fake.api_call("POST", "/v1/community-report", tok, {"listing_id": lid, "reason": "spam"})
    assert (report["status"], report2["status"]) == ("received", "already_reported")


def case_guided_quiz(fake):
    tok = fake.ok("POST", "/auth/session", {"user_id": MARIA})["access_token"]
    status, body, _ = fake.api_call("POST", "/v1/web-tutor-quiz", tok,
                                    {"conversationId": CONV, "toolCallId": "call-1", "exam": EXAM_ID})
    assert status == 200 and body["status"] == "ok", body
    quiz_id = body["quizId"]
    status, view, _ = fake.api_call("GET", "/v1/web-quiz?id=" + quiz_id, tok)
    assert status == 200 and view["mode"] == "guided" and view["exam"]["code"] == "SELF" and "access" in view
    assert view["guided"] == {"conversationId": CONV, "toolCallId": "call-1", "phase": "pre"}
    q0 = next(i for i in view["items"] if i["id"] == "q0")
    assert "/storage/v1/object/sign/vexa-content-assets/SELF/fig.png?token=" in q0["stemImages"][0]
    assert fake.request("GET", q0["stemImages"][0])[0] == 200
    status, reply, _ = fake.api_call("POST", "/v1/web-quiz-answer", tok,
                                     {"id": quiz_id, "index": q0["index"], "picks": ["q0-a"], "submit": True})
    assert status == 200 and reply["item"]["key"]["correctIds"] == ["q0-a"] and reply["item"]["key"]["fullMarks"]
    status, done, _ = fake.api_call("POST", "/v1/web-quiz-finish", tok, {"id": quiz_id, "tz": "Asia/Manila"})
    assert status == 200 and done["status"] == "finished" and done["result"]["answered"] == 1
    again = fake.api_call("POST", "/v1/web-tutor-quiz", tok, {"conversationId": CONV, "toolCallId": "call-1"})[1]
    assert again == {"status": "finished", "quizId": quiz_id}
    other = fake.api_call("POST", "/v1/web-tutor-quiz", tok, {"conversationId": CONV, "toolCallId": "call-2",
                                                              "exam": EXAM_ID})[1]["quizId"]
    assert fake.api_call("POST", "/v1/web-quiz-abandon", tok, {"id": other})[1] == {"ok": True}
    assert fake.api_call("GET", "/v1/web-quiz?id=" + other, tok)[:2] == (404, {"error": "not_found"})


def case_update_manifest(fake):
    manifest_url = fake.info["update_manifest_url"]
    assert fake.request("GET", manifest_url)[0] == 204  # no release offered yet
    package = b"package bytes " + secrets.token_bytes(64)
    fake.ok("POST", "/update", {"version": "0.2.0", "notes": "Fixes", "package_b64": base64.b64encode(package).decode()})
    status, _, data = fake.request("GET", manifest_url)
    manifest = json.loads(data)
    assert status == 200 and manifest["version"] == "0.2.0" and manifest["notes"] == "Fixes"
    entry = manifest["platforms"]["linux-x86_64"]
    status, _, got = fake.request("GET", entry["url"])
    assert status == 200 and got == package

    def verifies(signature, data):
        pub = base64.b64decode(base64.b64decode(fake.info["update_public_key"]).decode().splitlines()[1])
        lines = base64.b64decode(signature).decode().splitlines()
        sig = base64.b64decode(lines[1])
        assert sig[:2] == b"ED" and sig[2:10] == pub[2:10]
        trusted = lines[2][len("trusted comment: "):].encode()
        return (verify_ed25519(pub[10:], hashlib.blake2b(data, digest_size=64).digest(), sig[10:])
                and verify_ed25519(pub[10:], sig[10:] + trusted, base64.b64decode(lines[3])))

    assert len(fake.info["update_public_key"]) == 152
    assert verifies(entry["signature"], got)
    fake.ok("POST", "/update", {"version": "0.2.1", "tamper": True})
    manifest = json.loads(fake.request("GET", manifest_url)[2])
    entry = manifest["platforms"]["linux-x86_64"]
    assert not verifies(entry["signature"], fake.request("GET", entry["url"])[2])
    fake.ok("DELETE", "/update")


def case_scripted_replies(fake):
    tok = fake.ok("POST", "/auth/session", {"user_id": MARIA})["access_token"]
    path = "/v1/list-available-exams"
    # 429 once, then the real 200.
    fake.ok("POST", "/scripts", {"path": path, "status": 429, "json": {"error": "rate_limited"}})
    assert fake.api_call("POST", path, tok, {})[:2] == (429, {"error": "rate_limited"})
    assert fake.api_call("POST", path, tok, {})[0] == 200
    # 503 with retry-after, twice, for POST only.
    fake.ok("POST", "/scripts", {"path": path, "method": "POST", "times": 2, "status": 503,
                                 "headers": {"retry-after": "120"}, "json": {"error": "sync_paused"}})
    for _ in range(2):
        status, body, hdrs = fake.api_call("POST", path, tok, {})
        assert (status, body, header(hdrs, "retry-after")) == (503, {"error": "sync_paused"}, "120")
    assert fake.api_call("POST", path, tok, {})[0] == 200
    log = fake.ok("GET", "/requests?path=" + path)["requests"]
    assert [e["status"] for e in log][-5:] == [429, 200, 503, 503, 200]
    assert [e["scripted"] for e in log][-5:] == [True, False, True, True, False]
    # A chunked body, then a false Content-Length (the connection closes short).
    fake.ok("POST", "/scripts", [{"path": "/chunky", "status": 200, "chunks": [{"text": "ab"}, {"text": "cd"}]},
                                 {"path": "/short", "status": 200, "content_length": 10, "text": "abc"}])
    status, hdrs, data = fake.request("GET", fake.info["api_base"] + "/chunky")
    assert (status, header(hdrs, "transfer-encoding"), data) == (200, "chunked", b"abcd")
    try:
        fake.request("GET", fake.info["api_base"] + "/short")
        raise AssertionError("short body read as complete")
    except http.client.IncompleteRead as e:
        assert e.partial == b"abc"
    # A dropped connection: no status line at all, then the real reply again.
    fake.ok("POST", "/scripts", {"path": path, "drop": True})
    try:
        fake.api_call("POST", path, tok, {})
        raise AssertionError("a dropped connection gave a reply")
    except http.client.RemoteDisconnected:
        pass
    assert fake.api_call("POST", path, tok, {})[0] == 200
    assert [e["status"] for e in fake.ok("GET", "/requests?path=" + path)["requests"]][-2:] == [0, 200]
    # Carried out, then the reply lost: the world changed, no status line came.
    fake.ok("POST", "/scripts", {"path": "/v1/report-question", "pass": True, "drop": True})
    report = {"question_id": "q-lost", "exam_id": "e", "content_version": 1, "reason": "other"}
    try:
        fake.api_call("POST", "/v1/report-question", tok, report)
        raise AssertionError("a reply lost after acting arrived")
    except http.client.RemoteDisconnected:
        pass
    assert fake.api_call("POST", "/v1/report-question", tok, report)[1]["status"] == "already_reported"
    # Carried out, then the reply held past a pause.
    fake.ok("POST", "/scripts", {"path": path, "pass": True, "hold_ms": 300})
    started = time.monotonic()
    assert fake.api_call("POST", path, tok, {})[0] == 200 and time.monotonic() - started >= 0.3
    # A script for one body only: another body passes it by.
    fake.ok("POST", "/scripts", {"path": path, "body": {"which": 2}, "status": 418})
    assert fake.api_call("POST", path, tok, {"which": 1})[0] == 200
    assert fake.api_call("POST", path, tok, {"which": 2, "more": True})[0] == 418


def case_stalled_body_and_inflight(fake):
    """A body that stalls at a gate: the test sees the request in flight, then releases it."""
    fake.ok("POST", "/scripts", {"path": "/stall", "status": 200, "content_length": 6,
                                 "chunks": [{"text": "abc"}], "stall": "g1"})
    result = {}

    def fetch():
        conn = http.client.HTTPConnection(*fake.api, timeout=TIMEOUT)
        conn.request("GET", "/stall")
        resp = conn.getresponse()
        try:
            resp.read()
        except http.client.IncompleteRead as e:
            result["partial"] = e.partial
        conn.close()

    t = threading.Thread(target=fetch)
    t.start()
    assert fake.ok("POST", "/wait", {"gate_waiting": {"gate": "g1"}, "inflight": {"path": "/stall"}})["ok"]
    assert fake.ok("GET", "/inflight")["now"] == {"/stall": 1}
    assert fake.ok("GET", "/gates")["g1"]["waiting"] == 1
    fake.ok("POST", "/gates/g1/open")
    t.join(TIMEOUT)
    assert result["partial"] == b"abc"
    assert fake.ok("POST", "/wait", {"requests": {"path": "/stall", "done": True}})["ok"]
    assert fake.ok("GET", "/inflight")["peak"]["/stall"] == 1


def case_request_log_and_connections(fake):
    tok = fake.ok("POST", "/auth/session", {"user_id": MARIA})["access_token"]
    fake.ok("DELETE", "/requests")
    conn = http.client.HTTPConnection(*fake.api, timeout=TIMEOUT)
    order = [("authorization", "Bearer " + tok), ("x-vexa-app-version", "0.1.0"), ("X-Custom", "Two words"),
             ("x-vexa-device", "dev-1")]
    for _ in range(2):  # two requests on one keep-alive connection
        fake.request("GET", fake.info["api_base"] + "/v1/app-config?a=1&b=two", order, conn=conn)
    conn.close()
    fake.request("GET", fake.info["api_base"] + "/v1/app-config", order)
    log = fake.ok("GET", "/requests?path=/v1/app-config")["requests"]
    assert len(log) == 3
    first = log[0]
    assert [k for k, _ in first["headers"]] == ["Host", "authorization", "x-vexa-app-version", "X-Custom",
                                                "x-vexa-device"], first["headers"]
    assert first["headers"][3] == ["X-Custom", "Two words"] and first["query"] == "a=1&b=two"
    assert first["method"] == "GET" and first["listener"] == "api" and first["status"] == 200
    assert log[0]["conn"] == log[1]["conn"] != log[2]["conn"]
    assert log[0]["peer_port"] == log[1]["peer_port"] != log[2]["peer_port"]
    # A JSON body is kept as text and parsed.
    fake.api_call("POST", "/v1/report-question", tok, {"question_id": "x"})
    entry = fake.ok("GET", "/requests?path=/v1/report-question")["requests"][-1]
    assert entry["body"] == '{"question_id": "x"}' and entry["body_json"] == {"question_id": "x"}
    assert fake.ok("GET", "/connections")["opened"]["api"] >= 2


def case_reset(fake):
    fake.ok("POST", "/scripts", {"path": "/v1/app-config", "status": 500, "times": -1})
    fake.ok("POST", "/reset")
    assert fake.ok("GET", "/scripts")["scripts"] == [] and fake.ok("GET", "/requests")["requests"] == []
    assert fake.ok("GET", "/state")["users"] == []  # no demo data: the world starts empty
    fake.ok("POST", "/seed", SEED)


def case_parallel_instance_and_stop(fake, server):
    """A second instance runs beside the first on its own ports and stops on SIGTERM even while
    one of its replies is stalled."""
    other = Fake(server)
    try:
        assert {other.info["api_port"], other.info["storage_port"]}.isdisjoint(
            {fake.info["api_port"], fake.info["storage_port"]})
        assert other.ok("GET", "/health") == {"ok": True}
        other.ok("POST", "/scripts", {"path": "/hang", "stall": "never", "chunks": [{"text": "x"}],
                                      "content_length": 5})
        sock = socket.create_connection(other.api, timeout=TIMEOUT)
        sock.sendall(b"GET /hang HTTP/1.1\r\nHost: x\r\n\r\n")
        assert other.ok("POST", "/wait", {"gate_waiting": {"gate": "never"}})["ok"]
    finally:
        rc = other.stop()
    assert rc == 0, rc
    sock.close()


def demo_data_cases(server, generator, bundle_gen):
    """The demo content as the demo serves it: generated, loaded with --demo-data, downloaded."""
    out = os.path.join(tempfile.mkdtemp(prefix="vexa-demo-data-"), "demo")
    subprocess.run([sys.executable, generator, "--bundle-gen", bundle_gen, "--out", out], check=True,
                   stdout=subprocess.DEVNULL)
    seed = json.load(open(os.path.join(out, "seed.json")))
    fake = Fake(server, ["--demo-data", out])

    def catalogue_and_bundle(fake):
        page = fake.request("GET", fake.info["auth_base"] + "/auth/v1/authorize?" + urllib.parse.urlencode(
            [("provider", "google"), ("redirect_to", fake.info["site_base"] + "/auth/desktop?s=x"),
             ("code_challenge", b64url(hashlib.sha256(b"v").digest())), ("code_challenge_method", "s256")]))[2]
        assert all(u["name"].encode() in page for u in seed["users"])
        tok = sign_in(fake, seed["users"][0]["id"])["access_token"]
        identity, _, device = register(fake, tok)
        exams = fake.api_call("POST", "/v1/list-available-exams", tok, {})[1]["exams"]
        assert [(e["code"], e["content_version"], e["question_count"]) for e in exams] == [("NLE", 3, 12)], exams
        ticket = fake.api_call("POST", "/v1/request-bundle-download", tok,
                               {"exam_code": "NLE", "requested_version": 3, "platform": "windows",
                                "install_identity": identity})[1]
        data = fake.request("GET", ticket["url"])[2]
        assert ticket["checksum"] == "sha256:" + hashlib.sha256(data).hexdigest()
        bundle = json.loads(zipfile.ZipFile(io.BytesIO(data)).read("data.json"))
        assert (bundle["exam_code"], bundle["version"], bundle["exam"]["id"]) == ("NLE", 3, exams[0]["id"])
        return tok, device, bundle

    def handouts_and_episode(fake):
        tok, device, bundle = catalogue_and_bundle(fake)
        platform = [("x-vexa-platform", "windows")]
        for h in bundle["handout_index"]:
            status, doc, _ = fake.api_call("GET", "/v1/app-handout?id=" + h["id"], tok, extra=platform, device=device)
            assert status == 200 and doc["hash"] == h["hash"] and doc["doc"]["blocks"], (h, status)
            for url in doc["images"].values():
                status, _, picture = fake.request("GET", url)
                assert status == 200 and picture.startswith(b"\x89PNG\r\n\x1a\n")
        index = fake.api_call("GET", "/v1/app-handout-audio-index?exam=" + bundle["exam"]["id"], tok,
                              extra=platform, device=device)[1]
        narrated = bundle["handout_index"][2]["id"]  # the third handout, with UUID ids as the app needs
        assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", narrated), narrated
        assert [i["handoutId"] for i in index["items"]] == [narrated], index
        ticket = fake.api_call("GET", "/v1/app-handout-audio?id=" + narrated, tok, extra=platform, device=device)[1]
        episode = fake.request("GET", ticket["url"])[2]
        assert episode.startswith(b"OggS") and b"OpusHead" in episode[:100] and len(episode) == ticket["bytes"]
        assert hashlib.sha256(episode).hexdigest() == ticket["sha256"] == index["items"][0]["sha256"]
        cues = ticket["cues"]["cues"]
        assert cues[0] == {"t": 0.0, "block": "b1"} and cues[-1]["t"] * 1000 < ticket["durationMs"]
        assert fake.api_call("GET", "/v1/announcements", tok)[1]["announcements"][0]["id"] == "demo-welcome"

    return fake, [handouts_and_episode]


CASES = [case_sign_in_page_and_pkce, case_declined_sign_in, case_refresh_and_logout,
         case_registration_and_app_config, case_bundle_download_over_tls, case_handouts_and_narration,
         case_reports, case_forwarded, case_tutor, case_guided_quiz, case_update_manifest, case_scripted_replies,
         case_stalled_body_and_inflight, case_request_log_and_connections, case_sync, case_push_in_desktop_form, case_duel, case_duel_challenges,
         case_community,
         case_reset]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default=os.path.join(HERE, "server.py"))
    parser.add_argument("--demo-data-generator")
    parser.add_argument("--bundle-gen")
    args = parser.parse_args()
    if args.demo_data_generator:
        fake, cases = demo_data_cases(args.server, args.demo_data_generator, args.bundle_gen)
    else:
        fake = Fake(args.server)
        fake.ok("POST", "/seed", SEED)
        cases = CASES + [lambda f: case_parallel_instance_and_stop(f, args.server)]
    passed, failed = 0, []
    try:
        for case in cases:
            name = case.__name__ if case.__name__ != "<lambda>" else "case_parallel_instance_and_stop"
            try:
                case(fake)
                passed += 1
            except Exception:
                failed.append(name)
                print("FAIL", name)
                traceback.print_exc()
    finally:
        rc = fake.stop()
    if rc != 0:
        failed.append("clean stop (exit %s)" % rc)
    print("%d passed, %d failed" % (passed, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
