#!/usr/bin/env python3
"""Black-box tests of the account client through vexa-headless, against the fake backend.

Each case starts its own fake (ephemeral ports) and one or more hosts pointed at it through the
test endpoint variables. The browser is the test: it reads the URL the program asked to open
("test:opened"), walks the fake's sign-in service and web page, and hands the resulting
"vexa://auth/callback" link back as a second launch would ("test:deep_link").

usage: account_test.py --headless PATH --fake-server PATH --fake-state DIR [name filter]
Exit status 0 when every case passed; the failing cases are printed."""

import argparse
import base64
import hashlib
import html
import http.client
import json
import os
import re
import shutil
import sys
import tempfile
import time
import traceback
import urllib.parse
import urllib.request

import hosting

ANA = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
BEN = "16fd2706-8baf-433b-82eb-8c7fada847da"
USERS = [
    {"id": ANA, "email": "ana@example.com", "name": "Ana Reyes", "provider": "google"},
    {"id": BEN, "email": "ben@example.com", "name": "Ben Cruz", "provider": "apple"},
]
CLOSED = "http://127.0.0.1:1"  # nothing listens here: "the service cannot be reached"


class Fake(hosting.Fake):
    """One fake backend process, seeded with the users the cases sign in as."""

    def __init__(self, server, state):
        super().__init__(server, state, users=USERS)

    def refreshes(self):
        return [r for r in self.requests("/auth/v1/token") if r["query"] == "grant_type=refresh_token"]


class Host(hosting.Host):
    """One vexa-headless with its own data folder and file keyring, optionally at a fixed time."""

    def __init__(self, exe, data_dir, env, now=None):
        args = [exe, "--data-dir", os.path.join(data_dir, "data"), "--test-keyring", os.path.join(data_dir, "keyring")]
        if now is not None:
            args += ["--now", str(now)]
        super().__init__(args, env)

    def close(self):
        rc = super().close()
        assert rc == 0, "exit status %d: %s" % (rc, "\n".join(self.stderr_lines))


def get_no_redirect(url):
    """(status, Location or the page's own link onwards) of one GET, redirects not followed."""
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
    conn.request("GET", u.path + ("?" + u.query if u.query else ""))
    r = conn.getresponse()
    body = r.read().decode("utf-8", "replace")
    conn.close()
    if r.status == 200:
        # The web site's page sends the browser on with a meta refresh.
        m = re.search(r'http-equiv="refresh" content="0;url=([^"]*)"', body)
        return (302, html.unescape(m.group(1))) if m else (200, None)
    return r.status, r.getheader("Location")


def browser(authorize_url, user=None):
    """What the system browser does: the sign-in service (the user picks `user`, or declines
    when None), then the web site's page, which hands over the deep link."""
    url = authorize_url + "&" + urllib.parse.urlencode({"fake_user": user}) if user else authorize_url
    status, page = get_no_redirect(url)
    assert status == 302, "authorize answered %d" % status
    status, link = get_no_redirect(page)
    assert status == 302 and link.startswith("vexa://auth/callback?"), (status, link)
    return link


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


def status(user, state, **payload):
    access = {"state": state}
    access.update(payload)
    return {"user": user, "access": access}


def user_json(u):
    return {"id": u["id"], "email": u["email"], "name": u["name"], "provider": u["provider"]}


def expect(actual, wanted, what=""):
    if actual != wanted:
        raise AssertionError("%s\n  wanted: %s\n  actual: %s" % (what, json.dumps(wanted), json.dumps(actual)))


def sign_in(host, provider="google", user=ANA):
    """Starts a sign-in, walks the browser and hands the link back; the published status."""
    reply = host.call("account_sign_in", {"provider": provider})
    expect(reply["access"], {"state": "signing_in"}, "sign-in starts")
    opened = host.event("test:opened")["url"]
    host.call("test:deep_link", {"urls": [browser(opened, user)]})
    return opened, host.event("account-status")


def sync_settled(host):
    """Waits for the end of the sync run a sign-in starts: its requests would otherwise renew
    the token at whatever clock the case sets next."""
    while host.event("sync-status")["running"]:
        pass


CASES = []


def case(fn):
    CASES.append(fn)
    return fn


class Ctx:
    def __init__(self, opts):
        self.opts = opts
        self.dirs = []
        self.fakes = []
        self.hosts = []

    def fake(self):
        f = Fake(self.opts.fake_server, self.opts.fake_state)
        self.fakes.append(f)
        return f

    def dir(self):
        d = tempfile.mkdtemp(prefix="vexa-account-")
        self.dirs.append(d)
        return d

    def host(self, data_dir, env, now=None):
        h = Host(self.opts.headless, data_dir, env, now)
        self.hosts.append(h)
        h.startup = h.event("account-status")  # the start-up task's restore
        return h

    def cleanup(self):
        for h in self.hosts:
            if h.proc.poll() is None:
                h.proc.kill()
                h.proc.wait()
        for f in self.fakes:
            f.stop()
        for d in self.dirs:
            shutil.rmtree(d, ignore_errors=True)


