// The future-timestamp repair: times stored more than a minute ahead of the engine's clock are
// moved back to the present before local changes are collected, and the repaired rows take a new
// local sequence number so the corrected rows are pushed.
#pragma once

#include "vexa/base/json.h"
#include "vexa/records/kinds.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string_view>

namespace vexa::sync {

inline constexpr std::int64_t kRepairMarginMs = 60'000;
inline constexpr std::array<std::string_view, 6> kRepairFields = {"updatedAt",   "deletedAt",  "lastReview",
                                                                  "lastShownAt", "lastReadAt", "clearedAt"};

// Members of `fields` whose time lies after `threshold` become `replacement`; a card whose
// lastReview was in the future keeps its interval (due moves by the same amount). True when a
// listed field changed.
bool clamp_future_times(json::object& object, std::span<const std::string_view> fields, std::int64_t threshold,
                        std::int64_t replacement);

// One immediate transaction; the number of rows rewritten.
store::StoreResult<std::int64_t> repair_future_timestamps(store::Connection& c, std::int64_t now);

// The rows the repair at `now` would rewrite, by their stored keys; reads only.
store::StoreResult<std::set<records::RowKey>> future_stamped_rows(store::Connection& c, std::int64_t now);

}  // namespace vexa::sync
