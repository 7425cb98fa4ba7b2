#!/usr/bin/env python3
"""tutor_bench: opening long tutor conversations in the real window (the program `vexa`,
WebKitGTK), against the fake backend. The stage renders the turns near the view only, so what is
measured is what the window shows.

Content, read from the backend as the program reads any conversation:
  - two questions, each answered with a reply of 22,900 characters holding a 160-row table and
    about 120 formulas (bench/long_reply.mjs);
  - eight questions, each answered with a formula sheet of 150 lines (a formula a line);
  - 80 questions with a short answer each.
Each run opens another such conversation (the numbers differ, so nothing of an earlier run is
reused) from the tutor's home, the way its link does, and measures inside the page:
  - readable: from the move to the first frame in which every reply in the page shows its start
    (the first slice of each, or the reply as written while its parse is on its way);
  - filled: to the first frame with no rich text busy (every reply in the page whole);
  - frame gap: the longest time between two frames from the move until filled: how long the
    page stopped answering at most (a key typed then shows no earlier);
  - key: keys typed into the composer while the replies fill in (a real X key every 100 ms from
    the move on), the longest time from a key to the frame that shows it (from the event's time
    stamp, which WebKitGTK takes from the X server's clock: good to a few dozen ms);
  - mb (formula sheets): what the web process (WebKitWebProcess, resident set) holds more than
    at the tutor's home once filled, and again after scrolling to the first sheet and back to the
    last (scrolled_mb): the window's cost, whatever was seen before.
The figures are medians over VEXA_BENCH_RUNS runs (default 3); open_cold_frame_gap_ms and
open_cold_key_ms are the first run's, the first long text the page lays out since it started (its
code, styles and fonts warmed only by what the page did while idle).

Run it on a two-core slice, as the performance targets are stated:
  taskset -c 0,1 scripts/with-test-session python3 bench/tutor_bench.py [--build build]
Env: VEXA_BENCH_RUNS; VEXA_TEST_UI_DIR (a UI build folder to measure instead of the embedded UI).
Last line: open_readable_ms=<n> open_filled_ms=<n> open_frame_gap_ms=<n> open_key_ms=<n>
           open_cold_frame_gap_ms=<n> open_cold_key_ms=<n> sheets_readable_ms=<n>
           sheets_filled_ms=<n> sheets_frame_gap_ms=<n> sheets_key_ms=<n> sheets_mb=<n>
           sheets_scrolled_mb=<n> turns80_filled_ms=<n> turns80_frame_gap_ms=<n>
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "support"))
from real_keys import RealKeys  # noqa: E402
from window_driver import FakeBackend, Program, wait_for  # noqa: E402
from reader_bench import web_process_rss_mb  # noqa: E402

USER = "5e2a9c1d-3b4f-4c6a-8d7e-1f0a2b3c4d5e"
EXAM = "exam-TUB"

# Moves to `path` as a link does and answers when the replies in the page are whole: the time to the
# frame in which each showed its start, to the first frame with no rich text busy, and the longest
# gap between frames meanwhile. Each key typed into the composer is timed from its keydown to the
# next frame (painted with it).
OPEN = """
const [path] = arguments;
const done = arguments[arguments.length - 1];
const t0 = performance.now();
let last = t0, gap = 0, readable = 0, key = 0, pending = [];
const replies = () => [...document.querySelectorAll('[data-kind=ai] .md')];
const started = () => { const r = replies(); return r.length >= 1 && r.every((m) => m.textContent.length > 0); };
document.addEventListener('keydown', (e) => pending.push(e.timeStamp), true);
const tick = (t) => {
  gap = Math.max(gap, t - last);
  last = t;
  for (const at of pending) key = Math.max(key, t - at);
  pending = [];
  if (!readable && started()) readable = t - t0;
  if (readable && !document.querySelector('.md[aria-busy=true]')) {
    done({ readable, filled: t - t0, gap, key });
    return;
  }
  // Not filled in within 120 s: the figures so far, filled counted as 120 s.
  if (t - t0 > 120000) { done({ readable, filled: t - t0, gap, key, unfinished: true }); return; }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
history.pushState(null, '', path);
dispatchEvent(new PopStateEvent('popstate', { state: null }));
"""


def long_reply(variant):
    out = subprocess.run(["node", os.path.join(HERE, "long_reply.mjs"), str(variant)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def sheet(variant):
    return "\n".join(f"{i + 1}. $x_{{{variant}}} = \\frac{{-b \\pm \\sqrt{{b^2 - 4ac}}}}{{2a}}, \\quad "
                     f"\\sum_{{k=1}}^{{n}} k^2 = \\frac{{n(n+1)(2n+{i % 7 + 1})}}{{6}}$" for i in range(150))


def conversation(case, run):
    """The conversation of a case for a run: its id and the stored conversation."""
    number = {"open": 0, "sheets": 1, "turns80": 2}[case]
    cid = "7c0f2c1e-4a7d-4c51-9a3e-%04d%08d" % (number, run)
    if case == "open":
        messages = [{"role": "user", "text": "Walk me through the liquidity ratios of the case."},
                    {"role": "assistant", "text": long_reply(2 * run)},
                    {"role": "user", "text": "And the same for the second year, please."},
                    {"role": "assistant", "text": long_reply(2 * run + 1)}]
    elif case == "sheets":
        messages = []
        for k in range(8):
            messages += [{"role": "user", "text": f"Formula sheet {k + 1}, please."},
                         {"role": "assistant", "text": sheet(8 * run + k)}]
    else:
        messages = []
        for k in range(80):
            messages += [{"role": "user", "text": f"Question {k + 1}: which test classifies lease {k + run}?"},
                         {"role": "assistant", "text": f"Answer {k + 1}: look at the **transfer** of ownership first, then $x_{{{k}}}^2$."}]
    return {"id": cid, "user_id": USER, "title": f"{case} {run}", "modeKey": "general",
            "updatedAt": int(time.time() * 1000) - 10 * run - number, "messages": messages}


CASES = ("open", "sheets", "turns80")


def thread_filled(wd):
    """Waits until the rich text in the page is whole after a scroll of the thread."""
    time.sleep(0.5)
    wait_for("the thread filled in", lambda: wd.run("return !document.querySelector('.md[aria-busy=true]');"), timeout=120)


def open_conversation(wd, keys, app_id, cid, memory):
    """Opens the conversation from the tutor's home with keys typed meanwhile; with `memory`, the
    web process's growth once filled, and after scrolling to the top and back."""
    wd.go("/tutor")
    wait_for("the tutor's home", lambda: wd.run("return !!document.querySelector('textarea[aria-label=\"Message Velune\"]');"))
    time.sleep(2)
    at_rest = web_process_rss_mb(app_id)
    wd.run("document.querySelector('textarea[aria-label=\"Message Velune\"]').focus();")
    # Keys typed while the conversation fills in, as a learner starts the next question (X key
    # events straight to the window: the driver answers one command at a time).
    keys.press("a")
    typing = threading.Event()

    def type_keys():
        while not typing.wait(0.1):
            subprocess.run(["xdotool", "key", "a"], check=True)

    typist = threading.Thread(target=type_keys)
    typist.start()
    try:
        got = wd.s("POST", "/execute/async", {"script": OPEN, "args": [f"/tutor/{cid}"]}, timeout=150)
    finally:
        typing.set()
        typist.join()
    if "error" in got:
        raise AssertionError(got["error"])
    if memory:
        got["mb"] = web_process_rss_mb(app_id) - at_rest
    if memory and not got.get("unfinished"):
        # The learner goes to the first sheet (a real Home in the thread) and back (End).
        wd.run("document.querySelector('[data-testid=thread]').focus();")
        keys.press("Home")
        wait_for("the top", lambda: wd.run("return document.querySelector('[data-testid=thread]').scrollTop === 0;"), timeout=60)
        thread_filled(wd)
        keys.press("End")
        wait_for("the end", lambda: wd.run("const t = document.querySelector('[data-testid=thread]'); "
                                           "return t.scrollHeight - t.scrollTop - t.clientHeight <= 2;"), timeout=60)
        thread_filled(wd)
        got["scrolled_mb"] = web_process_rss_mb(app_id) - at_rest
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    opts = ap.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("tutor_bench needs a display and a session bus: run it under scripts/with-test-session", file=sys.stderr)
        return 1
    program = os.path.join(opts.build, "src", "vexa")
    bundle_gen = os.path.join(opts.build, "tests", "tools", "vexa-bundle-gen")
    runs = max(1, int(os.environ.get("VEXA_BENCH_RUNS", "3")))
    work = tempfile.mkdtemp(prefix="vexa-tutor-bench.")
    bundle = os.path.join(work, "bundle.zip")
    subprocess.run([bundle_gen, "--out", bundle, "--code", "TUB", "--exam-id", EXAM, "--version", "1",
                    "--questions", "5", "--images", "0"], check=True, capture_output=True)
    fake = FakeBackend(os.path.join(ROOT, "tests", "fake_backend", "server.py"), os.path.join(work, "fake-state"))
    app = None
    results = {case: {"readable": [], "filled": [], "gap": [], "key": [], "mb": [], "scrolled_mb": []} for case in CASES}
    app_id = f"dev.brightfen.vexa.tutorbench{os.getpid()}"
    try:
        fake.seed({"users": [{"id": USER, "name": "Lea Santos", "credits": 40}],
                   "conversations": [conversation(case, run) for run in range(runs) for case in CASES]})
        token = fake.control("auth/session", {"user_id": USER})["access_token"]
        env = dict(os.environ)
        env.update(fake.program_env())
        env.update({"VEXA_TEST_HOOKS": "1", "VEXA_TEST_ACCOUNT": USER, "VEXA_TEST_ACCESS_TOKEN": token,
                    "VEXA_TEST_APP_ID": app_id,
                    "XDG_DATA_HOME": os.path.join(work, "data")})
        app = Program(program, opts.driver, env, work, os.path.join(work, "webdriver.log"))
        wd = app.start()
        assert wd.invoke("test:import_bundle", {"path": bundle, "code": "TUB", "version": 1})["examId"] == EXAM
        assert wd.route("local/first-run-done")["status"] == 200
        assert wd.route("local/setup-done")["status"] == 200
        # A conversation may take up to 120 s to fill in (the page's own limit): the driver waits.
        wd.s("POST", "/timeouts", {"script": 150000})
        keys = RealKeys(wd)
        for run in range(runs):
            for case in CASES:
                got = open_conversation(wd, keys, app_id, conversation(case, run)["id"], case == "sheets")
                shown = wd.run("return [...document.querySelectorAll('[data-kind=ai] .md')].map((m) => m.querySelectorAll('.katex').length);")
                print(f"run {run + 1} {case}: {'NOT FILLED IN WITHIN 120 S: ' if got.get('unfinished') else ''}"
                      f"readable_ms={got['readable']:.0f} filled_ms={got['filled']:.0f} frame_gap_ms={got['gap']:.0f} "
                      f"key_ms={got['key']:.0f} mb={got.get('mb', 0):.0f} scrolled_mb={got.get('scrolled_mb', 0):.0f} "
                      f"(formulas shown per reply in the page: {shown})", flush=True)
                for k in results[case]:
                    results[case][k].append(got.get(k, 0))
    finally:
        if app:
            app.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)
    med = {case: {k: statistics.median(v) for k, v in r.items()} for case, r in results.items()}
    load = os.getloadavg()[0]
    print(f"conditions: {runs} runs, cpus {sorted(os.sched_getaffinity(0))}, load average {load:.1f}")
    o, sh, t = med["open"], med["sheets"], med["turns80"]
    print(f"open_readable_ms={o['readable']:.0f} open_filled_ms={o['filled']:.0f} open_frame_gap_ms={o['gap']:.0f} "
          f"open_key_ms={o['key']:.0f} open_cold_frame_gap_ms={results['open']['gap'][0]:.0f} open_cold_key_ms={results['open']['key'][0]:.0f} "
          f"sheets_readable_ms={sh['readable']:.0f} sheets_filled_ms={sh['filled']:.0f} sheets_frame_gap_ms={sh['gap']:.0f} "
          f"sheets_key_ms={sh['key']:.0f} sheets_mb={sh['mb']:.0f} sheets_scrolled_mb={sh['scrolled_mb']:.0f} "
          f"turns80_filled_ms={t['filled']:.0f} turns80_frame_gap_ms={t['gap']:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
