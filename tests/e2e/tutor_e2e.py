#!/usr/bin/env python3
"""The tutor in the real window, against the fake backend: a question of a finished quiz opens
question help (the conversation stored, pushed with a sync run and confirmed by the backend), a
streamed answer appears word by word, and an image attachment goes along with a message.

WebKitWebDriver starts the program `vexa` signed in as a test account whose token the fake
issued. A bundle made by vexa-bundle-gen is imported through "test:import_bundle"; one practice
quiz is answered and finished through the native routes; the rest is driven through the screens.
The fake holds every word of a canned answer after the first behind a gate, so the test sees the
answer grow before it lets the rest through.

Then a conversation of 30 turns, in the dark and the light theme: the stage holds its header, the
credits pill, the list and the composer in the window while only the thread scrolls; a reply
streamed in parts (each held at a gate) is followed while the reader stays within 80 px of the
end (a real Up) and when the box moves without the reader, not once the reader scrolls up a page
(a real Page Up), which shows "Jump to latest" (pressed with a real Enter: back to the end,
following again); a message sent from the top (a real Home) follows again. In each theme a
row's open menu in the list covers none of the other rows' links and buttons, a row's menu
answers real keys (Enter opens it into its first item, the arrows, Home and End move round it,
Escape closes it back to its button) and Delete's question given up with Escape or Cancel gives
the focus back to that button, "Jump to latest" has a ground of its own over the thread, and a
real End, back at the end, follows again.

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without them.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from real_keys import RealKeys, first_difference, wait_focus  # noqa: E402
from window_driver import FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "3f2b8c1d-6e4a-4b7c-9d2e-8a1f0c3b5d7e"
EXAM = "exam-CPA"
GATE = "tutor-words"
# The smallest PNG: one transparent pixel.
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==")

ATTACH = """
const [b64, name] = arguments;
const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const input = document.querySelector('[data-testid=attach-image]');
const files = new DataTransfer();
files.items.add(new File([bytes], name, { type: 'image/png' }));
input.files = files.files;
input.dispatchEvent(new Event('change', { bubbles: true }));
return true;
"""


LONG = "7c3a1e52-94b0-4d6f-8a21-5e0b9c4d7f13"
SHORT = "2e8f6b14-0c7d-4a93-b5e2-81f4a6c9d0b7"
AXE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "node_modules", "axe-core", "axe.min.js")

# Where the stage's parts are in the window, and the thread's scrolling box.
STAGE_LAYOUT = """
const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; };
const stage = document.querySelector('section[aria-label=Conversation]');
const thread = document.querySelector('[data-testid=thread]');
return {
  page: document.scrollingElement.scrollHeight - window.innerHeight, view: window.innerHeight,
  header: box(stage && stage.querySelector('header')),
  pill: box(stage && stage.querySelector('header button[aria-label$="Show details"]')),
  composer: box(document.querySelector('textarea[aria-label="Message Velune"]')),
  list: box(document.querySelector('aside[aria-label=Conversations]')),
  thread: thread && { top: thread.scrollTop, height: thread.scrollHeight, client: thread.clientHeight },
};
"""
# The other rows' links and buttons of the list that the open menu covers (sampled at each one's
# corners and centre).
COVERED = """
const menu = document.querySelector('aside[aria-label=Conversations] [role=menu]');
if (!menu) return null;
const covered = [];
for (const el of menu.closest('aside').querySelectorAll('a[href], button')) {
  if (menu.contains(el)) continue;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.bottom <= 0 || r.top >= window.innerHeight) continue;
  const points = [[r.left + 2, r.top + 2], [r.right - 2, r.top + 2], [r.left + 2, r.bottom - 2], [r.right - 2, r.bottom - 2],
                  [(r.left + r.right) / 2, (r.top + r.bottom) / 2]];
  if (points.some(([x, y]) => { const top = document.elementFromPoint(x, y); return top && menu.contains(top); }))
    covered.push(el.getAttribute('aria-label') || el.textContent.trim());
}
return covered;
"""
# axe's rules (arguments[1]) over the element a selector names (arguments[0]): [rule, element,
# reason] of each violation.
AXE_RUN = """
const [selector, rules, done] = arguments;
axe.run(document.querySelector(selector), { runOnly: rules, resultTypes: ['violations'] }).then(
  (r) => done(r.violations.flatMap((v) => v.nodes.map((n) => [v.id, n.target.join(' '), n.failureSummary]))),
  (e) => done([String(e)]));
