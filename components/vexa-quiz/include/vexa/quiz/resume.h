// Resuming here a quiz that another device started: its inProgressSession row becomes a local
// `Session`, and the row is rewritten under this device's lane so that the other device sees the
// quiz move away.
//
// The row comes from another device and is read defensively, bounded before any work: at most
// 200 questions (250 for mock) reach the question loader, picks and struck lists are cut to 10,
// options to 11, flagged ids to 10000, an annotations or scratch text above 100000 characters is
// dropped and the kept texts stay within a budget of 120000 (twice their bytes). Questions,
// options and picks that do not fit the local content are dropped one by one; only a row that is
// missing, retired, of another exam or scope, or unreadable refuses the resume.
//
// A repeated resume of the same row finds its local session (same mode and scope, projectedAt at
// or after the row's updatedAt) and answers the same id without writing. Everything runs inside
// the caller's immediate transaction.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/quiz/quiz.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace vexa::quiz {

struct PortableQuestion {
  std::string id;                    // a UUID text
  std::vector<std::string> options;  // the first 11 texts
};

struct PortableAnswer {
  std::vector<std::string> picks;  // the first 10 texts
  std::optional<std::int64_t> time_taken_ms;
  std::optional<std::int64_t> answered_at;
  std::vector<std::string> struck;  // the first 10 texts
  std::optional<std::string> annotations;
  std::optional<std::string> scratch;
};

struct PortablePayload {
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> remaining_seconds;  // 0..21600
  std::optional<std::int64_t> timer_seconds;      // 0..21600
  std::string timer_mode;                         // at most 20 characters
  std::string kicker, title, subtitle;            // at most 500 characters each
  std::vector<std::string> flagged;               // at most 10000
  std::vector<PortableQuestion> questions;
  std::vector<PortableAnswer> answers;
  std::optional<std::string> subtopic_id;
  std::int64_t current_index = 0;  // 0..10000
  bool instant_feedback = true;
};

// The row's payloadJson member: nothing when unreadable.
std::optional<PortablePayload> parse_portable_payload(const json::value* payload_json);
std::vector<PortableAnswer> parse_portable_answers(const json::array& entries);
std::unordered_set<std::string> string_set(const std::vector<std::string>& texts);
// answeredAt (now when absent) clamped to started_at..now.
std::int64_t resumed_answered_at(const PortableAnswer& answer, std::int64_t now, std::int64_t started_at);
// The struck ids that are in the option order, in payload order (repeats kept).
std::vector<std::string> filter_struck(const PortableAnswer* answer,
                                       const std::vector<std::string>& option_order);
bool is_finite_number(const json::value* value);

struct Resumed { std::string id; };
struct ResumeActiveExists { std::string id; };
struct ResumeNotFound {};
struct ResumeNoQuestions {};
struct ResumeTooLarge {};
using ResumeOutcome =
    std::variant<Resumed, ResumeActiveExists, ResumeNotFound, ResumeNoQuestions, ResumeTooLarge>;

store::StoreResult<ResumeOutcome> resume_remote_session(store::Connection& connection,
                                                         std::string_view row_id, bool replace,
                                                         std::int64_t now, std::mt19937_64& rng);

}  // namespace vexa::quiz
