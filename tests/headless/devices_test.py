#!/usr/bin/env python3
"""Black-box tests of what travels between the user's devices, through vexa-headless and one fake
backend: a quiz started on one device and continued on another (two data folders, the same user),
and an item published to the community catalogue, which comes back marked as published.

usage: devices_test.py --headless PATH --fake-server PATH --fake-state DIR --bundle-gen PATH [filter]"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hosting  # noqa: E402
from account_test import ANA, Fake, expect, sign_in, sync_settled  # noqa: E402

# The generated exam with the UUID content ids a quiz travels with: subject 0 and its topic 0.
PRACTICE = {"mode": "practice", "examId": "exam-TEST", "subjectId": "00000000-0000-4000-8001-000000000000",
            "topicId": "00000000-0000-4000-8002-000000000000", "length": 3}


class Host(hosting.Host):
    """One device: its own data folder and keyring (its store draws its ids from the system, as a
    user's devices do)."""

    def __init__(self, exe, folder, env):
        super().__init__([exe, "--data-dir", os.path.join(folder, "data"), "--test-keyring",
                          os.path.join(folder, "keyring")], env)

    def route(self, path, body=None):
        return self.call("app_call", {"path": path, "body": body or {}})

    def close(self):
        rc = super().close()
        assert rc == 0, "exit status %d: %s" % (rc, "\n".join(self.stderr_lines))


def fresh_sync(host):
    """A whole sync cycle that started after this call (waits out one that was running)."""
    while True:
        status = host.call("sync_now")
        if not status["running"]:
            status = host.call("sync_now")
            if not status["running"]:
                assert status["last"]["state"] == "ok", status
                return status
        while host.event("sync-status")["running"]:
            pass


def error(status, code):
    return {"status": status, "body": {"error": code}}


def answer(host, sid, index):
    """Picks the item's first options (as many as it asks for) and submits them."""
    item = host.route("local/quiz", {"id": sid})["body"]["items"][index]
    picks = [o["id"] for o in item["options"][:item["selectCount"] or 1]]
    return host.route("/api/vexa/quiz/answer", {"id": sid, "index": index, "picks": picks, "submit": True})


def backend_rows(fake, kind):
    return [r for r in fake.control("GET", "sync/state?user_id=" + ANA)["rows"] if r["kind"] == kind]


class Ctx:
    def __init__(self, opts):
        self.opts = opts
        self.dir = tempfile.mkdtemp(prefix="vexa-devices-test-")
        self.fake = Fake(opts.fake_server, opts.fake_state)
        self.hosts = []

    def device(self, name, bundle=False):
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        h = Host(self.opts.headless, folder, self.fake.env())
        self.hosts.append(h)
        sign_in(h)
        sync_settled(h)
        if bundle:
            z = os.path.join(folder, "bundle.zip")
            subprocess.run([self.opts.bundle_gen, "--out", z, "--code", "TEST", "--version", "1", "--questions", "40",
                            "--content-ids", "uuid"], check=True, capture_output=True)
            h.call("test:import_bundle", {"path": z, "code": "TEST", "version": 1})
        return h

    def cleanup(self, failed):
        for h in self.hosts:
            if failed:
                h.print_stderr()
            elif h.proc.poll() is None:
                h.proc.kill()
        self.fake.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def case_a_quiz_moves_to_another_device_and_is_finished_there(ctx):
    a = ctx.device("a", bundle=True)
    b = ctx.device("b", bundle=True)
    sid = a.route("/api/vexa/quiz/start", PRACTICE)["body"]["id"]
    expect(answer(a, sid, 0)["status"], 200, "A answers the first question")
    fresh_sync(a)
    fresh_sync(b)

    # B lists A's quiz among the other devices' quizzes and continues it.
    remote = b.route("local/study", {})["body"]["overview"]["remote"]
    expect([(r["sessionId"], r["answered"], r["total"]) for r in remote], [(sid, 1, 3)], "B lists A's quiz")
    resumed = b.route("/api/vexa/quiz/resume", {"sessionId": sid})
    expect((resumed["status"], list(resumed["body"])), (200, ["id"]), "resumed on B")
    bid = resumed["body"]["id"]
    expect(b.route("local/quiz", {"id": bid})["body"]["items"][0]["picks"] is not None, True, "A's answer came along")
    fresh_sync(b)
    fresh_sync(a)

    # A's copy has moved: its next answer is refused, and so is its view.
    expect(answer(a, sid, 1), error(409, "moved"), "A answers after the move")
    expect(a.route("local/quiz", {"id": sid}), error(409, "moved"))
    expect(a.route("local/study", {})["body"]["overview"]["active"], [], "no active quiz left on A")

    for i in (1, 2):
        expect(answer(b, bid, i)["status"], 200, f"B answers {i}")
    finished = b.route("/api/vexa/quiz/finish", {"id": bid})
    expect((finished["status"], finished["body"]["result"]["total"]), (200, 3), "B finishes")
    fresh_sync(b)
    fresh_sync(a)

    # One finished session on the backend and on both devices; the day's ledger counts it once,
    # and both devices hold the same ledger rows.
    sessions = backend_rows(ctx.fake, "sessions")
    expect(len(sessions), 1, "one sessions row")
    for h in (a, b):
        expect(h.call("test:get_row", {"kind": "sessions", "id": sessions[0]["id"]}) is not None, True, "on each device")
    ledger = backend_rows(ctx.fake, "dailyActivityLedger")
    expect(sum(r["data"]["sessionCount"] for r in ledger), 1, "one session in the ledger")
    expect(sum(r["data"]["questionCount"] for r in ledger), 3, "its questions once")
    for h in (a, b):
        for r in ledger:
            expect(h.call("test:get_row", {"kind": "dailyActivityLedger", "id": r["id"]}), r["data"], "ledger row")
    expect(len({r["data"]["deviceId"] for r in ledger}), len(ledger), "one row per device lane")
    for h in (a, b):
        h.close()


def case_a_published_item_is_current_until_it_changes(ctx):
    h = ctx.device("p")
    deck = h.route("/api/vexa/library/op", {"op": "deck.create", "title": "Beta blockers", "subjectName": "Pharma"})
    deck_id = deck["body"]["id"]
    for front, back in (("Propranolol", "non-selective"), ("Metoprolol", "beta-1 \u00e9")):
        card = h.route("/api/vexa/library/op", {"op": "card.create", "deckId": deck_id, "front": front, "back": back})
        expect(card["status"], 200, "card made")
    card_id = card["body"]["id"]
    published = h.route("/api/vexa/bayanihan/publish", {"kind": "deck", "id": deck_id})
    expect(published["status"], 200, "published")
    detail = h.route("local/library", {"shelf": "decks", "sel": deck_id})["body"]["deck"]
    expect(detail["deck"]["published"], {"listingId": published["body"]["listingId"], "version": 1})
    expect(detail["publishedCurrent"], True, "the copy at the backend is this deck")
    h.route("/api/vexa/library/op", {"op": "card.update", "id": card_id, "front": "Metoprolol", "back": "beta-1"})
    expect(h.route("local/library", {"shelf": "decks", "sel": deck_id})["body"]["deck"]["publishedCurrent"], False,
           "an edited back text")

    test = h.route("/api/vexa/library/op", {"op": "test.create", "title": "Mock", "subjectName": "Pharma"})
    test_id = test["body"]["id"]
    version = h.route("local/library/test", {"id": test_id})["body"]["detail"]["version"]
    items = [{"type": "single", "stem": "Which one?", "options": [{"text": "a", "isCorrect": True},
                                                                  {"text": "b", "isCorrect": False}]}]
    questions = h.route("/api/vexa/library/op", {"op": "test.questions", "id": test_id, "version": version,
                                                 "labelStyle": "letter", "items": items})
    expect(questions["status"], 200, "questions saved")
    expect(h.route("/api/vexa/bayanihan/publish", {"kind": "test", "id": test_id})["status"], 200, "test published")
    expect(h.route("local/library/test", {"id": test_id})["body"]["detail"]["publishedCurrent"], True, "test current")
    h.close()


CASES = [case_a_quiz_moves_to_another_device_and_is_finished_there, case_a_published_item_is_current_until_it_changes]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--headless", required=True)
    ap.add_argument("--fake-server", required=True)
    ap.add_argument("--fake-state", required=True)
    ap.add_argument("--bundle-gen", required=True)
    ap.add_argument("filter", nargs="?", default="")
    opts = ap.parse_args()
    failed = 0
    ran = 0
    for fn in CASES:
        if opts.filter not in fn.__name__:
            continue
        ran += 1
        ctx = Ctx(opts)
        ok = False
        try:
            fn(ctx)
            ok = True
            print("ok -", fn.__name__)
        except Exception:
            failed += 1
            print("FAIL -", fn.__name__)
            traceback.print_exc()
        finally:
            ctx.cleanup(not ok)
    print("%d passed, %d failed" % (ran - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
