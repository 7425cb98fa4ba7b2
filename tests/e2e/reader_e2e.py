#!/usr/bin/env python3
"""The handout reader of a long handout by keyboard, in the real window with real X key events.

The program `vexa` starts signed in as a test account (test builds only) with an exam whose
handout holds 180 blocks, about 50,000 px: headings, long paragraphs with formulas, a worked
problem and a quick check in every 15 blocks, a link and a 40-row table in every 30, a figure near
the top and a table last. The reader renders only the blocks near the view. Checked, as a learner
meets them:
  - Page Down, Space, Down, Up and Page Up move the page as far as they move a plain page in the
    same window; End reaches the end, Home the top, also Home right after End (ten times of ten),
    Ctrl+End and Ctrl+Home;
  - a picture above the view that grows while the learner scrolls leaves the text read where the
    keys put it once the scroll rests, and one across the view's top the text after it; Home
    right after such a growth reaches the top;
  - Tab from the header's read toggle visits every answer toggle and link in document order, then
    the book's navigation, and Shift+Tab the same way back; the focus is never left to the page;
  - a toggle keeps the focus while the view goes to the end, and Tab goes on from it;
  - the handout left half read and opened again at once opens at the block last read, from the
    index's continue link and from the book's link to it (both screens seen just before);
  - far down, a word selected, its toolbar reached by Tab and its Note or Report pressed by keys:
    Escape in the dialog gives the focus back to the selected text's block, in view, the view
    and the place read unmoved, and the next Tab goes to the control after it (both themes);
  - a link naming each of the last five blocks, and the index's link to each as the place last
    read, land on the block and it stays at the top of the view while the blocks above it (a
    40-row table among them) settle to their real heights;
  - axe's checks of the reader, with most of the handout not rendered, in both themes.

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
sys.path.insert(0, HERE)
from window_driver import Program, check, run_test, wait_for, window_options  # noqa: E402
from real_keys import RealKeys, wait_focus  # noqa: E402
from screens_walk_e2e import AXE_SOURCE, Walk  # noqa: E402

USER = "4c9e2f71-5b3a-4d8e-9f60-1a2b3c4d5e6f"
CODE = "RKY"
# The bundle generator's second handout, its document in the bundle.
HANDOUT = "00000000-0000-4000-8000-000000000001"
BLOCKS = 180
# A figure near the top (its picture is not in the bundle).
FIGURE_AT = 3
# A paragraph far down, where the selection's dialogs are opened.
FAR = "k151"


def table(i, rows=40):
    """A table of `rows` rows of four short cells: far shorter on the page than its text's estimate."""
    return {"type": "table", "caption": [{"v": f"Table {i}: doses by weight"}], "head": [[{"v": h}] for h in ("Weight", "Dose", "Route", "Every")],
            "rows": [[[{"v": f"{10 + r} kg"}], [{"v": f"{(10 + r) * 15} mg"}], [{"v": "oral"}], [{"v": "6 h"}]] for r in range(rows)]}


def document():
    """The long handout (the shape of the browser tests' keysDoc, with a figure near the top and
    a 40-row table in every 30 blocks, the last block one too)."""
    blocks = []
    for i in range(BLOCKS):
        bid = f"k{i}"
        if i == FIGURE_AT:
            b = {"type": "figure", "src": "images/moments.png", "alt": "The five moments of hand hygiene"}
        elif i % 30 == 26 or i == BLOCKS - 1:
            b = table(i)
        elif i % 12 == 0:
            b = {"type": "heading", "level": 2, "text": [{"v": f"Part {i // 12 + 1}"}]}
        elif i % 15 == 7:
            b = {"type": "worked", "problem": [{"v": f"Problem {i}: how long is the rub?"}], "steps": [[{"v": "Count to twenty."}]],
                 "result": [{"v": "Twenty seconds."}]}
        elif i % 15 == 13:
            b = {"type": "check", "question": [{"v": f"Check {i}: when are gloves changed?"}], "answer": [[{"v": "Between patients."}]]}
        elif i % 30 == 20:
            b = {"type": "para", "text": [{"v": "The guideline is at "}, {"v": f"source {i}", "href": f"https://example.org/guide/{i}"},
                                          {"v": ", with its evidence."}]}
        else:
            b = {"type": "para", "text": [{"v": f"Paragraph {i}. " + "Clean hands before and after every patient contact, and after "
                                          "touching the patient's surroundings. " * (6 + i % 6)}, {"k": "math", "v": "t \\ge 20\\,\\mathrm{s}"}]}
        b.update({"id": bid, "h": bid})
        blocks.append(b)
    return {"hash": "keys", "blocks": blocks}


