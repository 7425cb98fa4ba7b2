// The extra indexes the sync engine's queries need, for the store's extra-index hook.
#pragma once

#include <span>
#include <string_view>

namespace vexa::sync {

// Due refusals are few among many rows: the push phase's refusal query reads this partial index
// instead of walking every row's data.
inline constexpr std::string_view kRefusalRetryIndex =
    "CREATE INDEX IF NOT EXISTS rows_refusal_retry ON rows(refusal_retry_at) WHERE refusal_retry_at IS NOT NULL";

// The latest of a row's repair times (updatedAt, deletedAt, lastReview, lastShownAt, lastReadAt,
// clearedAt; an absent one counts as 0). A text time is larger than every number in SQLite's
// order, as in the repair's own comparison, so the rows the repair must look at are one range of
// this index instead of a parse of every row. The repair's query repeats the expression word for
// word: SQLite uses an expression index only for the same expression.
inline constexpr std::string_view kRepairTimeIndex =
    "CREATE INDEX IF NOT EXISTS rows_repair_time ON rows(max("
    "coalesce(json_extract(data, '$.updatedAt'), 0), coalesce(json_extract(data, '$.deletedAt'), 0), "
    "coalesce(json_extract(data, '$.lastReview'), 0), coalesce(json_extract(data, '$.lastShownAt'), 0), "
    "coalesce(json_extract(data, '$.lastReadAt'), 0), coalesce(json_extract(data, '$.clearedAt'), 0)))";

inline constexpr std::string_view kStorageIndexes[] = {kRefusalRetryIndex, kRepairTimeIndex};

inline std::span<const std::string_view> storage_indexes() { return kStorageIndexes; }

}  // namespace vexa::sync
