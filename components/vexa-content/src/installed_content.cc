// Installed exams, questions and question counts, read from the content tables.
#include "vexa/content/installed_content.h"

#include "vexa/store/row_store.h"

#include <algorithm>

namespace vexa::content {
namespace {

using store::StoreResult;

#define TRY_ASSIGN(target, expr)                              \
  do {                                                        \
    auto tmp_ = (expr);                                       \
    if (!tmp_) return std::unexpected(std::move(tmp_.error())); \
    target = std::move(*tmp_);                                \
  } while (0)

std::string placeholders(std::size_t k) {
  std::string out;
  out.reserve(k * 2);
  for (std::size_t i = 0; i < k; ++i) {
    if (i) out += ',';
    out += '?';
  }
  return out;
}

constexpr std::string_view kQuestionSelect =
    "SELECT q.id, sj.exam_id, sj.id, sj.name, t.id, t.name, st.id, st.name, (SELECT h.id FROM "
    "handouts h WHERE h.subtopic_id = st.id AND h.kind = 'subtopic' AND h.is_active = 1 ORDER BY "
    "h.display_order LIMIT 1), q.question_type, q.select_count, q.stem, q.stem_image_paths_json, "
    "q.stem_image_path, q.explanation, q.explanation_image_paths_json, q.explanation_image_path, "
    "q.is_active FROM questions q LEFT JOIN subtopics st ON st.id = q.subtopic_id JOIN topics t ON "
    "t.id = COALESCE(q.topic_id, st.topic_id) JOIN subjects sj ON sj.id = t.subject_id WHERE q.id "
    "IN (";
constexpr std::string_view kOptionSelect =
    "SELECT question_id, id, option_text, image_paths_json, image_path, is_correct, is_active, "
    "display_order FROM question_options WHERE question_id IN (";

StoreResult<void> read_question(store::Statement& s, QuestionMap& out) {
  QuestionRecord q;
  TRY_ASSIGN(q.id, s.column_text(0));
  TRY_ASSIGN(q.exam_id, s.column_text(1));
  TRY_ASSIGN(q.subject_id, s.column_text(2));
  TRY_ASSIGN(q.subject_name, s.column_text(3));
  TRY_ASSIGN(q.topic_id, s.column_text(4));
  TRY_ASSIGN(q.topic_name, s.column_text(5));
  TRY_ASSIGN(q.subtopic_id, s.column_optional_text(6));
  TRY_ASSIGN(q.subtopic_name, s.column_optional_text(7));
  TRY_ASSIGN(q.handout_id, s.column_optional_text(8));
  std::optional<std::string> type;
  TRY_ASSIGN(type, s.column_optional_text(9));
  q.type = type == "select_n" ? "select_n" : type == "sata" ? "sata" : "single";
  TRY_ASSIGN(q.select_count, s.column_optional_int64(10));
  TRY_ASSIGN(q.stem, s.column_text(11));
  std::optional<std::string> list, single;
  TRY_ASSIGN(list, s.column_optional_text(12));
  TRY_ASSIGN(single, s.column_optional_text(13));
  q.stem_images = image_paths(list, single);
  TRY_ASSIGN(q.explanation, s.column_text(14));
  TRY_ASSIGN(list, s.column_optional_text(15));
  TRY_ASSIGN(single, s.column_optional_text(16));
  q.explanation_images = image_paths(list, single);
  std::int64_t active = 0;
  TRY_ASSIGN(active, s.column_int64(17));
  q.is_active = active == 1;
  std::string id = q.id;
  out.insert_or_assign(std::move(id), std::move(q));
  return {};
}

StoreResult<void> read_option(store::Statement& s, QuestionMap& out) {
  std::string_view question_id;
  TRY_ASSIGN(question_id, s.column_text(0));
  auto it = out.find(std::string(question_id));
  if (it == out.end()) return {};
  QuestionOption o;
  TRY_ASSIGN(o.id, s.column_text(1));
  TRY_ASSIGN(o.text, s.column_text(2));
  std::optional<std::string> list, single;
  TRY_ASSIGN(list, s.column_optional_text(3));
  TRY_ASSIGN(single, s.column_optional_text(4));
  o.images = image_paths(list, single);
  std::int64_t v = 0;
  TRY_ASSIGN(v, s.column_int64(5));
  o.is_correct = v == 1;
  TRY_ASSIGN(v, s.column_int64(6));
  o.is_active = v == 1;
  TRY_ASSIGN(o.display_order, s.column_int64(7));
  it->second.options.push_back(std::move(o));
  return {};
}

template <class Read>
StoreResult<void> run_batch(store::Connection& c, const std::string& sql,
                            std::span<const std::string_view> ids, Read&& read) {
  auto stmt = c.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto b = (*stmt)->bind(static_cast<int>(i + 1), ids[i]); !b) return b;
  }
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (auto r = read(**stmt); !r) return r;
  }
}