def stops(doc):
    """What Tab visits in the document, in order: (block id, "summary" or "a")."""
    out = []
    for b in doc["blocks"]:
        if b["type"] in ("worked", "check"):
            out.append((b["id"], "summary"))
        elif any("href" in s for s in b.get("text", [])):
            out.append((b["id"], "a"))
    return out


def make_bundle(bundle_gen, work, doc):
    raw = os.path.join(work, "generated.zip")
    subprocess.run([bundle_gen, "--out", raw, "--code", CODE, "--exam-id", "exam-" + CODE, "--version", "1",
                    "--questions", "4", "--images", "0", "--handouts", "3", "--handout-form", "docs",
                    "--handout-ids", "uuid"], check=True, capture_output=True)
    out = os.path.join(work, "bundle.zip")
    with zipfile.ZipFile(raw) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info.filename)
            if info.filename == "handouts/docs/h1.json":
                data = json.dumps(doc, separators=(",", ":")).encode()
            dst.writestr(info.filename, data)
    return out


SCROLL_Y = "return Math.round(window.scrollY);"
AT_END = "const s = document.scrollingElement; return Math.round(s.scrollTop) >= s.scrollHeight - s.clientHeight - 1;"
# Where the focus is, as a stop: [block id, tag] inside the document, else what holds it.
STOP_OF = """
window.__stopOf = () => {
  const a = document.activeElement;
  if (!a || a === document.body || a === document.documentElement) return ['the page', ''];
  if (a.dataset.standIn !== undefined) return ['a stand-in', a.textContent];
  const block = a.closest('[data-block]');
  if (block) return [block.dataset.block, a.tagName.toLowerCase()];
  const where = a.closest('nav[aria-label=Book]') ? 'book navigation' : a.closest('header') ? 'header' : 'elsewhere';
  return [where, (a.textContent || '').replace(/\\s+/g, ' ').trim().slice(0, 40)];
};
if (!window.__stops) {
  window.__stops = [];
  document.addEventListener('keydown', (e) => { if (e.code === 'Tab' || e.key === 'Tab') window.__stops.push(window.__stopOf()); }, true);
}
window.__stops.length = 0;
"""
# The block the reading position names: the earliest block at least 60 % visible or filling half
# the view.
TOP_BLOCK = """
for (const el of document.querySelectorAll('[data-block]')) {
  const r = el.getBoundingClientRect();
  const shown = Math.min(r.bottom, window.innerHeight) - Math.max(r.top, 0);
  if (shown > 0 && (shown >= 0.6 * r.height || shown >= window.innerHeight / 2)) return el.dataset.block;
}
return null;
"""
# How many times the document's blocks change within a second (a reader at rest changes none).
CHANGES = """
const done = arguments[arguments.length - 1];
const doc = document.querySelector('[data-block]').parentElement;
let changes = 0;
const mo = new MutationObserver((records) => { changes += records.length; });
mo.observe(doc, { childList: true });
setTimeout(() => { mo.disconnect(); done(changes); }, 1000);
"""
# How far a block's bottom is below the top edge of the band the reader renders (a view height
# above the view), less arguments[1] px.
EDGE = """
const el = document.querySelector('[data-block="' + arguments[0] + '"]');
return el ? el.getBoundingClientRect().bottom + window.innerHeight - arguments[1] : null;
"""
BLOCK_TOP = """
const el = document.querySelector('[data-block="' + arguments[0] + '"]');
return el ? el.getBoundingClientRect().top : null;
"""


