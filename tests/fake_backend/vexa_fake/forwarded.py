"""Backend endpoints that the app's route layer forwards: announcements, the AI-credit balance,
the tutor's conversation, operation and diagram calls, and the deletion of the account.
(The tutor's quiz call creates a guided quiz and lives in guided.py.)"""

import hashlib
import re

from . import png
from .common import Backend, field
from .core import HttpError, Reply
from .tutor import conversation_view, find_conversation

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$", re.I)
TUTOR_OPS = {"rename", "star", "delete", "delete_many", "archive"}


class Forwarded:
    def __init__(self, world):
        self.world = world
        self.backend = Backend(world)

    def register(self, app):
        app.route("GET", "/v1/announcements", self.announcements)
        app.route("GET", "/v1/ai-credits", self.credits)
        app.route("GET", "/v1/web-tutor-conversation", self.conversation)
        app.route("POST", "/v1/web-tutor-op", self.tutor_op)
        app.route("POST", "/v1/web-tutor-diagram", self.diagram)
        app.route("POST", "/v1/delete-account", self.delete_account)

    def announcements(self, req):
        self.backend.user(req)
        with self.world.lock:
            return Reply.json(200, {"announcements": list(self.world.announcements)})

    def credits(self, req):
        user = self.backend.user(req)
        with self.world.lock:
            balance = self.world.credits.get(user["id"], 0)
        return Reply.json(200, {"balance": balance, "currency": "credits"})

    def conversation(self, req):
        user = self.backend.user(req)
        cid = req.param("id") or ""
        if not UUID.match(cid):
            raise HttpError(400, {"error": "invalid_id"})
        with self.world.lock:
            conv = find_conversation(self.world, user, cid)
            if conv is None:
                raise HttpError(404, {"error": "not_found"})
            return Reply.json(200, conversation_view(conv, self.world.credits.get(user["id"], 0)))

    def tutor_op(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        op = field(body, "op", "str")
        if op not in TUTOR_OPS:
            raise HttpError(400, {"error": "invalid_op"})
        ids = [body["id"]] if isinstance(body.get("id"), str) else []
        ids += [i for i in body.get("ids", []) if isinstance(i, str)] if isinstance(body.get("ids"), list) else []
        with self.world.lock:
            self.world.tutor_ops.append({"user_id": user["id"], "body": body})
            for cid in ids:
                conv = self.world.conversations.get(cid)
                if conv is None or conv.get("user_id", user["id"]) != user["id"]:
                    continue
                if op in ("delete", "delete_many"):
                    conv["deleted"] = True
                elif op == "rename" and isinstance(body.get("title"), str):
                    conv["title"] = body["title"]
                elif op == "star" and isinstance(body.get("starred"), bool):
                    conv["starred"] = body["starred"]
        return Reply.json(200, {"ok": True})

    def diagram(self, req):
        self.backend.user(req)
        body = self.backend.json_object(req)
        code = field(body, "code", "str").strip()
        if not code:
            raise HttpError(400, {"error": "invalid_body", "reason": "code"})
        seed = hashlib.sha256(code.encode()).digest()[0]
        picture = png.banded(320, 180, [(236, 228, 210), (206, 221, 232), (222, 235, 214)], seed)
        return Reply.data(200, picture, "image/png")

    def delete_account(self, req):
        user = self.backend.user(req)
        self.backend.json_object(req)
        with self.world.lock:
            uid = user["id"]
            self.world.revoke_sessions(uid)
            for d in self.world.devices.values():
                if d["user_id"] == uid:
                    d["removed"] = True
            for i in self.world.installs.values():
                if i["user_id"] == uid:
                    i["revoked"] = True
            self.world.users.pop(uid, None)
            self.world.extra.setdefault("deleted_users", []).append(uid)
        return Reply.json(200, {"ok": True})


def register(ctx):
    forwarded = Forwarded(ctx.world)
    forwarded.register(ctx.app)
    return forwarded
