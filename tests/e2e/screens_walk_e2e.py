#!/usr/bin/env python3
"""End to end: every screen of the application, in the real window and in both themes, is
readable and names its parts.

The program starts signed in as a test account whose token the fake issued; the fake's catalogue
offers one exam with duels and handouts. The first-run screen downloads it (and is checked while
the download is held), and the study hub must offer the duel right away (no restart, no visit to
the exams screen). A new user then meets the setup wizard, which the walk checks (both steps) and
skips as a user would; home must then stay home. Then the walk: the sidebar's entries, the account
menu's, every screen the study hub links to, the duel ladder, and the screens that need something
done first: a finished quiz's results (one answer right, one wrong, one left blank), its session
record in the history and its session review, a quiz under way, the reader scrolled to its end, and a flashcard
sitting with the card's front and with its answer shown. The walk moves from screen to screen
inside the page, as the app's links do. On the way it opens the modal dialogs of those screens
(announcements, account deletion, joining a duel, a new test, a listing's report, a running
quiz's report, finish and leave, the reader's note and page report) and checks each the same way.

Each screen is checked once it has loaded, in the theme it opened in, then again after the theme
changed in place (the setting saved, and the page told that a sync changed data, as when another
device changed it), so each screen is seen dark and light from one visit:
- every visible piece of text reaches a contrast of 4.5:1 against the background it is drawn on
  (computed from the painted layers under it), and no text shows a backslash escape such as
  "\\u2026"; text on a picture or a canvas, text a layer covers and text of disabled controls are
  not measured;
- axe-core (ui/node_modules, the UI's dev dependency), run with WCAG 2.x A to AAA and its best
  practices (the rules that read colours in both themes, the others in the theme a screen opens
  in), finds no violation it rates serious or critical other than the AAA contrast rule,
  and none at all of the contrast rule, of the page's one main landmark and its first-level
  heading, or of the names of controls (AXE_RULES); the few controls named on purpose in other
  words than they show are listed (AXE_NAMED_ON_PURPOSE).
Screenshots of each screen in each theme in <artifacts>/walk/.

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
"""
import os
import shutil
import sys
import tempfile
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from first_run import download_first_exam, serve_exam, signed_in_env  # noqa: E402
from real_keys import RealKeys, focus_lost, focused, wait_focus  # noqa: E402
from window_driver import APP, FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f"
EXAM = "exam-NLE"
LISTING = "5a1e0000-0000-4000-8000-0000000000f1"
# The bundle generator's second handout (subtopic st1), its document in the bundle.
HANDOUT = "00000000-0000-4000-8000-000000000001"
MIN_CONTRAST = 4.5
AXE_SOURCE = os.path.join(HERE, "..", "..", "ui", "node_modules", "axe-core", "axe.min.js")
# axe checks every screen and dialog against WCAG 2.x (A to AAA) and its best practices. Any
# violation that axe rates serious or critical fails the walk, except the AAA contrast rule (7:1),
# which the themes do not aim for: every text reaches 4.5:1 (MEASURE and "color-contrast").
AXE_TAGS = ["wcag2a", "wcag2aa", "wcag2aaa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"]
AXE_NOT_AIMED_FOR = ["color-contrast-enhanced"]
# A screen's names, roles and structure are the same in either theme: all the rules run in the
# theme a screen opens in, and after the switch only those that read colours (AXE_RULES, which
# holds the contrast rule, and links told apart from the text around them).
AXE_COLOUR_RULES = ["link-in-text-block"]
# Controls named on purpose in other words than they show, which axe's "label in name" rule
# questions: home's editors are named for what they edit ("Edit target exam date" on "Edit" or
# "Set a date", "Edit daily goal" on "Edit goal"), a flashcard for what pressing it does
# ("Question shown. Flip to see the answer"). As [rule, selector of the control].
AXE_NAMED_ON_PURPOSE = [
    ["label-content-name-mismatch", "[aria-label='Edit target exam date']"],
    ["label-content-name-mismatch", "[aria-label='Edit daily goal']"],
    ["label-content-name-mismatch", "button[data-flip]"],
]
# And any violation at all of these rules: contrast, one main landmark and a first-level heading,
# every control named (axe rates the landmark and heading rules "moderate").
AXE_RULES = [
    "color-contrast", "landmark-one-main", "landmark-no-duplicate-main", "page-has-heading-one",
    "button-name", "link-name", "label", "input-button-name", "input-image-alt", "select-name", "summary-name",
    "aria-command-name", "aria-input-field-name", "aria-meter-name", "aria-progressbar-name",
    "aria-toggle-field-name", "aria-tooltip-name", "aria-treeitem-name",
]
# The options the bundle generator makes right for each question type, and wrong ones.
RIGHT = {"single": [0], "select_n": [0, 1], "sata": [0, 3]}
WRONG = {"single": [2], "select_n": [2, 3], "sata": [1]}

