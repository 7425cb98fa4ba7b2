"""What every real-window test needs: a small W3C WebDriver client for WebKitWebDriver, the
program started through it (and restarted on the same data folder), waiting for states, checks
that print what passed, and a fake backend on ephemeral ports.

Tests wait for states, never for durations: the deadlines below are only failsafes for a run that
is already failing, so a busy two-core machine never decides the outcome."""
import argparse
import base64
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

APP = "vexa-app://localhost"
ENTER = "\ue007"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Calls a shell command from the page and answers {"ok": value} or {"refused": message}.
INVOKE = """
const done = arguments[arguments.length - 1];
window.__VEXA_SHELL__.invoke(arguments[0], arguments[1]).then(
  (v) => done({ ok: v }), (e) => done({ refused: String(e) }));
"""


def wait_for(what, fn, timeout=120.0, step=0.05):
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def window_options(*names):
    """The command line of a window test: each of `names` a required option ("fake-server" for
    --fake-server), the artifacts folder made. None without a display and a session bus (the
    caller exits 77, skipped)."""
    ap = argparse.ArgumentParser()
    for name in names:
        ap.add_argument("--" + name, required=True)
    opts = ap.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("no display or session bus: run under scripts/with-test-session")
        return None
    os.makedirs(opts.artifacts, exist_ok=True)
    return opts


def run_test(main):
    """Runs a test's main(): its return code, or 1 with the failed check's message."""
    try:
        sys.exit(main())
    except AssertionError as e:
        print("FAIL -", e)
        sys.exit(1)


def webdriver_error(text):
    """The W3C error code of a WebDriver error reply's body, or None."""
    try:
        value = json.loads(text).get("value")
        return value.get("error") if isinstance(value, dict) else None
    except (ValueError, AttributeError):
        return None


class WebDriver:
    def __init__(self, base):
        self.base = base
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        """The value of one WebDriver request. WebKitWebDriver sometimes answers a request with
        "unknown error" on a busy machine (seen for an actions request that went through when sent
        again): such a request is sent once more, and the log says so."""
        data = None if body is None else json.dumps(body).encode()
        for attempt in (1, 2):
            req = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(req, timeout=timeout) as r:
                    return json.loads(r.read() or b"{}").get("value")
            except urllib.error.HTTPError as e:
                text = e.read()[:500]
                if attempt == 1 and webdriver_error(text) == "unknown error":
                    print(f"note - {method} {path} answered {e.code} unknown error ({text!r}); sending it once more",
                          flush=True)
                    continue
                raise RuntimeError(f"{method} {path}: {e.code} {text!r}")

    def s(self, method, path, body=None, timeout=60):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args):
        """A shell command's answer; a refusal fails the test."""
        r = self.run_async(INVOKE, cmd, args)
        if "refused" in r:
            raise AssertionError(f"{cmd} refused: {r['refused']}")
        return r["ok"]

    def route(self, path, body=None):
        return self.invoke("app_call", {"path": path, "body": body or {}})

    def go(self, path):
        self.s("POST", "/url", {"url": APP + path})

    def find(self, xpath):
        return self.s("POST", "/element", {"using": "xpath", "value": xpath})[ELEMENT]

    def click(self, xpath):
        """A real WebDriver click on the first element the XPath finds, once there is one."""
        wait_for(f"the element {xpath}", lambda: self.run(
            "return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;", xpath))
        self.s("POST", f"/element/{self.find(xpath)}/click", {})

    def click_css(self, selector):
        wait_for(f"the element {selector}", lambda: self.run("return !!document.querySelector(arguments[0]);", selector))
        el = self.s("POST", "/element", {"using": "css selector", "value": selector})[ELEMENT]
        self.s("POST", f"/element/{el}/click", {})

    def keys(self, *keys):
        """Key presses sent to whatever has the focus, as a keyboard would."""
        actions = []
        for k in keys:
            actions += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        self.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.s("DELETE", "/actions")

    def text(self):
        return self.run("return document.body ? document.body.innerText : '';")

    def shot(self, path):
        """A screenshot of what the page has painted by now (two animation frames; a hidden window
        pauses them, so a timer stands in)."""
        self.run_async("const done = arguments[0]; const t = setTimeout(() => done(false), 250);"
                       " requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(t); done(true); }));")
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))
        return path


