// Projection of finished sessions into synced rows, the daily ledger and the streak.
#include "vexa/base/json_access.h"
#include "vexa/base/try.h"
#include "vexa/quiz/projection.h"

#include "vexa/base/time.h"
#include "vexa/progress/ledger.h"
#include "vexa/quiz/quiz.h"
#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

#include <algorithm>
#include <limits>

namespace vexa::quiz {

using store::StoreResult;

// Pads the index to at least three digits, so the answer ids of one session sort as text in
// question order: index 7 of session "abc" gives "abc-007". From index 1000 on the number is used
// as it is and text order no longer follows the index. write_session_rows uses the same function
// for the store key, so key and "id" field agree.
std::string session_answer_row_id(std::string_view session_id, std::size_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  std::string id;
  id.reserve(session_id.size() + 1 + digits.size());
  id.append(session_id).append("-").append(digits);
  return id;
}

// Accepts a session without a score or finish time and falls back to a default score and time 0,
// but write_session_rows returns before this call when either is absent.
json::object build_session_row(const Session& s) {
  // A named local makes both arms of the conditional below lvalues, so score refers to the stored
  // object or to this one without a copy or a dangling temporary.
  const StoredScore empty_score;
  const StoredScore& score = s.score ? *s.score : empty_score;
  const std::int64_t ended = base::floor_second(s.finished_at.value_or(0));
  json::object row;
  row["id"] = s.id;
  row["mode"] = s.mode;
  row["examId"] = s.exam_id;
  row["subjectId"] = base::json_text_or_null(s.subject_id);
  row["topicId"] = base::json_text_or_null(s.topic_id);
  row["subtopicId"] = nullptr;
  row["targetQuestionCount"] = static_cast<std::int64_t>(s.question_ids.size());
  row["timerSeconds"] = s.timer_seconds ? json::value(*s.timer_seconds) : json::value(nullptr);
  row["startedAt"] = base::floor_second(s.started_at);
  row["endedAt"] = ended;
  row["finished"] = true;
  row["scoreCorrect"] = score.correct;
  row["scoreTotal"] = score.total;
  row["pointsEarned"] = score.earned;
  row["pointsPossible"] = score.possible;
  row["durationMs"] = score.duration_ms;
  row["starred"] = false;
  row["guidedPhase"] = nullptr;
  // The row is stamped with the finish time, not the current time, so rebuilding it from the same
  // session gives the same values.
  row["updatedAt"] = ended;
  return row;
}

// Follows the order in which the session showed the options. An id that the question no longer has
// is skipped, and an index past option_order gives an empty array.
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

// A null q means that the question could not be found; the row is still built, with type "single",
// empty texts and no options. For an unanswered question the answer columns are null, which keeps
// it apart from a wrong answer, where isCorrect is false.
json::object build_session_answer_row(const Session& s, std::size_t i, const content::QuestionRecord* q,
                                      std::string_view exam_code) {
  const AnswerState* answer = i < s.answers.size() ? &s.answers[i] : nullptr;
  // An empty pick list counts as unanswered, the same test that session_score uses for its
  // answered count.
  const bool answered = answer && answer->picks && !answer->picks->empty();
  const StoredItem* item =
      s.score && i < s.score->items.size() ? &s.score->items[i] : nullptr;
  const std::int64_t finished = base::floor_second(s.finished_at.value_or(0));

  json::object row;
  row["id"] = session_answer_row_id(s.id, i);
  row["sessionId"] = s.id;
  row["questionId"] = i < s.question_ids.size() ? s.question_ids[i] : std::string();
  row["orderIndex"] = static_cast<std::int64_t>(i);
  if (answered) {
    row["selectedOptionId"] = answer->picks->front();
    row["isCorrect"] = item ? item->full_marks : false;
    row["selectedOptionIdsJson"] = json::write_json(base::json_text_array(*answer->picks));
    row["pointsEarned"] = item ? item->earned : std::int64_t{0};
  } else {
    row["selectedOptionId"] = nullptr;
    row["isCorrect"] = nullptr;
    row["selectedOptionIdsJson"] = nullptr;
    row["pointsEarned"] = nullptr;
  }
  // An item without a stored score is worth one point, as in score_session for an unknown
  // question.
  row["pointsPossible"] = item ? item->possible : std::int64_t{1};
  row["snapshotQuestionType"] = q ? q->type : std::string("single");
  row["snapshotSelectCount"] = q && q->type == "select_n" && q->select_count
                                   ? json::value(*q->select_count)
                                   : json::value(nullptr);
  if (answered) {
    // answer_in_frame records a time just for submitted answers of "each" sessions; other answered
    // questions get 0 rather than null.
    row["timeTakenMs"] = s.reveal == "each" && answer->time_ms ? *answer->time_ms : std::int64_t{0};
    row["answeredAt"] = base::floor_second(answer->answered_at.value_or(s.finished_at.value_or(0)));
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
  // Tested before loading so that an unfinished session costs no query. Nothing to write counts as
  // success.
  if (!s.score || !s.finished_at || !s.local_date) return {};
  VEXA_TRY_ASSIGN(auto questions, content::load_questions(connection, s.question_ids));
  return write_session_rows(connection, s, questions, exam_code, now);
}

// Writes the session row, then its answer rows, then the ledger, and stops at the first error. It
// opens no write frame of its own.
StoreResult<void> write_session_rows(store::Connection& connection, const Session& s,
                                     const content::QuestionMap& questions, std::string_view exam_code,
                                     std::int64_t now) {
  if (!s.score || !s.finished_at || !s.local_date) return {};
  VEXA_TRY(store::upsert_row_merged(connection, records::kSessionsKind, s.id, build_session_row(s)));
  for (std::size_t i = 0; i < s.question_ids.size(); ++i) {
    auto found = questions.find(s.question_ids[i]);
    const content::QuestionRecord* q = found == questions.end() ? nullptr : &found->second;
    json::object row = build_session_answer_row(s, i, q, exam_code);
    VEXA_TRY(store::upsert_row_merged(connection, records::kSessionAnswersKind,
                                       session_answer_row_id(s.id, i), row));
  }
  // A session with nothing answered would be skipped by day_session_totals anyway, so the ledger
  // is left alone.
  if (s.score->answered >= 1) {
    return update_daily_ledger(connection, *s.local_date, s.ledger_epoch.value_or(0), now);
  }
  return {};
}

// Adds the day up again from its stored sessions instead of adding to an earlier total, so a
// repeated call does not count a session twice.
StoreResult<progress::SessionTotals> day_session_totals(store::Connection& connection, std::string_view date,
                                                       std::int64_t epoch) {
  progress::SessionTotals totals;
  VEXA_TRY(for_each_ledger_session(connection, date, epoch, [&](Session&& session) {
    if (!session.score || session.local_date != date || session.ledger_epoch != epoch ||
        session.score->answered <= 0) {
      return;
    }
    totals.sessions += 1;
    // Counts answered questions, not the session's length: 5 answered out of 20 adds 5.
    totals.questions += session.score->answered;
    totals.correct += session.score->correct;
    totals.duration_ms += session.score->duration_ms;
  }));
  return totals;
}

// The totals come from sessions read through the connection, not from the Session that
// write_session_rows holds. That session must therefore be saved with its score, date and epoch
// before this runs, or the day is written without it.
StoreResult<void> update_daily_ledger(store::Connection& connection, std::string_view date, std::int64_t epoch,
                                      std::int64_t now) {
  VEXA_TRY_ASSIGN(auto sessions, day_session_totals(connection, date, epoch));
  return progress::write_daily_ledger(connection, date, epoch, sessions, now);
}

}  // namespace vexa::quiz
