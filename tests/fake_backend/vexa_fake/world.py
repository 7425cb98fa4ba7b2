"""What the fake backend knows: users and their sign-in sessions, installs and devices, the exam
catalogue with its bundles, handouts and narration, stored objects, reports, announcements,
credits, tutor conversations and guided quizzes, plus the settings a test may change.

One `World` per server process; every read and change happens under `world.lock`. Endpoint
modules keep no state of their own: a new module adds its own fields here (or in `extra`).
"""

import copy
import secrets
import threading
import time
import uuid

DEFAULT_SETTINGS = {
    # Hosted sign-in
    "access_token_ttl": 3600,       # seconds an access token lives
    "auth_code_ttl": 300,           # seconds an authorization code may be exchanged
    "auth_auto_user": None,         # user id: the sign-in page approves at once (tests)
    "auth_auto_error": None,        # error name: the sign-in page declines at once (tests)
    "auth_redirect_prefixes": None,  # allowed redirect_to prefixes; None: the site's /auth/desktop
    # Backend
    "min_app_version": {"windows": "", "macos": "", "linux": "", "android": "", "ios": ""},
    "enforce_min_version": False,   # every /v1/ call below the Windows floor answers 426
    "report_daily_limit": 20,       # reports per user and day before 429 daily_limit_reached
    # Storage
    "signed_url_ttl": 600,          # seconds a signed storage URL stays valid
    # Tutor
    "tutor_word_gate": None,        # gate name: a canned turn's words after the first wait for it
}


def now_s():
    return int(time.time())


def new_uuid():
    return str(uuid.uuid4())


def new_token(prefix):
    return prefix + secrets.token_urlsafe(32)


