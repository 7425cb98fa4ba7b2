#!/usr/bin/env python3
"""Black-box tests of vexa-headless: the real command table and route layer, driven through
JSON lines on stdin/stdout exactly as any script would drive it.

usage: headless_test.py --headless PATH --bundle-gen PATH
Exit status 0 when every case passed; the failing cases are printed."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import traceback

USER = "0f8fad5b-d9cb-469f-a165-70867728950e"
NOW = 1_765_000_000_000  # a fixed clock (ms)


class Host:
    """One vexa-headless process. `call` sends one command and waits for its answer line."""

    def __init__(self, exe, data_dir, test_account=USER, env=None, extra=()):
        args = [exe, "--data-dir", data_dir]
        if test_account:
            args += ["--test-account", test_account]
        args += list(extra)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        self.next_id = 1
        self.other = []  # events and channel messages, in arrival order

    def send_raw(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def read_line(self):
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("host ended early: " + self.proc.stderr.read())
        return line.rstrip("\n")

    def read_answer(self):
        """The next line that answers a request (events that arrive meanwhile are kept aside)."""
        while True:
            obj = json.loads(self.read_line())
            if "event" in obj or "channel" in obj:
                self.other.append(obj)
                continue
            return obj

    def call_raw(self, cmd, args):
        """The answer line's text, exactly as the host wrote it."""
        cid = self.next_id
        self.next_id += 1
        self.send_raw(json.dumps({"id": cid, "cmd": cmd, "args": args}))
        while True:
            line = self.read_line()
            obj = json.loads(line)
            if obj.get("id") == cid:
                return line
            self.other.append(obj)

    def call(self, cmd, args):
        obj = json.loads(self.call_raw(cmd, args))
        if "error" in obj:
            raise AssertionError(f"{cmd} refused: {obj['error']}")
        return obj["reply"]

    def route(self, path, body=None):
        return self.call("app_call", {"path": path, "body": {} if body is None else body})

    def close(self):
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        rc = self.proc.wait(timeout=30)
        assert rc == 0, f"exit status {rc}: {self.proc.stderr.read()}"
        return rest


def reply(status, body):
    return {"status": status, "body": body}


def error(status, code, reason=None):
    body = {"error": code}
    if reason is not None:
        body["reason"] = reason
    return reply(status, body)


CASES = []


def case(fn):
    CASES.append(fn)
    return fn


def expect(actual, wanted, what=""):
    if actual != wanted:
        raise AssertionError(f"{what}\n  wanted: {json.dumps(wanted)}\n  actual: {json.dumps(actual)}")


@case
def keychain_unavailable_for_every_path(ctx):
    # No Secret Service reachable: the secret store cannot open, so app_call answers before
    # looking at the path (also for paths no route has).
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vexa-bus")
    h = Host(ctx.exe, ctx.tmp("keychain"), test_account=None, env=env)
    for path in ["local/settings", "local/no-such-route", "/api/vexa/quiz/start"]:
        line = h.call_raw("app_call", {"path": path, "body": {}})
        expect(line, '{"id":%d,"reply":{"status":503,"body":{"error":"keychain_unavailable"}}}' % (h.next_id - 1), path)
    line = h.call_raw("account_status", {})
    expect(line, '{"id":%d,"reply":{"user":null,"access":{"state":"error","code":"keychain_unavailable"}}}'
           % (h.next_id - 1), "account_status: the keychain status")
    h.close()


@case
def signed_out_before_any_route(ctx):
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Skip("no session bus (run under scripts/with-test-session)")
    h = Host(ctx.exe, ctx.tmp("signed-out"), test_account=None)
    for path in ["local/settings", "local/no-such-route", "/api/vexa/settings"]:
        expect(h.route(path), error(401, "signed_out"), path)
    # Nobody has signed in since start: signed out without a reason.
    line = h.call_raw("account_status", {})
    expect(line, '{"id":%d,"reply":{"user":null,"access":{"state":"signed_out","reason":null}}}' % (h.next_id - 1))
    h.close()


