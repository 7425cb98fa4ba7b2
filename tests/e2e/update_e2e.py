#!/usr/bin/env python3
"""End to end: announcements and the update offer in the real window, against the fake backend.

The program starts signed in as a test account whose token the fake issued, with the fake as
its backend and update host (a key made at test time). The fake publishes an announcement and a
release 0.2.0 whose package holds a stand-in program. The window must show the announcement;
once it is closed, the update offer; "Restart to update" must show the download's progress
(the fake holds the second half of the package until the test has seen the bar), then switch
the user's "current" version and restart into the new program, which records that it ran.

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
"""
import base64
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import window_driver  # noqa: E402
from window_driver import INVOKE, check, free_port, wait_for, window_options  # noqa: E402

USER = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
PACKAGE_PATH = "/desktop/packages/vexa-0.2.0-linux-x86_64.tar.gz"


class WebDriver(window_driver.WebDriver):
    """The shared client, with clicks by any locator strategy."""

    def click(self, using, value):
        el = self.s("POST", "/element", {"using": using, "value": value})
        self.s("POST", f"/element/{list(el.values())[0]}/click", {}, timeout=15)


def control(base, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + "/__test/" + path, data=data, method=method,
                                 headers={"content-type": "application/json"})
    with urllib.request.urlopen(req, timeout=90) as r:
        text = r.read()
    return json.loads(text) if text else None


def package():
    """The stand-in for version 0.2.0: it records its arguments and ends."""
    script = b'#!/bin/sh\necho "0.2.0 $*" > "$VEXA_E2E_RESTARTED"\n'
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.USTAR_FORMAT) as tar:
        info = tarfile.TarInfo("bin/vexa")
        info.size = len(script)
        info.mode = 0o755
        tar.addfile(info, io.BytesIO(script))
        notes = b"Quillmarch 0.2.0\n" + os.urandom(4096).hex().encode()  # a body worth a progress bar
        info = tarfile.TarInfo("share/notes.txt")
        info.size = len(notes)
        tar.addfile(info, io.BytesIO(notes))
    return buf.getvalue()


