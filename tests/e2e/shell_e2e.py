#!/usr/bin/env python3
"""End to end: the real window program driven through WebKitWebDriver.

Starts vexa under WebKitWebDriver with a test page served from the app scheme, then
checks the bridge (app_call, events, a 100-message channel, raw-byte IPC, refusals), the
security policy, the navigation policy with the captured opener, the hand-over of a second
launch's deep link, a screenshot, and that closing the window exits with status 0.

Needs a display (scripts/with-test-session provides Xvfb and a session bus); exits 77
(skipped) without one.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from window_driver import INVOKE, Program, check, run_test, wait_for, window_options  # noqa: E402

TEST_PAGE = """<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Shell test page</title>
<link rel="stylesheet" href="/page.css"></head>
<body>
<h1>VEXA shell test page</h1>
<p id="status">loading</p>
<p><a id="ext-blank" href="https://example.org/blank" target="_blank">external, new window</a></p>
<p><a id="ext-plain" href="https://example.org/plain">external, same window</a></p>
<p><a id="mailto" href="mailto:someone@example.org">mail link</a></p>
<p><a id="ext-after" href="https://example.org/after">external, after the scripted ones</a></p>
<script src="/page.js"></script>
</body>
</html>
"""

TEST_CSS = """body { font-family: sans-serif; margin: 40px; background: #f4f1ea; color: #222; }
h1 { color: #2a4d69; } a { display: inline-block; padding: 8px; font-size: 20px; }"""

TEST_JS = """
window.__e2e = { deep: [], account: [], violations: [] };
document.addEventListener('securitypolicyviolation', function (e) {
  window.__e2e.violations.push(e.effectiveDirective || e.violatedDirective);
});
(function () {
  var s = window.__VEXA_SHELL__;
  if (!s) { document.getElementById('status').textContent = 'no bridge'; return; }
  Promise.all([
    s.listen('deep-link://new-url', function (d) { window.__e2e.deep.push(d.payload); }),
    s.listen('account-status', function (d) { window.__e2e.account.push(d); })
  ]).then(function () {
    window.__e2e.ready = true;
    document.getElementById('status').textContent = 'bridge ready';
  });
})();
"""


def main():
    opts = window_options("shell", "driver", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-shell-e2e.")
    page = os.path.join(work, "ui")
    os.makedirs(page)
    for name, text in (("index.html", TEST_PAGE), ("page.css", TEST_CSS), ("page.js", TEST_JS)):
        with open(os.path.join(page, name), "w") as f:
            f.write(text)
    opener_log = os.path.join(work, "opener.log")
    event_log = os.path.join(work, "events.log")
    env = dict(os.environ)
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.e2e{os.getpid()}",
        "VEXA_TEST_UI_DIR": page,
        "VEXA_TEST_OPENER_LOG": opener_log,
        "VEXA_TEST_EVENT_LOG": event_log,
        "XDG_DATA_HOME": os.path.join(work, "data"),
    })
    program = Program(opts.shell, opts.driver, env, work, os.path.join(opts.artifacts, "webdriver.log"))
    try:
        wd = program.start(wait_for_ui=False)
        check(program.capabilities.get("browserName") == "Quillmarch", "the automation session names the program")

        wait_for("the bridge", lambda: wd.run("return !!(window.__e2e && window.__e2e.ready);"))
        url = wd.s("GET", "/url")
        check(url.startswith("vexa-app://localhost/"), f"the page comes from the app scheme ({url})")
        check(wd.run("return document.title;") == "Shell test page", "the test page is served")
        check(wd.run("return window.__VEXA_SHELL__ === window.__VEXA_SHELL__ && Object.isFrozen(window.__VEXA_SHELL__);"),
              "the in-shell marker is present")

        r = wd.run_async(INVOKE, "app_call", {"path": "local/home", "body": {}})
        # The route layer answers: nobody is signed in (or, without a usable keyring, no account client).
        check(r in ({"ok": {"status": 401, "body": {"error": "signed_out"}}},
                    {"ok": {"status": 503, "body": {"error": "keychain_unavailable"}}}),
              f"app_call answers the RouteReply ({r})")
        keychain = r == {"ok": {"status": 503, "body": {"error": "keychain_unavailable"}}}
        r = wd.run_async(INVOKE, "plugin:app|version", {})
        check(r == {"ok": "0.1.7"}, f"version ({r})")
        # account_status agrees with app_call: the fresh account's status (nobody has signed in
        # since start), or the keychain status when there is no account client.
        r = wd.run_async(INVOKE, "account_status", {})
        fresh = {"user": None, "access": {"state": "signed_out", "reason": None}}
        unusable = {"user": None, "access": {"state": "error", "code": "keychain_unavailable"}}
        check(r == {"ok": unusable if keychain else fresh}, f"account_status answers the account's status ({r})")
        r = wd.run_async(INVOKE, "plugin:event|emit", {"event": "x"})
        check("refused" in r and "not allowed" in r["refused"], f"an ungranted core command is refused ({r})")
        r = wd.run_async(INVOKE, "no_such_command", {})
        check("refused" in r, f"an unknown command is refused ({r})")
        r = wd.run_async(INVOKE, "capture_protect", {"on": False})
        check(r == {"ok": None}, f"capture_protect answers null ({r})")

        status = {"user": None, "access": {"state": "signed_out", "reason": "test"}}
        r = wd.run_async(INVOKE, "test:emit", {"event": "account-status", "payload": status})
        got = wait_for("account-status", lambda: wd.run("return window.__e2e.account;"))
        check(len(got) == 1 and got[0]["event"] == "account-status" and got[0]["payload"] == status,
              f"the account-status event reaches its listener ({got})")

        r = wd.run_async("""
const done = arguments[arguments.length - 1];
const s = window.__VEXA_SHELL__;
const seen = [];
const ch = new s.Channel((m) => seen.push(m.n));
s.invoke('test:channel', { count: 100, events: ch }).then((n) => {
  const t0 = Date.now();
  (function wait() {
    if (seen.length >= 100 || Date.now() - t0 > 5000) done({ answer: n, seen });
    else setTimeout(wait, 10);
  })();
}, (e) => done({ refused: String(e) }));
""")
        check(r.get("answer") == 100 and r.get("seen") == list(range(100)),
              "100 channel messages arrive in order")

        r = wd.run_async("""
const done = arguments[arguments.length - 1];
fetch('ipc://localhost/tutor_attachment', { method: 'POST',
  headers: { 'x-kind': 'image', 'x-name': 'a.png', 'x-type': 'image/png' }, body: 'abc' })
  .then(async (res) => done({ status: res.status, body: await res.text() }), (e) => done({ error: String(e) }));
""")
        # Nobody is signed in: the upload's checks pass and the account answers (or, without a
        # usable keyring, the missing account client does).
        check(r.get("status") == 200 and json.loads(r.get("body", "null")) in (
                  {"status": 401, "body": {"error": "signed_out"}}, {"status": 503, "body": {"error": "keychain_unavailable"}}),
              f"a raw-byte command is answered through the ipc scheme ({r})")

        r = wd.run_async("""
const done = arguments[arguments.length - 1];
fetch('https://example.org/data.json').then((res) => done({ fetched: res.status }), (e) => done({ failed: String(e) }));
""")
        check("failed" in r, f"a fetch to another origin fails ({r})")
        # A reply that is not HTML (here a style sheet, shown in a frame) carries the policy too:
        # a fetch from its document is blocked by the policy, not only by the missing network.
        r = wd.run_async("""
const done = arguments[arguments.length - 1];
const frame = document.createElement('iframe');
frame.onload = () => {
  const seen = [];
  frame.contentDocument.addEventListener('securitypolicyviolation', (e) => {
    seen.push(e.effectiveDirective || e.violatedDirective);
    done({ violations: seen });
  });
  frame.contentWindow.fetch('https://example.org/from-a-style-sheet').catch(() => {});
  setTimeout(() => done({ violations: seen, failsafe: true }), 20000);
};
frame.src = '/page.css';
document.body.appendChild(frame);
""")
        check("connect-src" in r.get("violations", []),
              f"a style sheet of the app scheme carries the security policy ({r})")
        v = wait_for("the CSP violation", lambda: wd.run("return window.__e2e.violations;"))
        check("connect-src" in v, f"the security policy blocked it ({v})")

        for link, target in (("ext-blank", "https://example.org/blank"), ("ext-plain", "https://example.org/plain")):
            el = wd.s("POST", "/element", {"using": "css selector", "value": f"#{link}"})
            el_id = list(el.values())[0]
            try:
                wd.s("POST", f"/element/{el_id}/click", {}, timeout=15)
            except RuntimeError as e:
                print("note: click answered", e)
            wait_for(f"the opener to get {target}",
                     lambda: os.path.exists(opener_log) and target in open(opener_log).read().split())
            check(True, f"{link} went to the opener")
        # Without a user's click, a page cannot open the browser: script navigations are cancelled.
        wd.run("window.open('https://example.org/popup'); window.location.href = 'https://example.org/scripted';")
        for link in ("mailto", "ext-after"):
            el = wd.s("POST", "/element", {"using": "css selector", "value": f"#{link}"})
            try:
                wd.s("POST", f"/element/{list(el.values())[0]}/click", {}, timeout=15)
            except RuntimeError as e:
                print("note: click answered", e)
        # Navigation decisions come in order: once the last click arrived, the others were decided.
        wait_for("the opener to get https://example.org/after",
                 lambda: "https://example.org/after" in open(opener_log).read().split())
        opened = open(opener_log).read().split()
        check(opened == ["https://example.org/blank", "https://example.org/plain", "https://example.org/after"],
              f"only https links that the user clicked were opened ({opened})")
        url = wd.s("GET", "/url")
        check(url.startswith("vexa-app://localhost/"), f"the window stayed on its page ({url})")
        check(wd.run("return window.__e2e.ready === true;"), "the page was not replaced")

        deep = "vexa://auth/callback?code=abc123&state=xyz"
        second = subprocess.run([opts.shell, deep], env=env, timeout=30, capture_output=True, text=True)
        check(second.returncode == 0, f"the second launch exits 0 ({second.returncode}, {second.stderr[-300:]!r})")
        got = wait_for("deep-link://new-url", lambda: wd.run("return window.__e2e.deep;"))
        check(got == [[deep]], f"the first process emitted deep-link://new-url with the URL ({got})")
        second = subprocess.run([opts.shell, "https://example.org/"], env=env, timeout=30, capture_output=True)
        check(second.returncode == 0, "a second launch without a deep link exits 0")
        time.sleep(0.3)
        check(wd.run("return window.__e2e.deep.length;") == 1, "and raises no deep-link event")

        path = wd.shot(os.path.join(opts.artifacts, "shell-window.png"))
        check(os.path.getsize(path) > 1000, f"screenshot saved to {path}")

        code = program.stop()
        check(code == "0", f"closing the window exits with status 0 ({code})")
        events = open(event_log).read()
        check('"deep-link://new-url"' in events, "the event log recorded the deep link")

        # The embedded UI itself, as the program ships it.
        del env["VEXA_TEST_UI_DIR"]
        wd = program.start()
        check(wd.run("return document.title;") == "Quillmarch", "the embedded UI loads from the app scheme")
        path = wd.shot(os.path.join(opts.artifacts, "ui-window.png"))
        check(os.path.getsize(path) > 1000, f"UI screenshot saved to {path}")
        check(program.stop() == "0", "the UI window closes with status 0")
        return 0
    finally:
        program.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
