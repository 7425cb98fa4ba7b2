// Installed exams, questions and question counts, read from the content tables.
#include "vexa/content/installed_content.h"

#include "vexa/base/try.h"
#include "vexa/content/duel_exams.h"
#include "vexa/content/storage/exam_content.h"
#include "vexa/store/row_store.h"

#include <algorithm>

namespace vexa::content {
namespace {

using store::StoreResult;

// Counts only the six ASCII whitespace characters as blank, so an empty string gives false, just
// like one made up of spaces and tabs.
bool has_non_space(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v');
  });
}

}  // namespace

// The list wins over the single path, which is used only when the list yields no strings. For
// example, ["a.png", 3] with single "b.png" gives just a.png, while [] gives b.png. Text that does
// not parse, or is not an array, counts as no list rather than as an error.
std::vector<std::string> image_paths(const std::optional<std::string>& list_json,
                                     const std::optional<std::string>& single) {
  std::vector<std::string> out;
  if (list_json) {
    auto parsed = json::parse_json(*list_json);
    if (parsed && parsed->is_array()) {
      for (const json::value& e : parsed->get_array()) {
        if (e.is_string()) out.emplace_back(e.get_string());
      }
    }
  }
  if (out.empty() && single && !single->empty()) out.push_back(*single);
  return out;
}

StoreResult<QuestionMap> load_questions(store::Connection& connection,
                                        const std::vector<std::string>& ids) {
  QuestionMap out;
  // These views point into `ids`, so they hold only while the caller's vector stays alive and
  // unchanged.
  std::vector<std::string_view> distinct;
  {
    std::unordered_map<std::string_view, bool> seen;
    seen.reserve(ids.size());
    for (const std::string& id : ids) {
      // emplace reports true only for the first sighting, so duplicates are dropped and first-seen
      // order is kept.
      if (seen.emplace(id, true).second) distinct.push_back(id);
    }
  }
  out.reserve(distinct.size());
  // The last batch may be short: if kQuestionBatch were 100, 250 distinct ids would be read as
  // 100, 100 and 50. With no ids, nothing is read.
  for (std::size_t start = 0; start < distinct.size(); start += kQuestionBatch) {
    const std::size_t k = std::min(kQuestionBatch, distinct.size() - start);
    std::span<const std::string_view> batch(distinct.data() + start, k);
    VEXA_TRY(read_question_batch(connection, batch, out));
  }
  return out;
}

