#!/usr/bin/env python3
"""Rich text in the real window, against the fake backend: a tutor conversation whose first reply
is long and ordinary (22,900 characters, a 160-row table, about 120 formulas) and whose second is
processing instructions never closed (the parser looks for the end of each to the text's end).
Long texts are parsed off the page by the app's worker, loaded from the app's own origin under the
production Content-Security-Policy: the ordinary reply renders whole, the other shows as written
once its parse passes the deadline, and the page answers all along (parsed on the page, that reply
held it for 18 s).

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without them.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from real_keys import RealKeys  # noqa: E402
from window_driver import FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d"
EXAM = "exam-RTX"
CONV = "7c0f2c1e-4a7d-4c51-9a3e-2f5d8c6b1a95"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The longest time the page's thread went without running a task of its own, from now on.
HEARTBEAT = """window.__beat = { last: performance.now(), longest: 0 };
setInterval(() => { const now = performance.now(); __beat.longest = Math.max(__beat.longest, now - __beat.last); __beat.last = now; }, 20);"""

# Each reply: its formulas typeset, its parts shown as written (their text without line ends) and
# whether it is still busy.
REPLIES = """return [...document.querySelectorAll('[data-kind=ai] .md')].map((md) => ({
  formulas: md.querySelectorAll('.katex').length, rows: md.querySelectorAll('tbody tr').length,
  written: [...md.querySelectorAll('p.md-rest')].map((p) => p.textContent).join('').replace(/\\n/g, ''),
  start: md.textContent.slice(0, 20),
  busy: md.getAttribute('aria-busy') === 'true' }));"""


def main():
    opts = window_options("program", "driver", "bundle-gen", "fake-server", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-rich-text-e2e.")
    bundle = os.path.join(work, "bundle.zip")
    subprocess.run([opts.bundle_gen, "--out", bundle, "--code", "RTX", "--exam-id", EXAM, "--version", "1",
                    "--questions", "5", "--images", "0"], check=True, capture_output=True)
    ordinary = json.loads(subprocess.run(["node", os.path.join(ROOT, "bench", "long_reply.mjs")], check=True,
                                         capture_output=True, text=True).stdout)
    hostile = "a" + "<?" * 31_995
    fake = FakeBackend(opts.fake_server, os.path.join(work, "fake-state"))
    program = None
    try:
        messages = [{"role": "user", "text": "The ratios, please."}, {"role": "assistant", "text": ordinary},
                    {"role": "user", "text": "And this?"}, {"role": "assistant", "text": hostile}]
        fake.seed({"users": [{"id": USER, "name": "Lea Santos", "credits": 40}],
                   "conversations": [{"id": CONV, "user_id": USER, "title": "Ratios", "modeKey": "general",
                                      "updatedAt": int(time.time() * 1000), "messages": messages}]})
        token = fake.control("auth/session", {"user_id": USER})["access_token"]
        env = dict(os.environ)
        env.update(fake.program_env())
        env.update({"VEXA_TEST_HOOKS": "1", "VEXA_TEST_ACCOUNT": USER, "VEXA_TEST_ACCESS_TOKEN": token,
                    "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.richtext{os.getpid()}",
                    "XDG_DATA_HOME": os.path.join(work, "data")})
        program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "rich-text-webdriver.log"))
        wd = program.start()
        check(wd.invoke("test:import_bundle", {"path": bundle, "code": "RTX", "version": 1})["examId"] == EXAM, "the bundle is imported")
        check(wd.route("local/first-run-done")["status"] == 200, "first run recorded")
        check(wd.route("local/setup-done")["status"] == 200, "setup recorded")
        wd.go("/tutor")
        wait_for("the tutor's home", lambda: wd.run("return !!document.querySelector('textarea[aria-label=\"Message Velune\"]');"))
        wd.run(HEARTBEAT)
        wd.run("history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate', { state: null }));", f"/tutor/{CONV}")

        # The thread renders the turns near its view: the last reply first (it opens at its end),
        # then the first once a real Home has taken the view to the top.
        def shown(which):
            return next((r for r in wd.run(REPLIES) if which(r) and not r["busy"]), None)

        hostile_shown = wait_for("the last reply shown, not busy", lambda: shown(lambda r: r["start"].startswith("a<?")), timeout=60)
        wd.run("document.querySelector('[data-testid=thread]').focus();")
        RealKeys(wd).press("Home")
        ordinary_shown = wait_for("the first reply shown, not busy", lambda: shown(lambda r: r["start"].startswith("Financial ratios")), timeout=60)
        formulas = len(re.findall(r"\$\$?[^$]+\$\$?", ordinary))
        check(ordinary_shown["formulas"] == formulas and ordinary_shown["rows"] == 160 and ordinary_shown["written"] == "",
              f"the long reply renders whole: {ordinary_shown['formulas']} of {formulas} formulas, {ordinary_shown['rows']} rows")
        check(hostile_shown["written"] == hostile and hostile_shown["formulas"] == 0, "the reply whose parse never ends shows as written")
        longest = wd.run("return window.__beat.longest;")
        check(longest < 2000, f"the page answered all along (longest pause {longest:.0f} ms)")
        wd.shot(os.path.join(opts.artifacts, "rich-text-replies.png"))
        check(program.stop() == "0", "the program closes with status 0")
        return 0
    finally:
        if program:
            program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
