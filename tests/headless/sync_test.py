#!/usr/bin/env python3
"""Black-box tests of sync between devices through vexa-headless: two data folders signed in as one
user to one fake backend, with faults scripted through the fake's control plane; and the headless
host ended again and again while a reply is still on its way.

- pushes that meet: the later edit wins everywhere, also when the backend answers the earlier
  device's version under "merged";
- a 2xx push reply that is not a JSON object is a failed request: nothing counts as pushed;
- a push whose answer is lost (the connection closed after the backend took it) reaches the
  backend again on another connection, once on each, and the backend keeps one copy of the row;
- a pull page with rows that cannot be read: the rows are set aside and counted, the rest is
  applied, and the local changes are pushed (also when the page cannot be read at all);
- a reply held past the end of the host's input: the host still exits 0, every time;
- three devices whose clocks run a day and half an hour ahead, right, and a day and half an hour
  behind (and 23 h 30 min off): the later rename wins everywhere, a progress reset made on any of
  them is kept and prunes the older sessions on the others, and the devices settle (a run then
  pushes nothing);
- a device whose clock was set back a day, ahead a day, a year ahead and back, or that starts
  again a year ahead knowing no server time, renames a deck and its next pull fails (a 500, a
  captive portal's page, every pull): its rename is kept everywhere, no stamp reaches the backend
  more than a minute past its clock, a later rename on the other device still wins, and the
  devices settle.

usage: sync_test.py --headless PATH --fake-server PATH --fake-state DIR [--iterations N] [filter]"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hosting  # noqa: E402
from account_test import ANA, expect, run_cases, sign_in, sync_settled  # noqa: E402

CASES = []
PULL = "/v1/premium-sync-pull"
PUSH = "/v1/premium-sync-push"


def case(fn):
    CASES.append(fn)
    return fn


def two_devices(ctx):
    """One fake and two hosts, each with its own data folder, signed in as the same user."""
    fake = ctx.fake()
    hosts = []
    for _ in range(2):
        host = ctx.host(ctx.dir(), fake.env())
        sign_in(host)
        sync_settled(host)
        hosts.append(host)
    return fake, hosts


def one_sync(host):
    """The status after one whole sync cycle that started after this call."""
    while True:
        status = host.call("sync_now")
        if not status["running"]:
            return status
        while host.event("sync-status")["running"]:
            pass


def library(host, body):
    reply = host.call("app_call", {"path": "/api/vexa/library/op", "body": body})
    expect(reply["status"], 200, "library op %s" % body["op"])
    return reply["body"]


def new_deck(host, title):
    return library(host, {"op": "deck.create", "title": title, "subjectName": "S"})["id"]


def rename(host, deck, title):
    library(host, {"op": "item.rename", "kind": "deck", "id": deck, "title": title})


def row(host, kind, row_id):
    return host.call("test:get_row", {"kind": kind, "id": row_id})


def held(fake, kind, row_id):
    """The data of the row as the backend holds it, or None."""
    for r in fake.control("GET", "sync/state?user_id=" + ANA)["rows"]:
        if r["kind"] == kind and r["id"] == row_id:
            return r["data"]
    return None


@case
def the_later_edit_wins_when_the_earlier_one_reaches_the_backend_first(ctx):
    fake, (a, b) = two_devices(ctx)
    deck = new_deck(a, "Deck")
    one_sync(a)
    one_sync(b)
    expect(row(b, "flashcardDecks", deck)["title"], "Deck", "both devices hold the deck")
    # Offline, B renames first and A five seconds later.
    now = int(time.time() * 1000)
    b.call("test:set_now", {"now": now})
    a.call("test:set_now", {"now": now + 5000})
    rename(b, deck, "B-earlier")
    rename(a, deck, "A-later")
    # A's push is held at the backend while B syncs completely; then the backend keeps B's version
    # (written after the cursor A sent) and answers it under "merged".
    fake.post("scripts", {"path": PUSH, "wait": "hold-a", "pass": True})
    held_sync = a.send("sync_now")
    expect(fake.post("wait", {"gate_waiting": {"gate": "hold-a", "count": 1}, "timeout_ms": 30000}), {"ok": True})
    one_sync(b)
    expect(held(fake, "flashcardDecks", deck)["title"], "B-earlier", "B's rename reached the backend first")
    fake.control("POST", "gates/hold-a/open")
    a.answer(held_sync)
    expect(held(fake, "flashcardDecks", deck)["title"], "B-earlier", "the backend kept B's version over A's push")
    for _ in range(2):
        one_sync(a)
        one_sync(b)
    expect((row(a, "flashcardDecks", deck)["title"], row(b, "flashcardDecks", deck)["title"],
            held(fake, "flashcardDecks", deck)["title"]), ("A-later",) * 3, "the later edit everywhere")


@case
def a_push_reply_that_is_not_a_json_object_pushes_nothing(ctx):
    fake, (a, b) = two_devices(ctx)
    replies = [
        ("a captive portal's page", {"headers": {"content-type": "text/html"}, "text": "<html><body>Sign in to the Wi-Fi</body></html>"}),
        ("an empty body", {"text": ""}),
        ("a body cut short", {"headers": {"content-type": "application/json"}, "text": '{"rejected": [], "merg'}),
        ("a JSON text that is not an object", {"json": ["rejected"]}),
    ]
    for n, (what, reply) in enumerate(replies):
        deck = new_deck(a, "Deck %d" % n)
        fake.post("scripts", dict(reply, path=PUSH, status=200))
        expect(one_sync(a)["last"], {"state": "failed", "issue": "transient"}, what + ": the run failed")
        expect(held(fake, "flashcardDecks", deck), None, what + ": not at the backend")
        last = one_sync(a)["last"]
        expect((last["state"], last["pushed"] >= 1), ("ok", True), what + ": pushed by the next run")
        one_sync(b)
        expect(row(b, "flashcardDecks", deck)["title"], "Deck %d" % n, what + ": the other device has it")


@case
def a_push_whose_answer_is_lost_reaches_the_backend_again_and_is_kept_once(ctx):
    fake, (a, b) = two_devices(ctx)
    deck = new_deck(a, "Lost answer")
    expect(a.call("test:api", {"path": "/v1/app-config"})["status"], 200)  # a kept connection
    pushes = len(fake.requests(PUSH))
    # The backend takes the push, then the kept connection closes before its answer: the push goes
    # out again on a fresh connection, and the run goes through.
    fake.post("scripts", {"path": PUSH, "pass": True, "drop": True})
    last = one_sync(a)["last"]
    expect((last["state"], last["pushed"]), ("ok", 1), "the run went through")
    sent = fake.requests(PUSH)[pushes:]
    expect([[r["id"] for r in p["body_json"]["rows"]] for p in sent], [[deck], [deck]], "the push and its copy")
    expect(len({p["conn"] for p in sent}), 2, "the copy on a fresh connection")
    # Lost on every connection: each kept one carries a copy once, a new one carries it once, and
    # the run fails; the next run sends it again.
    rename(a, deck, "Lost twice")
    pushes = len(fake.requests(PUSH))
    fake.post("scripts", {"path": PUSH, "pass": True, "drop": True, "times": 50})
    expect(one_sync(a)["last"], {"state": "failed", "issue": "offline"}, "the run says the push failed")
    sent = fake.requests(PUSH)[pushes:]
    conns = [p["conn"] for p in sent]
    assert 2 <= len(sent) < 50 and len(set(conns)) == len(conns), "one copy a connection: %s" % conns
    fake.control("DELETE", "scripts")
    expect(held(fake, "flashcardDecks", deck)["title"], "Lost twice", "the backend has the rename")
    # The next run goes through: its pull finds the rename at the backend already (or it pushes
    # it again), and nothing of it is left to push after.
    expect(one_sync(a)["last"]["state"], "ok", "the next run goes through")
    last = one_sync(a)["last"]
    expect((last["state"], last["pushed"], last["would_push"]), ("ok", 0, 0), "nothing left to push")
    rows = [r for r in fake.control("GET", "sync/state?user_id=" + ANA)["rows"] if r["id"] == deck]
    expect([r["data"]["title"] for r in rows], ["Lost twice"], "the backend holds one copy of the row")
    one_sync(b)
    expect(row(b, "flashcardDecks", deck)["title"], "Lost twice", "the other device has it")


def nested(depth):
    return "[" * depth + "]" * depth


def wire_row(row_id, data_text, seq):
    return '{"kind":"bookmarks","id":"%s","data":{"questionId":"%s",%s},"seq":%d}' % (row_id, row_id, data_text, seq)


@case
def unreadable_rows_of_a_pull_page_are_set_aside_and_the_push_still_runs(ctx):
    fake, (a, b) = two_devices(ctx)
    epoch = fake.control("GET", "sync/state?user_id=" + ANA)["epoch"]
    # The backend serves a page with rows no reader can take (nested 200 deep, a lone surrogate
    # escape, a number out of range) for as long as it is asked.
    rows = [wire_row("readable", '"updatedAt":1', 1), wire_row("deep", '"n":' + nested(200), 2),
            wire_row("lone", '"note":"\\ud800"', 3), wire_row("huge", '"n":1e400', 4),
            '{"kind":"bookmarks","data":{"n":1e400},"seq":5}']
    page = '{"epoch":%d,"rows":[%s],"cursor":0,"has_more":false}' % (epoch, ",".join(rows))
    deck = new_deck(b, "Made while the page is served")
    fake.post("scripts", {"path": PULL, "times": -1, "headers": {"content-type": "application/json"}, "text": page})
    for _ in range(2):
        last = one_sync(b)["last"]
        expect((last["state"], last.get("unavailable")), ("ok", 3), "three rows set aside by their keys, one without a key")
    expect(row(b, "bookmarks", "readable"), {"questionId": "readable", "updatedAt": 1}, "the readable row is applied")
    expect(held(fake, "flashcardDecks", deck)["title"], "Made while the page is served", "the local change is pushed")

    # A page that can never be read at all ends every pull there; each run's push phase still
    # sends what was made meanwhile.
    fake.control("DELETE", "scripts")
    fake.post("scripts", {"path": PULL, "times": -1, "headers": {"content-type": "text/html"},
                          "text": "<html>proxy error</html>"})
    made = {deck: "Made while the page is served"}
    for n in range(2):
        title = "Made while the pull fails %d" % n
        other = new_deck(b, title)
        made[other] = title
        expect(one_sync(b)["last"], {"state": "failed", "issue": "transient"}, "the pull did not go through")
        expect(held(fake, "flashcardDecks", other)["title"], title, "pushed all the same")

    fake.control("DELETE", "scripts")
    one_sync(a)
    for d, title in made.items():
        expect(row(a, "flashcardDecks", d)["title"], title, "the other device has " + title)


HOUR = 3_600_000


def devices_with_clocks(ctx, offsets):
    """One fake and a host per clock offset (ms off the real time; set before the sign-in, so the
    device signs in, writes and resets by its own clock), all signed in as the same user."""
    fake = ctx.fake()
    hosts = []
    for offset in offsets:
        host = ctx.host(ctx.dir(), fake.env())
        host.call("test:set_now", {"offset": offset})
        sign_in(host)
        sync_settled(host)
        hosts.append(host)
    return fake, hosts


def settle(fake, hosts, what):
    """Rounds of one sync per device until a round in which no device pushes anything and the
    backend's rows do not change (a write route's own background run may push during a round)."""
    for _ in range(5):
        seq = fake.control("GET", "sync/state?user_id=" + ANA)["seq"]
        pushed = []
        for h in hosts:
            last = one_sync(h)["last"]
            expect(last["state"], "ok", what + ": a run went through")
            pushed.append(last["pushed"])
        if not any(pushed) and fake.control("GET", "sync/state?user_id=" + ANA)["seq"] == seq:
            return
    raise AssertionError("%s: still pushing after five rounds (last round: %s)" % (what, pushed))


def reset_progress(host):
    reply = host.call("app_call", {"path": "/api/vexa/settings", "body": {"reset_progress": True}})
    expect(reply["status"], 200, "the reset is accepted")


def seed_sessions(fake, started):
    """Sessions rows written by the user's phone: id -> startedAt."""
    rows = [{"kind": "sessions", "id": sid, "data": {"id": sid, "startedAt": at, "updatedAt": at}}
            for sid, at in started.items()]
    fake.post("sync/rows", {"user_id": ANA, "device": "phone", "rows": rows})


