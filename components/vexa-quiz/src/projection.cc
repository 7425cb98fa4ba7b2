// Projection of finished sessions into synced rows, the daily ledger and the streak.
#include "vexa/quiz/projection.h"

#include "vexa/store/row_store.h"
#include "vexa/quiz/portable.h"
#include "vexa/quiz/quiz.h"
#include "vexa/quiz/random_practice.h"
#include "vexa/quiz/study_readers.h"
#include "vexa/records/dart_time.h"
#include "vexa/records/kinds.h"

#include <algorithm>
#include <limits>

namespace vexa::quiz {
namespace {

using store::StoreResult;

constexpr std::int64_t kDayMs = 86'400'000;

// Finished sessions that can count for one ledger day: the date and epoch are compared in SQL,
// and the (exam_id, status, updated_at) index bounds the rows by their finish time.
constexpr std::string_view kLedgerSessionsSql =
    "SELECT data FROM quiz_sessions WHERE exam_id IN (SELECT DISTINCT exam_id FROM quiz_sessions) "
    "AND status = 'finished' AND updated_at >= ?3 AND json_extract(data, '$.localDate') = ?1 AND "
    "json_extract(data, '$.ledgerEpoch') = ?2";
constexpr std::string_view kActivitySql =
    "SELECT answered, correct, duration_ms FROM activity_log WHERE local_date = ?1 AND "
    "ledger_epoch = ?2 AND kind <> 'study'";
constexpr std::string_view kStudyMsSql =
    "SELECT COALESCE(SUM(study_ms), 0) FROM activity_log WHERE local_date = ?1 AND ledger_epoch = "
    "?2";

json::array text_array(const std::vector<std::string>& list) {
  json::array out;
  out.reserve(list.size());
  for (const std::string& s : list) out.emplace_back(s);
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return a + b;
}

// The earliest updated_at a finished session of `date` can have: the date's UTC midnight less
// two days (local dates lie within 14 hours of UTC). No bound for a text that is no date.
std::int64_t earliest_finish_of(std::string_view date) {
  constexpr std::int64_t kNoBound = std::numeric_limits<std::int64_t>::min();
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return kNoBound;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < lengths[i]; ++k) {
      const char c = date[starts[i] + k];
      if (c < '0' || c > '9') return kNoBound;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return kNoBound;
  const std::int64_t days = records::days_from_civil(parts[0], static_cast<unsigned>(parts[1]),
                                                  static_cast<unsigned>(parts[2]));
  return (days - 2) * kDayMs;
}

// A settings member as a signed integer; absent, non-integer or out of range values are 0.
std::int64_t streak_member(const json::object& settings, std::string_view name) {
  const json::value* v = settings.if_contains(name);
  if (v == nullptr) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v->get_uint64());
  }
  return 0;
}

}  // namespace

std::string session_answer_row_id(std::string_view session_id, std::size_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  std::string id;
  id.reserve(session_id.size() + 1 + digits.size());
  id.append(session_id).append("-").append(digits);
  return id;
}

json::object build_session_row(const Session& s) {
  const StoredScore empty_score;
  const StoredScore& score = s.score ? *s.score : empty_score;
  const std::int64_t ended = floor_second(s.finished_at.value_or(0));
  json::object row;
  row["id"] = s.id;
  row["mode"] = s.mode;
  row["examId"] = s.exam_id;
  row["subjectId"] = s.subject_id ? json::value(*s.subject_id) : json::value(nullptr);
  row["topicId"] = s.topic_id ? json::value(*s.topic_id) : json::value(nullptr);
  row["subtopicId"] = nullptr;
  row["targetQuestionCount"] = static_cast<std::int64_t>(s.question_ids.size());
  row["timerSeconds"] = s.timer_seconds ? json::value(*s.timer_seconds) : json::value(nullptr);
  row["startedAt"] = floor_second(s.started_at);
  row["endedAt"] = ended;
  row["finished"] = true;
  row["scoreCorrect"] = score.correct;
  row["scoreTotal"] = score.total;
  row["pointsEarned"] = score.earned;
  row["pointsPossible"] = score.possible;
  row["durationMs"] = score.duration_ms;
  row["starred"] = false;
  row["guidedPhase"] = nullptr;
  row["updatedAt"] = ended;
  return row;
}

json::array snapshot_options(const Session& s, std::size_t index, const content::QuestionRecord& question,
                             std::string_view exam_code) {
  json::array out;
  if (index >= s.option_order.size()) return out;
  for (const std::string& id : s.option_order[index]) {
    if (auto option = snapshot_option_json(id, question, s.content_version, exam_code)) {
      out.emplace_back(std::move(*option));
    }
  }
  return out;
}

