// One streamed backend call: an authorised JSON POST answered with server-sent events, each event
// handed on as its channel message before the next chunk is read, and how the stream ended.
// The tutor's turns and the duel's match events are both run by `stream_events`; they differ only
// in their path, body and limits.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/base/json.h"
#include "vexa/net/event_stream.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vexa::account {

struct StreamLimits {
  std::chrono::milliseconds total;  // from connecting to the last byte of the stream
  std::chrono::milliseconds idle;   // silence allowed between two chunks
  std::uint64_t max_body_bytes = 16u << 20;  // the whole stream (past it: offline, as broken off)
  std::size_t max_event_bytes = net::kMaxSseEventBytes;  // one event (past it: malformed)
};

struct StreamEnd {
  enum class Kind {
    Complete,   // the backend ended the stream
    SignedOut,  // no session, the session ended while being renewed, or the reply was a 401
    Offline,    // no reply, the stream broke off, or a limit ran out
    Refused,    // any other reply than the stream (status other than exactly 200), or a stream
                // that is not one: an event past its limit ends it as refused "failed", 200
  };
  Kind kind = Kind::Complete;
  std::string code;                  // Refused: the reply's "error" text, else "failed"
  std::uint16_t backend_status = 0;  // Refused: the reply's status as received
};

// Streams `path`. Each event goes to `send` as its channel message, in stream order, before the
// next chunk is read. Answers how it ended, or nothing when the awaiting task was cancelled:
// then nothing more is sent.
boost::asio::awaitable<std::optional<StreamEnd>> stream_events(AccountContext& ctx, std::string path, json::value body,
                                                               std::function<void(json::value)> send,
                                                               StreamLimits limits);

}  // namespace vexa::account
