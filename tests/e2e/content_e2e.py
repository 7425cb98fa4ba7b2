#!/usr/bin/env python3
"""End to end: exam content in the real window, against a fake backend on ephemeral ports.

The user signs in through the system browser (as in sign_in_e2e), downloads an exam whose bundle
carries real pictures, and a picture of the installed bundle shows in a page through the
"vexa-asset" scheme. Then a handout that the bundle lists without its document opens in the
reader: the program downloads it (and its figure) from the fake, the figure shows, a passage is
highlighted, the page is reported, and the highlight is still there after the page reloads and after the program
restarts (the second open makes no request). Last, the handout is marked read and a page of it
bookmarked; after reading elsewhere, choosing the bookmark brings that page to the top, in the
reader's list and from the notes screen (the read handout itself opens at its top).

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
"""
import base64
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
sys.path.insert(0, HERE)
from window_driver import INVOKE, FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402
from first_run import browser_env, sign_in_through_browser  # noqa: E402
from real_keys import RealKeys, wait_focus  # noqa: E402

USER = {"id": "5b0c1f1e-3f7a-4a49-9a43-3c4f3e0c7d21", "email": "mika@example.com", "name": "Mika Cruz",
        "provider": "google"}
CODE = "TEST"
# The bundle generator's second handout (subtopic st1) with UUID ids; the bundle has no document
# for it, so the reader downloads it.
HANDOUT = "00000000-0000-4000-8000-000000000001"
PASSAGE = "Clean hands before and after every patient contact."
SECOND = "Rub every surface for twenty seconds."

# An <img> of a URL, added to the page: its natural width once it loaded, 0 when it failed.
LOAD_IMAGE = """
const done = arguments[arguments.length - 1];
const img = new Image();
img.id = 'e2e-asset';
img.onload = () => done(img.naturalWidth);
img.onerror = () => done(0);
img.src = arguments[0];
document.body.appendChild(img);
"""

# Selects PASSAGE inside the reader and lets the reader see the selection as a mouse would.
SELECT_PASSAGE = """
const text = arguments[0];
const main = document.querySelector('main');
const walker = document.createTreeWalker(main, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const at = n.data.indexOf(text);
  if (at < 0) continue;
  const range = document.createRange();
  range.setStart(n, at);
  range.setEnd(n, at + text.length);
  const sel = window.getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
  n.parentElement.dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));
  return true;
}
return false;
"""


def pages(first, headings):
    """Pages of long paragraphs after the first, each opening with a heading, so that the reader
    scrolls: block ids go on from b<first>."""
    blocks, n = [], first
    for heading in headings:
        blocks.append({"type": "heading", "id": f"b{n}", "level": 2, "text": [{"k": "text", "v": heading}]})
        n += 1
        for _ in range(6):
            blocks.append({"type": "para", "id": f"b{n}", "text": [{"k": "text", "v": (heading + " matter on every ward. ") * 30}]})
            n += 1
    return blocks


# Lays the page out as soon as the control an XPath names turns disabled, as the next frame does:
# a fast change may otherwise be done before the web engine takes the focus off the control.
LAYOUT_WHEN_DISABLED = """
const el = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
new MutationObserver((changes, observer) => {
  if (!el.disabled) return;
  observer.disconnect();
  void document.body.getBoundingClientRect();
}).observe(el, { attributes: true, attributeFilter: ["disabled"] });
"""
# The page the reader is on, and whether a block's top is at the top of the reader's view.
CURRENT_PAGE = "const m = document.querySelector('[data-page]'); return m ? m.dataset.page : null;"
AT_TOP = """
const el = document.querySelector('[data-block="' + arguments[0] + '"]');
if (!el) return false;
const top = el.getBoundingClientRect().top;
return top >= -2 && top < window.innerHeight / 4;
"""
# The reader renders only the blocks near the view: the page is scrolled down as a reader does
# until the block is in the page, which then goes to the top of the view.
SCROLL_STEP = """
const done = arguments[arguments.length - 1];
const el = document.querySelector('[data-block="' + arguments[0] + '"]');
if (el) { el.scrollIntoView({block: 'start'}); return done(true); }
window.scrollBy(0, window.innerHeight * 0.8);
// Two frames (or a moment, where the window paints none) for the reader to render the blocks
// now in the view before the next step: on a busy machine it may lag a step behind.
const t = setTimeout(() => done(false), 250);
requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(t); done(false); }));
"""


