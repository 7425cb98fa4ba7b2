// Random practice figures of the study hub: per-subject progress through the question bank
// counted in passes, the number and accuracy of draws, the seven-day cadence of finished random
// sessions, the number of finished counted sessions, and the calendar step `previous_day`.
//
// A draw is one answered sessionAnswers row of a random session of the exam that started after
// the progress reset (`since`), on an active question of the exam, answered after the reset. A
// pass ends when every active question of a subject has been drawn once more.
//
// Everything reads inside the caller's store job; nothing writes. Times in synced rows may be
// numbers of milliseconds or the phone app's date-time texts: both are read with the phone app's
// time rules in C++ (SQLite would order any text above every number), and a time that reads as
// neither leaves its row out instead of failing the whole read.
#pragma once

#include "vexa/quiz/storage/study_rows.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::quiz {

// draw count -> number of the subject's questions drawn exactly that many times.
using DrawHistogram = std::map<std::int64_t, std::int64_t>;

struct DrawTotals {
  std::int64_t drawn = 0;
  double earned = 0;
  double possible = 0;
};

// One record per subject, in the order of `subjects` ((id, active question count)):
// {subjectId, total, pass, done, drawn, accuracy}. A subject missing from a map has no draws.
json::array random_subject_progress(const std::vector<std::pair<std::string, std::int64_t>>& subjects,
                                    const std::map<std::string, DrawHistogram>& histograms,
                                    const std::map<std::string, DrawTotals>& totals);

// Sum of the integer "drawn" members of the object records; anything else adds 0.
std::int64_t sum_drawn(const json::array& records);

std::vector<bool> cadence_flags(const std::vector<std::string>& days, const std::set<std::string>& set);

struct RandomPracticeFigures {
  json::array subjects;       // random_subject_progress records
  std::int64_t drawn = 0;     // sum_drawn of the records
  std::vector<DrawRow> recent;  // the newest 60 draws, newest first (rolling accuracy)
  std::vector<bool> cadence;  // seven flags, oldest day first, ending today
};

// The study hub's random-practice section: draws, subject totals, records, cadence. `today` is
// the local calendar date; `day_of` turns an end time into its local calendar date.
store::StoreResult<RandomPracticeFigures> random_practice_figures(store::Connection& connection,
                                                                   std::string_view exam_id,
                                                                   std::int64_t since,
                                                                   std::string_view today,
                                                                   const DayOfMs& day_of);

}  // namespace vexa::quiz
