"""Bayanihan, the community catalogue: listings of shared decks, deck packs, practice quizzes and
mock exams per exam; the shelves, search, one listing, the caller's own listings; adding a
listing to the caller's library (its rows are written to the caller's synced rows, as the
backend does, and arrive by the next pull), publishing (the item comes back marked as published,
with the hash of its content as published, which the desktop compares with its own), unpublishing
and reports.

A listing: {"id", "exam_id", "title", "description", "listing_type" (flashcard, deck_pack, quiz,
mock_exam), "subject_name", "topic_name", "item_count", "deck_count", "version",
"download_count", "author_display_name", "author_id", "created_at", "status", "cards"
(flashcard: [[front, back]...]; deck_pack: [{"title", "cards"}...]), "questions" (quiz and mock
exam)}. Seed them with POST /__test/community/listings {"listings": [...]}.
"""

import hashlib
import json
import re
import time
import uuid

from .common import Backend, field
from .core import HttpError, Reply
from .sync import version_data

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$", re.I)
PUBLIC = ("id", "title", "description", "listing_type", "subject_name", "topic_name", "item_count", "deck_count",
          "version", "download_count", "author_display_name", "created_at")
REASONS = {"inappropriate", "copyright", "low_quality", "broken_content", "spam", "other"}
DEVICE = "community"


def now_ms():
    return int(time.time() * 1000)


def _text(v):
    return v if isinstance(v, str) else ""


def _stable_json(v):
    """Canonical JSON text: sorted keys (by UTF-16 code units), no white space, whole floats as
    integers, non-ASCII characters as they are."""
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: k.encode("utf-16-be"))
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + _stable_json(v[k]) for k in keys) + "}"
    if isinstance(v, list):
        return "[" + ",".join(_stable_json(x) for x in v) + "]"
    if isinstance(v, float) and v.is_integer() and abs(v) < 1e21:
        return str(int(v))
    return json.dumps(v, ensure_ascii=False)


def _whole(v):
    return v if isinstance(v, int) and not isinstance(v, bool) else 0


def content_hash(kind, data, rows):
    """What the backend records as the published content of a test or deck: "sha256:" and the
    digest of its title, type and questions, or of its title and its live cards in deck order."""
    if kind == "test":
        questions = data.get("questionsJson") if isinstance(data.get("questionsJson"), str) else "[]"
        try:
            form = _stable_json(json.loads(questions))
        except ValueError:
            form = questions
        test_type = "mock_exam" if data.get("testType") == "mock_exam" else "quiz"
        text = _text(data.get("title")) + "\x01" + test_type + "\x01" + form
    else:
        cards = []
        for (row_kind, row_id), row in rows.items():
            card = version_data(row) if row_kind == "flashcards" else None
            if isinstance(card, dict) and card.get("deckId") == data.get("id") and card.get("deletedAt") is None:
                cards.append((_whole(card.get("sortOrder")), row_id.encode(), card))
        cards.sort(key=lambda c: (c[0], c[1]))
        text = _text(data.get("title"))
        for _, _, card in cards[:5000]:
            card_type = "occlusion" if card.get("cardType") == "occlusion" else "normal"
            text += "\x02" + "\x01".join([_text(card.get("front")), _text(card.get("back")), card_type,
                                         _text(card.get("occlusionMaskJson")), _text(card.get("targetMaskId")),
                                         _text(card.get("occlusionImagePath"))])
    return "sha256:" + hashlib.sha256(text.encode("utf-8")).hexdigest()


