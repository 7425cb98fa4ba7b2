// Quiz start, answering, bookmarks and moved sessions.
#include "vexa/content/storage/content_tables.h"
#include "vexa/base/try.h"
#include "vexa/progress/settings.h"
#include "vexa/base/uuid.h"
#include "vexa/base/time.h"
#include "vexa/quiz/quiz.h"
#include "vexa/progress/ledger.h"

#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/store/store.h"

#include "vexa/content/asset_url.h"
#include "vexa/store/row_store.h"
#include "vexa/quiz/portable.h"
#include "vexa/quiz/select.h"
#include "vexa/quiz/storage/study_rows.h"
#include "vexa/records/dart_time.h"

#include <openssl/evp.h>

#include <algorithm>
#include <unordered_set>

namespace vexa::quiz {
namespace {

using store::StoreError;
using store::StoreResult;


// The order of the tests decides the id: bookmark practice comes before a retry, a retry before a
// single question, and the plain modes last. Together with the mode the id is the key for
// find_active_session, so two requests with the same id compete for one active session. For exam
// "x" without a subject, bookmark practice gives "bookmarks:x" and the last line gives "x:all".
std::string scope_id_for(const QuizStartRequest& r, std::string_view exam_id) {
  if (r.mode == "practice" && r.source == "bookmarks") {
    return "bookmarks:" + (r.subject_id ? *r.subject_id : std::string(exam_id));
  }
  if (r.from_session) return retry_scope_id(*r.from_session);
  if (r.question_id) return "mistake:" + *r.question_id;
  if (r.mode == "practice") return r.topic_id.value_or("");
  if (r.mode == "random" || r.mode == "mock") return r.subject_id.value_or("");
  return r.subject_id ? *r.subject_id : std::string(exam_id) + ":all";
}

}  // namespace

// Hashing gives a scope id of fixed length however long the session id is. The same source session
// gives the same scope, so a second retry finds the first one if it is still active.
std::string retry_scope_id(std::string_view from_session) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(from_session.data(), from_session.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "r:";
  // The text starts at 2 characters and grows by 2 for each byte, so it stops at 42 after 20 of
  // the 32 digest bytes. Changing the limit would change the scope of retries that are already
  // stored.
  for (unsigned int i = 0; i < length && out.size() < 42; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

// The checks come before the writes: an old session is given up only once the new one is known to
// have a usable question. The one generator feeds the pool, the option orders and the session id,
// so changing the order of the draws changes the result for a given seed.
StoreResult<StartOutcome> start_quiz(store::Connection& connection, const QuizStartRequest& request,
                                     std::int64_t now, std::mt19937_64& rng) {
  // 1. The exam must be installed.
  VEXA_TRY_ASSIGN(auto exams, content::load_installed_exams(connection));
  auto exam = std::find_if(exams.begin(), exams.end(),
                           [&](const content::ExamSummary& e) { return e.id == request.exam_id; });
  if (exam == exams.end()) return StartNotFound{};
  // 2. The user's progress reset.
  VEXA_TRY_ASSIGN(auto settings, progress::load_user_settings(connection));
  const std::int64_t reset = progress::progress_reset_at(settings);
  // 3. Scope check and subject.
  std::optional<std::string> subject;
  if (request.mode == "practice" && request.source == "topic") {
    VEXA_TRY_ASSIGN(auto found, content::topic_subject_in_exam(connection, exam->id, request.topic_id.value_or("")));
    if (!found) return StartNotFound{};
    // For topic practice the subject comes from the topic lookup; request.subject_id is not
    // checked in this branch.
    subject = found;
  } else {
    if (request.subject_id) {
      VEXA_TRY_ASSIGN(auto in_exam, content::subject_in_exam(connection, exam->id, *request.subject_id));
      if (!in_exam) return StartNotFound{};
    }
    subject = request.subject_id;
  }
  // 4. Scope id.
  const std::string scope_id = scope_id_for(request, exam->id);
  // 5. Pool.
  VEXA_TRY_ASSIGN(auto built, build_pool(connection, request, exam->id, subject, reset, rng));
  // Both ways out of this block return, so the std::get below is not reached while built holds a
  // PoolEnd.
  if (const PoolEnd* end = std::get_if<PoolEnd>(&built)) {
    if (*end == PoolEnd::NotFound) return StartNotFound{};
    return StartEmptyPool{};
  }
  QuizPool& pool = std::get<QuizPool>(built);
  // 6. Questions.
  if (pool.ids.empty()) return StartEmptyPool{};
  VEXA_TRY_ASSIGN(auto questions, content::load_questions(connection, pool.ids));
  // 7. Items: questions with 2 to 10 active options, each occurrence with its own option order.
  Session session;
  for (const std::string& id : pool.ids) {
    const content::QuestionRecord* q = find_question(questions, id);
    // Questions that cannot be found or do not fit are dropped without an error, so the session
    // may be shorter than the pool.
    if (q == nullptr) continue;
    std::vector<std::string> options = collect_flagged_ids(q->options);
    if (options.size() < 2 || options.size() > 10) continue;
    // Both lists grow together, because position i must mean the same item in question_ids,
    // option_order and answers.
    session.question_ids.push_back(id);
    session.option_order.push_back(shuffled(options, rng));
  }
  // 8.
  if (session.question_ids.empty()) return StartEmptyPool{};
  // 9. One active session per mode and scope.
  VEXA_TRY_ASSIGN(auto active, find_active_session(connection, request.mode, scope_id));
  if (active) {
    // Without replace the caller gets the id of the running session and nothing is written.
    if (!request.replace) return StartActiveExists{*active};
    VEXA_TRY_ASSIGN(auto old, load_quiz_session(connection, *active));
    if (old) {
      // The claim gets the old session while it still has its stored status; the change to
      // abandoned follows and is then saved.
      VEXA_TRY(claim_in_progress_session(connection, *old, now));
      // Unlike abandon_session this leaves moved_away as it is, so replacing a session does not
      // mark it as moved.
      old->status = "abandoned";
      VEXA_TRY(save_session(connection, *old, now));
    }
  }
  // 10. The new session.
  session.id = base::new_uuid_v4(rng);
  session.exam_id = exam->id;
  session.mode = request.mode;
  session.scope_id = scope_id;
  session.subject_id = pool.subject;
  session.topic_id = pool.topic;
  // A mock reveals at the end whatever the request says. answer_in_frame tests this value before
  // it reveals a submitted answer.
  session.reveal = request.mode == "mock" ? "end" : request.reveal;
  if (request.mode == "mock") {
    // The timer is kept in seconds and the deadline in milliseconds: the default of 60 minutes
    // gives 3600 seconds and a deadline of now + 3,600,000.
    session.timer_seconds = static_cast<std::int64_t>(request.duration_min.value_or(60)) * 60;
    session.deadline_at = now + *session.timer_seconds * 1000;
  }
  session.config = std::move(pool.config);
  session.content_version = exam->version;
  // One blank answer for each question keeps the lists equally long, so answer_in_frame can save
  // single edits instead of the whole document.
  session.answers.resize(session.question_ids.size());
  session.status = "active";
  session.started_at = now;
  // 11. Mirror, then save.
  VEXA_TRY(publish_in_progress_session(connection, session, now));
  VEXA_TRY(save_session(connection, session, now));
  return StartCreated{session.id};
}

// ---- answering ----

bool same_picks(const std::optional<std::vector<std::string>>& requested,
                const std::optional<std::vector<std::string>>& stored) {
  // A request without picks asks for no change and so agrees with whatever is stored; a bare
  // repeat of a submit passes here.
  if (!requested) return true;
  // Compared as sets, so order and duplicates do not matter: "b", "a" equals "a", "b". Missing
  // stored picks compare as an empty set, equal to an empty requested list.
  std::unordered_set<std::string_view> a(requested->begin(), requested->end());
  std::unordered_set<std::string_view> b;
  if (stored) b.insert(stored->begin(), stored->end());
  return a == b;
}

// The result points into the map, so the map must outlive it. Null for an unknown id is a normal
// case that callers handle with fallbacks.
const content::QuestionRecord* find_question(const content::QuestionMap& questions, std::string_view id) {
  auto it = questions.find(std::string(id));
  return it == questions.end() ? nullptr : &it->second;
}

namespace {

// The edited answer is copied back into the session after its checks have passed, and the saves
// come last, so a refused request changes nothing. The exception is a session that has moved
// elsewhere, which is saved as abandoned before the outcome is returned.
StoreResult<AnswerOutcome> answer_in_frame(store::Connection& connection,
                                           const QuizAnswerRequest& request, std::int64_t now) {
  // 2.
  VEXA_TRY_ASSIGN(auto loaded, load_quiz_session(connection, request.id));
  if (!loaded || loaded->status != "active") return AnswerNotLocal{};
  Session& session = *loaded;
  // 3.
  const std::uint64_t n = session.question_ids.size();
  if (request.index >= n) return AnswerInvalidField{"index"};
  // The cast lets one comparison refuse negative values too: -1 becomes the largest 64-bit number
  // and is not below n.
  if (request.current && static_cast<std::uint64_t>(*request.current) >= n) {
    return AnswerInvalidField{"current"};
  }
  const std::size_t index = static_cast<std::size_t>(request.index);
  // 4.
  VEXA_TRY_ASSIGN(auto exams, content::load_installed_exams(connection));
  auto exam = std::find_if(exams.begin(), exams.end(),
                           [&](const content::ExamSummary& e) { return e.id == session.exam_id; });
  if (exam == exams.end()) return AnswerNotLocal{};
  // 5.
  VEXA_TRY_ASSIGN(auto moved, session_moved_elsewhere(connection, session));
  if (moved) {
    // Once this is saved, a later request fails the status test above and gets AnswerNotLocal;
    // stored_session_moved can still tell why the session ended.
    VEXA_TRY(abandon_session(connection, session, now));
    return AnswerMoved{};
  }
  const PictureUrl picture = [code = exam->code](std::string_view path) {
    return content::asset_url(code, path);
  };
  // 6.
  bool resized = false;
  // Works on a copy, or on a blank answer if the stored list is too short, so that the early
  // returns below leave session.answers as it was.
  AnswerState work = index < session.answers.size() ? session.answers[index] : AnswerState{};
  std::optional<json::object> reply_item;
  // A request that just flags or changes the current index skips this block, so it loads no
  // question and is not held to the deadline.
  if (request.picks || request.submit) {
    VEXA_TRY_ASSIGN(auto questions, content::load_questions(connection, {session.question_ids[index]}));
    const content::QuestionRecord* question = find_question(questions, session.question_ids[index]);
    // Comes before the deadline test so that a repeated submit, for example after a lost reply,
    // still gets its result when the time has run out. Different picks are refused, because the
    // answer key has already been shown.
    if (work.revealed) {
      if (same_picks(request.picks, work.picks) && question != nullptr) {
        return Answered{question_item_json(session, index, question, true, picture)};
      }
      return AnswerLocked{};
    }
    // An answer at exactly the deadline is still accepted.
    if (session.deadline_at && now > *session.deadline_at) return AnswerTimeUp{};
    if (question == nullptr || !question->is_active) return AnswerInvalidField{"index"};
    static const std::vector<std::string> kNoOptions;
    // Picks are checked against the options this session showed, not against the question's
    // present list, so an option added after the start cannot be picked.
    const std::vector<std::string>& shown =
        index < session.option_order.size() ? session.option_order[index] : kNoOptions;
    if (request.picks) {
      for (const std::string& pick : *request.picks) {
        if (std::find(shown.begin(), shown.end(), pick) == shown.end()) {
          return AnswerInvalidField{"picks"};
        }
      }
      // The limit is 1 for "single", select_count for "select_n" when it is set, and otherwise the
      // number of options shown. Duplicates count here: "a" sent twice for a single question is
      // refused.
      if (static_cast<std::int64_t>(request.picks->size()) >
          points_possible(*question, static_cast<std::int64_t>(shown.size()))) {
        return AnswerInvalidField{"picks"};
      }
      // An empty list clears the answer and its time, while a request without picks leaves both
      // alone.
      if (request.picks->empty()) {
        work.picks.reset();
        work.answered_at.reset();
      } else {
        work.picks = *request.picks;
        work.answered_at = now;
      }
    }
    if (request.submit && session.reveal == "each") {
      // Counts the picks in work, so picks sent together with the submit are included. "select_n"
      // needs exactly its count, or 1 if none is set; other types need at least one.
      const std::size_t count = work.picks ? work.picks->size() : 0;
      if (question->type == "select_n") {
        if (static_cast<std::int64_t>(count) != question->select_count.value_or(1)) {
          return AnswerInvalidField{"picks"};
        }
      } else if (count < 1) {
        return AnswerInvalidField{"picks"};
      }
      // Time taken runs from the latest recorded answer, or from the start if there is none: with
      // an answer at 5000 and a submit at 9000 it is 4000 ms. Stamps later than now are ignored.
      // The loop has to run before work is copied back, because a pick in this request is stamped
      // now and would make the time 0.
      std::int64_t latest = session.started_at;
      for (const AnswerState& a : session.answers) {
        if (a.answered_at && *a.answered_at <= now) latest = std::max(latest, *a.answered_at);
      }
      // A start time later than now gives 0, and the upper bound is the largest signed 32-bit
      // value.
      work.time_ms = std::clamp<std::int64_t>(now - latest, 0, 2'147'483'647);
      work.answered_at = now;
      work.revealed = true;
    }
    // With 5 questions, 2 stored answers and index 4, the list grows to 5 and positions 2 and 3
    // stay blank.
    if (session.answers.size() < n) {
      session.answers.resize(n);
      resized = true;
    }
    session.answers[index] = std::move(work);
    // Reads the stored answer because work has been moved from.
    if (session.answers[index].revealed && request.submit && session.reveal == "each") {
      reply_item = question_item_json(session, index, question, true, picture);
    }
  }
  // 7.
  if (request.flagged) {
    const auto at = static_cast<std::int64_t>(index);
    // Removing the index first keeps it from appearing twice when a flagged question is flagged
    // again.
    std::erase(session.flagged, at);
    if (*request.flagged) session.flagged.push_back(at);
    std::sort(session.flagged.begin(), session.flagged.end());
  }
  // 8.
  if (request.current) session.current_index = *request.current;
  // 9.
  if (request.flagged || request.picks || request.submit) {
    // A change of the current index alone is saved locally but not published.
    VEXA_TRY(publish_in_progress_session(connection, session, now));
  }
  // Only what the answer changed; a document whose lists were short is saved whole.
  const bool item_changed = request.picks || request.submit;
  VEXA_TRY(resized ? save_session(connection, session, now)
                   : save_session_edits(connection, session, item_changed ? std::optional<std::size_t>(index) : std::nullopt, now));
  return Answered{std::move(reply_item)};
}

}  // namespace

StoreResult<AnswerOutcome> answer_quiz(store::Connection& connection,
                                       const QuizAnswerRequest& request, std::int64_t now) {
  // Loading, checking and saving run inside one write frame, so they belong to the same unit of
  // work.
  return store::run_in_write_frame(connection, [&](store::Connection& c) {
    return answer_in_frame(c, request, now);
  });
}

// ---- bookmarks ----

namespace {

// False means that the question is missing or inactive or its exam is not installed, and then
// nothing is written. This holds for removing a bookmark as well as for setting one.
StoreResult<bool> toggle_in_frame(store::Connection& connection, std::string_view question_id,
                                  bool on, std::int64_t now) {
  VEXA_TRY_ASSIGN(auto questions, content::load_questions(connection, {std::string(question_id)}));
  const content::QuestionRecord* q = find_question(questions, question_id);
  if (q == nullptr || !q->is_active) return false;
  VEXA_TRY_ASSIGN(auto exams, content::load_installed_exams(connection));
  if (std::none_of(exams.begin(), exams.end(),
                   [&](const content::ExamSummary& e) { return e.id == q->exam_id; })) {
    return false;
  }
  VEXA_TRY_ASSIGN(auto stored, store::get_row(connection, records::kBookmarksKind, question_id));
  const json::object* row =
      stored && stored->data.is_object() ? &stored->data.get_object() : nullptr;
  const std::int64_t stamp = base::next_stamp(row ? records::time_member(*row, "updatedAt") : std::nullopt, now);
  std::int64_t created = stamp;
  // Setting a live bookmark again keeps its creation time. Setting a removed one starts afresh
  // with the new stamp, as does a row that has no usable createdAt.
  if (on && row != nullptr) {
    auto deleted = row->find("deletedAt");
    const bool live = deleted == row->end() || deleted->value().is_null();
    if (live) {
      if (auto c = records::time_member(*row, "createdAt")) created = base::floor_second(*c);
    }
  }
  json::object data;
  data["questionId"] = question_id;
  data["createdAt"] = created;
  data["updatedAt"] = stamp;
  // Removing a bookmark keeps the row and marks it with the time of removal, so the removal is
  // itself a stored change.
  data["deletedAt"] = on ? json::value(nullptr) : json::value(stamp);
  VEXA_TRY(store::upsert_row_merged(connection, records::kBookmarksKind, question_id, data));
  return true;
}

}  // namespace

StoreResult<bool> toggle_bookmark(store::Connection& connection, std::string_view question_id,
                                  bool on, std::int64_t now) {
  return store::run_in_write_frame(connection, [&](store::Connection& c) {
    return toggle_in_frame(c, question_id, on, now);
  });
}

// ---- starred sessions ----

StoreResult<bool> star_session(store::Connection& c, std::string_view id, bool on, std::int64_t now) {
  VEXA_TRY_ASSIGN(auto row, store::get_row(c, records::kSessionsKind, id));
  if (!row || !row->data.is_object()) return false;
  const json::object& data = row->data.get_object();
  const json::value* finished = data.if_contains("finished");
  // A missing or non-boolean "finished" counts as not finished, so such a row cannot be starred.
  if (finished == nullptr || !finished->is_bool() || !finished->get_bool()) return false;
  const json::value* exam_id = data.if_contains("examId");
  const std::string exam = exam_id && exam_id->is_string() ? std::string(exam_id->get_string()) : std::string();
  VEXA_TRY_ASSIGN(auto exams, content::load_installed_exams(c));
  if (std::none_of(exams.begin(), exams.end(), [&](const content::ExamSummary& e) { return e.id == exam; })) {
    return false;
  }
  const json::value* starred = data.if_contains("starred");
  const bool current = starred != nullptr && starred->is_bool() && starred->get_bool();
  // If the star already has the wanted state, this succeeds without a write and updatedAt does not
  // change.
  if (current == on) return true;
  // Starts from a copy of the whole row, so the other fields go back with their present values.
  json::object change = data;
  change["starred"] = on;
  change["updatedAt"] = base::next_stamp(records::time_member(data, "updatedAt"), now);
  VEXA_TRY(store::upsert_row_merged(c, records::kSessionsKind, id, change));
  return true;
}

// ---- moved sessions ----

StoreResult<bool> session_moved_elsewhere(store::Connection& connection, const Session& session) {
  // Sessions that are not active or not portable are answered without reading the store.
  if (session.status != "active" || !is_portable_session(session)) return false;
  VEXA_TRY_ASSIGN(auto lane, store::get_device_setting(connection, progress::kLedgerLaneSetting));
  VEXA_TRY_ASSIGN(auto row, get_in_progress_row(connection, session_portable_id(session)));
  return claimed_elsewhere(session.projected_at, row ? &*row : nullptr, lane);
}

// Sets both marks that stored_session_moved looks for. The caller's session object changes too,
// not just the stored one.
StoreResult<void> abandon_session(store::Connection& connection, Session& session,
                                  std::int64_t now) {
  session.status = "abandoned";
  session.moved_away = true;
  return save_session(connection, session, now);
}

// An unknown id gives false, the same as a session that was abandoned for another reason.
StoreResult<bool> stored_session_moved(store::Connection& connection, std::string_view id) {
  VEXA_TRY_ASSIGN(auto session, load_quiz_session(connection, id));
  return session && session->status == "abandoned" && session->moved_away;
}

}  // namespace vexa::quiz