class Program:
    """WebKitWebDriver and one automation session of the program. `stop` closes the window and
    answers the program's exit status; `start` again runs the program anew with `env` as it is
    then (same data folder unless the test changes it)."""

    def __init__(self, program, driver, env, work, log_path):
        self.program = program
        self.driver_path = driver
        self.env = env
        self.exit_file = os.path.join(work, "exit-status")
        self.pid_file = os.path.join(work, "program-pid")
        self.wrapper = os.path.join(work, "program.sh")
        with open(self.wrapper, "w") as f:
            f.write('#!/bin/sh\n"$VEXA_E2E_PROGRAM" "$@" &\necho $! > "$VEXA_E2E_PID"\n'
                    'wait $!\necho $? > "$VEXA_E2E_EXIT"\n')
        os.chmod(self.wrapper, 0o755)
        env["VEXA_E2E_PROGRAM"] = program
        env["VEXA_E2E_EXIT"] = self.exit_file
        env["VEXA_E2E_PID"] = self.pid_file
        self.log_path = log_path
        self.log = open(log_path, "w")
        self.driver = None
        self.wd = None
        self.capabilities = None

    def start(self, wait_for_ui=True):
        for f in (self.exit_file, self.pid_file):
            if os.path.exists(f):
                os.remove(f)
        port = free_port()
        self.driver = subprocess.Popen([self.driver_path, f"--port={port}"], env=self.env,
                                       stdout=self.log, stderr=subprocess.STDOUT)
        self.wd = WebDriver(f"http://127.0.0.1:{port}")
        wait_for("WebKitWebDriver", lambda: self.wd.request("GET", "/status", timeout=2).get("ready"))
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.wrapper, "args": ["--automation"]},
            "timeouts": {"pageLoad": 30000, "script": 60000},
        }}}
        created = self.wd.request("POST", "/session", caps, timeout=120)
        self.wd.session = created["sessionId"]
        self.capabilities = created.get("capabilities", {})
        if wait_for_ui:
            wait_for("the UI", lambda: self.wd.run(
                "const r = document.getElementById('root'); return !!r && r.children.length > 0;"))
        return self.wd

    def exit_status(self):
        return os.path.exists(self.exit_file) and open(self.exit_file).read().strip()

    def stop(self):
        try:
            self.wd.s("DELETE", "/window", timeout=20)
        except RuntimeError as e:
            print("note: closing the window answered", e)
        code = wait_for("the program to exit", self.exit_status)
        self._end_driver()
        return code

    def _end_driver(self):
        if self.wd and self.wd.session:
            try:
                self.wd.request("DELETE", f"/session/{self.wd.session}", timeout=10)
            except Exception:
                pass
            self.wd.session = None
        if self.driver and self.driver.poll() is None:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()

    def close(self):
        """Ends the driver and makes sure the program is gone: one that outlives a lost session
        would keep names on the session bus (the media player's) that the next test needs."""
        self._end_driver()
        self._end_program()
        self.log.close()

    def _end_program(self):
        status = self.exit_status()
        if status and status != "0":
            print(f"note: the program exited with status {status}; the driver's log ends:")
            self.print_log_tail()
        try:
            pid = int(open(self.pid_file).read().strip())
        except (OSError, ValueError):
            return
        for sig, grace in ((signal.SIGTERM, 10.0), (signal.SIGKILL, 5.0)):
            if self.exit_status():
                return
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                return
            print(f"note: the program outlived its session; sent it {sig.name}")
            end = time.monotonic() + grace
            while time.monotonic() < end and not self.exit_status():
                time.sleep(0.05)

    def print_log_tail(self, lines=40):
        self.log.flush()
        try:
            with open(self.log_path, errors="replace") as f:
                tail = f.readlines()[-lines:]
        except OSError:
            return
        for line in tail:
            print("  |", line.rstrip()[:300])


class FakeBackend:
    """tests/fake_backend/server.py on ephemeral ports; `info` is its start-up line."""

    def __init__(self, server, state_dir, *args):
        self.proc = subprocess.Popen([sys.executable, server, "--state-dir", state_dir, "--port", "0",
                                      "--storage-port", "0", *args], stdout=subprocess.PIPE, text=True)
        self.info = json.loads(self.proc.stdout.readline())
        self.base = self.info["api_base"]

    def control(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + "/__test/" + path, data=data, method="GET" if body is None else "POST",
                                     headers={"content-type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            text = r.read()
        return json.loads(text) if text else None

    def seed(self, body):
        return self.control("seed", body)

    def requests(self):
        return self.control("requests")["requests"]

    def program_env(self):
        """The settings a test build of the program reads to talk to this fake."""
        return {
            "VEXA_TEST_API_BASE": self.base,
            "VEXA_TEST_AUTH_BASE": self.info["auth_base"],
            "VEXA_TEST_SITE_BASE": self.info["site_base"],
            "VEXA_TEST_PUBLISHABLE_KEY": self.info["publishable_key"],
            "VEXA_TEST_CA_FILE": self.info["ca_file"],
        }

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)