# Measures every visible text node of the page: its colour against the layers painted under it
# (document.elementsFromPoint at the text's centre, composited top-down until opaque, each layer's
# alpha times the opacity of its ancestors). Answers {failures, escapes, checked, skipped}.
MEASURE = r"""
const [min, within] = arguments;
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
const walker = document.createTreeWalker((within && document.querySelector(within)) || document.body, NodeFilter.SHOW_TEXT);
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

# Answers once every animation and transition that ends by itself has ended (a fade caught half
# way would be measured against the wrong colours), also one not started yet (a dialog's fade on
# a busy machine); endless ones (a spinner) are left running.
ANIMATIONS_DONE = """
const done = arguments[0];
// A frame first (or a moment, where the window paints none), so that what was just put in the
// page has started its animations; then until none that ends by itself is left, twice over.
const frame = () => new Promise((f) => { requestAnimationFrame(() => f()); setTimeout(f, 100); });
const ended = () => Promise.all(document.getAnimations().filter((a) => {
  const t = a.effect && a.effect.getComputedTiming();
  return (a.playState === "running" || a.pending) && t && t.endTime !== Infinity;
}).map((a) => a.finished.catch(() => null)));
frame().then(ended).then(frame).then(ended).then(() => done(true));
"""

# Moves the page to another address as the app's own links do: a new history entry the router
# follows. The page stays loaded from screen to screen (and axe-core in it); each screen is reached
# by way of BETWEEN, an address no screen has ("Nothing here."), so the screen on show is known to be
# the one asked for once that page has gone.
NAVIGATE = """
history.pushState(null, "", arguments[0]);
dispatchEvent(new PopStateEvent("popstate", { state: null }));
"""
BETWEEN = "/walk/between-screens"

# Scrolls the reader's book navigation (below the document) into the view and answers whether it
# is still wholly in the view, unmoved, after the next paint.
AT_END = """
const done = arguments[0];
const nav = document.querySelector("nav[aria-label=Book]");
if (!nav) return done(false);
nav.scrollIntoView({ block: "end" });
const before = nav.getBoundingClientRect();
// Two frames, or a moment where the window paints none (hidden).
const frames = new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)));
Promise.race([frames, new Promise((f) => setTimeout(f, 250))]).then(() => {
  const r = nav.getBoundingClientRect();
  done(r.height > 0 && r.top === before.top && r.top >= 0 && r.bottom <= innerHeight + 1);
});
"""

# Whether a modal dialog is open.
DIALOG_OPEN = "return !!document.querySelector('[aria-modal=true]');"

# Presses the control an XPath (arguments[0]) finds, once there is one (answers whether there was),
# as a keyboard does: focused, then pressed. The page is not scrolled to the control first, so a
# reader that follows its scrolling stays where it was.
PRESS = """
const el = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
if (el) {
  el.focus({ preventScroll: true });
  el.click();
}
return !!el;
"""

# Presses "Note" on the reader's selection toolbar; without the toolbar, selects the start of a
# paragraph of the handout that lies in the view and lets the reader see the selection, as a mouse
# selection ends (the toolbar opens, and closes again if the page scrolls). Answers whether it pressed.
NOTE_ON_SELECTION = """
const note = [...document.querySelectorAll("[role=toolbar] button")].find((b) => b.textContent.trim() === "Note");
if (note) {
  note.click();
  return true;
}
const field = [...document.querySelectorAll('[data-block] [data-path="text"]')].find((f) => {
  const r = f.getBoundingClientRect();
  return r.top >= 0 && r.top < innerHeight - 60;
});
if (!field) return false;
const text = field.querySelector("[data-off]").firstChild;
const range = document.createRange();
range.setStart(text, 0);
range.setEnd(text, 12);
getSelection().removeAllRanges();
getSelection().addRange(range);
field.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
return false;
"""

# The in-app links of an element, as path and query, in document order.
LINKS = """
const root = document.querySelector(arguments[0]);
if (!root) return [];
return [...root.querySelectorAll("a[href]")].map((a) => a.getAttribute("href")).filter((h) => h.startsWith("/"));
"""

# Runs axe-core over the page, or over the element a selector names (arguments[0]), with the rules
# of the tags (arguments[1]), or only the rules it names (arguments[5]), and answers one line per
# failing element of AXE_RULES (arguments[3]) or of a serious or critical violation of the other
# rules but those not aimed for (arguments[2]) or named on purpose (arguments[4]): the rule, axe's
# impact, the element's selector and text, and axe's reason.
AXE_RUN = """
const [within, tags, notAimed, rules, onPurpose, only, done] = arguments;
const elementOf = (target) => {
  try { return document.querySelector(target[target.length - 1]); } catch (e) { return null; }
};
const textOf = (target) => {
  const el = elementOf(target);
  if (!el) return "";
  const t = el.innerText || el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.value || "";
  return String(t).replace(/\\s+/g, " ").trim().slice(0, 60);
};
const meant = (v, n) => onPurpose.some(([rule, selector]) => rule === v.id && elementOf(n.target)?.matches(selector));
const failing = (v, n) => !meant(v, n) && (rules.includes(v.id) ||
  (!notAimed.includes(v.id) && ["serious", "critical"].includes(n.impact || v.impact)));
