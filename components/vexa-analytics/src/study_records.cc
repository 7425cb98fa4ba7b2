// The shared readers: settings numbers, exam lookup, latest answers, the exam adoption.
#include "vexa/analytics/study_records.h"

#include "vexa/analytics/counted_answers.h"
#include "vexa/base/json_access.h"
#include "vexa/base/time.h"
#include "vexa/progress/settings.h"
#include "vexa/quiz/storage/answer_tallies.h"
#include "vexa/store/row_store.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vexa::analytics {
namespace {

// The better of two answers to one question: answeredAt present and greater, then row id.
template <class Best>
bool ranks_before(const CountedAnswer& a, const Best& b) {
  if (a.answered_at.has_value() != b.answered_at.has_value()) return a.answered_at.has_value();
  if (a.answered_at && *a.answered_at != *b.answered_at) return *a.answered_at > *b.answered_at;
  // Reached when both times are missing or equal. Row ids compare as text, so "a9" ranks above
  // "a10". Equal ids give false, which leaves the stored answer in place.
  return a.row_id > b.row_id;
}

// A pick list that parses as an array wins even when it is empty, and first_pick is then not
// consulted. Only a missing, malformed or non-array list falls back to the single pick.
std::vector<std::string> picks_of(const std::optional<std::string>& picks_json,
                                  const std::optional<std::string>& first_pick) {
  if (picks_json) {
    auto parsed = json::parse_json(*picks_json);
    if (parsed && parsed->is_array()) return base::json_texts(&*parsed);
  }
  if (first_pick) return {*first_pick};
  return {};
}

std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(std::in_place, *text) : std::nullopt;
}

}  // namespace

std::optional<std::int64_t> settings_i64(const json::object& settings, std::string_view key) {
  return base::json_whole_i64(base::json_member(settings, key));
}

std::int64_t passing_percent(const json::object& settings) {
  return settings_i64(settings, "passingPercent").value_or(kDefaultPassingPercent);
}

// NaN and the infinities have no JSON form and become null. Whole values under 9e15 lie below
// 2^53, where a double holds integers exactly, so the cast loses nothing and 3.0 is written as 3.
// The magnitude test runs before the cast, which would be undefined for values outside the int64
// range.
json::value json_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  if (std::fabs(value) < 9e15 && std::trunc(value) == value) return static_cast<std::int64_t>(value);
  return value;
}

// An unknown id is a success holding an empty optional, so callers must check twice: first for a
// store error, then for the exam.
StoreResult<std::optional<content::ExamSummary>> find_exam(Connection& connection, std::string_view exam_id) {
  auto exams = content::load_installed_exams(connection);
  if (!exams) return std::unexpected(exams.error());
  for (content::ExamSummary& exam : *exams) {
    if (exam.id == exam_id) return std::optional<content::ExamSummary>(std::move(exam));
  }
  return std::optional<content::ExamSummary>();
}

// Feeds two sources into one fold: the best answers already tallied, then the answers the tallies
// leave out. Either source may hold the better answer to a question; the fold ranks each newcomer
// against what it has, so the order of the two passes does not decide the winner.
StoreResult<LatestAnswerLists> latest_answers(Connection& connection, std::string_view exam_id,
                                              std::int64_t reset_at) {
  LatestAnswerFold fold;
  // Each question's best answers as the tallies keep them, and the answers they leave to C++.
  if (auto fresh = quiz::refresh_answer_tallies(connection, reset_at); !fresh) return std::unexpected(fresh.error());
  // The refresh above has to run before the tallies are read: it is the step that receives
  // reset_at, which for_each_latest_answer is not given. The answers outside the tallies get the
  // reset time through counted_answer_of instead.
  CountedAnswer a;
  auto best = quiz::for_each_latest_answer(connection, exam_id, [&](const quiz::LatestTally& t) {
    // The same object serves every row, so it is cleared first to keep fields of the previous
    // answer from leaking into this one.
    a = CountedAnswer{};
    a.row_id = t.row_id;
    a.question_id = t.question_id;
    a.topic_id = t.topic_id;
    a.subject_id = t.subject_id;
    a.mode = t.practice ? "practice" : "";
    // Without this flag add() would discard the tallied answer as having no pick.
    a.has_pick = true;
    a.first_pick = t.first_pick;
    a.picks_json = t.picks_json;
    a.ok = t.ok;
    a.earned = t.earned;
    a.possible = t.possible;
    a.answered_at = t.answered_at;
    a.at = t.at;
    fold.add(a);
  });
  if (!best) return std::unexpected(best.error());
  auto unplaced = quiz::for_each_unplaced_answer(connection, exam_id, [&](const quiz::ExamAnswerFact& f) {
    if (counted_answer_of(f, reset_at, a)) fold.add(a);
  });
  if (!unplaced) return std::unexpected(unplaced.error());
  return fold.finish();
}