# ------------------------------------------------------------------------------------------ cases

@case
def browser_sign_in_pairs_the_install(ctx):
    fake = ctx.fake()
    host = ctx.host(ctx.dir(), fake.env())
    expect(host.startup, status(None, "signed_out", reason=None), "nobody signed in at start")

    # The authorization URL of each provider: its pairs, in order.
    for provider, names in (("apple", ["provider", "redirect_to", "code_challenge", "code_challenge_method"]),
                            ("google", ["provider", "redirect_to", "code_challenge", "code_challenge_method", "prompt"])):
        host.call("account_sign_in", {"provider": provider})
        url = host.event("test:opened")["url"]
        split = urllib.parse.urlsplit(url)
        expect(split.scheme + "://" + split.netloc + split.path, fake.info["auth_base"] + "/auth/v1/authorize")
        pairs = urllib.parse.parse_qsl(split.query)
        expect([k for k, _ in pairs], names, provider + ": pairs of " + url)
        values = dict(pairs)
        expect(values["provider"], provider)
        page, _, state = values["redirect_to"].partition("?s=")
        expect(page, fake.info["site_base"] + "/auth/desktop", "redirect_to is the site's page")
        assert len(state) == 22 and len(values["code_challenge"]) == 43, values
        expect(values["code_challenge_method"], "s256")
        if provider == "google":
            expect(values["prompt"], "select_account")
    expect(host.call("account_sign_in", {"provider": "Google"})["access"], {"state": "signing_in"},
           "an unknown provider changes nothing")

    # The last attempt (google) completes: exchange, registration, app configuration.
    challenge = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))["code_challenge"]
    link = browser(url, ANA)
    host.call("test:deep_link", {"urls": [link]})
    expect(host.event("account-status"), status(user_json(USERS[0]), "paired"), "signed in and paired")
    expect(host.event("test:presented"), None, "the window comes to the front")

    exchange = [r for r in fake.requests("/auth/v1/token") if r["query"] == "grant_type=pkce"]
    expect(len(exchange), 1, "one exchange")
    body = exchange[0]["body_json"]
    expect(list(body), ["auth_code", "code_verifier"], "exchange body")
    expect(s256(body["code_verifier"]), challenge, "the verifier of this attempt")
    expect([h[0] for h in exchange[0]["headers"]][2:], ["apikey", "content-type", "Content-Length"])
    install = fake.requests("/v1/register-desktop-install")[0]
    expect(list(install["body_json"]), ["platform", "install_identity", "device_model", "os_version", "app_version"],
           "install registration members in order")
    expect([install["body_json"][k] for k in ("platform", "os_version")], ["windows", "windows"])
    device = fake.requests("/v1/premium-devices-register")[0]
    expect(list(device["body_json"]), ["kind", "label", "install_id"], "device registration members in order")
    expect([h[0] for h in device["headers"]][2:], ["authorization", "x-vexa-app-version", "content-type", "Content-Length"],
           "no device header before the device is known")
    config = fake.requests("/v1/app-config")[0]
    device_id = fake.control("GET", "state")["devices"][0]["id"]
    expect([h for h in config["headers"]][2:],
           [["authorization", config["headers"][2][1]], ["x-vexa-app-version", "0.1.7"], ["x-vexa-device", device_id]],
           "backend GET headers in order, with the device")

    # A second identical callback finds no attempt: nothing changes, no second exchange.
    host.call("test:deep_link", {"urls": [link]})
    expect(host.event("account-status"), status(user_json(USERS[0]), "paired"))
    expect(len([r for r in fake.requests("/auth/v1/token") if r["query"] == "grant_type=pkce"]), 1)
    expect(host.call("account_status"), status(user_json(USERS[0]), "paired"))
    host.close()


