#!/usr/bin/env python3
"""Long content in the real window, which the screens render only near the view: a tutor
conversation of 80 turns, one of eight formula sheets, and the mistakes list of 300 questions
whose stems are long and full of formulas (a generated bundle; the mistakes made by answering a
mock exam of each subject wrong through the native routes).

In the dark and the light theme, the windows and axe's checks; with real keys, Tab from the header
visits every control of the 80 turns in order (each turn's copy button, each reply's link) and
Shift+Tab goes back the same way, never resting on the page itself or on a stand-in, the thread
rendering at most 40 turns meanwhile (dark theme). The eight sheets open at the end with one or two sheets in the page; a real Page Up
and Home scroll up through them with what the view shows kept in place once each scroll rests;
a reply streamed in parts is followed to its end. The mistakes list holds 300 rows with at most 60
rendered; Tab and Shift+Tab visit all 300 in order (light theme), and no row shows a formula's
source (the row previews are cut before a formula, never inside it); a row picked far down keeps
its place; axe finds nothing serious in either theme.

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
from real_keys import RealKeys, first_difference  # noqa: E402
from window_driver import FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "6a1d3e5f-2b4c-4d6e-8f0a-1b2c3d4e5f60"
EXAM = "exam-LNG"
TURNS = "5d2c8e1a-7b3f-4a6c-9e0d-1f2a3b4c5d60"
SHEETS = "5d2c8e1a-7b3f-4a6c-9e0d-1f2a3b4c5d61"
AXE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "node_modules", "axe-core", "axe.min.js")

# What a list's window holds: the items rendered and how many the list stands for.
WINDOW = """
const list = document.querySelector(arguments[0]);
return list && { rendered: list.querySelectorAll(':scope > [data-i]').length,
  count: Math.max(0, ...[...list.children].map((el) => Number(el.dataset.end ?? Number(el.dataset.i) + 1))) };
"""
THREAD = "[data-testid=turns]"
MISTAKES = "ul[aria-label=Mistakes]"
# The thread's first visible line: the item (or gap) there and how far below the box's top.
TOP_LINE = """
const t = document.querySelector('[data-testid=thread]');
const box = t.getBoundingClientRect();
const el = document.elementFromPoint(box.left + box.width / 2, box.top + 30);
const item = el && el.closest('[data-i], [data-gap]');
return item && { item: item.dataset.i ?? ('gap ' + item.dataset.gap), text: (el.textContent || '').slice(0, 30),
  at: Math.round(el.getBoundingClientRect().top - box.top) };
"""
AXE_RUN = """
const [selector, rules, done] = arguments;
axe.run(document.querySelector(selector), { runOnly: rules, resultTypes: ['violations'] }).then(
  (r) => done(r.violations.flatMap((v) => v.nodes.map((n) => [v.id, n.target.join(' '), n.failureSummary]))),
  (e) => done([String(e)]));
