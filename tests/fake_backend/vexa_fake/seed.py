"""Seeding: puts users, exams with their bundles, handouts, narration, announcements, tutor
conversations, guided quizzes, objects and an update release into the World, as another device
or the product's editors would have left them.

Binary content is given inline ("b64", "text" or "json"). Only a seed read from a folder
(--demo-data) may name files ("file"), and only inside that folder: the control plane never
reads the disk on a request's word.
"""

import base64
import hashlib
import io
import json
import os
import zipfile

from .core import HttpError, dump_json
from .storage import content_type_for
from .world import new_uuid

USER_KEYS = ("id", "email", "name", "provider", "status", "created_at")


def bad(reason):
    return HttpError(400, {"error": "invalid_seed", "reason": reason})


class Seeder:
    def __init__(self, world, guided, update, base_dir=None):
        self.world = world
        self.guided = guided
        self.update = update
        self.base_dir = os.path.realpath(base_dir) if base_dir else None

    def content(self, spec, what):
        """Bytes of an inline or (folder seeds only) file content spec."""
        if not isinstance(spec, dict):
            raise bad(what)
        if "b64" in spec:
            return base64.b64decode(spec["b64"])
        if "text" in spec:
            return spec["text"].encode("utf-8")
        if "json" in spec:
            return dump_json(spec["json"])
        if "file" in spec and self.base_dir:
            path = os.path.realpath(os.path.join(self.base_dir, spec["file"]))
            if not path.startswith(self.base_dir + os.sep):
                raise bad(what + ": file outside the seed folder")
            with open(path, "rb") as f:
                return f.read()
        raise bad(what)

    def apply(self, seed):
        if not isinstance(seed, dict):
            raise bad("seed")
        w = self.world
        with w.lock:
            for key, value in (seed.get("settings") or {}).items():
                if key not in w.settings:
                    raise bad("settings." + key)
                if isinstance(w.settings[key], dict) and isinstance(value, dict):
                    w.settings[key].update(value)
                else:
                    w.settings[key] = value
            for u in seed.get("users", []):
                self.user(u)
            for e in seed.get("exams", []):
                self.exam(e)
            for h in seed.get("handouts", []):
                self.handout(h)
            for n in seed.get("narration", []):
                self.narration(n)
            for o in seed.get("objects", []):
                w.put_object(o["bucket"], o["path"], self.content(o, "objects"),
                             o.get("content_type") or content_type_for(o["path"]))
                if o.get("public"):
                    w.public_buckets.add(o["bucket"])
            w.announcements.extend(seed.get("announcements", []))
            for c in seed.get("conversations", []):
                if not isinstance(c, dict) or not isinstance(c.get("id"), str):
                    raise bad("conversations")
                w.conversations[c["id"]] = dict(c)
        for g in seed.get("guided", []):
            quiz = self.guided.create(g["user_id"], g["exam_code"], g.get("question_ids"), g.get("guided"),
                                      g.get("reveal", "each"), g.get("id"))
            if quiz is None:
                raise bad("guided: no bundle for " + str(g.get("exam_code")))
        if seed.get("release"):
            r = seed["release"]
            package = self.content(r["package"], "release.package") if "package" in r else None
            self.update.set_release(r["version"], r.get("notes"), package, r.get("pub_date"), bool(r.get("tamper")))

    def user(self, u):
        if not isinstance(u, dict) or not isinstance(u.get("id"), str):
            raise bad("users")
        w = self.world
        user = {k: u[k] for k in USER_KEYS if k in u}
        user.setdefault("status", "ok")
        w.users[user["id"]] = user
        if "credits" in u:
            w.credits[user["id"]] = u["credits"]
        if u.get("narration") is False:
            w.narration_off.add(user["id"])
        else:
            w.narration_off.discard(user["id"])

    def exam(self, e):
        if not isinstance(e, dict) or not isinstance(e.get("code"), str):
            raise bad("exams")
        w = self.world
        code = e["code"]
        for b in e.get("bundles", []):
            self.bundle(code, b)
        entry = {k: e[k] for k in ("id", "code", "name", "short_name", "description", "content_version",
                                   "content_major", "content_minor", "question_count", "pvp_enabled") if k in e}
        versions = sorted(v for (c, v) in w.bundles if c == code)
        if versions:
            newest = w.bundles[(code, versions[-1])]["index"]
            entry.setdefault("id", newest["exam"].get("id"))
            entry.setdefault("name", newest["exam"].get("name"))
            entry.setdefault("short_name", newest["exam"].get("short_name"))
            entry.setdefault("description", newest["exam"].get("description"))
            entry.setdefault("content_version", versions[-1])
            entry.setdefault("content_major", newest["version_major"])
            entry.setdefault("content_minor", newest["version_minor"])
            entry.setdefault("question_count", len(newest["order"]))
        entry.setdefault("id", new_uuid())
        entry.setdefault("name", code)
        entry.setdefault("content_version", 1)
        entry.setdefault("pvp_enabled", False)
        order = ("id", "code", "name", "short_name", "description", "content_version", "content_major",
                 "content_minor", "question_count", "pvp_enabled")
        entry = {k: entry[k] for k in order if k in entry}
        w.exams = [x for x in w.exams if x["code"] != code] + [entry]

    def bundle(self, code, spec):
        """Stores one bundle archive and indexes its data.json for guided quizzes."""
        w = self.world
        data = self.content(spec, "bundles")
        try:
            archive = zipfile.ZipFile(io.BytesIO(data))
            doc = json.loads(archive.read("data.json"))
        except (zipfile.BadZipFile, KeyError, ValueError):
            if "version" not in spec:
                raise bad("bundles: no readable data.json and no version")
            archive, doc = None, {}
        version = spec.get("version", doc.get("version"))
        if not isinstance(version, int):
            raise bad("bundles.version")
        path = "%s/v%d.zip" % (code, version)
        w.put_object("vexa-content-bundles", path, data, "application/zip")
        if archive is not None:
            for name in archive.namelist():
                if name.startswith("images/") and not name.endswith("/"):
                    file_name = name.rsplit("/", 1)[-1]
                    w.put_object("vexa-content-assets", code + "/" + file_name, archive.read(name),
                                 content_type_for(file_name))
        w.bundles[(code, version)] = {"bucket": "vexa-content-bundles", "path": path,
                                      "checksum": "sha256:" + hashlib.sha256(data).hexdigest(),
                                      "index": self.index(doc, version)}
        return doc, version

    @staticmethod
    def index(doc, version):
        def objects(key):
            value = doc.get(key)
            return [x for x in value if isinstance(x, dict)] if isinstance(value, list) else []

        options = {}
        for o in objects("question_options"):
            options.setdefault(o.get("question_id"), []).append(o)
        questions = {q["id"]: q for q in objects("questions") if isinstance(q.get("id"), str)}
        return {
            "exam": doc.get("exam") if isinstance(doc.get("exam"), dict) else {},
            "version_major": doc.get("version_major", version),
            "version_minor": doc.get("version_minor", 0),
            "order": list(questions),
            "questions": questions,
            "options": options,
            "topics": {t.get("id"): t.get("name", "") for t in objects("topics")},
            "subtopics": {s.get("id"): {"name": s.get("name"), "topic_id": s.get("topic_id")} for s in objects("subtopics")},
        }

    def handout(self, h):
        if not isinstance(h, dict) or not isinstance(h.get("id"), str) or not isinstance(h.get("exam_code"), str):
            raise bad("handouts")
        w = self.world
        doc = h.get("doc")
        if doc is None and "doc_file" in h:
            doc = json.loads(self.content({"file": h["doc_file"]}, "handouts.doc_file"))
        if not isinstance(doc, dict):
            raise bad("handouts.doc")
        images = {}
        for key, spec in (h.get("images") or {}).items():
            name = key.rstrip("/").split("/")[-1]
            path = h["exam_code"] + "/" + name
            if isinstance(spec, dict) and spec.get("object"):
                path = spec["object"]  # an asset stored already (a bundle image)
            else:
                w.put_object("vexa-content-assets", path, self.content(spec, "handouts.images"), content_type_for(name))
            images[key] = path
        hash_ = h.get("hash")
        if hash_ is None:
            hash_ = hashlib.sha256(dump_json(doc)).hexdigest()[:16]
        w.handouts[h["id"]] = {"id": h["id"], "exam_code": h["exam_code"], "hash": hash_,
                               "contentVersion": h.get("contentVersion", 1), "doc": doc, "images": images,
                               "missing": h.get("missing", []), "gone": bool(h.get("gone"))}

    def narration(self, n):
        if not isinstance(n, dict) or not isinstance(n.get("handout_id"), str):
            raise bad("narration")
        w = self.world
        data = self.content(n, "narration")
        exam_code = n.get("exam_code") or w.handouts.get(n["handout_id"], {}).get("exam_code")
        if not exam_code:
            raise bad("narration.exam_code")
        sha = hashlib.sha256(data).hexdigest()
        path = "%s/%s.opus" % (exam_code, sha)
        w.put_object("vexa-narration", path, data, "audio/ogg")
        w.narration[n["handout_id"]] = {
            "handoutId": n["handout_id"], "exam_code": exam_code, "sha256": sha, "bytes": len(data),
            "durationMs": int(n.get("durationMs", 1000)), "cues": n.get("cues", {"cues": []}),
            "sourceDocHash": n.get("sourceDocHash", ""), "stale": bool(n.get("stale")),
            "bucket": "vexa-narration", "path": path}
