#!/usr/bin/env python3
"""End to end in the real window, against the fake backend: friend challenges (a code shared,
cancelled, shared again and joined by the fake's scripted friend, the friendly played to its
unranked result with the ladder unchanged); a ranked duel against the fake's scripted opponent is
played to its end and the ladder lists the learner; a community listing is found, added to the
library, and its deck opens; last, in the light theme, a code another user made is joined and
that friendly forfeited.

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
from real_keys import RealKeys, focused, wait_focus  # noqa: E402
from window_driver import FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "3e1d5c7a-9b2f-4a6e-8c0d-1f2a3b4c5d6e"
CARLO = "8b4d2f60-1c3e-4a5b-9d7f-2e4c6a8b0d1f"
EXAM = "4c2e8a10-6d3b-4f5a-9e7c-0b1d2f3a4c5e"
LISTING = "5a1e0000-0000-4000-8000-0000000000e2"


def submits(fake):
    """The answers the program sent, as the fake recorded them: (index, picks, status)."""
    return [(r["body_json"].get("index"), r["body_json"].get("picks"), r["status"])
            for r in fake.control("requests?path=/v1/web-pvp-action")["requests"]
            if r["done"] and isinstance(r.get("body_json"), dict) and r["body_json"].get("action") == "submit"]


def answer_by_keys(wd, n, letter):
    """Round n by real keys: the question opens with the focus on its first option; the arrow
    keys move round the options; the options are one tab stop, the picked one; Space picks and
    Enter locks in."""
    keys = RealKeys(wd)
    wait_focus(wd, f"round {n} opens with the focus on its first option", lambda f: f.startswith('button "1Option 1:'))
    keys.press("Up")
    wait_focus(wd, "Up from the first option goes round to the last", lambda f: f.startswith('button "4Option 4:'))
    keys.press("Right")
    wait_focus(wd, "Right from the last option goes round to the first", lambda f: f.startswith('button "1Option 1:'))
    keys.press("Left")
    wait_focus(wd, "Left from the first option goes round to the last", lambda f: f.startswith('button "4Option 4:'))
    index = "ABCD".index(letter)
    keys.press(*["Down"] * (index + 1))
    wait_focus(wd, f"Down moves to option {index + 1}", lambda f: f.startswith(f'button "{index + 1}Option {index + 1}:'))
    keys.press("space")
    wait_for("the pick", lambda: wd.run("return document.activeElement.getAttribute('aria-checked') === 'true';"))
    keys.press("Tab")
    wait_focus(wd, "Tab leaves the options for the control after them", lambda f: f == 'button "Lock in answer"')
    keys.press("shift+Tab")
    wait_focus(wd, "Shift+Tab comes back into the options on the pick", lambda f: f.startswith(f'button "{index + 1}Option {index + 1}:'))


def play_rounds(wd, fake, shots, name, reveal=None, tab_check=False):
    """Answers each round right; `reveal(n, letter)` checks the reveal overlay of round n; with
    `tab_check`, round 1 is answered by real keys and real Tab presses on it stay within the stage."""
    for n in (1, 2):
        stem = wait_for(f"round {n}", lambda: re.search(r"Round %d: .*\(It is ([A-D])\.\)" % n, wd.text()))
        letter = stem.group(1)
        sent = len(submits(fake))
        if n == 1 and tab_check:
            answer_by_keys(wd, n, letter)
            # The question stage covers the window as the accept stage does.
            wd.run("window.__duelFocus.paused = true;")
            tab_within_stage(wd, ["Tab"] * 8 + ["shift+Tab"] * 3)
            wd.run("document.querySelector('[role=radiogroup] [aria-checked=true]').focus(); window.__duelFocus.paused = false;")
            # Enter on the picked option locks the answer in (an option's own key is Space).
            RealKeys(wd).press("Return")
        else:
            wd.click(f"//button[contains(., 'Choice {letter} for round {n}')]")
            wd.click("//button[normalize-space(.)='Lock in answer']")
        # The fake names round n's options "dq<n-1>-o<0..3>" for the letters A to D.
        answer = wait_for(f"round {n}'s answer sent", lambda: submits(fake)[sent:])
        check(answer == [(n - 1, ["dq%d-o%d" % (n - 1, "ABCD".index(letter))], 200)],
              f"round {n} answered with {letter}: {answer}")
        if reveal:
            reveal(n, letter)
        if n == 1:
            wd.shot(os.path.join(shots, f"community-{name}-round.png"))


def challenge_code(wd):
    return wait_for("the challenge code", lambda: wd.run(
        "const c = document.querySelector('[data-testid=challenge-code]'); return c ? c.textContent : null;"))


# Where the focus is when the duel's stage covers the window: "stage" inside it, "under" on the
# page it covers (the lobby, the sidebar), "none" nowhere in the page (out of the last control).
FOCUS_PLACE = """
const a = document.activeElement;
if (!a || a === document.body || a === document.documentElement) return 'none';
return a.closest('[role=region][aria-label=Duel]') ? 'stage' : 'under';
"""
# Whether the sidebar and the lobby under the stage are out of reach (inert).
UNDER_INERT = """
const under = [document.querySelector('aside.sidebar'), document.querySelector('main .page > div:first-child')];
return under.every((el) => !!el && !!el.closest('[inert]'));
"""


# Watches, while a stage of the duel shows, for the focus falling to the page: each time it stays
# lost for four looks in a row (50 ms apart), the stage's text is noted. Paused while a test tabs
# out of the page on purpose. Started again, it forgets what it noted.
FOCUS_WATCH = """
const w = window.__duelFocus || (window.__duelFocus = { lost: [], paused: false, run: 0 });
w.lost = [];
w.paused = false;
if (!w.timer) {
  w.timer = setInterval(() => {
    const stage = document.querySelector('[role=region][aria-label=Duel]');
    const a = document.activeElement;
    const gone = !a || a === document.body || a === document.documentElement || !a.isConnected || a.disabled === true;
    if (!stage || w.paused || !gone) { w.run = 0; return; }
    w.run += 1;
    if (w.run === 4) w.lost.push(stage.innerText.replace(/\\s+/g, ' ').slice(0, 80));
  }, 50);
}
"""


def focus_never_lost(wd, what):
    lost = wd.run("return window.__duelFocus.lost;")
    check(lost == [], f"{what}: the focus never falls to the page ({lost})")


def tab_within_stage(wd, presses):
    """Real Tab and Shift+Tab presses while a stage covers the window never reach the page under
    it (before, Tab from "Accept" went on to the sidebar's links under the stage)."""
    check(wd.run(UNDER_INERT), "the sidebar and the lobby under the stage are out of reach")
    keys = RealKeys(wd)
    for chord in presses:
        keys.press(chord)
        place = wd.run(FOCUS_PLACE)
        check(place != "under", f"{chord} keeps the focus off the page under the stage ({focused(wd)})")


def accept_by_keyboard(wd, waits_for=None):
    """The accept stage covers the lobby with the focus on "Accept"; Tab and Shift+Tab stay off
    the page it covers; a real Enter accepts. With `waits_for` (an opponent who accepts late),
    the focus goes on to the wait for them."""
    wait_for("the focus on Accept", lambda: focused(wd) == 'button "Accept"', timeout=30)
    check(True, "the accept stage opens with the focus on Accept")
    tab_within_stage(wd, ["shift+Tab", "Tab", "Tab", "Tab", "shift+Tab"])
    wd.run("[...document.querySelectorAll('[role=region] button')].find((b) => b.textContent.trim() === 'Accept').focus();")
    wd.run(FOCUS_WATCH)
    RealKeys(wd).press("Return")
    if waits_for:
        wait_focus(wd, "Accept hands the focus to the wait", lambda f: f == f'p "Waiting for {waits_for} to lock in\u2026"')


def theme(wd, name):
    wd.route("/api/vexa/settings", {"fields": {"theme": name}})
    wd.go("/study/duel")
    wait_for(f"the {name} theme", lambda: wd.run(f"return !!document.querySelector('.app.theme-{name}');"))


def friend_challenge(wd, fake, shots):
    """A challenge shared, cancelled, shared again and joined by the scripted friend; the friendly
    is played to its end and leaves the ladder as it was."""
    wd.go("/study/duel")
    wait_for("the lobby", lambda: "NOT RANKED YET THIS SEASON" in wd.text())
    wd.click("//button[normalize-space(.)='Challenge a Friend']")
    first = challenge_code(wd)
    check(f"Challenge code {' '.join(first)}" in wd.run("return document.body.textContent;"), "the code spelled out")
    wd.click("//button[normalize-space(.)='Copy code']")
    wait_for("the copy", lambda: "\u2713 Copied!" in wd.text())
    wd.click("//button[normalize-space(.)='Cancel']")
    wait_for("the lobby again", lambda: "CHOOSE YOUR MATCH" in wd.text())
    status = lambda code: next(c["status"] for c in fake.control("duel")["challenges"] if c["code"] == code)  # noqa: E731
    wait_for("the challenge called off", lambda: status(first) == "cancelled")

    wd.click("//button[normalize-space(.)='Challenge a Friend']")
    code = challenge_code(wd)
    check(code != first and re.fullmatch(r"[A-Z0-9]{6}", code), f"a fresh code ({first}, then {code})")
    wd.shot(os.path.join(shots, "community-friend-1-share.png"))
    fake.control("duel/friend", {"code": code, "delay_ms": 1000, "name": "Bea"})
    wait_for("the friend's match", lambda: "FRIENDLY MATCH" in wd.text() and "Bea" in wd.text())
    wd.shot(os.path.join(shots, "community-friend-2-accept.png"))
    accept_by_keyboard(wd)

    def reveal(n, letter):
        label = "ABCD".index(letter) + 1
        wait_for(f"the reveal of round {n}", lambda: "CORRECT ANSWER" in wd.text())
        check(f"{label}. Choice {letter} for round {n}" in wd.text(), f"the answer labelled {label}, as the exam labels")

    play_rounds(wd, fake, shots, "friend-3", reveal, tab_check=True)
    wait_for("the friendly's result", lambda: "Victory" in wd.text())
    wait_focus(wd, "the result opens with the focus on its first way on", lambda f: f == 'button "Ranked match"')
    focus_never_lost(wd, "accepted, counted down, two rounds answered and revealed, the result")
    page = wd.text()
    check("FRIENDLY MATCH \u00b7 FINAL" in page and "FRIENDLY MATCH \u00b7 UNRANKED" in page and "You out-scored Bea." in page,
          "an unranked victory")
    wd.shot(os.path.join(shots, "community-friend-4-result.png"))
    match = next(c["matches"][USER] for c in fake.control("duel")["challenges"] if c["code"] == code)
    wait_for("the friendly recorded", lambda: any(m["id"] == match and "record" in m["actions"]
                                                  for m in fake.control("duel")["matches"]))
    wd.click("//button[normalize-space(.)='Done']")
    wait_for("the rank unchanged", lambda: "NOT RANKED YET THIS SEASON" in wd.text())
    wd.go("/study/duel/ladder")
    wait_for("the ladder without the learner", lambda: "Play a ranked duel to join the ladder." in wd.text())


def join_by_code(wd, fake, shots):
    """In the light theme (last: the setting's sync runs must not disturb the other steps), a code
    another user made is joined, and that friendly forfeited."""
    theme(wd, "light")
    # A code nobody made, typed and sent with real keys: "Challenge not found." takes the focus to
    # its first way on, "Try again".
    keys = RealKeys(wd)
    wd.click("//button[normalize-space(.)='Join by Code']")
    wait_focus(wd, "the code field has the focus", lambda f: f == 'input "Challenge code"')
    keys.press(*"zz9zz9", "Return")
    wait_for("the unknown code refused", lambda: "Challenge not found." in wd.text())
    wait_focus(wd, "Challenge not found. hands the focus to Try again", lambda f: f == 'button "Try again"')
    keys.press("Tab", "Return")
    wait_for("the lobby again", lambda: "CHOOSE YOUR MATCH" in wd.text())
    theirs = fake.control("duel/challenge", {"user_id": CARLO, "exam": EXAM})["code"]
    # This opponent accepts late: the learner waits for them.
    fake.control("duel", {"confirm_ms": 5000})
    wd.click("//button[normalize-space(.)='Join by Code']")
    wd.click("//input[@placeholder='ABC123']")
    wd.keys(*theirs.lower())
    check(wd.run("return document.querySelector('input[placeholder=ABC123]').value;") == theirs, "the typed code in capitals")
    wd.shot(os.path.join(shots, "community-friend-5-join-light.png"))
    wd.click("//button[normalize-space(.)='Join']")
    wait_for("the match with the code's maker", lambda: "FRIENDLY MATCH" in wd.text() and "Carlo" in wd.text())
    accept_by_keyboard(wd, waits_for="Carlo")
    wait_for("the first round", lambda: "Round 1:" in wd.text())
    wait_focus(wd, "light: the round opens with the focus on its first option", lambda f: f.startswith('button "1Option 1:'))
    RealKeys(wd).press("Down")
    wait_focus(wd, "light: Down moves to the second option", lambda f: f.startswith('button "2Option 2:'))
    RealKeys(wd).press("Right")
    wait_focus(wd, "light: Right moves to the third option", lambda f: f.startswith('button "3Option 3:'))
    RealKeys(wd).press("Left")
    wait_focus(wd, "light: Left moves back to the second option", lambda f: f.startswith('button "2Option 2:'))
    focus_never_lost(wd, "light: accepted, counted down, the first round")
    wd.shot(os.path.join(shots, "community-friend-6-round-light.png"))
    wd.click("//button[normalize-space(.)='Forfeit']")
    wait_for("the forfeit question", lambda: "You\u2019ll lose the match. Your opponent wins." in wd.text())
    wd.click("//div[@role='alertdialog']//button[normalize-space(.)='Forfeit']")
    wait_for("the forfeited friendly", lambda: "Defeat" in wd.text() and "You forfeited." in wd.text())
    wd.shot(os.path.join(shots, "community-friend-7-forfeit-light.png"))
    check(next(c for c in fake.control("duel")["challenges"] if c["code"] == theirs)["joined_by"]["user_id"] == USER,
          "the code was joined by the learner")


def play_duel(wd, fake, shots):
    wd.go("/study/duel")
    ranked = lambda: [m for m in fake.control("duel")["matches"] if m["ranked"] and m["user_id"] == USER]  # noqa: E731
    check(ranked() == [], "no ranked match before")
    wd.click("//button[normalize-space(.)='Ranked Match']")
    wd.click("//button[normalize-space(.)='Accept']")
    match = wait_for("a ranked match accepted", lambda: next((m for m in ranked() if m["my_confirmed"]), None))
    check(len(ranked()) == 1 and "confirm" in match["actions"], f"a ranked match formed and was accepted: {match}")
    play_rounds(wd, fake, shots, "1-duel")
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


def add_listing(wd, fake, shots):
    wd.go("/bayanihan")
    wait_for("the shelves", lambda: "Vital signs at a glance" in wd.text())
    wd.click("//input[@aria-label='Search titles']")
    wd.keys(*"vital")
    wd.click("//button[normalize-space(.)='Search']")
    wait_for("the search result", lambda: "/bayanihan?q=vital" in wd.run("return location.href;"))
    # The search result's cover, not the shelf's that is still shown until the result replaces it.
    wd.click("//a[contains(@aria-label, 'Vital signs at a glance') and contains(@href, 'q=vital')]")
    wd.click("//button[normalize-space(.)='Get deck']")
    at = lambda: wd.run("return location.pathname + location.search;")  # noqa: E731
    wait_for("the library", lambda: at().startswith("/library"))
    gets = fake.control("community")["gets"]
    check(len(gets) == 1 and (gets[0]["user_id"], gets[0]["listing_id"], gets[0]["kind"]) == (USER, LISTING, "deck"),
          f"the listing was added as a deck: {gets}")
    deck = "/library?shelf=decks&sel=" + gets[0]["id"]
    check(at() == deck, f"the library opened at the added deck ({at()}, not {deck})")
    wait_for("the deck in the library", lambda: "Vital signs at a glance" in wd.text())
    wd.shot(os.path.join(shots, "community-4-library.png"))
    # Held now at the listing's version: the listing's button opens the same deck, and nothing is copied again.
    wd.run("history.back();")
    wait_for("the listing again", lambda: at() == "/bayanihan?q=vital&listing=" + LISTING)
    wd.click("//button[normalize-space(.)='In your Library \u00b7 Open']")
    wait_for("the held deck opened", lambda: at() == deck)
    check(fake.control("community")["gets"][1:] == [], "no second copy")


def main():
    opts = window_options("program", "driver", "bundle-gen", "fake-server", "fake-state", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-community-e2e.")
    bundle = os.path.join(work, "bundle.zip")
    subprocess.run([opts.bundle_gen, "--out", bundle, "--code", "NLE", "--exam-id", EXAM, "--version", "1",
                    "--images", "0"], check=True, capture_output=True)
    fake = FakeBackend(opts.fake_server, opts.fake_state)
    fake.seed({"users": [{"id": USER, "name": "Rosa"}, {"id": CARLO, "name": "Carlo"}],
               "exams": [{"code": "NLE", "id": EXAM, "name": "Nurse Licensure", "short_name": "NLE", "pvp_enabled": True}]})
    fake.control("duel", {"confirm_ms": 200, "answer_ms": 600, "correct": [False], "label_style": "number",
                          "rules": {"questionCount": 2, "perQuestionMs": 20000, "countdownMs": 1500,
                                    "revealMs": 4000, "pointsMs": 1000}})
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
        friend_challenge(wd, fake, opts.artifacts)
        # The friendly's reveals stay up long enough to be read; the ranked match needs no reading.
        fake.control("duel", {"rules": {"revealMs": 1200, "pointsMs": 1200}})
        play_duel(wd, fake, opts.artifacts)
        add_listing(wd, fake, opts.artifacts)
        join_by_code(wd, fake, opts.artifacts)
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
