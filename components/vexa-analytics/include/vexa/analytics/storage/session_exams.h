// The exams of the user's most recent quiz sessions, read from the synced sessions rows.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::analytics {

// The text examId of sessions rows that have one, latest startedAt first, at most `limit`.
store::StoreResult<std::vector<std::string>> recent_session_exam_ids(store::Connection& connection,
                                                                     std::int64_t limit);

}  // namespace vexa::analytics