@case
def account_status_answers_the_signed_in_account(ctx):
    h = Host(ctx.exe, ctx.tmp("account-status"))
    line = h.call_raw("account_status", {})
    expect(line, '{"id":1,"reply":{"user":{"id":"%s","email":"test@vexa.invalid","name":"Test User",'
           '"provider":"google"},"access":{"state":"paired"}}}' % USER)
    h.close()


@case
def store_unavailable_when_the_database_cannot_open(ctx):
    data = ctx.tmp("store-unavailable")
    os.makedirs(os.path.join(data, "accounts"))
    # A plain file where the account's folder must be: the database cannot be created.
    with open(os.path.join(data, "accounts", USER), "w") as f:
        f.write("not a folder")
    h = Host(ctx.exe, data)
    expect(h.route("local/settings"), error(503, "store_unavailable"))
    expect(h.route("local/no-such-route"), error(503, "store_unavailable"), "checked before the path")
    h.close()


@case
def unknown_paths_answer_501(ctx):
    h = Host(ctx.exe, ctx.tmp("unknown"))
    for path in ["local/no-such-route", "local/tutorial", "local/settings/", "Local/settings",
                 "local/settings?x=1", "", "/api/vexa/duel/nothing", "local/bayanihanx"]:
        expect(h.route(path), error(501, "unavailable"), repr(path))
    h.close()


@case
def reply_text_has_status_then_body(ctx):
    h = Host(ctx.exe, ctx.tmp("order"))
    line = h.call_raw("app_call", {"path": "/api/vexa/flashcards/grade", "body": {"id": "c1", "rating": 9}})
    expect(line, '{"id":1,"reply":{"status":400,"body":{"error":"invalid_field","reason":"rating"}}}')
    h.close()


@case
def first_run_and_setup_state_persist(ctx):
    data = ctx.tmp("first-run")
    h = Host(ctx.exe, data)
    expect(h.route("local/first-run"), reply(200, {"done": False}))
    expect(h.route("local/setup-done"), reply(200, {"ok": True}))
    expect(h.route("local/first-run"), reply(200, {"done": True}))
    h.close()
    # A new process over the same data folder finds the same account and database.
    h = Host(ctx.exe, data)
    expect(h.route("local/first-run"), reply(200, {"done": True}))
    expect(h.route("local/settings"), reply(200, {"settings": {}}))
    h.close()


@case
def flashcard_bodies_are_checked_first(ctx):
    h = Host(ctx.exe, ctx.tmp("flashcards"))
    expect(h.route("/api/vexa/flashcards/grade", []), error(400, "invalid_field", "id"), "array body")
    expect(h.route("/api/vexa/flashcards/grade", {"id": "c1", "rating": 3}), error(404, "not_found"))
    expect(h.route("local/flashcards/cram", {}), error(404, "not_found"))
    h.close()