# Selects the first word of a block's text as a mouse selection ends (the reader opens its toolbar).
SELECT_WORD = """
const field = document.querySelector('[data-block="' + arguments[0] + '"] [data-path="text"]');
const node = field.querySelector('[data-off]').firstChild;
const range = document.createRange();
range.setStart(node, 0);
range.setEnd(node, 9);
getSelection().removeAllRanges();
getSelection().addRange(range);
field.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
"""
# Whether the element with the focus is the block named, and in the view.
FOCUS_ON_BLOCK = """
const a = document.activeElement;
if (!a || a.dataset.block !== arguments[0]) return false;
const r = a.getBoundingClientRect();
return r.bottom > 0 && r.top < innerHeight;
"""
# Sets the height of a figure's picture (arguments[1] px).
PICTURE_HEIGHT = """
const picture = document.querySelector('[data-block="' + arguments[0] + '"] figure > :first-child');
picture.style.display = 'block';
picture.style.height = arguments[1] + 'px';
"""
# Whether every block above the view is rendered (no gap there to take up a change of height).
NO_GAP_ABOVE = "return [...document.querySelectorAll('[data-gap]')].every((g) => g.getBoundingClientRect().top >= 0);"
# Grows the figure's picture by arguments[0] px 50 ms after the learner's next key: a picture
# arriving while the page scrolls.
GROW_AFTER_KEY = """
const picture = document.querySelector('[data-block="' + arguments[1] + '"] figure > :first-child');
const by = arguments[0];
const grow = () => {
  document.removeEventListener('keydown', grow, true);
  setTimeout(() => { picture.style.display = 'block'; picture.style.height = (picture.getBoundingClientRect().height + by) + 'px'; }, 50);
};
document.addEventListener('keydown', grow, true);
return picture.getBoundingClientRect().height;
"""


def resting_y(wd):
    """Where the page comes to rest: the same place for half a second."""
    last, still = wd.run(SCROLL_Y), 0
    while still < 10:
        time.sleep(0.05)
        y = wd.run(SCROLL_Y)
        still = still + 1 if y == last else 0
        last = y
    return last


def plain_steps(wd, keys):
    """How far the keys move a page that renders everything: a tall plain block on the home
    screen of the same window."""
    wd.run("const p = document.createElement('div'); p.id = 'e2e-probe'; p.style.height = '20000px';"
           " document.body.append(p); document.activeElement && document.activeElement.blur(); window.scrollTo(0, 3000);")
    steps = {}
    for name, chords in (("Next", ["Next"]), ("Down", ["Down"])):
        wd.run("window.scrollTo(0, 3000);")
        resting_y(wd)
        keys.press(*chords)
        steps[name] = resting_y(wd) - 3000
    wd.run("document.getElementById('e2e-probe').remove(); window.scrollTo(0, 0);")
    return steps


def block_at_top(wd, block, what):
    try:
        wait_for(what, lambda: (lambda t: t is not None and abs(t) <= 2)(wd.run(BLOCK_TOP, block)), timeout=30)
    except AssertionError:
        raise AssertionError(f"{what}: {block} is at {wd.run(BLOCK_TOP, block)} ({wd.run('return location.href;')})")
    check(True, what)


def tab_through(wd, keys, chord, count):
    """Presses `chord` count times; answers the stop after each."""
    wd.run(STOP_OF)
    keys.press(*[chord] * count)
    seen = wd.run("return window.__stops.slice(1).concat([window.__stopOf()]);")
    return [tuple(s) for s in seen]


def block_stays(wd, block, what):
    """The block lands at the top of the view and is still there (within 40 px) 2 s later, while
    the blocks above it settle to their real heights."""
    block_at_top(wd, block, what)
    time.sleep(2)
    top = wd.run(BLOCK_TOP, block)
    check(top is not None and abs(top) <= 40, f"{what}: still there 2 s later ({top} px from the view's top)")