@case
def failed_callbacks_give_their_status(ctx):
    fake = ctx.fake()
    host = ctx.host(ctx.dir(), fake.env())
    # Links that are not this attempt's callback (another state, none, another address) change
    # nothing and do not spend the attempt: its own callback still signs in. A link to another
    # host of the scheme is no sign-in at all: it is dropped without a status.
    host.call("account_sign_in", {"provider": "apple"})
    link = browser(host.event("test:opened")["url"], ANA)
    strays = [link.replace("?s=", "?s=x"), "vexa://auth/callback?code=abc", link.replace("vexa://auth/callback", "vexa://auth/other")]
    host.call("test:deep_link", {"urls": [link.replace("vexa://auth/callback", "vexa://other/callback")] + strays + [link]})
    for _ in strays:
        expect(host.event("account-status"), status(None, "signing_in"), "a stray link leaves the attempt waiting")
    expect(host.event("account-status")["access"], {"state": "paired"}, "the attempt's own callback signs in")
    expect(len([r for r in fake.requests("/auth/v1/token") if r["query"] == "grant_type=pkce"]), 1, "one exchange")
    expect(host.call("account_sign_out"), status(None, "signed_out", reason="signed_out"))

    # The user declines in the browser.
    fake.post("settings", {"auth_auto_error": "access_denied"})
    host.call("account_sign_in", {"provider": "google"})
    url = host.event("test:opened")["url"]
    status_code, page = get_no_redirect(url)
    _, link = get_no_redirect(page)
    assert "error=access_denied" in link, link
    host.call("test:deep_link", {"urls": [link]})
    expect(host.event("account-status"), status(None, "signed_out", reason="cancelled"), "declined")
    fake.post("settings", {"auth_auto_error": None})

    # Cancel in the app.
    host.call("account_sign_in", {"provider": "google"})
    expect(host.call("account_cancel_sign_in"), status(None, "signed_out", reason="cancelled"), "cancelled")
    host.close()

    # The hosted sign-in service cannot be reached for the exchange.
    down = ctx.host(ctx.dir(), fake.env(VEXA_TEST_AUTH_BASE=CLOSED))
    down.call("account_sign_in", {"provider": "google"})
    url = down.event("test:opened")["url"]
    state = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))["redirect_to"].partition("?s=")[2]
    down.call("test:deep_link", {"urls": ["vexa://auth/callback?" + urllib.parse.urlencode({"s": state, "code": "abc"})]})
    expect(down.event("account-status"), status(None, "signed_out", reason="start"), "service down")
    down.close()


@case
def the_token_is_refreshed_at_the_margin_once_for_many_callers(ctx):
    fake = ctx.fake()
    d = ctx.dir()
    host = ctx.host(d, fake.env(), now=1_700_000_000_000)
    sign_in(host)
    sync_settled(host)
    ttl = [7200]

    def expiring():
        """Moves the clock to 10 s before the token's expiry; the next token lives 30 min longer,
        so once refreshed it is fresh at this clock."""
        e = expiry()
        ttl[0] += 1800
        fake.post("settings", {"access_token_ttl": ttl[0]})
        host.call("test:set_now", {"now": (e - 10) * 1000})

    def expiry():
        return [s for s in fake.control("GET", "state")["sessions"] if not s["revoked"]][-1]["expires_at"]

    def api():
        return host.call("test:api", {"path": "/v1/app-config"})

    fake.post("settings", {"access_token_ttl": 7200})
    e = expiry()
    host.call("test:set_now", {"now": (e - 91) * 1000})
    mark = len(fake.refreshes())
    expect(api()["status"], 200)
    expect(len(fake.refreshes()), mark, "91 s left: the token is used as it is")
    host.call("test:set_now", {"now": (e - 90) * 1000})
    expect(api()["status"], 200)
    expect(len(fake.refreshes()), mark + 1, "90 s left: refreshed first")

    # Ten requests at once with an expiring token: one refresh, ten answers.
    expiring()
    mark = len(fake.refreshes())
    ids = [host.send("test:api", {"path": "/v1/app-config"}) for _ in range(10)]
    expect([host.answer(i)["status"] for i in ids], [200] * 10, "every request answered")
    expect(len(fake.refreshes()), mark + 1, "exactly one refresh for ten requests")

    # The hosted service fails during a refresh: the session stays; the next call works.
    expiring()
    fake.post("scripts", {"path": "/auth/v1/token", "query": "grant_type=refresh_token", "status": 503,
                          "json": {"message": "upstream unavailable"}})
    expect(api(), {"error": "http 503"}, "a failed refresh fails the request")
    expect(host.call("account_status")["user"]["id"], ANA, "the session stays")
    fake.post("scripts", {"path": "/auth/v1/token", "query": "grant_type=refresh_token", "status": 200,
                          "text": "<html>captive portal</html>"})
    expect(api(), {"error": "sign-in failed: no access token"}, "a reply that is not a token reply")
    expect(host.call("account_retry"), status(user_json(USERS[0]), "paired"), "retry renews the token")
    sync_settled(host)

    # The hosted service refuses the refresh token: the session ends, here and on disk.
    expiring()
    fake.post("auth/revoke", {"user_id": ANA})
    expect(api(), {"error": "the session ended"}, "a refused refresh")
    expect(host.call("account_status"), status(None, "signed_out", reason="session"))
    host.close()
    again = ctx.host(d, fake.env())
    expect(again.startup, status(None, "signed_out", reason=None), "no stored session after a refused refresh")
    again.close()


