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

struct DrawRow {
  std::string question_id;
  std::string subject_id;
  double earned = 0;
  double possible = 0;
  std::int64_t at = 0;  // answeredAt, else updatedAt, else 0
  std::string row_id;
};

// Readers of the draws and subject-total statements: the next row, nothing at the end, or the
// first failing row's error.
store::StoreResult<std::optional<DrawRow>> next_subject_count_row(store::Statement& statement);
store::StoreResult<std::optional<std::pair<std::string, std::int64_t>>> next_id_count_row(
    store::Statement& statement);

// The distinct day texts of the first column's times (numbers or date-time texts); a value that
// is no time is skipped.
using DayOfMs = std::function<std::string(std::int64_t)>;
store::StoreResult<std::set<std::string>> collect_days(store::Statement& statement,
                                                        const DayOfMs& day_of);

std::vector<bool> cadence_flags(const std::vector<std::string>& days, const std::set<std::string>& set);

// Finished counted sessions of the exam (started after `since`; guided ones only in phase "post").
store::StoreResult<std::int64_t> count_finished_sessions(store::Connection& connection,
                                                          std::string_view exam_id, std::int64_t since);

// Every draw of the exam after `since`, newest first (then row id descending).
store::StoreResult<std::vector<DrawRow>> load_random_draws(store::Connection& connection,
                                                            std::string_view exam_id,
                                                            std::int64_t since);

// (subject id, active question count) of the exam's subjects with active questions, by subject
// display order then id.
store::StoreResult<std::vector<std::pair<std::string, std::int64_t>>> load_subject_totals(
    store::Connection& connection, std::string_view exam_id);

// Days (local calendar dates) on which a finished random session of the exam started after
// `since` ended.
store::StoreResult<std::set<std::string>> random_session_days(store::Connection& connection,
                                                               std::string_view exam_id,
                                                               std::int64_t since,
                                                               const DayOfMs& day_of);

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
