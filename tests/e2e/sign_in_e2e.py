#!/usr/bin/env python3
"""End to end: signing in through the system browser in the real window.

The program runs under WebKitWebDriver against a fake backend on ephemeral ports. The test is
the user and the browser: it presses "Continue with Google" in the window, finds the URL the
program handed to the system's opener (captured), completes the fake's sign-in page as a user
would (choosing an account), follows the web site's page to the "vexa://auth/callback" link and
opens it the way the desktop does, with a second launch of the program. The window must end on
the signed-in layout.

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
"""
import argparse
import base64
import html
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

ANA = {"id": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "email": "ana@example.com", "name": "Ana Reyes",
       "provider": "google"}


class WebDriver:
    def __init__(self, base):
        self.base = base
        self.session = None

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:500]!r}")

    def s(self, method, path, body=None, timeout=30):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def click(self, using, value):
        el = self.s("POST", "/element", {"using": using, "value": value})
        self.s("POST", f"/element/{list(el.values())[0]}/click", {}, timeout=15)

    def shot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Waits for a state; the deadline is only a failsafe for a run that is already failing.
def wait_for(what, fn, timeout=120.0, step=0.1):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = fn()
            if last:
                return last
        except Exception as e:  # the page may be between documents
            last = e
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def check(cond, message):
    if not cond:
        raise AssertionError(message)
    print("ok -", message)


INVOKE = """
const done = arguments[arguments.length - 1];
window.__VEXA_SHELL__.invoke(arguments[0], arguments[1]).then(
  (v) => done({ ok: v }), (e) => done({ refused: String(e) }));
"""


def http_get(url):
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
    conn.request("GET", u.path + ("?" + u.query if u.query else ""))
    r = conn.getresponse()
    body = r.read().decode("utf-8", "replace")
    conn.close()
    return r.status, r.getheader("Location"), body


def http_post_form(url, fields):
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
    conn.request("POST", u.path, urllib.parse.urlencode(fields), {"Content-Type": "application/x-www-form-urlencoded"})
    r = conn.getresponse()
    r.read()
    conn.close()
    return r.status, r.getheader("Location")