def clocks_off_by(ctx, skew):
    fake, hosts = devices_with_clocks(ctx, (skew, 0, -skew))
    ahead, right, behind = hosts
    names = {id(ahead): "ahead", id(right): "right", id(behind): "behind"}

    # The phone's sessions, for the resets below to prune, and a deck.
    now = int(time.time() * 1000)
    sessions = {"s-old": now - 2 * skew - HOUR, "s-recent": now - 60_000, "s-kept": now + 3 * skew}
    seed_sessions(fake, sessions)
    deck = new_deck(right, "Deck")
    settle(fake, hosts, "the new deck and the phone's sessions")
    for h in hosts:
        expect(sorted(sid for sid in sessions if row(h, "sessions", sid)), sorted(sessions),
               names[id(h)] + " holds the phone's sessions")

    # A rename on the device ahead, pushed; then one on another device: the later one is kept.
    rename(ahead, deck, "Renamed ahead")
    one_sync(ahead)
    rename(right, deck, "Renamed later")
    settle(fake, hosts, "the renames")
    expect([row(h, "flashcardDecks", deck)["title"] for h in hosts] + [held(fake, "flashcardDecks", deck)["title"]],
           ["Renamed later"] * 4, "the later rename on every device and at the backend")

    # Resets made on each device in turn (each stamped later than the one before): each is kept
    # by every device and the backend, and the devices that pulled it drop the sessions started
    # at or before it.
    reset = None
    for who in (behind, right, ahead):
        if who is ahead:
            # A session started after the reset before, which the reset of the device ahead, once
            # moved back to the backend's time, lies after.
            sessions["s-late"] = reset + 1
            seed_sessions(fake, {"s-late": reset + 1})
            settle(fake, hosts, "the late session")
            for h in hosts:
                expect(row(h, "sessions", "s-late") is not None, True, names[id(h)] + " holds the late session")
            time.sleep(max(0.0, (reset + 1_500) / 1000 - time.time()))
        before = time.time() * 1000
        reset_progress(who)
        if who is not ahead:
            made = row(who, "userSettings", "1")["row"]["progressResetAt"]
            if who is behind:
                assert before - skew - 1000 <= made <= time.time() * 1000 - skew, ("the clock behind", before, made)
        settle(fake, hosts, "the reset on the device " + names[id(who)])
        reset = held(fake, "userSettings", "1")["row"]["progressResetAt"]
        if who is ahead:
            # Stamped by a clock a day ahead, moved back to the backend's time before it was pushed.
            assert sessions["s-late"] <= reset <= time.time() * 1000, (sessions["s-late"], reset)
            assert reset >= before - 1000, (before, reset)
        else:
            expect(reset, made, "the reset of the device %s at the backend" % names[id(who)])
        for h in hosts:
            expect(row(h, "userSettings", "1")["row"]["progressResetAt"], reset,
                   "the reset of the device %s on the device %s" % (names[id(who)], names[id(h)]))
            if h is who:
                continue  # the device that reset keeps its rows; it no longer counts them
            expect(sorted(sid for sid in sessions if row(h, "sessions", sid)),
                   sorted(sid for sid, at in sessions.items() if at > reset),
                   "the sessions on the device %s after the reset of the device %s" % (names[id(h)], names[id(who)]))

    for h in hosts:
        last = one_sync(h)["last"]
        expect((last["state"], last["pushed"]), ("ok", 0), "the next run of the device %s" % names[id(h)])


