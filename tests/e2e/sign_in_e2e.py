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
import html
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from window_driver import INVOKE, FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

ANA = {"id": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "email": "ana@example.com", "name": "Ana Reyes",
       "provider": "google"}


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
    opts = window_options("shell", "driver", "fake-server", "fake-state", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-sign-in-e2e.")
    fake = FakeBackend(opts.fake_server, opts.fake_state)
    fake.seed({"users": [ANA]})
    opener_log = os.path.join(work, "opener.log")
    env = dict(os.environ)
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.signin{os.getpid()}",
        "VEXA_TEST_OPENER_LOG": opener_log,
        "XDG_DATA_HOME": os.path.join(work, "data"),
        **fake.program_env(),
    })
    program = Program(opts.shell, opts.driver, env, work, os.path.join(opts.artifacts, "sign-in-webdriver.log"))
    try:
        wd = program.start(wait_for_ui=False)

        # A computer that never saw the intro shows it first; skip to the sign-in screen.
        wd.click_css(".intro-skip")
        wait_for("the sign-in screen", lambda: "Begin your" in wd.text())
        wd.shot(os.path.join(opts.artifacts, "sign-in-1-screen.png"))
        check(True, "the sign-in screen shows")

        wd.click("//button[contains(., 'Continue with Google')]")
        url = wait_for("the opener", lambda: os.path.exists(opener_log) and open(opener_log).read().split())[-1]
        auth = fake.info["auth_base"]
        check(url.startswith(auth + "/auth/v1/authorize?provider=google&"), f"the browser was asked to open the sign-in ({url[:90]}…)")
        wait_for("the waiting page", lambda: "Finish signing in" in wd.text())
        wd.shot(os.path.join(opts.artifacts, "sign-in-2-waiting.png"))
        check(True, "the window waits for the browser")

        link = complete_in_browser(url, ANA["id"], fake.base)
        second = subprocess.run([opts.shell, link], env=env, timeout=60, capture_output=True, text=True)
        check(second.returncode == 0, f"the deep link reaches the running program ({second.returncode})")

        # Signed in and paired: the gate gives way to the application (its first run first).
        r = wait_for("the paired account", lambda: (lambda v: v if v.get("ok", {}).get("access", {}).get("state") == "paired" else None)(
            wd.run_async(INVOKE, "account_status", {})))
        check(r["ok"]["user"] == {**ANA}, f"account_status is the signed-in user ({r})")
        wait_for("the gate to leave", lambda: "Begin your" not in wd.text() and "Finish signing in" not in wd.text())
        check(wd.route("local/first-run-done") == {"status": 200, "body": {"ok": True}}, "the account's database answers")
        check(wd.route("local/setup-done")["status"] == 200, "setup recorded (home sends a new user to the wizard)")
        wd.go("/")
        name = wait_for("the signed-in layout", lambda: wd.run(
            "const n = document.querySelector('.account-name'); return n && n.textContent;"))
        check(name == "Ana Reyes", f"the sidebar greets the user ({name})")
        # Read by waiting too: the layout may draw again between two reads (the account's status
        # refreshed as the session settles).
        sub = wait_for("the provider line", lambda: wd.run(
            "const s = document.querySelector('.account-sub'); return s && s.textContent;"))
        check(sub == "Signed in with Google", f"with the provider ({sub})")
        wd.shot(os.path.join(opts.artifacts, "sign-in-3-signed-in.png"))

        paths = [e["path"] for e in fake.requests()]
        check(paths.count("/v1/register-desktop-install") == 1 and paths.count("/v1/premium-devices-register") == 1,
              "the install registered once")
        check(program.stop() == "0", "the window closes with status 0")
        return 0
    finally:
        program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
