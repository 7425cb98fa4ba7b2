#!/usr/bin/env python3
"""The home, analytics, history and review screens in the real window, after a few finished
quizzes of the test account.

WebKitWebDriver starts the program `vexa` signed in as a test account (test builds only). A
bundle made by vexa-bundle-gen is imported through "test:import_bundle"; three practice quizzes
are started, answered (one pick each, some wrong) and finished through the native routes; then
each screen is opened and must show that data.

Needs a display (scripts/with-test-session); exits 77 (skipped) without one.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from window_driver import Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "5b6a9d2e-1c3f-4e8a-9b7d-2f4c6e8a0b1d"
EXAM = "exam-CPA"


def count(wd, selector):
    return wd.run("return document.querySelectorAll(arguments[0]).length;", selector)


def main():
    opts = window_options("program", "driver", "bundle-gen", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-stats-screens.")
    bundle = os.path.join(work, "bundle.zip")
    subprocess.run([opts.bundle_gen, "--out", bundle, "--code", "CPA", "--exam-id", EXAM, "--version", "1",
                    "--questions", "40", "--images", "0"], check=True, capture_output=True)
    env = dict(os.environ)
    env.update({
        "VEXA_TEST_HOOKS": "1",
        "VEXA_TEST_ACCOUNT": USER,
        "VEXA_TEST_APP_ID": f"dev.brightfen.vexa.stats{os.getpid()}",
        "XDG_DATA_HOME": os.path.join(work, "data"),
    })
    program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "stats-webdriver.log"))
    try:
        wd = program.start()
        wait_for("the first-run page", lambda: "WELCOME" in wd.text())
        imported = wd.invoke("test:import_bundle", {"path": bundle, "code": "CPA", "version": 1})
        check(imported["examId"] == EXAM, "the bundle is imported")
        check(wd.route("local/first-run-done")["status"] == 200, "first run recorded")
        check(wd.route("local/setup-done")["status"] == 200, "setup recorded")

        for round_ in range(3):
            started = wd.route("/api/vexa/quiz/start", {"mode": "practice", "examId": EXAM, "topicId": "t0",
                                                        "length": 4, "replace": True})
            check(started["status"] == 200, f"quiz {round_ + 1} started")
            quiz = started["body"]["id"]
            view = wd.route("local/quiz", {"id": quiz})["body"]
            for i, item in enumerate(view["items"]):
                # The first option on even items, the second on odd ones: some right, some wrong.
                option = item["options"][i % 2]["id"]
                answered = wd.route("/api/vexa/quiz/answer", {"id": quiz, "index": i, "picks": [option]})
                check(answered["status"] == 200, f"quiz {round_ + 1}, item {i + 1} answered")
            finished = wd.route("/api/vexa/quiz/finish", {"id": quiz})
            check(finished["status"] == 200, f"quiz {round_ + 1} finished")

        wd.go("/")
        wait_for("the home screen", lambda: count(wd, "[data-testid=home-screen]") == 1)
        wait_for("the heatmap's 119 days", lambda: count(wd, "[data-testid=heatmap] rect") == 119)
        home = wd.route("local/home")["body"]["home"]
        print("home:", {k: home[k] for k in ("todayCount", "answered", "currentStreak", "bankSize")})
        check(home["answered"] == 12, "the home read counts the 12 answers")
        wait_for("today's count on the home screen",
                 lambda: f"{home['todayCount']} / {home['dailyGoal']}" in wd.text() and "questions today" in wd.text().lower())
        wd.shot(os.path.join(opts.artifacts, "stats-home.png"))

        wd.go("/analytics")
        wait_for("the analytics screen", lambda: count(wd, "[data-testid=analytics-screen]") == 1)
        wait_for("the subject bars", lambda: count(wd, "[data-testid=bars] rect") > 0)
        check(count(wd, "[data-testid=trend]") == 1, "analytics draws the weekly trend")
        wd.shot(os.path.join(opts.artifacts, "stats-analytics.png"))

        wd.go("/review/history")
        wait_for("the three sessions", lambda: count(wd, "[data-testid=history-session]") == 3)
        wd.shot(os.path.join(opts.artifacts, "stats-history.png"))
        wd.click("(//a[@data-testid='history-session'])[1]")
        wait_for("the session review", lambda: count(wd, "[data-testid=session-answer]") == 4)
        wd.shot(os.path.join(opts.artifacts, "stats-session.png"))

        wd.go("/review/mistakes")
        wait_for("the mistakes", lambda: count(wd, "[data-testid=review-item]") > 0)
        wait_for("the selected mistake's detail", lambda: count(wd, "[data-testid=review-question]") == 1)
        wd.shot(os.path.join(opts.artifacts, "stats-mistakes.png"))
        check(True, "home, analytics, history and review screens show the finished quizzes")
        check(program.stop() == "0", "the program closes with status 0")
        return 0
    finally:
        program.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