@case
def three_clocks_a_day_and_half_an_hour_apart(ctx):
    clocks_off_by(ctx, 24 * HOUR + HOUR // 2)


@case
def three_clocks_23_h_30_min_apart(ctx):
    clocks_off_by(ctx, 23 * HOUR + HOUR // 2)


DAY = 24 * HOUR
YEAR = 365 * DAY
# The times the backend's clock bounds: the engine moves them back before it pushes.
STAMPS = ("updatedAt", "deletedAt", "lastReview", "lastShownAt", "lastReadAt", "clearedAt", "progressResetAt")
SERVER_ERROR = {"path": PULL, "status": 500, "json": {"error": "internal"}}
PORTAL_PAGE = {"path": PULL, "headers": {"content-type": "text/html"}, "text": "<html><body>Sign in to the Wi-Fi</body></html>"}


def stamps_ahead(fake):
    """The stamps the backend holds more than 60 s past its clock: (kind, id, member, ms ahead)."""
    limit = time.time() * 1000 + 60_000
    found = []

    def walk(r, v):
        if isinstance(v, dict):
            for k, x in v.items():
                if k in STAMPS and isinstance(x, (int, float)) and not isinstance(x, bool) and x > limit:
                    found.append((r["kind"], r["id"], k, int(x - limit + 60_000)))
                else:
                    walk(r, x)
        elif isinstance(v, list):
            for x in v:
                walk(r, x)

    for r in fake.control("GET", "sync/state?user_id=" + ANA)["rows"]:
        walk(r, r["data"])
    return found


def titles(fake, hosts, deck):
    return [row(h, "flashcardDecks", deck)["title"] for h in hosts] + [held(fake, "flashcardDecks", deck)["title"]]


def clock_back_a_day(ctx, fake, a, fault):
    a.call("test:set_now", {"offset": -DAY})
    return a


def clock_ahead_a_day(ctx, fake, a, fault):
    a.call("test:set_now", {"offset": DAY})
    return a


def clock_a_year_ahead_then_set_right(ctx, fake, a, fault):
    a.call("test:set_now", {"offset": YEAR})
    expect(one_sync(a)["last"]["state"], "ok", "a run with the clock a year ahead")
    a.call("test:set_now", {"offset": 0})
    return a


def restarted_a_year_ahead_with_every_pull_failing(ctx, fake, a, fault):
    """A new process (no server time known) whose every pull fails from its start."""
    folder = a.folder
    a.close()
    fake.post("scripts", dict(fault, times=-1))
    again = ctx.host(folder, fake.env())
    again.folder = folder
    sync_settled(again)  # the start-up run, which fails at its pull
    again.call("test:set_now", {"offset": YEAR})
    return again


# (clock event on device A, fault of A's next pull, whether the fault lasts until lifted)
CLOCK_CASES = [
    (clock_back_a_day, SERVER_ERROR, False),
    (clock_back_a_day, PORTAL_PAGE, False),
    (clock_a_year_ahead_then_set_right, SERVER_ERROR, False),
    (restarted_a_year_ahead_with_every_pull_failing, SERVER_ERROR, True),
    (clock_ahead_a_day, SERVER_ERROR, False),
]


@case
def a_rename_after_a_clock_change_survives_a_failed_pull(ctx):
    """Device A's clock changes (or A starts again knowing no server time), A renames a deck that
    B renamed before, and A's next pull fails: the rename is kept everywhere, no stamp reaches the
    backend more than a minute past its clock, a later rename on B still wins, and the devices
    settle."""
    for event, fault, lasting in CLOCK_CASES:
        what = "%s, pull answered %s" % (event.__name__, fault.get("status", 200))
        fake = ctx.fake()
        hosts = []
        for _ in range(2):
            folder = ctx.dir()
            host = ctx.host(folder, fake.env())
            host.folder = folder
            sign_in(host)
            sync_settled(host)
            hosts.append(host)
        a, b = hosts
        deck = new_deck(b, "Deck")
        rename(b, deck, "B earlier")
        one_sync(b)
        one_sync(a)  # A's rename follows B's: A holds it
        expect(row(a, "flashcardDecks", deck)["title"], "B earlier", what + ": A holds B's rename")
        # Stamps are whole seconds, and B's may lie a second ahead of its clock (it follows the
        # deck's own): A's rename comes a little later, so that a stamp moved back to the
        # backend's time still follows B's.
        time.sleep(2)

        a = event(ctx, fake, a, fault)
        rename(a, deck, "A later")
        if not lasting:
            fake.post("scripts", fault)
        expect(one_sync(a)["last"], {"state": "failed", "issue": "transient"}, what + ": A's pull failed")
        expect(stamps_ahead(fake), [], what + ": stamps at the backend after that run")

        fake.control("DELETE", "scripts")
        settle(fake, (a, b), what)
        expect(titles(fake, (a, b), deck), ["A later"] * 3, what + ": A's rename on every device and at the backend")
        rename(b, deck, "B after")
        settle(fake, (a, b), what + ", B renamed again")
        expect(titles(fake, (a, b), deck), ["B after"] * 3, what + ": B's later rename everywhere")
        expect(stamps_ahead(fake), [], what + ": stamps at the backend in the end")
        for h in (a, b):
            h.close()
        ctx.hosts.clear()
        fake.stop()
        ctx.fakes.remove(fake)


@case
def the_host_exits_cleanly_with_a_reply_still_on_its_way(ctx):
    """Start and end the host again and again while the start-up catalogue request is held at the
    backend, releasing it as the host winds down: the network thread must be gone before the
    runtime's loop, whatever the moment the reply arrives."""
    fake = ctx.fake()
    token = fake.control("POST", "auth/session", {"user_id": ANA})["access_token"]
    env = fake.env(VEXA_TEST_ACCESS_TOKEN=token)
    data = ctx.dir()
    path = "/v1/list-available-exams"
    started = time.monotonic()
    for i in range(ctx.opts.iterations):
        gate = "late-%d" % i
        fake.post("scripts", {"path": path, "wait": gate, "json": {"exams": []}})
        host = hosting.Host([ctx.opts.headless, "--data-dir", data, "--test-account", ANA], env)
        ctx.hosts.append(host)
        expect(fake.post("wait", {"gate_waiting": {"gate": gate, "count": 1}, "timeout_ms": 30000}), {"ok": True},
               "run %d: the catalogue request is held" % i)
        host.proc.stdin.close()
        # The reply comes while the host is shutting down, at a different moment each time.
        time.sleep((i % 8) * 0.002)
        fake.control("POST", "gates/%s/open" % gate)
        rc = host.proc.wait(timeout=60)
        for t in host.readers:
            t.join(timeout=60)
        expect(rc, 0, "run %d: exit status (stderr: %s)" % (i, "\n".join(host.stderr_lines[-20:])))
        ctx.hosts.remove(host)
    print("  %d starts and ends in %.1f s" % (ctx.opts.iterations, time.monotonic() - started))


if __name__ == "__main__":
    sys.exit(run_cases(CASES, extra_args=(("--iterations", {"type": int, "default": 200}),)))
