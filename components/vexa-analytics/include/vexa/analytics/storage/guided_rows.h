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

namespace vexa::analytics {

// One installed active handout of the exam with its reading row (deleted rows included), in
// subject order, quick references first, then topic, subtopic and handout order.
struct HandoutReadingRow {
  std::string handout_id;
  std::optional<std::string> topic_id;  // none for a quick reference
  std::string subject_id;
  std::string subject_name;
  bool completed = false;
  bool has_block = false;
  std::optional<std::int64_t> last_read_at;
  bool has_reading = false;
};
store::StoreResult<std::vector<HandoutReadingRow>> read_handout_reading(store::Connection& connection,
                                                                        std::string_view exam_id);

}  // namespace vexa::analytics