"""


def sse(name, data):
    return "event: %s\ndata: %s\n\n" % (name, json.dumps(data, separators=(",", ":")))


def held_reply(conversation, parts, gate):
    """A scripted turn: the conversation, then each part as a delta, the first at once and each
    later one behind the gate `<gate>-<n>`; the usage last, behind the gate `<gate>-end`."""
    chunks = [{"text": sse("conversation", {"id": conversation}) + sse("delta", {"t": parts[0]})}]
    chunks += [{"text": sse("delta", {"t": p}), "wait": f"{gate}-{n}"} for n, p in enumerate(parts[1:], 1)]
    chunks.append({"text": sse("usage", {"balance": 30}), "wait": f"{gate}-end"})
    return {"path": "/v1/web-tutor-turn", "method": "POST", "headers": {"content-type": "text/event-stream"}, "chunks": chunks}


def thirty_turns():
    messages = []
    for n in range(1, 31):
        messages += [{"role": "user", "text": f"Question {n}: which test classifies lease {n}?"},
                     {"role": "assistant", "text": f"Answer {n}: look at the transfer of ownership first."}]
    return messages


def count(wd, selector):
    return wd.run("return document.querySelectorAll(arguments[0]).length;", selector)


# The thread renders only the turns near the view; the others stand in gaps (data-gap .. data-end).
TURN_COUNT = """const list = document.querySelector('[data-testid=turns]');
return list ? Math.max(0, ...[...list.children].map((el) => Number(el.dataset.end ?? Number(el.dataset.i) + 1))) : 0;"""


def turn_count(wd):
    """How many items the thread holds, rendered or not."""
    return wd.run(TURN_COUNT)


def stage_text(wd):
    return wd.run("const s = document.querySelector('[aria-label=Conversation]'); return s ? s.innerText : '';")


def answer_so_far(wd, question):
    """What the conversation shows after the question, up to the composer's Stop button."""
    text = stage_text(wd)
    return text.split(question, 1)[1].split("\nStop", 1)[0].strip() if question in text else ""


def send(wd, message):
    wd.click("//textarea[@aria-label='Message Velune']")
    wd.run("""const t = document.querySelector('textarea[aria-label="Message Velune"]');
              const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
              set.call(t, arguments[0]); t.dispatchEvent(new Event('input', { bubbles: true }));""", message)
    wd.keys("\ue007")  # Enter


def layout(wd):
    return wd.run(STAGE_LAYOUT)


def from_end(wd):
    th = layout(wd)["thread"]
    return th["height"] - th["top"] - th["client"]


def settled_top(wd):
    """The thread's scroll position once a scroll (Page Up animates) has come to rest."""
    seen = []

    def still():
        seen.append(wd.run("return document.querySelector('[data-testid=thread]').scrollTop;"))
        return len(seen) >= 3 and seen[-1] == seen[-2] == seen[-3]
    wait_for("the scroll to come to rest", still, timeout=10, step=0.1)
    return seen[-1]


def jump_shown(wd):
    return wd.run("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Jump to latest');")


def at_end(wd, what):
    try:
        wait_for(what, lambda: from_end(wd) <= 2 and not jump_shown(wd), timeout=10)
    except AssertionError:
        raise AssertionError(f"{what}: {from_end(wd)} px from the end, Jump to latest {'shown' if jump_shown(wd) else 'not shown'}")
    check(True, what)


def stage_in_window(wd, theme):
    """With 30 turns, the page itself never scrolls: the header with the credits pill, the list
    and the composer stay in the window; the thread scrolls in its own box, opened at its end."""
    lay = layout(wd)
    view = lay["view"]
    check(lay["page"] <= 1, f"{theme}: the page itself does not scroll ({lay['page']} px beyond the window)")
    for part in ("header", "pill", "composer", "list"):
        check(lay[part] and lay[part]["top"] >= 0 and lay[part]["bottom"] <= view + 1, f"{theme}: the {part} is in the window ({lay[part]}, {view})")
    check(lay["composer"]["top"] >= lay["header"]["bottom"], f"{theme}: the composer is under the header")
    th = lay["thread"]
    check(th["height"] > th["client"] + 400, f"{theme}: the thread scrolls in its own box ({th})")
    at_end(wd, f"{theme}: the thread opens at its end")


