#!/usr/bin/env python3
"""End to end in the real window, against the fake backend: a ranked duel against the fake's
scripted opponent is played to its end and the ladder lists the learner; a community listing is
found, added to the library, and its deck opens.

The program starts signed in as a test account whose token the fake issued. The fake's catalogue
lists the exam for duels (the start-up content refresh records that); the exam itself is
imported from a generated bundle. The scripted opponent accepts at once and answers every round
wrongly, so answering right wins.

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from window_driver import FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "3e1d5c7a-9b2f-4a6e-8c0d-1f2a3b4c5d6e"
EXAM = "4c2e8a10-6d3b-4f5a-9e7c-0b1d2f3a4c5e"
LISTING = "5a1e0000-0000-4000-8000-0000000000e2"


def play_duel(wd, fake, shots):
    wd.go("/study/duel")
    wd.click("//button[normalize-space(.)='Ranked Match']")
    wd.click("//button[normalize-space(.)='Accept']")
    check(True, "a ranked match formed and was accepted")
    for n in (1, 2):
        stem = wait_for(f"round {n}", lambda: re.search(r"Round %d: .*\(It is ([A-D])\.\)" % n, wd.text()))
        letter = stem.group(1)
        wd.click(f"//button[contains(., 'Choice {letter} for round {n}')]")
        wd.click("//button[normalize-space(.)='Lock in answer']")
        check(True, f"round {n} answered with {letter}")
        if n == 1:
            wd.shot(os.path.join(shots, "community-1-duel-round.png"))
    wait_for("the result", lambda: "Victory" in wd.text())
    points = wd.run("return document.querySelector('[data-testid=final-points]').textContent;")
    check(re.fullmatch(r"\d+ \u2013 0", points) is not None and not points.startswith("0 "), f"the learner won ({points})")
    wd.shot(os.path.join(shots, "community-2-duel-result.png"))
    wait_for("the result to be recorded", lambda: any("record" in m["actions"] for m in fake.control("duel")["matches"]))
    wd.click("//button[normalize-space(.)='Done']")
    wd.go("/study/duel/ladder")
    row = wait_for("the learner on the ladder", lambda: wd.run(
        "const li = [...document.querySelectorAll('li')].find((l) => /YOU/.test(l.textContent) && /#\\d/.test(l.textContent));"
        " return li ? li.textContent : null;"))
    check("Rosa" in row and "1W 0L" in row, f"the ladder shows the result ({row})")
    wd.shot(os.path.join(shots, "community-3-ladder.png"))


def add_listing(wd, shots):
    wd.go("/bayanihan")
    wait_for("the shelves", lambda: "Vital signs at a glance" in wd.text())
    wd.click("//input[@aria-label='Search titles']")
    wd.keys(*"vital")
    wd.click("//button[normalize-space(.)='Search']")
    wait_for("the search result", lambda: "/bayanihan?q=vital" in wd.run("return location.href;"))
    wd.click("//a[contains(@aria-label, 'Vital signs at a glance')]")
    wd.click("//button[normalize-space(.)='Get deck']")
    wait_for("the library", lambda: "shelf=decks" in wd.run("return location.href;"))
    check(True, "the listing was added and the library opened")
    wait_for("the deck in the library", lambda: "Vital signs at a glance" in wd.text())
    wd.shot(os.path.join(shots, "community-4-library.png"))
    check("sel=" in wd.run("return location.href;"), "the added deck is the one selected")


def main():
    opts = window_options("program", "driver", "bundle-gen", "fake-server", "fake-state", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-community-e2e.")
    bundle = os.path.join(work, "bundle.zip")
    subprocess.run([opts.bundle_gen, "--out", bundle, "--code", "NLE", "--exam-id", EXAM, "--version", "1",
                    "--images", "0"], check=True, capture_output=True)
    fake = FakeBackend(opts.fake_server, opts.fake_state)
    fake.seed({"users": [{"id": USER, "name": "Rosa"}],
               "exams": [{"code": "NLE", "id": EXAM, "name": "Nurse Licensure", "short_name": "NLE", "pvp_enabled": True}]})
    fake.control("duel", {"confirm_ms": 200, "answer_ms": 600, "correct": [False],
                          "rules": {"questionCount": 2, "perQuestionMs": 20000, "countdownMs": 1500,
                                    "revealMs": 1200, "pointsMs": 1200}})
    fake.control("community/listings", {"listings": [
        {"id": LISTING, "exam_id": EXAM, "exam_code": "NLE", "title": "Vital signs at a glance",
         "listing_type": "flashcard", "subject_name": "Fundamentals", "item_count": 2, "version": 1,
         "download_count": 12, "author_display_name": "Liza", "cards": [["Normal HR", "60-100"], ["Normal RR", "12-20"]]}]})
    token = fake.control("auth/session", {"user_id": USER})["access_token"]
    env = dict(os.environ)
    env.update(fake.program_env())
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_ACCOUNT": USER,
        "VEXA_TEST_ACCESS_TOKEN": token,
        "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.community{os.getpid()}",
        "XDG_DATA_HOME": os.path.join(work, "data"),
    })
    program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "community-webdriver.log"))
    try:
        wd = program.start()
        imported = wd.invoke("test:import_bundle", {"path": bundle, "code": "NLE", "version": 1})
        check(imported["examId"] == EXAM, "the exam is imported")
        check(wd.route("local/first-run-done")["status"] == 200, "first run recorded")
        check(wd.route("local/setup-done")["status"] == 200, "setup recorded")
        wait_for("the exam to take part in duels", lambda: wd.route("local/duel")["status"] == 200)
        play_duel(wd, fake, opts.artifacts)
        add_listing(wd, opts.artifacts)
        return 0
    except AssertionError:
        try:
            program.wd.shot(os.path.join(opts.artifacts, "community-failure.png"))
            print("page:", program.wd.text()[:800])
            print("requests:", [(r["path"], r["status"]) for r in fake.requests()][-40:])
        except Exception as e:  # the window may be gone
            print("no page to show:", e)
        raise
    finally:
        try:
            program.stop()
        except Exception as e:
            print("note:", e)
        program.close()
        fake.stop()


if __name__ == "__main__":
    run_test(main)