@case
def bundle_import_and_protocol(ctx):
    data = ctx.tmp("bundle")
    z = os.path.join(data, "bundle.zip")
    os.makedirs(data, exist_ok=True)
    subprocess.run([ctx.bundle_gen, "--out", z, "--code", "TEST", "--version", "1", "--questions", "40"],
                   check=True, capture_output=True)
    h = Host(ctx.exe, data, extra=["--seed", "7", "--now", str(NOW)])
    out = h.call("test:import_bundle", {"path": z, "code": "TEST", "version": 1})
    expect(out["examId"], "exam-TEST")
    expect(out["questions"], 40)
    # The wrong code is refused with the importer's reason, as a refusal of the command.
    bad = json.loads(h.call_raw("test:import_bundle", {"path": z, "code": "OTHER", "version": 1}))
    assert bad["error"].startswith("import failed"), bad
    expect(h.call("test:set_now", {"now": NOW + 1000}), None)
    # Channels: numbered messages then the end marker, before the command's answer.
    expect(h.call("test:channel", {"count": 2, "events": "__CHANNEL__:5"}), 2)
    expect([m for m in h.other if "channel" in m], [
        {"channel": "5", "data": {"index": 0, "message": {"n": 0}}},
        {"channel": "5", "data": {"index": 1, "message": {"n": 1}}},
        {"channel": "5", "data": {"index": 2, "end": True}},
    ])
    expect(h.call("test:emit", {"event": "sync-status", "payload": {"running": False}}), None)
    assert {"event": "sync-status", "payload": {"running": False}} in h.other, h.other
    # A line that is not a request is answered, and the host goes on.
    h.send_raw("not json")
    expect(h.read_answer(), {"id": None, "error": "invalid request: syntax error"})
    h.send_raw("[1]")
    expect(h.read_answer(), {"id": None, "error": "invalid request: not a JSON object"})
    # A request too deep for the reader is answered with its id (so its caller is not left
    # waiting) and the reader's own reason.
    deep = "[" * 200 + "]" * 200
    h.send_raw('{"cmd": "app_call", "args": {"path": "local/home", "body": ' + deep + '}, "id": 77}')
    expect(h.read_answer(), {"id": 77, "error": "invalid request: too deep"})
    h.send_raw('{"id": "a\\"b", "args": ' + deep + '}')
    expect(h.read_answer(), {"id": 'a"b', "error": "invalid request: too deep"})
    refused = json.loads(h.call_raw("no_such_command", {}))
    assert "not found" in refused["error"], refused
    h.close()
    # The exit waited for the store: its database was closed (the log copied back and removed),
    # the folders and the file are the owner's alone, and no shared index was ever written.
    folder = os.path.join(data, "accounts", USER)
    expect(sorted(os.listdir(folder)), ["vexa.db"])
    expect([oct(os.stat(p).st_mode & 0o777) for p in (data, os.path.join(data, "accounts"), folder)], ["0o700"] * 3)
    expect(oct(os.stat(os.path.join(folder, "vexa.db")).st_mode & 0o777), "0o600")


VIEW_KEYS = ["id", "mode", "guided", "source", "fromSession", "reveal", "status", "moved", "exam", "subject",
             "topic", "contentVersion", "startedAt", "finishedAt", "timerSeconds", "remainingMs", "currentIndex",
             "flagged", "bookmarked", "items", "result"]
# The finished view's score, as the quiz engine writes it.
RESULT_KEYS = ["correct", "total", "earned", "possible", "answered", "durationMs", "passed", "passingPercent",
               "byTopic"]
BY_TOPIC_KEYS = ["topicId", "topic", "earned", "possible", "correct", "total"]


def quiz_host(ctx, name, questions=40):
    data = ctx.tmp(name)
    z = os.path.join(data, "bundle.zip")
    subprocess.run([ctx.bundle_gen, "--out", z, "--code", "TEST", "--version", "1", "--questions", str(questions)],
                   check=True, capture_output=True)
    h = Host(ctx.exe, data, extra=["--seed", "11", "--now", str(NOW)])
    h.call("test:import_bundle", {"path": z, "code": "TEST", "version": 1})
    return h


PRACTICE = {"mode": "practice", "examId": "exam-TEST", "subjectId": "s0", "topicId": "t0", "length": 3}


