#!/usr/bin/env python3
"""The study road in the real window, against the real native side.

WebKitWebDriver starts the program `vexa` signed in as a test account (test builds only:
VEXA_TEST_HOOKS=1, VEXA_TEST_ACCOUNT). A bundle made by vexa-bundle-gen is imported through
"test:import_bundle". Then: the setup wizard, the exam chosen, a practice drill of 10 questions
answered by keyboard alone, the program closed mid-quiz and the quiz resumed at the same
question after a restart, the drill finished, the results and the answer review.

Needs a display (scripts/with-test-session); exits 77 (skipped) without one.
"""
import argparse
import base64
import datetime
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

USER = "8d3c1a52-6f0e-4b7a-9c21-3e5f7a9b1c2d"
EXAM = "exam-CPA"
APP = "vexa-app://localhost"
ENTER = "\ue007"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriver:
    def __init__(self, base):
        self.base = base
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:500]!r}")

    def s(self, method, path, body=None, timeout=60):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def invoke(self, cmd, args):
        r = self.s("POST", "/execute/async", {"script": INVOKE, "args": [cmd, args]})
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
        """A real WebDriver click on the first element the XPath finds."""
        wait_for(f"the element {xpath}", lambda: self.run(
            "return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;", xpath))
        self.s("POST", f"/element/{self.find(xpath)}/click", {})

    def keys(self, *keys):
        """Key presses sent to whatever has the focus, as a keyboard would."""
        actions = []
        for k in keys:
            actions += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        self.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.s("DELETE", "/actions")

    def text(self):
        return self.run("return document.body ? document.body.innerText : '';")


INVOKE = """
const done = arguments[arguments.length - 1];
window.__VEXA_SHELL__.invoke(arguments[0], arguments[1]).then(
  (v) => done({ ok: v }), (e) => done({ refused: String(e) }));
"""


# Waits for a state. The deadline is only a failsafe for a run that is already failing: a busy
# two-core machine must never decide the outcome.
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


class Program:
    """WebKitWebDriver and one session of the program; `restart` closes the window and starts
    the program anew on the same data folder."""

    def __init__(self, opts, env, work):
        self.opts = opts
        self.env = env
        self.exit_file = os.path.join(work, "exit-status")
        self.wrapper = os.path.join(work, "program.sh")
        with open(self.wrapper, "w") as f:
            f.write('#!/bin/sh\n"$VEXA_E2E_PROGRAM" "$@"\necho $? > "$VEXA_E2E_EXIT"\n')
        os.chmod(self.wrapper, 0o755)
        env["VEXA_E2E_PROGRAM"] = opts.program
        env["VEXA_E2E_EXIT"] = self.exit_file
        self.log = open(os.path.join(opts.artifacts, "webdriver.log"), "w")
        self.driver = None
        self.wd = None

    def start(self):
        if os.path.exists(self.exit_file):
            os.remove(self.exit_file)
        port = free_port()
        self.driver = subprocess.Popen([self.opts.driver, f"--port={port}"], env=self.env,
                                       stdout=self.log, stderr=subprocess.STDOUT)
        self.wd = WebDriver(f"http://127.0.0.1:{port}")
        wait_for("WebKitWebDriver", lambda: self.wd.request("GET", "/status", timeout=2).get("ready"))
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.wrapper, "args": ["--automation"]},
            "timeouts": {"pageLoad": 30000, "script": 60000},
        }}}
        self.wd.session = self.wd.request("POST", "/session", caps, timeout=120)["sessionId"]
        wait_for("the UI", lambda: self.wd.run(
            "const r = document.getElementById('root'); return !!r && r.children.length > 0;"))
        return self.wd

    def stop(self):
        try:
            self.wd.s("DELETE", "/window", timeout=20)
        except RuntimeError as e:
            print("note: closing the window answered", e)
        wait_for("the program to exit", lambda: os.path.exists(self.exit_file) and open(self.exit_file).read().strip())
        code = open(self.exit_file).read().strip()
        try:
            self.wd.request("DELETE", f"/session/{self.wd.session}", timeout=10)
        except Exception:
            pass
        self.wd.session = None
        self.driver.terminate()
        self.driver.wait(10)
        return code

    def close(self):
        if self.driver and self.driver.poll() is None:
            try:
                if self.wd and self.wd.session:
                    self.wd.request("DELETE", f"/session/{self.wd.session}", timeout=10)
            except Exception:
                pass
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
        self.log.close()