def menu_covers_nothing(wd, theme, axe_source):
    """A row's open menu sits in the list under its row: none of the other rows' links and buttons
    is covered, and axe's target-size rule finds nothing in the list."""
    wd.click(f"//aside[@aria-label='Conversations']//button[@aria-label='More for Thirty questions on leases']")
    wait_for("the row's menu", lambda: wd.run(COVERED) is not None)
    covered = wd.run(COVERED)
    check(covered == [], f"{theme}: the open menu covers no other target ({covered})")
    found = axe(wd, axe_source, "aside[aria-label=Conversations]", ["target-size"])
    check(found == [], f"{theme}: axe's target-size rule passes with the menu open ({found})")
    RealKeys(wd).press("Escape")
    wait_for("the menu closed", lambda: wd.run(COVERED) is None)


def row_menu_by_keys(wd, fake, theme):
    """A row's menu by real keys: Enter on its button opens it into its first item, the arrows,
    Home and End move round its items without scrolling the list, Escape closes it back to the
    button; Delete's question given up with Escape or Cancel gives the focus back to the button."""
    keys = RealKeys(wd)
    more = 'button "More for Depreciation"'
    list_top = "return document.querySelector('aside[aria-label=Conversations] > div:nth-child(2)').scrollTop;"
    wd.run("document.querySelector('[aria-label=\"More for Depreciation\"]').focus();")
    keys.press("Return")
    wait_focus(wd, f"{theme}: Enter opens the row's menu into its first item", lambda f: f == 'button "Star"')
    before = wd.run(list_top)
    for key, item in (("Down", "Rename"), ("End", "Delete"), ("Down", "Star"), ("Up", "Delete"), ("Home", "Star")):
        keys.press(key)
        wait_focus(wd, f"{theme}: {key} moves to {item}", lambda f: f == f'button "{item}"')
    check(wd.run(list_top) == before, f"{theme}: the keys move round the menu, not the list")
    keys.press("Escape")
    wait_focus(wd, f"{theme}: Escape closes the menu back to its button", lambda f: f == more)
    check(not wd.run("return !!document.querySelector('[role=menu]');"), f"{theme}: the menu is closed")
    for give_up in ("Escape", "Return"):
        keys.press("Return", "End", "Return")
        wait_focus(wd, f"{theme}: Delete asks first, on Cancel", lambda f: f == 'button "Cancel"'
                   and wd.run("return !!document.querySelector('[role=alertdialog]');"))
        keys.press(give_up)
        wait_focus(wd, f"{theme}: given up with {'Cancel' if give_up == 'Return' else give_up}, the focus is back on the row's menu button",
                   lambda f: f == more and not wd.run("return !!document.querySelector('[role=alertdialog]');"))
    check(not [r for r in fake.requests() if r["path"] == "/v1/web-tutor-op"], f"{theme}: nothing deleted")


def axe(wd, axe_source, selector, rules):
    if not wd.run("return !!window.axe;"):
        wd.run("if (!window.axe) {\n" + axe_source + "\n}")
    return wd.run_async(AXE_RUN, selector, rules)


def jump_readable(wd, theme, axe_source, shots):
    """A real Page Up shows "Jump to latest", readable over the thread; a real End, back at the
    end, follows again and it goes."""
    keys = RealKeys(wd)
    wd.run("document.querySelector('[data-testid=thread]').focus();")
    keys.press("Page_Up")
    wait_for(f"{theme}: Jump to latest", lambda: jump_shown(wd), timeout=10)
    settled_top(wd)
    wd.shot(os.path.join(shots, f"tutor-6-jump-{theme}.png"))
    ground = wd.run("const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Jump to latest');"
                    " return getComputedStyle(b).backgroundColor;")
    check(ground.startswith("rgb(") or ground.endswith(", 1)"), f"{theme}: Jump to latest has a ground of its own over the thread ({ground})")
    found = axe(wd, axe_source, "section[aria-label=Conversation]", ["color-contrast", "target-size", "button-name"])
    check(found == [], f"{theme}: Jump to latest passes axe's contrast, target-size and name rules ({found})")
    keys.press("End")
    at_end(wd, f"{theme}: back at the end by a real End, the thread follows again")