@case
def quizzes_start_answer_and_read_back(ctx):
    h = quiz_host(ctx, "quiz")
    for mode, body in [("practice", PRACTICE),
                       ("random", {"mode": "random", "examId": "exam-TEST", "subjectId": "s0", "length": 4}),
                       ("mock", {"mode": "mock", "examId": "exam-TEST", "subjectId": "s1", "length": 5})]:
        started = h.route("/api/vexa/quiz/start", body)
        expect(started["status"], 200, mode)
        expect(list(started["body"]), ["id"], mode)
        sid = started["body"]["id"]
        view = h.route("local/quiz", {"id": sid})
        expect(view["status"], 200, mode)
        expect(list(view["body"]), VIEW_KEYS, mode + ": view members in order")
        v = view["body"]
        expect((v["mode"], v["status"], v["startedAt"], len(v["items"])), (mode, "active", NOW, body["length"]), mode)
        if mode == "mock":
            expect((v["reveal"], v["timerSeconds"], v["remainingMs"]), ("end", 3600, 3_600_000), "mock timer")
        # Answer the first item with its first option; under reveal "each" the submit reveals it.
        first = v["items"][0]
        picks = [o["id"] for o in first["options"][:first["selectCount"] or 1]]
        answered = h.route("/api/vexa/quiz/answer", {"id": sid, "index": 0, "picks": picks, "submit": True,
                                                     "flagged": True, "current": 1})
        expect(answered["status"], 200, mode + " answer")
        expect(list(answered["body"]), ["item"], mode)
        again = h.route("local/quiz", {"id": sid})["body"]
        expect((again["items"][0]["picks"], again["flagged"], again["currentIndex"]), (picks, [0], 1), mode)
        if v["reveal"] == "each":
            expect(again["items"][0]["revealed"], True, mode)
            # A revealed item keeps its picks: other picks are locked.
            other = [o["id"] for o in first["options"][-len(picks):]]
            expect(h.route("/api/vexa/quiz/answer", {"id": sid, "index": 0, "picks": other}), error(409, "locked"))
    # One active session per mode and scope: the same start points at it; replace starts anew.
    active = h.route("/api/vexa/quiz/start", {**PRACTICE, "subjectId": "s0"})
    assert list(active["body"]) == ["activeId"], active
    replaced = h.route("/api/vexa/quiz/start", {**PRACTICE, "replace": True})
    assert list(replaced["body"]) == ["id"] and replaced["body"]["id"] != active["body"]["activeId"], replaced
    # The replaced session is abandoned: no local view, and its id is a UUID for the backend,
    # which this build cannot reach.
    expect(h.route("local/quiz", {"id": active["body"]["activeId"]}), error(503, "offline"))
    # Nothing was missed yet: a mistakes quiz has an empty pool.
    expect(h.route("/api/vexa/quiz/start", {"mode": "mistakes", "examId": "exam-TEST", "length": 5}),
           error(409, "empty_pool"))
    expect(h.route("/api/vexa/quiz/start", {**PRACTICE, "examId": "exam-NONE"}), error(404, "not_found"))
    h.close()


@case
def quiz_bodies_name_the_first_bad_member(ctx):
    h = quiz_host(ctx, "quiz-fields")
    sid = h.route("/api/vexa/quiz/start", PRACTICE)["body"]["id"]
    starts = [
        ([], "body"),
        ({**PRACTICE, "topic": "t0"}, "body"),
        ({**PRACTICE, "mode": "exam"}, "mode"),
        ({**PRACTICE, "mode": "exam", "length": 0}, "mode"),
        ({"mode": "practice", "topicId": "t0", "length": 3}, "examId"),
        ({**PRACTICE, "length": 201}, "length"),
        ({**PRACTICE, "length": 2.5}, "length"),
        ({**PRACTICE, "durationMin": 30}, "durationMin"),
        ({**PRACTICE, "reveal": "never"}, "reveal"),
        ({**PRACTICE, "topicIds": ["t0"] * 201}, "topicIds"),
        ({"mode": "mock", "examId": "exam-TEST", "subjectId": "s0", "length": 5, "durationMin": 4}, "durationMin"),
        ({"mode": "random", "examId": "exam-TEST", "length": 5}, "subjectId"),
    ]
    for body, reason in starts:
        expect(h.route("/api/vexa/quiz/start", body), error(400, "invalid_field", reason), json.dumps(body)[:80])
    answers = [
        ({"index": 0}, "id"),
        ({"id": sid}, "index"),
        ({"id": sid, "index": -1}, "index"),
        ({"id": sid, "index": 0, "picks": ["a"] * 11}, "picks"),
        ({"id": sid, "index": 0, "submit": "yes"}, "submit"),
        ({"id": sid, "index": 0, "extra": 1}, "body"),
        ({"id": sid, "index": 99}, "index"),
        ({"id": sid, "index": 0, "current": 99}, "current"),
        ({"id": sid, "index": 0, "picks": ["not-an-option"]}, "picks"),
        ({"id": sid, "index": 0, "submit": True}, "picks"),
    ]
    for body, reason in answers:
        expect(h.route("/api/vexa/quiz/answer", body), error(400, "invalid_field", reason), json.dumps(body))
    expect(h.route("local/quiz", {"id": "x" * 65}), error(400, "invalid_field", "id"))
    expect(h.route("local/quiz", {"id": "not-a-session"}), error(404, "not_found"))
    # An id that names no local session goes to the backend as a guided quiz.
    expect(h.route("/api/vexa/quiz/answer", {"id": "no-such-session", "index": 0}), error(503, "offline"))
    h.close()