@case
def restart_restores_online_and_offline(ctx):
    fake = ctx.fake()
    d = ctx.dir()
    host = ctx.host(d, fake.env())
    sign_in(host)
    host.close()

    mark = len(fake.refreshes())
    installs = len(fake.requests("/v1/register-desktop-install"))
    up = ctx.host(d, fake.env())
    expect(up.startup, status(user_json(USERS[0]), "paired"), "restored online")
    expect(len(fake.refreshes()), mark + 1, "one refresh at start")
    expect(len(fake.requests("/v1/register-desktop-install")), installs, "a paired install registers nothing")
    up.close()

    # The hosted service and the backend cannot be reached: the user stays, offline.
    down = ctx.host(d, fake.env(VEXA_TEST_AUTH_BASE=CLOSED, VEXA_TEST_API_BASE=CLOSED))
    expect(down.startup, status(user_json(USERS[0]), "offline"), "restored offline")
    expect(down.call("test:api", {"path": "/v1/app-config"}), {"error": "offline"})
    down.close()

    # The refresh at start fails once: offline. Nothing asks for a sync, yet the periodic task
    # looks again a minute after start, pairs and pushes what was changed meanwhile.
    fake.post("scripts", {"path": "/auth/v1/token", "status": 503, "json": {"error": "unavailable"}})
    started = time.monotonic()
    late = ctx.host(d, fake.env())
    expect(late.startup, status(user_json(USERS[0]), "offline"), "the refresh failed")
    made = late.call("app_call", {"path": "/api/vexa/library/op",
                                  "body": {"op": "deck.create", "title": "Made offline", "subjectName": "S"}})
    expect(made["status"], 200, "a deck made offline")
    pushes = len(fake.requests("/v1/premium-sync-push"))
    expect(late.event("account-status"), status(user_json(USERS[0]), "paired"), "paired again without a call")
    waited = time.monotonic() - started
    assert 60 <= waited < 100, "the periodic task looked %.1f s after start, not after 60 s" % waited
    sync_settled(late)
    pushed = [r["body_json"] for r in fake.requests("/v1/premium-sync-push")[pushes:]]
    expect([[r["id"] for r in p["rows"] if r["kind"] == "flashcardDecks"] for p in pushed],
           [[made["body"]["id"]]], "the deck pushed by that run")
    late.close()

    # A stored floor above the running version makes the offline start update_required.
    fake.post("settings", {"min_app_version": {"windows": "9.0.0"}})
    floor = ctx.host(d, fake.env())
    expect(floor.startup, status(user_json(USERS[0]), "update_required", min_version="9.0.0"), "floor online")
    floor.close()
    offline_floor = ctx.host(d, fake.env(VEXA_TEST_AUTH_BASE=CLOSED, VEXA_TEST_API_BASE=CLOSED))
    expect(offline_floor.startup, status(user_json(USERS[0]), "update_required", min_version="9.0.0"),
           "the stored floor applies offline")
    offline_floor.close()


@case
def a_revoked_install_registers_again_with_a_new_identity(ctx):
    fake = ctx.fake()
    host = ctx.host(ctx.dir(), fake.env())
    fake.post("scripts", {"path": "/v1/register-desktop-install", "status": 403, "json": {"error": "install_revoked"}})
    sign_in(host)
    expect(host.call("account_status")["access"], {"state": "paired"}, "paired after one retry")
    identities = [r["body_json"]["install_identity"] for r in fake.requests("/v1/register-desktop-install")]
    expect(len(identities), 2, "registered twice")
    assert identities[0] != identities[1], identities

    # A second refusal after the retry is reported like any refusal.
    host.call("account_sign_out")
    fake.post("scripts", {"path": "/v1/register-desktop-install", "status": 403, "times": 2,
                          "json": {"error": "install_revoked"}})
    _, published = sign_in(host)
    expect(published["access"], {"state": "error", "code": "install_revoked"}, "no second retry")
    host.close()


@case
def sign_out_ends_the_session_and_forgets_the_pairing(ctx):
    fake = ctx.fake()
    d = ctx.dir()
    host = ctx.host(d, fake.env())
    sign_in(host)
    device_id = fake.control("GET", "state")["devices"][0]["id"]
    expect(host.call("account_sign_out"), status(None, "signed_out", reason="signed_out"))
    # Runs the sign-in started may still be reported first (running, or ended with their result);
    # the sign-out then publishes the reset status.
    reset = {"running": False, "last": None, "changed": False}
    seen = host.event("sync-status")
    while seen != reset and (seen.get("running") or seen.get("last") is not None):
        seen = host.event("sync-status")
    expect(seen, reset)
    release = fake.requests("/v1/premium-devices-remove")
    expect([r["body_json"] for r in release], [{"device_id": device_id, "self": True}], "the device released")
    logout = fake.requests("/auth/v1/logout")
    expect([r["query"] for r in logout], ["scope=local"], "the session revoked remotely")
    expect([s["revoked"] for s in fake.control("GET", "state")["sessions"]], [True])
    host.close()

    again = ctx.host(d, fake.env())
    expect(again.startup, status(None, "signed_out", reason=None), "nothing stored")
    identities = {r["body_json"]["install_identity"] for r in fake.requests("/v1/register-desktop-install")}
    sign_in(again)
    after = [r["body_json"]["install_identity"] for r in fake.requests("/v1/register-desktop-install")]
    assert after[-1] not in identities, "a new install identity after sign-out"
    # Requests carry the new device, not the released one.
    expect(again.call("test:api", {"path": "/v1/app-config"})["status"], 200)
    newest = [d for d in fake.control("GET", "state")["devices"] if not d["removed"]][-1]["id"]
    sent = dict((k, v) for k, v in fake.requests("/v1/app-config")[-1]["headers"])
    expect(sent["x-vexa-device"], newest, "the new device id")
    assert newest != device_id
    again.close()