def home_and_end(wd, keys):
    """Home right after End reaches the top, ten times of ten; Ctrl+End the end, Ctrl+Home the
    top, also right after End."""
    reached = 0
    for _ in range(10):
        keys.press("End", "Home")
        if resting_y(wd) == 0 and wd.run("return !!document.querySelector('[data-block=k0] .ho-field');"):
            reached += 1
    check(reached == 10, f"Home right after End reaches the top ({reached} of 10)")
    for chord, at_end in (("ctrl+End", True), ("ctrl+Home", False), ("End", True), ("ctrl+Home", False)):
        keys.press(chord)
        wait_for(f"{chord} at its edge", lambda: resting_y(wd) is not None and (wd.run(AT_END) if at_end else wd.run(SCROLL_Y) == 0), timeout=30)
        check(True, f"{chord} reaches the {'end' if at_end else 'top'}")


def picture_grows_above(wd, keys, plain):
    """A picture above the view that grows by 40 px while the learner scrolls (no gap above to take
    it up): once the scroll rests, the text read is where Page Down alone would have put it."""
    keys.press("Home")
    resting_y(wd)
    for _ in range(3):
        keys.press("Next")
        resting_y(wd)
        if wd.run(BLOCK_TOP, f"k{FIGURE_AT}") < -100:
            break
    check(wd.run(NO_GAP_ABOVE), "every block above the view is in the page")
    ref = wd.run(TOP_BLOCK)
    before = wd.run(BLOCK_TOP, ref)
    picture = wd.run(GROW_AFTER_KEY, 40, f"k{FIGURE_AT}")
    check(wd.run(BLOCK_TOP, f"k{FIGURE_AT}") < 0, f"the figure ({picture:.0f} px) is above the view")
    keys.press("Next")
    resting_y(wd)
    grown = wd.run("return document.querySelector('[data-block=\"' + arguments[0] + '\"] figure > :first-child').getBoundingClientRect().height;", f"k{FIGURE_AT}")
    check(abs(grown - picture - 40) < 1, f"the figure grew by 40 px while Page Down scrolled ({picture:.0f} -> {grown:.0f})")
    after = wd.run(BLOCK_TOP, ref)
    expected = before - plain["Next"]
    check(abs(after - expected) <= 2, f"{ref} is where Page Down alone put it once the scroll rests: {after:.1f} px, not {expected:.1f}")

    # The picture, now tall, across the view's top: grown there, the text after it stays.
    figure, after_it = f"k{FIGURE_AT}", f"k{FIGURE_AT + 1}"
    wd.run(PICTURE_HEIGHT, figure, 400)
    resting_y(wd)
    wd.run("window.scrollBy(0, arguments[0]);", wd.run(BLOCK_TOP, figure) + 200)
    resting_y(wd)
    top = wd.run(BLOCK_TOP, after_it)
    check(wd.run(BLOCK_TOP, figure) < 0 < top < wd.run("return innerHeight;"), f"the figure across the view's top, {after_it} below it at {top:.1f} px")
    wd.run(PICTURE_HEIGHT, figure, 440)
    resting_y(wd)
    check(abs(wd.run(BLOCK_TOP, after_it) - top) <= 1, f"the picture grown across the view's top, {after_it} stays ({wd.run(BLOCK_TOP, after_it):.1f} px)")

    # Grown while Page Down scrolls, and Home pressed before the scroll rests: the top.
    wd.run(GROW_AFTER_KEY, 40, figure)
    keys.press("Next")
    time.sleep(0.12)
    keys.press("Home")
    check(resting_y(wd) == 0, "Home right after a picture grew above the view reaches the top")


