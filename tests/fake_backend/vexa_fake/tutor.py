"""The AI tutor's own endpoints: its home, a turn answered as a server-sent-event stream, and
attachment uploads. Tests set a turn's exact schedule (chunks cut anywhere, gaps, keep-alive
comments, a stall) with a script on "/v1/web-tutor-turn"; without one a turn streams a short
canned answer, a word per "delta" event, and spends one credit; with the setting
"tutor_word_gate" every word after the first waits for that gate (a test watches the answer grow).

Conversations are those seeded or started by a turn, and those the app pushed as synced rows
(kind tutorConversations with their tutorMessages): a conversation the app has not pushed yet is
unknown here, as on the real backend. `conversation_view` is the shape the app's screens read."""

import hashlib
import json
import time
import uuid

from .common import Backend
from .core import HttpError, Reply
from .sync import version_data

ATTACHMENT_TYPES = {"image/png": "image", "image/jpeg": "image", "image/webp": "image", "image/heic": "image",
                    "application/pdf": "pdf"}
MAX_ATTACHMENT = 10 * 1024 * 1024


MODES = [
    {"key": "general", "label": "General", "description": "Ask anything about your exam.", "icon": "auto_awesome",
     "accent": "#d77a72"},
    {"key": "explain", "label": "Explain", "description": "Step-by-step explanations of a concept.",
     "icon": "school", "accent": "#5b8def"},
    {"key": "drill", "label": "Drill", "description": "Quick questions to test yourself.", "icon": "quiz",
     "accent": "#d9a84e"},
]
MAX_CONTEXT = 200000



TITLE_MAX = 40


def title_of(text):
    """A new conversation's title as the backend makes it: the first message, cut at the last
    whole word within TITLE_MAX characters and ended with an ellipsis when cut."""
    text = " ".join(text.split())
    if len(text) <= TITLE_MAX:
        return text
    cut = text[:TITLE_MAX]
    space = cut.rfind(" ")
    return (cut[:space] if space > 0 else cut).rstrip(" ,.;:") + "…"

def now_ms():
    return int(time.time() * 1000)


def summary(conv):
    return {"id": conv["id"], "title": conv.get("title", ""), "modeKey": conv.get("modeKey", "general"),
            "starred": bool(conv.get("starred")), "updatedAt": conv.get("updatedAt", 0)}


def conversation_view(conv, balance):
    """{conversation, thread {items, pending, failed}, picker, balance}: what the tutor screens read."""
    items = []
    for i, m in enumerate(conv.get("messages", [])):
        item = {"id": "%s-%d" % (conv["id"], i), "kind": "user" if m.get("role") == "user" else "ai",
                "text": m.get("text", "")}
        if m.get("attachments"):
            item["attachments"] = m["attachments"]
        items.append(item)
    used = sum(len(m.get("text", "")) for m in conv.get("messages", []))
    info = dict(summary(conv))
    info.update({"contextTokens": used, "maxContextTokens": MAX_CONTEXT, "isContextFull": used >= MAX_CONTEXT,
                 "questionHelp": bool(conv.get("questionHelp")), "handoutHelp": False})
    return {"conversation": info, "thread": {"items": items, "pending": None, "failed": False}, "picker": None,
            "balance": balance}


def adopt_synced(world, user_id, cid):
    """The conversation the app pushed as synced rows, adopted into the world (lock held)."""
    users = world.extra.get("sync", {})
    rows = users.get(user_id)
    if rows is None:
        return None
    row = rows.rows.get(("tutorConversations", cid))
    data = version_data(row) if row is not None else None
    if not isinstance(data, dict) or isinstance(data.get("deletedAt"), int):
        return None
    messages = []
    for (kind, _), r in sorted(rows.rows.items(), key=lambda kv: kv[1]["seq"]):
        d = version_data(r) if kind == "tutorMessages" else None
        if kind == "tutorMessages" and isinstance(d, dict) and d.get("conversationId") == cid:
            messages.append({"role": d.get("role", "assistant"), "text": d.get("body", "")})
    conv = {"id": cid, "user_id": user_id, "title": data.get("title", ""), "modeKey": data.get("modeKey", "general"),
            "starred": bool(data.get("starred")), "updatedAt": data.get("updatedAt", 0),
            "questionHelp": isinstance(data.get("questionRef"), str), "messages": messages}
    world.conversations[cid] = conv
    return conv


def find_conversation(world, user, cid):
    """The user's live conversation of that id, or None (lock held)."""
    conv = world.conversations.get(cid) or adopt_synced(world, user["id"], cid)
    if conv is None or conv.get("user_id", user["id"]) != user["id"] or conv.get("deleted"):
        return None
    return conv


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
        exam_id = req.param("exam") or None
        with self.world.lock:
            conversations = [
                summary(c) for c in self.world.conversations.values()
                if c.get("user_id", user["id"]) == user["id"] and not c.get("deleted")]
            conversations.sort(key=lambda c: -c["updatedAt"])
            balance = self.world.credits.get(user["id"], 0)
            exam = next(({"id": e.get("id"), "code": e.get("code", ""), "name": e.get("name", "")}
                         for e in self.world.exams if e.get("id") == exam_id), None)
        if exam is None and exam_id:
            exam = {"id": exam_id, "code": "", "name": ""}
        return Reply.json(200, {"modes": MODES, "balance": balance, "exam": exam, "conversations": conversations})

    def turn(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        text = body.get("text") if isinstance(body.get("text"), str) else ""
        cid = body.get("conversationId") if isinstance(body.get("conversationId"), str) else str(uuid.uuid4())
        mode = body.get("mode") if isinstance(body.get("mode"), str) else "general"
        answer = "You asked: %s. Start from the first principle the question tests." % (text[:80] or "(nothing)")
        attachments = [{"kind": a["kind"], "filename": a["name"]}
                       for a in self.world.extra.get("tutor_attachments", [])
                       if isinstance(body.get("attachments"), list) and a["id"] in body["attachments"]]
        with self.world.lock:
            conv = find_conversation(self.world, user, cid)
            if conv is None:
                conv = {"id": cid, "user_id": user["id"], "title": title_of(text), "modeKey": mode, "messages": []}
                self.world.conversations[cid] = conv
            conv["messages"].append({"role": "user", "text": text, "attachments": attachments})
            conv["messages"].append({"role": "assistant", "text": answer})
            conv["updatedAt"] = now_ms()
            balance = max(0, self.world.credits.get(user["id"], 0) - 1)
            self.world.credits[user["id"]] = balance
            gate = self.world.settings.get("tutor_word_gate")
        chunks = [{"data": event("conversation", {"id": cid})}]
        for i, word in enumerate(answer.split(" ")):
            chunks.append({"data": event("delta", {"t": word + " "}), "wait": gate if i > 0 else None})
        chunks.append({"data": event("usage", {"balance": balance, "contextTokens": 0, "maxContextTokens": MAX_CONTEXT})})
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