def follow_the_stream(wd, fake, shots):
    """A reply streamed in parts is followed within 80 px of the end, not after a page up; "Jump to
    latest" by a real Enter brings the end back and follows again; a message sent from above
    follows again."""
    keys = RealKeys(wd)
    para = ("A lessee recognises a right-of-use asset and a lease liability at the commencement date, "
            "measured at the present value of the payments not yet made. ") * 3
    parts = [f"**Part {w}.** {para}\n\n" for w in ("one", "two", "three", "four", "five", "six")]
    fake.control("scripts", held_reply(LONG, parts, "long"))
    question = "Walk me through lease classification."
    send(wd, question)
    wait_for("the first part", lambda: "Part one." in stage_text(wd))
    at_end(wd, "the stream is followed from its first part")

    fake.control("gates/long-1/open", {})
    wait_for("the second part", lambda: "Part two." in stage_text(wd))
    at_end(wd, "the growing reply is followed")

    # The box moved up under the reader, not by them (as when the content shrinks a moment): the
    # thread still follows.
    wd.run("document.querySelector('[data-testid=thread]').scrollTop -= 300;")
    settled_top(wd)
    fake.control("gates/long-2/open", {})
    wait_for("the third part", lambda: "Part three." in stage_text(wd))
    at_end(wd, "a scroll the reader did not make leaves the thread following")

    # A real Up in the thread (one line, 40 px): still within 80 px of the end, still following.
    wd.run("document.querySelector('[data-testid=thread]').focus();")
    keys.press("Up")
    settled_top(wd)
    check(20 <= from_end(wd) <= 80 and not jump_shown(wd), f"a line up ({from_end(wd)} px) is still near the end: no Jump to latest")
    fake.control("gates/long-3/open", {})
    wait_for("the fourth part", lambda: "Part four." in stage_text(wd))
    at_end(wd, "the reply is followed from within 80 px of the end")

    # A real Page Up in the thread: the reader reads above, the reply grows below.
    keys.press("Page_Up")
    wait_for("Jump to latest after scrolling up", lambda: jump_shown(wd) and from_end(wd) > 80, timeout=10)
    top = settled_top(wd)
    wd.shot(os.path.join(shots, "tutor-4-scrolled-up.png"))
    fake.control("gates/long-4/open", {})
    wait_for("the fifth part", lambda: "Part five." in stage_text(wd))
    check(layout(wd)["thread"]["top"] == top and jump_shown(wd), "the reader above stays where they read")

    # "Jump to latest" by a real Enter: the end, following again, the focus on the reply being written.
    wd.run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Jump to latest').focus();")
    keys.press("Return")
    at_end(wd, "Jump to latest brings the end back")
    wait_focus(wd, "the focus goes on to the composer", lambda f: f == 'textarea "Message Velune"')
    fake.control("gates/long-5/open", {})
    wait_for("the sixth part", lambda: "Part six." in stage_text(wd))
    at_end(wd, "the reply is followed again after Jump to latest")

    # The turn ends; the thread read again holds the new turn.
    conv = {"id": LONG, "user_id": USER, "title": "Thirty questions on leases", "modeKey": "general", "updatedAt": 2_000_000_000_000,
            "messages": thirty_turns() + [{"role": "user", "text": question}, {"role": "assistant", "text": "".join(parts)}]}
    fake.seed({"conversations": [conv]})
    fake.control("gates/long-end/open", {})
    wait_for("the turn to end", lambda: count(wd, "textarea[aria-label='Message Velune']:not([disabled])") == 1
             and turn_count(wd) == 62)
    at_end(wd, "the thread read again stays at its end")

    # From the top (a real Home), a message sent follows again.
    wd.run("document.querySelector('[data-testid=thread]').focus();")
    keys.press("Home")
    wait_for("Jump to latest at the top", lambda: jump_shown(wd) and settled_top(wd) == 0)
    fake.control("scripts", held_reply(LONG, ["Noted. "], "noted"))
    send(wd, "Thanks, one more question.")
    wait_for("the reply's first word", lambda: "Noted." in stage_text(wd))
    at_end(wd, "sending follows the end again")
    conv["messages"] += [{"role": "user", "text": "Thanks, one more question."}, {"role": "assistant", "text": "Noted."}]
    fake.seed({"conversations": [conv]})
    fake.control("gates/noted-end/open", {})
    wait_for("the last turn to end, the thread read again", lambda: count(wd, "textarea[aria-label='Message Velune']:not([disabled])") == 1
             and turn_count(wd) == 64)


