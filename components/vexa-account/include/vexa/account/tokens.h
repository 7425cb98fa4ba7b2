// The access token every backend request carries, the install's device id and the age of the
// last interactive sign-in.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/account_error.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vexa::account {

// A token with fewer seconds than this left is refreshed before use.
inline constexpr std::int64_t kRefreshMarginSeconds = 91;

// A usable access token: the session's while at least 91 seconds remain, else a fresh one from
// the hosted service. One refresh runs at a time (under the session lock); callers waiting
// behind it get its token. A refused refresh (SessionEnded) ends the local session: no session,
// the secret "session" deleted, access signed_out "session". Any other failure leaves the
// session and its tokens as they were, so the next call tries again.
boost::asio::awaitable<std::expected<std::string, AccountError>> access_token(AccountContext& ctx);

// The device id of the signed-in user's pairing; none when nobody is signed in, no pairing is
// stored or readable, or the pairing has no device id yet.
boost::asio::awaitable<std::optional<std::string>> device_id(AccountContext& ctx);

}  // namespace vexa::account
