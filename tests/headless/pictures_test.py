#!/usr/bin/env python3
"""Black-box tests of the user's pictures and the first sync through vexa-headless, against the
fake backend: the "vexa-blob" scheme's answers, a damaged picture asked for again, question and
handout reports, and the first sync with its progress, pictures and suggested exam.

usage: pictures_test.py --headless PATH --fake-server PATH --fake-state DIR [filter]"""

import base64
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from account_test import ANA, expect, run_cases, sign_in  # noqa: E402

CASES = []


def case(fn):
    CASES.append(fn)
    return fn


def png(tag):
    """A small valid PNG whose pixels depend on `tag`."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes([(tag * 7 + x) % 256 for x in range(3 * 4)]) for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def signed_in_host(ctx):
    fake = ctx.fake()
    d = ctx.dir()
    host = ctx.host(d, fake.env())
    sign_in(host)
    host.dir = d
    return fake, host


def route(host, path, body):
    return host.call("app_call", {"path": path, "body": body})


def blob(host, url):
    return host.call("test:blob", {"url": url})


def fresh_sync(host):
    """A whole sync cycle that started after this call (waits out one that was running)."""
    while True:
        status = host.call("sync_now")
        if not status["running"]:
            return host.call("sync_now")
        while host.event("sync-status")["running"]:
            pass


def events_named(host, name):
    out = []
    while not host.events.empty():
        e = host.events.get()
        if e["event"] == name:
            out.append(e["payload"])
    return out


def saved_deck_picture(host):
    deck = route(host, "/api/vexa/library/op", {"op": "deck.create", "title": "Deck", "subjectName": "S"})
    expect(deck["status"], 200, "deck created")
    deck_id = deck["body"]["id"]
    data = png(1)
    saved = route(host, "/api/vexa/library/image", {"kind": "deck", "id": deck_id,
                                                      "data": base64.b64encode(data).decode()})
    expect(saved["status"], 200, "picture saved")
    return saved["body"]["path"], data


@case
def blob_scheme_serves_the_signed_in_users_pictures_and_404s_the_rest(ctx):
    fake, host = signed_in_host(ctx)
    path, data = saved_deck_picture(host)
    ok = blob(host, "vexa-blob://localhost/deck/" + path)
    expect(ok["status"], 200)
    expect(ok["headers"], [["Content-Type", "image/png"], ["Cache-Control", "no-store"],
                           ["X-Content-Type-Options", "nosniff"]])
    expect(bytes.fromhex(ok["body_hex"]), data, "the plain picture")
    for url in ("vexa-blob://localhost//deck/" + path, "vexa-blob://localhost/deck/" + path + "?v=3"):
        expect(blob(host, url)["status"], 200, url)
    owner, name = path.split("/")
    for url in ("vexa-blob://localhost/deck", "vexa-blob://localhost/", "vexa-blob://localhost/quiz/" + path,
                "vexa-blob://localhost/Deck/" + path, "vexa-blob://localhost/deck/" + path.upper(),
                "vexa-blob://localhost/deck/" + owner + "/../" + name, "vexa-blob://localhost/deck/" + owner + "%2F" + name,
                "vexa-blob://localhost/attachment/" + path, "vexa-blob://other/deck/" + path,
                "vexa-blob://localhost:1/deck/" + path):
        got = blob(host, url)
        expect((got["status"], got["size"], got["headers"]), (404, 0, []), url)
    host.call("account_sign_out")
    expect(blob(host, "vexa-blob://localhost/deck/" + path)["status"], 404, "signed out")


@case
def a_damaged_picture_is_asked_for_again_and_a_deleted_one_is_not(ctx):
    fake, host = signed_in_host(ctx)
    path, _ = saved_deck_picture(host)
    file = os.path.join(host.dir, "data", "accounts", ANA, "pictures", "deck", path)
    with open(file, "r+b") as f:
        f.seek(40)
        f.write(b"\x00\x01\x02")
    expect(blob(host, "vexa-blob://localhost/deck/" + path)["status"], 404, "damaged")
    # The next sync run tries the download (the backend never had it) and counts it as pending.
    status = fresh_sync(host)
    expect(status["last"]["pending_pictures"], 1, "pending again")
    downloads = fake.requests("/v1/premium-blobs-download")
    assert len(downloads) >= 1, "the download was tried"
    os.remove(file)
    expect(blob(host, "vexa-blob://localhost/deck/" + path)["status"], 404, "deleted")


@case
def reports_are_sent_queued_or_refused(ctx):
    fake, host = signed_in_host(ctx)
    question = {"questionId": "q1", "examId": "e1", "contentVersion": 1, "reason": "other", "comment": " a "}
    expect(route(host, "/api/vexa/report", question), {"status": 200, "body": {"ok": True}})
    sent = fake.requests("/v1/report-question")[-1]["body_json"]
    expect(sent, {"question_id": "q1", "exam_id": "e1", "content_version": 1, "reason": "other", "comment": "a"})
    expect(route(host, "/api/vexa/report", dict(question, reason="spam")),
           {"status": 400, "body": {"error": "invalid_body"}})
    handout = {"handoutId": "h1", "blockId": "b1", "blockHash": "ab", "docHash": "cd", "contentVersion": 2,
               "target": "page", "reason": "other"}
    expect(route(host, "/api/vexa/report-handout", handout), {"status": 200, "body": {"ok": True}})
    expect(route(host, "/api/vexa/report-handout", handout), {"status": 200, "body": {"ok": True, "already": True}})
    # Refused by the backend: the page is not told it went through.
    fake.post("scripts", {"path": "/v1/report-question", "status": 400, "json": {"error": "bad_member"}})
    expect(route(host, "/api/vexa/report", dict(question, questionId="q2")),
           {"status": 422, "body": {"error": "rejected"}})
    # Not reachable now: queued, and the next sync run sends it.
    fake.post("scripts", {"path": "/v1/report-question", "status": 503, "json": {"error": "down"}})
    expect(route(host, "/api/vexa/report", dict(question, questionId="q3")),
           {"status": 200, "body": {"ok": True, "queued": True}})
    fresh_sync(host)
    last = fake.requests("/v1/report-question")[-1]
    expect((last["status"], last["body_json"]["question_id"]), (200, "q3"), "sent by the sync run")
    # The backend takes the report, then the connection closes before its answer: it went out once
    # (not again on a fresh connection), and the page is told it is queued, not that it was sent.
    expect(host.call("test:api", {"path": "/v1/app-config"})["status"], 200)  # a kept connection
    fake.post("scripts", {"path": "/v1/report-question", "pass": True, "drop": True})
    expect(route(host, "/api/vexa/report", dict(question, questionId="q4")),
           {"status": 200, "body": {"ok": True, "queued": True}})
    expect([r["body_json"]["question_id"] for r in fake.requests("/v1/report-question")].count("q4"), 1,
           "the report reached the backend once")


def seed_pictured_cards(fake, count):
    pictures = [png(i) for i in range(count)]
    shas = fake.post("sync/blobs", {"user_id": ANA, "b64": [base64.b64encode(p).decode() for p in pictures]})["shas"]
    rows = []
    for i, sha in enumerate(shas):
        rows.append({"kind": "flashcards", "id": "c%d" % i,
                     "data": {"id": "c%d" % i, "deckId": "d1", "front": "f", "back": "b", "updatedAt": 1700000000000,
                              "_files": {"d1/p%02d.png" % i: {"$blob": sha}}}})
    fake.post("sync/rows", {"user_id": ANA, "rows": rows})
    return pictures


@case
def first_sync_brings_data_and_pictures_and_suggests_the_only_exam(ctx):
    fake, host = signed_in_host(ctx)
    fake.post("seed", {"exams": [{"code": "EX1", "id": "exam-EX1", "name": "Exam One", "short_name": "EX1",
                                  "bundles": []}]})
    pictures = seed_pictured_cards(fake, 20)
    events_named(host, "first-run-progress")
    reply = host.call("first_sync")
    expect(reply, {"result": "ok", "pendingPictures": 0, "suggestedExam": "EX1"})
    progress = events_named(host, "first-run-progress")
    expect(progress[0], {"phase": "data", "done": 0, "total": 0}, "data first")
    pictures_progress = [p for p in progress if p["phase"] == "pictures"]
    expect(pictures_progress[-1], {"phase": "pictures", "done": 20, "total": 20}, "all pictures")
    got = blob(host, "vexa-blob://localhost/deck/d1/p07.png")
    expect(bytes.fromhex(got["body_hex"]), pictures[7], "served from this device's store")


@case
def first_sync_waits_out_a_rate_limit_and_signed_out_is_a_gate(ctx):
    fake, host = signed_in_host(ctx)
    seed_pictured_cards(fake, 3)
    fake.post("scripts", {"path": "/v1/premium-blobs-download", "status": 429, "headers": {"retry-after": "0"},
                          "json": {"error": "rate_limited"}})
    reply = host.call("first_sync")
    expect((reply["result"], reply["pendingPictures"]), ("ok", 0), "finished after the wait")
    host.call("account_sign_out")
    events_named(host, "first-run-progress")
    expect(host.call("first_sync"), {"result": "gate", "pendingPictures": 0, "suggestedExam": None})
    expect(events_named(host, "first-run-progress"), [{"phase": "data", "done": 0, "total": 0}], "only the data step")


if __name__ == "__main__":
    sys.exit(run_cases(CASES))
