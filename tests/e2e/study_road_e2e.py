#!/usr/bin/env python3
"""The study road in the real window, against the real native side and the fake backend.

WebKitWebDriver starts the program `vexa` signed out (test builds only: VEXA_TEST_HOOKS=1); the
user signs in through the fake's sign-in page as in the system browser, and the deep link reaches
the running program. The fake's exam catalogue serves one exam, a bundle made by vexa-bundle-gen:
the first-run screen downloads it with its progress bar and lands in the application. Then: the setup wizard, the exam chosen, a
practice drill of 10 questions answered by keyboard alone, the program closed mid-quiz and the
quiz resumed at the same question after a restart, the drill finished, the results and the answer
review.

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
"""
import datetime
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from first_run import browser_env, download_first_exam, serve_exam, sign_in_through_browser  # noqa: E402
from real_keys import RealKeys, focused  # noqa: E402
from window_driver import APP, ENTER, FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "8d3c1a52-6f0e-4b7a-9c21-3e5f7a9b1c2d"
EXAM = "exam-CPA"


def position(wd):
    return wd.run("const g = document.querySelector('[role=group][aria-label^=\"Question \"]');"
                  "return g ? g.getAttribute('aria-label') : null;")


# Where the focus is, as far as a dialog goes: inside the open one, or the page behind it.
IN_DIALOG = "return !!(document.activeElement && document.activeElement.closest('[role=dialog],[role=alertdialog]'));"


def answer_by_keyboard(wd, n, total, submit_by_mouse=False):
    """Answers question n (1-based) with number keys and Enter (or a click on "Submit answer"),
    then moves on with Enter."""
    wait_for(f"question {n}", lambda: position(wd) == f"Question {n} of {total}")
    kind = wd.run("""
      if (document.querySelector('[role=group][aria-label="Answer options"]')) {
        return document.body.innerText.includes('SELECT ALL THAT APPLY') ? 'sata' : 'select_n';
      }
      return 'single';""")
    print("   ", n, kind, wd.run("return document.querySelector('.stem') && document.querySelector('.stem').textContent;"))
    wd.keys(*(["1", "2"] if kind == "select_n" else ["1"]))
    wait_for(f"the picks of question {n}", lambda: wd.run(
        "return document.querySelectorAll('[aria-checked=true]').length;") == (2 if kind == "select_n" else 1))
    if submit_by_mouse:
        wd.click("//button[normalize-space()='Submit answer']")
    else:
        wd.keys(ENTER)
    wait_for(f"the verdict of question {n}", lambda: wd.run("return !!document.querySelector('section[aria-label=Why]');"))
    want = "Finish · See verdict" if n == total else "Next question"
    wait_for(f"'{want}' to take the focus", lambda: wd.run(
        "return document.activeElement && document.activeElement.textContent;") == want)
    check(True, f"question {n} ({kind}) answered by keys; '{want}' has the focus")
    if n < total:
        wd.keys(ENTER)