bool has_non_space(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v');
  });
}

}  // namespace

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
  std::vector<std::string_view> distinct;
  {
    std::unordered_map<std::string_view, bool> seen;
    seen.reserve(ids.size());
    for (const std::string& id : ids) {
      if (seen.emplace(id, true).second) distinct.push_back(id);
    }
  }
  out.reserve(distinct.size());
  for (std::size_t start = 0; start < distinct.size(); start += kQuestionBatch) {
    const std::size_t k = std::min(kQuestionBatch, distinct.size() - start);
    std::span<const std::string_view> batch(distinct.data() + start, k);
    const std::string marks = placeholders(k);
    std::string q_sql(kQuestionSelect);
    q_sql += marks;
    q_sql += ')';
    if (auto r = run_batch(connection, q_sql, batch,
                           [&](store::Statement& s) { return read_question(s, out); });
        !r) {
      return std::unexpected(r.error());
    }
    std::string o_sql(kOptionSelect);
    o_sql += marks;
    o_sql += ") ORDER BY question_id, display_order, id";
    if (auto r = run_batch(connection, o_sql, batch,
                           [&](store::Statement& s) { return read_option(s, out); });
        !r) {
      return std::unexpected(r.error());
    }
  }
  return out;
}

StoreResult<std::vector<ExamSummary>> load_installed_exams(store::Connection& connection) {
  auto duel = store::get_device_setting(connection, "duelExams");
  if (!duel) return std::unexpected(duel.error());
  std::vector<std::string> duel_ids;
  {
    const std::string setting = duel->value_or("");
    std::string_view rest = setting;
    while (true) {
      auto comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      if (!piece.empty()) duel_ids.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  auto stmt = connection.prepare_cached(
      "SELECT e.id, e.code, e.name, e.short_name, e.label_style, e.display_order, b.version, "
      "b.major, b.minor FROM exams e JOIN bundles_imported b ON b.exam_code = e.code AND b.version "
      "> 0 WHERE e.is_active = 1 ORDER BY e.display_order, e.code");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<ExamSummary> exams;
  store::Statement& s = **stmt;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ExamSummary e;
    TRY_ASSIGN(e.id, s.column_text(0));
    TRY_ASSIGN(e.code, s.column_text(1));
    TRY_ASSIGN(e.name, s.column_text(2));
    std::optional<std::string> short_name, label;
    TRY_ASSIGN(short_name, s.column_optional_text(3));
    TRY_ASSIGN(label, s.column_optional_text(4));
    TRY_ASSIGN(e.display_order, s.column_int64(5));
    TRY_ASSIGN(e.version, s.column_int64(6));
    TRY_ASSIGN(e.major, s.column_int64(7));
    TRY_ASSIGN(e.minor, s.column_int64(8));
    e.short_name = short_name && has_non_space(*short_name) ? *short_name : e.code;
    e.label_style = label == "number" ? "number" : "letter";
    e.pvp_enabled = std::find(duel_ids.begin(), duel_ids.end(), e.id) != duel_ids.end();
    exams.push_back(std::move(e));
  }
  return exams;
}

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
  auto exams = load_installed_exams(connection);
  if (!exams) return std::unexpected(exams.error());
  auto active = store::get_device_setting(connection, "activeExamId");
  if (!active) return std::unexpected(active.error());
  const ExamSummary* found = find_exam_or_default(*exams, requested, *active);
  if (found == nullptr) return std::optional<ExamSummary>{};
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

StoreResult<std::vector<SubjectCounts>> question_counts(store::Connection& connection,
                                                        std::string_view exam_id) {
  auto stmt = connection.prepare_cached(
      "WITH qc AS ( SELECT COALESCE(q.topic_id, st.topic_id) AS topic_id, q.subtopic_id, count(*) "
      "AS n FROM questions q LEFT JOIN subtopics st ON st.id = q.subtopic_id WHERE q.is_active = 1 "
      "GROUP BY 1, 2 ) SELECT s.id, s.name, t.id, t.name, st.id, st.name, COALESCE((SELECT sum(n) "
      "FROM qc WHERE qc.topic_id = t.id), 0), COALESCE((SELECT n FROM qc WHERE qc.subtopic_id = "
      "st.id), 0), (SELECT h.id FROM handouts h WHERE h.subtopic_id = st.id AND h.kind = "
      "'subtopic' AND h.is_active = 1 ORDER BY h.display_order LIMIT 1), (SELECT h.id FROM "
      "handouts h WHERE h.subject_id = s.id AND h.kind = 'quick_reference' AND h.is_active = 1 "
      "ORDER BY h.display_order LIMIT 1) FROM subjects s JOIN topics t ON t.subject_id = s.id AND "
      "t.is_active = 1 LEFT JOIN subtopics st ON st.topic_id = t.id AND st.is_active = 1 WHERE "
      "s.exam_id = ?1 AND s.is_active = 1 ORDER BY s.display_order, s.name, t.display_order, "
      "t.name, st.display_order, st.name");
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto b = s.bind(1, exam_id); !b) return std::unexpected(b.error());
  std::vector<SubjectCounts> subjects;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string subject_id, topic_id;
    TRY_ASSIGN(subject_id, s.column_text(0));
    TRY_ASSIGN(topic_id, s.column_text(2));
    if (subjects.empty() || subjects.back().id != subject_id) {
      SubjectCounts sc;
      sc.id = subject_id;
      TRY_ASSIGN(sc.name, s.column_text(1));
      TRY_ASSIGN(sc.quick_reference_id, s.column_optional_text(9));
      subjects.push_back(std::move(sc));
    }
    SubjectCounts& subject = subjects.back();
    if (subject.topics.empty() || subject.topics.back().id != topic_id) {
      TopicCounts tc;
      tc.id = topic_id;
      TRY_ASSIGN(tc.name, s.column_text(3));
      TRY_ASSIGN(tc.questions, s.column_int64(6));
      subject.topics.push_back(std::move(tc));
    }
    std::optional<std::string> subtopic_id;
    TRY_ASSIGN(subtopic_id, s.column_optional_text(4));
    if (!subtopic_id) continue;
    SubtopicCounts st;
    st.id = *subtopic_id;
    TRY_ASSIGN(st.questions, s.column_int64(7));
    TRY_ASSIGN(st.handout_id, s.column_optional_text(8));
    st.has_handout = st.handout_id.has_value();
    if (!st.has_handout && st.questions < 1) continue;
    TRY_ASSIGN(st.name, s.column_text(5));
    subject.topics.back().subtopics.push_back(std::move(st));
  }
  for (SubjectCounts& subject : subjects) {
    std::erase_if(subject.topics, [](const TopicCounts& t) {
      return t.questions < 1 && std::none_of(t.subtopics.begin(), t.subtopics.end(),
                                              [](const SubtopicCounts& st) { return st.has_handout; });
    });
    subject.questions = 0;
    for (const TopicCounts& t : subject.topics) subject.questions += t.questions;
  }
  return subjects;
}

}  // namespace vexa::content