def dialog_far_down(wd, keys, theme, button, title):
    """Far down the handout, a word selected, the toolbar reached with Tab and `button` pressed
    with the keys; Escape in its dialog gives the focus back to the selected text's block, in
    view, with the view where it was; the next Tab goes to the control after that block."""
    wd.go(f"/handouts/{HANDOUT}?block={FAR}")
    block_at_top(wd, FAR, f"{theme}: the reader far down, at {FAR}")
    resting_y(wd)
    wd.run(SELECT_WORD, FAR)
    wait_for("the selection's toolbar", lambda: wd.run("return !!document.querySelector('[role=toolbar]');"))
    y, top = wd.run(SCROLL_Y), wd.run(TOP_BLOCK)
    keys.press("Tab")
    wait_focus(wd, f"{theme}: Tab takes the focus into the toolbar", lambda f: f == 'button "Yellow"')
    keys.press(*["Right"] * (4 if button == "Note" else 5), "Return")
    wait_for(f"{theme}: the dialog {title}", lambda: wd.run("return document.querySelector('[role=dialog] h2')?.textContent;") == title)
    keys.press("Escape")
    wait_for(f"{theme}: {title} closed, the focus on the selected text's block, in view",
             lambda: not wd.run("return !!document.querySelector('[role=dialog]');") and wd.run(FOCUS_ON_BLOCK, FAR))
    check(wd.run(SCROLL_Y) == y and wd.run(TOP_BLOCK) == top, f"{theme}: the view and the place read stay ({top})")
    following = next(stop for stop in stops(document()) if int(stop[0][1:]) > int(FAR[1:]))
    wd.run(STOP_OF)
    keys.press("Tab")
    now = tuple(wd.run("return window.__stopOf();"))
    check(now == following, f"{theme}: the next Tab goes to the control after it, {following} ({now})")
    check(int(wd.run(TOP_BLOCK)[1:]) >= int(top[1:]), f"{theme}: the view goes on from there, not back up ({wd.run(TOP_BLOCK)})")


def leave_by_crumb(wd, keys):
    """Back to the subject's book as a learner does without moving the view: the crumb focused
    where it is and pressed with Enter (a click would scroll the page up to it first)."""
    wd.run("document.querySelector('a.crumb').focus({ preventScroll: true });")
    keys.press("Return")
    wait_for("the book", lambda: wd.run("return location.pathname.startsWith('/handouts/book/');"))


