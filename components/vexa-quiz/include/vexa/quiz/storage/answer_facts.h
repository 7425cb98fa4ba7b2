// The compact read model of the synced sessions and sessionAnswers rows.
//
// Answer rows carry a snapshot of their question (about 2 KB each), so reading the answer history
// through the row store decrypts every page of it. The read model keeps, per row, only the members
// the statistics and the question pools read (`session_facts`, `answer_facts`), as SQLite returns
// them from the JSON (numbers stay numbers, the phone app's date-time texts stay texts, so every
// time is still judged in C++ by the phone app's rules).
//
// Triggers on `rows` keep both tables in the same transaction as every write of the mirrored
// kinds, whoever writes (the quiz engine, the sync engine's pulled rows, a progress reset). When
// the store is opened, a table whose row count differs from its kind's (missing, or written by a
// build without the triggers) is emptied and rebuilt from the rows. Rows whose data is not JSON
// are mirrored with `valid` = 0 so that the counts agree; readers leave them out.
//
// The tables are derived data: the schema version does not change, and deleting them only costs
// one rebuild at the next open.
#pragma once

#include "vexa/quiz/storage/study_rows.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::quiz {

// The statements that create, fill and maintain the read model (for the store's extra-index hook).
std::span<const std::string_view> answer_facts_schema();

// A time member as it was stored.
struct StoredTime {
  enum class Read { Missing, Ok, Unreadable } read = Read::Missing;
  std::int64_t ms = 0;
};

// One answer row of a session of the exam whose question is an active question of the exam,
// with its session's members and its question's topic and subject. The texts are views into the
// reader's current row and tables: valid only while the visit runs (a visitor copies what it keeps).
struct ExamAnswerFact {
  std::string_view row_id;
  std::string_view session_id;
  std::string_view question_id;
  std::string_view topic_id;
  std::string_view subject_id;
  bool pick_is_text = false;                      // "selectedOptionId" is a JSON string
  std::optional<std::string_view> first_pick;     // "selectedOptionId" when a text
  std::optional<std::string_view> picks_json;     // "selectedOptionIdsJson" when a text
  bool ok_is_bool = false;                        // "isCorrect" is true or false
  bool ok = false;                                // "isCorrect" is true (or the number 1)
  std::optional<double> earned;                   // "pointsEarned" when a number
  std::optional<double> possible;                 // "pointsPossible" when a number
  bool earned_is_other = false;                   // present but not a number
  bool possible_is_other = false;
  StoredTime answered_at, updated_at;
  std::optional<std::string_view> mode;           // the session's "mode" when a text
  std::optional<std::string_view> guided_phase;   // the session's "guidedPhase" when a text
  StoredTime started_at;                          // the session's "startedAt"
  bool finished = false;                          // the session's "finished" is true (or 1)
};

using ExamAnswerVisit = std::function<void(const ExamAnswerFact&)>;

// Every such answer through the read model (the compact tables), in no particular order.
store::StoreResult<void> for_each_exam_answer(store::Connection& connection, std::string_view exam_id,
                                              const ExamAnswerVisit& visit);

// One synced session of the exam as the read model keeps it.
struct SessionFact {
  std::string id;
  std::optional<std::string> mode, guided_phase, subject_id;
  StoredTime started_at;
  bool finished = false;  // "finished" is true or 1
  bool starred = false;   // "starred" is true or 1
};

// Every session row of the exam (valid JSON), in no particular order.
store::StoreResult<void> for_each_exam_session(store::Connection& connection, std::string_view exam_id,
                                               const std::function<void(SessionFact&)>& visit);

// Whether any answer row with a picked option is about the question (any session, any time).
store::StoreResult<bool> question_ever_answered(store::Connection& connection, std::string_view question_id);

// Whether the question's bookmark row exists and is not deleted.
store::StoreResult<bool> bookmark_is_live(store::Connection& connection, std::string_view question_id);

// Per active question of the exam, its latest counted answer after the reset: of any session of
// the exam, and of its practice sessions (counted: a picked option; the session started after the
// reset and is not a guided session outside its post phase; answered, else updated, after the
// reset; latest by that time, then by row id). In no particular order. Read through the answers'
// time order (a compact table of every answer row's question, session, correctness and time in
// milliseconds, kept like the read model above), so that each question's answers are met newest
// first; a question with an answer whose time the table could not place (a local wall-clock text,
// a time that does not read) is judged from the read model's rows instead.
store::StoreResult<LatestAnswers> latest_exam_answers(store::Connection& connection, std::string_view exam_id,
                                                      std::int64_t progress_reset_at);

// The number of answer rows of the exam's sessions that started after the reset, guided sessions
// left out, on an active question of the exam, answered (else updated) after the reset; read
// through the answers' time order, one question at a time.
store::StoreResult<std::int64_t> count_unguided_exam_answers(store::Connection& connection, std::string_view exam_id,
                                                             std::int64_t progress_reset_at);

}  // namespace vexa::quiz
