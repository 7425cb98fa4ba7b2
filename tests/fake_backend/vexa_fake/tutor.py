"""The AI tutor's own endpoints: its home, a turn answered as a server-sent-event stream, and
attachment uploads. Tests set a turn's exact schedule (chunks cut anywhere, gaps, keep-alive
comments, a stall) with a script on "/v1/web-tutor-turn"; without one a turn streams a short
canned answer."""

import hashlib
import json
import uuid

from .common import Backend
from .core import HttpError, Reply

ATTACHMENT_TYPES = {"image/png": "image", "image/jpeg": "image", "image/webp": "image", "image/heic": "image",
                    "application/pdf": "pdf"}
MAX_ATTACHMENT = 10 * 1024 * 1024


def event(name, data):
    return ("event: %s\ndata: %s\n\n" % (name, json.dumps(data, separators=(",", ":")))).encode()


class Tutor:
    def __init__(self, world):
        self.world = world
        self.backend = Backend(world)

    def register(self, app):
        app.route("GET", "/v1/web-tutor", self.home)
        app.route("POST", "/v1/web-tutor-turn", self.turn)
        app.route("POST", "/v1/web-tutor-attachment", self.attachment)

    def home(self, req):
        user = self.backend.user(req)
        with self.world.lock:
            conversations = [
                {k: v for k, v in c.items() if k not in ("user_id", "deleted", "messages")}
                for c in self.world.conversations.values()
                if c.get("user_id", user["id"]) == user["id"] and not c.get("deleted")]
        return Reply.json(200, {"conversations": conversations, "exam": req.param("exam") or None,
                                "modes": ["general", "drill", "explain"]})

    def turn(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        text = body.get("text") if isinstance(body.get("text"), str) else ""
        cid = body.get("conversationId") if isinstance(body.get("conversationId"), str) else str(uuid.uuid4())
        answer = "You asked: %s. Start from the first principle the question tests." % (text[:80] or "(nothing)")
        with self.world.lock:
            conv = self.world.conversations.setdefault(cid, {"id": cid, "user_id": user["id"], "title": text[:40]})
            conv.setdefault("messages", []).append({"role": "user", "text": text})
            conv["messages"].append({"role": "assistant", "text": answer})
        chunks = [{"data": event("conversation", {"id": cid})}]
        for word in answer.split(" "):
            chunks.append({"data": event("delta", {"text": word + " "})})
        chunks.append({"data": event("usage", {"credits": 1})})
        return Reply(200, [("content-type", "text/event-stream"), ("cache-control", "no-cache")], chunks=chunks,
                     content_length="none")

    def attachment(self, req):
        user = self.backend.user(req)
        ctype = req.header("content-type") or ""
        kind = req.param("kind") or ""
        if ATTACHMENT_TYPES.get(ctype) != kind:
            raise HttpError(415, {"error": "unsupported_type"})
        if not req.body:
            raise HttpError(400, {"error": "empty"})
        if len(req.body) > MAX_ATTACHMENT:
            raise HttpError(413, {"error": "too_large"})
        aid = str(uuid.uuid4())
        record = {"id": aid, "user_id": user["id"], "kind": kind, "name": req.param("name") or "",
                  "type": ctype, "bytes": len(req.body), "sha256": hashlib.sha256(req.body).hexdigest()}
        with self.world.lock:
            self.world.extra.setdefault("tutor_attachments", []).append(record)
        return Reply.json(200, {k: v for k, v in record.items() if k != "user_id"})


def register(ctx):
    tutor = Tutor(ctx.world)
    tutor.register(ctx.app)
    return tutor