class Community:
    def __init__(self, world, sync):
        self.world = world
        self.sync = sync
        self.backend = Backend(world)

    def _state(self):
        return self.world.extra.setdefault("community", {"listings": {}, "reports": [], "gets": []})

    @staticmethod
    def _public(listing, own=False):
        out = {k: listing.get(k) for k in PUBLIC}
        if own:
            out["status"] = listing.get("status", "active")
        return out

    def _live(self, exam_id):
        return [x for x in self._state()["listings"].values()
                if x.get("exam_id") == exam_id and x.get("status", "active") == "active"]

    def register(self, app):
        app.route("GET", "/v1/community-catalog", self.catalog)
        app.route("GET", "/v1/community-shelves", self.shelves)
        app.route("GET", "/v1/community-listing/{id}", self.listing)
        app.route("GET", "/v1/community-my-listings", self.mine)
        app.route("POST", "/v1/web-bayanihan-get", self.get)
        app.route("POST", "/v1/web-bayanihan-publish", self.publish)
        app.route("POST", "/v1/web-bayanihan-unpublish", self.unpublish)
        app.route("POST", "/v1/community-report", self.report)
        app.route("POST", "/__test/community/listings", self.seed)
        app.route("GET", "/__test/community", self.dump)

    # -- reads ---------------------------------------------------------------------------------
    def catalog(self, req):
        user = self.backend.user(req)
        exam = req.param("exam_id") or ""
        with self.world.lock:
            items = self._live(exam)
            ids = req.param("ids")
            if ids is not None:
                wanted = [i for i in ids.split(",") if i]
                by_id = {x["id"]: x for x in self._state()["listings"].values() if x.get("exam_id") == exam}
                items = [by_id[i] for i in wanted if i in by_id]
                return Reply.json(200, {"items": [self._public(x, x.get("author_id") == user["id"]) for x in items]})
            q = (req.param("q") or "").lower()
            if q:
                items = [x for x in items if q in x["title"].lower() or q in (x.get("description") or "").lower()]
            if req.param("subject_name"):
                items = [x for x in items if x.get("subject_name") == req.param("subject_name")]
            if req.param("listing_type"):
                items = [x for x in items if x.get("listing_type") == req.param("listing_type")]
            if req.param("packs") != "1":
                items = [x for x in items if x.get("listing_type") != "deck_pack"]
            items.sort(key=lambda x: (-x.get("download_count", 0), x["id"]))
            limit = int(req.param("limit") or 24)
            start = int(req.param("cursor") or 0)
            page = items[start:start + limit]
            more = start + limit < len(items)
            return Reply.json(200, {"items": [self._public(x) for x in page],
                                    "next_cursor": str(start + limit) if more else None})

    def shelves(self, req):
        self.backend.user(req)
        exam = req.param("exam_id") or ""
        with self.world.lock:
            items = sorted(self._live(exam), key=lambda x: (-x.get("download_count", 0), x["id"]))
            subjects = []
            for x in items:
                if x.get("subject_name") not in subjects:
                    subjects.append(x.get("subject_name"))
            shelves = []
            for s in subjects:
                on = [x for x in items if x.get("subject_name") == s]
                shelves.append({"subject_name": s, "total": len(on), "items": [self._public(x) for x in on[:8]]})
            return Reply.json(200, {"top": [self._public(x) for x in items[:5]], "shelves": shelves})

    def listing(self, req):
        user = self.backend.user(req)
        lid = req.match.get("id", "")
        with self.world.lock:
            x = self._state()["listings"].get(lid)
            if x is None or x.get("status", "active") != "active":
                raise HttpError(404, {"error": "not_found"})
            return Reply.json(200, self._public(x, x.get("author_id") == user["id"]))

    def mine(self, req):
        user = self.backend.user(req)
        with self.world.lock:
            own = [self._public(x, True) for x in self._state()["listings"].values() if x.get("author_id") == user["id"]]
        return Reply.json(200, {"listings": own})

    # -- changes -------------------------------------------------------------------------------
    def _rows_of(self, listing, now):
        """The library rows a listing becomes: (kind, data) pairs; the first is what the UI opens."""
        base = {"sourceListingId": listing["id"], "sourceVersion": listing["version"], "createdAt": now,
                "updatedAt": now, "deletedAt": None, "subjectName": listing.get("subject_name") or "General",
                "topicName": listing.get("topic_name") or "General", "subjectId": None, "topicId": None,
                "examCode": listing.get("exam_code")}

        def deck(title, cards, folder, pack_key):
            did = str(uuid.uuid4())
            rows = [("flashcardDecks", dict(base, id=did, title=title, folderId=folder, conversationId=None,
                                             isNew=True, sourcePackKey=pack_key))]
            for n, (front, back) in enumerate(cards):
                rows.append(("flashcards", {"id": str(uuid.uuid4()), "deckId": did, "front": front, "back": back,
                                            "sortOrder": n, "createdAt": now, "fsrsCardId": now + n, "due": now,
                                            "state": 1, "step": 0, "stability": None, "difficulty": None,
                                            "lastReview": None, "firstReviewedAt": None, "updatedAt": now,
                                            "deletedAt": None}))
            return did, rows

        kind = listing["listing_type"]
        if kind == "flashcard":
            did, rows = deck(listing["title"], listing.get("cards") or [["Front", "Back"]], None, None)
            return "deck", did, rows
        if kind == "deck_pack":
            fid = str(uuid.uuid4())
            rows = [("libraryFolders", dict(base, id=fid, name=listing["title"], kind="deck", parentId=None))]
            for d in listing.get("decks") or [{"title": listing["title"], "cards": [["Front", "Back"]]}]:
                rows += deck(d["title"], d.get("cards") or [], fid, "pack-" + listing["id"])[1]
            return "pack", fid, rows
        tid = str(uuid.uuid4())
        questions = listing.get("questions") or []
        return "test", tid, [("aiQuizzes", dict(base, id=tid, title=listing["title"], folderId=None, conversationId=None,
                                                isNew=True, questionsJson=json.dumps(questions),
                                                questionCount=len(questions),
                                                testType="mock" if kind == "mock_exam" else "practice",
                                                attemptCount=0, bestCorrect=None))]

    def get(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        lid = field(body, "listingId", "str")
        update = body.get("update") is True
        with self.world.lock:
            st = self._state()
            x = st["listings"].get(lid)
            if x is None or x.get("status", "active") != "active":
                raise HttpError(404, {"error": "not_found"})
            held = [g for g in st["gets"] if g["user_id"] == user["id"] and g["listing_id"] == lid]
            if held and held[-1]["version"] >= x["version"]:
                # Already in the caller's library at this version: nothing is copied again, and the
                # answer names the copy held, for the screen to open.
                return Reply.json(200, {"status": "added", "kind": held[-1]["kind"], "id": held[-1]["id"]})
            if held and not update:
                return Reply.json(200, {"status": "update_available", "kind": held[-1]["kind"], "id": held[-1]["id"]})
            kind, item_id, rows = self._rows_of(x, now_ms())
            data = self.sync.user_rows(user["id"])
            for row_kind, row in rows:
                data.put(row_kind, row["id"], row, DEVICE)
            st["gets"].append({"user_id": user["id"], "listing_id": lid, "version": x["version"], "kind": kind,
                               "id": item_id})
            x["download_count"] = x.get("download_count", 0) + (0 if held else 1)
            return Reply.json(200, {"status": "updated" if held else "added", "kind": kind, "id": item_id})

    def publish(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        kind = field(body, "kind", "str")
        item = field(body, "id", "str")
        with self.world.lock:
            rows = self.sync.user_rows(user["id"]).rows
            row = rows.get(("aiQuizzes" if kind == "test" else "flashcardDecks", item))
            if row is None:
                raise HttpError(404, {"error": "item_not_found"})
            for x in self._state()["listings"].values():
                if x.get("source_item") == item and x.get("status", "active") == "active":
                    raise HttpError(409, {"error": "already_published", "listingId": x["id"]})
            lid = str(uuid.uuid4())
            self._state()["listings"][lid] = {
                "id": lid, "exam_id": body.get("examCode") or "", "title": version_data(row).get("title") or "Untitled",
                "description": body.get("description") or "", "listing_type": "quiz" if kind == "test" else "flashcard",
                "subject_name": version_data(row).get("subjectName") or "General", "topic_name": "", "item_count": 0,
                "deck_count": 1, "version": 1, "download_count": 0,
                "author_display_name": (self.world.users.get(user["id"]) or {}).get("name") or "You",
                "author_id": user["id"], "created_at": now_ms(), "status": "active", "source_item": item}
            # The item is marked as published, with its content as published; the next pull brings it.
            data = dict(version_data(row))
            published = content_hash(kind, data, rows)
            updated = data.get("updatedAt") if isinstance(data.get("updatedAt"), int) else 0
            data.update({"publishedListingId": lid, "publishedVersion": 1, "publishedContentHash": published,
                         "updatedAt": max(now_ms(), updated + 1)})
            self.sync.user_rows(user["id"]).put("aiQuizzes" if kind == "test" else "flashcardDecks", item, data, DEVICE)
            return Reply.json(200, {"ok": True, "listingId": lid})

    def unpublish(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        lid = field(body, "listingId", "str")
        with self.world.lock:
            x = self._state()["listings"].get(lid)
            if x is None or x.get("author_id") != user["id"]:
                raise HttpError(404, {"error": "not_found"})
            x["status"] = "unpublished"
        return Reply.json(200, {"ok": True})

    def report(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        lid = field(body, "listing_id", "str")
        reason = field(body, "reason", "str")
        if reason not in REASONS:
            raise HttpError(400, {"error": "invalid_body", "reason": "reason"})
        with self.world.lock:
            st = self._state()
            if any(r["user_id"] == user["id"] and r["listing_id"] == lid for r in st["reports"]):
                return Reply.json(200, {"ok": True, "status": "already_reported"})
            st["reports"].append({"user_id": user["id"], "listing_id": lid, "reason": reason,
                                  "comment": body.get("comment")})
        return Reply.json(200, {"ok": True, "status": "received"})

    # -- control -------------------------------------------------------------------------------
    def seed(self, req):
        body = req.json_body() if req.body else {}
        listings = body.get("listings") if isinstance(body, dict) else None
        if not isinstance(listings, list):
            raise HttpError(400, {"error": "invalid_body", "reason": "listings"})
        with self.world.lock:
            st = self._state()
            for x in listings:
                entry = {"title": "Untitled", "description": "", "listing_type": "flashcard", "subject_name": "General",
                         "topic_name": "", "item_count": 1, "deck_count": 1, "version": 1, "download_count": 0,
                         "author_display_name": "A learner", "author_id": None, "created_at": now_ms(),
                         "status": "active"}
                entry.update(x)
                entry.setdefault("id", str(uuid.uuid4()))
                st["listings"][entry["id"]] = entry
            return Reply.json(200, {"ids": [x.get("id") for x in st["listings"].values()]})

    def dump(self, req):
        with self.world.lock:
            st = self._state()
            return Reply.json(200, {"listings": list(st["listings"].values()), "reports": st["reports"],
                                    "gets": st["gets"]})


def register(ctx):
    community = Community(ctx.world, ctx.modules["sync"])
    community.register(ctx.app)
    return community
