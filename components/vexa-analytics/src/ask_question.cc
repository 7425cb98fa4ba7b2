// The question behind a tutor question-help chat, read from the quiz view, the past session view
// or the mistakes list and question detail: no reader of its own, so it shows exactly what those
// screens show.
#include "vexa/analytics/ask_question.h"

#include "vexa/analytics/history.h"
#include "vexa/analytics/review.h"
#include "vexa/base/json_access.h"
#include "vexa/content/installed_content.h"
#include "vexa/quiz/quiz.h"

#include <algorithm>

namespace vexa::analytics {
namespace {

using View = std::optional<AskedQuestion>;

// Builds the tutor's question from the views other screens use, with one reader for each kind of
// source, chosen by ask_question_view. Each reader first fetches its view, then checks that the
// source still names something that may be shown, and only then fills an AskedQuestion. A source
// that fails a check gives an empty View, while a store error is passed on as an error, so callers
// must tell the two apart. Missing or non-text members read as empty text throughout.
std::string text_of(const json::value* v) { return std::string(base::json_text(v).value_or("")); }

// `preferred` when it is a non-empty text, else `fallback`.
std::string label_or(const json::value* preferred, const json::value* fallback) {
  std::string label = text_of(preferred);
  return label.empty() ? text_of(fallback) : label;
}

void set_exam(AskedQuestion& out, const json::value* exam) {
  // Without an exam in the view the code and label style stay empty and the question is still
  // handed on.
  if (exam == nullptr) return;
  out.exam_code = text_of(base::json_member(*exam, "code"));
  out.label_style = text_of(base::json_member(*exam, "labelStyle"));
}

// Reads an item of a local quiz. Such an item keeps its answer key apart from its options, so the
// key is checked first and then merged into a copy of the item.
StoreResult<View> quiz_item(Connection& connection, const quiz::QuestionRef& source, std::int64_t now) {
  auto view = quiz_view_by_id(connection, source.id, now);
  if (!view) return std::unexpected(view.error());
  if (!*view) return View();
  const json::value* items = (*view)->if_contains("items");
  // The index comes from the request and may not fit this quiz, so it is checked before the item
  // is touched.
  if (items == nullptr || !items->is_array() || source.index >= items->get_array().size()) return View();
  const json::value& item = items->get_array()[source.index];
  if (!item.is_object()) return View();
  const json::value* revealed = base::json_member(item, "revealed");
  const json::value* key = base::json_member(item, "key");
  // The key of an item the learner has not seen revealed stays hidden from the tutor too.
  if (revealed == nullptr || !revealed->is_bool() || !revealed->get_bool() || key == nullptr || !key->is_object()) {
    return View();
  }
  const std::vector<std::string> correct = base::json_texts(base::json_member(*key, "correctIds"));
  // A copy, because the view's item is still read below and its options carry no correctness mark
  // of their own.
  json::value question = item;
  if (json::value* options = question.get_object().if_contains("options"); options != nullptr && options->is_array()) {
    for (json::value& o : options->get_array()) {
      if (!o.is_object()) continue;
      const std::string id = text_of(base::json_member(o, "id"));
      // Marks every option, the wrong ones too: with correctIds ["b"], option a gets false and b
      // gets true.
      o.get_object()["isCorrect"] = std::find(correct.begin(), correct.end(), id) != correct.end();
    }
  }
  AskedQuestion out;
  out.question_id = text_of(base::json_member(item, "id"));
  out.picks = base::json_texts(base::json_member(item, "picks"));
  out.explanation = text_of(base::json_member(*key, "explanation"));
  // The narrower subtopic is preferred; an item without one is labelled with its topic.
  out.where = label_or(base::json_member(item, "subtopic"), base::json_member(item, "topic"));
  set_exam(out, (*view)->if_contains("exam"));
  out.question = std::move(question);
  return View(std::move(out));
}

// Reads an answer of a past session. Its answer object is handed on as it stands, with no key to
// merge as in quiz_item.
StoreResult<View> past_answer(Connection& connection, const quiz::QuestionRef& source) {
  auto view = past_session_view(connection, source.id);
  if (!view) return std::unexpected(view.error());
  if (!*view) return View();
  const json::value* answers = (*view)->if_contains("answers");
  if (answers == nullptr || !answers->is_array() || source.index >= answers->get_array().size()) return View();
  const json::value& answer = answers->get_array()[source.index];
  const json::value* hidden = base::json_member(answer, "keyHidden");
  const json::value* picks = base::json_member(answer, "picks");
  // A missing "keyHidden" counts as shown, the reverse of "revealed" in quiz_item, where a missing
  // flag counts as hidden. Null picks mean the question was not answered; an empty list of picks
  // still passes.
  if ((hidden != nullptr && hidden->is_bool() && hidden->get_bool()) || picks == nullptr || picks->is_null()) {
    return View();
  }
  AskedQuestion out;
  out.question_id = text_of(base::json_member(answer, "questionId"));
  out.picks = base::json_texts(picks);
  out.explanation = text_of(base::json_member(answer, "explanation"));
  out.where = text_of(base::json_member(answer, "topic"));
  set_exam(out, (*view)->if_contains("exam"));
  out.question = answer;
  return View(std::move(out));
}

// Reads a question of the mistakes list. The source holds only a question id, so the question is
// loaded first to learn its exam, then the exam's mistakes are searched for it, and the detail is
// read last.
StoreResult<View> mistake(Connection& connection, const quiz::QuestionRef& source) {
  auto questions = content::load_questions(connection, {source.id});
  if (!questions) return std::unexpected(questions.error());
  auto question = questions->find(source.id);
  if (question == questions->end()) return View();
  auto exams = content::load_installed_exams(connection);
  if (!exams) return std::unexpected(exams.error());
  auto exam = std::find_if(exams->begin(), exams->end(),
                           [&](const content::ExamSummary& e) { return e.id == question->second.exam_id; });
  // The question can be stored while its exam is not among the installed ones; there is then no
  // list to search.
  if (exam == exams->end()) return View();

  auto list = review_list(connection, exam->id, "mistakes");
  if (!list) return std::unexpected(list.error());
  if (!*list) return View();
  // Points into `list`, as `picks` does later, so `list` must stay alive and unchanged until the
  // result is filled.
  const json::value* entry = nullptr;
  for (const json::value& e : **list) {
    if (base::json_text(base::json_member(e, "questionId")) == source.id) {
      entry = &e;
      break;
    }
  }
  // The question has left the list, for instance because its latest counted answer is now right.
  if (entry == nullptr) return View();
  const json::value* picks = base::json_member(*entry, "picks");
  if (picks == nullptr || picks->is_null()) return View();

  auto detail = review_question(connection, source.id);
  if (!detail) return std::unexpected(detail.error());
  // Being a mistake is not enough: the detail is also withheld while the question waits unrevealed
  // in an active quiz, and the tutor must not get it then either.
  if (detail->empty()) return View();
  const json::value& d = detail->front();
  AskedQuestion out;
  out.question_id = source.id;
  out.picks = base::json_texts(picks);
  out.explanation = text_of(base::json_member(d, "explanation"));
  // The escaped bytes are the UTF-8 middle dot, giving a label such as "Networks · Routing". A
  // mistake is met outside any session, so its subject is named too.
  out.where = text_of(base::json_member(d, "subject")) + " \xC2\xB7 " +
              label_or(base::json_member(d, "subtopic"), base::json_member(d, "topic"));
  out.exam_code = exam->code;
  out.label_style = exam->label_style;
  // The question comes from the detail, since the list entry holds only a shortened stem.
  out.question = d;
  return View(std::move(out));
}

}  // namespace

StoreResult<std::optional<json::object>> quiz_view_by_id(Connection& connection, std::string_view quiz_id,
                                                         std::int64_t now) {
  auto view = quiz::local_quiz_view(connection, quiz_id, now);
  if (!view) return std::unexpected(view.error());
  // A session that moved away has no view here.
  auto* shown = std::get_if<quiz::QuizViewShown>(&*view);
  if (shown == nullptr) return std::optional<json::object>();
  return std::optional<json::object>(std::move(shown->view));
}

StoreResult<std::optional<AskedQuestion>> ask_question_view(Connection& connection, const quiz::QuestionRef& source,
                                                            std::int64_t now) {
  // There is no default case, so compilers can warn when a new kind is not handled. A value
  // outside the named kinds falls through to the empty View below.
  switch (source.kind) {
    case quiz::QuestionRef::Kind::Quiz: return quiz_item(connection, source, now);
    case quiz::QuestionRef::Kind::Session: return past_answer(connection, source);
    case quiz::QuestionRef::Kind::Mistake: return mistake(connection, source);
  }
  return View();
}

}  // namespace vexa::analytics
