// Resuming another device's in-progress quiz as a local session.
#include "vexa/base/json_access.h"
#include "vexa/base/try.h"
#include "vexa/content/storage/content_tables.h"
#include "vexa/base/uuid.h"
#include "vexa/base/time.h"
#include "vexa/quiz/resume.h"

#include "vexa/progress/ledger.h"

#include "vexa/quiz/storage/quiz_sessions.h"

#include "vexa/base/unicode.h"
#include "vexa/store/row_store.h"
#include "vexa/content/installed_content.h"
#include "vexa/quiz/portable.h"
#include "vexa/quiz/select.h"
#include "vexa/records/dart_time.h"
#include "vexa/base/ids.h"

#include <algorithm>
#include <cmath>

namespace vexa::quiz {
namespace {

using store::StoreResult;

// Rebuilds a quiz that was synced as an in-progress row into a local session.
// resume_remote_session finds the row, parses its JSON payload through parse_portable_payload,
// matches it to installed content and checks for an active local session with the same mode and
// scope. It then keeps the questions that still fit, with their picks and notes, remapping every
// position as it drops others. Last, it abandons the session in the way, writes the synced row and
// saves the new session. Payload values are clamped, dropped or defaulted on the way in.
constexpr std::size_t kMaxQuestions = 200;
constexpr std::size_t kMaxMockQuestions = 250;
constexpr std::size_t kMaxNoteScalars = 100'000;
constexpr std::int64_t kTextBudget = 120'000;



// A value that json_i64 cannot read stays absent, while a readable one is forced into 0..hi. With
// hi at 21,600, -5 becomes 0 and 30,000 becomes 21,600.
std::optional<std::int64_t> clamped(const json::value* v, std::int64_t hi) {
  auto n = base::json_i64(v);
  if (!n) return std::nullopt;
  return std::clamp<std::int64_t>(*n, 0, hi);
}


// The limit counts decoded characters, not bytes, and a note above it is dropped whole instead of
// being cut. An empty note counts as absent, so callers need to test only the optional.
std::optional<std::string> note_text(const json::value* v) {
  if (v == nullptr || !v->is_string() || v->get_string().empty()) return std::nullopt;
  const std::string_view s = v->get_string();
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < s.size(); i += base::decode_utf8(s, i).length) {
    if (++scalars > kMaxNoteScalars) return std::nullopt;
  }
  return std::string(s);
}

bool is_row_id(std::string_view id) {
  if (id.empty() || id.size() > 160) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == ':' || c == '-';
  });
}


}  // namespace

bool is_finite_number(const json::value* value) { return base::json_double(value).has_value(); }

std::unordered_set<std::string> string_set(const std::vector<std::string>& texts) {
  return std::unordered_set<std::string>(texts.begin(), texts.end());
}