def main():
    opts = window_options("program", "driver", "bundle-gen", "artifacts")
    if opts is None:
        return 77
    check(os.path.exists(AXE_SOURCE), f"axe-core is installed ({AXE_SOURCE})")
    work = tempfile.mkdtemp(prefix="vexa-reader-e2e.")
    shots = os.path.join(opts.artifacts, "reader")
    os.makedirs(shots, exist_ok=True)
    env = dict(os.environ)
    env.update({"VEXA_TEST_HOOKS": "1", "VEXA_TEST_ACCOUNT": USER, "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.reader{os.getpid()}",
                "XDG_DATA_HOME": os.path.join(work, "data")})
    doc = document()
    expected = stops(doc)
    program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "reader-webdriver.log"))
    try:
        wd = program.start()
        wait_for("the first-run page", lambda: "WELCOME" in wd.text())
        imported = wd.invoke("test:import_bundle", {"path": make_bundle(opts.bundle_gen, work, doc), "code": CODE, "version": 1})
        check(imported.get("examId") == "exam-" + CODE, f"the exam is installed ({imported})")
        check(wd.route("local/first-run-done")["status"] == 200 and wd.route("local/setup-done")["status"] == 200, "set up")
        subject = wd.route("local/handout", {"id": HANDOUT})["body"]["handout"]["subject"]["id"]
        keys = RealKeys(wd)

        wd.go("/")
        wait_for("the home screen", lambda: wd.run("return !!document.querySelector('.account-name');"))
        plain = plain_steps(wd, keys)
        view = wd.run("return document.scrollingElement.clientHeight;")
        check(plain["Next"] > view / 2 and plain["Down"] > 0, f"the keys move a plain page ({plain}, view {view} px)")
        print("the web engine:", wd.run("return [navigator.userAgent, CSS.supports('content-visibility', 'auto'),"
                                        " CSS.supports('overflow-anchor', 'none')];"))

        wd.go(f"/handouts/{HANDOUT}")
        wait_for("the reader", lambda: wd.run("return !!document.querySelector('[data-block=k0] .ho-field');"))
        height = wd.run("return document.scrollingElement.scrollHeight;")
        rendered = wd.run("return document.querySelectorAll('[data-block]').length;")
        check(height > 20000 and rendered < BLOCKS / 2, f"a long handout ({height} px), a few screens of it rendered ({rendered} blocks)")
        wd.run("document.activeElement && document.activeElement.blur();")

        # The keys, one at a time, each from where the last one came to rest.
        y = resting_y(wd)
        for key, step in [("Next", plain["Next"])] * 5 + [("space", plain["Next"]), ("Down", plain["Down"]), ("Down", plain["Down"]),
                                                          ("Up", -plain["Down"]), ("Prior", -plain["Next"])]:
            keys.press(key)
            now = resting_y(wd)
            check(abs(now - y - step) <= 1, f"{key} moves {step} px as on a plain page: from {y} to {now}")
            y = now
        keys.press("End")
        try:
            wait_for("End at the end", lambda: wd.run(AT_END) and resting_y(wd) and wd.run(AT_END) and wd.run(
                "return !!document.querySelector('[data-block=k179] .ho-field');"), timeout=30)
        except AssertionError:
            raise AssertionError(f"End did not reach the end: {wd.run('const s = document.scrollingElement; return [s.scrollTop, s.scrollHeight, s.clientHeight];')}")
        check(True, "End reaches the end, the last block shown")
        check(wd.run_async(CHANGES) == 0, "the reader is at rest there")
        wd.shot(os.path.join(shots, "1-end.png"))
        keys.press("Home")
        check(resting_y(wd) == 0, "Home goes to the top")
        check(wd.run_async(CHANGES) == 0, "the reader is at rest there")

        # A paragraph (a margin below it) just past the edge of the rendered band above the view:
        # in a gap it would reach back over the edge, rendered it is past it. The reader comes to
        # rest all the same, not rendering it and dropping it again with every frame.
        wait_for("k14 in the page", lambda: wd.run("return !!document.querySelector('[data-block=k14]') || void scrollBy(0, innerHeight / 2);"))
        for _ in range(5):
            off = wd.run(EDGE, "k14", 50)
            if off is None or abs(off) < 1:
                break
            wd.run("window.scrollBy(0, arguments[0]);", off)
            resting_y(wd)
        check(off is not None and abs(off) < 1, f"k14 ends 50 px inside the band ({off})")
        wd.run("window.scrollBy(0, 56);")
        resting_y(wd)
        changes = wd.run_async(CHANGES)
        check(changes == 0, f"the reader is at rest with k14 just past the edge ({changes} changes in a second)")
        keys.press("Home")
        resting_y(wd)
        home_and_end(wd, keys)

        # Tab and Shift+Tab through every toggle and link, in document order.
        wd.run("document.evaluate(\"//header//button[@title='Mark as read']\", document, null, 9, null).singleNodeValue.focus();")
        forward = tab_through(wd, keys, "Tab", len(expected) + 1)
        check(forward[:-1] == expected, f"Tab visits every toggle and link in document order: {forward[:-1]}")
        check(forward[-1][0] == "book navigation", f"then the book's navigation ({forward[-1]})")
        back = tab_through(wd, keys, "shift+Tab", len(expected) + 1)
        check(back[:-1] == expected[::-1], f"Shift+Tab visits them back: {back[:-1]}")
        check(back[-1][0] == "header", f"then the header ({back[-1]})")

        # The focused toggle stays in the page (with the focus) while the view goes to the end.
        keys.press("Tab")
        check(wd.run("return window.__stopOf();") == list(expected[0]), "the first toggle has the focus")
        keys.press("End")
        wait_for("the view at the end", lambda: wd.run(AT_END) and resting_y(wd) is not None and wd.run(AT_END))
        check(wd.run("return window.__stopOf();") == list(expected[0]), f"it keeps the focus at the end ({wd.run('return window.__stopOf();')})")
        keys.press("Tab")
        check(wd.run("return window.__stopOf();") == list(expected[1]), f"Tab goes on to the next one ({wd.run('return window.__stopOf();')})")
        keys.press("Home")
        resting_y(wd)
        picture_grows_above(wd, keys, plain)
        keys.press("Home")
        resting_y(wd)

        # axe in both themes, with the rest of the handout in gaps (their stand-ins in the page).
        check(wd.run("return document.querySelectorAll('[data-stand-in]').length;") > 0, "gaps with stand-ins in the page")
        walk = Walk(wd, shots)
        walk.both_themes("reader-long", "the long handout")
        check(not walk.problems, "the long handout passes the checks in both themes:\n  " + "\n  ".join(walk.problems))

        # Opened again right after reading, from the index and from the book: the index and the
        # book are seen first (their reads are then fresh in the page's cache for a while).
        wd.go(f"/handouts/book/{subject}")
        wd.click("//a[contains(@class, 'crumb')]")
        wait_for("the index", lambda: wd.run("return location.pathname === '/handouts';") and "SUBJECTS" in wd.text())
        wd.click(f"//a[@href='/handouts/book/{subject}']")
        wait_for("the book", lambda: wd.run("return !!document.querySelector('a[href=\"/handouts/' + arguments[0] + '\"]');", HANDOUT))
        wd.click(f"//a[@href='/handouts/{HANDOUT}']")
        wait_for("the reader", lambda: wd.run("return !!document.querySelector('[data-block=k0] .ho-field');"))
        check(resting_y(wd) == 0, "the handout not started opens at its top")
        wd.run("document.activeElement && document.activeElement.blur();")
        keys.press(*["Next"] * 5)
        resting_y(wd)
        first = wd.run(TOP_BLOCK)
        leave_by_crumb(wd, keys)
        wd.click("//a[contains(@class, 'crumb')]")
        link = f"/handouts/{HANDOUT}?block={first}"
        try:
            wait_for("the index's link to the place last read", lambda: wd.run(
                "return !!document.querySelector('a[href=\"' + arguments[0] + '\"]');", link), timeout=15)
        except AssertionError:
            links = wd.run("return [...document.querySelectorAll('a[href*=\"/handouts/0\"]')].map((a) => a.getAttribute('href'));")
            raise AssertionError(f"the index does not lead to {link}: {links}")
        wd.click(f"//a[@href='{link}']")
        block_at_top(wd, first, f"from the index, the reader opens at the block last read ({first})")

        wd.run("document.activeElement && document.activeElement.blur();")
        keys.press(*["Next"] * 3)
        resting_y(wd)
        second = wd.run(TOP_BLOCK)
        check(second != first, f"read on to {second}")
        leave_by_crumb(wd, keys)
        wd.click(f"//a[@href='/handouts/{HANDOUT}']")
        block_at_top(wd, second, f"from the book's link, the reader opens at the block last read ({second})")
        wd.shot(os.path.join(shots, "2-reopened.png"))

        # (The walk left the light theme on.) The selection's dialogs far down, in both themes.
        for theme in ("light", "dark"):
            if theme == "dark":
                check(wd.route("/api/vexa/settings", {"fields": {"theme": "dark"}})["status"] == 200, "the dark theme chosen")
            for button, title in (("Note", "Highlight with a note"), ("Report", "Report this text")):
                dialog_far_down(wd, keys, theme, button, title)
            wd.shot(os.path.join(shots, f"3-dialog-closed-{theme}.png"))

        # Each of the last five blocks, opened by a link naming it and by the index's link to the
        # place last read: the blocks above it (a 40-row table among them) settle to their real
        # heights, and the block stays at the top of the view.
        for i in range(BLOCKS - 5, BLOCKS):
            wd.go(f"/handouts/{HANDOUT}?block=k{i}")
            block_stays(wd, f"k{i}", f"a link to k{i}")
            check(wd.route("/api/vexa/handout-reading", {"handoutId": HANDOUT, "lastBlockId": f"k{i}"})["status"] == 200, f"k{i} saved as the place read")
            wd.go("/handouts")
            wd.click(f"//a[@href='/handouts/{HANDOUT}?block=k{i}']")
            block_stays(wd, f"k{i}", f"the index's link to k{i}")
        check(program.stop() == "0", "the window closes with status 0")
        return 0
    finally:
        program.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
