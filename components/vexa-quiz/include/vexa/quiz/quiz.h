// The local quiz engine: starting a session, answering its items, bookmarks, scoring, the quiz
// view and sessions that moved to another device.
//
// Threads and transactions: every function that takes a connection runs on the store thread
// inside the caller's store job. `start_quiz` runs inside the caller's immediate transaction
// (`run_quiz_start` is that job); `answer_quiz` and `toggle_bookmark` are whole jobs and open and
// commit their own "BEGIN IMMEDIATE" frame; the view only reads. Randomness comes only from the
// connection's generator; the clock is passed in (`now`, milliseconds since the epoch).
//
// What the screen may see: an item's correct ids, explanation and points are sent only once the
// item is revealed (a submit under reveal "each", or a finished session with enough answered);
// options never carry their correctness.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/content/installed_content.h"
#include "vexa/content/storage/content_tables.h"
#include "vexa/quiz/quiz_request.h"
#include "vexa/quiz/session.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa::quiz {

// ---- start ----

struct StartCreated { std::string id; };
struct StartActiveExists { std::string id; };
struct StartNotFound {};
struct StartEmptyPool {};
using StartOutcome = std::variant<StartCreated, StartActiveExists, StartNotFound, StartEmptyPool>;

// Inside an open immediate transaction.
store::StoreResult<StartOutcome> start_quiz(store::Connection& connection,
                                             const QuizStartRequest& request, std::int64_t now,
                                             std::mt19937_64& rng);
// "r:" + the first 40 hex digits of SHA-256(from_session).
std::string retry_scope_id(std::string_view from_session);


// ---- answering and bookmarks ----

struct Answered { std::optional<json::object> item; };
struct AnswerNotLocal {};
struct AnswerInvalidField { std::string reason; };
struct AnswerLocked {};
struct AnswerTimeUp {};
struct AnswerMoved {};
using AnswerOutcome =
    std::variant<Answered, AnswerNotLocal, AnswerInvalidField, AnswerLocked, AnswerTimeUp, AnswerMoved>;

// The whole job: "BEGIN IMMEDIATE", the answer, "COMMIT" (a store error rolls back). NotLocal: the
// id is no active local session (the route layer then tries the guided quiz).
store::StoreResult<AnswerOutcome> answer_quiz(store::Connection& connection,
                                               const QuizAnswerRequest& request, std::int64_t now);

// True when the set of requested ids equals the stored set (absent requested: true).
bool same_picks(const std::optional<std::vector<std::string>>& requested,
                const std::optional<std::vector<std::string>>& stored);
const content::QuestionRecord* find_question(const content::QuestionMap& questions, std::string_view id);

// The whole job. false: unknown or inactive question, or its exam is not installed.
store::StoreResult<bool> toggle_bookmark(store::Connection& connection,
                                          std::string_view question_id, bool on, std::int64_t now);

// ---- starred sessions ----

// Stars or unstars a finished synced session of an installed exam (its "sessions" row), stamped
// a whole second after the stored updatedAt. false: there is no such session.
store::StoreResult<bool> star_session(store::Connection& connection, std::string_view id, bool on,
                                      std::int64_t now);

// ---- scoring ----

struct PickScore {
  std::int64_t earned = 0;
  std::int64_t possible = 0;
  bool full_marks = false;
  bool operator==(const PickScore&) const = default;
};
PickScore score_picks(std::string_view type, const std::vector<std::string>& correct_ids,
                      const std::vector<std::string>& picks,
                      std::optional<std::int64_t> select_count);
std::int64_t points_possible(const content::QuestionRecord& question, std::int64_t default_value);
// The item's option ids (in the item's order) whose option is correct.
std::vector<std::string> item_correct_ids(const std::vector<std::string>& option_order,
                                          const content::QuestionRecord& question);
std::vector<StoredItem> score_session(const std::vector<std::string>& question_ids,
                                      const content::QuestionMap& questions,
                                      const std::vector<std::vector<std::string>>& option_order,
                                      const std::vector<AnswerState>& answers);
// The StoredScore of a session finished at finished_at; passing_percent_setting is the
// userSettings passingPercent when it reads as an integer (70 unless it is 1 to 100).
StoredScore session_score(const Session& session, const content::QuestionMap& questions,
                          std::int64_t finished_at, std::optional<std::int64_t> passing_percent_setting);
// passingPercent / 100 <= earned / possible (0 when possible is not above 0).
bool score_passed(const StoredScore& score);

// ---- the quiz view ----

using PictureUrl = std::function<std::string(std::string_view)>;

store::StoreResult<json::object> build_quiz_view(store::Connection& connection,
                                                  const Session& session, const content::ExamSummary& exam,
                                                  std::int64_t now);
json::object question_item_json(const Session& session, std::size_t index,
                                const content::QuestionRecord* question, bool revealed,
                                const PictureUrl& picture_url);
std::optional<json::object> option_json(std::string_view option_id, const content::QuestionRecord& question,
                                        const PictureUrl& picture_url);
// {"id", "name"} of a subject or topic; null for no id or an id no row has.
store::StoreResult<json::value> name_ref_json(store::Connection& connection, content::NamedTable table,
                                               const std::optional<std::string>& id);
json::value quiz_result_json(const Session& session, const content::QuestionMap& questions);
std::optional<json::object> snapshot_option_json(std::string_view option_id,
                                                 const content::QuestionRecord& question,
                                                 std::int64_t content_version,
                                                 std::string_view exam_code);

// "local/quiz" job (no transaction): the session's view; the session moved away to another
// device (no view is left here); or no local session, and the route layer then tries the
// guided quiz.
struct QuizViewShown { json::object view; };
struct QuizViewMoved {};
struct QuizViewNotLocal {};
using QuizViewOutcome = std::variant<QuizViewShown, QuizViewMoved, QuizViewNotLocal>;

store::StoreResult<QuizViewOutcome> local_quiz_view(store::Connection& connection, std::string_view id,
                                                     std::int64_t now);

// ---- moved sessions ----

store::StoreResult<bool> session_moved_elsewhere(store::Connection& connection,
                                                  const Session& session);
// status "abandoned", movedAway true, saved; the in-progress row is left to the other device.
store::StoreResult<void> abandon_session(store::Connection& connection, Session& session,
                                          std::int64_t now);
store::StoreResult<bool> stored_session_moved(store::Connection& connection, std::string_view id);

}  // namespace vexa::quiz
