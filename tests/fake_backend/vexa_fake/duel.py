"""Live duels: the lobby and ladder reads, a match's questions and actions, and the match's event
stream, against one scripted opponent.

A ranked "enqueue" pairs the caller at once with the scripted opponent. The match then runs on
the server clock: the opponent accepts `confirm_ms` after pairing; once both accepted, question 0
starts after the countdown; the opponent answers each question `answer_ms` after it starts
(correctly or not, by the script's `correct` list); a question is revealed when both answered or
its time ran out, and the next one starts after the reveal, the points stage and the countdown.
After the last reveal the match is finished, the ranked result moves the caller's stars, and the
ladder lists the caller. Every step is an event; a stream ("/v1/web-pvp-events") sends the events
after "since" as they happen, and ends with "done" once the match is over (or after
`STREAM_SECONDS`, when the client reconnects).

Friend challenges: "create_challenge" makes a fresh six-character code that lives
`challenge_ttl_ms`; its status is "waiting" until someone joins ("accepted", with the creator's
match), its time runs out ("expired") or the creator lets it go ("cancelled": a "release", or a
newer challenge of the same user). "accept_challenge" by another signed-in user, or the scripted
friend that the control plane sends to a code, turns it into an unranked match. Every match has
one signed-in player and the scripted opponent on the other side: when two signed-in users meet
through a code, each plays their own match against the script (named after the other user), and
a decline at the acceptance step calls off both.

Control plane: POST /__test/duel {"name", "tier", "stars", "confirm_ms", "answer_ms", "correct",
"decline", "rules", "challenge_ttl_ms", "label_style", "no_questions"} sets the scripted opponent
(and the rules, the challenges' lifetime, the questions' label style and whether the exam has
questions for duels) for the next matches and challenges; POST /__test/duel/friend {"code",
"delay_ms", "name", "tier", "stars"} makes the scripted friend join that code after the delay;
POST /__test/duel/challenge {"user_id", "exam", "ttl_ms"} creates a challenge as that user; GET
/__test/duel answers the matches and the challenges.
"""

import datetime
import json
import re
import secrets
import time
import uuid

from .common import Backend, field
from .core import HttpError, Reply

STREAM_SECONDS = 25
TICK_SECONDS = 0.05

DEFAULT_RULES = {"questionCount": 3, "perQuestionMs": 12000, "basePoints": 100, "speedPoints": 50,
                 "confirmMs": 20000, "countdownMs": 2000, "revealMs": 1500, "pointsMs": 1500,
                 "broadcastGraceMs": 6000}
DEFAULT_OPPONENT = {"name": "Kalaban Bot", "tier": 1, "stars": 2, "confirm_ms": 400, "answer_ms": 1500,
                    "correct": [True, False, True], "decline": False}
TIERS = ["Apprentice", "Adept", "Expert", "Master", "Grandmaster", "Luminary"]
LADDER_BOTS = [("Amihan", 4, 3, 40, 12), ("Bagwis", 3, 1, 31, 20), ("Dalisay", 2, 4, 22, 18),
               ("Liwayway", 1, 0, 9, 11)]
SEASON = 3
CHALLENGE_TTL_MS = 10 * 60 * 1000
CODE_LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"   # no O/0 or I/1 to misread
CODE_FORM = re.compile(r"[A-Z0-9]{6}")
DEFAULT_FRIEND = "Kaibigan"


def now_ms():
    return int(time.time() * 1000)


def iso(ms):
    if ms is None:
        return None
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).isoformat(
        timespec="milliseconds").replace("+00:00", "Z")