// The two maps are ranked separately. If a question was practised right and a newer counted answer
// in another mode is wrong, latest_ holds the wrong one while practice_ keeps the right one.
void LatestAnswerFold::add(const CountedAnswer& a) {
  if (!a.has_pick || !in_counted_session(a)) return;
  keep(latest_, a);
  if (a.mode == "practice") keep(practice_, a);
}

void LatestAnswerFold::keep(BestMap& best, const CountedAnswer& a) {
  auto it = best.find(a.question_id);
  if (it == best.end()) {
    // A question seen for the first time gets a blank entry and goes on to the assignments below,
    // with nothing to compare against.
    it = best.try_emplace(std::string(a.question_id)).first;
  } else if (!ranks_before(a, it->second)) {
    return;
  }
  // All fields are replaced together, so an entry never mixes two answers. The texts are copied
  // into strings the map owns, because the caller reuses its CountedAnswer for the next row.
  Best& b = it->second;
  b.row_id.assign(a.row_id);
  b.topic_id.assign(a.topic_id);
  b.subject_id.assign(a.subject_id);
  b.first_pick = owned(a.first_pick);
  b.picks_json = owned(a.picks_json);
  b.earned = a.earned;
  b.possible = a.possible;
  b.answered_at = a.answered_at;
  b.at = a.at;
  b.ok = a.ok;
}

std::vector<LatestAnswer> LatestAnswerFold::newest_first(const BestMap& best) {
  std::vector<LatestAnswer> out;
  out.reserve(best.size());
  for (const auto& [qid, b] : best) {
    LatestAnswer l;
    l.question_id = qid;
    l.topic_id = b.topic_id;
    l.subject_id = b.subject_id;
    l.picks = picks_of(b.picks_json, b.first_pick);
    l.earned = base::saturating_int64(b.earned);
    l.possible = base::saturating_int64(b.possible);
    l.at = b.at;
    l.ok = b.ok;
    out.push_back(std::move(l));
  }
  // Question ids are unique within the map, so the tie-break gives a total order that does not
  // depend on how the map iterates.
  std::sort(out.begin(), out.end(), [](const LatestAnswer& a, const LatestAnswer& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.question_id > b.question_id;
  });
  return out;
}

LatestAnswerLists LatestAnswerFold::finish() const {
  LatestAnswerLists out;
  out.practice = newest_first(practice_);
  out.latest = newest_first(latest_);
  return out;
}

// True means the setting was written. No code, a code matching no installed exam, and an exam
// already in effect all return false without a write.
StoreResult<bool> adopt_active_exam_code(Connection& connection) {
  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  auto code = base::json_text(base::json_member(*settings, "activeExamCode"));
  if (!code || code->empty()) return false;
  auto exams = content::load_installed_exams(connection);
  if (!exams) return std::unexpected(exams.error());
  auto found = std::find_if(exams->begin(), exams->end(), [&](const content::ExamSummary& e) { return e.code == *code; });
  if (found == exams->end()) return false;
  auto active = store::get_device_setting(connection, "activeExamId");
  if (!active) return std::unexpected(active.error());
  // Compares with the exam in effect rather than the raw setting, so nothing is written when the
  // default choice already leads to the same exam.
  const content::ExamSummary* in_effect = content::find_exam_or_default(*exams, std::nullopt, *active);
  if (in_effect != nullptr && in_effect->id == found->id) return false;
  if (auto set = store::set_device_setting(connection, "activeExamId", std::string_view(found->id)); !set) {
    return std::unexpected(set.error());
  }
  return true;
}

}  // namespace vexa::analytics
