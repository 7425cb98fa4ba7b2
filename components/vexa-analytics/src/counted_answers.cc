// The counted answers over the quiz engine's answer reader.
#include "vexa/analytics/counted_answers.h"

namespace vexa::analytics {

// Only guided sessions are tested for a phase: a guided answer counts in phase "post" alone, while
// one with another mode, or an empty one, counts whatever its phase.
bool in_counted_session(const CountedAnswer& a) { return a.mode != "guided" || a.guided_phase == "post"; }

bool counted_answer_of(const quiz::ExamAnswerFact& f, std::int64_t reset_at, CountedAnswer& a) {
  using Read = quiz::StoredTime::Read;
  // Both the session start and the answer time must lie strictly after the reset, so a late answer
  // in a session begun before the reset stays out.
  if (f.started_at.read == Read::Unreadable || f.started_at.ms <= reset_at) return false;
  // The update time stands in only for a missing answer time; an unreadable one drops the answer.
  const quiz::StoredTime& when = f.answered_at.read == Read::Missing ? f.updated_at : f.answered_at;
  if (when.read == Read::Unreadable || when.ms <= reset_at) return false;
  a = CountedAnswer{};
  a.row_id = f.row_id;
  a.session_id = f.session_id;
  a.question_id = f.question_id;
  a.topic_id = f.topic_id;
  a.subject_id = f.subject_id;
  a.mode = f.mode.value_or("");
  a.guided_phase = f.guided_phase.value_or("");
  a.has_pick = f.pick_is_text;
  a.first_pick = f.first_pick;
  a.picks_json = f.picks_json;
  a.ok_is_bool = f.ok_is_bool;
  a.ok = f.ok;
  a.earned = f.earned.value_or(f.ok ? 1.0 : 0.0);
  a.possible = f.possible.value_or(1.0);
  if (f.answered_at.read == Read::Ok) a.answered_at = f.answered_at.ms;
  a.at = when.ms;
  a.session_finished = f.finished;
  return true;
}

store::StoreResult<void> for_each_counted_answer(store::Connection& connection, std::string_view exam_id,
                                                 std::int64_t reset_at, const CountedAnswerVisit& visit) {
  // One record is refilled for each visit, so a visitor that keeps an answer must copy it.
  CountedAnswer a;
  auto each = [&](const quiz::ExamAnswerFact& f) {
    if (counted_answer_of(f, reset_at, a)) visit(a);
  };
  return quiz::for_each_exam_answer(connection, exam_id, each);
}

}  // namespace vexa::analytics
