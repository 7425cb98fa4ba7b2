// The extra indexes the quiz engine's queries need, for the store's extra-index hook.
#pragma once

#include <span>
#include <string_view>

namespace vexa::quiz {

// The answer rows of one session. Answer rows are large (they carry the question's snapshot), so
// reading the whole history costs far more than a quiz start may; random draws and a past
// session's answers read only the rows of the sessions they need (named with INDEXED BY; a store
// without it scans instead).
inline constexpr std::string_view kSessionAnswersIndex =
    "CREATE INDEX IF NOT EXISTS rows_session_answers ON rows(json_extract(data, '$.sessionId')) "
    "WHERE kind = 'sessionAnswers'";

// The session answer index and the statements of the answers' read model (answer_facts.h).
std::span<const std::string_view> storage_indexes();

}  // namespace vexa::quiz
