"""Checks shared by the backend's endpoint groups: the bearer token, the app version floor, the
device header and request bodies."""

from .core import HttpError

UNAUTHORIZED = {"error": "unauthorized"}


def bearer(req):
    value = req.header("authorization") or ""
    scheme, _, token = value.partition(" ")
    if scheme.lower() != "bearer" or not token.strip():
        return None
    return token.strip()


def version_tuple(text):
    """Dotted version as integers (suffixes after "-" or "+" ignored); None when unreadable."""
    if not isinstance(text, str):
        return None
    core = text.strip().split("-")[0].split("+")[0]
    if not core:
        return None
    parts = core.split(".")
    if any(not p.isdigit() for p in parts):
        return None
    return tuple(int(p) for p in parts)


def below(running, floor):
    a, b = version_tuple(running), version_tuple(floor)
    if a is None or b is None:
        return False
    n = max(len(a), len(b))
    return a + (0,) * (n - len(a)) < b + (0,) * (n - len(b))


class Backend:
    """The product API's common gate, used by every "/v1/" handler."""

    def __init__(self, world):
        self.world = world

    def user(self, req):
        """The signed-in user of the request, after the token and version checks."""
        token = bearer(req)
        session = self.world.session_for_access(token) if token else None
        if session is None:
            raise HttpError(401, UNAUTHORIZED)
        with self.world.lock:
            user = self.world.users[session["user_id"]]
            floor = self.world.settings["min_app_version"].get("windows", "")
            enforce = self.world.settings["enforce_min_version"]
        if enforce and below(req.header("x-vexa-app-version") or "", floor):
            raise HttpError(426, {"error": "update_required", "min_version": floor})
        return user

    def device(self, req, user):
        """The request's registered device (x-vexa-device), or 403 device_unknown/device_revoked."""
        device_id = req.header("x-vexa-device")
        with self.world.lock:
            device = self.world.devices.get(device_id) if device_id else None
            if device is None or device["user_id"] != user["id"]:
                raise HttpError(403, {"error": "device_unknown"})
            if device.get("removed") or device.get("revoked"):
                raise HttpError(403, {"error": "device_revoked"})
            return device

    def platform(self, req):
        if req.header("x-vexa-platform") is None:
            raise HttpError(400, {"error": "invalid_request", "reason": "x-vexa-platform"})

    @staticmethod
    def json_object(req):
        """A POST's JSON object body (content type application/json), or 400."""
        ctype = (req.header("content-type") or "").split(";")[0].strip().lower()
        if ctype != "application/json":
            raise HttpError(400, {"error": "invalid_request", "reason": "content-type"})
        body = req.json_body()
        if not isinstance(body, dict):
            raise HttpError(400, {"error": "invalid_body", "reason": "body"})
        return body


def field(body, key, kind, required=True, nullable=False):
    """One member of a request body, type-checked; 400 invalid_body with the member as reason."""
    if key not in body:
        if required:
            raise HttpError(400, {"error": "invalid_body", "reason": key})
        return None
    value = body[key]
    if value is None and nullable:
        return None
    ok = {
        "str": isinstance(value, str),
        "int": isinstance(value, int) and not isinstance(value, bool),
        "bool": isinstance(value, bool),
        "list": isinstance(value, list),
        "dict": isinstance(value, dict),
    }[kind]
    if not ok:
        raise HttpError(400, {"error": "invalid_body", "reason": key})
    return value