def scroll_to(wd, block):
    try:
        wait_for(f"{block} in the page", lambda: wd.run_async(SCROLL_STEP, block), timeout=30)
    except AssertionError:
        state = wd.run("const s = document.scrollingElement; const b = [...document.querySelectorAll('[data-block]')];"
                       "return [location.href, s.scrollTop, s.scrollHeight, window.innerHeight,"
                       " getComputedStyle(document.body).overflow, b.length && b[0].dataset.block,"
                       " b.length && b[b.length - 1].dataset.block, document.querySelectorAll('[role=dialog]').length];")
        raise AssertionError(f"{block} never came into the page: [address, scroll, height, view height, body overflow, "
                             f"first and last block in the page, dialogs] {state}")
BOOKMARK_TOGGLE = "//header//button[@title=\"Bookmark the page you're reading\" or @title='Remove the bookmark on this page']"


def on_page(wd, block, at_top=True):
    """Waits until the reader shows the page that `block` starts, with the block at the top."""
    try:
        wait_for(f"the reader on the page of {block}", lambda: wd.run(CURRENT_PAGE) == block and (
            not at_top or wd.run(AT_TOP, block)), timeout=60)
    except AssertionError:
        state = wd.run("const el = document.querySelector('[data-block=\"' + arguments[0] + '\"]');"
                       "return [location.href, el ? el.getBoundingClientRect().top : null, window.innerHeight,"
                       " document.scrollingElement.scrollTop];", block)
        raise AssertionError(f"the reader is not on the page of {block}: page {wd.run(CURRENT_PAGE)}, "
                             f"[address, block top, view height, scroll] {state}")


def make_bundle(bundle_gen, work, png):
    """A generated bundle whose pictures are real PNGs (the generator's are only bytes)."""
    raw = os.path.join(work, "generated.zip")
    subprocess.run([bundle_gen, "--out", raw, "--code", CODE, "--version", "1", "--exam-id", "exam-" + CODE,
                    "--images", "2", "--handouts", "2", "--handout-ids", "uuid"], check=True)
    out = io.BytesIO()
    with zipfile.ZipFile(raw) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info.filename)
            if info.filename.startswith("images/"):
                data = png.banded(96, 64, [(60, 120, 200), (240, 200, 90)], len(info.filename))
            dst.writestr(info.filename, data)
    return out.getvalue()


