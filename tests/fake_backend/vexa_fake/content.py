"""The content API: exam catalogue, bundle download tickets, handout documents with their images,
the narration index and narration tickets. Files themselves come from object storage through
signed HTTPS URLs (storage.py)."""

from .common import Backend, field
from .core import HttpError, Reply
from .storage import signed_url

CATALOGUE_KEYS = ("id", "code", "name", "short_name", "description", "content_version", "content_major",
                  "content_minor", "question_count", "pvp_enabled")


class Content:
    def __init__(self, world):
        self.world = world
        self.backend = Backend(world)

    def register(self, app):
        app.route("POST", "/v1/list-available-exams", self.catalogue)
        app.route("POST", "/v1/request-bundle-download", self.bundle_ticket)
        app.route("GET", "/v1/app-handout", self.handout)
        app.route("GET", "/v1/app-handout-audio-index", self.audio_index)
        app.route("GET", "/v1/app-handout-audio", self.audio_ticket)

    def catalogue(self, req):
        self.backend.user(req)
        self.backend.json_object(req)
        with self.world.lock:
            exams = [{k: e[k] for k in CATALOGUE_KEYS if k in e} for e in self.world.exams]
        return Reply.json(200, {"exams": exams})

    def bundle_ticket(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        code = field(body, "exam_code", "str")
        requested = field(body, "requested_version", "int")
        field(body, "platform", "str")
        identity = field(body, "install_identity", "str")
        with self.world.lock:
            install_id = self.world.identities.get(identity)
            install = self.world.installs.get(install_id) if install_id else None
            if install is None or install["user_id"] != user["id"]:
                raise HttpError(403, {"error": "install_invalid"})
            if install.get("revoked"):
                raise HttpError(403, {"error": "install_revoked"})
            versions = sorted(v for (c, v) in self.world.bundles if c == code)
            if not versions:
                raise HttpError(404, {"error": "exam_not_found"})
            # The requested version when it is offered, else the newest.
            version = requested if requested in versions else versions[-1]
            bundle = self.world.bundles[(code, version)]
        return Reply.json(200, {"url": signed_url(self.world, bundle["bucket"], bundle["path"]),
                                "version": version, "checksum": bundle["checksum"]})

    def handout(self, req):
        user = self.backend.user(req)
        self.backend.platform(req)
        self.backend.device(req, user)
        handout_id = req.param("id")
        with self.world.lock:
            h = self.world.handouts.get(handout_id) if handout_id else None
            if h is None or h.get("gone"):
                raise HttpError(404, {"error": "handout_gone"})
            images = {key: signed_url(self.world, "vexa-content-assets", path) for key, path in h["images"].items()}
            return Reply.json(200, {"id": h["id"], "hash": h["hash"], "contentVersion": h["contentVersion"],
                                    "doc": h["doc"], "images": images, "missing": list(h.get("missing", []))})

    def audio_index(self, req):
        user = self.backend.user(req)
        self.backend.platform(req)
        self.backend.device(req, user)
        exam_id = req.param("exam")
        with self.world.lock:
            exam = next((e for e in self.world.exams if e["id"] == exam_id), None)
            if exam is None:
                raise HttpError(404, {"error": "exam_not_found"})
            if user["id"] in self.world.narration_off:
                return Reply.json(200, {"enabled": False})
            items = []
            for n in self.world.narration.values():
                h = self.world.handouts.get(n["handoutId"])
                if n["exam_code"] == exam["code"] and not (h and h.get("gone")):
                    items.append({"handoutId": n["handoutId"], "sha256": n["sha256"],
                                  "durationMs": n["durationMs"], "stale": bool(n.get("stale"))})
        return Reply.json(200, {"enabled": True, "items": items})

    def audio_ticket(self, req):
        user = self.backend.user(req)
        self.backend.platform(req)
        self.backend.device(req, user)
        handout_id = req.param("id")
        with self.world.lock:
            h = self.world.handouts.get(handout_id) if handout_id else None
            n = self.world.narration.get(handout_id) if handout_id else None
            if (h is None or h.get("gone")) and n is None:
                raise HttpError(404, {"error": "handout_gone"})
            if n is None or user["id"] in self.world.narration_off:
                raise HttpError(404, {"error": "no_audio"})
            return Reply.json(200, {
                "handoutId": n["handoutId"], "sha256": n["sha256"],
                "url": signed_url(self.world, n["bucket"], n["path"]), "bytes": n["bytes"],
                "durationMs": n["durationMs"], "cues": n["cues"], "sourceDocHash": n.get("sourceDocHash", ""),
                "stale": bool(n.get("stale"))})


def register(ctx):
    content = Content(ctx.world)
    content.register(ctx.app)
    return content