def main():
    opts = window_options("program", "driver", "fake-server", "fake-state", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-update-e2e.")
    fake = subprocess.Popen([sys.executable, opts.fake_server, "--state-dir", opts.fake_state, "--port", "0",
                             "--storage-port", "0"], stdout=subprocess.PIPE, text=True)
    info = json.loads(fake.stdout.readline())
    base = info["api_base"]
    control(base, "POST", "seed", {"users": [{"id": USER, "name": "Ana Reyes"}], "announcements": [
        {"id": "ann-e2e", "title": "May board schedule", "body": "The **May** board exam dates are out.",
         "severity": "warning", "target_platform": "all", "updated_at": "2026-12-01T00:00:00Z"}]})
    token = control(base, "POST", "auth/session", {"user_id": USER})["access_token"]
    data = package()
    control(base, "POST", "update", {"version": "0.2.0", "notes": "Faster quizzes.",
                                     "package_b64": base64.b64encode(data).decode()})
    half = len(data) // 2
    control(base, "POST", "scripts", {"path": PACKAGE_PATH, "headers": {"content-type": "application/gzip"},
                                      "content_length": len(data),
                                      "chunks": [{"b64": base64.b64encode(data[:half]).decode()},
                                                 {"b64": base64.b64encode(data[half:]).decode(), "wait": "rest"}]})

    exit_file = os.path.join(work, "exit-status")
    restarted = os.path.join(work, "restarted")
    wrapper = os.path.join(work, "program.sh")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\n"$VEXA_E2E_PROGRAM" "$@"\necho $? > "$VEXA_E2E_EXIT"\n')
    os.chmod(wrapper, 0o755)
    data_home = os.path.join(work, "data")
    env = dict(os.environ)
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_ACCOUNT": USER,
        "VEXA_TEST_ACCESS_TOKEN": token,
        "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.update{os.getpid()}",
        "VEXA_TEST_API_BASE": base,
        "VEXA_TEST_AUTH_BASE": info["auth_base"],
        "VEXA_TEST_SITE_BASE": info["site_base"],
        "VEXA_TEST_PUBLISHABLE_KEY": info["publishable_key"],
        "VEXA_TEST_CA_FILE": info["ca_file"],
        "VEXA_TEST_UPDATE_ENDPOINT": info["update_manifest_url"],
        "VEXA_TEST_UPDATE_PUBKEY": info["update_public_key"],
        "VEXA_TEST_UPDATE_DELAY_MS": "0",
        "VEXA_E2E_PROGRAM": opts.program,
        "VEXA_E2E_EXIT": exit_file,
        "VEXA_E2E_RESTARTED": restarted,
        "XDG_DATA_HOME": data_home,
    })
    port = free_port()
    driver_log = open(os.path.join(opts.artifacts, "update-webdriver.log"), "w")
    driver = subprocess.Popen([opts.driver, f"--port={port}"], env=env, stdout=driver_log, stderr=subprocess.STDOUT)
    wd = WebDriver(f"http://127.0.0.1:{port}")
    try:
        wait_for("WebKitWebDriver", lambda: wd.request("GET", "/status", timeout=2).get("ready"))
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": wrapper, "args": ["--automation"]},
            "timeouts": {"pageLoad": 30000, "script": 60000},
        }}}
        wd.session = wd.request("POST", "/session", caps, timeout=120)["sessionId"]
        wait_for("the UI", lambda: wd.run("const r = document.getElementById('root'); return !!r && r.children.length > 0;"))
        r = wd.run_async(INVOKE, "app_call", {"path": "local/first-run-done", "body": {}})
        check(r == {"ok": {"status": 200, "body": {"ok": True}}}, f"the account's database answers ({r})")
        # Home sends a new user to the setup wizard, which has no sidebar: the setup is recorded.
        r = wd.run_async(INVOKE, "app_call", {"path": "local/setup-done", "body": {}})
        check(r["ok"]["status"] == 200, f"setup recorded ({r})")
        wd.s("POST", "/url", {"url": "vexa-app://localhost/"})

        # The announcement opens by itself (or, when the first page already showed it before the
        # reload, from its sidebar entry); the update offer waits behind it.
        ann_title = ("const d = document.querySelector('.ann:not(.ann-update)');"
                     " return d && d.querySelector('h2').textContent;")
        shown = wait_for("the announcement or its entry", lambda: wd.run(ann_title) or wd.run(
            "return document.querySelector('.side-notices') ? 'entry' : null;"))
        if shown == "entry" and not wd.run(ann_title):
            # Already seen on the first page: open it from the entry. The update offer may be up
            # by then (nothing hides it before an announcement opens), so the click goes to the
            # entry itself rather than through the pointer, which the offer's backdrop would take.
            wd.run("document.querySelector('.side-notices').click();")
        title = wait_for("the announcement", lambda: wd.run(ann_title))
        check(title == "May board schedule", f"the announcement shows ({title})")
        check(wait_for("the offer to step back", lambda: wd.run("return document.querySelector('.ann-update') === null;")),
              "the update offer waits while the announcement is open")
        wd.shot(os.path.join(opts.artifacts, "update-1-announcement.png"))
        wd.click("xpath", "//div[contains(@class,'ann')]//button[normalize-space(.)='Got it']")

        offer = wait_for("the update offer", lambda: wd.run(
            "const d = document.querySelector('.ann-update'); return d && d.querySelector('h2').textContent;"))
        check(offer == "Version 0.2.0 is ready", f"the update offer shows ({offer})")
        check("Faster quizzes." in wd.run("return document.querySelector('.ann-update').textContent;"), "with its notes")
        wd.shot(os.path.join(opts.artifacts, "update-2-offer.png"))
        wd.click("xpath", "//button[normalize-space(.)='Restart to update']")

        # Half of the package is in: the bar and the button show it.
        pct = wait_for("the download's progress", lambda: wd.run(
            "const b = document.querySelector('.ann-update [role=progressbar]');"
            " const v = b && Number(b.getAttribute('aria-valuenow')); return v > 0 && v < 100 ? v : null;"))
        label = wd.run("return document.querySelector('.ann-update .btn').textContent;")
        check(label == f"Downloading {pct}%", f"the progress bar and its label ({label})")
        wd.shot(os.path.join(opts.artifacts, "update-3-progress.png"))
        control(base, "POST", "gates/rest/open", {})

        line = wait_for("the new version to start", lambda: os.path.exists(restarted) and open(restarted).read().strip())
        check(line.startswith("0.2.0"), f"the program restarted into 0.2.0 ({line})")
        current = os.path.join(data_home, "dev.brightfen.vexa.desktop", "current")
        check(os.readlink(current) == "versions/0.2.0", "current points at the new version")
        wait_for("the program to exit", lambda: os.path.exists(exit_file) and open(exit_file).read().strip() != "")
        check(open(exit_file).read().strip() == "0", "the new program ended with status 0")
        return 0
    except AssertionError:
        try:
            wd.shot(os.path.join(opts.artifacts, "update-failure.png"))
            print("page:", wd.run("return document.body.innerText;")[:600])
            print("account:", wd.run_async(INVOKE, "account_status", {}))
            print("announcements:", wd.run_async(INVOKE, "app_call", {"path": "local/announcements", "body": {}}))
            print("entry:", wd.run("const e = document.querySelector('.side-notices'); return e && e.outerHTML;"))
            print("requests:", [(r["path"], r["status"]) for r in control(base, "GET", "requests")["requests"]])
        except Exception as e:  # the window may be gone
            print("no page to show:", e)
        raise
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