@case
def reauthentication_keeps_the_user_or_revokes_a_stranger(ctx):
    fake = ctx.fake()
    host = ctx.host(ctx.dir(), fake.env())
    expect(host.call("account_reauth", {"provider": "google"}), False, "nobody to re-authenticate")
    sign_in(host)
    mark = len(fake.requests("/auth/v1/logout"))

    # Another account comes back: its new session is revoked and the user stays.
    expect(host.call("account_reauth", {"provider": "google"}), True)
    host.call("test:deep_link", {"urls": [browser(host.event("test:opened")["url"], BEN)]})
    expect(host.event("account-status"), status(user_json(USERS[0]), "paired"), "still Ana")
    expect(len(fake.requests("/auth/v1/logout")), mark + 1, "the stranger's session revoked")
    ben = [s for s in fake.control("GET", "state")["sessions"] if s["user_id"] == BEN]
    expect([s["revoked"] for s in ben], [True])

    # The same account: the session is replaced by the new one (its user as the service reports
    # it now: signed in with Apple this time), nothing is revoked.
    expect(host.call("account_reauth", {"provider": "apple"}), True)
    host.call("test:deep_link", {"urls": [browser(host.event("test:opened")["url"], ANA)]})
    expect(host.event("account-status"), status(dict(user_json(USERS[0]), provider="apple"), "paired"))
    expect(len(fake.requests("/auth/v1/logout")), mark + 1, "nothing revoked")
    host.close()


@case
def keychain_retry_starts_up_once(ctx):
    fake = ctx.fake()
    d = ctx.dir()
    # An unreadable test keyring (a file where its folder should be) keeps the secret store shut.
    os.makedirs(os.path.join(d, "data"))
    with open(os.path.join(d, "keyring"), "w") as f:
        f.write("not a folder")
    host = Host(ctx.opts.headless, d, fake.env())
    ctx.hosts.append(host)
    locked = status(None, "error", code="keychain_unavailable")
    expect(host.call("account_status"), locked)
    expect(host.call("keychain_retry"), locked, "still locked")
    os.remove(os.path.join(d, "keyring"))
    ids = [host.send("keychain_retry") for _ in range(2)]
    answers = [host.answer(i) for i in ids]
    expect(answers, [status(None, "signed_out", reason=None)] * 2, "both retries answer the opened account")
    expect(host.event("account-status"), status(None, "signed_out", reason=None), "the start-up task ran")
    host.close()
    assert not [e for e in list(host.events.queue) if e["event"] == "account-status"], "and ran once"


def account_files(folder, user=ANA):
    """Whether the account's database, database key and pairing are on disk."""
    data = os.path.join(folder, "data")
    return [os.path.exists(os.path.join(data, "accounts", user, "vexa.db")),
            os.path.exists(os.path.join(data, "secrets", "db-key-%s.sealed" % user)),
            os.path.exists(os.path.join(data, "secrets", "pairing-%s.sealed" % user))]


def removal_record(folder):
    """The text of the record of accounts whose deletion was asked for ("" when there is none)."""
    try:
        with open(os.path.join(folder, "data", "deleted-accounts.json")) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def new_deck(host, title):
    made = host.call("app_call", {"path": "/api/vexa/library/op",
                                  "body": {"op": "deck.create", "title": title, "subjectName": "S"}})
    expect(made["status"], 200, "deck " + title)
    return made["body"]["id"]


def decks(host, ids):
    return [host.call("test:get_row", {"kind": "flashcardDecks", "id": i}) is not None for i in ids]


def wait_for(cond, what):
    deadline = time.monotonic() + 30
    while not cond():
        if time.monotonic() > deadline:
            raise AssertionError("still not: " + what)
        time.sleep(0.05)


def deleted_at_backend(fake):
    return all(u["id"] != ANA for u in fake.control("GET", "state")["users"])