def main():
    opts = window_options("program", "driver", "bundle-gen", "fake-server", "fake-state", "artifacts")
    if opts is None:
        return 77
    sys.path.insert(0, os.path.dirname(os.path.abspath(opts.fake_server)))
    from vexa_fake import png  # noqa: E402
    shot = lambda wd, name: wd.shot(os.path.join(opts.artifacts, "content-" + name + ".png"))  # noqa: E731
    work = tempfile.mkdtemp(prefix="vexa-content-e2e.")
    fake = FakeBackend(opts.fake_server, opts.fake_state)
    figure = png.banded(120, 80, [(200, 80, 90), (250, 240, 230)], 3)
    doc = {"blocks": [
        {"type": "heading", "id": "b1", "level": 2, "text": [{"k": "text", "v": "Hand hygiene"}]},
        {"type": "para", "id": "b2", "text": [{"k": "text", "v": PASSAGE + " " + SECOND}]},
        {"type": "figure", "id": "b3", "src": "images/five-moments.png", "alt": "Five moments", "width": 120, "height": 80},
    ] + pages(4, ["Gloves and gowns", "Droplet precautions", "Cleaning up"]), "hash": "d1"}
    for block in doc["blocks"]:
        block["h"] = "h" + block["id"]
    fake.seed({
        "users": [USER],
        "exams": [{"code": CODE, "bundles": [{"b64": base64.b64encode(make_bundle(opts.bundle_gen, work, png)).decode(),
                                              "version": 1}]}],
        "handouts": [{"id": HANDOUT, "exam_code": CODE, "contentVersion": 1, "doc": doc,
                      "images": {"images/five-moments.png": {"b64": base64.b64encode(figure).decode()}}}],
    })
    env = browser_env(fake, f"dev.brightfen.vexa.content{os.getpid()}", work)
    program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "content-webdriver.log"))
    try:
        wd = program.start(wait_for_ui=False)
        sign_in_through_browser(wd, opts.program, env, USER["id"], fake)
        check(wd.route("local/first-run-done") == {"status": 200, "body": {"ok": True}}, "the account's database answers")
        check(wd.route("local/setup-done")["status"] == 200, "setup recorded (home sends a new user to the wizard)")

        # The exam download: the bundle from the fake, installed; its pictures are served.
        done = wd.invoke("exam_download", {"code": CODE})
        check(done.get("code") == CODE and done.get("version") == 1, f"the exam is installed ({done})")
        wd.go("/")
        wait_for("the signed-in layout", lambda: wd.run("return !!document.querySelector('.account-name');"))
        width = wd.run_async(LOAD_IMAGE, "vexa-asset://localhost/" + CODE + "/img0.png")
        check(width == 96, f"a picture of the installed bundle shows in the page ({width} px wide)")
        refused = wd.run_async(LOAD_IMAGE, "vexa-asset://localhost/" + CODE + "/..%2Fimg0.png")
        check(refused == 0, "a name that is not a plain file name is not served")
        shot(wd, "1-bundle-picture")

        # The handout: downloaded from the fake when the reader opens it, with its figure.
        wd.go("/handouts/" + HANDOUT)
        wait_for("the downloaded handout", lambda: PASSAGE in wd.text())
        wait_for("its figure", lambda: wd.run(
            "const i = document.querySelector('figure img'); return !!i && i.complete && i.naturalWidth === 120;"))
        check(True, "the downloaded handout opens in the reader with its figure")
        asked = [e["path"] for e in fake.requests()].count("/v1/app-handout")
        check(asked == 1, f"the document was asked for once ({asked})")

        # The toolbar over a selection, by keyboard: Tab goes into it (not on through the page,
        # which would scroll and close it), Enter on a colour highlights, and the focus goes to
        # the new highlight in the list beside the text.
        keys = RealKeys(wd)
        check(wd.run(SELECT_PASSAGE, PASSAGE), "the passage is selected")
        wait_for("the toolbar", lambda: wd.run("return !!document.querySelector('[role=toolbar][aria-label=Highlight]');"))
        keys.press("Tab")
        wait_focus(wd, "Tab reaches the selection's toolbar", lambda f: f == 'button "Yellow"' and wd.run(
            "return !!document.activeElement.closest('[role=toolbar][aria-label=Highlight]');"))
        keys.press("Return")
        wait_for("the highlight listed", lambda: "YOUR HIGHLIGHTS · 1" in wd.text())
        wait_focus(wd, "the new highlight in the list takes the focus", lambda f: PASSAGE in f and wd.run(
            "return !!document.activeElement.dataset.mark;"))
        shot(wd, "2-highlighted")
        view = wd.route("local/handout", {"id": HANDOUT})
        marks = view["body"]["handout"]["marks"]
        check(len(marks) == 1 and marks[0]["anchor"]["quote"] == PASSAGE, f"the highlight is stored ({marks})")
        # A note by keyboard: Shift+Tab reaches the toolbar's last button, the arrow keys move to
        # "Note"; the note typed and saved, the focus goes to the noted highlight in the list.
        check(wd.run(SELECT_PASSAGE, SECOND), "a second passage is selected")
        wait_for("the toolbar", lambda: wd.run("return !!document.querySelector('[role=toolbar][aria-label=Highlight]');"))
        keys.press("shift+Tab")
        wait_focus(wd, "Shift+Tab reaches the toolbar's last button", lambda f: f == 'button "Report"')
        keys.press("Left")
        wait_focus(wd, "the arrow key moves to Note", lambda f: f == 'button "Note"')
        keys.press("Return")
        wait_focus(wd, "the note dialog takes the focus", lambda f: f == 'textarea "Note"')
        keys.press(*"timer", "Tab", "Tab")
        wait_focus(wd, "Tab reaches Save", lambda f: f == 'button "Save"')
        keys.press("Return")
        wait_for("the noted highlight listed", lambda: "YOUR HIGHLIGHTS · 2" in wd.text())
        wait_focus(wd, "the noted highlight in the list takes the focus", lambda f: SECOND in f and "timer" in f)

        # A problem reported on the page being read reaches the backend.
        wd.click("//header//button[@title=\"Report a problem on the page you're reading\"]")
        wd.click("//div[@role='dialog']//label[contains(., 'Something else')]")
        wd.click("//div[@role='dialog']//button[normalize-space()='Submit report']")
        wait_for("the report sent", lambda: "Report sent. Thank you." in wd.text())
        reports = [e.get("body_json") for e in fake.requests() if e["path"] == "/v1/report-handout"]
        check(len(reports) == 1 and {k: reports[0].get(k) for k in ("handout_id", "block_id", "block_hash", "doc_hash", "target",
                                                                    "page_label", "reason")}
              == {"handout_id": HANDOUT, "block_id": "b1", "block_hash": "hb1", "doc_hash": "d1", "target": "page",
                  "page_label": "Hand hygiene", "reason": "other"}, f"the page's report is sent ({reports})")

        wd.run("location.reload();")
        wait_for("the reloaded reader", lambda: PASSAGE in wd.text() and "YOUR HIGHLIGHTS · 2" in wd.text())
        check(True, "the highlight survives a reload")

        check(program.stop() == "0", "the window closes with status 0")
        wd = program.start()
        wait_for("the signed-in layout again", lambda: wd.run("return !!document.querySelector('.account-name');"))
        wd.go("/handouts/" + HANDOUT)
        wait_for("the reader after the restart", lambda: PASSAGE in wd.text() and "YOUR HIGHLIGHTS · 2" in wd.text())
        shot(wd, "3-after-restart")
        asked = [e["path"] for e in fake.requests()].count("/v1/app-handout")
        check(asked == 1, f"the stored copy serves the reader after the restart, with no request ({asked})")

        # A bookmark: the page of "Droplet precautions" (b11) is bookmarked, the user reads on
        # elsewhere, and choosing the bookmark brings that page back, in the reader's list and
        # from the notes screen. The handout is read first, so it reopens at its top by itself.
        # The header's read toggle and the page bookmark are disabled while their change runs:
        # pressed with a real Enter, each has the focus again once it is done.
        keys = RealKeys(wd)
        wd.run("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.focus();", "//header//button[@title='Mark as read']")
        wd.run(LAYOUT_WHEN_DISABLED, "//header//button[@title='Mark as read']")
        keys.press("Return")
        wait_for("the handout marked read", lambda: wd.run(
            "return !!document.evaluate(\"//header//button[@aria-pressed='true' and @title='Mark as unread']\", "
            "document, null, 9, null).singleNodeValue;"))
        wait_focus(wd, "the read toggle keeps the focus", lambda f: f == 'button "Read"')
        scroll_to(wd, "b11")
        on_page(wd, "b11")
        # The header scrolls away with the page, and a pointer click would scroll it back into
        # view (and the reader to the first page) first: the toggle is pressed where it is, by
        # a real Enter.
        wd.run("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.focus({ preventScroll: true });", BOOKMARK_TOGGLE)
        wd.run(LAYOUT_WHEN_DISABLED, BOOKMARK_TOGGLE)
        keys.press("Return")
        try:
            wait_for("the page bookmarked", lambda: "BOOKMARKS · 1" in wd.text() and wd.run(
                "return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
                ".getAttribute('aria-pressed') === 'true';", BOOKMARK_TOGGLE), timeout=30)
        except AssertionError:
            shot(wd, "4-bookmark-failed")
            raise AssertionError(f"the page is not shown bookmarked: page {wd.run(CURRENT_PAGE)}, "
                                 f"{wd.route('local/handout', {'id': HANDOUT})['body']['handout']['bookmarks']}")
        wait_focus(wd, "the bookmark toggle has the focus again once the page is bookmarked", lambda f: f == 'button "Bookmarked"')
        bookmarks = wd.route("local/handout", {"id": HANDOUT})["body"]["handout"]["bookmarks"]
        check([(b["blockId"], b["heading"]) for b in bookmarks] == [("b11", "Droplet precautions")],
              f"the bookmark is stored on the page's first block with its heading ({bookmarks})")
        scroll_to(wd, "b18")
        on_page(wd, "b18")
        wd.click("//aside//li/button[contains(., 'Droplet precautions')]")
        on_page(wd, "b11")
        check(True, "choosing the bookmark in the reader's list brings its page back to the top")
        shot(wd, "4-bookmark-in-reader")

        scroll_to(wd, "b18")
        on_page(wd, "b18")
        wd.go("/handouts/notes?filter=bookmarks")
        wait_for("the bookmarked pages", lambda: "Bookmarked pages 1" in wd.text() and "Droplet precautions" in wd.text())
        wd.go("/handouts/" + HANDOUT)
        on_page(wd, "b1", at_top=False)
        check(True, "the read handout opened plainly starts at its top")
        wd.go("/handouts/notes?filter=bookmarks")
        wd.click("//a[contains(@href, 'block=b11') and contains(., 'Droplet precautions')]")
        on_page(wd, "b11")
        check(wd.run("return location.pathname + location.search;") == f"/handouts/{HANDOUT}?block=b11",
              "choosing the bookmark on the notes screen opens the reader at the bookmarked page")
        shot(wd, "5-bookmark-from-notes")
        check(program.stop() == "0", "the window closes with status 0")
        return 0
    finally:
        program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
