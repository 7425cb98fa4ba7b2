// Random practice figures: draws, passes, cadence and the day arithmetic.
#include "vexa/quiz/random_practice.h"

#include "vexa/base/try.h"
#include "vexa/content/storage/content_tables.h"
#include "vexa/progress/study_day.h"
#include "vexa/quiz/storage/study_rows.h"

#include "vexa/records/dart_time.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace vexa::quiz {
namespace {

using store::StoreResult;

}  // namespace

// Turns raw draws into the random practice figures of an exam. random_practice_figures loads the
// draws since a moment, counts them per question, folds those counts into one histogram per
// subject (times drawn to number of questions) and sums points beside it. random_subject_progress
// then walks the active subjects and derives the pass, the done count and the accuracy of each.
// sum_drawn reads the drawn total back out of those finished records, so draws of a subject that
// is not listed do not count towards it. cadence_flags marks which of the last seven days had a
// session.
json::array random_subject_progress(const std::vector<std::pair<std::string, std::int64_t>>& subjects,
                                    const std::map<std::string, DrawHistogram>& histograms,
                                    const std::map<std::string, DrawTotals>& totals) {
  static const DrawHistogram kNoDraws;
  static const DrawTotals kNoTotals;
  json::array out;
  out.reserve(subjects.size());
  for (const auto& [subject, total] : subjects) {
    auto h = histograms.find(subject);
    const DrawHistogram& histogram = h == histograms.end() ? kNoDraws : h->second;
    auto t = totals.find(subject);
    const DrawTotals& sums = t == totals.end() ? kNoTotals : t->second;
    std::int64_t pass = 1, done = 0;
    if (total >= 1) {
      std::int64_t distinct = 0;
      std::optional<std::int64_t> fewest;
      for (const auto& [count, questions] : histogram) {
        if (count <= 0 || questions <= 0) continue;
        distinct += questions;
        fewest = fewest ? std::min(*fewest, count) : count;
      }
      // A pass completes only once at least as many distinct questions as the total were drawn,
      // and the least drawn one sets how many are complete. With total 3 and histogram {1:1, 2:2},
      // completed is 1, so pass is 2 and done is 2. With total 4 the same histogram gives pass 1
      // and done 3.
      const std::int64_t completed = fewest && distinct >= total ? *fewest : 0;
      pass = completed + 1;
      for (const auto& [count, questions] : histogram) {
        if (questions > 0 && count > completed) done += questions;
      }
      // Draws may cover questions that are no longer among the active ones, so done can exceed
      // total without this clamp.
      done = std::clamp<std::int64_t>(done, 0, total);
    }
    json::object record;
    record["subjectId"] = subject;
    record["total"] = total;
    record["pass"] = pass;
    record["done"] = done;
    record["drawn"] = sums.drawn;
    // No possible points means no division, and the accuracy is reported as 0.
    if (!(sums.possible > 0)) {
      record["accuracy"] = 0.0;
    } else {
      const double accuracy = sums.earned / sums.possible;
      // JSON has no form for infinity or NaN, so such a quotient becomes null.
      record["accuracy"] = std::isfinite(accuracy) ? json::value(accuracy) : json::value(nullptr);
    }
    out.emplace_back(std::move(record));
  }
  return out;
}

std::int64_t sum_drawn(const json::array& records) {
  std::int64_t sum = 0;
  for (const json::value& r : records) {
    if (!r.is_object()) continue;
    const json::value* drawn = r.get_object().if_contains("drawn");
    if (drawn == nullptr) continue;
    if (drawn->is_int64()) {
      sum += drawn->get_int64();
    } else if (drawn->is_uint64() && drawn->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      sum += static_cast<std::int64_t>(drawn->get_uint64());
    }
  }
  return sum;
}

std::vector<bool> cadence_flags(const std::vector<std::string>& days, const std::set<std::string>& set) {
  std::vector<bool> out;
  out.reserve(days.size());
  for (const std::string& d : days) out.push_back(set.contains(d));
  return out;
}

StoreResult<RandomPracticeFigures> random_practice_figures(store::Connection& connection,
                                                           std::string_view exam_id,
                                                           std::int64_t since, std::string_view today,
                                                           const DayOfMs& day_of) {
  VEXA_TRY_ASSIGN(auto draws, load_random_draws(connection, exam_id, since));
  std::map<std::string, std::unordered_map<std::string, std::int64_t>> per_question;
  std::map<std::string, DrawTotals> totals;
  for (const DrawRow& d : draws) {
    ++per_question[d.subject_id][d.question_id];
    DrawTotals& t = totals[d.subject_id];
    ++t.drawn;
    t.earned += d.earned;
    t.possible += d.possible;
  }
  std::map<std::string, DrawHistogram> histograms;
  for (const auto& [subject, counts] : per_question) {
    DrawHistogram& h = histograms[subject];
    for (const auto& [question, count] : counts) ++h[count];
  }
  VEXA_TRY_ASSIGN(auto subjects, content::active_questions_by_subject(connection, exam_id));
  RandomPracticeFigures figures;
  figures.subjects = random_subject_progress(subjects, histograms, totals);
  figures.drawn = sum_drawn(figures.subjects);
  // At most the first 60 draws are kept, in the order load_random_draws returned them; with fewer,
  // all of them are.
  const std::size_t recent = std::min<std::size_t>(draws.size(), 60);
  figures.recent.assign(draws.begin(), draws.begin() + static_cast<std::ptrdiff_t>(recent));
  VEXA_TRY_ASSIGN(auto days, random_session_days(connection, exam_id, since, day_of));
  figures.cadence = cadence_flags(progress::last_seven_days(today), days);
  return figures;
}

}  // namespace vexa::quiz