json::object build_session_answer_row(const Session& s, std::size_t i, const content::QuestionRecord* q,
                                      std::string_view exam_code) {
  const AnswerState* answer = i < s.answers.size() ? &s.answers[i] : nullptr;
  const bool answered = answer && answer->picks && !answer->picks->empty();
  const StoredItem* item =
      s.score && i < s.score->items.size() ? &s.score->items[i] : nullptr;
  const std::int64_t finished = floor_second(s.finished_at.value_or(0));

  json::object row;
  row["id"] = session_answer_row_id(s.id, i);
  row["sessionId"] = s.id;
  row["questionId"] = i < s.question_ids.size() ? s.question_ids[i] : std::string();
  row["orderIndex"] = static_cast<std::int64_t>(i);
  if (answered) {
    row["selectedOptionId"] = answer->picks->front();
    row["isCorrect"] = item ? item->full_marks : false;
    row["selectedOptionIdsJson"] = json::write_json(text_array(*answer->picks));
    row["pointsEarned"] = item ? item->earned : std::int64_t{0};
  } else {
    row["selectedOptionId"] = nullptr;
    row["isCorrect"] = nullptr;
    row["selectedOptionIdsJson"] = nullptr;
    row["pointsEarned"] = nullptr;
  }
  row["pointsPossible"] = item ? item->possible : std::int64_t{1};
  row["snapshotQuestionType"] = q ? q->type : std::string("single");
  row["snapshotSelectCount"] = q && q->type == "select_n" && q->select_count
                                   ? json::value(*q->select_count)
                                   : json::value(nullptr);
  if (answered) {
    row["timeTakenMs"] = s.reveal == "each" && answer->time_ms ? *answer->time_ms : std::int64_t{0};
    row["answeredAt"] = floor_second(answer->answered_at.value_or(s.finished_at.value_or(0)));
  } else {
    row["timeTakenMs"] = nullptr;
    row["answeredAt"] = nullptr;
  }
  row["snapshotStem"] = q ? q->stem : std::string();
  row["snapshotExplanation"] = q ? q->explanation : std::string();
  row["snapshotOptions"] =
      json::write_json(q ? json::value(snapshot_options(s, i, *q, exam_code)) : json::value(json::array{}));
  row["annotations"] = nullptr;
  row["scratch"] = nullptr;
  row["updatedAt"] = finished;
  return row;
}

StoreResult<void> write_session_rows(store::Connection& connection, const Session& s,
                                     std::string_view exam_code, std::int64_t now) {
  if (!s.score || !s.finished_at || !s.local_date) return {};
  auto questions = content::load_questions(connection, s.question_ids);
  if (!questions) return std::unexpected(questions.error());
  return write_session_rows(connection, s, *questions, exam_code, now);
}

StoreResult<void> write_session_rows(store::Connection& connection, const Session& s,
                                     const content::QuestionMap& questions, std::string_view exam_code,
                                     std::int64_t now) {
  if (!s.score || !s.finished_at || !s.local_date) return {};
  if (auto up = store::upsert_row_merged(connection, kSessionsKind, s.id, build_session_row(s)); !up) {
    return std::unexpected(up.error());
  }
  for (std::size_t i = 0; i < s.question_ids.size(); ++i) {
    auto found = questions.find(s.question_ids[i]);
    const content::QuestionRecord* q = found == questions.end() ? nullptr : &found->second;
    json::object row = build_session_answer_row(s, i, q, exam_code);
    if (auto up = store::upsert_row_merged(connection, kSessionAnswersKind,
                                            session_answer_row_id(s.id, i), row);
        !up) {
      return std::unexpected(up.error());
    }
  }
  if (s.score->answered >= 1) {
    return update_daily_ledger(connection, *s.local_date, s.ledger_epoch.value_or(0), now);
  }
  return {};
}

StoreResult<std::int64_t> day_study_ms(store::Connection& connection, std::string_view date,
                                       std::int64_t epoch) {
  auto stmt = connection.prepare_cached(kStudyMsSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(date, epoch); !b) return std::unexpected(b.error());
  if (auto row = (*stmt)->step_row(); !row) return std::unexpected(row.error());
  return (*stmt)->column_int64(0);
}

std::pair<std::int64_t, std::int64_t> advance_streak(const std::optional<std::string>& last_active,
                                                     std::int64_t current, std::int64_t longest,
                                                     std::string_view today) {
  if (last_active && *last_active == today) return {current, longest};
  if (last_active && *last_active == previous_day(today)) {
    const std::int64_t next = saturating_add(current, 1);
    return {next, std::max(longest, next)};
  }
  return {1, std::max<std::int64_t>(longest, 1)};
}

std::map<std::string, std::int64_t> field_versions_map(const json::value& versions) {
  std::map<std::string, std::int64_t> out;
  if (!versions.is_array()) return out;
  for (const json::value& entry : versions.get_array()) {
    if (!entry.is_object()) continue;
    const json::value* name = entry.get_object().if_contains("fieldName");
    const json::value* at = entry.get_object().if_contains("updatedAt");
    if (name == nullptr || !name->is_string() || at == nullptr) continue;
    std::int64_t time = 0;
    if (at->is_int64()) {
      time = at->get_int64();
    } else if (at->is_uint64()) {
      time = at->get_uint64() > static_cast<std::uint64_t>(INT64_MAX)
                 ? INT64_MAX
                 : static_cast<std::int64_t>(at->get_uint64());
    } else {
      continue;
    }
    out[std::string(name->get_string())] = time;
  }
  return out;
}