def ask_deletion(fake, host, script, killed=False):
    """Asks for Ana's deletion with `script` on its request to the backend; kills the program while
    the request is held when `killed`. The route's reply, or None."""
    # A kept connection the request could go out on (a request sent again on it is a second copy).
    expect(host.call("test:api", {"path": "/v1/app-config"})["status"], 200)
    mark = len(fake.requests("/v1/delete-account"))
    fake.post("scripts", dict(script, path="/v1/delete-account"))
    if not killed:
        reply = host.call("app_call", {"path": "/api/vexa/delete-account", "body": {"confirm": "confirm"}})
        expect(len(fake.requests("/v1/delete-account")) - mark, 1, "the deletion reached the backend once")
        return reply
    host.send("app_call", {"path": "/api/vexa/delete-account", "body": {"confirm": "confirm"}})
    held(fake, script["wait"], "the deletion")
    host.proc.kill()
    host.proc.wait()
    return None


def held(fake, gate, what):
    expect(fake.post("wait", {"gate_waiting": {"gate": gate, "count": 1}, "timeout_ms": 30000}), {"ok": True},
           what + " is held")


def quiet(fake):
    """Waits until the fake has heard nothing new for a second: whatever a start asks in the
    background has been asked."""
    deadline = time.monotonic() + 20
    seen = len(fake.requests())
    while time.monotonic() < deadline:
        time.sleep(1.0)
        now = len(fake.requests())
        if now == seen:
            return
        seen = now
    raise AssertionError("the fake never went quiet")


def renewal_due(fake, host):
    """Moves the host's clock to 10 s before its access token expires: its next request renews."""
    live = [s for s in fake.control("GET", "state")["sessions"] if not s["revoked"]]
    host.call("test:set_now", {"now": (live[-1]["expires_at"] - 10) * 1000})


REFRESH = {"path": "/auth/v1/token", "query": "grant_type=refresh_token"}


@case
def after_the_backends_2xx_the_accounts_files_are_gone_by_the_next_start(ctx):
    """The backend deletes the account and answers 2xx; the program is killed right after, while
    the sign-out that follows releases the device or ends the session. The next start removes the
    account's database, key, pairing and stored session (it is not restored, not even offline),
    and the start after finds nothing. The same id signing in again later keeps what it makes."""
    for held_at in ("/v1/premium-devices-remove", "/auth/v1/logout"):
        fake = ctx.fake()
        env = fake.env(VEXA_SYNC_PUSH="off")
        d = ctx.dir()
        host = ctx.host(d, env)
        sign_in(host)
        sync_settled(host)
        new_deck(host, "Mine")
        expect(account_files(d), [True] * 3, held_at + ": the account's files")
        fake.post("scripts", {"path": held_at, "wait": "held", "pass": True})
        host.send("app_call", {"path": "/api/vexa/delete-account", "body": {"confirm": "confirm"}})
        held(fake, "held", held_at)
        host.proc.kill()
        host.proc.wait()
        expect(deleted_at_backend(fake), True, held_at + ": the backend deleted the account")
        for start, variant in ((1, fake.env(VEXA_SYNC_PUSH="off", VEXA_TEST_AUTH_BASE=CLOSED, VEXA_TEST_API_BASE=CLOSED)),
                               (2, env)):
            host = ctx.host(d, variant)
            expect(host.startup, status(None, "signed_out", reason=None), "%s: nobody signed in at start %d" % (held_at, start))
            expect(account_files(d), [False] * 3, "%s: none of the account's files at start %d" % (held_at, start))
            expect(removal_record(d), "", "%s: nothing left to do at start %d" % (held_at, start))
            host.close()

    # The backend hands the same id back to a new sign-in: what it makes now stays.
    fake.post("seed", {"users": [USERS[0]]})
    host = ctx.host(d, env)
    sign_in(host)
    sync_settled(host)
    mine = [new_deck(host, "Made after")]
    host.close()
    for start in (1, 2):
        host = ctx.host(d, env)
        expect(host.startup["user"], user_json(USERS[0]), "signed in at start %d" % start)
        expect(decks(host, mine), [True], "its deck at start %d" % start)
        host.close()


# How a deletion ends without a 2xx the program hears: (name, the script of its request, whether
# the program is killed while the request is held, whether the backend deletes the account, the
# route's reply when the program lives to see it).
DELETION_ENDINGS = [
    ("refused", {"status": 403, "json": {"error": "reauth_required"}}, False, False,
     {"status": 403, "body": {"error": "reauth_required"}}),
    ("a 500", {"status": 500, "json": {"error": "boom"}}, False, False, {"status": 500, "body": {"error": "boom"}}),
    ("killed, then a 500", {"wait": "held", "status": 500, "json": {"error": "boom"}}, True, False, None),
    ("killed, then deleted", {"wait": "held", "pass": True}, True, True, None),
    ("deleted, the reply too late", {"pass": True, "hold": "late"}, False, True, {"status": 503, "body": {"error": "offline"}}),
    ("deleted, the reply lost", {"pass": True, "drop": True}, False, True, {"status": 503, "body": {"error": "offline"}}),
]


