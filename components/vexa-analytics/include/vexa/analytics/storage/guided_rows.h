// Reads of the synced curriculumProgress rows (the guided path's status per topic). The kind has
// no owning component in this build yet; its one reader lives here until it has.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::analytics {

struct CurriculumStatusRow {
  std::string topic_id;
  std::string status;                          // empty when missing
  std::optional<std::int64_t> next_review_at;  // a number, truncated
};

// The exam's rows with a text topicId, deleted ones included, in row order.
store::StoreResult<std::vector<CurriculumStatusRow>> read_curriculum_statuses(store::Connection& connection,
                                                                              std::string_view exam_id);

}  // namespace vexa::analytics
