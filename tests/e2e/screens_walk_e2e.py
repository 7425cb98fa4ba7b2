#!/usr/bin/env python3
"""End to end: every screen the sidebar and the study hub reach, in the real window and the dark
theme, is readable.

The program starts signed in as a test account whose token the fake issued; the fake's catalogue
offers one exam with duels. The first-run screen downloads it, and the study hub must offer the
duel right away (no restart, no visit to the exams screen). Then the walk: the sidebar's entries,
the account menu's, every screen the study hub links to, and the duel ladder from the lobby. On
each screen, once it has loaded, every visible piece of text must reach a contrast of 4.5:1
against the background it is drawn on (computed from the painted layers under it), and no text
may show a backslash escape such as "\\u2026". Text on a picture or a canvas, text a layer
covers and text of disabled controls are not measured.

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
`--theme light` walks the light theme instead (not registered; for looking at the screens).
"""
import os
import shutil
import sys
import tempfile
from urllib.parse import urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from first_run import download_first_exam, serve_exam, signed_in_env  # noqa: E402
from window_driver import FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f"
EXAM = "exam-NLE"
LISTING = "5a1e0000-0000-4000-8000-0000000000f1"
MIN_CONTRAST = 4.5

# Measures every visible text node of the page: its colour against the layers painted under it
# (document.elementsFromPoint at the text's centre, composited top-down until opaque, each layer's
# alpha times the opacity of its ancestors). Answers {failures, escapes, checked, skipped}.
MEASURE = r"""
const min = arguments[0];
const parse = (c) => {
  let m = /^rgba?\(([^)]*)\)$/.exec(c);
  if (m) {
    const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  }
  m = /^color\(srgb ([^)]*)\)$/.exec(c);
  if (m) {
    const p = m[1].split(/[\s\/]+/).filter(Boolean).map(Number);
    return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1];
  }
  return null;
};
const opacityOf = (el) => {
  let o = 1;
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
  return o;
};
const over = (top, under) => {
  const a = top[3] + under[3] * (1 - top[3]);
  if (a === 0) return [0, 0, 0, 0];
  return [0, 1, 2].map((i) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a).concat([a]);
};
const lum = (c) => {
  const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
};
const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
const PAINTED = new Set(["IMG", "CANVAS", "VIDEO", "IFRAME", "svg"]);
const ESCAPE = /\\(u\{?[0-9a-fA-F]{2,}|x[0-9a-fA-F]{2}|[nrt](?![a-z]))/;
const describe = (el, text) => {
  const cls = typeof el.className === "string" ? el.className.split(/\s+/).slice(0, 2).join(".") : "";
  return `${el.tagName.toLowerCase()}${cls ? "." + cls : ""} "${text.slice(0, 60)}"`;
};
const failures = [];
const escapes = [];
let checked = 0;
let skipped = 0;
const seen = new Set();
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
const startY = window.scrollY;
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const text = node.nodeValue.replace(/\s+/g, " ").trim();
  const el = node.parentElement;
  if (!text || !el || seen.has(el) || el.closest("svg, script, style, noscript, option, template")) continue;
  const cs = getComputedStyle(el);
  if (cs.visibility !== "visible" || cs.display === "none") continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  let rect = [...range.getClientRects()].find((r) => r.width > 1 && r.height > 1);
  if (!rect) continue;  // not rendered, or clipped to a pixel (screen-reader text)
  const alpha = opacityOf(el);
  if (alpha < 0.02) continue;
  seen.add(el);
  if (ESCAPE.test(node.nodeValue)) escapes.push(describe(el, text));
  if (el.closest("button:disabled, input:disabled, select:disabled, textarea:disabled, fieldset:disabled, [aria-disabled=true]")) { skipped++; continue; }
  if (cs.backgroundClip === "text" || cs.webkitBackgroundClip === "text") { skipped++; continue; }
  if (rect.bottom < 0 || rect.top > innerHeight || rect.right < 0 || rect.left > innerWidth) {
    el.scrollIntoView({ block: "center", inline: "nearest" });
    rect = [...range.getClientRects()].find((r) => r.width > 1 && r.height > 1);
    if (!rect) continue;
  }
  const x = Math.min(innerWidth - 1, Math.max(0, rect.left + rect.width / 2));
  const y = Math.min(innerHeight - 1, Math.max(0, rect.top + rect.height / 2));
  const stack = document.elementsFromPoint(x, y);
  const at = stack.findIndex((e) => e === el || e.contains(el));
  if (at < 0) { skipped++; continue; }
  // A layer above the text that paints itself opaquely covers it.
  const covered = stack.slice(0, at).some((e) => !el.contains(e) && !e.contains(el) &&
    ((parse(getComputedStyle(e).backgroundColor) || [0, 0, 0, 0])[3] * opacityOf(e) > 0.9 || PAINTED.has(e.tagName)));
  if (covered) { skipped++; continue; }
  const layers = [];
  let unknown = false;
  let cover = 0;
  for (const e of stack.slice(at)) {
    const s = getComputedStyle(e);
    if (PAINTED.has(e.tagName) || (s.backgroundImage && s.backgroundImage !== "none")) { unknown = true; break; }
    const bg = parse(s.backgroundColor);
    if (!bg || bg[3] === 0) continue;
    const layer = [bg[0], bg[1], bg[2], bg[3] * opacityOf(e)];
    layers.push(layer);
    cover = cover + layer[3] * (1 - cover);
    if (cover > 0.995) break;
  }
  if (unknown) { skipped++; continue; }
  let back = [255, 255, 255, 1];
  for (const l of layers.reverse()) back = over(l, back);
  const fg = parse(cs.color);
  if (!fg) { skipped++; continue; }
  const shown = over([fg[0], fg[1], fg[2], fg[3] * alpha], back);
  const r = ratio(shown, back);
  checked++;
  if (r < min) {
    const hex = (c) => "#" + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
    failures.push(`${describe(el, text)} ${hex(shown)} on ${hex(back)}: ${r.toFixed(2)}`);
  }
}
window.scrollTo(0, startY);
return { failures, escapes, checked, skipped };
"""