@case
def bookmarks_on_and_off(ctx):
    h = quiz_host(ctx, "bookmarks")
    sid = h.route("/api/vexa/quiz/start", PRACTICE)["body"]["id"]
    qid = h.route("local/quiz", {"id": sid})["body"]["items"][0]["id"]
    expect(h.route("/api/vexa/bookmark", {"questionId": qid, "on": True}), reply(200, {"ok": True}))
    expect(h.route("local/quiz", {"id": sid})["body"]["bookmarked"], [qid])
    row = lambda: h.call("test:get_row", {"kind": "bookmarks", "id": qid})
    expect(row(), {"questionId": qid, "createdAt": NOW, "updatedAt": NOW, "deletedAt": None}, "on")
    expect(h.call("test:set_now", {"now": NOW + 400}), None)  # the same second: the stamp still moves on
    expect(h.route("/api/vexa/bookmark", {"questionId": qid, "on": False}), reply(200, {"ok": True}))
    expect(h.route("local/quiz", {"id": sid})["body"]["bookmarked"], [])
    expect(row(), {"questionId": qid, "createdAt": NOW + 1000, "updatedAt": NOW + 1000, "deletedAt": NOW + 1000}, "off")
    expect(h.call("test:set_now", {"now": NOW + 5_678}), None)
    expect(h.route("/api/vexa/bookmark", {"questionId": qid, "on": True}), reply(200, {"ok": True}))
    expect(h.route("local/quiz", {"id": sid})["body"]["bookmarked"], [qid])
    # Back on after a removal: a new createdAt, every stamp cut down to a whole second.
    expect(row(), {"questionId": qid, "createdAt": NOW + 5_000, "updatedAt": NOW + 5_000, "deletedAt": None}, "on again")
    expect(h.route("/api/vexa/bookmark", {"questionId": "q-none", "on": True}), error(404, "not_found"))
    expect(h.route("/api/vexa/bookmark", {"questionId": qid}), error(400, "invalid_field", "on"))
    expect(h.route("/api/vexa/bookmark", {"questionId": "", "on": True}), error(400, "invalid_field", "questionId"))
    expect(h.route("/api/vexa/session-star", {"id": "no-such-row", "on": True}), error(404, "not_found"))
    expect(h.route("/api/vexa/session-star", {"on": True}), error(400, "invalid_field", "id"))
    h.close()


def answer_all(h, sid, wrong=False):
    """Answers every item of the session (the first options, or the last ones when wrong)."""
    view = h.route("local/quiz", {"id": sid})["body"]
    for i, item in enumerate(view["items"]):
        # The generator's keys: single "-o0", select_n "-o0" and "-o1", sata "-o0" and the last.
        q = item["id"]
        last = len(item["options"]) - 1
        key = {"single": [f"{q}-o0"], "select_n": [f"{q}-o0", f"{q}-o1"], "sata": [f"{q}-o0", f"{q}-o{last}"]}[item["type"]]
        if wrong:
            key = [f"{q}-o2"] if item["type"] != "select_n" else [f"{q}-o2", f"{q}-o3"]
        r = h.route("/api/vexa/quiz/answer", {"id": sid, "index": i, "picks": key, "submit": True})
        expect(r["status"], 200, f"answer {i}")
    return view


