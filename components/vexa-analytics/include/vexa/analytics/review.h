// The review screen's lists (mistakes: every question whose latest counted answer was wrong;
// bookmarks) with a short stem preview, and the detail of one question, shown only once the
// user has answered or bookmarked it and never while it waits unrevealed in an active quiz.
#pragma once

#include "vexa/analytics/study_records.h"

namespace vexa::analytics {

inline constexpr std::size_t kReviewListCap = 1000;
inline constexpr std::size_t kStemPreviewUnits = 280;

// The stem cut to at most 280 UTF-16 units (never inside a character) followed by U+2026.
std::string stem_preview(std::string_view stem);

// Items {"questionId", "stem", "subjectId", "subject", "topicId", "topic", "at"[, "picks"]};
// "bookmarks" lists bookmarks, any other kind the mistakes; none when the exam is not installed.
StoreResult<std::optional<json::array>> review_list(Connection& connection, std::string_view exam_id,
                                                    std::string_view kind);

// Zero or one question detail.
StoreResult<json::array> review_question(Connection& connection, std::string_view question_id);

}  // namespace vexa::analytics
