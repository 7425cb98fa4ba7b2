// A duel's live events: the UI names the match and a cancel token of its own, and the match's
// server-sent events from "/v1/web-pvp-events" are handed on one by one. The token is the
// stream's key on the desktop (a newer stream with the same token replaces the older one) and
// never leaves it.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/event_stream.h"
#include "vexa/base/json.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace vexa::community {

inline constexpr std::size_t kMaxDuelTokenBytes = 64;
inline constexpr std::size_t kMaxDuelSinceBytes = 64;
// A match's events are small (a question, an answer, a score): the whole stream is held to 4 MiB
// and one event to 256 KiB.
inline constexpr account::StreamLimits kDuelStreamLimits{std::chrono::seconds(660), std::chrono::seconds(45), 4u << 20,
                                                         256u << 10};

// The command's request, as its command checks it: the token is 1 to `kMaxDuelTokenBytes`
// bytes, the match a UUID text, and "since" at most `kMaxDuelSinceBytes` bytes.
struct DuelStreamRequest {
  std::string token;
  std::string match_id;
  std::optional<std::string> since;
};

// {"match_id", "since"?}: what the backend is sent (never the token).
json::object duel_stream_body(const DuelStreamRequest& request);

// Streams the match's events; answers how the stream ended, or nothing when cancelled.
boost::asio::awaitable<std::optional<account::StreamEnd>> stream_duel(account::AccountContext& ctx,
                                                                      DuelStreamRequest request,
                                                                      std::function<void(json::value)> send,
                                                                      account::StreamLimits limits = kDuelStreamLimits);

}  // namespace vexa::community
