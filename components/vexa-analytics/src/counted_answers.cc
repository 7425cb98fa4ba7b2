// The counted answers over the quiz engine's answer reader.
#include "vexa/analytics/counted_answers.h"

#include "vexa/quiz/storage/answer_facts.h"

#include <utility>

namespace vexa::analytics {

bool in_counted_session(const CountedAnswer& a) { return a.mode != "guided" || a.guided_phase == "post"; }

store::StoreResult<std::vector<CountedAnswer>> counted_answers(store::Connection& connection, std::string_view exam_id,
                                                               std::int64_t reset_at, bool scan) {
  using Read = quiz::StoredTime::Read;
  std::vector<CountedAnswer> out;
  auto visit = [&](quiz::ExamAnswerFact& f) {
    if (f.started_at.read == Read::Unreadable || f.started_at.ms <= reset_at) return;
    const quiz::StoredTime& when = f.answered_at.read == Read::Missing ? f.updated_at : f.answered_at;
    if (when.read == Read::Unreadable || when.ms <= reset_at) return;
    CountedAnswer a;
    a.row_id = std::move(f.row_id);
    a.session_id = std::move(f.session_id);
    a.question_id = std::move(f.question_id);
    a.topic_id = std::move(f.topic_id);
    a.subject_id = std::move(f.subject_id);
    a.mode = f.mode.value_or("");
    a.guided_phase = f.guided_phase.value_or("");
    a.has_pick = f.pick_is_text;
    a.first_pick = std::move(f.first_pick);
    a.picks_json = std::move(f.picks_json);
    a.ok_is_bool = f.ok_is_bool;
    a.ok = f.ok;
    a.earned = f.earned.value_or(f.ok ? 1.0 : 0.0);
    a.possible = f.possible.value_or(1.0);
    if (f.answered_at.read == Read::Ok) a.answered_at = f.answered_at.ms;
    a.at = when.ms;
    a.session_finished = f.finished;
    out.push_back(std::move(a));
  };
  auto read = scan ? quiz::for_each_exam_answer_scan(connection, exam_id, visit)
                   : quiz::for_each_exam_answer(connection, exam_id, visit);
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace vexa::analytics
