#!/usr/bin/env python3
"""reader_bench: opening a large handout in the real window (the program `vexa`, WebKitGTK),
against the real native side and an encrypted account database.

Content: a bundle made by vexa-bundle-gen whose handout h1 carries a document of about 500 KB
(the shape handouts_bench reads: a level-2 heading every 25 blocks, paragraphs of text, a bold
part and a formula), imported through "test:import_bundle"; 200 highlights are spread over it.

Each run starts the program afresh twice (signed in as a test account) and, inside the page,
moves to the reader the way a link does:
  - reader_open_ms: from the subject's book (where the handout's link is; that screen loads the
    reader's code while it sits idle), from the navigation to the first frame painted with the
    document's first block rendered (a MutationObserver sees it; a task queued from the next
    animation frame runs once that frame is painted);
  - reader_open_cold_ms: the same from the home screen, with nothing of the reader loaded;
  - reader_extra_mb: what the web process (WebKitWebProcess, resident set) holds more than on
    the home screen, two seconds after that cold open;
  - reader_far_ms: the handout opened again at a block near its end ("?block=", the way a
    bookmark opens it), after going home;
  - after_leave_mb (informational): what the web process still holds more two seconds after
    going home;
  - reader_costly_ms, reader_costly_mb, reader_costly_frame_gap_ms: a second handout of 40
    one-line blocks, each of 440 formulas of no width (within a block's allowance), opened from
    home after the cold open: to its first block painted, what the web process holds more than on
    the home screen just before, two seconds later, and the longest gap between frames in those
    two seconds.
Each run also prints where the open went: the handout's read alone as the page makes it (median
of three, with the reply's size) and when the first block was in the page (the reader's first
render committed); the rest up to the figure is the frame's style, layout and paint.
The figures are medians over VEXA_BENCH_RUNS runs (default 3).

Run it on a two-core slice of a busy machine, as the performance targets are stated:
  taskset -c 0,1 scripts/with-test-session python3 bench/reader_bench.py [--build build]
Env: VEXA_BENCH_RUNS; VEXA_TEST_UI_DIR (a UI build folder to measure instead of the embedded UI).
Last line: reader_open_ms=<n> reader_extra_mb=<n> reader_open_cold_ms=<n> reader_far_ms=<n>
after_leave_mb=<n> reader_costly_ms=<n> reader_costly_mb=<n> reader_costly_frame_gap_ms=<n>
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "support"))
from window_driver import Program, wait_for  # noqa: E402

USER = "7d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
CODE = "RDR"
HANDOUT = "00000000-0000-4000-8000-000000000001"
COSTLY = "00000000-0000-4000-8000-000000000002"
DOCUMENT_BYTES = 500 * 1024
HIGHLIGHTS = 200
FAR_BLOCK = "b2000"


def document():
    """About 500 KB: the document handouts_bench reads."""
    blocks, size, i = [], 0, 0
    while size < DOCUMENT_BYTES:
        n = str(i)
        if i % 25 == 0:
            b = {"type": "heading", "level": 2, "id": "b" + n, "h": "x" + n, "text": [{"v": "Section " + n}]}
        else:
            b = {"type": "para", "id": "b" + n, "h": "x" + n, "text": [
                {"v": "Paragraph " + n + " explains hand hygiene, gloves, gowns and the five moments of care in plain words. "},
                {"v": "Bold part.", "b": True}, {"k": "math", "v": "x^2"}]}
        blocks.append(b)
        size += len(json.dumps(b, separators=(",", ":"))) + 1
        i += 1
    return {"hash": "big", "blocks": blocks}


def costly_document():
    """40 one-line blocks of 440 formulas of no width each (42 elements of markup a formula)."""
    line = [{"k": "math", "v": "\\vphantom{\\frac{a}{b}}"}] * 440
    blocks = [{"type": "heading", "level": 2, "id": "c0", "h": "c0", "text": [{"v": "Costly lines"}]}]
    blocks += [{"type": "para", "id": f"c{i}", "h": f"c{i}", "text": [{"v": f"Line {i} "}] + line} for i in range(1, 41)]
    return {"hash": "costly", "blocks": blocks}


def make_bundle(bundle_gen, work):
    raw = os.path.join(work, "generated.zip")
    subprocess.run([bundle_gen, "--out", raw, "--code", CODE, "--exam-id", "exam-" + CODE, "--version", "1",
                    "--questions", "10", "--images", "0", "--handouts", "3", "--handout-form", "docs",
                    "--handout-ids", "uuid"], check=True, capture_output=True)
    out = os.path.join(work, "bundle.zip")
    doc = document()
    with zipfile.ZipFile(raw) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info.filename)
            if info.filename == "handouts/docs/h1.json":
                data = json.dumps(doc, separators=(",", ":")).encode()
            elif info.filename == "handouts/docs/h2.json":
                data = json.dumps(costly_document(), separators=(",", ":")).encode()
            dst.writestr(info.filename, data)
    return out, doc


# Adds the highlights from the page, one route call after the other.
ADD_HIGHLIGHTS = """
const [handoutId, blocks] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  let ok = 0;
  for (const blockId of blocks) {
    const r = await window.__VEXA_SHELL__.invoke('app_call', { path: '/api/vexa/handout-marks',
      body: { op: 'add', handoutId, blockId, path: 'text', start: 0, end: 9, color: ok % 4, note: ok % 5 ? null : 'note' } });
    if (r.status === 200) ok++;
  }
  return ok;
})().then(done, (e) => done(String(e)));
"""

# Moves to `path` as a link does and answers the milliseconds until the frame with `block`
# rendered (its first text field in the page) has been painted ("painted"), and until that field
# was in the page ("inPage": the reader's first render committed).
OPEN = """
const [path, block] = arguments;
const done = arguments[arguments.length - 1];
const selector = '[data-block="' + block + '"] .ho-field';
const t0 = performance.now();
let seen = false;
const mo = new MutationObserver(() => {
  if (seen || !document.querySelector(selector)) return;
  seen = true;
  mo.disconnect();
  const inPage = performance.now() - t0;
  requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => done({ painted: performance.now() - t0, inPage });
    ch.port2.postMessage(0);
  });
});
mo.observe(document.body, { childList: true, subtree: true });
history.pushState(null, '', path);
dispatchEvent(new PopStateEvent('popstate', { state: null }));
"""

ELEMENTS = "return document.getElementsByTagName('*').length;"

# The longest gap between frames over the next arguments[0] ms.
FRAME_GAP = """
const done = arguments[arguments.length - 1];
const until = performance.now() + arguments[0];
let last = performance.now(), gap = 0;
const tick = (t) => {
  gap = Math.max(gap, t - last);
  last = t;
  if (t < until) requestAnimationFrame(tick); else done(gap);
};
requestAnimationFrame(tick);
"""

# The handout's read alone, as the page makes it (the native read, the reply through the bridge
# and its parse): the median of three, and the reply's size.
READ = """
const [id] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const times = [];
  let size = 0;
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    const reply = await window.__VEXA_SHELL__.invoke('app_call', { path: 'local/handout', body: { id } });
    times.push(performance.now() - t0);
    size = JSON.stringify(reply).length;
  }
  times.sort((a, b) => a - b);
  return { ms: times[1], kb: size / 1024 };
})().then(done, (e) => done(String(e)));
"""


def web_process_rss_mb(app_id):
    """The resident set of the web process that belongs to the program run with `app_id`."""
    def environ(pid):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                return f.read()
        except OSError:
            return b""

    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        parent = status["PPid"].strip()
        if f"VEXA_TEST_APP_ID={app_id}".encode() not in environ(parent):
            continue
        total += int(status["VmRSS"].split()[0])
    return total / 1024


def settle(wd, seconds):
    time.sleep(seconds)
    # Two frames, so whatever the page had queued is painted.
    wd.run_async("const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => d(true)));")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    opts = ap.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("reader_bench needs a display and a session bus: run it under scripts/with-test-session", file=sys.stderr)
        return 1
    program = os.path.join(opts.build, "src", "vexa")
    bundle_gen = os.path.join(opts.build, "tests", "tools", "vexa-bundle-gen")
    runs = max(1, int(os.environ.get("VEXA_BENCH_RUNS", "3")))
    work = tempfile.mkdtemp(prefix="vexa-reader-bench.")
    app_id = f"dev.brightfen.vexa.readerbench{os.getpid()}"
    env = dict(os.environ)
    env.update({"VEXA_TEST_HOOKS": "1", "VEXA_TEST_ACCOUNT": USER, "VEXA_TEST_APP_ID": app_id,
                "XDG_DATA_HOME": os.path.join(work, "data")})
    bundle, doc = make_bundle(bundle_gen, work)
    print(f"document: {len(json.dumps(doc, separators=(',', ':'))) // 1024} KB, {len(doc['blocks'])} blocks")
    app = Program(program, opts.driver, env, work, os.path.join(work, "webdriver.log"))
    results = {"open": [], "cold": [], "extra": [], "far": [], "leave": [], "costly": [], "costly_mb": [], "costly_gap": []}
    try:
        wd = app.start()
        wait_for("the first-run page", lambda: "WELCOME" in wd.text())
        imported = wd.invoke("test:import_bundle", {"path": bundle, "code": CODE, "version": 1})
        assert imported.get("examId") == "exam-" + CODE, imported
        assert wd.route("local/first-run-done")["status"] == 200
        assert wd.route("local/setup-done")["status"] == 200
        step = len(doc["blocks"]) // HIGHLIGHTS
        targets = [b["id"] for b in doc["blocks"][1::step] if b["type"] == "para"][:HIGHLIGHTS]
        added = wd.run_async(ADD_HIGHLIGHTS, HANDOUT, targets)
        print(f"highlights added: {added}")
        subject = wd.route("local/handout", {"id": HANDOUT})["body"]["handout"]["subject"]["id"]
        app.stop()

        for run in range(runs):
            # Cold: from the home screen, nothing of the reader loaded.
            wd = app.start()
            wd.go("/")
            wait_for("the home screen", lambda: wd.run("return !!document.querySelector('.account-name');"))
            settle(wd, 2)
            before = web_process_rss_mb(app_id)
            cold = wd.run_async(OPEN, f"/handouts/{HANDOUT}", "b0")
            settle(wd, 2)
            after = web_process_rss_mb(app_id)
            elements = wd.run(ELEMENTS)
            wd.run("history.back();")
            wait_for("home again", lambda: wd.run("return location.pathname === '/';"))
            settle(wd, 2)
            left = web_process_rss_mb(app_id)
            # The handout of costly lines, from home.
            costly = wd.run_async(OPEN, f"/handouts/{COSTLY}", "c1")
            gap = wd.run_async(FRAME_GAP, 2000)
            costly_mb = web_process_rss_mb(app_id) - left
            wd.run("history.back();")
            wait_for("home again", lambda: wd.run("return location.pathname === '/';"))
            settle(wd, 2)
            far = wd.run_async(OPEN, f"/handouts/{HANDOUT}?block={FAR_BLOCK}", FAR_BLOCK)
            at_top = wd.run("const r = document.querySelector('[data-block=\"' + arguments[0] + '\"]')"
                            ".getBoundingClientRect(); return Math.round(r.top);", FAR_BLOCK)
            app.stop()
            # The way a handout is opened: from its subject's book.
            wd = app.start()
            wd.go(f"/handouts/book/{subject}")
            wait_for("the book", lambda: wd.run("return !!document.querySelector('a[href=\"/handouts/' + arguments[0] + '\"]');",
                                                HANDOUT))
            settle(wd, 3)
            opened = wd.run_async(OPEN, f"/handouts/{HANDOUT}", "b0")
            settle(wd, 1)
            read = wd.run_async(READ, HANDOUT)
            app.stop()
            print(f"run {run + 1}: open_ms={opened['painted']:.0f} cold_ms={cold['painted']:.0f} extra_mb={after - before:.1f} "
                  f"(home {before:.0f} MB, reader {after:.0f} MB, {elements} elements) after_leave_mb={left - before:.1f} "
                  f"far_ms={far['painted']:.0f} (block top at {at_top} px)", flush=True)
            print(f"  where the open went: the read {read['ms']:.0f} ms ({read['kb']:.0f} KB reply); first block in the page at "
                  f"{opened['inPage']:.0f} ms (cold {cold['inPage']:.0f}, far {far['inPage']:.0f})", flush=True)
            print(f"  costly lines: {costly['painted']:.0f} ms to the first line, {costly_mb:.1f} MB more than home, "
                  f"longest frame gap {gap:.0f} ms over the next 2 s", flush=True)
            results["costly"].append(costly["painted"])
            results["costly_mb"].append(costly_mb)
            results["costly_gap"].append(gap)
            results["open"].append(opened["painted"])
            results["cold"].append(cold["painted"])
            results["extra"].append(after - before)
            results["leave"].append(left - before)
            results["far"].append(far["painted"])
    finally:
        app.close()
        shutil.rmtree(work, ignore_errors=True)
    med = {k: statistics.median(v) for k, v in results.items()}
    load = os.getloadavg()[0]
    print(f"conditions: {runs} runs, cpus {sorted(os.sched_getaffinity(0))}, load average {load:.1f}")
    print(f"reader_open_ms={med['open']:.0f} reader_extra_mb={med['extra']:.1f} reader_open_cold_ms={med['cold']:.0f} "
          f"reader_far_ms={med['far']:.0f} after_leave_mb={med['leave']:.1f} reader_costly_ms={med['costly']:.0f} "
          f"reader_costly_mb={med['costly_mb']:.1f} reader_costly_frame_gap_ms={med['costly_gap']:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
