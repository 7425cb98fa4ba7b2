// The apply of pulled rows (pull pages, targeted fetch, merged rows of a push): blob references
// become their texts (each downloaded once per chunk), rows merge with the stored ones
// (merge_pulled.h), the files they name are recorded for the picture download, and rows that
// cannot be delivered are noted in premium_missing_rows to be fetched again.
//
// Rows are applied in chunks: a chunk is written as soon as its downloaded blob bytes pass
// 24 MiB, so blob texts held in memory stay bounded; one row's texts are capped as well
// (kMaxRowTextBlobs, kMaxRowBlobBytes). A chunk is one transaction; when it fails,
// each of its rows is tried alone and a row that fails alone is noted missing, so one bad row
// never holds back the others. The last chunk's transaction also records the files, the rows
// left missing and, when given, the caller's cursor: a pulled page's rows and its cursor commit
// together (after a row-by-row apply, the bookkeeping follows in a transaction of its own).
#pragma once

#include "vexa/records/kinds.h"
#include "vexa/records/wire.h"
#include "vexa/sync/engine_context.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vexa::sync {

inline constexpr std::uint64_t kChunkLimitBytes = 25'165'824;

// One row's texts kept apart as blobs: at most this many members, together at most this many
// bytes. A row over either cap is treated as a row whose blob is missing (noted in
// premium_missing_rows, asked for again later); what it names beyond the cap is never fetched.
inline constexpr std::size_t kMaxRowTextBlobs = 16;
inline constexpr std::uint64_t kMaxRowBlobBytes = 25'165'824;

// A sync_state value written in the same transaction as the call's bookkeeping (a page's cursor).
struct SyncValueWrite {
  std::string_view key;
  std::int64_t value = 0;
};

// `unreadable`: keys of rows of the same reply that could not be read at all; they are noted
// missing with the call's bookkeeping, as rows that could not be delivered are.
boost::asio::awaitable<EngineResult<void>> apply_pulled_rows(const EngineContext& ctx,
                                                             std::vector<records::WireRow> rows,
                                                             std::optional<SyncValueWrite> then_store = std::nullopt,
                                                             std::vector<records::RowKey> unreadable = {});

}  // namespace vexa::sync
