// Session: one local quiz session, kept whole as one compact JSON document in the data column of
// the device-local table `quiz_sessions` (storage/quiz_sessions.h), one row per session.
//
// Every quiz operation loads the record by id, changes it in memory and saves it back whole,
// except an answer: it saves only what it changed (one item's answer state and the progress
// fields, in the same text forms; storage/quiz_sessions.h), which the next whole save folds into
// the document. The row also carries copies of exam_id, mode, scope_id and status (exam_id, mode and scope_id keep
// the values of the first save) and updated_at, so sessions can be found without reading
// documents.
//
// Invariants kept by every writer: questionIds, optionOrder and answers have one entry per item;
// flagged is ascending without repeats; status only moves from "active" to "finished" or
// "abandoned"; finishedAt, localDate, ledgerEpoch and score are present exactly on finished
// sessions. Readers never assume the three item lists have equal length (a foreign document may
// not), they test the index first.
//
// The document form is byte-exact: keys in declaration order, integers as plain decimals, null
// for absent optional fields (portableId, portable and projectedAt are left out instead).
// `parse_session` is strict: duplicate keys, missing required keys, wrong types and integers
// written with a fraction or exponent fail; undeclared keys are skipped.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::quiz {

struct QuizConfig {
  std::optional<std::vector<std::string>> topic_ids;
  std::optional<std::string> pool;          // "all" | "wrong"
  std::optional<std::string> slice;         // "freshest" | "longestUntouched"
  std::optional<std::string> source;        // "bookmarks" | "question" | "session"
  std::optional<std::string> from_session;  // with source "session"
  bool operator==(const QuizConfig&) const = default;
};

// One item's answer state ("p", "r", "a", "t").
struct AnswerState {
  std::optional<std::vector<std::string>> picks;  // p: never an empty list
  bool revealed = false;                          // r
  std::optional<std::int64_t> answered_at;        // a
  std::optional<std::int64_t> time_ms;            // t
  bool operator==(const AnswerState&) const = default;
};

// One item's score ("e", "p", "f").
struct StoredItem {
  std::int64_t earned = 0;
  std::int64_t possible = 0;
  bool full_marks = false;
  bool operator==(const StoredItem&) const = default;
};

struct StoredScore {
  std::int64_t correct = 0;
  std::int64_t total = 0;
  std::int64_t earned = 0;
  std::int64_t possible = 0;
  std::int64_t answered = 0;
  std::int64_t duration_ms = 0;
  std::int64_t passing_percent = 70;
  std::vector<StoredItem> items;
  bool operator==(const StoredScore&) const = default;
};

struct Session {
  std::string id;
  std::string exam_id;
  std::string mode;  // "practice" | "random" | "mock" | "mistakes"
  std::string scope_id;
  std::optional<std::string> subject_id;
  std::optional<std::string> topic_id;
  std::string reveal;  // "each" | "end"
  std::optional<std::int64_t> timer_seconds;
  QuizConfig config;
  std::int64_t content_version = 0;
  std::vector<std::string> question_ids;
  std::vector<std::vector<std::string>> option_order;
  std::vector<AnswerState> answers;
  std::vector<std::int64_t> flagged;
  std::int64_t current_index = 0;
  std::string status;  // "active" | "finished" | "abandoned"
  std::int64_t started_at = 0;
  std::optional<std::int64_t> deadline_at;
  std::optional<std::int64_t> finished_at;
  std::optional<std::string> local_date;
  std::optional<std::int64_t> ledger_epoch;
  std::optional<StoredScore> score;
  std::optional<std::int64_t> synced_at;
  std::optional<std::string> portable_id;
  std::optional<json::value> portable;  // never a JSON null
  std::optional<std::int64_t> projected_at;
  bool moved_away = false;
  bool operator==(const Session&) const = default;
};

// The document text of the record.
std::string serialize_session(const Session& session);

struct SessionReadError {
  std::string message;  // "missing field `id`", "duplicate field `r`", ...
};

// Reads a document: exactly one JSON value (white space around it allowed).
std::expected<Session, SessionReadError> parse_session(std::string_view text);

// One item's answer state as the document writes it ({"p":...,"r":...,"a":...,"t":...}), and its
// strict reader.
std::string serialize_answer_state(const AnswerState& answer);
std::expected<AnswerState, SessionReadError> parse_answer_state(std::string_view text);

// The fields an answer changes besides its item, as the document writes them:
// {"flagged":[...],"currentIndex":n} and "projectedAt" when present. `apply_session_progress`
// reads such a text strictly (flagged and currentIndex required) into the session.
std::string serialize_session_progress(const Session& session);
std::expected<void, SessionReadError> apply_session_progress(Session& session, std::string_view text);

}  // namespace vexa::quiz