@case
def without_a_2xx_a_deletion_leaves_every_file(ctx):
    """The learner asks for the account's deletion and it ends in each way a program meets short
    of hearing a 2xx: the backend refuses or fails it, the program is killed while it waits, the
    backend deletes it and the reply comes too late or is lost. Then the next start is offline
    (the learner makes a deck and signs out there), or the learner goes on online (signs out);
    then another learner signs in, and the computer starts twice. Every file of the account stays
    (its pairing goes with the sign-out), and where the account lives, every deck (none of them
    ever pushed); where the backend deleted it, its encrypted files stay behind."""
    for name, script, killed, deleted, reply in DELETION_ENDINGS:
        for after in ("offline", "online"):
            what = "%s, %s" % (name, after)
            fake = ctx.fake()
            env = fake.env(VEXA_SYNC_PUSH="off", VEXA_TEST_HTTP_TIMEOUT_MS="3000")
            offline = fake.env(VEXA_SYNC_PUSH="off", VEXA_TEST_AUTH_BASE=CLOSED, VEXA_TEST_API_BASE=CLOSED)
            d = ctx.dir()
            host = ctx.host(d, env)
            sign_in(host)
            sync_settled(host)
            mine = [new_deck(host, "Made before")]
            expect(ask_deletion(fake, host, script, killed), reply, what + ": the route's reply")
            if deleted:
                wait_for(lambda: deleted_at_backend(fake), what + ": the backend deleted the account")
            expect(deleted_at_backend(fake), deleted, what + ": the backend's word")
            expect(account_files(d), [True] * 3, what + ": nothing goes without a 2xx")

            if after == "offline":
                if not killed:
                    host.close()
                host = ctx.host(d, offline)
                expect(host.startup["user"], user_json(USERS[0]), what + ": signed in offline")
            elif killed:
                host = ctx.host(d, env)
                expect(host.startup["user"], None if deleted else user_json(USERS[0]), what + ": the restore")
            signed_out = False
            if host.call("account_status")["user"] is not None:
                mine.append(new_deck(host, "Made after"))
                expect(host.call("account_sign_out")["user"], None, what + ": signed out")
                signed_out = True
            host.close()

            host = ctx.host(d, env)
            expect(host.startup["user"], None, what + ": nobody signed in")
            sign_in(host, user=BEN)
            sync_settled(host)
            bens = [new_deck(host, "Ben's")]
            host.close()
            host = ctx.host(d, env)
            expect((host.startup["user"] or {}).get("id"), BEN, what + ": Ben stays signed in")
            expect(decks(host, bens), [True], what + ": Ben's deck")
            expect(account_files(d, BEN), [True] * 3, what + ": Ben's files")
            expect(account_files(d), [True, True, not signed_out], what + ": Ana's files after two starts")
            expect(removal_record(d), "", what + ": nothing on the record of deletions")
            if not deleted:
                host.call("account_sign_out")
                sign_in(host)
                sync_settled(host)
                expect(decks(host, mine), [True] * len(mine), what + ": every deck Ana made")
            host.close()


def closed_while_renewing(ctx, fake, d, env):
    """Starts the program, which renews the stored session at start; the hosted service takes the
    renewal (the old refresh token is spent) and the program is closed before its answer."""
    fake.post("scripts", dict(REFRESH, **{"pass": True, "hold": "late"}))
    host = Host(ctx.opts.headless, d, env)
    ctx.hosts.append(host)
    held(fake, "late", "the renewal at start")
    host.proc.kill()
    host.proc.wait()
    fake.control("POST", "gates/late/open")


