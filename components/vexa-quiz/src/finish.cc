// Finishing and abandoning local quiz sessions.
#include "vexa/base/json_access.h"
#include "vexa/base/try.h"
#include "vexa/progress/settings.h"
#include "vexa/quiz/finish.h"

#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/store/store.h"

#include "vexa/content/installed_content.h"
#include "vexa/quiz/portable.h"
#include "vexa/quiz/projection.h"
#include "vexa/progress/study_day.h"
#include "vexa/quiz/storage/study_rows.h"

#include <algorithm>

namespace vexa::quiz {
namespace {

using store::StoreResult;

// Steps 1 to 6 of the finish, inside the open transaction. No view: not a local session that can
// be finished (absent, abandoned, its exam gone, or moved away just now).
StoreResult<std::optional<json::object>> finish_in_frame(store::Connection& connection,
                                                         std::string_view id, std::string_view date,
                                                         std::int64_t now) {
  using Out = std::optional<json::object>;
  VEXA_TRY_ASSIGN(auto loaded, load_quiz_session(connection, id));
  // A finished session passes this check, so calling finish again skips the scoring below, writes
  // rows only if that is still due, and returns the view once more.
  if (!loaded || loaded->status == "abandoned") return Out{};
  Session& session = *loaded;
  VEXA_TRY_ASSIGN(auto exams, content::load_installed_exams(connection));
  auto exam = std::find_if(exams.begin(), exams.end(),
                           [&](const content::ExamSummary& e) { return e.id == session.exam_id; });
  if (exam == exams.end()) return Out{};

  std::optional<content::QuestionMap> questions;
  // Scoring happens once, on the step from active to finished. Score, finish time, local date and
  // ledger epoch are fixed here, and a later call leaves them as stored.
  if (session.status == "active") {
    VEXA_TRY_ASSIGN(auto moved, session_moved_elsewhere(connection, session));
    if (moved) {
      // The abandonment is a normal result, not an error, so it is committed with the frame.
      // finish_quiz then sees no view and asks stored_session_moved for the reason.
      VEXA_TRY(abandon_session(connection, session, now));
      return Out{};
    }
    // Marks the synced in-progress row as deleted in the same transaction that stores the finished
    // state, so the quiz is not left on offer as still running.
    VEXA_TRY(claim_in_progress_session(connection, session, now));
    VEXA_TRY_ASSIGN(auto loaded_questions, content::load_questions(connection, session.question_ids));
    questions = std::move(loaded_questions);
    VEXA_TRY_ASSIGN(auto settings, progress::load_user_settings(connection));
    session.score = session_score(session, *questions, now, base::json_whole_i64(settings.if_contains("passingPercent")));
    session.status = "finished";
    session.finished_at = now;
    session.local_date = std::string(date);
    session.ledger_epoch = progress::progress_reset_at(settings);
    // Saved before the projection: the ledger counts the day's finished sessions as stored.
    VEXA_TRY(save_session(connection, session, now));
  }
  // No synced_at means the study rows are still to be written. This covers the session just
  // finished above and one stored as finished without them; only the second still has to load its
  // questions here.
  if (!session.synced_at) {
    if (!questions) {
      VEXA_TRY_ASSIGN(auto loaded_questions, content::load_questions(connection, session.question_ids));
      questions = std::move(loaded_questions);
    }
    VEXA_TRY(write_session_rows(connection, session, *questions, exam->code, now));
    // Set only after the rows are written and saved in the same transaction. Together they keep a
    // repeated finish from writing the rows again.
    session.synced_at = now;
    VEXA_TRY(save_session(connection, session, now));
  }
  VEXA_TRY_ASSIGN(auto view, build_quiz_view(connection, session, *exam, now));
  return Out{std::move(view)};
}

}  // namespace

// Returns false and changes nothing unless the session exists and is active. It opens no
// transaction of its own; abandon_quiz_job wraps it in one, so that the synced row and the session
// change together.
StoreResult<bool> abandon_quiz(store::Connection& connection, std::string_view id, std::int64_t now) {
  VEXA_TRY_ASSIGN(auto loaded, load_quiz_session(connection, id));
  if (!loaded || loaded->status != "active") return false;
  Session& session = *loaded;
  VEXA_TRY(claim_in_progress_session(connection, session, now));
  session.status = "abandoned";
  VEXA_TRY(save_session(connection, session, now));
  return true;
}

// Takes the whole id list before changing any session. A store error stops the loop, and undoing
// the sessions already abandoned is up to the transaction of the caller.
StoreResult<void> abandon_active_sessions(store::Connection& connection, std::int64_t now) {
  VEXA_TRY_ASSIGN(auto active, active_session_ids(connection));
  for (const std::string& id : active) {
    VEXA_TRY(abandon_quiz(connection, id, now));
  }
  return {};
}

StoreResult<json::array> list_active_sessions(store::Connection& connection, std::string_view exam_id) {
  std::vector<Session> sessions;
  // Sessions are gathered first and checked for a move afterwards, so no further query runs inside
  // the walk over the active rows.
  VEXA_TRY(for_each_active_session(connection, exam_id,
                                   [&](Session&& session) { sessions.push_back(std::move(session)); }));
  json::array out;
  for (const Session& session : sessions) {
    VEXA_TRY_ASSIGN(auto moved, session_moved_elsewhere(connection, session));
    // A moved session is only left out of the list. Its status stays active here; finish_in_frame
    // is what turns it into an abandoned one.
    if (moved) continue;
    // An answer counts once it has at least one pick, so a question opened and left with an empty
    // pick list is not counted. build_in_progress_row counts progressCurrent the same way.
    const auto answered = std::count_if(session.answers.begin(), session.answers.end(),
                                        [](const AnswerState& a) { return a.picks && !a.picks->empty(); });
    json::object entry;
    entry["id"] = session.id;
    entry["mode"] = session.mode;
    entry["scopeId"] = session.scope_id;
    entry["subjectId"] = base::json_text_or_null(session.subject_id);
    entry["topicId"] = base::json_text_or_null(session.topic_id);
    entry["answered"] = static_cast<std::int64_t>(answered);
    entry["total"] = static_cast<std::int64_t>(session.question_ids.size());
    entry["startedAt"] = session.started_at;
    out.emplace_back(std::move(entry));
  }
  return out;
}

// Gives either a view or, without one, the moved flag. A missing session, an abandoned one and one
// whose exam is gone all arrive here as no view.
StoreResult<FinishResult> finish_quiz(store::Connection& connection, std::string_view id,
                                      std::string_view date, std::int64_t now) {
  VEXA_TRY_ASSIGN(auto view, store::run_in_write_frame(connection, [&](store::Connection& c) {
    return finish_in_frame(c, id, date, now);
  }));
  FinishResult result;
  if (view) {
    result.view = std::move(*view);
    return result;
  }
  // Read after the commit: tells a session abandoned as moved (now or earlier) from an id that
  // is simply no local session.
  VEXA_TRY_ASSIGN(auto moved, stored_session_moved(connection, id));
  result.moved = moved;
  return result;
}

StoreResult<bool> abandon_quiz_job(store::Connection& connection, std::string_view id,
                                   std::int64_t now) {
  return store::run_in_write_frame(connection,
                                    [&](store::Connection& c) { return abandon_quiz(c, id, now); });
}

}  // namespace vexa::quiz