@case
def quizzes_finish_abandon_and_read_back(ctx):
    h = quiz_host(ctx, "finish")
    for mode, body in [("practice", PRACTICE),
                       ("random", {"mode": "random", "examId": "exam-TEST", "subjectId": "s0", "length": 4}),
                       ("mock", {"mode": "mock", "examId": "exam-TEST", "subjectId": "s1", "length": 5})]:
        sid = h.route("/api/vexa/quiz/start", body)["body"]["id"]
        answer_all(h, sid, wrong=True)
        h.call("test:set_now", {"now": NOW + 60_000})
        finished = h.route("/api/vexa/quiz/finish", {"id": sid, "tz": "Asia/Manila"})
        expect(finished["status"], 200, mode + " finish")
        v = finished["body"]
        expect(list(v), VIEW_KEYS, mode + ": finished view members in order")
        expect((v["status"], v["finishedAt"]), ("finished", NOW + 60_000), mode)
        expect(list(v["result"]), RESULT_KEYS, mode + ": result members in order")
        expect([list(t) for t in v["result"]["byTopic"]], [BY_TOPIC_KEYS] * len(v["result"]["byTopic"]),
               mode + ": byTopic members in order")
        expect((v["result"]["total"], v["result"]["answered"], v["result"]["durationMs"], v["result"]["passingPercent"]),
               (body["length"], body["length"], 60_000, 70), mode)
        # Finishing again answers the same view; the quiz screen reads it back.
        expect(h.route("/api/vexa/quiz/finish", {"id": sid}), finished, mode + " second finish")
        expect(h.route("local/quiz", {"id": sid}), finished, mode + " read back")
        # A finished session is no longer local for answers or abandons: they go to the backend.
        expect(h.route("/api/vexa/quiz/answer", {"id": sid, "index": 0}), error(503, "offline"))
        expect(h.route("/api/vexa/quiz/abandon", {"id": sid}), error(503, "offline"))
        h.call("test:set_now", {"now": NOW})
    # The last finished session can be starred; the synced row keeps whole-second stamps.
    h.call("test:set_now", {"now": NOW + 70_250})
    expect(h.route("/api/vexa/session-star", {"id": sid, "on": True}), reply(200, {"ok": True}))
    srow = h.call("test:get_row", {"kind": "sessions", "id": sid})
    expect((srow["starred"], srow["updatedAt"] % 1000, srow["updatedAt"] >= NOW + 70_000), (True, 0, True), "starred")
    before = srow["updatedAt"]
    expect(h.route("/api/vexa/session-star", {"id": sid, "on": True}), reply(200, {"ok": True}))
    expect(h.call("test:get_row", {"kind": "sessions", "id": sid})["updatedAt"], before, "already starred: unchanged")
    h.call("test:set_now", {"now": NOW})
    # Every answer above was wrong: a mistakes quiz now has a pool.
    mistakes = h.route("/api/vexa/quiz/start", {"mode": "mistakes", "examId": "exam-TEST", "length": 3})
    expect((mistakes["status"], list(mistakes["body"])), (200, ["id"]), "mistakes start")
    mid = mistakes["body"]["id"]
    answer_all(h, mid)
    done = h.route("/api/vexa/quiz/finish", {"id": mid})
    expect((done["status"], done["body"]["mode"], done["body"]["result"]["correct"]), (200, "mistakes", 3))
    # Abandon: the session leaves the local store's active sessions.
    sid = h.route("/api/vexa/quiz/start", PRACTICE)["body"]["id"]
    expect(h.route("/api/vexa/quiz/abandon", {"id": sid}), reply(200, {"ok": True}))
    expect(h.route("local/quiz", {"id": sid}), error(503, "offline"), "abandoned: not local any more")
    expect(h.route("/api/vexa/quiz/abandon", {}), error(400, "invalid_field", "id"))
    expect(h.route("/api/vexa/quiz/finish", {"id": "x" * 65}), error(400, "invalid_field", "id"))
    expect(h.route("/api/vexa/quiz/finish", {"id": "not-a-uuid"}), error(503, "offline"))
    # Resume: the body is refused as a whole; a row no device published is not found.
    for body in [{"sessionId": "s" * 161}, {"sessionId": "row-1", "replace": "yes"}, {}]:
        expect(h.route("/api/vexa/quiz/resume", body), error(400, "invalid_body"), json.dumps(body)[:40])
    expect(h.route("/api/vexa/quiz/resume", {"sessionId": "no-such-row"}), error(404, "not_found"))
    # A null replace is read as false, like a missing one.
    expect(h.route("/api/vexa/quiz/resume", {"sessionId": "no-such-row", "replace": None}), error(404, "not_found"))
    h.close()