class Duel:
    def __init__(self, world):
        self.world = world
        self.backend = Backend(world)

    # -- state ---------------------------------------------------------------------------------
    def _state(self):
        return self.world.extra.setdefault("duel", {"matches": {}, "ranks": {}, "serial": 0,
                                                    "opponent": dict(DEFAULT_OPPONENT),
                                                    "rules": dict(DEFAULT_RULES), "challenges": {},
                                                    "challenge_ttl_ms": CHALLENGE_TTL_MS,
                                                    "label_style": "letter", "no_questions": False})

    def _rank(self, user_id, exam):
        ranks = self._state()["ranks"]
        return ranks.setdefault((user_id, exam), {"tier": 0, "stars": 0, "wins": 0, "losses": 0, "played": False})

    def _event(self, m, kind, **data):
        st = self._state()
        st["serial"] += 1
        at = "%012d" % st["serial"]
        event = {"id": "ev-%d" % st["serial"], "at": at, "now": now_ms(), "type": kind}
        event.update(data)
        m["events"].append(event)

    def _match(self, user, match_id):
        m = self._state()["matches"].get(match_id) if isinstance(match_id, str) else None
        if m is None or m["user_id"] != user["id"]:
            raise HttpError(404, {"error": "not_found"})
        return m

    def _start_question(self, m, index, at):
        rules = m["rules"]
        m["index"] = index
        m["starts_at"] = at
        m["deadline"] = at + rules["perQuestionMs"]
        m["answers"][index] = {}
        m["revealed"] = False
        self._event(m, "question", index=index, total=m["total"], startsAt=iso(at), deadline=iso(m["deadline"]))

    def _score(self, m, who, index):
        answer = m["answers"][index].get(who)
        rules = m["rules"]
        possible = rules["basePoints"] + rules["speedPoints"]
        correct = bool(answer) and answer["picks"] == [self._correct_id(index)]
        earned = 0
        if correct:
            left = max(0, m["deadline"] - answer["at"])
            earned = rules["basePoints"] + rules["speedPoints"] * left // rules["perQuestionMs"]
        key = "my_points" if who == "me" else "opp_points"
        m[key] += earned
        return {"earned": earned, "possible": possible, "isCorrect": correct, "delta": earned, "total": m[key]}

    def _finish(self, m, outcome, reason, i_left):
        m["status"] = "finished"
        m["outcome"], m["reason"], m["i_left"] = outcome, reason, i_left
        rank = None
        if m["ranked"]:
            r = self._rank(m["user_id"], m["exam"])
            before = (r["tier"], r["stars"])
            r["played"] = True
            if outcome == "me":
                r["wins"] += 1
                r["stars"] += 1
                if r["stars"] >= 5 and r["tier"] < 5:
                    r["tier"], r["stars"] = r["tier"] + 1, 0
            elif outcome == "opponent":
                r["losses"] += 1
                r["stars"] = max(0, r["stars"] - 1)
            rank = {"tierBefore": before[0], "tierAfter": r["tier"], "starsBefore": before[1], "starsAfter": r["stars"]}
        m["rank"] = rank
        self._event(m, "finished", outcome=outcome, reason=reason, iLeft=i_left, rank=rank)

    def _advance(self, m, now):
        """Moves the match along the server clock; every step leaves its event."""
        rules, opp = m["rules"], m["opponent_script"]
        if m["status"] == "pairing":
            if not m["opp_confirmed"] and now >= m["created"] + opp["confirm_ms"]:
                if opp["decline"]:
                    m["status"] = "abandoned"
                    self._event(m, "declined", byMe=False, reason="declined")
                    return
                m["opp_confirmed"] = True
                self._event(m, "confirm", opponent=True)
            if m["my_confirmed"] and m["opp_confirmed"]:
                m["status"] = "active"
                self._start_question(m, 0, now + rules["countdownMs"])
            elif now > m["confirm_deadline"]:
                m["status"] = "abandoned"
                self._event(m, "declined", byMe=False, reason="expired")
            return
        while m["status"] == "active":
            i = m["index"]
            answers = m["answers"][i]
            if "opp" not in answers and now >= m["starts_at"] + opp["answer_ms"]:
                correct = opp["correct"][i % len(opp["correct"])] if opp["correct"] else False
                pick = self._correct_id(i) if correct else "dq%d-o%d" % (i, (i + 1) % 4)
                answers["opp"] = {"picks": [pick], "at": m["starts_at"] + opp["answer_ms"]}
                self._event(m, "opponent-answered", index=i)
            if not m["revealed"]:
                if ("me" in answers and "opp" in answers) or now >= m["deadline"]:
                    me, them = self._score(m, "me", i), self._score(m, "opp", i)
                    m["revealed"] = True
                    m["reveal_end"] = now + rules["revealMs"] + rules["pointsMs"]
                    self._event(m, "reveal", index=i, correctIds=[self._correct_id(i)], me=me, opp=them,
                                revealMs=rules["revealMs"], pointsMs=rules["pointsMs"])
                return
            if now < m["reveal_end"]:
                return
            if i + 1 < m["total"]:
                self._start_question(m, i + 1, m["reveal_end"] + rules["countdownMs"])
                return
            mine, theirs = m["my_points"], m["opp_points"]
            outcome = "me" if mine > theirs else "opponent" if theirs > mine else "draw"
            self._finish(m, outcome, "score", False)

    @staticmethod
    def _correct_id(index):
        return "dq%d-o%d" % (index, index % 4)

    def _view(self, m):
        i = m["index"]
        return {"serverNow": now_ms(), "opponent": {k: m["opponent"][k] for k in ("name", "tier", "stars")},
                "status": m["status"], "ranked": m["ranked"], "total": m["total"],
                "confirmDeadline": iso(m["confirm_deadline"]), "myConfirmed": m["my_confirmed"],
                "oppConfirmed": m["opp_confirmed"], "index": i, "startsAt": iso(m.get("starts_at")),
                "deadline": iso(m.get("deadline")), "answered": i >= 0 and "me" in m["answers"].get(i, {}),
                "myPoints": m["my_points"], "oppPoints": m["opp_points"], "outcome": m.get("outcome"),
                "reason": m.get("reason"), "iLeft": m.get("i_left"), "rank": m.get("rank")}

    def _new_match(self, user, exam, ranked, opponent=None, now=None):
        """A match of `user` against the scripted opponent; `opponent` ({name, tier, stars}) names
        the side the script plays when it stands in for a friend."""
        st = self._state()
        opp = dict(st["opponent"])
        if opponent:
            opp.update(opponent)
        rules = dict(st["rules"])
        now = now_ms() if now is None else now
        mid = str(uuid.uuid4())
        st["matches"][mid] = {
            "id": mid, "user_id": user["id"], "exam": exam, "ranked": ranked, "rules": rules,
            "opponent": {"name": opp["name"], "tier": opp["tier"], "stars": opp["stars"]},
            "opponent_script": opp, "status": "pairing", "created": now,
            "confirm_deadline": now + rules["confirmMs"], "my_confirmed": False, "opp_confirmed": False,
            "index": -1, "total": rules["questionCount"], "answers": {}, "my_points": 0, "opp_points": 0,
            "events": [], "revealed": False, "recorded": False, "actions": [], "peer": None,
            "label_style": st["label_style"]}
        return mid

    def _busy(self, user_id, now):
        """Whether the user is in a match that is still pairing or being played (a match left
        alone is first caught up with the clock)."""
        for m in self._state()["matches"].values():
            if m["user_id"] != user_id:
                continue
            for _ in range(4 * m["total"] + 4):
                if m["status"] not in ("pairing", "active"):
                    break
                self._advance(m, now)
            if m["status"] in ("pairing", "active"):
                return True
        return False

    # -- friend challenges -----------------------------------------------------------------------
    def _new_code(self):
        taken = self._state()["challenges"]
        while True:
            code = "".join(secrets.choice(CODE_LETTERS) for _ in range(6))
            if code not in taken:
                return code

    def _create_challenge(self, user, exam, ttl_ms, now):
        st = self._state()
        for c in st["challenges"].values():
            if c["user_id"] == user["id"]:
                self._settle(c, now)
                if c["status"] == "waiting":
                    c["status"] = "cancelled"
        code = self._new_code()
        st["challenges"][code] = {"code": code, "user_id": user["id"], "exam": exam, "created": now,
                                  "expires": now + ttl_ms, "status": "waiting", "friend": None,
                                  "joined_by": None, "matches": {}}
        return st["challenges"][code]

    def _side(self, user, exam):
        r = self._rank(user["id"], exam)
        return {"name": user.get("name") or "Kalaban", "tier": r["tier"], "stars": r["stars"]}

    def _settle(self, c, now):
        """Brings a waiting challenge up to `now`: the scripted friend joins when its time came
        before the challenge's end; otherwise the challenge expires at its end."""
        if c["status"] != "waiting":
            return
        friend = c["friend"]
        if friend is not None and friend["at"] <= now and friend["at"] < c["expires"]:
            creator = self.world.users.get(c["user_id"])
            if creator is None:
                c["status"] = "cancelled"
                return
            side = {k: friend[k] for k in ("name", "tier", "stars")}
            c["matches"][c["user_id"]] = self._new_match(creator, c["exam"], False, side, now=friend["at"])
            c["status"], c["joined_by"] = "accepted", {"scripted": True, "name": friend["name"]}
        elif now >= c["expires"]:
            c["status"] = "expired"

    def _join(self, user, c, now):
        """A signed-in user takes a challenge: its outcome word, and the user's match when matched."""
        self._settle(c, now)
        if c["status"] == "expired":
            return "expired", None
        if c["status"] != "waiting":
            return "not_found", None
        if c["user_id"] == user["id"]:
            return "self", None
        if self._state()["no_questions"]:
            return "no_questions", None
        if self._busy(user["id"], now):
            return "busy", None
        creator = self.world.users.get(c["user_id"])
        if creator is None:
            c["status"] = "cancelled"
            return "not_found", None
        for other in self._state()["challenges"].values():
            if other["user_id"] == user["id"] and other["status"] == "waiting":
                other["status"] = "cancelled"
        mine = self._new_match(user, c["exam"], False, self._side(creator, c["exam"]), now=now)
        theirs = self._new_match(creator, c["exam"], False, self._side(user, c["exam"]), now=now)
        matches = self._state()["matches"]
        matches[mine]["peer"], matches[theirs]["peer"] = theirs, mine
        c["matches"] = {user["id"]: mine, creator["id"]: theirs}
        c["status"], c["joined_by"] = "accepted", {"user_id": user["id"], "name": user.get("name")}
        return "matched", mine

    @staticmethod
    def _code(body):
        code = body.get("code")
        code = code.strip().upper() if isinstance(code, str) else None
        if code is None or not CODE_FORM.fullmatch(code):
            raise HttpError(400, {"error": "invalid_field", "reason": "code"})
        return code

    # -- endpoints -----------------------------------------------------------------------------
    def register(self, app):
        app.route("GET", "/v1/web-pvp", self.lobby)
        app.route("GET", "/v1/web-pvp-ladder", self.ladder)
        app.route("POST", "/v1/web-pvp-question", self.question)
        app.route("POST", "/v1/web-pvp-action", self.action)
        app.route("POST", "/v1/web-pvp-events", self.events)
        app.route("POST", "/__test/duel", self.script)
        app.route("GET", "/__test/duel", self.matches)
        app.route("POST", "/__test/duel/friend", self.friend)
        app.route("POST", "/__test/duel/challenge", self.challenge)

    def _exam(self, req):
        exam = req.param("exam") or ""
        if not exam:
            raise HttpError(400, {"error": "invalid_request", "reason": "exam"})
        return exam

    def _me(self, user, exam):
        r = self._rank(user["id"], exam)
        return {"tier": r["tier"], "stars": r["stars"], "rank": self._place(user["id"], exam),
                "seasonOrdinal": SEASON, "seasonEndsAt": iso(now_ms() + 30 * 3600 * 1000)}

    def _entries(self, user_id, exam):
        rows = [{"name": n, "tier": t, "stars": s, "wins": w, "losses": lo, "me": False}
                for (n, t, s, w, lo) in LADDER_BOTS]
        r = self._rank(user_id, exam)
        if r["played"]:
            name = (self.world.users.get(user_id) or {}).get("name") or "You"
            rows.append({"name": name, "tier": r["tier"], "stars": r["stars"], "wins": r["wins"],
                         "losses": r["losses"], "me": True})
        rows.sort(key=lambda e: (-e["tier"], -e["stars"], not e["me"]))
        for i, e in enumerate(rows):
            e["rank"] = i + 1
        return [{k: e[k] for k in ("rank", "name", "tier", "stars", "wins", "losses", "me")} for e in rows]

    def _place(self, user_id, exam):
        for e in self._entries(user_id, exam):
            if e["me"]:
                return e["rank"]
        return None

    def lobby(self, req):
        user = self.backend.user(req)
        exam = self._exam(req)
        with self.world.lock:
            return Reply.json(200, {"enabled": True, "rules": dict(self._state()["rules"]),
                                    "rank": self._me(user, exam), "access": {"premium": True}})

    def ladder(self, req):
        user = self.backend.user(req)
        exam = self._exam(req)
        with self.world.lock:
            return Reply.json(200, {"entries": self._entries(user["id"], exam), "me": self._me(user, exam),
                                    "access": {"premium": True}})

    def question(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        with self.world.lock:
            m = self._match(user, body.get("match_id"))
            self._advance(m, now_ms())
            index = body.get("index")
            if not isinstance(index, int) or index < 0 or index >= m["total"]:
                raise HttpError(400, {"error": "invalid_body", "reason": "index"})
            if index > m["index"] or (index == m["index"] and now_ms() < m["starts_at"] - 1000):
                raise HttpError(409, {"error": "too_early"})
        options = [{"id": "dq%d-o%d" % (index, j), "text": "Choice %s for round %d" % ("ABCD"[j], index + 1),
                    "images": []} for j in range(4)]
        return Reply.json(200, {"type": "single", "selectCount": 1, "labelStyle": m["label_style"],
                                "subject": "Fundamentals of Nursing",
                                "stem": "Round %d: which choice is the right one? (It is %s.)"
                                        % (index + 1, "ABCD"[index % 4]),
                                "stemImages": [], "options": options})

    def action(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        action = field(body, "action", "str")
        with self.world.lock:
            now = now_ms()
            st = self._state()
            if action == "admission":
                return Reply.json(200, {"admitted": True, "sessionToken": "st-" + str(uuid.uuid4()), "ahead": 0})
            if action == "release":
                # Letting the duel session go calls off the user's challenge still waiting.
                for c in st["challenges"].values():
                    if c["user_id"] == user["id"]:
                        self._settle(c, now)
                        if c["status"] == "waiting":
                            c["status"] = "cancelled"
                return Reply.json(200, {"ok": True})
            if action in ("heartbeat", "broadcast", "advance"):
                if action == "advance" and isinstance(body.get("match_id"), str):
                    self._advance(self._match(user, body["match_id"]), now)
                return Reply.json(200, {"ok": True})
            if action == "enqueue":
                exam = field(body, "exam", "str")
                if st["no_questions"]:
                    return Reply.json(200, {"status": "no_questions"})
                mid = self._new_match(user, exam, True)
                return Reply.json(200, {"status": "matched", "matchId": mid,
                                        "opponentName": st["matches"][mid]["opponent"]["name"]})
            if action == "create_challenge":
                exam = field(body, "exam", "str")
                if st["no_questions"]:
                    raise HttpError(409, {"error": "no_questions"})
                c = self._create_challenge(user, exam, st["challenge_ttl_ms"], now)
                return Reply.json(200, {"code": c["code"], "expiresAt": iso(c["expires"])})
            if action == "challenge_status":
                c = st["challenges"].get(self._code(body))
                if c is None or c["user_id"] != user["id"]:
                    raise HttpError(404, {"error": "not_found"})
                self._settle(c, now)
                out = {"status": c["status"], "expiresAt": iso(c["expires"])}
                mid = c["matches"].get(user["id"])
                if c["status"] == "accepted" and mid:
                    out.update(matchId=mid, opponentName=st["matches"][mid]["opponent"]["name"])
                return Reply.json(200, out)
            if action == "accept_challenge":
                c = st["challenges"].get(self._code(body))
                if c is None:
                    return Reply.json(200, {"status": "not_found"})
                status, mid = self._join(user, c, now)
                if mid is None:
                    return Reply.json(200, {"status": status})
                return Reply.json(200, {"status": "matched", "matchId": mid,
                                        "opponentName": st["matches"][mid]["opponent"]["name"]})
            m = self._match(user, body.get("match_id"))
            m["actions"].append(action)
            if action == "confirm":
                if body.get("accept") is not True:
                    m["status"] = "abandoned"
                    self._event(m, "declined", byMe=True, reason="declined")
                    peer = st["matches"].get(m["peer"]) if m["peer"] else None
                    if peer is not None and peer["status"] == "pairing":
                        peer["status"] = "abandoned"
                        self._event(peer, "declined", byMe=False, reason="declined")
                    return Reply.json(200, {"ok": True})
                if m["status"] not in ("pairing", "active"):
                    return Reply.json(200, {"status": "gone"})
                m["my_confirmed"] = True
                self._advance(m, now)
                return Reply.json(200, {"ok": True})
            self._advance(m, now)
            if action == "view":
                return Reply.json(200, self._view(m))
            if action == "submit":
                answers = m["answers"].get(m["index"], {})
                if m["status"] != "active" or body.get("index") != m["index"] or "me" in answers \
                        or m["revealed"] or now < m["starts_at"]:
                    raise HttpError(409, {"error": "answer_rejected"})
                picks = body.get("picks") if isinstance(body.get("picks"), list) else []
                answers["me"] = {"picks": [p for p in picks if isinstance(p, str)], "at": now}
                self._advance(m, now)
                return Reply.json(200, {"ok": True})
            if action == "forfeit":
                if m["status"] == "active":
                    self._finish(m, "opponent", "forfeit", True)
                return Reply.json(200, {"ok": True})
            if action == "record":
                m["recorded"] = True
                return Reply.json(200, {"ok": True})
            raise HttpError(400, {"error": "invalid_action"})

    def events(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        since = body.get("since") if isinstance(body.get("since"), str) else ""
        with self.world.lock:
            m = self._match(user, body.get("match_id"))

        def sse(name, data):
            return ("event: %s\ndata: %s\n\n" % (name, json.dumps(data, separators=(",", ":")))).encode()

        def stream():
            cursor = since
            yield sse("sync", {"now": now_ms(), "cursor": cursor or "0"})
            ends = time.monotonic() + STREAM_SECONDS
            while time.monotonic() < ends:
                with self.world.lock:
                    self._advance(m, now_ms())
                    fresh = [e for e in m["events"] if e["at"] > cursor]
                    over = m["status"] in ("finished", "abandoned")
                for e in fresh:
                    cursor = e["at"]
                    yield sse("event", e)
                if over:
                    break
                yield b": tick\n\n"
                time.sleep(TICK_SECONDS)
            yield sse("done", {"cursor": cursor or "0"})

        return Reply(200, [("content-type", "text/event-stream"), ("cache-control", "no-cache")], stream=stream())

    # -- control -------------------------------------------------------------------------------
    def script(self, req):
        body = req.json_body() if req.body else {}
        if not isinstance(body, dict):
            raise HttpError(400, {"error": "invalid_body"})
        with self.world.lock:
            st = self._state()
            st["rules"].update(body.get("rules") or {})
            st["opponent"].update({k: v for k, v in body.items() if k in DEFAULT_OPPONENT})
            st.update({k: body[k] for k in ("challenge_ttl_ms", "label_style", "no_questions") if k in body})
            return Reply.json(200, {"opponent": st["opponent"], "rules": st["rules"],
                                    "challenge_ttl_ms": st["challenge_ttl_ms"], "label_style": st["label_style"],
                                    "no_questions": st["no_questions"]})

    def matches(self, req):
        with self.world.lock:
            st = self._state()
            now = now_ms()
            for c in st["challenges"].values():
                self._settle(c, now)
            out = [{k: v for k, v in m.items() if k not in ("opponent_script", "answers")}
                   for m in st["matches"].values()]
            challenges = [dict(c, expiresAt=iso(c["expires"])) for c in st["challenges"].values()]
        return Reply.json(200, {"matches": out, "challenges": challenges})

    def friend(self, req):
        """The scripted friend joins a waiting code `delay_ms` from now (played by the opponent
        script, under its own name)."""
        body = req.json_body() if req.body else {}
        if not isinstance(body, dict) or not isinstance(body.get("code"), str):
            raise HttpError(400, {"error": "invalid_body", "reason": "code"})
        delay = body.get("delay_ms", 0)
        if not isinstance(delay, int) or delay < 0:
            raise HttpError(400, {"error": "invalid_body", "reason": "delay_ms"})
        with self.world.lock:
            st = self._state()
            c = st["challenges"].get(body["code"].strip().upper())
            if c is None:
                raise HttpError(404, {"error": "not_found"})
            opp = st["opponent"]
            c["friend"] = {"at": now_ms() + delay, "name": body.get("name") or DEFAULT_FRIEND,
                           "tier": body.get("tier", opp["tier"]), "stars": body.get("stars", opp["stars"])}
            return Reply.json(200, {"code": c["code"], "status": c["status"]})

    def challenge(self, req):
        """A challenge created as another user, for a signed-in user of the app to join."""
        body = req.json_body() if req.body else {}
        if not isinstance(body, dict) or not isinstance(body.get("user_id"), str) \
                or not isinstance(body.get("exam"), str):
            raise HttpError(400, {"error": "invalid_body"})
        with self.world.lock:
            user = self.world.users.get(body["user_id"])
            if user is None:
                raise HttpError(404, {"error": "unknown_user"})
            ttl = body.get("ttl_ms", self._state()["challenge_ttl_ms"])
            c = self._create_challenge(user, body["exam"], ttl, now_ms())
            return Reply.json(200, {"code": c["code"], "expiresAt": iso(c["expires"])})


def register(ctx):
    duel = Duel(ctx.world)
    duel.register(ctx.app)
    return duel
