#!/usr/bin/env python3
"""The tutor in the real window, against the fake backend: a question of a finished quiz opens
question help (the conversation stored, pushed with a sync run and confirmed by the backend), a
streamed answer appears word by word, and an image attachment goes along with a message.

WebKitWebDriver starts the program `vexa` signed in as a test account whose token the fake
issued. A bundle made by vexa-bundle-gen is imported through "test:import_bundle"; one practice
quiz is answered and finished through the native routes; the rest is driven through the screens.
The fake holds every word of a canned answer after the first behind a gate, so the test sees the
answer grow before it lets the rest through.

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without them.
"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from real_keys import RealKeys, wait_focus  # noqa: E402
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


def count(wd, selector):
    return wd.run("return document.querySelectorAll(arguments[0]).length;", selector)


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
        check(program.stop() == "0", "the program closes with status 0")
        return 0
    finally:
        if program:
            program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