json::array streak_field_versions(const std::map<std::string, std::int64_t>& versions,
                                  std::int64_t now) {
  json::array out;
  for (std::string_view name : {"currentStreak", "lastActiveDate", "longestStreak"}) {
    auto it = versions.find(std::string(name));
    const std::int64_t previous = it == versions.end() ? 0 : it->second;
    json::object entry;
    entry["fieldName"] = name;
    entry["updatedAt"] = std::max(saturating_add(floor_second(previous), 1000), floor_second(now));
    out.emplace_back(std::move(entry));
  }
  return out;
}

StoreResult<void> update_daily_ledger(store::Connection& connection, std::string_view date,
                                      std::int64_t epoch, std::int64_t now) {
  auto lane = ensure_ledger_lane(connection);
  if (!lane) return std::unexpected(lane.error());

  std::int64_t questions = 0, correct = 0, sessions = 0, duration = 0;
  {
    auto stmt = connection.prepare_cached(kLedgerSessionsSql);
    if (!stmt) return std::unexpected(stmt.error());
    store::Statement& s = **stmt;
    if (auto b = s.bind_all(date, epoch, earliest_finish_of(date)); !b) {
      return std::unexpected(b.error());
    }
    auto read = for_each_readable_session(s, [&](Session&& session) {
      if (!session.score || session.local_date != date || session.ledger_epoch != epoch ||
          session.score->answered <= 0) {
        return;
      }
      sessions += 1;
      questions += session.score->answered;
      correct += session.score->correct;
      duration += session.score->duration_ms;
    });
    if (!read) return std::unexpected(read.error());
  }
  {
    auto stmt = connection.prepare_cached(kActivitySql);
    if (!stmt) return std::unexpected(stmt.error());
    store::Statement& s = **stmt;
    if (auto b = s.bind_all(date, epoch); !b) return std::unexpected(b.error());
    for (;;) {
      auto row = s.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto answered = s.column_int64(0);
      auto right = s.column_int64(1);
      auto spent = s.column_int64(2);
      if (!answered) return std::unexpected(answered.error());
      if (!right) return std::unexpected(right.error());
      if (!spent) return std::unexpected(spent.error());
      sessions += 1;
      questions += *answered;
      correct += *right;
      duration += *spent;
    }
  }
  auto study = day_study_ms(connection, date, epoch);
  if (!study) return std::unexpected(study.error());

  if (sessions != 0 || questions != 0 || *study > 0) {
    json::object ledger;
    ledger["date"] = date;
    ledger["deviceId"] = *lane;
    ledger["questionCount"] = questions;
    ledger["correctCount"] = correct;
    ledger["sessionCount"] = sessions;
    ledger["durationMs"] = duration;
    if (*study > 0) ledger["studyMs"] = *study;
    ledger["epoch"] = epoch;
    auto id = records::ledger_row_id(ledger);
    if (!id) return std::unexpected(store::StoreError::conversion("ledger key"));
    if (auto up = store::upsert_row_merged(connection, records::kDailyActivityLedgerKind, *id, ledger);
        !up) {
      return std::unexpected(up.error());
    }
  }

  // The streak: only a day some device has a ledger row for in the current epoch counts.
  auto settings = load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  const std::int64_t reset = json_i64(*settings, "progressResetAt").value_or(0);
  auto days = daily_activity(connection, date, reset);
  if (!days) return std::unexpected(days.error());
  if (!days->contains(std::string(date))) return {};

  auto stored = store::get_row(connection, records::kUserSettingsKind, records::kUserSettingsRowId);
  if (!stored) return std::unexpected(stored.error());
  json::object stored_settings;
  std::map<std::string, std::int64_t> versions;
  if (*stored && (*stored)->data.is_object()) {
    const json::object& data = (*stored)->data.get_object();
    if (const json::value* r = data.if_contains("row"); r && r->is_object()) {
      stored_settings = r->get_object();
    }
    if (const json::value* v = data.if_contains("versions"); v && v->is_array()) {
      versions = field_versions_map(*v);
    }
  }
  std::optional<std::string> last_active;
  if (const json::value* l = stored_settings.if_contains("lastActiveDate"); l && l->is_string()) {
    last_active = std::string(l->get_string());
    if (*last_active >= date) return {};  // this day, or a later one, was already counted
  }
  const auto [current, longest] =
      advance_streak(last_active, streak_member(stored_settings, "currentStreak"),
                     streak_member(stored_settings, "longestStreak"), date);
  json::object partial;
  partial["id"] = 1;
  partial["currentStreak"] = current;
  partial["lastActiveDate"] = date;
  partial["longestStreak"] = longest;
  // The merge compares longestStreak only between rows of the same reset; a partial row without
  // the stored reset time would always lose it after a reset.
  if (const json::value* r = stored_settings.if_contains("progressResetAt")) {
    partial["progressResetAt"] = *r;
  }
  json::object data;
  data["row"] = std::move(partial);
  data["versions"] = streak_field_versions(versions, now);
  return store::upsert_row_merged(connection, records::kUserSettingsKind, records::kUserSettingsRowId,
                                   data);
}

}  // namespace vexa::quiz
