#!/usr/bin/env python3
"""The review half of the study loop in the real window: home, history and the session review,
bookmarks and mistakes, and analytics, against the real native side and the fake backend serving
the demo content (tests/tools/demo_data).

A new demo user starts signed in (a token the fake issued), the first-run screen downloads the
demo exam and home sends the user to the setup wizard; the wizard sets a daily goal and an exam
date (typed with the keyboard, then picked with the mouse from the calendar), and home's countdown
ticks; home's date editor saves a typed date and then a picked one. Two practice quizzes are
answered with wrong answers and a question is bookmarked (through the native routes, as the quiz
screen would). Then: history groups the two sessions under today; a star survives a sync run and a
restart; "Retry the n you missed" starts a quiz of exactly the missed questions; the mistakes
setup composes and starts a review; a bookmark's answer stays hidden until revealed and "Practice
1 bookmark" starts a quiz of it; the session review steps through the quiz with its pictures; the
analytics page's readiness, focus rows and trend point equal the native reply's figures. Every
screen is shot in the dark and the light theme (<build>/ui-artifacts/e2e/stats-*.png).

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
"""
import datetime
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from first_run import signed_in_env  # noqa: E402
from real_keys import RealKeys, focused  # noqa: E402
from window_driver import APP, FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

# The options that answer question i right by the generator's layout, and a wrong answer of the
# same shape: single (option 0), select-two (options 0 and 1), select-all (0 and the last).
RIGHT = {"single": [0], "select_n": [0, 1], "sata": [0, 3]}
WRONG = {"single": [2], "select_n": [2, 3], "sata": [1]}

TEXT_OF = "const e = document.querySelector(arguments[0]); return e ? e.innerText.replace(/\\s+/g, ' ').trim() : null;"
# The day groups of the history list: label and count.
GROUPS = "return [...document.querySelectorAll('section[aria-label] h2')].map((h) => [...h.children].map((c) => c.textContent).filter(Boolean).join(' '));"
TEXTS_OF = "return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.replace(/\\s+/g, ' ').trim());"


def js_round(x):
    """Math.round of the page."""
    return math.floor(x + 0.5)


def url(wd):
    return wd.s("GET", "/url")


def play_quiz(wd, body, right):
    """Starts a quiz through the route the setup screens call, answers item by item (the items at
    the positions in `right` correctly, the others wrongly) and finishes it. Answers the finished
    view."""
    started = wd.route("/api/vexa/quiz/start", body)
    check(started["status"] == 200 and "id" in started["body"], f"a quiz starts ({started})")
    quiz = started["body"]["id"]
    view = wd.route("local/quiz", {"id": quiz})["body"]
    for i, item in enumerate(view["items"]):
        # Options show shuffled; their ids keep the generator's positions ("q4-o2").
        picks = [f"{item['id']}-o{j}" for j in (RIGHT if i in right else WRONG)[item["type"]]]
        done = wd.route("/api/vexa/quiz/answer", {"id": quiz, "index": i, "picks": picks, "submit": True})
        check(done["status"] == 200, f"item {i + 1} answered ({done['status']})")
    finished = wd.route("/api/vexa/quiz/finish", {"id": quiz})
    check(finished["status"] == 200, "the quiz is finished")
    return finished["body"]


def type_date(wd, xpath, day, end="\ue004"):
    """Clicks the date field and types `day` over its text as a keyboard would, then `end` (Tab;
    None for no key after it)."""
    wd.click(xpath)
    wd.keys("\ue010", *["\ue003"] * 12, *day, *([end] if end else []))  # End, Backspace x 12, the digits


def full_day(d):
    """A calendar day button's name: "Saturday, January 30, 2027"."""
    return f"{d:%A}, {d:%B} {d.day}, {d.year}"


def months_between(earlier, later):
    return (later.year - earlier.year) * 12 + later.month - earlier.month


def missed(view):
    return {it["id"] for it in view["items"] if not it["key"]["fullMarks"]}


