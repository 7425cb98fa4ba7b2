"""The hosted sign-in service (Supabase-style, paths under "/auth/v1/") and the product web
site's desktop sign-in page ("/auth/desktop").

Browser flow: GET /auth/v1/authorize shows a small sign-in page (or, in tests, approves or
declines at once); approving sends the browser to redirect_to with "code" added; the site page
/auth/desktop then hands "s" and "code" (or "error") to the app as "vexa://auth/callback?...".
The app trades the code with POST /auth/v1/token?grant_type=pkce, proving the PKCE verifier.
"""

import base64
import hashlib
import html
import re
import urllib.parse

from .common import bearer
from .core import HttpError, Reply
from .world import new_token, now_s

PROVIDERS = ("google", "apple")
PKCE_TEXT = re.compile(r"^[A-Za-z0-9\-._~]{43,128}$")
CALLBACK = "vexa://auth/callback"


def gotrue_error(status, code, msg):
    return HttpError(status, {"code": status, "error_code": code, "msg": msg})


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=").decode()


def add_query(url, pairs):
    split = urllib.parse.urlsplit(url)
    query = split.query + ("&" if split.query else "") + urllib.parse.urlencode(pairs)
    return urllib.parse.urlunsplit(split._replace(query=query))


PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in to VEXA (demo)</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{{font:16px/1.5 system-ui,sans-serif;background:#f4f1ea;color:#1d2330;display:grid;place-items:center;min-height:100vh;margin:0}}
main{{background:#fff;border-radius:14px;box-shadow:0 8px 30px #0002;padding:32px 36px;max-width:420px}}
h1{{font-size:22px;margin:0 0 6px}} p{{color:#555;margin:0 0 20px}}
button{{display:block;width:100%;margin:10px 0;padding:12px 14px;border-radius:10px;border:1px solid #c9c2b4;
background:#fffdf8;font:inherit;text-align:left;cursor:pointer}} button:hover{{background:#f7efe0}}
.cancel{{text-align:center;color:#7a1f1f;border-color:#e2c4c4}} small{{color:#888}}
</style></head><body><main>
<h1>Continue with {provider}</h1>
<p>This is the local demo sign-in service: pick an account. No password is needed.</p>
<form method="post" action="/auth/v1/authorize/decide">
<input type="hidden" name="flow" value="{flow}">
{buttons}
<button class="cancel" name="decision" value="cancel">Cancel</button>
</form></main></body></html>
"""

SITE_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Returning to VEXA</title>
<meta http-equiv="refresh" content="0;url={url}">
<style>body{{font:16px/1.5 system-ui,sans-serif;display:grid;place-items:center;min-height:100vh;margin:0;background:#f4f1ea}}
a{{display:inline-block;padding:12px 18px;border-radius:10px;background:#1d2330;color:#fff;text-decoration:none}}</style>
</head><body><main><p>{message}</p><p><a href="{url}">Open VEXA</a></p>
<p><small>You can close this tab afterwards.</small></p></main></body></html>
"""


class Auth:
    def __init__(self, world):
        self.world = world

    def register(self, app):
        app.route("GET", "/auth/v1/authorize", self.authorize)
        app.route("POST", "/auth/v1/authorize/decide", self.decide)
        app.route("POST", "/auth/v1/token", self.token)
        app.route("POST", "/auth/v1/logout", self.logout)
        app.route("GET", "/auth/v1/user", self.get_user)
        app.route("GET", "/auth/desktop", self.site_page)

    # -- checks ---------------------------------------------------------------------------------
    def check_apikey(self, req):
        if req.header("apikey") != self.world.publishable_key:
            raise HttpError(401, {"message": "Invalid API key",
                                  "hint": "Double check your Supabase `anon` or `service_role` API key."})

    def redirect_allowed(self, url):
        with self.world.lock:
            prefixes = self.world.settings["auth_redirect_prefixes"] or [self.world.api_base + "/auth/desktop"]
        split = urllib.parse.urlsplit(url)
        if split.scheme not in ("http", "https") or not split.netloc:
            return False
        bare = urllib.parse.urlunsplit(split._replace(query="", fragment=""))
        return any(bare == p or bare.startswith(p.rstrip("/") + "/") for p in prefixes)

    # -- the browser side -----------------------------------------------------------------------
    def authorize(self, req):
        provider = req.param("provider")
        if provider not in PROVIDERS:
            raise gotrue_error(400, "validation_failed", "Unsupported provider: provider is not enabled")
        redirect_to = req.param("redirect_to") or ""
        if not self.redirect_allowed(redirect_to):
            # No open redirect: only the site's own sign-in page may receive a code.
            raise gotrue_error(400, "validation_failed", "redirect_to is not an allowed redirect URL")
        challenge = req.param("code_challenge") or ""
        method = (req.param("code_challenge_method") or "").lower()
        if method != "s256" or not PKCE_TEXT.match(challenge) or len(challenge) != 43:
            raise gotrue_error(400, "validation_failed", "PKCE flow requires code_challenge and code_challenge_method s256")
        flow = {"provider": provider, "redirect_to": redirect_to, "challenge": challenge,
                "prompt": req.param("prompt"), "created": now_s()}
        with self.world.lock:
            auto_user = req.param("fake_user") or self.world.settings["auth_auto_user"]
            auto_error = self.world.settings["auth_auto_error"]
            flow_id = new_token("fl_")
            self.world.auth_flows[flow_id] = flow
            users = list(self.world.users.values())
        if auto_error:
            return Reply.redirect(add_query(redirect_to, [("error", auto_error),
                                                          ("error_description", "The user declined the sign-in")]))
        if auto_user:
            return self._approve(flow_id, auto_user)
        buttons = "\n".join(
            '<button name="user" value="%s"><b>%s</b><br><small>%s</small></button>' % (
                html.escape(u["id"]), html.escape(u.get("name") or u["id"]), html.escape(u.get("email") or ""))
            for u in users) or "<p>No demo accounts are seeded.</p>"
        return Reply.html(200, PAGE.format(provider=provider.capitalize(), flow=html.escape(flow_id),
                                           buttons=buttons))

    def decide(self, req):
        form = dict(urllib.parse.parse_qsl(req.body.decode("utf-8", "replace")))
        flow_id = form.get("flow", "")
        with self.world.lock:
            flow = self.world.auth_flows.get(flow_id)
        if flow is None:
            raise gotrue_error(400, "flow_state_not_found", "The sign-in attempt is unknown or finished")
        if form.get("decision") == "cancel":
            with self.world.lock:
                self.world.auth_flows.pop(flow_id, None)
            return Reply.redirect(add_query(flow["redirect_to"], [("error", "access_denied"),
                                                                  ("error_description", "The user cancelled the sign-in")]))
        return self._approve(flow_id, form.get("user", ""))

    def _approve(self, flow_id, user_id):
        with self.world.lock:
            flow = self.world.auth_flows.pop(flow_id, None)
            if flow is None:
                raise gotrue_error(400, "flow_state_not_found", "The sign-in attempt is unknown or finished")
            if user_id not in self.world.users:
                raise gotrue_error(400, "user_not_found", "No such user")
            code = new_token("")
            self.world.auth_codes[code] = {"user_id": user_id, "challenge": flow["challenge"],
                                           "provider": flow["provider"],
                                           "expires": now_s() + int(self.world.settings["auth_code_ttl"])}
        return Reply.redirect(add_query(flow["redirect_to"], [("code", code)]))

    def site_page(self, req):
        """The web site's desktop page: hands the outcome to the app through the deep link."""
        pairs = [("s", req.param("s") or "")]
        if req.param("error") is not None:
            pairs.append(("error", req.param("error")))
            if req.param("error_description") is not None:
                pairs.append(("error_description", req.param("error_description")))
            message = "The sign-in was not completed. Returning to VEXA…"
        else:
            pairs.append(("code", req.param("code") or ""))
            message = "Signed in. Returning to VEXA…"
        url = CALLBACK + "?" + urllib.parse.urlencode(pairs)
        with self.world.lock:
            auto = bool(self.world.settings["auth_auto_user"] or self.world.settings["auth_auto_error"])
        if auto:
            return Reply.redirect(url)
        return Reply.html(200, SITE_PAGE.format(url=html.escape(url), message=html.escape(message)))

    # -- the app side ---------------------------------------------------------------------------
    def token(self, req):
        self.check_apikey(req)
        grant = req.param("grant_type")
        try:
            body = req.json_body()
        except HttpError:
            raise gotrue_error(400, "bad_json", "Could not parse request body as JSON")
        if not isinstance(body, dict):
            raise gotrue_error(400, "bad_json", "Request body must be a JSON object")
        if grant == "pkce":
            return Reply.json(200, self._pkce(body))
        if grant == "refresh_token":
            token = body.get("refresh_token")
            if not isinstance(token, str) or not token:
                raise gotrue_error(400, "validation_failed", "refresh_token required")
            reply, error = self.world.refresh(token)
            if error:
                raise gotrue_error(400, error, "Invalid Refresh Token: " + error.replace("_", " "))
            return Reply.json(200, reply)
        raise gotrue_error(400, "unsupported_grant_type", "unsupported grant type")

    def _pkce(self, body):
        code, verifier = body.get("auth_code"), body.get("code_verifier")
        if not isinstance(code, str) or not isinstance(verifier, str):
            raise gotrue_error(400, "validation_failed", "auth_code and code_verifier required")
        with self.world.lock:
            # Any attempt spends the code, so a wrong verifier cannot be retried against it.
            flow = self.world.auth_codes.pop(code, None)
            if flow is None:
                raise gotrue_error(400, "flow_state_not_found", "invalid flow state, no valid flow state found")
            if flow["expires"] <= now_s():
                raise gotrue_error(400, "flow_state_expired", "flow state has expired")
            if not PKCE_TEXT.match(verifier) or s256(verifier) != flow["challenge"]:
                raise gotrue_error(400, "bad_code_verifier",
                                   "code challenge does not match previously saved code verifier")
            if flow["user_id"] not in self.world.users:
                raise gotrue_error(400, "user_not_found", "User not found")
            return self.world.issue_session(flow["user_id"], flow["provider"])

    def logout(self, req):
        self.check_apikey(req)
        token = bearer(req)
        session = self.world.session_for_access(token) if token else None
        if session is None:
            raise gotrue_error(401, "no_authorization", "This endpoint requires a valid Bearer token")
        scope = req.param("scope") or "global"
        with self.world.lock:
            if scope == "local":
                session["revoked"] = True
            elif scope == "others":
                self.world.revoke_sessions(session["user_id"], keep=session["id"])
            elif scope == "global":
                self.world.revoke_sessions(session["user_id"])
            else:
                raise gotrue_error(400, "validation_failed", "scope must be global, local or others")
        return Reply(204)

    def get_user(self, req):
        self.check_apikey(req)
        token = bearer(req)
        session = self.world.session_for_access(token) if token else None
        if session is None:
            raise gotrue_error(401, "bad_jwt", "invalid JWT")
        with self.world.lock:
            return Reply.json(200, self.world.user_json(session["user_id"], session.get("provider")))


def register(ctx):
    auth = Auth(ctx.world)
    auth.register(ctx.app)
    return auth
