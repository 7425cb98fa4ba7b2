#include "vexa/account/hosted_auth.h"

#include "account_internal.h"
#include "vexa/base/json_access.h"

namespace vexa::account {

namespace asio = boost::asio;

namespace {

const json::value* at(const json::object* o, std::string_view key) {
  return o == nullptr ? nullptr : o->if_contains(key);
}

std::optional<std::string> text_member(const json::object* o, std::string_view key) {
  const json::value* v = at(o, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

}  // namespace

std::expected<AuthSession, AccountError> read_token_reply(const json::value& body, std::int64_t now_s) {
  const json::object* o = body.if_object();  // anything else reads as having no members
  AuthSession s;
  auto access = text_member(o, "access_token");
  if (!access) return std::unexpected(AccountError::sign_in_failed("no access token"));
  auto refresh = text_member(o, "refresh_token");
  if (!refresh) return std::unexpected(AccountError::sign_in_failed("no refresh token"));
  std::optional<std::int64_t> expires_at;
  expires_at = base::json_integer(at(o, "expires_at"));
  if (!expires_at) {
    if (auto in = base::json_integer(at(o, "expires_in"))) expires_at = saturating_add(now_s, *in);
  }
  if (!expires_at) return std::unexpected(AccountError::sign_in_failed("no expiry"));
  const json::value* user = at(o, "user");
  if (user == nullptr) return std::unexpected(AccountError::sign_in_failed("no user"));
  const json::object* u = user->if_object();
  auto id = text_member(u, "id");
  if (!id) return std::unexpected(AccountError::sign_in_failed("no user id"));

  s.access_token = std::move(*access);
  s.refresh_token = std::move(*refresh);
  s.expires_at = *expires_at;
  s.user.id = std::move(*id);
  s.user.email = text_member(u, "email");
  const json::value* meta = at(u, "user_metadata");
  const json::object* m = meta == nullptr ? nullptr : meta->if_object();
  s.user.name = text_member(m, "full_name");
  if (!s.user.name) s.user.name = text_member(m, "name");
  const json::value* app = at(u, "app_metadata");
  s.user.provider = text_member(app == nullptr ? nullptr : app->if_object(), "provider");
  return s;
}

asio::awaitable<std::expected<AuthSession, AccountError>> token_request(const AccountContext& ctx, std::string grant,
                                                                       json::value body) {
  net::Request r;
  r.method = "POST";
  r.url = detail::join_url(ctx.endpoints().auth_base, "/auth/v1/token?grant_type=" + grant);
  r.headers = {{"apikey", ctx.endpoints().publishable_key}, {"content-type", "application/json"}};
  r.body = json::write_json(body);
  // A connection of its own, never a second copy: a code is spent by its first use, and a spent
  // refresh token is taken again only within the service's short reuse window (a copy after it
  // is refused and the session ends). Renewals come an hour apart, far beyond the time the service
  // keeps an idle connection open, so a kept one would seldom be there to reuse: its own costs the
  // handshake a kept one would almost never save, and is never the closed kept connection on which
  // a request goes out again.
  r.repeatable = false;
  if (ctx.http() == nullptr) co_return std::unexpected(AccountError::offline());
  auto res = co_await ctx.http()->send(std::move(r));
  if (!res) co_return std::unexpected(AccountError::offline());
  const std::uint16_t status = res->status;
  if (status == 400 || status == 401 || status == 403) co_return std::unexpected(AccountError::session_ended());
  if (status < 200 || status > 299) co_return std::unexpected(AccountError::unexpected_reply(*res));
  // A reply that broke off on its way is a failure of the connection, not a refusal: the
  // session it was meant to renew stays as it is.
  if (res->body_error) co_return std::unexpected(AccountError::offline());
  auto parsed = json::parse_json(res->body);
  co_return read_token_reply(parsed ? *parsed : json::value(nullptr), detail::now_seconds(ctx));
}

asio::awaitable<std::expected<AuthSession, AccountError>> exchange_code(const AccountContext& ctx, std::string code,
                                                                       std::string verifier) {
  json::object body;
  body["auth_code"] = code;
  body["code_verifier"] = verifier;
  co_return co_await token_request(ctx, std::string(kGrantPkce), json::value(std::move(body)));
}

asio::awaitable<void> revoke_remote_session(const AccountContext& ctx, std::string access_token) {
  net::Request r;
  r.method = "POST";
  r.url = detail::join_url(ctx.endpoints().auth_base, "/auth/v1/logout?scope=local");
  r.headers = {{"apikey", ctx.endpoints().publishable_key}, {"Authorization", "Bearer " + access_token}};
  if (ctx.http() != nullptr) (void)co_await ctx.http()->send(std::move(r));  // the outcome is not used
}

}  // namespace vexa::account