"""


def sse(name, data):
    return "event: %s\ndata: %s\n\n" % (name, json.dumps(data, separators=(",", ":")))


def sheet(k):
    return "\n".join(f"{i + 1}. $x_{{{k}}} = \\frac{{-b \\pm \\sqrt{{b^2 - 4ac}}}}{{2a}}, \\quad "
                     f"\\sum_{{j=1}}^{{n}} j^2 = \\frac{{n(n+1)(2n+1)}}{{6}}$" for i in range(150))


def axe(wd, axe_source, selector, rules):
    if not wd.run("return !!window.axe;"):
        wd.run("if (!window.axe) {\n" + axe_source + "\n}")
    return wd.run_async(AXE_RUN, selector, rules)


def still_top(wd):
    """The thread's first line once the texts near the view have filled in and the view has been
    still for half a second."""
    seen = []

    def still():
        seen.append(wd.run(TOP_LINE))
        filling = wd.run("return !!document.querySelector('[data-testid=turns] .md[aria-busy=true]');")
        if filling:
            seen.clear()
        return len(seen) >= 6 and all(s == seen[-1] for s in seen[-6:])
    wait_for("the thread to come to rest", still, timeout=60, step=0.1)
    return seen[-1]


def long_conversation(wd, keys, theme, axe_source, shots, walk):
    """80 turns: a window of them; with `walk`, Tab and Shift+Tab visit every control in order."""
    wd.go(f"/tutor/{TURNS}")
    wait_for("the conversation of 80 turns", lambda: (wd.run(WINDOW, THREAD) or {}).get("count") == 160)
    win = wd.run(WINDOW, THREAD)
    check(win["rendered"] <= 40, f"{theme}: at most 40 of the 160 turns rendered ({win})")
    wd.shot(os.path.join(shots, f"long-lists-1-eighty-turns-{theme}.png"))
    found = axe(wd, axe_source, "section[aria-label=Conversation]", ["color-contrast", "button-name", "link-name", "nested-interactive"])
    check(found == [], f"{theme}: axe passes on the windowed conversation ({found})")
    if not walk:
        return
    expected = []
    for k in range(80):
        expected += [f"{2 * k} Copy message", f"{2 * k + 1} the standard", f"{2 * k + 1} Copy reply"]
    wd.run("document.querySelector('header button[aria-label$=\"Show details\"]').focus();")
    forward = keys.walk("Tab", len(expected))
    check(forward == expected, f"{theme}: Tab visits every control of the 80 turns in order ({first_difference(forward, expected)})")
    back = keys.walk("shift+Tab", len(expected) - 1)
    want = expected[:-1][::-1]
    check(back == want, f"{theme}: Shift+Tab visits them back in order ({first_difference(back, want)})")
    check((wd.run(WINDOW, THREAD) or {}).get("rendered", 99) <= 40, f"{theme}: still a window of turns after the walk")


def eight_sheets(wd, fake, keys, shots):
    """Eight formula sheets: a sheet or two in the page; Page Up and Home keep what the view shows
    once each scroll rests; a reply streamed in parts is followed."""
    wd.go(f"/tutor/{SHEETS}")
    wait_for("the last sheet whole", lambda: wd.run("return !!document.querySelector('[data-i=\"15\"] .md:not([aria-busy])');"), timeout=60)
    win = wd.run(WINDOW, THREAD)
    sheets = wd.run("return document.querySelectorAll('[data-kind=ai]').length;")
    check(win["count"] == 16 and sheets <= 2, f"eight sheets stand in the thread with at most two in the page ({win}, {sheets})")
    wd.shot(os.path.join(shots, "long-lists-2-eight-sheets.png"))
    # The scroll bar dragged half way up (the sheets there rendered in place of their gap), then
    # real Page Ups: the sheets above come in, and what the view shows stays once each rests.
    wd.run("document.querySelector('[data-testid=thread]').focus();")
    keys.press("Page_Up")
    wait_for("Jump to latest", lambda: wd.run("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Jump to latest');"), timeout=10)
    wd.run("const t = document.querySelector('[data-testid=thread]'); t.scrollTop = t.scrollHeight * 0.45;")
    mid = still_top(wd)
    check(mid["item"] not in ("14", "15"), f"half way up, an earlier sheet is in view ({mid})")
    for k in range(4):
        keys.press("Page_Up")
        rested = still_top(wd)
        time.sleep(1.0)
        later = wd.run(TOP_LINE)
        check(later == rested, f"Page Up {k + 1}: the line at the top stays once the scroll rests ({rested} -> {later})")
    keys.press("Home")
    wait_for("the first sheet at the top", lambda: (wd.run(TOP_LINE) or {}).get("item") in ("0", "1"), timeout=20)
    wait_for("the sheets passed leave the page", lambda: wd.run("return document.querySelectorAll('[data-kind=ai]').length;") <= 2, timeout=20)

    # At the end again, a reply streamed in parts, each held at a gate, is followed to its end.
    keys.press("End")
    wait_for("the end", lambda: wd.run("const t = document.querySelector('[data-testid=thread]'); return t.scrollHeight - t.scrollTop - t.clientHeight <= 2;"), timeout=20)
    parts = [f"{n}. $y_{{{n}}} = \\sqrt{{{n}}} + \\frac{{{n}}}{{2}}$\n" for n in range(1, 41)]
    chunks = [{"text": sse("conversation", {"id": SHEETS}) + sse("delta", {"t": "".join(parts[:10])})}]
    chunks += [{"text": sse("delta", {"t": "".join(parts[10 * g:10 * g + 10])}), "wait": f"sheet-{g}"} for g in range(1, 4)]
    chunks.append({"text": sse("usage", {"balance": 30}), "wait": "sheet-end"})
    fake.control("scripts", {"path": "/v1/web-tutor-turn", "method": "POST", "headers": {"content-type": "text/event-stream"}, "chunks": chunks})
    wd.click("//textarea[@aria-label='Message Velune']")
    wd.run("""const t = document.querySelector('textarea[aria-label="Message Velune"]');
              const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
              set.call(t, 'One more sheet, please.'); t.dispatchEvent(new Event('input', { bubbles: true }));""")
    keys.press("Return")
    end = "const t = document.querySelector('[data-testid=thread]'); return t.scrollHeight - t.scrollTop - t.clientHeight;"
    for g in range(1, 4):
        fake.control(f"gates/sheet-{g}/open", {})
        wait_for(f"part {g + 1} of the streamed reply", lambda: wd.run("return [...document.querySelectorAll('section[aria-label=Conversation] .md')].pop().querySelectorAll('.katex').length;") >= 10 * (g + 1), timeout=30)
        wait_for(f"part {g + 1} followed", lambda: wd.run(end) <= 2, timeout=10)
    wd.shot(os.path.join(shots, "long-lists-3-streamed-sheet.png"))
    fake.control("gates/sheet-end/open", {})
    wait_for("the turn to end", lambda: wd.run("return !!document.querySelector('textarea[aria-label=\"Message Velune\"]:not([disabled])');"))


def make_mistakes(wd):
    """The 300 questions answered wrong: a mock exam of each subject's questions (152 and 148)."""
    wrong = {"single": [1], "select_n": [2, 3], "sata": [1]}
    for body in ({"mode": "mock", "examId": EXAM, "subjectId": "s0", "length": 152, "replace": True},
                 {"mode": "mock", "examId": EXAM, "subjectId": "s1", "length": 148, "replace": True}):
        started = wd.route("/api/vexa/quiz/start", body)
        check(started["status"] == 200, f"a mock exam of {body['subjectId']} starts ({started})")
        quiz = started["body"]["id"]
        view = wd.route("local/quiz", {"id": quiz})["body"]
        for i, item in enumerate(view["items"]):
            picks = [f"{item['id']}-o{j}" for j in wrong[item["type"]]]
            assert wd.route("/api/vexa/quiz/answer", {"id": quiz, "index": i, "picks": picks, "submit": True})["status"] == 200
        check(len(view["items"]) == body["length"], f"it asks all {body['length']} questions of {body['subjectId']}")
        check(wd.route("/api/vexa/quiz/finish", {"id": quiz})["status"] == 200, f"the mock exam of {body['subjectId']} is finished")