def main():
    opts = window_options("program", "driver", "bundle-gen", "fake-server", "fake-state", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-study-road.")
    fake = FakeBackend(opts.fake_server, opts.fake_state)
    program = None
    try:
        fake.seed({"users": [{"id": USER, "email": "mara@example.com", "name": "Mara Cruz", "provider": "google"}]})
        serve_exam(fake, opts.bundle_gen, work, "CPA", EXAM, 1, "--questions", "40", "--images", "0")
        env = browser_env(fake, f"dev.brightfen.vexa.road{os.getpid()}", work)
        program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "webdriver.log"))
        wd = program.start(wait_for_ui=False)
        keys = RealKeys(wd)
        # Keyboard alone, with real key events: the intro skipped and the sign-in started.
        sign_in_through_browser(wd, opts.program, env, USER, fake, keys)
        account = wd.invoke("account_status", {})
        check(account["user"] and account["user"]["id"] == USER, f"the user is signed in ({account})")

        # The first run: the catalogue's only exam downloads, then the application opens.
        download_first_exam(wd, fake, "CPA", lambda step: wd.shot(os.path.join(opts.artifacts, f"00-first-run-{step}.png")))
        cpa = [e for e in wd.invoke("exams_list", {})["exams"] if e["code"] == "CPA"]
        check(len(cpa) == 1 and cpa[0]["installed"] == 1, f"the exam is installed ({cpa})")

        # The setup wizard.
        wd.go("/setup")
        wait_for("the wizard", lambda: "Set a daily reading." in wd.text())
        wd.shot(os.path.join(opts.artifacts, "01-setup-goal.png"))
        wd.click("//button[@aria-label='Five more']")
        wait_for("the goal of 25", lambda: wd.run("return document.querySelector('input[type=range]').value;") == "25")
        # Enter twice on "Continue": the second Enter must not press "Open Home", which takes the
        # button's place; the focus goes to the date field.
        wd.run("document.evaluate(\"//button[normalize-space()='Continue']\", document, null, 9, null).singleNodeValue.focus();")
        keys.press("Return", "Return")
        wait_for("the date step", lambda: "Pick your exam date." in wd.text())
        check(focused(wd) == 'input "Exam date"' and wd.s("GET", "/url") == APP + "/setup",
              f"two Enters on Continue leave the wizard on the date step, in the date field ({focused(wd)})")
        exam_day = (datetime.date.today() + datetime.timedelta(days=90)).isoformat()
        # Typed as a keyboard would: the field takes year, month and day.
        wd.click("//input[@aria-label='Exam date']")
        wd.keys(*exam_day)
        wait_for("the date shown", lambda: "90 days away" in wd.text())
        wd.shot(os.path.join(opts.artifacts, "02-setup-date.png"))
        # A day that does not exist typed over it: "Open Home" refuses and says why.
        wd.keys("\ue010", *["\ue003"] * 12, *"2027-13-01")  # End, Backspace x 12, the text
        wd.click("//button[normalize-space()='Open Home']")
        wait_for("the refusal or Home", lambda: "There is no month 13." in wd.text() or wd.s("GET", "/url") != APP + "/setup")
        check(wd.s("GET", "/url") == APP + "/setup" and focused(wd) == 'input "Exam date"',
              f"an impossible date is refused with a word, the focus on it ({focused(wd)})")
        check("targetExamDate" not in wd.route("local/settings")["body"]["settings"], "nothing saved for the refused date")
        wd.shot(os.path.join(opts.artifacts, "02-setup-date-refused.png"))
        wd.keys("\ue010", *["\ue003"] * 12, *exam_day)
        wait_for("the date shown again", lambda: "90 days away" in wd.text())
        wd.click("//button[normalize-space()='Open Home']")
        wait_for("Home", lambda: wd.s("GET", "/url") == APP + "/")
        settings = wd.route("local/settings")["body"]["settings"]
        check(settings.get("dailyGoal") == 25 and settings.get("targetExamDate") == exam_day, f"the wizard saved its settings ({settings})")
        check(wd.route("local/first-run") == {"status": 200, "body": {"done": True}}, "setup recorded")

        # The exam chosen.
        wd.go(f"/study/exam/{EXAM}")
        wait_for("the hub", lambda: wd.s("GET", "/url") == APP + "/study")
        wait_for("the study hub's state", lambda: "isn’t available in the desktop app yet" in wd.text() or "What's our plan" in wd.text())
        hub_built = "What's our plan" in wd.text()
        check(wd.route("local/settings")["body"]["settings"].get("activeExamCode") == "CPA", "the exam is the active exam")
        print("note: the study hub", "shows the overview" if hub_built else "says the study overview is not in this version yet (no local/study route)")
        wd.shot(os.path.join(opts.artifacts, "03-study-hub.png"))

        # A practice drill of 10 questions: the practice setup reads the study overview; without
        # it the drill starts with the body the setup pane sends.
        started = wd.route("/api/vexa/quiz/start", {"mode": "practice", "examId": EXAM, "topicId": "t0", "pool": "all",
                                                     "length": 10, "reveal": "each"})
        check(started["status"] == 200 and "id" in started["body"], f"a practice drill starts ({started})")
        quiz = started["body"]["id"]
        wd.go(f"/quiz/{quiz}")
        wait_for("the first question", lambda: position(wd) == "Question 1 of 10")
        wd.shot(os.path.join(opts.artifacts, "04-quiz-first.png"))
        for n in range(1, 6):
            answer_by_keyboard(wd, n, 10)
        wait_for("question 6 on screen", lambda: position(wd) == "Question 6 of 10")
        wait_for("the position saved", lambda: wd.route("local/quiz", {"id": quiz})["body"]["currentIndex"] == 5)
        wd.shot(os.path.join(opts.artifacts, "05-quiz-left-at-6.png"))

        # Leave mid-quiz: the program closes and starts again on the same data.
        check(program.stop() == "0", "the program closes with status 0 mid-quiz")
        wd = program.start()
        keys = RealKeys(wd)
        wd.go(f"/quiz/{quiz}")
        wait_for("the resumed quiz", lambda: position(wd) is not None)
        check(position(wd) == "Question 6 of 10", f"resumed at the same question ({position(wd)})")
        view = wd.route("local/quiz", {"id": quiz})["body"]
        check([it["revealed"] for it in view["items"]] == [True] * 5 + [False] * 5, "the answers before the restart are kept")
        wd.shot(os.path.join(opts.artifacts, "06-quiz-resumed.png"))

        # A question reported: the dialog keeps the focus both ways with real Tab and Shift+Tab,
        # and once the report is sent the focus is on the question ("Report" is now "Reported").
        wd.click("//button[normalize-space()='Report']")
        wait_for("the report dialog", lambda: wd.run(IN_DIALOG))
        first = focused(wd)
        seen = keys.press("shift+Tab")
        print("note: a real Shift+Tab reaches the page as", seen)
        check(wd.run(IN_DIALOG) and focused(wd) == 'button "Cancel"',
              f"Shift+Tab from the dialog's first control goes round to its last ({first} -> {focused(wd)})")
        keys.press("Tab")
        check(wd.run(IN_DIALOG) and focused(wd) == first, f"Tab from its last goes round to its first ({focused(wd)})")
        wd.click("//label[contains(., 'Typo or formatting error')]")
        wd.click("//button[normalize-space()='Submit report']")
        wait_for("the report's toast", lambda: "Report sent. Thank you." in wd.text() or "Report saved." in wd.text())
        wait_for("the focus on the question", lambda: focused(wd) == 'div "Question 6 of 10"', timeout=30)
        check(True, "after the report the focus is on the question")

        for n in range(6, 11):
            # The last one submitted with the mouse: Enter then presses "Finish · See verdict".
            answer_by_keyboard(wd, n, 10, submit_by_mouse=n == 10)
        keys.press("Return")
        wait_for("the results", lambda: "Review question by question" in wd.text(), timeout=60)
        check("You passed." in wd.text() or "Almost." in wd.text(), "the verdict is shown")
        wd.shot(os.path.join(opts.artifacts, "07-results.png"))
        wd.click("//ol/li[1]//button[@aria-expanded]")
        wait_for("the answer review", lambda: wd.run("return !!document.querySelector('ol section[aria-label=Why]');"))
        check(wd.run("return document.querySelector('ol li button[aria-expanded]').getAttribute('aria-expanded');") == "true",
              "the first question's review is open")
        wd.shot(os.path.join(opts.artifacts, "08-answer-review.png"))

        # The finished session, where the built routes show it.
        done = wd.route("local/quiz", {"id": quiz})["body"]
        check(done["status"] == "finished" and done["result"]["total"] == 10 and done["result"]["answered"] == 10,
              "the quiz is finished with every answer")
        row = wd.invoke("test:get_row", {"kind": "sessions", "id": quiz})
        check(row is not None and row.get("finished") is True, "the finished session is written into the synced rows")
        wd.go(f"/quiz/{quiz}")
        wait_for("the results read back", lambda: "Review question by question" in wd.text())
        if hub_built:
            wd.go("/study")
            wait_for("the hub", lambda: "What's our plan" in wd.text())
        check(program.stop() == "0", "the program closes with status 0")
        return 0
    finally:
        if program:
            program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
