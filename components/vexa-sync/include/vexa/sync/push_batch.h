// The push of one batch: the blob phase, then the rows posted to "/v1/premium-sync-push" and
// every row settled: confirmed (premium_hash = the hash of exactly what was sent), merged by the
// server (applied like a pulled row), or refused with a reason and the time it is offered again.
// A request the backend finds too large is halved until a single row is refused "too_large";
// the rows keep their order. Each reply is recorded in one transaction. A 2xx reply that is not a
// JSON object (a captive portal's page, an empty or cut-short body) is a failed request: no row
// of it counts as pushed.
//
// push_batch never moves "premium_pushed_seq": the engine run does, once the whole push phase
// went through. The pull cursor moves only when the reply carries one and nothing else moved it
// while the request was out.
#pragma once

#include "vexa/records/kinds.h"
#include "vexa/records/wire.h"
#include "vexa/sync/change_collection.h"
#include "vexa/sync/engine_context.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexa::sync {

// How long a row that went out without some of its files waits before it is offered again.
inline constexpr std::int64_t kPicturesLaterMs = 60'000;
inline constexpr std::int64_t kPicturesLaterQuotaMs = 3'600'000;

struct PushRejection {
  std::int64_t index = 0;
  std::string reason;
};
// {index: integral number, reason: text}; anything else none.
std::optional<PushRejection> parse_push_rejection(const json::value& value);

struct PushReply {
  std::map<std::int64_t, std::string> rejected;  // the last rejection of an index counts
  std::vector<records::WireRow> merged;
  // Merged rows that could not be read, by the key they name: not confirmed, noted missing.
  std::vector<records::RowKey> merged_unreadable;
  bool merged_truncated = false;
  std::optional<std::int64_t> cursor;
};
// The members of a reply object; members of the wrong type are ignored. (A 2xx reply that is
// not a JSON object fails its request before it is read: nothing of it is confirmed.)
PushReply read_push_reply(const json::value& body);

// The request body {epoch, cursor, rows: [{kind, id, data, base?}]} as JSON text, written
// straight from the Changes: a request carries up to 1.5 MiB of rows, and building a JSON copy
// of each row only to write it out again doubled the work.
std::string push_request_text(std::int64_t epoch, std::int64_t cursor, std::span<const Change> rows);

boost::asio::awaitable<EngineResult<void>> push_batch(const EngineContext& ctx, std::vector<Change> batch,
                                                      RunCounters& counters, std::int64_t epoch);

}  // namespace vexa::sync
