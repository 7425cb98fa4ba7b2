// The apply of pulled rows (pull pages, targeted fetch, merged rows of a push): blob references
// become their texts (each downloaded once per chunk), rows merge with the stored ones
// (merge_pulled.h), the files they name are recorded for the picture download, and rows that
// cannot be delivered are noted in premium_missing_rows to be fetched again.
//
// Rows are applied in chunks: a chunk is written as soon as its downloaded blob bytes pass
// 24 MiB, so blob texts held in memory stay bounded. A chunk is one transaction; when it fails,
// each of its rows is tried alone and a row that fails alone is noted missing, so one bad row
// never holds back the others.
#pragma once

#include "vexa/records/wire.h"
#include "vexa/sync/engine_context.h"

#include <vector>

namespace vexa::sync {

inline constexpr std::uint64_t kChunkLimitBytes = 25'165'824;

boost::asio::awaitable<EngineResult<void>> apply_pulled_rows(const EngineContext& ctx,
                                                             std::vector<records::WireRow> rows);

}  // namespace vexa::sync