@case
def settings_saved_and_read_back(ctx):
    h = quiz_host(ctx, "settings")
    expect(h.route("/api/vexa/settings", {"fields": {"dailyGoal": 25, "theme": "dark", "textScale": 1.234}}),
           reply(200, {"ok": True}))
    expect(h.route("local/settings"), reply(200, {"settings": {"dailyGoal": 25, "theme": "dark", "textScale": 1.23}}))
    for body, want in [
        ({"fields": {"dailyGoal": 0}}, error(400, "invalid_field", "dailyGoal")),
        ({"fields": {"dailyGoal": 12.5}}, error(400, "invalid_field", "dailyGoal")),
        ({"fields": {"theme": "dark", "colour": "red"}}, error(400, "invalid_field", "colour")),
        ({"fields": {"targetExamDate": "2026-02-30"}}, error(400, "invalid_field", "targetExamDate")),
        ({"reset_progress": False}, error(400, "invalid_body")),
        ({}, error(400, "invalid_body")),
    ]:
        expect(h.route("/api/vexa/settings", body), want, json.dumps(body))
    expect(h.route("local/settings")["body"]["settings"]["dailyGoal"], 25, "refusals change nothing")
    # A reset needs a sign-in within ten minutes (the test account signed in at start).
    expect(h.route("/api/vexa/settings", {"reset_progress": True}), reply(200, {"ok": True}))
    h.call("test:set_now", {"now": NOW + 600_001})
    expect(h.route("/api/vexa/settings", {"reset_progress": True}), error(403, "reauth_required"))
    # The active exam: an installed exam is chosen and carried into the synced settings.
    expect(h.route("local/active-exam", {}), error(400, "invalid_body"))
    expect(h.route("local/active-exam", {"exam": "exam-NONE"}), error(404, "not_found"))
    expect(h.route("local/active-exam", {"exam": "exam-TEST"}), reply(200, {"ok": True}))
    settings = h.route("local/settings")["body"]["settings"]
    expect(settings.get("activeExamCode"), "TEST")
    assert "activeExamId" not in settings, settings
    expect(h.route("local/first-run-done"), reply(200, {"ok": True}))
    expect(h.route("local/first-run"), reply(200, {"done": True}))
    h.close()


@case
def seed_and_clock_make_runs_repeatable(ctx):
    views = []
    for run in ("a", "b"):
        h = quiz_host(ctx, "seed-" + run)
        sid = h.route("/api/vexa/quiz/start", PRACTICE)["body"]["id"]
        views.append(h.route("local/quiz", {"id": sid})["body"])
        h.close()
    expect(views[0], views[1], "same seed and clock, same session")


class Skip(Exception):
    pass


class Ctx:
    def __init__(self, exe, bundle_gen, root):
        self.exe = exe
        self.bundle_gen = bundle_gen
        self.root = root

    def tmp(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--headless", required=True)
    ap.add_argument("--bundle-gen", required=True)
    ap.add_argument("-k", default="")
    a = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory(prefix="vexa-headless-") as root:
        ctx = Ctx(a.headless, a.bundle_gen, root)
        for fn in CASES:
            if a.k and a.k not in fn.__name__:
                continue
            try:
                fn(ctx)
                print(f"ok      {fn.__name__}")
            except Skip as s:
                print(f"skipped {fn.__name__}: {s}")
            except Exception:
                failed += 1
                print(f"FAILED  {fn.__name__}")
                traceback.print_exc()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
