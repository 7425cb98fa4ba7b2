"""Object storage (Supabase Storage paths) behind signed, expiring URLs, served over HTTPS.

- GET  /storage/v1/object/sign/<bucket>/<path>?token=...         download through a signed URL
- PUT  /storage/v1/object/upload/sign/<bucket>/<path>?token=...  upload through a signed URL
- GET  /storage/v1/object/public/<bucket>/<path>                  public buckets only

A token is an HS256 JSON Web Token whose "url" names exactly the bucket and path it grants and
whose "exp" bounds it; the secret is made at start and never leaves the process. A wrong,
foreign or expired token is refused with 400 (the storage service's InvalidJWT), a missing
object with 404.
"""

import base64
import hashlib
import hmac
import json
import urllib.parse

from .core import HttpError, Reply
from .world import now_s

CONTENT_TYPES = {".png": "image/png", ".webp": "image/webp", ".jpg": "image/jpeg", ".jpeg": "image/jpeg",
                 ".gif": "image/gif", ".svg": "image/svg+xml", ".json": "application/json",
                 ".zip": "application/zip", ".opus": "audio/ogg", ".ogg": "audio/ogg", ".pdf": "application/pdf"}


def content_type_for(path):
    for ext, ctype in CONTENT_TYPES.items():
        if path.lower().endswith(ext):
            return ctype
    return "application/octet-stream"


def _b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def _unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def make_token(world, bucket, path, ttl, purpose):
    header = _b64(b'{"alg":"HS256","typ":"JWT"}')
    iat = now_s()
    payload = _b64(json.dumps({"url": bucket + "/" + path, "purpose": purpose, "iat": iat, "exp": iat + ttl},
                              separators=(",", ":")).encode())
    sig = _b64(hmac.new(world.storage_secret, (header + "." + payload).encode(), hashlib.sha256).digest())
    return header + "." + payload + "." + sig


def check_token(world, token, bucket, path, purpose):
    """None when the token grants this object, else the refusal message."""
    try:
        header, payload, sig = token.split(".")
        want = _b64(hmac.new(world.storage_secret, (header + "." + payload).encode(), hashlib.sha256).digest())
        if not hmac.compare_digest(want, sig):
            return "invalid signature"
        claims = json.loads(_unb64(payload))
    except (ValueError, TypeError):
        return "jwt malformed"
    if claims.get("url") != bucket + "/" + path or claims.get("purpose") != purpose:
        return "url mismatch"
    if not isinstance(claims.get("exp"), int) or claims["exp"] <= now_s():
        return "jwt expired"
    return None


def quote_path(path):
    return "/".join(urllib.parse.quote(seg, safe="") for seg in path.split("/"))


def signed_url(world, bucket, path, ttl=None, purpose="download"):
    """The HTTPS URL that grants `purpose` ("download" or "upload") of one object for ttl seconds."""
    with world.lock:
        ttl = int(world.settings["signed_url_ttl"] if ttl is None else ttl)
        base = world.storage_base
    kind = "sign" if purpose == "download" else "upload/sign"
    return "%s/storage/v1/object/%s/%s/%s?token=%s" % (base, kind, urllib.parse.quote(bucket, safe=""),
                                                        quote_path(path), make_token(world, bucket, path, ttl, purpose))


def _split(rest):
    bucket, _, path = rest.partition("/")
    bucket = urllib.parse.unquote(bucket)
    path = urllib.parse.unquote(path)
    if not bucket or not path or any(seg in ("", ".", "..") for seg in path.split("/")):
        raise HttpError(400, {"statusCode": "400", "error": "InvalidKey", "message": "invalid object path"})
    return bucket, path


def _invalid(message):
    return HttpError(400, {"statusCode": "400", "error": "InvalidJWT", "message": message})


def _object_reply(obj, req):
    return Reply.data(200, obj["data"], obj["content_type"], [("cache-control", "max-age=3600")])


class Storage:
    def __init__(self, world):
        self.world = world

    def register(self, app):
        app.route("GET", "/storage/v1/object/sign/{rest*}", self.download)
        app.route("PUT", "/storage/v1/object/upload/sign/{rest*}", self.upload)
        app.route("GET", "/storage/v1/object/public/{rest*}", self.public)

    def download(self, req):
        bucket, path = _split(req.match["rest"])
        problem = check_token(self.world, req.param("token") or "", bucket, path, "download")
        if problem:
            raise _invalid(problem)
        obj = self.world.get_object(bucket, path)
        if obj is None:
            raise HttpError(404, {"statusCode": "404", "error": "not_found", "message": "Object not found"})
        return _object_reply(obj, req)

    def upload(self, req):
        bucket, path = _split(req.match["rest"])
        problem = check_token(self.world, req.param("token") or "", bucket, path, "upload")
        if problem:
            raise _invalid(problem)
        ctype = req.header("content-type") or content_type_for(path)
        self.world.put_object(bucket, path, req.body, ctype)
        return Reply.json(200, {"Key": bucket + "/" + path})

    def public(self, req):
        bucket, path = _split(req.match["rest"])
        with self.world.lock:
            public = bucket in self.world.public_buckets
        obj = self.world.get_object(bucket, path) if public else None
        if obj is None:
            raise HttpError(404, {"statusCode": "404", "error": "not_found", "message": "Object not found"})
        return _object_reply(obj, req)


def register(ctx):
    storage = Storage(ctx.world)
    storage.register(ctx.app)
    return storage
