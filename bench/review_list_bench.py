#!/usr/bin/env python3
"""review_list_bench: opening the mistakes list of 300 questions in the real window (the program
`vexa`, WebKitGTK). The list renders only the rows near the view, so what is measured is what the
window shows.

Content: a generated bundle of 300 questions whose stems run to about 600 characters, a formula
every 50 or so (the rows show the native side's 280-unit previews), all 300 answered wrong through
the native routes (a mock exam of each subject). Each run moves from the study hub to the list the
way a link does, and measures inside the page:
  - mistakes_open_ms: from the move to the first frame with the list's rows on screen;
  - mistakes_frame_gap_ms: the longest time between two frames from the move until a second after
    the rows showed (the page answers no sooner than that);
  - mistakes_mb: what the web process (WebKitWebProcess, resident set) holds more than at the
    study hub once the list is open.
The figures are medians over VEXA_BENCH_RUNS runs (default 3).

  taskset -c 0,1 scripts/with-test-session python3 bench/review_list_bench.py [--build build]
Env: VEXA_BENCH_RUNS; VEXA_TEST_UI_DIR (a UI build folder to measure instead of the embedded UI).
Last line: mistakes_open_ms=<n> mistakes_frame_gap_ms=<n> mistakes_mb=<n>
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "support"))
from window_driver import Program, wait_for  # noqa: E402
from reader_bench import web_process_rss_mb  # noqa: E402

USER = "4b7e1c2d-5a3f-4e6b-9c8d-2e1f0a3b4c5d"
EXAM = "exam-RLB"

# Moves to the list as a link does; answers the time to the first frame with its rows and the
# longest gap between frames until a second later.
OPEN = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
let last = t0, gap = 0, shown = 0;
const tick = (t) => {
  gap = Math.max(gap, t - last);
  last = t;
  if (!shown && document.querySelector('ul[aria-label=Mistakes] li a')) shown = t - t0;
  if (shown && t - t0 > shown + 1000) { done({ shown, gap }); return; }
  if (t - t0 > 60000) { done({ error: 'the list did not show within 60 s' }); return; }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
history.pushState(null, '', '/review/mistakes');
dispatchEvent(new PopStateEvent('popstate', { state: null }));
"""


def make_mistakes(wd):
    """The 300 questions answered wrong: a mock exam of each subject's questions (152 and 148)."""
    wrong = {"single": [1], "select_n": [2, 3], "sata": [1]}
    for subject, length in (("s0", 152), ("s1", 148)):
        quiz = wd.route("/api/vexa/quiz/start", {"mode": "mock", "examId": EXAM, "subjectId": subject, "length": length, "replace": True})["body"]["id"]
        view = wd.route("local/quiz", {"id": quiz})["body"]
        for i, item in enumerate(view["items"]):
            picks = [f"{item['id']}-o{j}" for j in wrong[item["type"]]]
            assert wd.route("/api/vexa/quiz/answer", {"id": quiz, "index": i, "picks": picks, "submit": True})["status"] == 200
        assert wd.route("/api/vexa/quiz/finish", {"id": quiz})["status"] == 200


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    opts = ap.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("review_list_bench needs a display and a session bus: run it under scripts/with-test-session", file=sys.stderr)
        return 1
    runs = max(1, int(os.environ.get("VEXA_BENCH_RUNS", "3")))
    work = tempfile.mkdtemp(prefix="vexa-review-list-bench.")
    bundle = os.path.join(work, "bundle.zip")
    subprocess.run([os.path.join(opts.build, "tests", "tools", "vexa-bundle-gen"), "--out", bundle, "--code", "RLB", "--exam-id", EXAM,
                    "--version", "1", "--questions", "300", "--images", "0", "--stems", "formulas"], check=True, capture_output=True)
    app_id = f"dev.brightfen.vexa.reviewlistbench{os.getpid()}"
    env = dict(os.environ)
    env.update({"VEXA_TEST_HOOKS": "1", "VEXA_TEST_ACCOUNT": USER, "VEXA_TEST_APP_ID": app_id,
                "XDG_DATA_HOME": os.path.join(work, "data")})
    app = Program(os.path.join(opts.build, "src", "vexa"), opts.driver, env, work, os.path.join(work, "webdriver.log"))
    results = {"shown": [], "gap": [], "mb": []}
    try:
        wd = app.start()
        assert wd.invoke("test:import_bundle", {"path": bundle, "code": "RLB", "version": 1})["examId"] == EXAM
        assert wd.route("local/first-run-done")["status"] == 200
        assert wd.route("local/setup-done")["status"] == 200
        make_mistakes(wd)
        for run in range(runs):
            wd.go("/study")
            wait_for("the study hub", lambda: "/study" in wd.run("return location.pathname;") and wd.run("return !!document.querySelector('h1');"))
            time.sleep(2)
            at_rest = web_process_rss_mb(app_id)
            got = wd.run_async(OPEN)
            if "error" in got:
                raise AssertionError(got["error"])
            got["mb"] = web_process_rss_mb(app_id) - at_rest
            rows = wd.run("return document.querySelectorAll('ul[aria-label=Mistakes] li a').length;")
            print(f"run {run + 1}: open_ms={got['shown']:.0f} frame_gap_ms={got['gap']:.0f} mb={got['mb']:.0f} ({rows} rows rendered)", flush=True)
            for k in results:
                results[k].append(got[k])
    finally:
        app.close()
        shutil.rmtree(work, ignore_errors=True)
    med = {k: statistics.median(v) for k, v in results.items()}
    print(f"conditions: {runs} runs, cpus {sorted(os.sched_getaffinity(0))}, load average {os.getloadavg()[0]:.1f}")
    print(f"mistakes_open_ms={med['shown']:.0f} mistakes_frame_gap_ms={med['gap']:.0f} mistakes_mb={med['mb']:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