# The rendered rows of the mistakes list: position, text outside the typeset formulas (whose
# markup carries their source), formulas typeset.
ROWS = """return [...document.querySelectorAll('ul[aria-label=Mistakes] > li[data-i]')].map((li) => {
  const plain = li.cloneNode(true);
  plain.querySelectorAll('.katex').forEach((k) => k.remove());
  return [Number(li.dataset.i), plain.textContent, li.querySelectorAll('.katex').length];
});"""


def previews_read_well(rows, theme, what):
    raw = [r for r in rows if r and re.search(r"\$|\\(frac|sum|sqrt)", r[1])]
    check(not raw, f"{theme}: no row {what} shows a formula's source ({raw[:2]})")
    check(all(r[2] >= 1 for r in rows), f"{theme}: every row {what} shows its formulas typeset")
    check(all("\u2026" in r[1] for r in rows), f"{theme}: the rows {what} are previews of longer stems")


def mistakes_list(wd, keys, theme, axe_source, shots, walk):
    """300 mistakes: a window of rows; no row shows a formula's source; with `walk`, Tab and
    Shift+Tab visit all in order; a row picked far down keeps its place."""
    wd.go("/review/mistakes")
    wait_for("the 300 mistakes", lambda: (wd.run(WINDOW, MISTAKES) or {}).get("count") == 300)
    win = wd.run(WINDOW, MISTAKES)
    check(win["rendered"] <= 60, f"{theme}: at most 60 of the 300 rows rendered ({win})")
    found = axe(wd, axe_source, "main", ["color-contrast", "link-name", "list", "listitem", "button-name"])
    check(found == [], f"{theme}: axe passes on the windowed list ({found})")
    previews_read_well(wd.run(ROWS), theme, "in view")
    if walk:
        walk_the_list(wd, keys, theme)
    pick_far_down(wd, theme)
    wd.shot(os.path.join(shots, f"long-lists-4-mistakes-{theme}.png"))


