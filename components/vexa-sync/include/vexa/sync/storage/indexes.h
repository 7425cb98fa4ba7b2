// The extra indexes the sync engine's queries need, for the store's extra-index hook.
#pragma once

#include <span>
#include <string_view>

namespace vexa::sync {

// Due refusals are few among many rows: the push phase's refusal query reads this partial index
// instead of walking every row's data.
inline constexpr std::string_view kRefusalRetryIndex =
    "CREATE INDEX IF NOT EXISTS rows_refusal_retry ON rows(refusal_retry_at) WHERE refusal_retry_at IS NOT NULL";

inline constexpr std::string_view kStorageIndexes[] = {kRefusalRetryIndex};

inline std::span<const std::string_view> storage_indexes() { return kStorageIndexes; }

}  // namespace vexa::sync
