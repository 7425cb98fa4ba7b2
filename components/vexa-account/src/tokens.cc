#include "vexa/account/tokens.h"

#include "account_internal.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/records.h"

namespace vexa::account {

namespace asio = boost::asio;

namespace {

enum class Fresh { none, usable, expiring };

// The session's state now: none, a token usable as it is (copied to `token`), or expiring.
Fresh look(AccountContext& ctx, std::string& token, std::string& refresh) {
  const std::int64_t now = detail::now_seconds(ctx);
  return ctx.with_state([&](AccountState& s) {
    if (!s.session) return Fresh::none;
    // Compared without overflow: an expiry far in the past or future still compares right.
    if (static_cast<__int128>(s.session->expires_at) - now >= kRefreshMarginSeconds) {
      token = s.session->access_token;
      return Fresh::usable;
    }
    refresh = s.session->refresh_token;
    return Fresh::expiring;
  });
}

}  // namespace

asio::awaitable<std::expected<std::string, AccountError>> access_token(AccountContext& ctx) {
  std::string token;
  std::string refresh;
  switch (look(ctx, token, refresh)) {
    case Fresh::none: co_return std::unexpected(AccountError::session_ended());
    case Fresh::usable: co_return token;
    case Fresh::expiring: break;
  }

  // One refresh at a time: whoever waited here finds the token the refresh before it got.
  base::AsyncMutex::Guard guard = co_await ctx.session_lock().lock();
  switch (look(ctx, token, refresh)) {
    case Fresh::none: co_return std::unexpected(AccountError::session_ended());
    case Fresh::usable: co_return token;
    case Fresh::expiring: break;
  }

  json::object body;
  body["refresh_token"] = refresh;
  auto renewed = co_await token_request(ctx, std::string(kGrantRefresh), json::value(std::move(body)));
  if (!renewed) {
    if (renewed.error().is(AccountError::Kind::SessionEnded)) {
      ctx.with_state([](AccountState& s) {
        s.session.reset();
        s.access = Access::signed_out("session");
      });
      auto forget = [secrets = ctx.secrets()] { return secrets->delete_secret(kSessionSecret).has_value(); };
      (void)co_await detail::off_thread(ctx, std::move(forget));  // a failure to delete is ignored
    }
    co_return std::unexpected(renewed.error());
  }
  // Stored first, so the refresh token on disk is never older than the one in use; a failure
  // to store keeps the new session in memory only.
  auto store = [secrets = ctx.secrets(), session = *renewed] { return persist_session(session, *secrets).has_value(); };
  (void)co_await detail::off_thread(ctx, std::move(store));
  token = renewed->access_token;
  ctx.with_state([&](AccountState& s) { s.session = std::move(*renewed); });
  co_return token;
}

asio::awaitable<std::optional<std::string>> device_id(AccountContext& ctx) {
  std::optional<std::string> user_id;
  std::optional<std::optional<std::string>> known;
  ctx.with_state([&](const AccountState& s) {
    if (!s.session) return;
    user_id = s.session->user.id;
    if (s.known_device && s.known_device->user_id == *user_id) known = s.known_device->device_id;
  });
  if (!user_id || !ctx.secrets()) co_return std::nullopt;
  if (known) co_return *known;
  auto read = [secrets = ctx.secrets(), id = *user_id] { return read_pairing(*secrets, id); };
  auto pairing = co_await detail::off_thread(ctx, std::move(read));
  if (!pairing) co_return std::nullopt;  // unreadable now; read again next time
  std::optional<std::string> device = *pairing ? (*pairing)->device_id : std::nullopt;
  ctx.with_state([&](AccountState& s) {
    if (s.session && s.session->user.id == *user_id) s.known_device = KnownDevice{*user_id, device};
  });
  co_return device;
}

}  // namespace vexa::account
