// The targeted fetch: rows that an earlier apply could not deliver (premium_missing_rows) are
// asked for again once due, at most 500 per run, earliest first; an entry noted 8 times is given
// up instead. Rows the backend names missing are forgotten; delivered rows are applied.
#pragma once

#include "vexa/sync/engine_context.h"

namespace vexa::sync {

inline constexpr std::int64_t kMaxDueMissingRows = 500;
inline constexpr std::int64_t kGiveUpAttempts = 8;

boost::asio::awaitable<EngineResult<void>> fetch_missing_rows(const EngineContext& ctx);

}  // namespace vexa::sync
