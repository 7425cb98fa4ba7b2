#!/usr/bin/env python3
"""The library in the real window, against the real native side.

The program `vexa` starts signed in as a test account (test builds only). In the library a deck
is created and three cards are added through the card dialog, one of them with a picture pasted
into its front (uploaded, sealed in the account's picture store and shown back through the
"vexa-blob" scheme in the review); the deck's due cards are reviewed by keyboard alone (space
shows the answer, 3 grades it) and then crammed by keyboard (2 is got it, 1 missed it), which
leaves the schedule alone. Then an own practice test is written one question at a time in the
question dialog, taken in the test runner and scored.

Needs a display (scripts/with-test-session); exits 77 (skipped) without one.
"""
import os
import shutil
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from window_driver import Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "2b7e9d41-3c5a-4f8e-9a17-6d2c4e8f1a3b"


def tiny_png():
    """A valid 1x1 PNG, so the page can decode what the scheme serves."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00"))
            + chunk(b"IEND", b""))


PASTE = """
const [xpath, bytes] = arguments;
const target = document.evaluate(xpath, document, null, 9, null).singleNodeValue;
const data = new DataTransfer();
data.items.add(new File([new Uint8Array(bytes)], 'pasted.png', { type: 'image/png' }));
target.focus();
target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
return true;
"""


def type_into(wd, xpath, text):
    wait_for(f"the field {xpath}", lambda: wd.run(
        "return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;", xpath))
    wd.s("POST", f"/element/{wd.find(xpath)}/value", {"text": text})


DIALOG = "//div[@role='dialog']"


def labelled_text(label):
    """The text area of a dialog field named by its visible label."""
    return f"{DIALOG}//label[normalize-space()='{label}']/ancestor::div[1]/following-sibling::textarea | " \
           f"{DIALOG}//label[normalize-space()='{label}']/following-sibling::textarea"


def dialog_closed(wd):
    return wd.run("return !document.querySelector('[role=dialog]');")


def library(wd, body):
    reply = wd.route("local/library", body)
    check(reply["status"] == 200, f"the library reads ({body})")
    return reply["body"]


def main():
    opts = window_options("program", "driver", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-library.")
    env = dict(os.environ)
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_ACCOUNT": USER,
        "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.library{os.getpid()}",
        "XDG_DATA_HOME": os.path.join(work, "data"),
    })
    program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "webdriver-library.log"))
    try:
        wd = program.start()
        wait_for("the first-run page", lambda: "WELCOME" in wd.text())
        check(wd.route("local/first-run-done") == {"status": 200, "body": {"ok": True}}, "first run recorded")

        # A deck and three cards, one with a pasted picture.
        wd.go("/library?shelf=decks")
        wait_for("the decks shelf", lambda: "No decks yet." in wd.text())
        wd.click("//button[normalize-space()='New deck']")
        type_into(wd, "//div[@role='dialog']//label[contains(., 'Title')]/input", "Cardiac drugs")
        wd.click("//div[@role='dialog']//button[normalize-space()='Create']")
        wait_for("the new deck selected", lambda: "sel=" in wd.s("GET", "/url") and "FLASHCARD DECK" in wd.text())
        deck = wd.s("GET", "/url").split("sel=")[1].split("&")[0]
        check(len(deck) == 36, f"the deck is created ({deck})")

        cards = [("Beta blocker ending", "-olol"), ("ACE inhibitor ending", "-pril"), ("Which drug class is shown?", "Statins")]
        front_field, back_field = labelled_text("Front"), labelled_text("Back")
        for i, (front, back) in enumerate(cards):
            wd.click("//button[normalize-space()='Add card']")
            type_into(wd, front_field, front)
            if i == 2:
                wd.run(PASTE, front_field, list(tiny_png()))
                wait_for("the pasted picture in the front", lambda: "![](" + deck + "/" in wd.run(
                    "return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.value;", front_field))
            type_into(wd, back_field, back)
            wd.click(f"{DIALOG}//button[normalize-space()='Save']")
            wait_for(f"card {i + 1} listed", lambda: dialog_closed(wd) and wd.run(
                "return document.querySelectorAll('ol[aria-label=Cards] > li').length;") == i + 1)
        detail = library(wd, {"shelf": "decks", "sel": deck})["deck"]
        check([c["back"] for c in detail["cards"]] == ["-olol", "-pril", "Statins"], "three cards are stored in order")
        check(len(detail["images"]) == 1, f"the pasted picture is known to the deck ({detail['images']})")
        wd.shot(os.path.join(opts.artifacts, "library-01-deck.png"))

        # Review by keyboard: space shows the answer, 3 grades it. The pasted picture comes back
        # through vexa-blob on its card's front and decodes.
        wd.click("//a[normalize-space()='Review 3 due cards']")
        wait_for("the review sitting", lambda: "CARD 1 OF 3" in wd.text())
        pictures = 0
        for n in range(1, 4):
            wait_for(f"card {n}", lambda: f"CARD {n} OF 3" in wd.text())
            if "Which drug class" in wd.text():
                wait_for("the picture shown through the blob scheme", lambda: wd.run(
                    "const i = document.querySelector('button[data-flip] img');"
                    " return !!i && i.complete && i.naturalWidth === 1;"))
                pictures += 1
            wd.run("document.activeElement && document.activeElement.blur && document.activeElement.blur();")
            wd.keys(" ")
            wait_for(f"the answer of card {n}", lambda: "GRADE YOUR RECALL" in wd.text())
            if n == 3:
                wd.shot(os.path.join(opts.artifacts, "library-02-review-answer.png"))
            wd.keys("3")
        check(pictures == 1, "the picture card came up once")
        wait_for("the summary", lambda: "Queue cleared" in wd.text())
        check("3 good" in wd.text(), "three cards graded Good")
        wd.shot(os.path.join(opts.artifacts, "library-03-review-summary.png"))
        graded = library(wd, {"shelf": "decks", "sel": deck})["deck"]
        check(all(c["lastReview"] is not None for c in graded["cards"]), "every card carries its review")

        # Cram the deck by keyboard: space shows the answer, 2 is "Got it", 1 "Missed it".
        wd.go(f"/flashcards/cram?deck={deck}")
        for n, key in ((1, "2"), (2, "1"), (3, "2")):
            wait_for(f"cram card {n}", lambda: f"CARD {n} OF 3" in wd.text())
            wd.run("document.activeElement && document.activeElement.blur && document.activeElement.blur();")
            wd.keys(" ")
            wait_for(f"the cram answer of card {n}", lambda: "Got it" in wd.text())
            wd.keys(key)
        wait_for("the cram summary", lambda: "You knew 2 of 3" in wd.text())
        check("Cram is practice" in wd.text(), "cram leaves the schedule alone")
        wd.shot(os.path.join(opts.artifacts, "library-04-cram.png"))
        after_cram = library(wd, {"shelf": "decks", "sel": deck})["deck"]
        check([c["lastReview"] for c in after_cram["cards"]] == [c["lastReview"] for c in graded["cards"]],
              "cram did not touch the review schedule")

        # An own test: written, taken and scored.
        wd.go("/library?shelf=tests")
        wait_for("the tests shelf", lambda: "No practice tests yet." in wd.text())
        wd.click("//button[normalize-space()='New test']")
        type_into(wd, "//div[@role='dialog']//label[contains(., 'Title')]/input", "Pharmacology check")
        wd.click("//div[@role='dialog']//button[normalize-space()='Create']")
        wait_for("the test pane", lambda: "sel=" in wd.s("GET", "/url") and "No questions yet" in wd.text())
        test = wd.s("GET", "/url").split("sel=")[1].split("&")[0]
        for q in (1, 2):
            wd.click("//button[normalize-space()='Add question']")
            type_into(wd, labelled_text("Question"), f"Question {q}: which is right?")
            for k in "ABCD":
                type_into(wd, f"{DIALOG}//input[@aria-label='Choice {k}']", f"Choice {k}")
            wd.click(f"{DIALOG}//button[@aria-label='Choice A is correct']")
            if q == 2:
                wd.shot(os.path.join(opts.artifacts, "library-04-question-dialog.png"))
            wd.click(f"{DIALOG}//button[normalize-space()='Save']")
            wait_for(f"question {q} saved", lambda: dialog_closed(wd) and (
                library(wd, {"shelf": "tests", "sel": test})["test"] or {}).get("test", {}).get("questionCount") == q)
        wait_for("the questions listed", lambda: wd.run(
            "return document.querySelectorAll('ol[aria-label=Questions] > li').length;") == 2)
        wd.click("//a[normalize-space()='Start quiz']")
        for q in (1, 2):
            wait_for(f"question {q} of the test", lambda: f"Question {q}: which is right?" in wd.text())
            wd.click("//section[@aria-label='Choices']//button[not(@disabled)]")
            wd.click("//button[normalize-space()='Check answer']")
            wd.click("//button[normalize-space()='Next question' or normalize-space()='Finish · See score']")
        wait_for("the score", lambda: "points" in wd.text() and ("You passed." in wd.text() or "Almost. Not yet." in wd.text()))
        wd.shot(os.path.join(opts.artifacts, "library-05-test-score.png"))
        scored = library(wd, {"shelf": "tests", "sel": test})["test"]["test"]
        check(scored["attemptCount"] == 1 and scored["bestCorrect"] is not None, f"the attempt is recorded ({scored})")
        check(program.stop() == "0", "the program closes with status 0")
        return 0
    finally:
        program.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
