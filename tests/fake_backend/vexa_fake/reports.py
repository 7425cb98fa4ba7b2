"""Question and handout reports ("/v1/report-question", "/v1/report-handout").

Bodies are checked member by member as the app builds them; a refusal is 400 invalid_body with
the member as reason. The same report twice (same user, target and reason) answers
"already_reported"; more than the daily limit per user answers 429 daily_limit_reached."""

import re
import time

from .common import Backend, field
from .core import HttpError, Reply
from .world import new_uuid

QUESTION_REASONS = {"wrong_answer_key", "multiple_or_no_answer", "typo_or_formatting", "confusing_wording",
                    "explanation_problem", "image_problem", "other"}
HANDOUT_REASONS = {"typo_or_wording", "factual_error", "math_or_formula", "figure_problem", "formatting_layout",
                   "confusing", "other"}
SHORT_ID = re.compile(r"^[a-z0-9]{1,32}$")


def _bad(key):
    return HttpError(400, {"error": "invalid_body", "reason": key})


def _text(body, key, lo, hi):
    value = field(body, key, "str")
    if not lo <= len(value.encode("utf-8")) <= hi:
        raise _bad(key)
    return value


def check_question(body):
    _text(body, "question_id", 1, 64)
    _text(body, "exam_id", 1, 64)
    field(body, "content_version", "int")
    if field(body, "reason", "str") not in QUESTION_REASONS:
        raise _bad("reason")
    comment = field(body, "comment", "str", required=False)
    if comment is not None and (not comment or len(comment) > 1000):
        raise _bad("comment")
    field(body, "topic_id", "str", required=False)
    ids = field(body, "selected_option_ids", "list", required=False)
    first = field(body, "selected_option_id", "str", required=False)
    if ids is not None and (not ids or len(ids) > 10 or not all(isinstance(i, str) for i in ids) or first != ids[0]):
        raise _bad("selected_option_ids")
    field(body, "was_correct", "bool", required=False)
    return ("question", body["question_id"], body["reason"])


def check_handout(body):
    _text(body, "handout_id", 1, 64)
    for key, limit in (("block_id", 16), ("block_hash", 32), ("doc_hash", 32)):
        value = field(body, key, "str")
        if not SHORT_ID.match(value) or len(value) > limit:
            raise _bad(key)
    if field(body, "content_version", "int") < 0:
        raise _bad("content_version")
    field(body, "online", "bool")
    target = field(body, "target", "str")
    if target not in ("page", "text"):
        raise _bad("target")
    if field(body, "reason", "str") not in HANDOUT_REASONS:
        raise _bad("reason")
    for key, limit in (("comment", 1000), ("page_label", 120)):
        value = field(body, key, "str", required=False)
        if value is not None and (not value or len(value) > limit):
            raise _bad(key)
    if target == "text":
        quote = field(body, "quote", "str")
        if not quote or len(quote) > 500:
            raise _bad("quote")
        field(body, "anchor", "dict", required=False)
    elif "quote" in body or "anchor" in body:
        raise _bad("quote")
    return ("handout", body["handout_id"], body["block_id"], body["reason"], body.get("quote"))


class Reports:
    def __init__(self, world):
        self.world = world
        self.backend = Backend(world)

    def register(self, app):
        app.route("POST", "/v1/report-question", lambda req: self.receive(req, "question", check_question))
        app.route("POST", "/v1/report-handout", lambda req: self.receive(req, "handout", check_handout))

    def receive(self, req, kind, check):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        key = check(body)
        day = time.strftime("%Y-%m-%d", time.gmtime())
        with self.world.lock:
            mine = [r for r in self.world.reports if r["user_id"] == user["id"]]
            if any(r["key"] == list(key) for r in mine):
                return Reply.json(200, {"ok": True, "status": "already_reported"})
            if sum(1 for r in mine if r["day"] == day) >= int(self.world.settings["report_daily_limit"]):
                raise HttpError(429, {"error": "daily_limit_reached"})
            report = {"id": new_uuid(), "kind": kind, "user_id": user["id"], "day": day, "key": list(key),
                      "device": req.header("x-vexa-device"), "body": body}
            self.world.reports.append(report)
        return Reply.json(200, {"ok": True, "status": "received", "id": report["id"]})


def register(ctx):
    reports = Reports(ctx.world)
    reports.register(ctx.app)
    return reports