def shot(wd, artifacts, name):
    # Two animation frames: the screenshot shows what the page has painted by now.
    # (a hidden window pauses animation frames: a timer stands in then)
    wd.s("POST", "/execute/async", {"script": "const done = arguments[0]; const t = setTimeout(() => done(false), 250);"
                                              " requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(t); done(true); }));",
                                    "args": []})
    path = os.path.join(artifacts, f"{name}.png")
    with open(path, "wb") as f:
        f.write(base64.b64decode(wd.s("GET", "/screenshot")))


def position(wd):
    return wd.run("const g = document.querySelector('[role=group][aria-label^=\"Question \"]');"
                  "return g ? g.getAttribute('aria-label') : null;")


def answer_by_keyboard(wd, n, total):
    """Answers question n (1-based) with number keys and Enter, then moves on with Enter."""
    wait_for(f"question {n}", lambda: position(wd) == f"Question {n} of {total}")
    kind = wd.run("""
      if (document.querySelector('[role=group][aria-label="Answer options"]')) {
        return document.body.innerText.includes('SELECT ALL THAT APPLY') ? 'sata' : 'select_n';
      }
      return 'single';""")
    print("   ", n, kind, wd.run("return document.querySelector('.stem') && document.querySelector('.stem').textContent;"))
    wd.keys(*(["1", "2"] if kind == "select_n" else ["1"]))
    wait_for(f"the picks of question {n}", lambda: wd.run(
        "return document.querySelectorAll('[aria-checked=true]').length;") == (2 if kind == "select_n" else 1))
    wd.keys(ENTER)
    wait_for(f"the verdict of question {n}", lambda: wd.run("return !!document.querySelector('section[aria-label=Why]');"))
    want = "Finish · See verdict" if n == total else "Next question"
    wait_for(f"'{want}' to take the focus", lambda: wd.run(
        "return document.activeElement && document.activeElement.textContent;") == want)
    check(True, f"question {n} ({kind}) answered by keys; '{want}' has the focus")
    if n < total:
        wd.keys(ENTER)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--bundle-gen", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no display: run under scripts/with-test-session")
        return 77
    os.makedirs(opts.artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vexa-study-road.")
    bundle = os.path.join(work, "bundle.zip")
    subprocess.run([opts.bundle_gen, "--out", bundle, "--code", "CPA", "--exam-id", EXAM, "--version", "1",
                    "--questions", "40", "--images", "0"], check=True, capture_output=True)
    env = dict(os.environ)
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_ACCOUNT": USER,
        "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.road{os.getpid()}",
        "XDG_DATA_HOME": os.path.join(work, "data"),
    })
    program = Program(opts, env, work)
    try:
        wd = program.start()
        account = wd.invoke("account_status", {})
        check(account["user"]["id"] == USER and account["access"]["state"] == "paired", "the program starts signed in")

        # Standing in for the first-run screen: import the exam and record the first run.
        wait_for("the first-run page", lambda: "FIRST RUN" in wd.text())
        imported = wd.invoke("test:import_bundle", {"path": bundle, "code": "CPA", "version": 1})
        check(imported["examId"] == EXAM and imported["questions"] == 40, f"the bundle is imported ({imported})")
        check(wd.route("local/first-run-done") == {"status": 200, "body": {"ok": True}}, "first run recorded")

        # The setup wizard.
        wd.go("/setup")
        wait_for("the wizard", lambda: "Set a daily reading." in wd.text())
        shot(wd, opts.artifacts, "01-setup-goal")
        wd.click("//button[@aria-label='Five more']")
        wait_for("the goal of 25", lambda: wd.run("return document.querySelector('input[type=range]').value;") == "25")
        wd.click("//button[normalize-space()='Continue']")
        wait_for("the date step", lambda: "Pick your exam date." in wd.text())
        exam_day = (datetime.date.today() + datetime.timedelta(days=90)).isoformat()
        wd.run("""
          const input = document.querySelector('input[type=date]');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
          input.dispatchEvent(new Event('input', { bubbles: true }));""", exam_day)
        wait_for("the date shown", lambda: "90 days away" in wd.text())
        shot(wd, opts.artifacts, "02-setup-date")
        wd.click("//button[normalize-space()='Open Home']")
        wait_for("Home", lambda: wd.s("GET", "/url") == APP + "/")
        settings = wd.route("local/settings")["body"]["settings"]
        check(settings.get("dailyGoal") == 25 and settings.get("targetExamDate") == exam_day, f"the wizard saved its settings ({settings})")
        check(wd.route("local/first-run") == {"status": 200, "body": {"done": True}}, "setup recorded")

        # The exam chosen.
        wd.go(f"/study/exam/{EXAM}")
        wait_for("the hub", lambda: wd.s("GET", "/url") == APP + "/study")
        wait_for("the study hub's state", lambda: "isn’t available in the desktop app yet" in wd.text() or "What's our plan" in wd.text())
        hub_built = "What's our plan" in wd.text()
        check(wd.route("local/settings")["body"]["settings"].get("activeExamCode") == "CPA", "the exam is the active exam")
        print("note: the study hub", "shows the overview" if hub_built else "says the study overview is not in this version yet (no local/study route)")
        shot(wd, opts.artifacts, "03-study-hub")

        # A practice drill of 10 questions: the practice setup reads the study overview; without
        # it the drill starts with the body the setup pane sends.
        started = wd.route("/api/vexa/quiz/start", {"mode": "practice", "examId": EXAM, "topicId": "t0", "pool": "all",
                                                     "length": 10, "reveal": "each"})
        check(started["status"] == 200 and "id" in started["body"], f"a practice drill starts ({started})")
        quiz = started["body"]["id"]
        wd.go(f"/quiz/{quiz}")
        wait_for("the first question", lambda: position(wd) == "Question 1 of 10")
        shot(wd, opts.artifacts, "04-quiz-first")
        for n in range(1, 6):
            answer_by_keyboard(wd, n, 10)
        wait_for("question 6 on screen", lambda: position(wd) == "Question 6 of 10")
        wait_for("the position saved", lambda: wd.route("local/quiz", {"id": quiz})["body"]["currentIndex"] == 5)
        shot(wd, opts.artifacts, "05-quiz-left-at-6")

        # Leave mid-quiz: the program closes and starts again on the same data.
        check(program.stop() == "0", "the program closes with status 0 mid-quiz")
        wd = program.start()
        wd.go(f"/quiz/{quiz}")
        wait_for("the resumed quiz", lambda: position(wd) is not None)
        check(position(wd) == "Question 6 of 10", f"resumed at the same question ({position(wd)})")
        view = wd.route("local/quiz", {"id": quiz})["body"]
        check([it["revealed"] for it in view["items"]] == [True] * 5 + [False] * 5, "the answers before the restart are kept")
        shot(wd, opts.artifacts, "06-quiz-resumed")
        for n in range(6, 11):
            answer_by_keyboard(wd, n, 10)
        wd.keys(ENTER)
        wait_for("the results", lambda: "Review question by question" in wd.text())
        check("You passed." in wd.text() or "Almost." in wd.text(), "the verdict is shown")
        shot(wd, opts.artifacts, "07-results")
        wd.click("//ol/li[1]//button[@aria-expanded]")
        wait_for("the answer review", lambda: wd.run("return !!document.querySelector('ol section[aria-label=Why]');"))
        check(wd.run("return document.querySelector('ol li button[aria-expanded]').getAttribute('aria-expanded');") == "true",
              "the first question's review is open")
        shot(wd, opts.artifacts, "08-answer-review")

        # The finished session, where the built routes show it.
        done = wd.route("local/quiz", {"id": quiz})["body"]
        check(done["status"] == "finished" and done["result"]["total"] == 10 and done["result"]["answered"] == 10,
              "the quiz is finished with every answer")
        row = wd.invoke("test:get_row", {"kind": "sessions", "id": quiz})
        check(row is not None and row.get("finished") is True, "the finished session is written into the synced rows")
        wd.go(f"/quiz/{quiz}")
        wait_for("the results read back", lambda: "Review question by question" in wd.text())
        if hub_built:
            wd.go("/study")
            wait_for("the hub", lambda: "What's our plan" in wd.text())
        check(program.stop() == "0", "the program closes with status 0")
        return 0
    finally:
        program.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as e:
        print("FAIL -", e)
        sys.exit(1)