def tab_through(wd, theme):
    """Real Tab from the header's credits pill visits each turn's copy button in order, the turns
    out of the window too; Shift+Tab goes back the same way; never the page, never a stand-in."""
    keys = RealKeys(wd)
    n = turn_count(wd)
    expected = [f"{i} Copy message" if i % 2 == 0 else f"{i} Copy reply" for i in range(n)]
    wd.run("document.querySelector('header button[aria-label$=\"Show details\"]').focus();")
    forward = keys.walk("Tab", n)
    check(forward == expected, f"{theme}: Tab visits the {n} turns' buttons in order ({first_difference(forward, expected)})")
    back = keys.walk("shift+Tab", n - 1)
    check(back == expected[:-1][::-1], f"{theme}: Shift+Tab visits them back in order ({first_difference(back, expected[:-1][::-1])})")
    check(count(wd, "[data-testid=turns] > [data-i]") <= 40, f"{theme}: the thread renders a window of its turns")


def long_conversation(wd, fake, shots):
    """A conversation of 30 turns in both themes; the stream part in the dark one."""
    check(os.path.exists(AXE_SOURCE), f"axe-core is installed ({AXE_SOURCE})")
    axe_source = open(AXE_SOURCE).read()
    fake.seed({"conversations": [
        {"id": LONG, "user_id": USER, "title": "Thirty questions on leases", "modeKey": "general", "updatedAt": 2_000_000_000_000,
         "messages": thirty_turns()},
        {"id": SHORT, "user_id": USER, "title": "Depreciation", "modeKey": "general", "updatedAt": 1_000_000_000_000,
         "messages": [{"role": "user", "text": "Straight line?"}, {"role": "assistant", "text": "Cost less salvage, over the life."}]}]})
    for theme in ("dark", "light"):
        check(wd.route("/api/vexa/settings", {"fields": {"theme": theme}})["status"] == 200, f"the {theme} theme chosen")
        wd.go(f"/tutor/{LONG}")
        wait_for(f"the {theme} conversation of 30 turns", lambda: wd.run(f"return !!document.querySelector('.app.theme-{theme}');")
                 and turn_count(wd) >= 60)
        stage_in_window(wd, theme)
        wd.shot(os.path.join(shots, f"tutor-5-thirty-turns-{theme}.png"))
        menu_covers_nothing(wd, theme, axe_source)
        if theme == "dark":
            follow_the_stream(wd, fake, shots)
        jump_readable(wd, theme, axe_source, shots)
        tab_through(wd, theme)
        row_menu_by_keys(wd, fake, theme)


