"""Guided quizzes, which the backend serves, scores and keeps: "/v1/web-quiz" (read),
"/v1/web-quiz-answer", "/v1/web-quiz-finish", "/v1/web-quiz-abandon", and the tutor's
"/v1/web-tutor-quiz", which creates one for a tutor tool call.

A quiz is drawn from the questions of an exam bundle the fake holds; its view has the shape of
the app's own quiz view (mode "guided"), with pictures as signed content-asset URLs so that the
app can swap them for its installed copies."""

import hashlib
import time

from .common import Backend, field
from .core import HttpError, Reply
from .storage import signed_url
from .world import new_uuid

QUIZ_LENGTH = 5
PASSING_PERCENT = 75


def now_ms():
    return int(time.time() * 1000)


def score(question, correct, picks):
    picks = set(picks or [])
    qtype = question.get("question_type") or "single"
    if qtype == "select_n":
        possible = question.get("select_count") or len(correct)
        earned = 0 if len(picks) > possible else len(picks & correct)
    elif qtype == "sata":
        possible = len(correct)
        earned = max(0, len(picks & correct) - len(picks - correct))
    else:
        possible = 1
        earned = 1 if picks == correct else 0
    return earned, possible, possible > 0 and earned == possible


class Guided:
    def __init__(self, world):
        self.world = world
        self.backend = Backend(world)

    def register(self, app):
        app.route("GET", "/v1/web-quiz", self.read)
        app.route("POST", "/v1/web-quiz-answer", self.answer)
        app.route("POST", "/v1/web-quiz-finish", self.finish)
        app.route("POST", "/v1/web-quiz-abandon", self.abandon)
        app.route("POST", "/v1/web-tutor-quiz", self.tutor_quiz)

    # -- building ------------------------------------------------------------------------------
    def create(self, user_id, exam_code, question_ids=None, guided=None, reveal="each", quiz_id=None):
        """A new guided quiz over the newest bundle of the exam; None when it has no questions."""
        with self.world.lock:
            versions = sorted(v for (c, v) in self.world.bundles if c == exam_code)
            if not versions:
                return None
            bundle = self.world.bundles[(exam_code, versions[-1])]
            index = bundle.get("index")
            if not index or not index["order"]:
                return None
            if question_ids is None:
                order = index["order"]
                start = int(hashlib.sha256((guided or {}).get("toolCallId", "").encode()).hexdigest(), 16) % len(order)
                question_ids = [order[(start + k) % len(order)] for k in range(min(QUIZ_LENGTH, len(order)))]
            quiz = {"id": quiz_id or new_uuid(), "user_id": user_id, "exam_code": exam_code,
                    "version": versions[-1], "question_ids": list(question_ids), "guided": guided,
                    "reveal": reveal, "status": "active", "picks": {}, "revealed": [], "flagged": [],
                    "current": 0, "started_at": now_ms(), "finished_at": None}
            self.world.guided[quiz["id"]] = quiz
            return quiz

    def _url(self, code, ref):
        name = ref.rstrip("/").split("/")[-1] if ref else ""
        return signed_url(self.world, "vexa-content-assets", code + "/" + name)

    def _images(self, code, obj, list_key, single_key):
        refs = obj.get(list_key)
        if isinstance(refs, list):
            refs = [r for r in refs if isinstance(r, str)]
        elif isinstance(obj.get(single_key), str):
            refs = [obj[single_key]]
        else:
            refs = []
        return [self._url(code, r) for r in refs]

    def _item(self, quiz, bundle, i):
        index = bundle["index"]
        code = quiz["exam_code"]
        qid = quiz["question_ids"][i]
        q = index["questions"].get(qid)
        picks = quiz["picks"].get(str(i))
        revealed = i in quiz["revealed"] or quiz["status"] == "finished"
        if q is None:
            return {"index": i, "id": qid, "type": "single", "selectCount": None, "stem": "", "stemImages": [],
                    "options": [], "topic": "", "subtopic": None, "picks": picks, "revealed": revealed}
        options = index["options"].get(qid, [])
        sub = index["subtopics"].get(q.get("subtopic_id") or "")
        topic_id = q.get("topic_id") or (sub or {}).get("topic_id")
        item = {
            "index": i, "id": qid, "type": q.get("question_type") if q.get("question_type") in ("select_n", "sata") else "single",
            "selectCount": q.get("select_count"), "stem": q.get("stem", ""),
            "stemImages": self._images(code, q, "stem_image_paths", "stem_image_path"),
            "options": [{"id": o["id"], "text": o.get("text", ""),
                         "images": self._images(code, o, "image_paths", "image_path")} for o in options],
            "topic": index["topics"].get(topic_id, ""), "subtopic": (sub or {}).get("name"),
            "picks": picks, "revealed": revealed,
        }
        if revealed:
            correct = [o["id"] for o in options if o.get("is_correct") is True]
            earned, possible, full = score(q, set(correct), picks)
            item["key"] = {"correctIds": correct, "explanation": q.get("explanation", ""),
                           "explanationImages": self._images(code, q, "explanation_image_paths", "explanation_image_path"),
                           "handoutId": None, "earned": earned, "possible": possible, "fullMarks": full}
        return item

    def _result(self, quiz, bundle):
        index = bundle["index"]
        groups, order = {}, []
        totals = {"correct": 0, "total": 0, "earned": 0, "possible": 0, "answered": 0}
        for i, qid in enumerate(quiz["question_ids"]):
            q = index["questions"].get(qid)
            picks = quiz["picks"].get(str(i))
            if picks:
                totals["answered"] += 1
            if q is None:
                key, name, earned, possible, full = "", "", 0, 1, False
            else:
                sub = index["subtopics"].get(q.get("subtopic_id") or "")
                key = q.get("topic_id") or (sub or {}).get("topic_id") or ""
                name = index["topics"].get(key, "")
                correct = {o["id"] for o in index["options"].get(qid, []) if o.get("is_correct") is True}
                earned, possible, full = score(q, correct, picks)
            if key not in groups:
                groups[key] = {"topicId": key, "topic": name, "earned": 0, "possible": 0, "correct": 0, "total": 0}
                order.append(key)
            g = groups[key]
            for t in (g, totals):
                t["earned"] += earned
                t["possible"] += possible
                t["correct"] += 1 if full else 0
                t["total"] += 1
        possible = totals["possible"]
        return {"correct": totals["correct"], "total": totals["total"], "earned": totals["earned"],
                "possible": possible, "answered": totals["answered"],
                "durationMs": (quiz["finished_at"] or now_ms()) - quiz["started_at"],
                "passed": possible > 0 and PASSING_PERCENT / 100 <= totals["earned"] / possible,
                "passingPercent": PASSING_PERCENT, "byTopic": [groups[k] for k in order]}

    def view(self, quiz):
        with self.world.lock:
            bundle = self.world.bundles[(quiz["exam_code"], quiz["version"])]
            exam = bundle["index"]["exam"]
            finished = quiz["status"] == "finished"
            return {
                "id": quiz["id"], "mode": "guided", "guided": quiz["guided"], "source": None, "fromSession": None,
                "reveal": quiz["reveal"], "status": "finished" if finished else "active", "moved": False,
                "exam": {"id": exam.get("id"), "code": quiz["exam_code"], "name": exam.get("name"),
                         "shortName": exam.get("short_name"), "labelStyle": exam.get("label_style", "letter"),
                         "version": quiz["version"]},
                "subject": None, "topic": None, "contentVersion": quiz["version"],
                "startedAt": quiz["started_at"], "finishedAt": quiz["finished_at"], "timerSeconds": None,
                "remainingMs": None, "currentIndex": quiz["current"], "flagged": list(quiz["flagged"]),
                "bookmarked": [],
                "items": [self._item(quiz, bundle, i) for i in range(len(quiz["question_ids"]))],
                "result": self._result(quiz, bundle) if finished else None,
                "access": {"allowed": True, "tier": "premium"},
            }

    # -- endpoints -----------------------------------------------------------------------------
    def _quiz(self, user, quiz_id):
        with self.world.lock:
            quiz = self.world.guided.get(quiz_id) if isinstance(quiz_id, str) else None
            if quiz is None or quiz["user_id"] != user["id"] or quiz["status"] == "abandoned":
                raise HttpError(404, {"error": "not_found"})
            return quiz

    def read(self, req):
        user = self.backend.user(req)
        return Reply.json(200, self.view(self._quiz(user, req.param("id"))))

    def answer(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        quiz = self._quiz(user, field(body, "id", "str"))
        index = field(body, "index", "int", required=False)
        picks = field(body, "picks", "list", required=False)
        submit = field(body, "submit", "bool", required=False)
        flagged = field(body, "flagged", "bool", required=False)
        current = field(body, "current", "int", required=False)
        with self.world.lock:
            if quiz["status"] != "active":
                raise HttpError(409, {"error": "finished"})
            n = len(quiz["question_ids"])
            for value, key in ((index, "index"), (current, "current")):
                if value is not None and not 0 <= value < n:
                    raise HttpError(400, {"error": "invalid_field", "reason": key})
            if (picks is not None or submit is not None or flagged is not None) and index is None:
                raise HttpError(400, {"error": "invalid_field", "reason": "index"})
            if picks is not None:
                if not all(isinstance(p, str) for p in picks):
                    raise HttpError(400, {"error": "invalid_field", "reason": "picks"})
                quiz["picks"][str(index)] = picks
            if submit and quiz["reveal"] == "each" and index not in quiz["revealed"]:
                quiz["revealed"].append(index)
            if flagged is not None:
                if flagged and index not in quiz["flagged"]:
                    quiz["flagged"].append(index)
                    quiz["flagged"].sort()
                elif not flagged and index in quiz["flagged"]:
                    quiz["flagged"].remove(index)
            if current is not None:
                quiz["current"] = current
            bundle = self.world.bundles[(quiz["exam_code"], quiz["version"])]
            item = self._item(quiz, bundle, index) if index is not None else None
        return Reply.json(200, {"item": item})

    def finish(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        quiz = self._quiz(user, field(body, "id", "str"))
        tz = field(body, "tz", "str", required=False)
        if tz is not None and len(tz.encode()) > 64:
            raise HttpError(400, {"error": "invalid_field", "reason": "tz"})
        with self.world.lock:
            if quiz["status"] == "active":
                quiz["status"] = "finished"
                quiz["finished_at"] = now_ms()
                quiz["tz"] = tz
        return Reply.json(200, self.view(quiz))

    def abandon(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        quiz = self._quiz(user, field(body, "id", "str"))
        with self.world.lock:
            if quiz["status"] == "finished":
                raise HttpError(409, {"error": "finished"})
            quiz["status"] = "abandoned"
        return Reply.json(200, {"ok": True})

    def tutor_quiz(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        conversation = field(body, "conversationId", "str")
        call = field(body, "toolCallId", "str")
        exam_id = field(body, "exam", "str", required=False)
        with self.world.lock:
            for quiz in self.world.guided.values():
                g = quiz.get("guided") or {}
                if quiz["user_id"] == user["id"] and g.get("toolCallId") == call and quiz["status"] != "abandoned":
                    return Reply.json(200, {"status": "finished" if quiz["status"] == "finished" else "ok",
                                            "quizId": quiz["id"]})
            exam = next((e for e in self.world.exams if e["id"] == exam_id), None) if exam_id else None
            if exam is None and self.world.exams and exam_id is None:
                exam = self.world.exams[0]
        quiz = self.create(user["id"], exam["code"], guided={"conversationId": conversation, "toolCallId": call,
                                                             "phase": "pre"}) if exam else None
        if quiz is None:
            return Reply.json(200, {"status": "empty"})
        return Reply.json(200, {"status": "ok", "quizId": quiz["id"]})


def register(ctx):
    guided = Guided(ctx.world)
    guided.register(ctx.app)
    return guided
