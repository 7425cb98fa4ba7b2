// The life of a session after the hosted service issued its tokens: install registration and the
// version floor (establishing the session), restore at start-up, sign-out, the backend's end of
// a session, a fresh registration on the backend's request, and the user's retry.
//
// Every operation answers the account's status afterwards; failures become access states.
// Asynchronous; the state lock is taken only for short copies and updates, the session lock
// only where the session or its stored copy changes.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/account_error.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace vexa::account {

// Registers this install and its device for the signed-in user when the pairing lacks their ids
// ("install_bound_to_other_user" / "install_revoked" on the install, "install_invalid" on the
// device: the pairing is forgotten and everything runs once more with a new identity, when
// `retry_allowed`). Answers paired, the state a refusal means, or the error.
boost::asio::awaitable<std::expected<Access, AccountError>> register_install(AccountContext& ctx, bool retry_allowed);

// Registration, then the app configuration (when paired) and the version floor; sets and
// answers the access state. A service that cannot be reached gives offline; refused tokens end
// the local session (signed_out "session"); any other failure (the hosted service answering
// wrongly while the token is renewed, the secret store) is error, its code the failure's text
// cut to 40 characters.
boost::asio::awaitable<AccountStatus> establish_session(AccountContext& ctx);

// Paired and offline become update_required when the stored floor ("app-floor") is above the
// running version; every other state is answered unchanged.
boost::asio::awaitable<Access> check_app_floor(AccountContext& ctx, Access access);
// The pure rule of check_app_floor.
Access apply_app_floor(Access access, std::string_view running, std::string_view floor);
// A version as numbers: white space trimmed, cut at the first "-" or "+", split at ".", each
// piece an unsigned decimal; none when empty or any piece is not a number.
std::optional<std::vector<std::uint64_t>> read_version(std::string_view text);

// GET /v1/app-config; stores min_app_version.windows (or "" without one) as "app-floor".
boost::asio::awaitable<void> fetch_app_config(AccountContext& ctx);

// Start-up: trades the stored refresh token for a session and establishes it. Without network
// (or while the hosted service fails) the stored user stays signed in, offline; a refused token
// deletes the stored session (signed_out "session").
boost::asio::awaitable<AccountStatus> restore_session(AccountContext& ctx);

// Releases the device and revokes the session remotely (best effort), forgets the pairing,
// deletes the stored session and resets the state to signed_out "signed_out". Never fails.
boost::asio::awaitable<AccountStatus> sign_out(AccountContext& ctx);

// The backend said the session is gone: no session, the stored one deleted, signed_out
// "session"; the pairing and a pending sign-in stay.
boost::asio::awaitable<AccountStatus> end_session(AccountContext& ctx);

// The backend does not know this install's device: forget the pairing and establish again.
boost::asio::awaitable<AccountStatus> reestablish_session(AccountContext& ctx);

// The user's retry: restore when nobody is signed in, else establish again.
boost::asio::awaitable<AccountStatus> retry_account(AccountContext& ctx);

}  // namespace vexa::account