def walk_the_list(wd, keys, theme):
    """Tab and Shift+Tab visit all 300 rows in order; none shows a formula's source."""
    # Each row as Tab reaches it: its position, its text outside its formulas, its formulas.
    rows = """
      window.__rows = [];
      if (!window.__rowWatch) {
        window.__rowWatch = true;
        document.addEventListener('keyup', () => {
          const a = document.activeElement, li = a && a.closest('ul[aria-label=Mistakes] > li');
          // The row's text outside its typeset formulas (whose markup carries their source).
          const plain = a.cloneNode(true);
          plain.querySelectorAll('.katex').forEach((k) => k.remove());
          window.__rows.push(li ? [Number(li.dataset.i), plain.textContent, a.querySelectorAll('.katex').length] : null);
        }, true);
      }"""
    wd.run(rows)
    chips = wd.run("return [...document.querySelectorAll('nav[aria-label=Subjects] a')].length;")
    wd.run("[...document.querySelectorAll('nav[aria-label=Subjects] a')].pop().focus();")
    forward = keys.walk("Tab", 300)
    seen = wd.run("return window.__rows;")
    order = [r[0] if r else None for r in seen]
    check(order == list(range(300)), f"{theme}: Tab visits the 300 rows in order ({first_difference(order, list(range(300)))}; stops {forward[:3]})")
    previews_read_well([r for r in seen if r], theme, "of the 300")
    back = keys.walk("shift+Tab", 299)
    order = [int(s.split(" ")[0]) if s[0].isdigit() else s for s in back]
    check(order == list(range(298, -1, -1)), f"{theme}: Shift+Tab visits them back in order ({first_difference(order, list(range(298, -1, -1)))})")
    check(chips >= 2 and (wd.run(WINDOW, MISTAKES) or {}).get("rendered", 99) <= 60, f"{theme}: still a window of rows after the walk")


def pick_far_down(wd, theme):
    """A row far down picked with the mouse: the list stays where it was, the row marked."""
    wd.run("window.scrollTo(0, document.scrollingElement.scrollHeight * 0.7);")
    wait_for("rows far down rendered", lambda: wd.run("return !!document.querySelector('ul[aria-label=Mistakes] > li[data-i=\"210\"]');"))
    wd.run("document.querySelector('ul[aria-label=Mistakes] > li[data-i=\"210\"]').scrollIntoView({ block: 'center' });")
    time.sleep(0.6)
    before = wd.run("return Math.round(document.querySelector('ul[aria-label=Mistakes] > li[data-i=\"210\"] a').getBoundingClientRect().top);")
    wd.click("//ul[@aria-label='Mistakes']/li[@data-i='210']/a")
    wait_for("the row picked", lambda: wd.run("return document.querySelector('ul[aria-label=Mistakes] > li[data-i=\"210\"] a')?.getAttribute('aria-current') === 'true';"))
    time.sleep(0.6)
    after = wd.run("return Math.round(document.querySelector('ul[aria-label=Mistakes] > li[data-i=\"210\"] a').getBoundingClientRect().top);")
    check(abs(after - before) <= 1, f"{theme}: the picked row stays where it was ({before} -> {after})")