StoreResult<std::vector<ExamSummary>> load_installed_exams(store::Connection& connection) {
  VEXA_TRY_ASSIGN(auto duel, store::get_device_setting(connection, kDuelExamsSetting));
  std::vector<std::string> duel_ids;
  {
    // Kept in a named string because `rest` and `piece` are views into it.
    const std::string setting = duel.value_or("");
    std::string_view rest = setting;
    // Splits on commas and skips empty pieces: "a,,b" gives a and b. Spaces are not trimmed, so
    // "a, b" yields " b", which does not match an exam whose id is "b".
    while (true) {
      auto comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      if (!piece.empty()) duel_ids.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  VEXA_TRY_ASSIGN(auto stored, read_installed_exams(connection));
  std::vector<ExamSummary> exams;
  exams.reserve(stored.size());
  for (StoredExam& row : stored) {
    ExamSummary e;
    e.id = std::move(row.id);
    e.code = std::move(row.code);
    e.name = std::move(row.name);
    e.display_order = row.display_order;
    e.version = row.version;
    e.major = row.major;
    e.minor = row.minor;
    // The fallback reads e.code, since row.code has already been moved from.
    e.short_name = row.short_name && has_non_space(*row.short_name) ? std::move(*row.short_name) : e.code;
    // A stored style other than "number" is reported as "letter".
    e.label_style = row.label_style == "number" ? "number" : "letter";
    e.pvp_enabled = std::find(duel_ids.begin(), duel_ids.end(), e.id) != duel_ids.end();
    exams.push_back(std::move(e));
  }
  return exams;
}

// Tries the requested id, then the active one, then falls back to the first exam, so an unknown id
// is passed over silently. The result is null only when `exams` is empty, and it points into that
// vector, so it must not outlive it.
const ExamSummary* find_exam_or_default(const std::vector<ExamSummary>& exams,
                                        const std::optional<std::string>& requested,
                                        const std::optional<std::string>& active) {
  for (const auto* wanted : {&requested, &active}) {
    if (!*wanted) continue;
    for (const ExamSummary& e : exams) {
      if (e.id == **wanted) return &e;
    }
  }
  return exams.empty() ? nullptr : &exams.front();
}

StoreResult<std::optional<ExamSummary>> resolve_active_exam(
    store::Connection& connection, const std::optional<std::string>& requested) {
  VEXA_TRY_ASSIGN(auto exams, load_installed_exams(connection));
  VEXA_TRY_ASSIGN(auto active, store::get_device_setting(connection, "activeExamId"));
  const ExamSummary* found = find_exam_or_default(exams, requested, active);
  // Having no exams installed is a success with an empty value, not a store error.
  if (found == nullptr) return std::optional<ExamSummary>{};
  // Copies the exam, as `found` points into the local vector.
  return std::optional<ExamSummary>{*found};
}

json::object exam_summary_json(const ExamSummary& e) {
  return json::object{{"id", e.id},
                      {"code", e.code},
                      {"name", e.name},
                      {"shortName", e.short_name},
                      {"labelStyle", e.label_style},
                      {"pvpEnabled", e.pvp_enabled},
                      {"version", e.version},
                      {"major", e.major},
                      {"minor", e.minor},
                      {"displayOrder", e.display_order}};
}

// Folds flat rows into a tree by comparing each with the last subject and topic added, so rows of
// one subject, and of one topic within it, must arrive next to each other; a split group would
// appear twice.
StoreResult<std::vector<SubjectCounts>> question_counts(store::Connection& connection,
                                                        std::string_view exam_id) {
  VEXA_TRY_ASSIGN(auto rows, read_outline_counts(connection, exam_id));
  std::vector<SubjectCounts> subjects;
  for (OutlineCountRow& row : rows) {
    if (subjects.empty() || subjects.back().id != row.subject_id) {
      SubjectCounts sc;
      sc.id = std::move(row.subject_id);
      sc.name = std::move(row.subject_name);
      sc.quick_reference_id = std::move(row.quick_reference_id);
      subjects.push_back(std::move(sc));
    }
    SubjectCounts& subject = subjects.back();
    if (subject.topics.empty() || subject.topics.back().id != row.topic_id) {
      TopicCounts tc;
      tc.id = std::move(row.topic_id);
      tc.name = std::move(row.topic_name);
      // Taken from the topic's first row and not summed, so further subtopic rows do not inflate
      // it.
      tc.questions = row.topic_questions;
      subject.topics.push_back(std::move(tc));
    }
    // A row without a subtopic still adds its subject and topic above.
    if (!row.subtopic_id) continue;
    SubtopicCounts st;
    st.id = std::move(*row.subtopic_id);
    st.questions = row.subtopic_questions;
    st.handout_id = std::move(row.subtopic_handout_id);
    st.has_handout = st.handout_id.has_value();
    if (!st.has_handout && st.questions < 1) continue;
    st.name = std::move(row.subtopic_name);
    subject.topics.back().subtopics.push_back(std::move(st));
  }
  // Pruning waits until every row is read, because a later subtopic may bring the handout that
  // keeps a topic with no questions. Subjects stay even when all their topics go, with a count of
  // 0.
  for (SubjectCounts& subject : subjects) {
    std::erase_if(subject.topics, [](const TopicCounts& t) {
      return t.questions < 1 && std::none_of(t.subtopics.begin(), t.subtopics.end(),
                                              [](const SubtopicCounts& st) { return st.has_handout; });
    });
    subject.questions = 0;
    // Adds the topics' own counts; subtopic counts are left out. Topics with 4 and 6 questions
    // give 10.
    for (const TopicCounts& t : subject.topics) subject.questions += t.questions;
  }
  return subjects;
}

}  // namespace vexa::content
