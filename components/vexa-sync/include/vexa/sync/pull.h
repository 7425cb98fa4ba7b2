// The pull: pages of the row versions other devices wrote after a cursor, for the account's
// current epoch. Each page is applied and its cursor stored before the next request, so an
// interrupted pull loses nothing and repeats nothing; memory holds one page at a time.
#pragma once

#include "vexa/records/kinds.h"
#include "vexa/records/wire.h"
#include "vexa/sync/engine_context.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vexa::sync {

inline constexpr std::uint64_t kPullLimit = 500;
inline constexpr int kMaxPullPages = 2000;

struct PullReply {
  std::int64_t epoch = 0;
  json::array rows;  // elements still JSON until parse_wire_rows
  // Rows of the page that could not be read, by the key they name (read_rows_reply): noted
  // missing with the page, so one unreadable row neither blocks the pull nor is lost unseen.
  std::vector<records::RowKey> set_aside;
  std::int64_t cursor = 0;
  bool has_more = false;
  std::optional<std::int64_t> server_time_ms;
};

// POST "/v1/premium-sync-pull" {"cursor", "epoch" (null when absent), "limit", "kinds"?}. Rows
// that cannot be read are set aside; a reply that cannot be read apart from them is MalformedReply.
boost::asio::awaitable<EngineResult<PullReply>> pull_page(const EngineClient& client, std::optional<std::int64_t> epoch,
                                                          std::int64_t cursor, std::uint64_t limit,
                                                          const std::vector<std::string_view>* kinds);

// The reply body read as a PullReply, or MalformedReply.
EngineResult<PullReply> read_pull_reply(json::value body);

// The paged pull over all kinds from "premium_pull_seq": adopts the epoch on a fresh device,
// ends with FullResyncRequired when the backend moved to another, teaches the server clock.
boost::asio::awaitable<EngineResult<void>> pull_rows(const EngineContext& ctx, RunCounters& counters);

}  // namespace vexa::sync
