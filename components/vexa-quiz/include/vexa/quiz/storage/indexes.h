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

// What an answer changes of a running quiz session, kept apart from its document
// (quiz_sessions.h): item -1 holds the progress fields (flagged, currentIndex, projectedAt), item i
// the answer state of item i, each in the document's own text form; a session's edits go with
// its row.
inline constexpr std::string_view kSessionEditsTable =
    "CREATE TABLE IF NOT EXISTS quiz_session_edits (session_id TEXT NOT NULL, item INTEGER NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY (session_id, item)) WITHOUT ROWID";
inline constexpr std::string_view kSessionEditsTrigger =
    "CREATE TRIGGER IF NOT EXISTS quiz_session_edits_gone AFTER DELETE ON quiz_sessions BEGIN "
    "DELETE FROM quiz_session_edits WHERE session_id = old.id; END";

// The session answer index, the session edits and the statements of the answers' read model
// (answer_facts.h).
std::span<const std::string_view> storage_indexes();

}  // namespace vexa::quiz
