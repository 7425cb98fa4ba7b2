// Requests to the hosted authentication service (Supabase-style, paths under "/auth/v1/"):
// the token request, which trades a PKCE code or a refresh token for a new session, and the
// remote sign-out. Both carry the publishable key in "apikey".
//
// Asynchronous; no account lock is taken here (callers decide).
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/account_error.h"
#include "vexa/base/json.h"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace vexa::account {

inline constexpr std::string_view kGrantPkce = "pkce";
inline constexpr std::string_view kGrantRefresh = "refresh_token";

// POST <auth base>/auth/v1/token?grant_type=<grant>. No reply (or a body that broke off): Offline;
// 400, 401, 403: SessionEnded; another non-2xx status: Http; a 2xx reply that lacks a member:
// SignInFailed ("no access token", "no refresh token", "no expiry", "no user", "no user id").
boost::asio::awaitable<std::expected<AuthSession, AccountError>> token_request(const AccountContext& ctx,
                                                                              std::string grant, json::value body);

// The token request of a sign-in: {"auth_code", "code_verifier"}.
boost::asio::awaitable<std::expected<AuthSession, AccountError>> exchange_code(const AccountContext& ctx,
                                                                              std::string code, std::string verifier);

// POST <auth base>/auth/v1/logout?scope=local with the access token; the outcome is ignored.
boost::asio::awaitable<void> revoke_remote_session(const AccountContext& ctx, std::string access_token);

// The session a 2xx token reply describes (`now_s`: whole seconds, for "expires_in").
std::expected<AuthSession, AccountError> read_token_reply(const json::value& body, std::int64_t now_s);

}  // namespace vexa::account