def main():
    opts = window_options("program", "driver", "bundle-gen", "fake-server", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-tutor-e2e.")
    bundle = os.path.join(work, "bundle.zip")
    subprocess.run([opts.bundle_gen, "--out", bundle, "--code", "CPA", "--exam-id", EXAM, "--version", "1",
                    "--questions", "24", "--images", "0"], check=True, capture_output=True)
    fake = FakeBackend(opts.fake_server, os.path.join(work, "fake-state"))
    program = None
    try:
        fake.seed({"users": [{"id": USER, "name": "Lea Santos", "credits": 40}],
                   "settings": {"tutor_word_gate": GATE}})
        token = fake.control("auth/session", {"user_id": USER})["access_token"]
        env = dict(os.environ)
        env.update(fake.program_env())
        env.update({
            "VEXA_TEST_HOOKS": "1",
            "VEXA_TEST_ACCOUNT": USER,
            "VEXA_TEST_ACCESS_TOKEN": token,
            "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.tutor{os.getpid()}",
            "XDG_DATA_HOME": os.path.join(work, "data"),
        })
        program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "tutor-webdriver.log"))
        wd = program.start()
        imported = wd.invoke("test:import_bundle", {"path": bundle, "code": "CPA", "version": 1})
        check(imported["examId"] == EXAM, "the bundle is imported")
        check(wd.route("local/first-run-done")["status"] == 200, "first run recorded")
        check(wd.route("local/setup-done")["status"] == 200, "setup recorded")

        started = wd.route("/api/vexa/quiz/start", {"mode": "practice", "examId": EXAM, "topicId": "t0",
                                                    "length": 3, "replace": True})
        check(started["status"] == 200, "a practice quiz starts")
        quiz = started["body"]["id"]
        view = wd.route("local/quiz", {"id": quiz})["body"]
        for i, item in enumerate(view["items"]):
            picks = [item["options"][1]["id"]] if item["type"] == "single" else [o["id"] for o in item["options"][:2]]
            answered = wd.route("/api/vexa/quiz/answer", {"id": quiz, "index": i, "picks": picks})
            check(answered["status"] == 200, f"item {i + 1} answered")
        check(wd.route("/api/vexa/quiz/finish", {"id": quiz})["status"] == 200, "the quiz is finished")

        # From the results: open the first answer and ask Velune about it.
        wd.go(f"/quiz/{quiz}")
        wd.click("(//li[starts-with(@id,'review-')]/button)[1]")
        wd.click("//button[normalize-space(.)='Ask Velune about this']")
        wait_for("the question help screen", lambda: "/ask/" in wd.run("return location.pathname;"))
        conversation = wd.run("return location.pathname.split('/')[2];")
        wait_for("the question beside the chat", lambda: count(wd, "[aria-label='The question'] [data-state]") > 0)
        wait_for("the tutor's opening message", lambda: "Ask Velune" in wd.text() and count(wd, "[data-kind=ai]") >= 1)
        pushed = [r for r in fake.requests() if r["path"] == "/v1/premium-sync-push"]
        check(pushed, "the conversation was pushed with a sync run before the chat opened")
        wd.shot(os.path.join(opts.artifacts, "tutor-1-question-help.png"))

        # A streamed answer grows word by word: the first word shows while the rest waits.
        question = "Why is the second option wrong?"
        send(wd, question)
        # The shown text ends a block, so the word's trailing space is not part of it.
        wait_for("the first word of the answer", lambda: answer_so_far(wd, question) == "You")
        wait_for("the backend holding the rest", lambda: fake.control("gates")[GATE]["waiting"] == 1)
        check("first principle" not in stage_text(wd), "the rest of the answer has not arrived yet")
        wd.shot(os.path.join(opts.artifacts, "tutor-2-streaming.png"))
        fake.control(f"gates/{GATE}/open", {})
        wait_for("the whole answer", lambda: "Start from the first principle" in stage_text(wd))
        wait_for("the turn to end", lambda: count(wd, "textarea[aria-label='Message Velune']:not([disabled])") == 1
                 and "Stop" not in stage_text(wd))

        # An image goes along with the next message.
        wd.run(ATTACH, base64.b64encode(PNG).decode(), "scan.png")
        wait_for("the image to upload", lambda: count(wd, "[data-state=ready]") == 1)
        uploads = [r for r in fake.requests() if r["path"] == "/v1/web-tutor-attachment"]
        check(len(uploads) == 1 and "kind=image" in uploads[0]["query"], "the image reached the backend as an image")
        send(wd, "Here is my scratch work.")
        wait_for("the message with its image in the thread",
                 lambda: count(wd, "[data-kind=user]") == 2 and "scan.png" in stage_text(wd)
                 and stage_text(wd).count("Start from the first principle") == 2)
        turns = [r for r in fake.requests() if r["path"] == "/v1/web-tutor-turn"]
        check(len(turns) == 2, "two turns were sent")
        check('"attachments":[' in turns[-1]["body"] and conversation in turns[-1]["body"],
              "the second turn carries the attachment in the same conversation")
        wd.shot(os.path.join(opts.artifacts, "tutor-3-attachment.png"))

        # Back to the question the chat is about.
        wd.click("//a[contains(normalize-space(.),'Back to question')]")
        wait_for("the quiz results", lambda: wd.run("return location.pathname;") == f"/quiz/{quiz}")

        # The chat in the tutor's list, renamed by keyboard and the rename given up with Escape:
        # the focus goes back to the row's menu button, where the rename began.
        wd.go("/tutor")
        more = "//aside[@aria-label='Conversations']//button[starts-with(@aria-label, 'More for ')]"
        wd.click(more)
        keys = RealKeys(wd)
        wd.run("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.focus();",
               "//div[@role='menu']//button[normalize-space()='Rename']")
        keys.press("Return")
        wait_focus(wd, "Rename opens the name field", lambda f: f.startswith('input "Conversation name"'))
        keys.press("x", "Escape")
        wait_focus(wd, "Escape gives up the rename and gives the focus to the row's menu button", lambda f: f.startswith('button "More for '))
        check(not [r for r in fake.requests() if r["path"] == "/v1/web-tutor-op"], "nothing renamed")

        long_conversation(wd, fake, opts.artifacts)
        check(program.stop() == "0", "the program closes with status 0")
        return 0
    finally:
        if program:
            program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