def main():
    opts = window_options("program", "driver", "bundle-gen", "fake-server", "artifacts")
    if opts is None:
        return 77
    check(os.path.exists(AXE_SOURCE), f"axe-core is installed ({AXE_SOURCE})")
    axe_source = open(AXE_SOURCE).read()
    work = tempfile.mkdtemp(prefix="vexa-long-lists-e2e.")
    bundle = os.path.join(work, "bundle.zip")
    subprocess.run([opts.bundle_gen, "--out", bundle, "--code", "LNG", "--exam-id", EXAM, "--version", "1",
                    "--questions", "300", "--images", "0", "--stems", "formulas"], check=True, capture_output=True)
    fake = FakeBackend(opts.fake_server, os.path.join(work, "fake-state"))
    program = None
    try:
        turns = []
        for k in range(80):
            turns += [{"role": "user", "text": f"Question {k + 1}: which test classifies lease {k + 1}?"},
                      {"role": "assistant", "text": f"Answer {k + 1}: look at the **transfer** of ownership first; see [the standard](https://example.org/{k})."}]
        sheets = []
        for k in range(8):
            sheets += [{"role": "user", "text": f"Formula sheet {k + 1}, please."}, {"role": "assistant", "text": sheet(k)}]
        fake.seed({"users": [{"id": USER, "name": "Lea Santos", "credits": 40}],
                   "conversations": [
                       {"id": TURNS, "user_id": USER, "title": "Eighty questions on leases", "modeKey": "general", "updatedAt": 2_000_000_000_000, "messages": turns},
                       {"id": SHEETS, "user_id": USER, "title": "Formula sheets", "modeKey": "general", "updatedAt": 1_900_000_000_000, "messages": sheets}]})
        token = fake.control("auth/session", {"user_id": USER})["access_token"]
        env = dict(os.environ)
        env.update(fake.program_env())
        env.update({"VEXA_TEST_HOOKS": "1", "VEXA_TEST_ACCOUNT": USER, "VEXA_TEST_ACCESS_TOKEN": token,
                    "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.longlists{os.getpid()}",
                    "XDG_DATA_HOME": os.path.join(work, "data")})
        program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "long-lists-webdriver.log"))
        wd = program.start()
        check(wd.invoke("test:import_bundle", {"path": bundle, "code": "LNG", "version": 1})["examId"] == EXAM, "the bundle is imported")
        check(wd.route("local/first-run-done")["status"] == 200, "first run recorded")
        check(wd.route("local/setup-done")["status"] == 200, "setup recorded")
        make_mistakes(wd)
        keys = RealKeys(wd)
        for theme in ("dark", "light"):
            check(wd.route("/api/vexa/settings", {"fields": {"theme": theme}})["status"] == 200, f"the {theme} theme chosen")
            wd.go("/tutor")
            wait_for(f"the {theme} theme", lambda: wd.run(f"return !!document.querySelector('.app.theme-{theme}');"))
            # Tab and Shift+Tab through the whole conversation in the dark theme, through the
            # whole list in the light one (what Tab visits does not change with the theme).
            long_conversation(wd, keys, theme, axe_source, opts.artifacts, walk=theme == "dark")
            mistakes_list(wd, keys, theme, axe_source, opts.artifacts, walk=theme == "light")
        eight_sheets(wd, fake, keys, opts.artifacts)
        check(program.stop() == "0", "the program closes with status 0")
        return 0
    finally:
        if program:
            program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