class World:
    def __init__(self, publishable_key):
        self.lock = threading.RLock()
        self.publishable_key = publishable_key
        self.api_base = ""
        self.storage_base = ""
        self.storage_secret = secrets.token_bytes(32)
        self.clear()

    def clear(self):
        with self.lock:
            self.settings = copy.deepcopy(DEFAULT_SETTINGS)
            self.users = {}            # id -> user
            self.auth_flows = {}       # authorize attempt id -> its parameters (sign-in page)
            self.auth_codes = {}       # code -> {user_id, challenge, provider, expires, flow}
            self.sessions = {}         # session id -> {user_id, refresh_token, revoked, ...}
            self.refresh_tokens = {}   # refresh token -> {session, used}
            self.access_tokens = {}    # access token -> {session, expires_at}
            self.installs = {}         # install id -> install
            self.identities = {}       # install identity -> install id
            self.devices = {}          # device id -> device
            self.exams = []            # catalogue entries, in catalogue order
            self.bundles = {}          # (code, version) -> {bucket, path, checksum, data}
            self.handouts = {}         # handout id -> handout
            self.narration = {}        # handout id -> episode
            self.objects = {}          # (bucket, path) -> {data, content_type}
            self.public_buckets = {"vexa-announcements"}
            self.reports = []
            self.announcements = []
            self.credits = {}          # user id -> balance
            self.narration_off = set()  # user ids for whom narration is switched off
            self.conversations = {}    # tutor conversation id -> body
            self.tutor_ops = []
            self.guided = {}           # guided quiz id -> quiz
            self.release = None        # the update release offered, or None
            self.extra = {}            # room for endpoint groups added later

    # -- users and tokens ---------------------------------------------------------------------
    def user(self, user_id):
        return self.users.get(user_id)

    def issue_session(self, user_id, provider=None):
        """A new sign-in session for the user; returns the token reply the hosted service sends."""
        with self.lock:
            sid = new_uuid()
            session = {"id": sid, "user_id": user_id, "revoked": False, "provider": provider,
                       "created_at": now_s()}
            self.sessions[sid] = session
            return self._mint(session)

    def _mint(self, session):
        ttl = int(self.settings["access_token_ttl"])
        access = new_token("at_")
        refresh = new_token("rt_")
        expires_at = now_s() + ttl
        self.access_tokens[access] = {"session": session["id"], "expires_at": expires_at}
        self.refresh_tokens[refresh] = {"session": session["id"], "used": False}
        session["refresh_token"] = refresh
        session["expires_at"] = expires_at
        return {"access_token": access, "token_type": "bearer", "expires_in": ttl, "expires_at": expires_at,
                "refresh_token": refresh, "user": self.user_json(session["user_id"], session.get("provider"))}

    def refresh(self, refresh_token):
        """(token reply, None) or (None, error_code)."""
        with self.lock:
            entry = self.refresh_tokens.get(refresh_token)
            if entry is None:
                return None, "refresh_token_not_found"
            session = self.sessions.get(entry["session"])
            if session is None or session["revoked"] or session["user_id"] not in self.users:
                return None, "refresh_token_not_found"
            if entry["used"]:
                return None, "refresh_token_already_used"
            entry["used"] = True
            return self._mint(session), None

    def session_for_access(self, token):
        """The live session of an access token, or None (unknown, expired, revoked, user gone)."""
        with self.lock:
            entry = self.access_tokens.get(token)
            if entry is None or entry["expires_at"] <= now_s():
                return None
            session = self.sessions.get(entry["session"])
            if session is None or session["revoked"] or session["user_id"] not in self.users:
                return None
            return session

    def revoke_sessions(self, user_id, keep=None):
        with self.lock:
            for s in self.sessions.values():
                if s["user_id"] == user_id and s["id"] != keep:
                    s["revoked"] = True

    def expire_access_tokens(self, user_id=None, token=None):
        with self.lock:
            for t, entry in self.access_tokens.items():
                s = self.sessions.get(entry["session"])
                if (token is not None and t == token) or (user_id is not None and s and s["user_id"] == user_id):
                    entry["expires_at"] = 0

    def user_json(self, user_id, provider=None):
        u = self.users[user_id]
        provider = provider or u.get("provider") or "google"
        created = u.get("created_at", "2024-01-15T08:00:00Z")
        return {
            "id": u["id"], "aud": "authenticated", "role": "authenticated", "email": u.get("email"),
            "email_confirmed_at": created, "phone": "", "confirmed_at": created, "last_sign_in_at": created,
            "app_metadata": {"provider": provider, "providers": [provider]},
            "user_metadata": {"full_name": u.get("name"), "name": u.get("name"), "email": u.get("email"),
                              "email_verified": True},
            "identities": [], "created_at": created, "updated_at": created, "is_anonymous": False,
        }

    # -- storage -------------------------------------------------------------------------------
    def put_object(self, bucket, path, data, content_type="application/octet-stream"):
        with self.lock:
            self.objects[(bucket, path)] = {"data": data, "content_type": content_type}

    def get_object(self, bucket, path):
        with self.lock:
            return self.objects.get((bucket, path))

    # -- views for the control plane -----------------------------------------------------------
    def snapshot(self):
        with self.lock:
            return {
                "settings": copy.deepcopy(self.settings),
                "users": list(self.users.values()),
                "sessions": [{"id": s["id"], "user_id": s["user_id"], "revoked": s["revoked"],
                              "expires_at": s.get("expires_at")}
                             for s in self.sessions.values()],
                "installs": list(self.installs.values()),
                "devices": list(self.devices.values()),
                "exams": self.exams,
                "bundles": [{"code": c, "version": v, "checksum": b["checksum"], "bucket": b["bucket"],
                             "path": b["path"]} for (c, v), b in self.bundles.items()],
                "handouts": [{"id": h["id"], "exam_code": h["exam_code"], "hash": h["hash"],
                              "contentVersion": h["contentVersion"]} for h in self.handouts.values()],
                "narration": [{k: v for k, v in n.items() if k != "data"} for n in self.narration.values()],
                "objects": [{"bucket": b, "path": p, "size": len(o["data"]), "content_type": o["content_type"]}
                            for (b, p), o in self.objects.items()],
                "reports": self.reports,
                "announcements": self.announcements,
                "credits": self.credits,
                "tutor_ops": self.tutor_ops,
                "guided": list(self.guided.values()),
                "release": {k: v for k, v in self.release.items() if k != "package"} if self.release else None,
            }
