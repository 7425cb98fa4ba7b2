/*
 * Ties a signed-in user to this machine and turns the result into the access state.
 * establish_session is the common path: register_install obtains the install and device ids,
 * fetch_app_config stores the lowest allowed version, check_app_floor compares against it, and
 * set_access publishes the outcome. restore_session enters that path from the record in the secret
 * store, while sign_out and end_session take the session apart. The session in memory and its
 * stored copy change under the session lock, which must be free again before establish_session
 * runs, because renewing a token takes it too.
 */
#include "vexa/account/session.h"

#include "account_internal.h"
#include "vexa/account/backend_client.h"
#include "vexa/account/backend_errors.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/records.h"
#include "vexa/account/tokens.h"
#include "vexa/base/try.h"
#include "vexa/base/unicode.h"

#include <charconv>

namespace vexa::account {

namespace asio = boost::asio;

namespace {

// An error's code in the access state: its display text, cut to 40 characters.
constexpr std::size_t kErrorCodeChars = 40;

// The refusals that call for a new install identity rather than a new sign-in.
bool retry_install_on(std::string_view code) { return code == "install_bound_to_other_user" || code == "install_revoked"; }
// Asked at the device step, where the refused value is the install id. The remedy is again to drop
// the whole pairing, so that both ids are requested anew.
bool retry_device_on(std::string_view code) { return code == "install_invalid"; }

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Returns a copy, so a caller can keep the id across a co_await during which the session is
// replaced or reset.
std::optional<std::string> session_user_id(const AccountContext& ctx) {
  return ctx.with_state([](const AccountState& s) -> std::optional<std::string> {
    if (!s.session) return std::nullopt;
    return s.session->user.id;
  });
}

// Secret-store steps whose failure is ignored by every caller.
asio::awaitable<void> delete_stored_session(const AccountContext& ctx) {
  auto job = [secrets = ctx.secrets()] { return secrets->delete_secret(kSessionSecret).has_value(); };
  (void)co_await detail::off_thread(ctx, std::move(job));
}

// Takes the session by value: the coroutine starts only when awaited and the job outlives this
// statement, so neither may refer to a caller's object.
asio::awaitable<void> store_session_quietly(const AccountContext& ctx, AuthSession session) {
  auto job = [secrets = ctx.secrets(), s = std::move(session)] { return persist_session(s, *secrets).has_value(); };
  (void)co_await detail::off_thread(ctx, std::move(job));
}

// Every change of a stored pairing also changes the device id the requests carry; after a
// failed change the next request reads the store again.
void remember_device(AccountContext& ctx, const std::string& user_id, bool changed, std::optional<std::string> device) {
  ctx.with_state([&](AccountState& s) {
    if (changed) {
      // An empty device stored here means "known to have none", which device_id answers without a
      // read. An empty known_device, as in the other branch, means "not known" and makes it read
      // the store.
      s.known_device = KnownDevice{user_id, std::move(device)};
    } else {
      s.known_device.reset();
    }
  });
}

// The job gets copies of the id and the pairing because both are needed again after the write, to
// update the remembered device.
asio::awaitable<std::expected<void, AccountError>> store_pairing(AccountContext& ctx, std::string user_id,
                                                                  Pairing pairing) {
  auto job = [secrets = ctx.secrets(), id = user_id, p = pairing] { return write_pairing(*secrets, id, p); };
  auto written = co_await detail::off_thread(ctx, std::move(job));
  remember_device(ctx, user_id, written.has_value(), pairing.device_id);
  co_return written;
}

asio::awaitable<std::expected<void, AccountError>> drop_pairing(AccountContext& ctx, std::string user_id) {
  auto job = [secrets = ctx.secrets(), id = user_id] { return forget_pairing(*secrets, id); };
  auto forgot = co_await detail::off_thread(ctx, std::move(job));
  // After a successful drop the user is remembered as having no device, so the registration that
  // follows does not go out under the old device id.
  remember_device(ctx, user_id, forgot.has_value(), std::nullopt);
  co_return forgot;
}

asio::awaitable<void> forget_pairing_quietly(AccountContext& ctx, std::string user_id) {
  (void)co_await drop_pairing(ctx, std::move(user_id));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // The step comes from decode_utf8, so it must report a length of at least 1 even for malformed
  // bytes; a zero would keep the loop on the same byte.
  for (std::size_t i = 0; i < bytes.size();) {
    const base::Decoded d = base::decode_utf8(bytes, i);
    base::append_utf8(out, d.cp);
    i += d.length;
  }
  return out;
}

}  // namespace

// Reads dotted numbers and ignores any pre-release or build suffix: " 1.3.0+build " gives {1, 3,
// 0}. One bad piece makes the whole text unreadable, so "v1.3.0" and "1..3" give nothing.
std::optional<std::vector<std::uint64_t>> read_version(std::string_view text) {
  std::string_view core = base::trim_unicode_whitespace(text);
  core = core.substr(0, core.find_first_of("-+"));
  if (core.empty()) return std::nullopt;
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t dot = core.find('.');
    const std::string_view piece = core.substr(0, dot);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // from_chars stops at the first character that is not a digit, so the end pointer must be
    // checked to refuse "3a". The error code covers a piece without leading digits and a number
    // beyond 64 bits.
    if (piece.empty() || ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    // A trailing dot leaves core empty here, and the next pass then refuses the empty piece.
    core.remove_prefix(dot + 1);
  }
  return parts;
}

// Only paired and offline give way to update_required; a sign-in, pause or error state is more
// pressing and passes through unchanged.
Access apply_app_floor(Access access, std::string_view running, std::string_view floor) {
  if (access.state != Access::State::paired && access.state != Access::State::offline) return access;
  auto have = read_version(running);
  auto need = read_version(floor);
  if (!have || !need) return access;  // an empty or unreadable floor never blocks
  // Pads the shorter version with zeros. Without this the vector comparison would rank {1, 2}
  // below {1, 2, 0} and block "1.2" against a floor of "1.2.0".
  const std::size_t n = std::max(have->size(), need->size());
  have->resize(n, 0);
  need->resize(n, 0);
  // Compares part by part as numbers, so 1.2.10 is above 1.2.9. The floor's text is passed on as
  // it was given, not in its parsed form.
  if (*have < *need) return Access::update_required(std::string(floor));
  return access;
}

// The floor comes from the secret store, so the last one fetched also holds while the service
// can't be reached.
asio::awaitable<Access> check_app_floor(AccountContext& ctx, Access access) {
  if (access.state != Access::State::paired && access.state != Access::State::offline) co_return access;
  auto read = [secrets = ctx.secrets()]() -> std::string {
    auto bytes = secrets->read_secret(kAppFloorSecret);
    // A failed read and a missing secret both become empty text, which read_version refuses, so
    // neither blocks the app.
    if (!bytes || !*bytes) return {};
    return lossy_utf8(std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
  };
  const std::string floor = co_await detail::off_thread(ctx, std::move(read));
  co_return apply_app_floor(std::move(access), ctx.endpoints().app_version, floor);
}

asio::awaitable<void> fetch_app_config(AccountContext& ctx) {
  auto reply = co_await send(ctx, BackendRequest::get(api::kAppConfig));
  // Without a good reply the stored floor stays in force; only a successful one may replace or
  // clear it.
  if (!reply || !success(reply->status)) co_return;
  std::string floor;
  if (const json::object* o = reply->body.if_object()) {
    if (const json::value* m = o->if_contains("min_app_version")) floor = json_text_field(*m, "windows").value_or("");
  }
  auto job = [secrets = ctx.secrets(), floor] {
    // The pointer refers to the job's own copy of floor, which lives as long as the write.
    const auto* p = reinterpret_cast<const std::uint8_t*>(floor.data());
    return secrets->write_secret(kAppFloorSecret, std::span<const std::uint8_t>(p, floor.size())).has_value();
  };
  (void)co_await detail::off_thread(ctx, std::move(job));  // a configuration without a floor clears it
}

// Registers in two steps, install then device, and skips a step whose id is already stored, so it
// can be called again at any time. A refusal of the stored identity drops the pairing and starts
// over once; the second run passes false, which ends the recursion. A backend refusal comes back
// as an Access value, while a failed request or secret-store step comes back as an AccountError.
asio::awaitable<std::expected<Access, AccountError>> register_install(AccountContext& ctx, bool retry_allowed) {
  // A usable sign-in first, even when nothing is left to register.
  VEXA_CO_TRY(co_await access_token(ctx));
  // Read after the token call, since a renewal there may have ended the session.
  auto user_id = session_user_id(ctx);
  if (!user_id) co_return std::unexpected(AccountError::session_ended());
  auto read = [secrets = ctx.secrets(), id = *user_id] { return read_pairing(*secrets, id); };
  VEXA_CO_TRY_ASSIGN(auto stored, co_await detail::off_thread(ctx, std::move(read)));
  // A new identity is made only when the store says there is none. A store that can't be read has
  // already returned its error above, so an existing identity is not replaced by accident.
  Pairing pairing = stored ? std::move(*stored) : new_pairing();
  const std::string& host = ctx.host().host_name;

  if (!pairing.install_id) {
    json::object body;
    body["platform"] = "windows";
    body["install_identity"] = pairing.install_identity;
    body["device_model"] = host;
    body["os_version"] = "windows";
    body["app_version"] = ctx.endpoints().app_version;
    VEXA_CO_TRY_ASSIGN(auto reply, co_await send(ctx, BackendRequest::post(api::kRegisterDesktopInstall,
                                                                           json::value(std::move(body)))));
    if (!success(reply.status)) {
      if (retry_allowed && retry_install_on(api_error_code(reply))) {
        // The drop must succeed before the second run, which would otherwise read the refused
        // identity back from the store.
        VEXA_CO_TRY(co_await drop_pairing(ctx, *user_id));
        co_return co_await register_install(ctx, false);
      }
      co_return classify_api_error(reply);
    }
    pairing.install_id = json_text_field(reply.body, "install_id");
    // Saved before the device step: if that one fails, the next call finds the install id and goes
    // straight to the device.
    VEXA_CO_TRY(co_await store_pairing(ctx, *user_id, pairing));
  }

  if (!pairing.device_id) {
    json::object body;
    body["kind"] = "windows";
    body["label"] = host;
    // The install id is still empty when the reply above carried none as text; the request then
    // names it as null.
    body["install_id"] = pairing.install_id ? json::value(json::string(*pairing.install_id)) : json::value(nullptr);
    VEXA_CO_TRY_ASSIGN(auto reply, co_await send(ctx, BackendRequest::post(api::kPremiumDevicesRegister,
                                                                           json::value(std::move(body)))));
    if (!success(reply.status)) {
      if (retry_allowed && retry_device_on(api_error_code(reply))) {
        VEXA_CO_TRY(co_await drop_pairing(ctx, *user_id));
        co_return co_await register_install(ctx, false);
      }
      co_return classify_api_error(reply);
    }
    if (const json::object* o = reply.body.if_object()) {
      if (const json::value* device = o->if_contains("device")) pairing.device_id = json_text_field(*device, "id");
    }
    VEXA_CO_TRY(co_await store_pairing(ctx, *user_id, pairing));
  }
  co_return Access::paired();
}

// Every outcome of the registration, refusals and errors included, ends in one access state;
// nothing is returned as an error.
asio::awaitable<AccountStatus> establish_session(AccountContext& ctx) {
  auto registered = co_await register_install(ctx, true);
  Access access = Access::offline();
  if (registered) {
    access = std::move(*registered);
  } else {
    const AccountError& e = registered.error();
    switch (e.kind) {
      // Only a service that did not answer is offline. One that answered wrongly while the token
      // was renewed (an unexpected status, a reply that is not a token reply) is an error the
      // user sees with its text; the session stays, and a retry renews the token again.
      case AccountError::Kind::Offline:
        access = Access::offline();
        break;
      case AccountError::Kind::SessionEnded: {
        base::AsyncMutex::Guard guard = co_await ctx.session_lock().lock();
        ctx.with_state([](AccountState& s) { s.session.reset(); });
        co_await delete_stored_session(ctx);
        access = Access::signed_out("session");
        break;
      }
      default:
        access = Access::error(base::truncate_scalars(to_string(e), kErrorCodeChars));
        break;
    }
  }
  // Fetched before the check, so a floor raised today already applies to this run.
  if (access.state == Access::State::paired) co_await fetch_app_config(ctx);
  access = co_await check_app_floor(ctx, std::move(access));
  co_return ctx.set_access(std::move(access));
}

// Signs in from the stored refresh token. With no usable record the access state is left as it
// was.
asio::awaitable<AccountStatus> restore_session(AccountContext& ctx) {
  auto read = [secrets = ctx.secrets()] { return read_persisted(*secrets); };
  StoredSession stored = co_await detail::off_thread(ctx, std::move(read));
  if (stored.kind == StoredSession::Kind::missing) co_return ctx.snapshot();
  if (stored.kind == StoredSession::Kind::unreadable) {
    co_await delete_stored_session(ctx);
    co_return ctx.snapshot();
  }

  json::object body;
  body["refresh_token"] = stored.record.refresh_token;
  // Asks for the token directly: access_token renews only a session that is already in the state,
  // and there is none yet.
  auto renewed = co_await token_request(ctx, std::string(kGrantRefresh), json::value(std::move(body)));
  if (renewed) {
    {
      base::AsyncMutex::Guard guard = co_await ctx.session_lock().lock();
      // Stores a copy, because the next line moves the session into the state.
      co_await store_session_quietly(ctx, *renewed);
      ctx.with_state([&](AccountState& s) { s.session = std::move(*renewed); });
    }
    co_return co_await establish_session(ctx);
  }

  base::AsyncMutex::Guard guard = co_await ctx.session_lock().lock();
  if (renewed.error().is(AccountError::Kind::SessionEnded)) {
    // The hosted service refused the refresh token: that session is over.
    co_await delete_stored_session(ctx);
    ctx.set_access(Access::signed_out("session"));
    co_return ctx.snapshot();
  }
  // Not reached, failing or answering nonsense: the stored user stays signed in and works
  // offline; with no access token (expiry 0) the first request renews it.
  ctx.with_state([&](AccountState& s) {
    s.session = AuthSession{stored.record.user, std::string(), stored.record.refresh_token, 0};
  });
  // Starting offline does not get round the version floor: the stored one can still turn this into
  // update_required.
  Access access = co_await check_app_floor(ctx, Access::offline());
  co_return ctx.set_access(std::move(access));
}

// The order matters. Removing the device and revoking the session need a valid token, and the
// device id must be read before the pairing is forgotten. These remote steps are skipped when no
// token can be had; the local clearing happens regardless.
asio::awaitable<AccountStatus> sign_out(AccountContext& ctx) {
  auto user_id = session_user_id(ctx);
  if (user_id) {
    auto token = co_await access_token(ctx);
    if (token) {
      auto read = [secrets = ctx.secrets(), id = *user_id] { return read_pairing(*secrets, id); };
      auto pairing = co_await detail::off_thread(ctx, std::move(read));
      if (pairing && *pairing && (*pairing)->device_id) {
        json::object body;
        // Three layers were checked above: the read succeeded, a pairing exists, and it has a
        // device id.
        body["device_id"] = *(*pairing)->device_id;
        body["self"] = true;
        (void)co_await send(ctx, BackendRequest::post(api::kPremiumDevicesRemove, json::value(std::move(body))));
      }
      co_await revoke_remote_session(ctx, *token);
    }
    co_await forget_pairing_quietly(ctx, *user_id);  // the next sign-in registers afresh
  }
  // Taken only now, since access_token above may need the same lock for a renewal.
  base::AsyncMutex::Guard guard = co_await ctx.session_lock().lock();
  co_await delete_stored_session(ctx);
  ctx.with_state([](AccountState& s) {
    s.session.reset();
    // With the attempt gone, a browser callback that arrives after the sign-out matches nothing.
    s.pending.reset();
    s.reauth = false;
    s.last_auth_ms.reset();
    s.access = Access::signed_out("signed_out");
  });
  co_return ctx.snapshot();
}

// Unlike sign_out, this contacts no service and keeps the pairing, so the same user's next sign-in
// reuses the stored ids.
asio::awaitable<AccountStatus> end_session(AccountContext& ctx) {
  base::AsyncMutex::Guard guard = co_await ctx.session_lock().lock();
  ctx.with_state([](AccountState& s) { s.session.reset(); });
  co_await delete_stored_session(ctx);
  co_return ctx.set_access(Access::signed_out("session"));
}

// Forgetting the pairing first makes register_install create a new install identity and request
// both ids again.
asio::awaitable<AccountStatus> reestablish_session(AccountContext& ctx) {
  if (auto user_id = session_user_id(ctx)) co_await forget_pairing_quietly(ctx, *user_id);
  co_return co_await establish_session(ctx);
}

asio::awaitable<AccountStatus> retry_account(AccountContext& ctx) {
  // No user in the snapshot means that no session was restored, so the stored record is tried
  // again. Otherwise the present session goes through registration, which repeats only the steps
  // still lacking an id.
  if (!ctx.snapshot().user) co_return co_await restore_session(ctx);
  co_return co_await establish_session(ctx);
}

}  // namespace vexa::account