// Produces one answer per entry, and a blank one for an entry that is not an object. Skipping such
// an entry would shift the later answers, because resume_remote_session pairs answers with
// questions by position.
std::vector<PortableAnswer> parse_portable_answers(const json::array& entries) {
  std::vector<PortableAnswer> out;
  out.reserve(entries.size());
  for (const json::value& e : entries) {
    PortableAnswer a;
    if (e.is_object()) {
      const json::object& o = e.get_object();
      a.picks = base::json_texts(base::json_member(&o, "picks"), 10);
      a.time_taken_ms = clamped(base::json_member(&o, "timeTakenMs"), 2'147'483'647);
      if (is_finite_number(base::json_member(&o, "answeredAt"))) a.answered_at = base::json_i64(base::json_member(&o, "answeredAt"));
      a.struck = base::json_texts(base::json_member(&o, "struck"), 10);
      a.annotations = note_text(base::json_member(&o, "annotations"));
      a.scratch = note_text(base::json_member(&o, "scratch"));
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Structural faults reject the whole payload: text that is not a JSON object, a missing array, or
// a bad question. Optional fields instead fall back to a default or stay unset, so a damaged title
// does not cost the user the quiz.
std::optional<PortablePayload> parse_portable_payload(const json::value* payload_json) {
  if (payload_json == nullptr || !payload_json->is_string()) return std::nullopt;
  auto parsed = json::parse_json(payload_json->get_string());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::object& o = parsed->get_object();
  // A payload without a numeric version is accepted; only a value above 1 is refused.
  if (auto v = base::json_double(base::json_member(&o, "v")); v && *v > 1) return std::nullopt;
  const json::value* questions = base::json_member(&o, "questions");
  const json::value* answers = base::json_member(&o, "answers");
  if (questions == nullptr || !questions->is_array() || answers == nullptr || !answers->is_array()) {
    return std::nullopt;
  }
  PortablePayload p;
  // Only the reservation is capped here. The loop still takes every question, and the caller
  // compares the real count with the limit of the mode.
  p.questions.reserve(std::min<std::size_t>(questions->get_array().size(), kMaxMockQuestions + 1));
  for (const json::value& q : questions->get_array()) {
    if (!q.is_object()) return std::nullopt;
    const json::value* id = base::json_member(&q.get_object(), "id");
    if (id == nullptr || !id->is_string() || !base::is_uuid_text(id->get_string())) return std::nullopt;
    p.questions.push_back(
        PortableQuestion{std::string(id->get_string()), base::json_texts(base::json_member(&q.get_object(), "options"), 11)});
  }
  p.answers = parse_portable_answers(answers->get_array());
  if (is_finite_number(base::json_member(&o, "startedAt"))) p.started_at = base::json_i64(base::json_member(&o, "startedAt"));
  p.current_index = clamped(base::json_member(&o, "currentIndex"), 10'000).value_or(0);
  p.remaining_seconds = clamped(base::json_member(&o, "remainingSeconds"), 21'600);
  p.timer_seconds = clamped(base::json_member(&o, "timerSeconds"), 21'600);
  p.timer_mode = json_text_prefix(base::json_member(&o, "timerMode"), 20);
  const json::value* feedback = base::json_member(&o, "instantFeedback");
  // Feedback is on unless the payload holds an explicit false; a missing or non-boolean value
  // leaves it on.
  p.instant_feedback = !(feedback != nullptr && feedback->is_bool() && !feedback->get_bool());
  if (const json::value* st = base::json_member(&o, "subtopicId"); st && st->is_string() && base::is_uuid_text(st->get_string())) {
    p.subtopic_id = std::string(st->get_string());
  }
  p.kicker = json_text_prefix(base::json_member(&o, "kicker"), 500);
  p.title = json_text_prefix(base::json_member(&o, "title"), 500);
  p.subtitle = json_text_prefix(base::json_member(&o, "subtitle"), 500);
  p.flagged = base::json_texts(base::json_member(&o, "flagged"), 10'000);
  return p;
}

// Keeps an answer time between the start and now, using now when none was recorded. With start 100
// and now 500, 50 becomes 100 and 900 becomes 500. The inner min keeps the lower bound from
// passing the upper one, which std::clamp requires.
std::int64_t resumed_answered_at(const PortableAnswer& answer, std::int64_t now, std::int64_t started_at) {
  const std::int64_t at = answer.answered_at.value_or(now);
  return std::clamp(at, std::min(started_at, now), now);
}

std::vector<std::string> filter_struck(const PortableAnswer* answer,
                                       const std::vector<std::string>& option_order) {
  std::vector<std::string> out;
  if (answer == nullptr) return out;
  for (const std::string& id : answer->struck) {
    if (std::find(option_order.begin(), option_order.end(), id) != option_order.end()) out.push_back(id);
  }
  return out;
}

// Checks run before changes: the old session is touched only after the new one has at least one
// question. The random generator is used for option orders that cannot be reused and for the new
// session id.
StoreResult<ResumeOutcome> resume_remote_session(store::Connection& connection, std::string_view id,
                                                 bool replace, std::int64_t now, std::mt19937_64& rng) {
  if (!is_row_id(id)) return ResumeNotFound{};
  VEXA_TRY_ASSIGN(auto loaded_row, get_in_progress_row(connection, id));
  if (!loaded_row) return ResumeNotFound{};
  const json::object& row = *loaded_row;
  if (const json::value* d = base::json_member(&row, "deletedAt"); d && !d->is_null()) return ResumeNotFound{};
  const json::value* mode_value = base::json_member(&row, "mode");
  const std::string mode = mode_value && mode_value->is_string() ? std::string(mode_value->get_string()) : "";
  if (!is_portable_mode(mode)) return ResumeNotFound{};

  VEXA_TRY_ASSIGN(auto exams, content::load_installed_exams(connection));
  const json::value* exam_value = base::json_member(&row, "examId");
  auto exam = std::find_if(exams.begin(), exams.end(), [&](const content::ExamSummary& e) {
    return exam_value && exam_value->is_string() && e.id == std::string_view(exam_value->get_string());
  });
  if (exam == exams.end()) return ResumeNotFound{};

  auto payload = parse_portable_payload(base::json_member(&row, "payloadJson"));
  if (!payload) return ResumeNotFound{};
  // Mock quizzes may hold 250 questions and other modes 200. This is tested on the payload as
  // sent, before questions are loaded or dropped.
  if (payload->questions.size() > (mode == "mock" ? kMaxMockQuestions : kMaxQuestions)) {
    return ResumeTooLarge{};
  }

  const std::string scope = json_text_prefix(base::json_member(&row, "scopeId"), 64);
  std::optional<std::string> subject, topic;
  // A practice scope is a topic, and its subject is looked up from the content. Mistakes with
  // scope "__all__" leave both subject and topic unset. Every other case needs a subject that
  // belongs to the exam.
  if (mode == "practice") {
    if (!base::is_uuid_text(scope)) return ResumeNotFound{};
    VEXA_TRY_ASSIGN(auto owner, content::topic_subject_in_exam(connection, exam->id, scope));
    if (!owner) return ResumeNotFound{};
    topic = scope;
    subject = *owner;
  } else if (!(mode == "mistakes" && scope == "__all__")) {
    if (!base::is_uuid_text(scope)) return ResumeNotFound{};
    VEXA_TRY_ASSIGN(auto in_exam, content::subject_in_exam(connection, exam->id, scope));
    if (!in_exam) return ResumeNotFound{};
    subject = scope;
  }
  // This key both searches for an active session and is stored as the new session's scope, so the
  // two uses must agree. Mistakes across a whole exam use the exam id followed by ":all".
  const std::string local_scope = mode == "mistakes" && !subject ? exam->id + ":all"
                                  : topic                        ? *topic
                                                                 : subject.value_or("");
  const std::int64_t remote = row_updated_at(&row).value_or(0);

  std::optional<Session> in_way;
  VEXA_TRY_ASSIGN(auto active, find_active_session(connection, mode, local_scope));
  if (active) {
    VEXA_TRY_ASSIGN(auto existing, load_quiz_session(connection, *active));
    if (existing) {
      Session& e = *existing;
      // The local session is the same quiz if it was resumed from this row earlier or if the row
      // carries its own id.
      const bool same_quiz = e.portable_id == std::string(id) || e.id == id;
      if (same_quiz) {
        // A local copy at least as recent as the row is handed back unchanged. If the row is
        // newer, the copy is rebuilt and replaced even when replace is false, since that flag
        // guards only a different quiz.
        if (e.projected_at.value_or(0) >= remote) return Resumed{e.id};
      } else if (!replace) {
        return ResumeActiveExists{e.id};
      }
      in_way = std::move(e);
    }
  }

  // A start that is missing or not before now becomes now, so the session cannot begin in the
  // future.
  const std::int64_t started_at =
      payload->started_at && *payload->started_at < now ? *payload->started_at : now;
  std::vector<std::string> ids;
  ids.reserve(payload->questions.size());
  for (const PortableQuestion& q : payload->questions) ids.push_back(q.id);
  VEXA_TRY_ASSIGN(auto questions, content::load_questions(connection, ids));
  const std::unordered_set<std::string> flagged_ids = string_set(payload->flagged);

  Session s;
  json::array items;
  std::unordered_set<std::string> kept_ids;
  std::int64_t budget = 0;
  std::int64_t cur = 0;
  for (std::size_t k = 0; k < payload->questions.size(); ++k) {
    const std::int64_t n = static_cast<std::int64_t>(s.question_ids.size());
    // Translates the payload index into the kept list. If index 3 is current and one earlier
    // question was dropped, cur is 2. If the current question itself is dropped, cur lands on the
    // next one kept.
    if (static_cast<std::int64_t>(k) == payload->current_index) cur = n;
    const PortableQuestion& pq = payload->questions[k];
    const content::QuestionRecord* q = find_question(questions, pq.id);
    // Of a repeated question only the first kept occurrence stays, together with the answer at its
    // position.
    if (q == nullptr || !q->is_active || q->exam_id != exam->id || kept_ids.contains(pq.id)) continue;
    if (subject && q->subject_id != *subject) continue;
    if (topic && q->topic_id != *topic) continue;
    const std::vector<std::string> active_options = collect_flagged_ids(q->options);
    if (active_options.size() < 2 || active_options.size() > 10) continue;

    std::vector<std::string> order;
    const std::unordered_set<std::string> listed = string_set(pq.options);
    // The sent order is reused only if it is an exact rearrangement of the active options. For
    // options a, b, c the list a, a, b has the right length but only two distinct ids, so a new
    // shuffle replaces it.
    const bool payload_order_fits =
        pq.options.size() == active_options.size() && listed.size() == pq.options.size() &&
        std::all_of(pq.options.begin(), pq.options.end(), [&](const std::string& o) {
          return std::find(active_options.begin(), active_options.end(), o) != active_options.end();
        });
    order = payload_order_fits ? pq.options : shuffled(active_options, rng);

    const PortableAnswer* answer = k < payload->answers.size() ? &payload->answers[k] : nullptr;
    std::vector<std::string> picks;
    if (answer != nullptr) {
      for (const std::string& p : answer->picks) {
        if (std::find(order.begin(), order.end(), p) != order.end() &&
            std::find(picks.begin(), picks.end(), p) == picks.end()) {
          picks.push_back(p);
        }
      }
    }
    AnswerState state;
    // Too many picks for the question leave it unanswered instead of trimming them, as there is no
    // telling which ones to keep.
    if (!picks.empty() &&
        static_cast<std::int64_t>(picks.size()) <=
            points_possible(*q, static_cast<std::int64_t>(order.size()))) {
      state.picks = picks;
      state.answered_at = resumed_answered_at(*answer, now, started_at);
      state.time_ms = answer->time_taken_ms;
    }

    std::vector<std::string> struck = filter_struck(answer, order);
    std::optional<std::string> annotations, scratch;
    if (answer != nullptr && (answer->annotations || answer->scratch)) {
      const std::int64_t size = static_cast<std::int64_t>(
          (answer->annotations ? answer->annotations->size() : 0) + (answer->scratch ? answer->scratch->size() : 0));
      // Each note byte costs two units of a budget shared by the whole quiz. After 50,000 bytes
      // (100,000 units), notes of 15,000 bytes would reach 130,000 and are dropped, but later ones
      // of 8,000 still fit. The annotations and scratch of a question are kept or dropped
      // together.
      if (budget + 2 * size <= kTextBudget) {
        budget += 2 * size;
        annotations = answer->annotations;
        scratch = answer->scratch;
      }
    }
    if (annotations || scratch || !struck.empty()) {
      json::object item;
      item["struck"] = base::json_text_array(struck);
      item["annotations"] = base::json_text_or_null(annotations);
      item["scratch"] = base::json_text_or_null(scratch);
      items.emplace_back(std::move(item));
    } else {
      // A null placeholder keeps items parallel to question_ids.
      items.emplace_back(nullptr);
    }
    // Flags are stored as positions in the kept list, so n must be taken before this question is
    // appended.
    if (flagged_ids.contains(pq.id)) s.flagged.push_back(n);
    kept_ids.insert(pq.id);
    s.question_ids.push_back(pq.id);
    s.option_order.push_back(std::move(order));
    s.answers.push_back(std::move(state));
  }
  if (s.question_ids.empty()) return ResumeNoQuestions{};
  // If the current question and all after it were dropped, cur equals the list size; with 3 kept,
  // 3 becomes 2.
  s.current_index = std::min<std::int64_t>(cur, static_cast<std::int64_t>(s.question_ids.size()) - 1);

  const bool timed = mode == "mock" || payload->timer_mode == "total";
  if (timed) {
    std::int64_t seconds = 3600;
    if (payload->timer_seconds && *payload->timer_seconds > 0) {
      seconds = std::max<std::int64_t>(*payload->timer_seconds, 60);
    }
    // Time left cannot exceed the full timer. A timer of 1800 with 600 left puts the deadline
    // 600,000 ms after now; without a stored remainder the full time starts again.
    const std::int64_t remaining = payload->remaining_seconds && *payload->remaining_seconds < seconds
                                       ? *payload->remaining_seconds
                                       : seconds;
    s.timer_seconds = seconds;
    s.deadline_at = now + remaining * 1000;
  }

  if (in_way) {
    // Only a different quiz is claimed first, and while its status is still unchanged. An older
    // copy of this same quiz is simply abandoned, because its synced row goes on with the new
    // session.
    if (!(in_way->portable_id == std::string(id) || in_way->id == id)) {
      VEXA_TRY(claim_in_progress_session(connection, *in_way, now));
    }
    in_way->status = "abandoned";
    VEXA_TRY(save_session(connection, *in_way, now));
  }

  s.id = base::new_uuid_v4(rng);
  s.exam_id = exam->id;
  s.mode = mode;
  s.scope_id = local_scope;
  s.subject_id = subject;
  s.topic_id = topic;
  // A mock shows results at the end whatever the payload says about feedback.
  s.reveal = payload->instant_feedback && mode != "mock" ? "each" : "end";
  s.content_version = exam->version;
  s.status = "active";
  s.started_at = started_at;
  s.portable_id = std::string(id);
  json::object portable;
  portable["kicker"] = payload->kicker;
  portable["title"] = payload->title;
  portable["subtitle"] = payload->subtitle;
  // Per-question timing takes precedence in the stored label and seconds, even for a mock, which
  // still has its overall deadline. For total timing the adjusted seconds are written, not the raw
  // payload value.
  const bool per_question = payload->timer_mode == "perQuestion";
  portable["timerMode"] = per_question ? "perQuestion" : timed ? "total" : "off";
  portable["timerSeconds"] = per_question ? payload->timer_seconds.value_or(0)
                             : timed      ? *s.timer_seconds
                                          : std::int64_t{0};
  portable["subtopicId"] = payload->subtopic_id ? json::value(*payload->subtopic_id) : json::value(nullptr);
  portable["items"] = std::move(items);
  s.portable = json::value(std::move(portable));

  VEXA_TRY_ASSIGN(auto lane, progress::ensure_ledger_lane(connection));
  // The same stamp goes into the row and into projected_at, which a later resume compares with the
  // row's update time to see whether the local copy is current.
  const std::int64_t stamp = base::next_stamp(remote, now);
  json::object data = build_in_progress_row(connection, s, lane, stamp, now, &row);
  VEXA_TRY(store::upsert_row_merged(connection, records::kInProgressSessionKind, id, data));
  // Set only after the row was written, so a failed write does not leave a session that claims to
  // be projected.
  s.projected_at = stamp;
  VEXA_TRY(save_session(connection, s, now));
  return Resumed{s.id};
}

}  // namespace vexa::quiz