def main():
    opts = window_options("program", "driver", "bundle-gen", "demo-data-generator", "fake-server", "artifacts")
    if opts is None:
        return 77
    shot = lambda wd, name: wd.shot(os.path.join(opts.artifacts, f"stats-{name}.png"))  # noqa: E731
    work = tempfile.mkdtemp(prefix="vexa-stats-screens.")
    fake = program = None
    try:
        demo = os.path.join(work, "demo")
        subprocess.run([sys.executable, opts.demo_data_generator, "--bundle-gen", opts.bundle_gen, "--out", demo],
                       check=True, stdout=subprocess.DEVNULL)
        seed = json.load(open(os.path.join(demo, "seed.json")))
        user = seed["users"][0]
        fake = FakeBackend(opts.fake_server, os.path.join(work, "fake-state"), "--demo-data", demo)
        env = signed_in_env(fake, user["id"], f"dev.brightfen.vexa.stats{os.getpid()}", work)
        program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "stats-webdriver.log"))
        wd = program.start()

        # A new user: the first run downloads the demo exam, then home sends them to the wizard.
        wait_for("the setup wizard", lambda: "Set a daily reading." in wd.text(), timeout=300)
        check(url(wd) == APP + "/setup", f"home replaced itself with the wizard ({url(wd)})")
        check(wd.route("local/home")["body"]["setupDone"] is False, "the setup is not done yet")
        exam = wd.route("local/study")["body"]["overview"]["exam"]
        check(exam and exam["code"] == "NLE", f"the demo exam is installed ({exam})")
        wd.click("//button[normalize-space()='10']")
        wd.click("//button[normalize-space()='Continue']")
        wait_for("the date step", lambda: "Pick your exam date." in wd.text())
        # The exam date typed with the keyboard, then picked with the mouse from the calendar.
        today = datetime.date.today()
        typed_day = today + datetime.timedelta(days=100)
        type_date(wd, "//input[@aria-label='Exam date']", typed_day.isoformat())
        wait_for("the typed date", lambda: "100 days away" in wd.text())
        check(f"{typed_day:%B} {typed_day.day}, {typed_day.year}" in wd.text(), "the typed date in words")
        exam_day = today + datetime.timedelta(days=30)
        wd.click("//button[normalize-space()='Change date']")
        wait_for("the calendar", lambda: wd.run(TEXT_OF, "[role=dialog] [aria-live]") == f"{typed_day:%B} {typed_day.year}")
        for _ in range(months_between(exam_day, typed_day)):
            wd.click("//button[@aria-label='Previous month']")
        shot(wd, "setup-calendar")
        wd.click(f"//button[@aria-label='{full_day(exam_day)}']")
        wait_for("the picked date", lambda: "30 days away" in wd.text() and not wd.run("return !!document.querySelector('[role=dialog]');"))
        shot(wd, "setup-date")
        wd.click("//button[normalize-space()='Open Home']")
        wait_for("home", lambda: url(wd) == APP + "/" and "Countdown to exam" in wd.text())
        # The demo's announcement, which nobody could read before home sent the user on to the
        # wizard, opens over home now; read, it closes.
        wait_for("the demo's announcement", lambda: wd.run("return !!document.querySelector('.ann[role=dialog]');"))
        wd.click("//div[@role='dialog']//button[normalize-space(.)='Got it']")
        wait_for("the announcement read", lambda: not wd.run("return !!document.querySelector('.ann[role=dialog]');"))
        settings = wd.route("local/settings")["body"]["settings"]
        check(settings.get("dailyGoal") == 10 and settings.get("targetExamDate") == exam_day.isoformat(), f"saved ({settings})")
        check(wd.route("local/home")["body"]["setupDone"] is True, "the setup is done")
        # The countdown: the days to local midnight of the date, and the seconds tick.
        days = wd.run("const [y, m, d] = arguments[0].split('-').map(Number);"
                      " return String(Math.floor((new Date(y, m - 1, d) - Date.now()) / 86400000)).padStart(2, '0');",
                      exam_day.isoformat())
        wait_for("the countdown's days", lambda: wd.run(TEXT_OF, "[data-cell=Days]") == days)
        sec = wd.run(TEXT_OF, "[data-cell=Sec]")
        wait_for("the countdown ticking", lambda: wd.run(TEXT_OF, "[data-cell=Sec]") not in (sec, "--"))
        check("one month out" in wd.text(), "the countdown's phrase")
        check(wd.run(TEXT_OF, "[role=progressbar]") is not None and "0 / 10 q" in wd.text(), "today's reading against the goal")

        # Home's date editor, in the light theme: a date typed and saved with Enter, then one picked
        # with the mouse.
        check(wd.route("/api/vexa/settings", {"fields": {"theme": "light"}})["status"] == 200, "the light theme")
        wd.go("/")
        wait_for("home in the light theme", lambda: "Countdown to exam" in wd.text()
                 and wd.run("return !!document.querySelector('.app.theme-light');"))
        field = "//section[@aria-labelledby='countdown-h']//input"
        keys = RealKeys(wd)
        for how in ("typed", "picked"):
            wd.click("//button[@aria-label='Edit target exam date']")
            # The button that opened the editor is gone: the focus is in the date field.
            wait_for(f"the focus in the opened date editor ({how})", lambda: focused(wd) == 'input "Target exam date"', timeout=30)
            if how == "typed":
                # A day that does not exist, and Enter (a real key): said at once, in the field.
                type_date(wd, field, "2026-02-30", None)
                keys.press("Return")
                check("February 2026 has no day 30." in wd.text() and focused(wd) == 'input "Target exam date"',
                      f"Enter on a day that does not exist says so at once ({focused(wd)})")
                shot(wd, "home-date-refused-light")
                new_day = today + datetime.timedelta(days=60)
                type_date(wd, field, new_day.isoformat(), None)
                keys.press("Return")  # Enter saves
            else:
                wd.click("//button[@aria-label='Pick a date']")
                wait_for("the calendar on the date", lambda: wd.run(TEXT_OF, "[role=dialog] [aria-live]") == f"{new_day:%B} {new_day.year}")
                wd.click("//button[@aria-label='Next month']")
                shot(wd, "home-calendar-light")
                new_day = (new_day.replace(day=1) + datetime.timedelta(days=31)).replace(day=10)
                wd.click(f"//button[@aria-label='{full_day(new_day)}']")
                wait_for("the picked day in the field", lambda: wd.run(f"return document.evaluate(\"{field}\", document, null, 9, null).singleNodeValue.value;") == new_day.isoformat())
                wd.click("//section[@aria-labelledby='countdown-h']//button[normalize-space()='Save']")
            wait_for(f"the {how} date saved", lambda: "Exam date saved." in wd.text())
            check(wd.route("local/settings")["body"]["settings"].get("targetExamDate") == new_day.isoformat(), f"the {how} date stored")
            wait_for(f"the editor closed after the {how} date", lambda: wd.run("return !!document.querySelector(\"button[aria-label='Edit target exam date']\");"))
            wait_for(f"the focus back on the editor's button ({how})", lambda: focused(wd) == 'button "Edit target exam date"', timeout=30)
            days = wd.run("const [y, m, d] = arguments[0].split('-').map(Number);"
                          " return String(Math.floor((new Date(y, m - 1, d) - Date.now()) / 86400000)).padStart(2, '0');",
                          new_day.isoformat())
            wait_for(f"the countdown to the {how} date", lambda: wd.run(TEXT_OF, "[data-cell=Days]") == days
                     and f"{new_day:%b} {new_day.day}, {new_day.year}" in wd.text())

        # The goal's editor: the focus on its slider while open, back on "Edit goal" once saved.
        wd.click("//button[@aria-label='Edit daily goal']")
        wait_for("the focus on the goal's slider", lambda: focused(wd) == 'input "Questions per day"', timeout=30)
        wd.click("//section[@aria-labelledby='goal-h']//button[normalize-space()='25']")
        wd.click("//section[@aria-labelledby='goal-h']//button[normalize-space()='Save']")
        wait_for("the goal saved", lambda: "Daily goal saved." in wd.text())
        wait_for("the focus back on Edit goal", lambda: focused(wd) == 'button "Edit daily goal"', timeout=30)
        check(wd.route("local/settings")["body"]["settings"].get("dailyGoal") == 25, "the goal of 25 stored")

        # An exam date that names no day, synced from another device: home reads it as no date,
        # or as the day it names when only written loosely, and its calendar still opens.
        at = int(datetime.datetime.now().timestamp() * 1000) + 10 ** 9
        for stored, shown in (("2027-02-30", None), ("2027-2-5", "Feb 5, 2027")):
            at += 1
            row = {"row": {"targetExamDate": stored}, "versions": [{"fieldName": "targetExamDate", "updatedAt": at}]}
            fake.control("sync/rows", {"user_id": user["id"], "rows": [{"kind": "userSettings", "id": "1", "data": row}]})
            wd.invoke("sync_now", {})
            check(wd.route("local/settings")["body"]["settings"].get("targetExamDate") == stored, f"{stored} arrived by sync")
            wd.go("/")
            wait_for(f"home with {stored}", lambda: "Countdown to exam" in wd.text())
            if shown is None:
                check("No exam date yet." in wd.text(), f"{stored} reads as no date")
            else:
                check(shown in wd.text(), f"{stored} reads as {shown}")
            wd.click("//button[@aria-label='Edit target exam date']")
            wd.click("//button[@aria-label='Pick a date']")
            wait_for(f"the calendar over {stored}", lambda: wd.run("return !!document.querySelector('[role=dialog][aria-label=\"Choose a date\"]');")
                     or "Something went wrong" in wd.text())
            check("Something went wrong" not in wd.text(), f"the calendar opens over {stored}")
            shot(wd, f"home-stored-{stored}-light")

        # The theme switched with the keyboard keeps the focus on the choice, in both themes.
        wd.go("/settings?section=appearance")
        wait_for("the theme choices", lambda: wd.run("return !!document.querySelector('[role=radiogroup][aria-label=Theme]');"))
        wd.run("document.querySelector('[role=radiogroup][aria-label=Theme] [role=radio]').focus();")
        check(focused(wd) == 'button "Dark"', f"the focus on Dark ({focused(wd)})")
        keys.press("Return")
        wait_for("the dark theme", lambda: wd.run("return !!document.querySelector('.app.theme-dark');"))
        wait_for("the settings saved", lambda: wd.run("return !document.querySelector('[role=radio][aria-disabled=true]');"))
        check(focused(wd) == 'button "Dark"', f"after the switch to dark the focus stays on Dark ({focused(wd)})")
        keys.press("Tab", "space")
        wait_for("the light theme", lambda: wd.run("return !!document.querySelector('.app.theme-light');"))
        wait_for("the settings saved", lambda: wd.run("return !document.querySelector('[role=radio][aria-disabled=true]');"))
        check(focused(wd) == 'button "Light"', f"after the switch to light the focus stays on Light ({focused(wd)})")

        # Two quizzes with wrong answers, and a bookmark.
        first = play_quiz(wd, {"mode": "practice", "examId": exam["id"], "topicId": "t0", "length": 4, "reveal": "each"}, {0})
        second = play_quiz(wd, {"mode": "practice", "examId": exam["id"], "topicId": "t1", "length": 4, "reveal": "each"}, {1})
        wrong = missed(first) | missed(second)
        check(len(missed(first)) == 3 and len(wrong) == 6, f"six questions missed ({wrong})")
        check(wd.route("/api/vexa/bookmark", {"questionId": "q5", "on": True})["status"] == 200, "a question bookmarked")

        # History: the two sessions under today; the first one starred survives a sync and a restart.
        wd.go("/review/history")
        wait_for("today's two sessions", lambda: wd.run(GROUPS) == ["TODAY 02"])
        check(len(wd.run(TEXTS_OF, "a[data-mode=practice]")) == 2, "two cards")
        shot(wd, "history")
        wd.click_css(f"a[href$='id={first['id']}']")
        wait_for("the first quiz's record", lambda: wd.run(
            "const a = document.querySelector(arguments[0]); return a && a.getAttribute('aria-current');",
            f"a[href$='id={first['id']}']") == "true")
        wd.click("//button[@aria-label='Star session']")
        wait_for("the star", lambda: wd.run("return !!document.querySelector(\"button[aria-label='Unstar session']\");"))
        wait_for("the starred row", lambda: (wd.invoke("test:get_row", {"kind": "sessions", "id": first["id"]}) or {}).get("starred") is True)
        synced = wd.invoke("sync_now", {})
        print("sync:", synced)
        check((wd.invoke("test:get_row", {"kind": "sessions", "id": first["id"]}) or {}).get("starred") is True, "still starred after a sync")
        check(program.stop() == "0", "the program closes with status 0")
        wd = program.start()
        wd.go("/review/history?starred=1")
        wait_for("the starred session after a restart", lambda: wd.run(TEXTS_OF, "a[data-mode]") and len(wd.run(TEXTS_OF, "a[data-mode]")) == 1)
        check(wd.run("return document.querySelector('a[data-mode]').getAttribute('href');").endswith(f"id={first['id']}"), "the first quiz is the starred one")

        # "Retry the 3 you missed" starts a quiz of exactly those questions.
        wd.go(f"/review/history?id={first['id']}")
        wd.click("//button[normalize-space()='Retry the 3 you missed']")
        wait_for("the retry quiz", lambda: url(wd).startswith(APP + "/quiz/") and "/session/" not in url(wd))
        retry = wd.route("local/quiz", {"id": url(wd).rsplit("/", 1)[1]})["body"]
        check(retry["mode"] == "mistakes" and {it["id"] for it in retry["items"]} == missed(first), f"the retry asks the missed ({retry['items']})")

        # The mistakes setup composes a review of the six.
        wd.go("/review/mistakes")
        wait_for("the six mistakes", lambda: len(wd.run(TEXTS_OF, "ul[aria-label=Mistakes] a")) == 6)
        shot(wd, "mistakes")
        wd.click("//a[normalize-space()='Compose a review']")
        wait_for("the composer", lambda: "Compose the review." in wd.text() and "Your unresolved mistakes" in wd.text())
        shot(wd, "mistakes-setup")
        wd.click("//button[normalize-space()='Begin review']")
        wait_for("the review quiz", lambda: url(wd).startswith(APP + "/quiz/"))
        review = wd.route("local/quiz", {"id": url(wd).rsplit("/", 1)[1]})["body"]
        asked = {it["id"] for it in review["items"]}
        check(review["mode"] == "mistakes" and len(asked) == 5 and asked <= wrong, f"a review of five mistakes ({asked})")

        # A bookmark's answer stays hidden until revealed; then it is practised.
        wd.go("/review/bookmarks")
        wait_for("the hidden answer", lambda: "The answer and explanation are hidden." in wd.text())
        check(wd.run("return document.querySelectorAll('aside button[data-state=correct]').length;") == 0, "no key shown")
        shot(wd, "bookmarks")
        wd.click("//button[normalize-space()='Show answer']")
        wait_for("the key", lambda: wd.run("return document.querySelectorAll('aside button[data-state=correct]').length;") > 0)
        check("WHY" in wd.text(), "the explanation")
        wd.click("//button[normalize-space()='Practice 1 bookmark']")
        wait_for("the bookmark quiz", lambda: url(wd).startswith(APP + "/quiz/"))
        practice = wd.route("local/quiz", {"id": url(wd).rsplit("/", 1)[1]})["body"]
        check([it["id"] for it in practice["items"]] == ["q5"] and practice["source"] == "bookmarks", "the bookmark practised")

        # The session review: one question at a time, its pictures from the exam, arrow keys.
        wd.go(f"/quiz/session/{second['id']}")
        wait_for("the session review", lambda: "01 / 4" in (wd.run(TEXT_OF, "header") or ""))
        check(wd.run("return document.querySelector('header .kicker').textContent;") == "PRACTICE · FUNDAMENTALS OF NURSING · REVIEW", "the kicker")
        verdicts = wd.run("return [...document.querySelectorAll('ol[aria-label=Questions] li')].map((e) => e.dataset.verdict);")
        check(sorted(verdicts) == ["right", "wrong", "wrong", "wrong"], f"the strip ({verdicts})")
        pictures = 0
        for n in range(1, 5):
            wait_for(f"item {n}", lambda: f"0{n} / 4" in wd.run(TEXT_OF, "header"))
            wait_for(f"item {n}'s pictures", lambda: wd.run(
                "return [...document.querySelectorAll('img[alt^=\"Question image\"]')].every((i) => i.complete);"))
            pictures += wd.run("return [...document.querySelectorAll('img[alt^=\"Question image\"]')].filter((i) => i.naturalWidth > 0).length;")
            if n == 1:
                shot(wd, "session-review")
            wd.keys("\ue014")  # ArrowRight
        check(pictures >= 1, f"the stem pictures load through the exam's assets ({pictures})")
        check("Last question" in wd.text(), "the last item after the arrows")

        # Analytics: the figures the native side computed.
        wd.go("/analytics")
        wait_for("analytics", lambda: wd.run("return !!document.querySelector('[data-chart=gauge]');"))
        a = wd.route("local/analytics")["body"]
        name = "Predicted readiness" if a["state"] == "predictedReadiness" else "Study progress"
        want = f"{name} {math.floor(a['headlinePercent'])} percent, passing mark {a['passingPercent']} percent"
        check(wd.run("return document.querySelector('[data-chart=gauge]').getAttribute('aria-label');") == want, f"the readiness ({want})")
        check(f"PASS {a['passingPercent']}%" in wd.text(), "the pass mark")
        rows = wd.run(TEXTS_OF, "ul[aria-label=Subjects] > li > button")
        expect = [f"{i + 1:02d} {s['subjectName']} {s['answeredDistinct'] or '—'} "
                  + (f"{js_round(min(100, max(0, s['score'])))}%" if s["answeredDistinct"] > 0 else "—")
                  for i, s in enumerate(a["subjects"])]
        check(rows == expect and len(rows) >= 1, f"the focus rows {rows} = {expect}")
        latest = [w for w in a["weeklyTrend"] if w["weightedAttempts"] > 0][-1]
        check(wd.run(TEXT_OF, "span[data-part=now]") == f"NOW · {js_round(latest['percent'])}%", "the trend's latest week")
        check(wd.run("return document.querySelector('[data-chart=trend] [data-part=latest]') !== null;"), "the latest week's point")

        # Each screen in the dark and the light theme.
        for theme in ("dark", "light"):
            check(wd.route("/api/vexa/settings", {"fields": {"theme": theme}})["status"] == 200, f"the {theme} theme")
            for path, name, ready in [("/", "home", "Countdown to exam"), ("/analytics", "analytics", "Where to focus"),
                                      ("/review/history", "history", "SESSION RECORD"), ("/review/mistakes", "mistakes", "Your mistakes."),
                                      ("/review/mistakes/setup", "mistakes-setup", "Compose the review."),
                                      ("/review/bookmarks", "bookmarks", "Saved for review."),
                                      (f"/quiz/session/{second['id']}", "session-review", "01 / 4")]:
                wd.go(path)
                wait_for(f"{name} in the {theme} theme", lambda: ready in wd.text()
                         and wd.run("return !!document.querySelector(arguments[0]);", f".app.theme-{theme}"))
                shot(wd, f"{name}-{theme}")
        check(program.stop() == "0", "the program closes with status 0")
        return 0
    finally:
        if program:
            program.close()
        if fake:
            fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
