// Review lists and the review question detail.
#include "vexa/analytics/review.h"

#include "vexa/base/unicode.h"
#include "vexa/base/json_access.h"
#include "vexa/content/asset_url.h"
#include "vexa/progress/settings.h"
#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/quiz/storage/study_rows.h"
#include "vexa/quiz/storage/answer_facts.h"
#include "vexa/quiz/session.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vexa::analytics {
namespace {

// Builds the two review lists (bookmarks, or questions whose latest answer was wrong) and the full
// detail of one question. A list starts as ids with a time and optional picks, is capped, and then
// gets its stems and names from the content store in one load. The detail view first works out
// whether the question may be shown: one that a running quiz still asks and has not revealed stays
// hidden, because the detail carries the correct options. Long stems are cut by UTF-16 units for
// the list, and the cut moves back when it would land inside a formula.
struct Entry {
  std::string question_id;
  std::int64_t at = 0;
  std::optional<std::vector<std::string>> picks;
};

// Turns stored image paths into URLs under the exam's code, keeping their order; no paths give an
// empty array rather than null.
json::array urls(std::string_view code, const std::vector<std::string>& paths) {
  json::array out;
  for (const std::string& p : paths) out.emplace_back(content::asset_url(code, p));
  return out;
}

}  // namespace

namespace {

// Where the formula that holds byte `at` of a stem begins, or npos when `at` is in no formula.
// Formulas are as the screens' rich text reads them: "$...$" and "$$...$$" (the closing run as
// long as the opening one), "\\(...\\)" and "\\[...\\]"; an escaped character and a code span
// open none.
std::size_t formula_holding(std::string_view text, std::size_t at) {
  // Scans from the start because whether a "$" opens or closes depends on all that precedes it. In
  // "cost $x^2$ now" with `at` 7, the "$" at 5 opens, the one at 9 closes, and 7 < 10 gives 5.
  std::size_t i = 0;
  while (i < text.size() && i < at) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '[')) {
      const std::size_t close = text.find(text[i + 1] == '(' ? "\\)" : "\\]", i + 2);
      // An opening bracket with no closing one ends the scan: no formula is reported for the rest
      // of the text.
      if (close == std::string_view::npos) return std::string_view::npos;
      if (at < close + 2) return i;
      i = close + 2;
    } else if (c == '\\') {
      // Skips the backslash and the byte after it, so an escaped "$" or backtick is never taken as
      // an opener.
      i += 2;
    } else if (c == '`' || c == '$') {
      std::size_t run = i;
      while (run < text.size() && text[run] == c) ++run;
      const std::string_view opener = text.substr(i, run - i);
      // The closing run: the same characters, exactly as many.
      std::size_t close = run;
      for (;;) {
        // The search can land on a longer run that merely contains the opener, so the checks below
        // demand that neither neighbour is the same character. A "$" closer must also not be
        // escaped; inside a code span a backslash has no such effect.
        close = text.find(opener, close);
        if (close == std::string_view::npos) break;
        std::size_t end = close + opener.size();
        if ((close == 0 || text[close - 1] != c) && (end >= text.size() || text[end] != c) &&
            (c == '`' || text[close - 1] != '\\'))
          break;
        while (end < text.size() && text[end] == c) ++end;
        // Resumes after the whole rejected run, so its tail cannot be mistaken for a shorter
        // closer.
        close = end;
      }
      if (close == std::string_view::npos) {
        // An unclosed run is plain text: only the run is skipped, and what follows it may still
        // open a formula.
        i = run;
        continue;
      }
      if (c == '$' && at < close + opener.size()) return i;
      // A code span that covers `at` also ends up here; `i` passes `at`, the loop stops and the
      // result is npos.
      i = close + opener.size();
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Shortens a stem to at most kStemPreviewUnits UTF-16 units plus an ellipsis. A stem within the
// limit comes back unchanged, formulas included.
std::string stem_preview(std::string_view stem) {
  if (base::utf16_length(stem) <= kStemPreviewUnits) return std::string(stem);
  std::size_t units = 0, pos = 0;
  while (pos < stem.size()) {
    const base::Decoded d = base::decode_utf8(stem, pos);
    // A code point above 0xFFFF takes two UTF-16 units, and an invalid sequence counts as one.
    // With one unit left, a two-unit character is dropped whole instead of being split.
    const std::size_t width = d.valid && d.cp > 0xFFFF ? 2 : 1;
    if (units + width > kStemPreviewUnits) break;
    units += width;
    pos += d.length;
  }
  // A cut inside a formula would show its source: the preview ends before the formula.
  if (const std::size_t formula = formula_holding(stem, pos); formula != std::string_view::npos) {
    // `pos` can fall to 0 when a formula opens the stem and runs past the cut; the preview is then
    // the ellipsis alone.
    pos = formula;
    while (pos > 0 && (stem[pos - 1] == ' ' || stem[pos - 1] == '\n' || stem[pos - 1] == '\t')) --pos;
  }
  return std::string(stem.substr(0, pos)) + "\u2026";
}

// An empty optional means the exam was not found, while an empty array means the exam exists but
// has nothing to list. Any `kind` other than "bookmarks" selects the wrong answers.
StoreResult<std::optional<json::array>> review_list(Connection& connection, std::string_view exam_id,
                                                    std::string_view kind) {
  using List = std::optional<json::array>;
  auto exam = find_exam(connection, exam_id);
  if (!exam) return std::unexpected(exam.error());
  if (!*exam) return List();
  std::vector<Entry> entries;
  if (kind == "bookmarks") {
    auto marks = quiz::bookmarked_questions(connection, exam_id);
    if (!marks) return std::unexpected(marks.error());
    for (quiz::BookmarkedQuestion& b : *marks) entries.push_back({std::move(b.question_id), b.created_at, std::nullopt});
  } else {
    auto settings = progress::load_user_settings(connection);
    if (!settings) return std::unexpected(settings.error());
    // Answers are taken relative to the progress reset time, and a question is listed only when
    // its latest answer is not ok, so a later correct answer removes it.
    auto latest = latest_answers(connection, exam_id, progress::progress_reset_at(*settings));
    if (!latest) return std::unexpected(latest.error());
    for (LatestAnswer& a : latest->latest) {
      if (!a.ok) entries.push_back({std::move(a.question_id), a.at, std::move(a.picks)});
    }
  }
  // The cap comes before the content load to bound that load. Questions missing from the content
  // are skipped afterwards and not replaced, so the list can be shorter than the cap.
  if (entries.size() > kReviewListCap) entries.resize(kReviewListCap);
  std::vector<std::string> ids;
  for (const Entry& e : entries) ids.push_back(e.question_id);
  auto questions = content::load_questions(connection, ids);
  if (!questions) return std::unexpected(questions.error());
  json::array items;
  // Walks the entries rather than the loaded map, which keeps the order the entries were read in.
  for (const Entry& e : entries) {
    auto q = questions->find(e.question_id);
    if (q == questions->end()) continue;
    json::object item;
    item["questionId"] = e.question_id;
    item["stem"] = stem_preview(q->second.stem);
    item["subjectId"] = q->second.subject_id;
    item["subject"] = q->second.subject_name;
    item["topicId"] = q->second.topic_id;
    item["topic"] = q->second.topic_name;
    item["at"] = e.at;
    // Bookmarks carry no picks, so the key is left out for them instead of being null.
    if (e.picks) item["picks"] = base::json_text_array(*e.picks);
    items.emplace_back(std::move(item));
  }
  return List(std::move(items));
}

// Returns an array of one question, or an empty one when it is unknown, inactive, hidden or its
// exam is not installed. Only a failed read gives an error.
StoreResult<json::array> review_question(Connection& connection, std::string_view question_id) {
  json::array out;
  if (question_id.empty() || question_id.size() > 64) return out;
  // A stored document that does not parse is passed over; a failed read ends the call, since
  // without every running quiz the questions they still ask cannot be told apart.
  std::unordered_set<std::string> pending;
  auto running = quiz::for_each_running_session(connection, [&](quiz::Session&& s) {
    for (std::size_t i = 0; i < s.question_ids.size(); ++i) {
      // A question is still pending when its index has no answer yet or the answer there is not
      // revealed. One such session is enough to hide it, whatever the other sessions say.
      if (i >= s.answers.size() || !s.answers[i].revealed) pending.insert(std::move(s.question_ids[i]));
    }
  });
  if (!running) return std::unexpected(running.error());
  auto bookmarked = quiz::bookmark_is_live(connection, question_id);
  if (!bookmarked) return std::unexpected(bookmarked.error());
  const bool is_pending = pending.contains(std::string(question_id));
  bool visible = false;
  if (*bookmarked) {
    // A bookmark stands in for having answered, but does not override a running quiz.
    visible = !is_pending;
  } else if (!is_pending) {
    auto answered = quiz::question_ever_answered(connection, question_id);
    if (!answered) return std::unexpected(answered.error());
    visible = *answered;
  }
  if (!visible) return out;
  auto exams = content::load_installed_exams(connection);
  if (!exams) return std::unexpected(exams.error());
  auto questions = content::load_questions(connection, {std::string(question_id)});
  if (!questions) return std::unexpected(questions.error());
  auto q = questions->find(std::string(question_id));
  if (q == questions->end() || !q->second.is_active) return out;
  auto exam = std::find_if(exams->begin(), exams->end(), [&](const content::ExamSummary& e) { return e.id == q->second.exam_id; });
  if (exam == exams->end()) return out;
  const content::QuestionRecord& r = q->second;
  // These pointers refer into the record held by `questions`, which must outlive them and stay
  // unmodified.
  std::vector<const content::QuestionOption*> options;
  for (const content::QuestionOption& o : r.options) {
    if (o.is_active) options.push_back(&o);
  }
  // Options with equal display_order keep their stored order, so repeated calls show them alike.
  std::stable_sort(options.begin(), options.end(), [](auto* a, auto* b) { return a->display_order < b->display_order; });
  json::object d;
  d["id"] = r.id;
  d["type"] = r.type;
  d["selectCount"] = r.select_count ? json::value(*r.select_count) : json::value(nullptr);
  d["stem"] = r.stem;
  d["stemImages"] = urls(exam->code, r.stem_images);
  d["explanation"] = r.explanation;
  d["explanationImages"] = urls(exam->code, r.explanation_images);
  json::array opts;
  for (const content::QuestionOption* o : options) {
    json::object oj;
    oj["id"] = o->id;
    oj["text"] = o->text;
    oj["isCorrect"] = o->is_correct;
    oj["images"] = urls(exam->code, o->images);
    opts.emplace_back(std::move(oj));
  }
  d["options"] = std::move(opts);
  d["subject"] = r.subject_name;
  d["topic"] = r.topic_name;
  d["subtopic"] = r.subtopic_name ? json::value(*r.subtopic_name) : json::value(nullptr);
  d["handoutId"] = r.handout_id ? json::value(*r.handout_id) : json::value(nullptr);
  d["bookmarked"] = *bookmarked;
  out.emplace_back(std::move(d));
  return out;
}

}  // namespace vexa::analytics
