// Activity readers, streaks, the heatmap and the quote of the day.
#include "vexa/analytics/activity.h"

#include "vexa/analytics/counted_answers.h"
#include "vexa/base/json_access.h"
#include "vexa/base/time.h"
#include "vexa/progress/storage/activity_log.h"
#include "vexa/progress/study_day.h"
#include "vexa/quiz/storage/answer_tallies.h"
#include "vexa/store/row_store.h"

#include <cstdlib>
#include <unordered_set>

namespace vexa::analytics {

// Turns the daily activity log and the answer tallies into the figures for streaks, the heatmap
// and the answered count, and picks the day's quote. Days travel as "YYYY-MM-DD" text, which sorts
// in date order; arithmetic on them goes through day numbers and back. The functions taking a
// Connection read the store and pass its error on at once, while streaks_of and activity_heatmap
// work only on the sets and maps given to them.
extern const std::string_view kQuotesJson;

namespace {

// "YYYY-MM-DD" pieces; a piece that is not a number reads as 1970, 1 or 1.
base::CivilDate parse_date(std::string_view date) {
  // Each piece falls back on its own and the separators are not looked at: "2024-xx-09" reads as
  // 2024-01-09, and "2024-05" as 2024-05-01.
  auto piece = [&](std::size_t at, std::size_t len, std::int64_t fallback) -> std::int64_t {
    if (date.size() < at + len) return fallback;
    std::int64_t v = 0;
    for (char c : date.substr(at, len)) {
      if (c < '0' || c > '9') return fallback;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  return base::CivilDate{piece(0, 4, 1970), static_cast<int>(piece(5, 2, 1)), static_cast<int>(piece(8, 2, 1))};
}

}  // namespace

std::int64_t day_number(std::string_view date) { return base::days_from_civil(parse_date(date)); }

// Going through the day number carries over month ends and leap days: "2024-02-28" plus 2 is
// "2024-03-01". Negative `days` go back.
std::string add_days(std::string_view date, std::int64_t days) {
  return base::format_date(base::civil_from_days(day_number(date) + days));
}

std::string week_start_text(std::int64_t ms) {
  auto date = progress::local_date_of_ms(ms);
  // A time with no local date gives an empty text, which callers must not take for a week.
  if (!date) return {};
  const std::int64_t days = base::days_from_civil(*date);
  // Day 0 gives offset 3, so its week starts on 1969-12-29. The second modulo is for days before
  // 1970, where C++ remainders are negative: day -4, a Sunday, gives -1, then 6.
  const std::int64_t monday_offset = ((days + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  return base::format_date(base::civil_from_days(days - monday_offset));
}

StoreResult<StatsExamChoice> resolve_stats_exam(Connection& connection, const std::optional<std::string>& requested) {
  StatsExamChoice choice;
  auto exams = content::load_installed_exams(connection);
  if (!exams) return std::unexpected(exams.error());
  auto active = store::get_device_setting(connection, "activeExamId");
  if (!active) return std::unexpected(active.error());
  choice.exams = std::move(*exams);
  // With no match the choice keeps its exam unset. The match is copied, so the result holds no
  // pointer into its own list.
  if (const content::ExamSummary* e = content::find_exam_or_default(choice.exams, requested, *active)) choice.exam = *e;
  return choice;
}

StoreResult<std::map<std::string, std::int64_t>> questions_per_day(Connection& connection, std::string_view first,
                                                                   std::int64_t epoch) {
  auto totals = progress::daily_activity(connection, first, epoch);
  if (!totals) return std::unexpected(totals.error());
  std::map<std::string, std::int64_t> out;
  // A logged day with study time but no questions stays in the map with count 0.
  for (const auto& [date, t] : *totals) out.emplace(date, t.question_count);
  return out;
}

StoreResult<std::set<std::string>> daily_activity(Connection& connection, std::string_view first, std::int64_t epoch) {
  auto totals = progress::daily_activity(connection, first, epoch);
  if (!totals) return std::unexpected(totals.error());
  std::set<std::string> out;
  for (const auto& [date, t] : *totals) {
    // One question is enough, and so is study time alone once it reaches kActiveStudyMs.
    if (t.question_count >= 1 || t.study_ms >= kActiveStudyMs) out.insert(date);
  }
  return out;
}

StoreResult<std::int64_t> count_answered_questions(Connection& connection, std::string_view exam_id,
                                                   std::int64_t reset_at) {
  std::int64_t n = 0;
  // Must run before the tallies are read: the tally visit takes no reset time, so `reset_at`
  // reaches the tallies only here.
  if (auto fresh = quiz::refresh_answer_tallies(connection, reset_at); !fresh) return std::unexpected(fresh.error());
  auto tallies = quiz::for_each_answer_tally(connection, exam_id, [&](const quiz::AnswerTally& t) {
    n += t.unguided ? t.count : 0;
  });
  if (!tallies) return std::unexpected(tallies.error());
  CountedAnswer a;
  auto unplaced = quiz::for_each_unplaced_answer(connection, exam_id, [&](const quiz::ExamAnswerFact& f) {
    // Answers outside the tallies are judged one by one. counted_answer_of fills `a` first, so the
    // mode is read only for a row that passed. Guided answers are left out in every phase, unlike
    // in in_counted_session.
    n += counted_answer_of(f, reset_at, a) && a.mode != "guided" ? 1 : 0;
  });
  if (!unplaced) return std::unexpected(unplaced.error());
  return n;
}

StreakSummary streaks_of(const std::set<std::string>& active_days, std::string_view today,
                         std::optional<std::int64_t> stored_longest) {
  std::unordered_set<std::string> days;
  // A day later than today, as another device's clock may log, is folded onto today instead of
  // forming a run in the future.
  for (const std::string& d : active_days) days.insert(d > today ? std::string(today) : d);
  StreakSummary s;
  // A day without activity yet does not break the streak: with the 8th and 9th active and today
  // the 10th, counting starts at the 9th and gives 2.
  std::string cursor = days.contains(std::string(today)) ? std::string(today) : progress::previous_day(today);
  while (days.contains(cursor)) {
    ++s.current;
    cursor = progress::previous_day(cursor);
  }
  s.longest = stored_longest && *stored_longest >= 1 ? *stored_longest : 0;
  for (const std::string& d : days) {
    // Only the first day of a run is walked from, so each run is counted once: days 1, 2, 3 and 7
    // give runs of 3 and 1.
    if (days.contains(progress::previous_day(d))) continue;
    std::int64_t run = 0;
    for (std::string x = d; days.contains(x); x = add_days(x, 1)) ++run;
    s.longest = std::max(s.longest, run);
  }
  s.longest = std::max(s.longest, s.current);
  return s;
}

StoreResult<StreakSummary> streaks(Connection& connection, std::int64_t reset_at, std::string_view today,
                                   const json::object& settings) {
  // This text sorts before every real date, so only the reset limits the history read.
  auto days = daily_activity(connection, "0000-00-00", reset_at);
  if (!days) return std::unexpected(days.error());
  return streaks_of(*days, today, settings_i64(settings, "longestStreak"));
}

int heatmap_level(std::int64_t count, bool study_only) {
  if (count >= 150) return 4;
  if (count >= 50) return 3;
  if (count >= 15) return 2;
  if (count >= 1) return 1;
  // Study time matters only when no question was answered; it then shows the lowest level.
  return study_only ? 1 : 0;
}

std::vector<HeatmapCell> activity_heatmap(const std::map<std::string, std::int64_t>& per_day,
                                          const std::set<std::string>& study_only, std::string_view today) {
  std::vector<HeatmapCell> cells;
  cells.reserve(kHeatmapDays);
  for (int w = 0; w < 17; ++w) {
    for (int d = 0; d < 7; ++d) {
      HeatmapCell cell;
      // Cells run oldest first, seven to a column. The last offset is 7 x 16 + 6 = 118, so the
      // final cell is today only while kHeatmapDays equals 17 x 7 = 119; change the loops and the
      // constant together.
      cell.date = add_days(today, 7 * w + d - (kHeatmapDays - 1));
      auto it = per_day.find(cell.date);
      cell.count = it == per_day.end() ? 0 : it->second;
      cell.level = heatmap_level(cell.count, study_only.contains(cell.date));
      cells.push_back(std::move(cell));
    }
  }
  return cells;
}

json::array heatmap_json(const std::vector<HeatmapCell>& cells) {
  json::array out;
  for (const HeatmapCell& c : cells) {
    json::object o;
    o["date"] = c.date;
    o["count"] = c.count;
    o["level"] = c.level;
    out.emplace_back(std::move(o));
  }
  return out;
}

const std::vector<StudyQuote>& load_quotes() {
  // Parsed on the first call and kept for the life of the process, so references to the quotes
  // stay valid. The list is never empty, which quote_of_the_day needs for its modulo.
  static const std::vector<StudyQuote> quotes = [] {
    auto parsed = json::parse_json(kQuotesJson);
    if (!parsed || !parsed->is_array() || parsed->get_array().empty()) std::abort();  // built in: always valid
    std::vector<StudyQuote> list;
    for (const json::value& q : parsed->get_array()) {
      auto text = base::json_text(base::json_member(q, "text"));
      auto author = base::json_text(base::json_member(q, "author"));
      if (!text || !author) std::abort();
      list.push_back({std::string(*text), std::string(*author)});
    }
    return list;
  }();
  return quotes;
}

const StudyQuote& quote_of_the_day(std::string_view today) {
  const auto& quotes = load_quotes();
  const auto n = static_cast<std::int64_t>(quotes.size());
  // The same date gives the same quote on every device. Each day steps 37 places: with 10 quotes,
  // day 100 gives index 0 and day 101 gives 7. As 37 is prime, all quotes come round before one
  // repeats unless their count is a multiple of 37. Adding n keeps dates before 1970 in range.
  const std::int64_t index = ((day_number(today) * 37) % n + n) % n;
  return quotes[static_cast<std::size_t>(index)];
}

}  // namespace vexa::analytics
