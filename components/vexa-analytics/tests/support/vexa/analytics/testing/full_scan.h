// Reference reads of the answer figures: each figure folded from the full scan of the synced rows
// (quiz::testing::for_each_exam_answer_scan), one answer at a time, by the same folds the screens
// use. Slow; only tests and benchmarks use them, to check the read model and the tallies against.
#pragma once

#include "vexa/analytics/counted_answers.h"
#include "vexa/analytics/statistics.h"
#include "vexa/analytics/study_records.h"
#include "vexa/quiz/testing/full_scan.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace vexa::analytics::testing {

inline store::StoreResult<void> for_each_counted_answer_scan(store::Connection& connection, std::string_view exam_id,
                                                             std::int64_t reset_at, const CountedAnswerVisit& visit) {
  CountedAnswer a;
  return quiz::testing::for_each_exam_answer_scan(connection, exam_id, [&](const quiz::ExamAnswerFact& f) {
    if (counted_answer_of(f, reset_at, a)) visit(a);
  });
}

inline store::StoreResult<LatestAnswerLists> latest_answers_scan(store::Connection& connection, std::string_view exam_id,
                                                                 std::int64_t reset_at) {
  LatestAnswerFold fold;
  auto read = for_each_counted_answer_scan(connection, exam_id, reset_at, [&](const CountedAnswer& a) { fold.add(a); });
  if (!read) return std::unexpected(read.error());
  return fold.finish();
}

inline store::StoreResult<Evidence> weighted_evidence_scan(store::Connection& connection, std::string_view exam_id,
                                                           std::int64_t reset_at, std::int64_t now) {
  EvidenceFold fold(reset_at, now);
  auto read = for_each_counted_answer_scan(connection, exam_id, reset_at, [&](const CountedAnswer& a) { fold.add(a); });
  if (!read) return std::unexpected(read.error());
  return fold.finish();
}

inline store::StoreResult<EvidenceSummary> evidence_summary_scan(store::Connection& connection, std::string_view exam_id,
                                                                 std::int64_t reset_at, std::int64_t now) {
  auto evidence = weighted_evidence_scan(connection, exam_id, reset_at, now);
  if (!evidence) return std::unexpected(evidence.error());
  return EvidenceSummary{std::move(evidence->rows), trend_of_points(evidence->points, now)};
}

}  // namespace vexa::analytics::testing