@case
def a_live_account_keeps_its_files_whatever_ends_its_session(ctx):
    """The backend fails the deletion (a 500: the account lives), and then the learner's session
    ends in each way a program meets: a sign-out while renewals are refused for a moment (its own
    token fresh, or due and its renewal refused), a renewal whose answer is lost (the next one is refused), the session ended elsewhere (the
    renewal refused, also by a network's page), another learner signing in, the program closed
    while it renews at start, and plain offline and online starts. Each time the account keeps its
    database, its key, its pairing unless the learner signed out, and every deck (never pushed)."""
    def sign_out_renewal_refused(ctx, fake, host, d, env):
        # The hosted service fails a renewal for a moment; the sign-out needs none (its token is
        # fresh) and revokes the session.
        fake.post("scripts", dict(REFRESH, **{"status": 503, "json": {"message": "upstream unavailable"}}))
        expect(host.call("account_sign_out")["user"], None, "signed out")
        fake.control("DELETE", "scripts")
        return host, True

    def sign_out_its_renewal_refused(ctx, fake, host, d, env):
        # The token is due, and the sign-out's renewal fails: it signs out here all the same.
        renewal_due(fake, host)
        fake.post("scripts", dict(REFRESH, **{"status": 503, "json": {"message": "upstream unavailable"}}))
        expect(host.call("account_sign_out")["user"], None, "signed out")
        return host, True

    def renewal_answer_lost(ctx, fake, host, d, env):
        renewal_due(fake, host)
        fake.post("scripts", dict(REFRESH, **{"pass": True, "drop": True}))
        expect(host.call("test:api", {"path": "/v1/app-config"}), {"error": "offline"}, "the answer lost")
        expect(host.call("test:api", {"path": "/v1/app-config"}), {"error": "the session ended"},
               "the spent token refused")
        expect(host.call("account_status"), status(None, "signed_out", reason="session"), "signed out here")
        return host, False

    def ended_elsewhere(ctx, fake, host, d, env):
        renewal_due(fake, host)
        fake.post("auth/revoke", {"user_id": ANA})
        expect(host.call("test:api", {"path": "/v1/app-config"}), {"error": "the session ended"}, "refused")
        return host, False

    def refused_by_a_page(ctx, fake, host, d, env):
        renewal_due(fake, host)
        fake.post("scripts", dict(REFRESH, **{"status": 403, "headers": {"content-type": "text/html"},
                                             "text": "<html>blocked</html>"}))
        expect(host.call("test:api", {"path": "/v1/app-config"}), {"error": "the session ended"}, "refused")
        return host, False

    def another_learner(ctx, fake, host, d, env):
        sign_in(host, user=BEN)
        sync_settled(host)
        return host, False

    def closed_while_it_renews(ctx, fake, host, d, env):
        host.close()
        closed_while_renewing(ctx, fake, d, env)
        host = ctx.host(d, env)
        expect(host.startup, status(None, "signed_out", reason="session"), "the spent token refused")
        return host, False

    def offline_start(ctx, fake, host, d, env):
        host.close()
        host = ctx.host(d, fake.env(VEXA_SYNC_PUSH="off", VEXA_TEST_AUTH_BASE=CLOSED, VEXA_TEST_API_BASE=CLOSED))
        expect(host.startup["user"], user_json(USERS[0]), "signed in offline")
        return host, False

    def online_start(ctx, fake, host, d, env):
        host.close()
        host = ctx.host(d, env)
        expect(host.startup["user"], user_json(USERS[0]), "restored")
        return host, False

    for then in (sign_out_renewal_refused, sign_out_its_renewal_refused, renewal_answer_lost, ended_elsewhere, refused_by_a_page, another_learner,
                 closed_while_it_renews, offline_start, online_start):
        what = then.__name__
        fake = ctx.fake()
        env = fake.env(VEXA_SYNC_PUSH="off")
        d = ctx.dir()
        host = ctx.host(d, env)
        sign_in(host)
        sync_settled(host)
        mine = [new_deck(host, "Made before")]
        expect(ask_deletion(fake, host, {"status": 500, "json": {"error": "boom"}}),
               {"status": 500, "body": {"error": "boom"}}, what + ": the deletion fails")
        host, signed_out = then(ctx, fake, host, d, env)
        expect(account_files(d), [True, True, not signed_out], what + ": Ana's files")
        host.close()
        for start in (1, 2):
            host = ctx.host(d, env)
            quiet(fake)
            expect(account_files(d), [True, True, not signed_out], "%s: Ana's files at start %d" % (what, start))
            host.close()
        expect(removal_record(d), "", what + ": nothing on the record of deletions")
        host = ctx.host(d, env)
        if (host.startup["user"] or {}).get("id") != ANA:
            if host.startup["user"] is not None:
                host.call("account_sign_out")
            sign_in(host)
            sync_settled(host)
        expect(decks(host, mine), [True], what + ": every deck Ana made")
        host.close()


def run_cases(cases, extra_args=()):
    """Parses the suite's arguments and runs each case (or those whose name holds the filter)
    with a fresh Ctx; a failing case prints its trace and its hosts' stderr. The exit status."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--headless", required=True)
    ap.add_argument("--fake-server", required=True)
    ap.add_argument("--fake-state", required=True)
    for arg in extra_args:
        # A name alone is a required option; (name, settings) an option with its own settings.
        if isinstance(arg, tuple):
            ap.add_argument(arg[0], **arg[1])
        else:
            ap.add_argument(arg, required=True)
    ap.add_argument("filter", nargs="?", default="")
    opts = ap.parse_args()
    failed = 0
    for fn in cases:
        if opts.filter not in fn.__name__:
            continue
        ctx = Ctx(opts)
        try:
            fn(ctx)
            print("ok -", fn.__name__)
        except Exception:
            failed += 1
            print("FAIL -", fn.__name__)
            traceback.print_exc()
            for h in ctx.hosts:
                h.print_stderr()
        finally:
            ctx.cleanup()
    print("%d failed" % failed)
    return 1 if failed else 0


def main():
    return run_cases(CASES)


if __name__ == "__main__":
    sys.exit(main())