def complete_in_browser(authorize_url, user_id, base):
    """The user's part in the system browser: the sign-in page, the account choice, the web
    site's page. Answers the deep link the site hands over."""
    status, _, page = http_get(authorize_url)
    assert status == 200 and "Continue with Google" in page, (status, page[:300])
    flow = re.search(r'name="flow" value="([^"]+)"', page).group(1)
    assert f'value="{user_id}"' in page, "the seeded account is offered"
    status, site = http_post_form(base + "/auth/v1/authorize/decide", {"flow": html.unescape(flow), "user": user_id})
    assert status == 302 and "/auth/desktop?" in site, (status, site)
    status, _, page = http_get(site)
    link = html.unescape(re.search(r'content="0;url=([^"]+)"', page).group(1))
    assert link.startswith("vexa://auth/callback?"), link
    return link


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shell", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--fake-server", required=True)
    ap.add_argument("--fake-state", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("no display or session bus: run under scripts/with-test-session")
        return 77

    os.makedirs(opts.artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vexa-sign-in-e2e.")
    fake = subprocess.Popen([sys.executable, opts.fake_server, "--state-dir", opts.fake_state, "--port", "0",
                             "--storage-port", "0"], stdout=subprocess.PIPE, text=True)
    info = json.loads(fake.stdout.readline())
    base = info["api_base"]
    req = urllib.request.Request(base + "/__test/seed", data=json.dumps({"users": [ANA]}).encode(), method="POST",
                                 headers={"content-type": "application/json"})
    urllib.request.urlopen(req, timeout=60).read()

    opener_log = os.path.join(work, "opener.log")
    exit_file = os.path.join(work, "exit-status")
    wrapper = os.path.join(work, "shell-wrapper.sh")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\n"$VEXA_E2E_SHELL" "$@"\necho $? > "$VEXA_E2E_EXIT"\n')
    os.chmod(wrapper, 0o755)
    env = dict(os.environ)
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.signin{os.getpid()}",
        "VEXA_TEST_OPENER_LOG": opener_log,
        "VEXA_TEST_API_BASE": base,
        "VEXA_TEST_AUTH_BASE": info["auth_base"],
        "VEXA_TEST_SITE_BASE": info["site_base"],
        "VEXA_TEST_PUBLISHABLE_KEY": info["publishable_key"],
        "VEXA_TEST_CA_FILE": info["ca_file"],
        "VEXA_E2E_SHELL": opts.shell,
        "VEXA_E2E_EXIT": exit_file,
        "XDG_DATA_HOME": os.path.join(work, "data"),
    })
    port = free_port()
    driver_log = open(os.path.join(opts.artifacts, "sign-in-webdriver.log"), "w")
    driver = subprocess.Popen([opts.driver, f"--port={port}"], env=env, stdout=driver_log, stderr=subprocess.STDOUT)
    wd = WebDriver(f"http://127.0.0.1:{port}")
    try:
        wait_for("WebKitWebDriver", lambda: wd.request("GET", "/status", timeout=2).get("ready"))
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": wrapper, "args": ["--automation"]},
            "timeouts": {"pageLoad": 30000, "script": 60000},
        }}}
        wd.session = wd.request("POST", "/session", caps, timeout=60)["sessionId"]

        # A computer that never saw the intro shows it first; skip to the sign-in screen.
        wait_for("the intro", lambda: wd.run("return !!document.querySelector('.intro-skip');"))
        wd.click("css selector", ".intro-skip")
        wait_for("the sign-in screen", lambda: "Begin your" in wd.run("return document.body.innerText;"))
        wd.shot(os.path.join(opts.artifacts, "sign-in-1-screen.png"))
        check(True, "the sign-in screen shows")

        wd.click("xpath", "//button[contains(., 'Continue with Google')]")
        url = wait_for("the opener", lambda: os.path.exists(opener_log) and open(opener_log).read().split())[-1]
        check(url.startswith(info["auth_base"] + "/auth/v1/authorize?provider=google&"), f"the browser was asked to open the sign-in ({url[:90]}…)")
        wait_for("the waiting page", lambda: "Finish signing in" in wd.run("return document.body.innerText;"))
        wd.shot(os.path.join(opts.artifacts, "sign-in-2-waiting.png"))
        check(True, "the window waits for the browser")

        link = complete_in_browser(url, ANA["id"], base)
        second = subprocess.run([opts.shell, link], env=env, timeout=60, capture_output=True, text=True)
        check(second.returncode == 0, f"the deep link reaches the running program ({second.returncode})")

        # Signed in and paired: the gate gives way to the application (its first run first).
        r = wait_for("the paired account", lambda: (lambda v: v if v.get("ok", {}).get("access", {}).get("state") == "paired" else None)(
            wd.run_async(INVOKE, "account_status", {})))
        check(r["ok"]["user"] == {**ANA}, f"account_status is the signed-in user ({r})")
        wait_for("the gate to leave", lambda: "Begin your" not in wd.run("return document.body.innerText;")
                 and "Finish signing in" not in wd.run("return document.body.innerText;"))
        r = wd.run_async(INVOKE, "app_call", {"path": "local/first-run-done", "body": {}})
        check(r == {"ok": {"status": 200, "body": {"ok": True}}}, f"the account's database answers ({r})")
        wd.s("POST", "/url", {"url": "vexa-app://localhost/"})
        name = wait_for("the signed-in layout", lambda: wd.run(
            "const n = document.querySelector('.account-name'); return n && n.textContent;"))
        check(name == "Ana Reyes", f"the sidebar greets the user ({name})")
        check(wd.run("return document.querySelector('.account-sub').textContent;") == "Signed in with Google", "with the provider")
        wd.shot(os.path.join(opts.artifacts, "sign-in-3-signed-in.png"))

        log = json.loads(urllib.request.urlopen(base + "/__test/requests", timeout=60).read())["requests"]
        paths = [e["path"] for e in log]
        check(paths.count("/v1/register-desktop-install") == 1 and paths.count("/v1/premium-devices-register") == 1,
              "the install registered once")

        try:
            wd.s("DELETE", "/window", timeout=15)
        except RuntimeError as e:
            print("note: closing the window answered", e)
        wait_for("the program to exit", lambda: os.path.exists(exit_file) and open(exit_file).read().strip() != "")
        check(open(exit_file).read().strip() == "0", "the window closes with status 0")
        return 0
    finally:
        try:
            if wd.session:
                wd.request("DELETE", f"/session/{wd.session}", timeout=10)
        except Exception:
            pass
        driver.terminate()
        try:
            driver.wait(10)
        except subprocess.TimeoutExpired:
            driver.kill()
        driver_log.close()
        fake.terminate()
        fake.wait(30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as e:
        print("FAIL -", e)
        sys.exit(1)
