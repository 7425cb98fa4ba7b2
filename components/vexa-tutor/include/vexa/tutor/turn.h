// One tutor turn: the user's next input posted to "/v1/web-tutor-turn", the reply's server-sent
// events handed on one by one while the tutor writes, and how the turn ended.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/event_stream.h"
#include "vexa/base/json.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::tutor {

// The longest turn body, as compact JSON text.
inline constexpr std::size_t kMaxTurnBodyBytes = 65'536;

struct TurnLimits {
  std::chrono::milliseconds total{900'000};  // from connecting to the last byte of the reply
  std::chrono::milliseconds idle{60'000};    // silence allowed between two chunks
  std::uint64_t max_body_bytes = 16u << 20;  // the whole reply: a turn's text, tools and progress
  std::size_t max_event_bytes = 1u << 20;    // one event
};

// What of the UI's body a turn forwards: the turn's own members, in their order, without nulls.
json::object turn_body(const json::value& body);
bool turn_body_fits(const json::object& body);

// Complete, signed out, offline, or refused with the reply's code and status.
using TurnEnd = account::StreamEnd;

// Streams one turn. Each event goes to `send` as its channel message, in stream order, before the
// next chunk is read. Answers how it ended, or nothing when the awaiting task was cancelled
// (a newer turn or a cancel): then nothing more is sent.
boost::asio::awaitable<std::optional<TurnEnd>> stream_turn(account::AccountContext& ctx, json::object body,
                                                               std::function<void(json::value)> send,
                                                               TurnLimits limits = {});

}  // namespace vexa::tutor
