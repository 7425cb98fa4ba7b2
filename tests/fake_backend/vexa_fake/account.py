"""The backend's account endpoints: install registration, device registration and release, the
app configuration (minimum app versions)."""

from .common import Backend, field
from .core import HttpError, Reply
from .world import new_uuid, now_s

# A user's account state, as the registration answers it.
STATUS_REFUSALS = {
    "phone_required": (403, {"error": "phone_required"}),
    "no_vexa_profile": (403, {"error": "no_vexa_profile"}),
    "paused": (503, {"error": "sync_paused"}),
}


class Account:
    def __init__(self, world):
        self.world = world
        self.backend = Backend(world)

    def register(self, app):
        app.route("POST", "/v1/register-desktop-install", self.register_install)
        app.route("POST", "/v1/premium-devices-register", self.register_device)
        app.route("POST", "/v1/premium-devices-remove", self.remove_device)
        app.route("GET", "/v1/app-config", self.app_config)

    def _refuse_by_status(self, user):
        refusal = STATUS_REFUSALS.get(user.get("status", "ok"))
        if refusal:
            raise HttpError(*refusal)

    def register_install(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        platform = field(body, "platform", "str")
        identity = field(body, "install_identity", "str")
        model = field(body, "device_model", "str")
        os_version = field(body, "os_version", "str")
        app_version = field(body, "app_version", "str")
        if not identity.strip():
            raise HttpError(400, {"error": "invalid_body", "reason": "install_identity"})
        self._refuse_by_status(user)
        with self.world.lock:
            install_id = self.world.identities.get(identity)
            if install_id is not None:
                install = self.world.installs[install_id]
                if install["user_id"] != user["id"]:
                    raise HttpError(409, {"error": "install_bound_to_other_user"})
                if install.get("revoked"):
                    raise HttpError(403, {"error": "install_revoked"})
            else:
                install_id = new_uuid()
                install = {"install_id": install_id, "install_identity": identity, "user_id": user["id"],
                           "revoked": False, "created_at": now_s()}
                self.world.installs[install_id] = install
                self.world.identities[identity] = install_id
            install.update({"platform": platform, "device_model": model, "os_version": os_version,
                            "app_version": app_version})
        return Reply.json(200, {"install_id": install_id})

    def register_device(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        kind = field(body, "kind", "str")
        label = field(body, "label", "str")
        install_id = field(body, "install_id", "str", nullable=True)
        self._refuse_by_status(user)
        with self.world.lock:
            if install_id is not None:
                install = self.world.installs.get(install_id)
                if install is None or install["user_id"] != user["id"]:
                    raise HttpError(403, {"error": "install_invalid"})
                if install.get("revoked"):
                    raise HttpError(403, {"error": "install_revoked"})
                # One live device per install: registering again replaces the earlier one.
                for d in self.world.devices.values():
                    if d["install_id"] == install_id and not d.get("removed"):
                        d["removed"] = True
            device = {"id": new_uuid(), "user_id": user["id"], "install_id": install_id, "kind": kind,
                      "label": label, "removed": False, "revoked": False, "created_at": now_s()}
            self.world.devices[device["id"]] = device
        return Reply.json(200, {"device": {"id": device["id"], "kind": kind, "label": label,
                                           "install_id": install_id}})

    def remove_device(self, req):
        user = self.backend.user(req)
        body = self.backend.json_object(req)
        device_id = field(body, "device_id", "str")
        field(body, "self", "bool", required=False)
        with self.world.lock:
            device = self.world.devices.get(device_id)
            if device is None or device["user_id"] != user["id"]:
                raise HttpError(404, {"error": "device_not_found"})
            device["removed"] = True
        return Reply.json(200, {"ok": True})

    def app_config(self, req):
        self.backend.user(req)
        with self.world.lock:
            floors = dict(self.world.settings["min_app_version"])
        return Reply.json(200, {"min_app_version": floors})


def register(ctx):
    account = Account(ctx.world)
    account.register(ctx.app)
    return account