const context = within ? document.querySelector(within) : document;
const runOnly = only ? { type: "rule", values: only } : { type: "tag", values: tags };
axe.run(context, { runOnly, resultTypes: ["violations"], preload: false }).then(
  (r) => done(r.violations.flatMap((v) => v.nodes.filter((n) => failing(v, n)).map((n) => {
    const check = n.any[0] || n.all[0] || n.none[0];
    const why = (check && check.message) || n.failureSummary || v.help;
    return `${v.id} (${n.impact || v.impact}) ${n.target.join(" ")} "${textOf(n.target)}": ${why}`;
  }))),
  (e) => done([`axe could not run: ${e}`]));
"""


def play_quiz(wd, exam):
    """A practice quiz of three questions through the routes the quiz screen calls: the first
    answered right, the second wrong, the third left blank; then finished. Answers its id."""
    started = wd.route("/api/vexa/quiz/start", {"mode": "practice", "examId": exam, "topicId": "t0", "length": 3, "reveal": "end"})
    check(started["status"] == 200 and "id" in started["body"], f"a quiz starts ({started})")
    quiz = started["body"]["id"]
    items = wd.route("local/quiz", {"id": quiz})["body"]["items"]
    for i, item in enumerate(items[:2]):
        # Options show shuffled; their ids keep the generator's positions ("q4-o2").
        picks = [f"{item['id']}-o{j}" for j in (RIGHT if i == 0 else WRONG)[item["type"]]]
        answered = wd.route("/api/vexa/quiz/answer", {"id": quiz, "index": i, "picks": picks, "submit": True})
        check(answered["status"] == 200, f"item {i + 1} answered ({answered['status']})")
    check(wd.route("/api/vexa/quiz/finish", {"id": quiz})["status"] == 200, "the quiz is finished")
    return quiz


def handout_document():
    """A handout long enough that its end is well below the first view: three sections of long
    paragraphs (the reader renders only the blocks near the view)."""
    blocks, n = [], 1
    for heading in ("Hand hygiene", "Gloves and gowns", "Cleaning up"):
        blocks.append({"type": "heading", "id": f"b{n}", "level": 2, "text": [{"k": "text", "v": heading}]})
        n += 1
        for _ in range(4):
            blocks.append({"type": "para", "id": f"b{n}", "text": [{"k": "text", "v": (heading + " matters on every ward. ") * 30}]})
            n += 1
    for block in blocks:
        block["h"] = "h" + block["id"]
    return {"blocks": blocks, "hash": "d1"}


class Walk:
    """Looks at screens, each in the theme it opened in and then in the other one, switched in
    place; collects the problems it finds. `theme` is the one on screen."""

    def __init__(self, wd, shots):
        self.wd = wd
        self.shots = shots
        self.theme = "dark"
        self.problems = []
        self.count = 0
        self.axe = open(AXE_SOURCE).read()

    def data_changed(self):
        """What the page hears after a sync run that changed data: every screen read is stale and
        the visible ones are read again. Also what a change made through the routes needs, since
        the page did not make it."""
        self.wd.invoke("test:emit", {"event": "sync-status", "payload": {"running": False, "last": None, "changed": True}})

    def settle(self, what):
        try:
            wait_for(f"{what} to load", lambda: self.wd.run(SETTLED), timeout=60)
        except AssertionError as e:
            self.problems.append(f"{what}: {e}")
        self.wd.run_async(ANIMATIONS_DONE)

    def scan(self, name, what, shoot=True, within=None, colours_only=False):
        """Shoots and checks the screen as it is now, in the current theme (only the element
        `within` names, when given; with `colours_only`, axe's rules that read colours only)."""
        wd = self.wd
        if shoot:
            wd.shot(os.path.join(self.shots, f"{self.count:02d}-{name}-{self.theme}.png"))
        if not wd.run("return !!window.axe;"):
            wd.run("if (!window.axe) {\n" + self.axe + "\n}")
        only = AXE_RULES + AXE_COLOUR_RULES if colours_only else None

        def measure():
            return (wd.run(MEASURE, MIN_CONTRAST, within),
                    wd.run_async(AXE_RUN, within, AXE_TAGS, AXE_NOT_AIMED_FOR, AXE_RULES, AXE_NAMED_ON_PURPOSE, only))
        got, found = measure()
        if within and (got["failures"] or found):
            # A dialog's entrance (a fade) that started only after the wait for animations, as
            # on a busy machine, reads faded: measured again once it has ended, what remains is
            # what the dialog shows.
            wd.run_async(ANIMATIONS_DONE)
            got, found = measure()
        where = f"{what} ({self.theme})"
        self.problems += [f"{where}: contrast {f}" for f in got["failures"]]
        self.problems += [f"{where}: escape shown as text {f}" for f in got["escapes"]]
        self.problems += [f"{where}: axe {f}" for f in found]
        print(f"{where}: {got['checked']} texts measured, {got['skipped']} on pictures, covered or disabled;"
              f" {len(found)} axe violations")

    def switch_theme(self):
        """The other theme, in place: saved as the settings screen saves it; the page then reads
        the settings (and the screen) again."""
        wd = self.wd
        other = "light" if self.theme == "dark" else "dark"
        check(wd.route("/api/vexa/settings", {"fields": {"theme": other}})["status"] == 200, f"the {other} theme chosen")
        self.data_changed()
        wait_for(f"the {other} theme", lambda: wd.run("return !!document.querySelector('.app.theme-' + arguments[0]);", other))
        self.theme = other

    def dialog(self, name, what, open_dialog, colours_only=False):
        """Opens a modal dialog of the screen on show (`open_dialog`), checks it (`colours_only`
        as `scan`) and closes it with a real Escape, as a user would: the focus must then be on a
        control again, not left to the page."""
        wd = self.wd
        open_dialog()
        try:
            wait_for(f"the dialog {what}", lambda: wd.run(DIALOG_OPEN))
        except AssertionError as e:
            self.problems.append(f"{what}: {e}")
            return
        wd.run_async(ANIMATIONS_DONE)
        # One screenshot of a dialog, in the theme its screen opened in.
        self.scan(name, f"{what} (dialog)", shoot=not colours_only, within="[aria-modal=true]", colours_only=colours_only)
        RealKeys(wd).press("Escape")
        wait_for(f"the dialog {what} closed", lambda: not wd.run(DIALOG_OPEN))
        try:
            wait_for(f"a control to have the focus after {what}", lambda: not focus_lost(wd), timeout=10)
        except AssertionError:
            self.problems.append(f"{what}: closed, it left the focus to the page ({focused(wd)})")

    def both_themes(self, name, what, prepare=None, dialogs=()):
        """Checks the screen on show in both themes; `prepare` brings it to the state to check
        (again after the switch, which reads the screen again). In each theme then each of
        `dialogs`, (name, what, opener)."""
        self.count += 1
        for second in (False, True):
            if second:
                self.switch_theme()
            self.settle(what)
            if prepare:
                prepare()
            self.scan(name, what, colours_only=second)
            for dialog_name, dialog_what, opener in dialogs:
                self.dialog(f"{name}-{dialog_name}", f"{what}: {dialog_what}", opener, colours_only=second)

    def screen(self, path, name=None, prepare=None, dialogs=()):
        """Opens `path` inside the page (NAVIGATE) and checks it in both themes, with `dialogs`."""
        wd = self.wd
        wd.run(NAVIGATE, BETWEEN)
        wait_for("the page between screens", lambda: wd.run("return !!document.querySelector('.not-found');"))
        wd.run(NAVIGATE, path)
        wait_for(f"{path} in place of the page between screens", lambda: wd.run(
            "return !document.querySelector('.not-found') && location.pathname + location.search === arguments[0];", path))
        self.both_themes(name or urlsplit(path).path.strip("/").replace("/", "-") or "home", path, prepare, dialogs)


def main():
    opts = window_options("program", "driver", "fake-server", "fake-state", "bundle-gen", "artifacts")
    if opts is None:
        return 77
    check(os.path.exists(AXE_SOURCE), f"axe-core is installed ({AXE_SOURCE}; scripts/install-deps installs it)")
    shots = os.path.join(opts.artifacts, "walk")
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    work = tempfile.mkdtemp(prefix="vexa-walk-e2e.")
    fake = FakeBackend(opts.fake_server, opts.fake_state)
    # A balance of four digits: the tutor's credits pill shows it grouped ("1,238").
    fake.seed({"users": [{"id": USER, "name": "Lea Santos", "credits": 1238}],
               "handouts": [{"id": HANDOUT, "exam_code": "NLE", "contentVersion": 1, "doc": handout_document()}]})
    serve_exam(fake, opts.bundle_gen, work, "NLE", EXAM, 1, "--images", "0", "--handout-ids", "uuid",
               name="Nurse Licensure", short_name="NLE", pvp_enabled=True)
    fake.control("community/listings", {"listings": [
        {"id": LISTING, "exam_id": EXAM, "exam_code": "NLE", "title": "Vital signs at a glance", "listing_type": "flashcard",
         "subject_name": "Fundamentals", "item_count": 2, "version": 1, "download_count": 12, "author_display_name": "Liza",
         "cards": [["Normal HR", "60-100"], ["Normal RR", "12-20"]]}]})

    env = signed_in_env(fake, USER, f"dev.brightfen.vexa.walk{os.getpid()}", work)
    program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "walk-webdriver.log"))
    walk = None
    try:
        wd = program.start()
        walk = Walk(wd, shots)

        def first_run_step(step):
            wd.shot(os.path.join(shots, f"00-first-run-{step}.png"))
            if step == "exam":  # held at the download's bar; the first-run screen is dark in either theme
                walk.scan("first-run", "the first-run screen", shoot=False)
        download_first_exam(wd, fake, "NLE", first_run_step)

        # A new user: home hands over to the setup wizard, which is looked at and skipped. It opens
        # with the focus on its first step's control, which a real arrow key moves.
        wait_for("the setup wizard", lambda: wd.s("GET", "/url") == APP + "/setup" and "Set a daily reading." in wd.text())
        keys = RealKeys(wd)
        wait_focus(wd, "the wizard opens with the focus on the daily goal", lambda f: f == 'input "Daily goal"')
        keys.press("Right")
        check(wd.run("return document.querySelector('input[aria-label=\"Daily goal\"]').value;") == "25", "the arrow key moved the goal to 25")
        walk.both_themes("setup-goal", "the setup wizard's goal step")
        wd.click("//button[normalize-space()='Continue']")
        wait_for("the date step", lambda: "Pick your exam date." in wd.text())
        walk.both_themes("setup-date", "the setup wizard's date step")
        wd.click("//button[normalize-space()='Skip for now']")
        wait_for("home after the wizard", lambda: wd.s("GET", "/url") == APP + "/" and "Countdown to exam" in wd.text())
        check(wd.route("local/home")["body"]["setupDone"] is True, "the skipped wizard counts as done")

        # Duels are offered as soon as the first run's download has finished.
        wd.go("/study")
        wait_for("the duel card on the study hub", lambda: wd.run("return !!document.querySelector(\"main a[href='/study/duel']\");"))
        check(True, "the study hub offers the duel right after the first-run download")
        check(wd.route("local/duel")["status"] == 200, "the duel lobby reads")

        # The screens: the sidebar's entries, the account menu's, the study hub's links, the ladder.
        paths = []

        def add(hrefs):
            for h in hrefs:
                if h not in paths and not h.startswith("/quiz/"):
                    paths.append(h)

        add(wait_for("the sidebar's entries", lambda: wd.run(LINKS, "nav[aria-label=Main]")))
        # The account menu by keyboard: Enter on its button opens it into its first item, the
        # arrow keys move round its items, Escape closes it back to the button.
        wd.run("document.querySelector('.account-btn').focus();")
        keys.press("Return")
        wait_focus(wd, "Enter opens the account menu into its first item", lambda f: f == 'a "Settings"')
        check(wd.run("return !!(document.querySelector('.account-btn').compareDocumentPosition("
                     "document.querySelector('[role=menu]')) & Node.DOCUMENT_POSITION_FOLLOWING);"), "the menu comes after its button in the page")
        add(wd.run(LINKS, "[role=menu]"))
        keys.press("Down")
        wait_focus(wd, "Down moves to the next item", lambda f: f == 'a "Exams on this computer"')
        keys.press("Up", "Up")
        wait_focus(wd, "Up from the first item moves round to the last", lambda f: f == 'button "Sign out"')
        keys.press("Escape")
        wait_for("the account menu closed", lambda: wd.run("return !document.querySelector('[role=menu]');"))
        wait_focus(wd, "Escape gives the focus back to the account button",
                   lambda f: wd.run("return document.activeElement === document.querySelector('.account-btn');"))
        wait_for("the study hub", lambda: wd.run(SETTLED))
        add(wd.run(LINKS, "main, .main"))
        add(["/study/duel/ladder"])
        print("screens:", paths)
        for required in ("/", "/study", "/tutor", "/analytics", "/settings", "/exams", "/credits", "/study/duel", "/bayanihan"):
            check(any(urlsplit(p).path == required for p in paths), f"the walk reaches {required}")
        # The modal dialogs of those screens, each opened as a user opens it.
        def press(*xpaths):
            def opener():
                for xpath in xpaths:
                    wait_for(f"the control {xpath}", lambda: wd.run(PRESS, xpath))
            return opener

        seeded = []

        def announcements():
            """The first time, two announcements (the pager shows) arrive with a sync and open by
            themselves; then the sidebar's entry opens them."""
            if seeded:
                return press("//button[contains(@class, 'side-notices')]")()
            seeded.append(True)
            # As at the start of the app: nothing has the focus when they open by themselves.
            wd.run("document.activeElement && document.activeElement.blur();")
            fake.seed({"announcements": [
                {"id": "walk-1", "title": "Mock exams are ready", "body": "Two **full** mock exams.", "severity": "warning",
                 "ctas": [{"label": "Open Study", "url": "/study"}], "updated_at": "2026-01-02T00:00:00Z"},
                {"id": "walk-2", "title": "Maintenance", "body": "Sync pauses on Sunday night.", "updated_at": "2026-01-01T00:00:00Z"}]})
            walk.data_changed()
        def listing_report():
            """The report opens on its chosen reason ("Low quality"), which a real Space keeps."""
            press("//main//a[contains(@href, 'listing=')]", "//aside//button[normalize-space()='Report']")()
            wait_focus(wd, "the listing's report opens on the chosen reason", lambda f: f == 'input "Low quality"')
            keys.press("space")
            check(wd.run("return document.querySelector('[role=dialog] input:checked').value;") == "low_quality", "Space keeps the reason")
        dialogs = {
            "/": [("announcements", "Announcements", announcements)],
            "/settings": [("delete-account", "Delete your account?", press("//button[normalize-space()='Delete account']"))],
            "/study/duel": [("join", "Join a duel", press("//button[normalize-space()='Join by Code']"))],
            "/bayanihan": [("report", "Report this listing", listing_report)],
            "/library": [("new-test", "New test", press("//button[normalize-space()='New test']"))],
        }
        for path in paths:
            walk.screen(path, dialogs=dialogs.get(path, ()))

        # Screens that need something done first: a finished quiz, the end of a handout, a deck.
        quiz = play_quiz(wd, EXAM)
        added = wd.route("/api/vexa/bayanihan/get", {"listingId": LISTING, "update": False})
        check(added["status"] == 200, f"the community deck is added to the library ({added})")
        walk.data_changed()
        walk.screen(f"/quiz/{quiz}", "quiz-results",
                    lambda: wait_for("the results", lambda: "Review question by question" in wd.text()))
        walk.screen(f"/review/history?id={quiz}", "session-record",
                    lambda: wait_for("the session record", lambda: "SESSION RECORD" in wd.text()))
        walk.screen(f"/quiz/session/{quiz}", "session-review")

        # A quiz under way, with its report, finish and leave dialogs.
        live = wd.route("/api/vexa/quiz/start", {"mode": "practice", "examId": EXAM, "topicId": "t0", "length": 3, "reveal": "end"})
        check(live["status"] == 200, f"a second quiz starts ({live})")
        walk.data_changed()
        walk.screen(f"/quiz/{live['body']['id']}", "quiz-live", lambda: wait_for("the first question", lambda: "Review & submit" in wd.text() or "Next" in wd.text()), dialogs=[
            ("report", "Report this question", press("//header//button[normalize-space()='Report']")),
            ("finish", "Submit with 3 blank?", press("//button[starts-with(normalize-space(), 'Submit')]")),
            ("leave", "Leave this quiz?", press("//button[@aria-label='Leave this quiz']")),
        ])

        # A mock exam under way: its setup shows the terms locked, dimmed and still readable.
        subject = wd.route("local/study")["body"]["overview"]["subjects"][0]["id"]
        mock = wd.route("/api/vexa/quiz/start", {"mode": "mock", "examId": EXAM, "subjectId": subject, "topicIds": [], "length": 5, "durationMin": 60})
        check(mock["status"] == 200, f"a mock exam starts ({mock})")
        walk.data_changed()
        walk.screen(f"/study/mock?subject={subject}", "mock-in-progress",
                    lambda: wait_for("the locked terms", lambda: "You have one in progress" in wd.text()))

        def reader_end():
            # Scrolled until the book's navigation below the document sits in the view and stays
            # there: the blocks rendered on the way take their measured heights and move it.
            wait_for("the reader's end", lambda: wd.run_async(AT_END))
            check("FINISHED THIS HANDOUT?" in wd.text(), "the reader's end offers to mark the handout read")
        walk.screen(f"/handouts/{HANDOUT}", "reader-end", reader_end, dialogs=[
            ("note", "Highlight with a note", lambda: wait_for("Note on a selection", lambda: wd.run(NOTE_ON_SELECTION))),
            ("report", "Report a problem on this page", press("//button[@title=\"Report a problem on the page you're reading\"]")),
        ])

        # "Mark as read" at the end gives way to the way on: the focus follows it there.
        wd.run("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.focus({ preventScroll: true });",
               "//nav[@aria-label='Book']//button[contains(., 'Mark as read')]")
        keys.press("Return")
        wait_focus(wd, "Mark as read at the end hands the focus to the link that replaced it", lambda f: wd.run(
            "const a = document.activeElement; return a.tagName === 'A' && !!a.closest('nav[aria-label=Book]');"))

        walk.screen("/flashcards/review", "flashcard-front", lambda: wait_for("the card's front", lambda: "FRONT" in wd.text()))

        def answer_shown():
            if "GRADE YOUR RECALL" not in wd.text():
                wd.click_css("button[data-flip]")
            wait_for("the card's answer", lambda: "GRADE YOUR RECALL" in wd.text())
        walk.screen("/flashcards/review", "flashcard-answer", answer_shown)
        # The sitting by keyboard: from the turned card Tab reaches the grades; a grade brings the
        # next card with the focus on "Show answer"; that turns the card and the focus goes to it;
        # the last grade hands the focus to the summary.
        wd.run("document.querySelector('button[data-flip]').focus();")
        keys.press("Tab")
        wait_focus(wd, "Tab from the card reaches the first grade", lambda f: f.startswith('button "Again'))
        keys.press("Return")
        wait_focus(wd, "a grade hands the focus to the next card's Show answer", lambda f: f == 'button "Show answer"')
        keys.press("Return")
        wait_focus(wd, "Show answer hands the focus to the turned card", lambda f: f == 'button "Answer shown. Flip back to the question"')
        keys.press("Tab", "Return")
        wait_focus(wd, "the last grade hands the focus to the summary", lambda f: wd.run(
            "return !!document.activeElement.closest('[aria-label=Summary]');"))

        # A handout that does not exist: the app's not-found page, inside the frame.
        unknown = "/handouts/00000000-0000-4000-8000-0000000000ff"
        wd.run(NAVIGATE, unknown)
        wait_for("the unknown handout's page", lambda: wd.run(
            "return location.pathname === arguments[0] && !!document.querySelector('nav[aria-label=Main]')"
            " && [...document.querySelectorAll('h1')].some((h) => h.textContent === 'Nothing here.');", unknown))
        walk.both_themes("not-found", "an unknown handout")

        for p in walk.problems:
            print("  -", p)
        check(not walk.problems, f"every screen is readable and names its controls in both themes ({len(walk.problems)} problems)")
        check(program.stop() == "0", "the window closes with status 0")
        return 0
    except AssertionError:
        # A check that stops the walk: the problems found until then are told too.
        for p in walk.problems if walk else []:
            print("  -", p)
        raise
    finally:
        program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