# Whether the screen has loaded: no skeleton, nothing busy, the layout's main area filled.
SETTLED = """
const main = document.querySelector("main, .main") || document.body;
return !document.querySelector(".skel-page, [aria-busy=true]") && main.innerText.trim().length > 20;
"""

# The in-app links of an element, as path and query, in document order.
LINKS = """
const root = document.querySelector(arguments[0]);
if (!root) return [];
return [...root.querySelectorAll("a[href]")].map((a) => a.getAttribute("href")).filter((h) => h.startsWith("/"));
"""


def main():
    theme = "dark"
    if "--theme" in sys.argv:
        at = sys.argv.index("--theme")
        theme = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    opts = window_options("program", "driver", "fake-server", "fake-state", "bundle-gen", "artifacts")
    if opts is None:
        return 77
    shots = os.path.join(opts.artifacts, "walk" if theme == "dark" else f"walk-{theme}")
    os.makedirs(shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vexa-walk-e2e.")
    fake = FakeBackend(opts.fake_server, opts.fake_state)
    fake.seed({"users": [{"id": USER, "name": "Lea Santos"}]})
    serve_exam(fake, opts.bundle_gen, work, "NLE", EXAM, 1, "--images", "0", name="Nurse Licensure", short_name="NLE",
               pvp_enabled=True)
    fake.control("community/listings", {"listings": [
        {"id": LISTING, "exam_id": EXAM, "exam_code": "NLE", "title": "Vital signs at a glance", "listing_type": "flashcard",
         "subject_name": "Fundamentals", "item_count": 2, "version": 1, "download_count": 12, "author_display_name": "Liza",
         "cards": [["Normal HR", "60-100"], ["Normal RR", "12-20"]]}]})

    env = signed_in_env(fake, USER, f"dev.brightfen.vexa.walk{os.getpid()}", work)
    program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "walk-webdriver.log"))
    problems = []
    try:
        wd = program.start()
        download_first_exam(wd, fake, "NLE", lambda step: wd.shot(os.path.join(shots, f"00-first-run-{step}.png")))

        # Duels are offered as soon as the first run's download has finished.
        wd.go("/study")
        wait_for("the duel card on the study hub", lambda: wd.run("return !!document.querySelector(\"main a[href='/study/duel']\");"))
        check(True, "the study hub offers the duel right after the first-run download")
        check(wd.route("local/duel")["status"] == 200, "the duel lobby reads")

        if theme == "light":
            check(wd.route("/api/vexa/settings", {"fields": {"theme": "light"}})["status"] == 200, "light theme chosen")
        wd.go("/")
        wait_for(f"the {theme} theme", lambda: wd.run("return !!document.querySelector('.app.theme-' + arguments[0]);", theme))

        # The screens: the sidebar's entries, the account menu's, the study hub's links, the ladder.
        paths = []

        def add(hrefs):
            for h in hrefs:
                if h not in paths and not h.startswith("/quiz/"):
                    paths.append(h)

        add(wait_for("the sidebar's entries", lambda: wd.run(LINKS, "nav[aria-label=Main]")))
        # On a loaded machine "/" can still be handing over to the setup wizard when the menu opens:
        # the wizard's shell then mounts with the menu closed. Press again until an open menu lists
        # its entries.
        def account_menu_entries():
            entries = wd.run(LINKS, "[role=menu]")
            if entries:
                return entries
            if not wd.run("return !!document.querySelector('[role=menu]');"):
                wd.click("//button[contains(@class, 'account-btn')]")
            try:
                return wait_for("the menu's entries after a press", lambda: wd.run(LINKS, "[role=menu]"), timeout=2)
            except AssertionError:
                return None
        try:
            add(wait_for("the account menu's entries", account_menu_entries, timeout=60))
        except AssertionError:
            wd.shot(os.path.join(shots, "00-no-account-menu.png"))
            raise
        wd.go("/study")
        wait_for("the study hub", lambda: wd.run(SETTLED))
        add(wd.run(LINKS, "main, .main"))
        add(["/study/duel/ladder"])
        print("screens:", paths)
        for required in ("/", "/study", "/tutor", "/analytics", "/settings", "/exams", "/credits", "/study/duel", "/bayanihan"):
            check(any(urlsplit(p).path == required for p in paths), f"the walk reaches {required}")

        for n, path in enumerate(paths, start=1):
            wd.go(path)
            try:
                wait_for(f"{path} to load", lambda: wd.run(SETTLED), timeout=60)
            except AssertionError as e:
                problems.append(f"{path}: {e}")
            wd.run_async("const done = arguments[0]; setTimeout(() => done(true), 400);")
            name = urlsplit(path).path.strip("/").replace("/", "-") or "home"
            wd.shot(os.path.join(shots, f"{n:02d}-{name}.png"))
            got = wd.run(MEASURE, MIN_CONTRAST)
            print(f"{path}: {got['checked']} texts measured, {got['skipped']} on pictures, covered or disabled")
            problems += [f"{path}: contrast {f}" for f in got["failures"]]
            problems += [f"{path}: escape shown as text {f}" for f in got["escapes"]]
        for p in problems:
            print("  -", p)
        check(not problems, f"every screen is readable in the {theme} theme ({len(problems)} problems)")
        check(program.stop() == "0", "the window closes with status 0")
        return 0
    finally:
        program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
