// The answers' tallies: what the analytics and home screens show of the answer history, kept up to
// date in the same transaction as every write, so that their reads grow with what they show (the
// exam's topics and modes, the days and hours of the last months, the questions answered), not
// with the number of answers.
//
// Three layers, each derived from the one below by triggers:
//   - marks: per answer of a session of an exam, on an active question of that exam, the members
//     the figures read, with its question's topic and subject and its session's mode joined in,
//     and its times in milliseconds (`answer_marks_v1`);
//   - tallies: per (exam, subject, topic, mode, kind of answer, day answered) the count, the
//     correct count and the points (`answer_tallies_v1`); per (exam, hour answered) the same for
//     the weekly trend (`answer_trend_v1`); per (exam, question, lane) the best counted answer of
//     all sessions and of practice sessions (`answer_latest_v1`).
// Tallies count only answers of sessions started after the progress reset and answered (else
// updated) after it, the reset they were counted for being kept with them: a reader asking for
// another reset recounts them once from the marks. A change to the exam content (questions,
// topics, subtopics, subjects) marks the marks stale: the next reader rebuilds them. Both happen
// inside the reader's store job, in one savepoint.
//
// A time SQL cannot place (a local wall-clock text, a text that does not read) keeps its answer
// out of the tallies; readers judge those answers in C++ (`for_each_unplaced_answer`). Figures
// whose boundary falls inside a day or an hour read that bucket's answers one by one from the
// marks (`for_each_evidence_answered_between`).
#pragma once

#include "vexa/quiz/storage/answer_facts.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace vexa::quiz {

inline constexpr std::int64_t kTallyDayMs = 86'400'000;
inline constexpr std::int64_t kTallyHourMs = 3'600'000;

// The statements that create the tallies and their triggers (for the store's extra-index hook,
// after the read model's).
std::span<const std::string_view> answer_tallies_schema();

// Brings the tallies to this reset: rebuilt from the read model when the content changed since,
// recounted when they were counted for another reset; nothing when they are up to date.
store::StoreResult<void> refresh_answer_tallies(store::Connection& connection, std::int64_t progress_reset_at);

// One tally of counted answers. `evidence`: a picked option, "isCorrect" a boolean, a session not
// guided outside its post phase. `unguided`: the session is not guided. `day` (UTC days since
// 1970) only when `timed`: an evidence answer with an answeredAt.
struct AnswerTally {
  std::string_view subject_id, topic_id, mode;
  bool evidence = false, unguided = false, timed = false;
  std::int64_t day = 0, count = 0, correct = 0;
  double possible = 0, earned = 0;
};
store::StoreResult<void> for_each_answer_tally(store::Connection& connection, std::string_view exam_id,
                                               const std::function<void(const AnswerTally&)>& visit);

// The evidence answers with an answeredAt, per UTC hour (hours since 1970).
struct TrendTally {
  std::int64_t hour = 0, count = 0;
  double possible = 0, earned = 0;
};
store::StoreResult<void> for_each_trend_tally(store::Connection& connection, std::string_view exam_id,
                                              const std::function<void(const TrendTally&)>& visit);

// The exam's answers left out of the tallies because a time of theirs needs the C++ rules.
store::StoreResult<void> for_each_unplaced_answer(store::Connection& connection, std::string_view exam_id,
                                                  const ExamAnswerVisit& visit);

// The exam's tallied evidence answers counted for the reset with an answeredAt in [from, to): for
// figures whose boundary falls inside a day or an hour. Views into the reader's row.
struct EvidenceAnswer {
  std::string_view subject_id, topic_id, mode;
  bool ok = false;
  double earned = 0, possible = 0;
  std::int64_t answered_at = 0;
};
store::StoreResult<void> for_each_evidence_answered_between(store::Connection& connection, std::string_view exam_id,
                                                            std::int64_t progress_reset_at, std::int64_t from,
                                                            std::int64_t to,
                                                            const std::function<void(const EvidenceAnswer&)>& visit);

// Per question of the exam, its best counted answer (a picked option, not guided outside the post
// phase, after the reset; an answeredAt first, then the later one, then the greater row id), and
// its best practice answer (`practice`); unplaced answers are not among them. Views into the
// reader's row.
struct LatestTally {
  std::string_view question_id, row_id, topic_id, subject_id;
  bool practice = false, ok = false;
  double earned = 0, possible = 0;
  std::optional<std::string_view> first_pick, picks_json;
  std::optional<std::int64_t> answered_at;
  std::int64_t at = 0;  // answeredAt, else updatedAt
};
store::StoreResult<void> for_each_latest_answer(store::Connection& connection, std::string_view exam_id,
                                                const std::function<void(const LatestTally&)>& visit);

}  // namespace vexa::quiz
