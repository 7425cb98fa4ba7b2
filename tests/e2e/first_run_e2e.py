#!/usr/bin/env python3
"""End to end: the first run of an account on this computer, in the real window.

The program starts signed in as a test account whose token the fake issued. The fake holds the
account's cards with pictures (as the phone wrote them) and one exam. The window must show the
first-run screen, bring the data and the pictures over, download the exam with a progress bar and
land on the application; the pictures then show from this computer's store through "vexa-blob".
The fake publishes three announcements (urgent, important, a notice): home sends the new user on
to the setup wizard before anyone could read them, so none may count as seen; once the setup is
skipped, home opens all three, the dialog keeps the focus with real Tab and Shift+Tab (light
theme), and paging through them marks them seen.

Needs a display and a session bus (scripts/with-test-session); exits 77 (skipped) without one.
"""
import base64
import json
import os
import shutil
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from first_run import download_first_exam, serve_exam, signed_in_env  # noqa: E402
from real_keys import RealKeys, focused  # noqa: E402
from window_driver import APP, INVOKE, FakeBackend, Program, check, run_test, wait_for, window_options  # noqa: E402

USER = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
ANNOUNCEMENTS = [
    {"id": "ann-urgent", "title": "Sync pauses tonight", "body": "From 11 pm.", "severity": "critical",
     "target_platform": "desktop", "updated_at": "2026-01-03T00:00:00Z"},
    {"id": "ann-warning", "title": "New mock exams", "body": "Two are ready.", "severity": "warning",
     "target_platform": "desktop", "updated_at": "2026-01-02T00:00:00Z"},
    {"id": "ann-info", "title": "Welcome", "body": "Hello.", "severity": "info",
     "target_platform": "desktop", "updated_at": "2026-01-01T00:00:00Z"},
]
SEEN = f"return localStorage.getItem('vexa.announcements.seen.{USER}');"
# The open announcement's title and pager, or null.
SHOWN = ("const d = document.querySelector('.ann[role=dialog]'); if (!d) return null;"
         " const p = d.querySelector('[role=group]'); return [d.querySelector('h2').textContent, p && p.getAttribute('aria-label')];")
IN_DIALOG = "return !!(document.activeElement && document.activeElement.closest('[role=dialog]'));"

# Loads a picture in the page and answers its width once it loaded (0 when it failed).
IMAGE_WIDTH = """
const done = arguments[arguments.length - 1];
const img = new Image();
img.onload = () => done(img.naturalWidth);
img.onerror = () => done(0);
img.src = arguments[0];
"""


def png(tag, size=6):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes([(tag * 31 + x) % 256 for x in range(3 * size)]) for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main():
    opts = window_options("program", "driver", "fake-server", "fake-state", "bundle-gen", "artifacts")
    if opts is None:
        return 77
    work = tempfile.mkdtemp(prefix="vexa-first-run-e2e.")
    fake = FakeBackend(opts.fake_server, opts.fake_state)
    fake.seed({"users": [{"id": USER, "name": "Ana Reyes"}], "announcements": ANNOUNCEMENTS})
    serve_exam(fake, opts.bundle_gen, work, "EX1", "exam-EX1", 2, name="Exam One")
    pictures = [png(i) for i in range(12)]
    shas = fake.control("sync/blobs", {"user_id": USER, "b64": [base64.b64encode(p).decode() for p in pictures]})["shas"]
    rows = [{"kind": "flashcards", "id": "c%d" % i,
             "data": {"id": "c%d" % i, "deckId": "d1", "front": "f", "back": "b", "updatedAt": 1700000000000,
                      "_files": {"d1/p%02d.png" % i: {"$blob": sha}}}} for i, sha in enumerate(shas)]
    fake.control("sync/rows", {"user_id": USER, "rows": rows})

    env = signed_in_env(fake, USER, f"dev.brightfen.vexa.firstrun{os.getpid()}", work)
    program = Program(opts.program, opts.driver, env, work, os.path.join(opts.artifacts, "first-run-webdriver.log"))
    try:
        wd = program.start()
        # The screen shows, then the exam's download with its bar and the code in upper case, then
        # the application.
        download_first_exam(wd, fake, "EX1", lambda step: wd.shot(os.path.join(opts.artifacts, f"first-run-{step}.png")))
        wait_for("the setup wizard", lambda: wd.s("GET", "/url") == APP + "/setup" and "Set a daily reading." in wd.text())
        check(not wd.run("return !!document.querySelector('.ann[role=dialog]');"), "no announcement over the wizard")
        seen = json.loads(wd.run(SEEN) or "{}")
        check(seen == {}, f"no announcement counts as seen before anyone could read it ({seen})")

        # The setup skipped, home opens every announcement, in the light theme.
        check(wd.route("/api/vexa/settings", {"fields": {"theme": "light"}})["status"] == 200, "the light theme")
        wd.click("//button[normalize-space()='Skip for now']")
        shown = wait_for("the announcements over home", lambda: wd.run(SHOWN), timeout=60)
        check(shown == ["Sync pauses tonight", "1 of 3"] and wd.s("GET", "/url") == APP + "/",
              f"all three open by themselves on home, the urgent one first ({shown})")
        check(wd.run("return !!document.querySelector('.app.theme-light .ann');"), "in the light theme")
        wd.shot(os.path.join(opts.artifacts, "first-run-announcements-light.png"))
        # Real Shift+Tab from "Next" goes back through the pager and Close, then round to "Next"
        # again: never to the page behind; Tab goes round the other way.
        keys = RealKeys(wd)
        check(focused(wd) == 'button "Next"', f"the dialog opens with the focus on Next ({focused(wd)})")
        round_trip = []
        for chord in ["shift+Tab"] * 5 + ["Tab"]:
            keys.press(chord)
            check(wd.run(IN_DIALOG), f"{chord} keeps the focus in the dialog ({focused(wd)})")
            round_trip.append(focused(wd))
        want = ['button "Announcement 3"', 'button "Announcement 2"', 'button "Announcement 1"', 'button "Close"',
                'button "Next"', 'button "Close"']
        check(round_trip == want, f"the dialog's round ({round_trip})")
        # Read through with Enter on the advance button: each counts as seen.
        wd.run("document.querySelector('.ann[role=dialog] .btn').focus();")
        keys.press("Return", "Return")
        wait_for("the last announcement", lambda: wd.run(SHOWN) == ["Welcome", "3 of 3"])
        keys.press("Return")
        wait_for("the dialog closed", lambda: wd.run(SHOWN) is None)
        seen = json.loads(wd.run(SEEN) or "{}")
        check(sorted(seen) == ["ann-info", "ann-urgent", "ann-warning"], f"all three read and seen ({seen})")

        # The exam is installed and the pictures are on this computer.
        listing = wd.run_async(INVOKE, "exams_list", {})["ok"]
        ex1 = [e for e in listing["exams"] if e["code"] == "EX1"][0]
        check(ex1["installed"] == 2, f"the suggested exam was installed ({ex1['installed']})")
        width = wd.run_async(IMAGE_WIDTH, "vexa-blob://localhost/deck/d1/p05.png")
        check(width == 6, f"a card's picture shows from this computer ({width})")
        check(wd.run_async(IMAGE_WIDTH, "vexa-blob://localhost/deck/d1/none.png") == 0, "a missing picture does not")
        downloads = [e for e in fake.requests() if e["path"] == "/v1/premium-blobs-download"]
        check(len(downloads) == 12, f"each picture downloaded once ({len(downloads)})")
        check(program.stop() == "0", "the window closes with status 0")
        return 0
    finally:
        program.close()
        fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_test(main)
