#include "vexa/content/importer.h"

#include "vexa/content/bundle_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vexa::content {
namespace {

using store::Connection;
using store::Statement;
using store::StoreResult;

// The exam's question ids, reached through topic and subject (the question's own exam link).
#define VEXA_EXAM_QUESTION_IDS                                                       \
  "SELECT q.id FROM questions q JOIN topics t ON t.id = q.topic_id JOIN subjects s " \
  "ON s.id = t.subject_id WHERE s.exam_id = ?1"

constexpr std::string_view kUpsertExam =
    "INSERT INTO exams(id, code, name, description, display_order, content_version, is_active, "
    "label_style, allowed_question_types_json, updated_at, short_name) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8, strftime('%s','now'), ?9) "
    "ON CONFLICT(id) DO UPDATE SET code = excluded.code, name = excluded.name, "
    "description = excluded.description, short_name = excluded.short_name, "
    "display_order = excluded.display_order, content_version = excluded.content_version, "
    "is_active = 1, label_style = excluded.label_style, "
    "allowed_question_types_json = excluded.allowed_question_types_json, "
    "updated_at = excluded.updated_at";

constexpr std::string_view kDeactivate[] = {
    "UPDATE subjects SET is_active = 0 WHERE exam_id = ?1",
    "UPDATE topics SET is_active = 0 WHERE subject_id IN (SELECT id FROM subjects WHERE exam_id = ?1)",
    "UPDATE subtopics SET is_active = 0 WHERE topic_id IN (SELECT t.id FROM topics t JOIN subjects s "
    "ON s.id = t.subject_id WHERE s.exam_id = ?1)",
    "UPDATE questions SET is_active = 0 WHERE topic_id IN (SELECT t.id FROM topics t JOIN subjects s "
    "ON s.id = t.subject_id WHERE s.exam_id = ?1)",
    "UPDATE question_options SET is_active = 0 WHERE question_id IN (" VEXA_EXAM_QUESTION_IDS ")",
    "UPDATE handouts SET is_active = 0 WHERE subtopic_id IN (SELECT st.id FROM subtopics st JOIN "
    "topics t ON t.id = st.topic_id JOIN subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1) "
    "OR subject_id IN (SELECT id FROM subjects WHERE exam_id = ?1)",
};

constexpr std::string_view kOldCorrectOptions =
    "SELECT question_id, id FROM question_options WHERE is_correct = 1 AND question_id IN (" VEXA_EXAM_QUESTION_IDS
    ")";
constexpr std::string_view kOldQuestionTypes =
    "SELECT q.id, q.question_type, q.select_count FROM questions q JOIN topics t ON t.id = q.topic_id "
    "JOIN subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1";

#undef VEXA_EXAM_QUESTION_IDS

constexpr std::string_view kUpsertSubject =
    "INSERT INTO subjects(id, exam_id, name, llm_context, display_order, is_active) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT(id) DO UPDATE SET exam_id = excluded.exam_id, "
    "name = excluded.name, llm_context = excluded.llm_context, "
    "display_order = excluded.display_order, is_active = 1";
constexpr std::string_view kUpsertTopic =
    "INSERT INTO topics(id, subject_id, name, scope, display_order, is_active) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT(id) DO UPDATE SET subject_id = excluded.subject_id, "
    "name = excluded.name, scope = excluded.scope, display_order = excluded.display_order, "
    "is_active = 1";
constexpr std::string_view kUpsertSubtopic =
    "INSERT INTO subtopics(id, topic_id, name, description, display_order, is_active) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT(id) DO UPDATE SET topic_id = excluded.topic_id, "
    "name = excluded.name, description = excluded.description, "
    "display_order = excluded.display_order, is_active = 1";
constexpr std::string_view kUpsertQuestion =
    "INSERT INTO questions(id, topic_id, subtopic_id, stem, stem_image_path, stem_image_paths_json, "
    "explanation, explanation_image_path, explanation_image_paths_json, is_active, question_type, "
    "select_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, ?10, ?11) "
    "ON CONFLICT(id) DO UPDATE SET topic_id = excluded.topic_id, "
    "subtopic_id = excluded.subtopic_id, stem = excluded.stem, "
    "stem_image_path = excluded.stem_image_path, stem_image_paths_json = excluded.stem_image_paths_json, "
    "explanation = excluded.explanation, explanation_image_path = excluded.explanation_image_path, "
    "explanation_image_paths_json = excluded.explanation_image_paths_json, is_active = 1, "
    "question_type = excluded.question_type, select_count = excluded.select_count";
constexpr std::string_view kUpsertOption =
    "INSERT INTO question_options(id, question_id, option_text, image_path, image_paths_json, "
    "is_correct, display_order, is_active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1) "
    "ON CONFLICT(id) DO UPDATE SET question_id = excluded.question_id, "
    "option_text = excluded.option_text, image_path = excluded.image_path, "
    "image_paths_json = excluded.image_paths_json, is_correct = excluded.is_correct, "
    "display_order = excluded.display_order, is_active = 1";
constexpr std::string_view kUpsertHandout =
    "INSERT INTO handouts(id, kind, subtopic_id, subject_id, title, doc_path, display_order, "
    "is_active, hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8) "
    "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, subtopic_id = excluded.subtopic_id, "
    "subject_id = excluded.subject_id, title = excluded.title, doc_path = excluded.doc_path, "
    "display_order = excluded.display_order, is_active = 1, hash = excluded.hash";
constexpr std::string_view kUpsertBundleImported =
    "INSERT INTO bundles_imported(exam_code, version, major, minor, imported_at) "
    "VALUES (?1, ?2, ?3, ?4, strftime('%s','now')) ON CONFLICT(exam_code) DO UPDATE SET "
    "version = excluded.version, major = excluded.major, minor = excluded.minor, "
    "imported_at = excluded.imported_at";

BundleError store_failure(store::StoreError error) { return BundleError::from_store(std::move(error)); }

BundleResult<Statement> prepare(Connection& tx, std::string_view sql) {
  auto statement = tx.prepare(sql);
  if (!statement) return std::unexpected(store_failure(std::move(statement.error())));
  return std::move(*statement);
}

// One execution of a prepared statement with the given parameters (1, 2, ...).
template <class... Args>
BundleResult<void> execute(Statement& statement, const Args&... args) {
  if (auto bound = statement.bind_all(args...); !bound) return std::unexpected(store_failure(bound.error()));
  if (auto ran = statement.run(); !ran) return std::unexpected(store_failure(ran.error()));
  if (auto reset = statement.reset(); !reset) return std::unexpected(store_failure(reset.error()));
  return {};
}

void report(const ExamProgress& progress, float fraction) {
  if (progress) progress(ExamPhase::Installing, fraction);
}

// The compact JSON list of asset paths, or NULL when there are none.
std::optional<std::string> image_paths_json(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  return texts_to_json(paths);
}

std::optional<std::string_view> first_path(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  return std::string_view(paths.front());
}

void sort_unique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Required arrays of data.json, checked in their fixed order.
struct BundleArrays {
  const json::array* subjects = nullptr;
  const json::array* topics = nullptr;
  const json::array* subtopics = nullptr;
  const json::array* questions = nullptr;
  const json::array* options = nullptr;
};

BundleResult<BundleArrays> read_arrays(const json::value& data) {
  BundleArrays arrays;
  const std::pair<std::string_view, const json::array**> order[] = {
      {"subjects", &arrays.subjects},   {"topics", &arrays.topics},
      {"subtopics", &arrays.subtopics}, {"questions", &arrays.questions},
      {"question_options", &arrays.options},
  };
  for (const auto& [key, slot] : order) {
    auto array = required_array(data, key);
    if (!array) return std::unexpected(std::move(array.error()));
    *slot = *array;
  }
  return arrays;
}

// A parent-linked record (subject, topic, subtopic): id, parent, name, one optional text and
// display_order, read in that order and upserted.
BundleResult<void> upsert_simple_records(Connection& tx, std::string_view sql, const json::array& records,
                                         std::string_view record_name, std::string_view parent_key,
                                         std::string_view extra_key) {
  auto statement = prepare(tx, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  for (const json::value& record : records) {
    auto id = required_text(record, "id", record_name);
    if (!id) return std::unexpected(std::move(id.error()));
    auto parent = required_text(record, parent_key, record_name);
    if (!parent) return std::unexpected(std::move(parent.error()));
    auto name = required_text(record, "name", record_name);
    if (!name) return std::unexpected(std::move(name.error()));
    const std::optional<std::string_view> extra = json_text(record, extra_key);
    const std::int64_t display_order = json_display_order(record);
    if (auto done = execute(*statement, *id, *parent, *name, extra, display_order); !done) return done;
  }
  return {};
}

}  // namespace

bool answer_count_fits(const QuestionTypeInfo& info, std::size_t correct_count) {
  if (info.question_type == "select_n") {
    return info.select_count && *info.select_count > 0 &&
           static_cast<std::uint64_t>(*info.select_count) == correct_count;
  }
  if (info.question_type == "sata") return correct_count >= 1;
  return correct_count == 1;
}

BundleResult<void> deactivate_exam_content(Connection& tx, std::string_view exam_id) {
  for (std::string_view sql : kDeactivate) {
    auto statement = prepare(tx, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto done = execute(*statement, exam_id); !done) return done;
  }
  return {};
}

namespace {

// Runs `sql` (one parameter: the exam id) and hands each row to `visit`; the first failure of
// the statement or of `visit` ends the walk.
template <class Visit>
BundleResult<void> each_exam_row(Connection& tx, std::string_view sql, std::string_view exam_id,
                                 Visit&& visit) {
  auto statement = prepare(tx, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, exam_id); !bound) return std::unexpected(store_failure(bound.error()));
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(store_failure(row.error()));
    if (!*row) return {};
    if (auto seen = visit(*statement); !seen) return std::unexpected(store_failure(seen.error()));
  }
}

}  // namespace

BundleResult<AnswerKeySnapshot> snapshot_answer_keys(Connection& tx, std::string_view exam_id) {
  AnswerKeySnapshot snapshot;
  auto correct = each_exam_row(tx, kOldCorrectOptions, exam_id, [&](Statement& row) -> StoreResult<void> {
    auto question_id = row.column_text(0);
    if (!question_id) return std::unexpected(question_id.error());
    auto option_id = row.column_text(1);
    if (!option_id) return std::unexpected(option_id.error());
    snapshot.correct[std::string(*question_id)].emplace_back(*option_id);
    return {};
  });
  if (!correct) return std::unexpected(std::move(correct.error()));
  for (auto& [question, options] : snapshot.correct) sort_unique(options);

  auto types = each_exam_row(tx, kOldQuestionTypes, exam_id, [&](Statement& row) -> StoreResult<void> {
    auto question_id = row.column_text(0);
    if (!question_id) return std::unexpected(question_id.error());
    auto type = row.column_text(1);
    if (!type) return std::unexpected(type.error());
    auto select_count = row.column_optional_int64(2);
    if (!select_count) return std::unexpected(select_count.error());
    snapshot.types.insert_or_assign(std::string(*question_id),
                                    QuestionTypeInfo{std::string(*type), *select_count});
    return {};
  });
  if (!types) return std::unexpected(std::move(types.error()));
  return snapshot;
}

BundleResult<ImportOutcome> import_bundle(Connection& tx, std::string_view code, std::int64_t version,
                                          const BundleContents& contents, const ExamProgress& progress) {
  const json::value& data = contents.data;
  const ImageMap& images = contents.image_map;

  // 1. The exam record and the required arrays, in their fixed order, then the rest.
  const json::value* exam = data.is_object() ? data.get_object().if_contains("exam") : nullptr;
  if (exam == nullptr) return std::unexpected(BundleError::invalid("exam missing"));
  if (!exam->is_object()) return std::unexpected(BundleError::invalid("exam.id"));
  auto exam_id = required_text(*exam, "id", "exam");
  if (!exam_id) return std::unexpected(std::move(exam_id.error()));
  auto arrays = read_arrays(data);
  if (!arrays) return std::unexpected(std::move(arrays.error()));
  const std::vector<HandoutRecord> handouts = read_handout_records(data, code, version);
  const std::unordered_map<std::string, std::string> topic_of_subtopic = subtopic_topics(*arrays->subtopics);
  const std::vector<std::string> allowed_types = allowed_question_types(*exam);
  auto exam_code = required_text(*exam, "code", "exam");
  if (!exam_code) return std::unexpected(std::move(exam_code.error()));
  auto exam_name = required_text(*exam, "name", "exam");
  if (!exam_name) return std::unexpected(std::move(exam_name.error()));
  const std::optional<std::string_view> description = json_text(*exam, "description");
  const std::int64_t exam_display_order = json_display_order(*exam);
  const std::string_view label_style = json_text(*exam, "label_style").value_or("letter");
  const std::string allowed_types_json = texts_to_json(allowed_types);
  const std::optional<std::string_view> short_name = json_text(*exam, "short_name");

  // 2. The exam row.
  {
    auto statement = prepare(tx, kUpsertExam);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto done = execute(*statement, *exam_id, *exam_code, *exam_name, description, exam_display_order,
                            version, label_style, allowed_types_json, short_name);
        !done) {
      return std::unexpected(std::move(done.error()));
    }
  }

  // 3. Everything of the exam inactive; the upserts below reactivate what the bundle holds.
  if (auto done = deactivate_exam_content(tx, *exam_id); !done) return std::unexpected(std::move(done.error()));
  report(progress, 0.4f);

  // 5. The answer keys as installed before any question or option is written.
  auto snapshot = snapshot_answer_keys(tx, *exam_id);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));

  // 6-8. Subjects, topics, subtopics.
  if (auto done = upsert_simple_records(tx, kUpsertSubject, *arrays->subjects, "subject", "exam_id", "llm_context");
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = upsert_simple_records(tx, kUpsertTopic, *arrays->topics, "topic", "subject_id", "scope"); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done =
          upsert_simple_records(tx, kUpsertSubtopic, *arrays->subtopics, "subtopic", "topic_id", "description");
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  report(progress, 0.55f);

  // 10. Questions.
  std::unordered_map<std::string, QuestionTypeInfo> new_types;
  new_types.reserve(arrays->questions->size());
  {
    auto statement = prepare(tx, kUpsertQuestion);
    if (!statement) return std::unexpected(std::move(statement.error()));
    for (const json::value& question : *arrays->questions) {
      auto id = required_text(question, "id", "question");
      if (!id) return std::unexpected(std::move(id.error()));
      const std::optional<std::string_view> subtopic_id = json_text(question, "subtopic_id");
      std::optional<std::string_view> topic_id = json_text(question, "topic_id");
      if (!topic_id && subtopic_id) {
        if (auto it = topic_of_subtopic.find(std::string(*subtopic_id)); it != topic_of_subtopic.end()) {
          topic_id = it->second;
        }
      }
      if (!topic_id) {
        return std::unexpected(BundleError::invalid("question " + std::string(*id) + " has no topic"));
      }
      const std::vector<std::string> stem_images =
          resolve_image_refs(question, "stem_image_paths", "stem_image_path", images, code, version);
      const std::vector<std::string> explanation_images =
          resolve_image_refs(question, "explanation_image_paths", "explanation_image_path", images, code, version);
      const std::string_view question_type = question_type_name(question);
      const std::optional<std::int64_t> select_count = json_number(question, "select_count");
      auto stem = required_text(question, "stem", "question");
      if (!stem) return std::unexpected(std::move(stem.error()));
      const std::string_view explanation = json_text(question, "explanation").value_or("");
      if (auto done = execute(*statement, *id, *topic_id, subtopic_id, *stem, first_path(stem_images),
                              image_paths_json(stem_images), explanation, first_path(explanation_images),
                              image_paths_json(explanation_images), question_type, select_count);
          !done) {
        return std::unexpected(std::move(done.error()));
      }
      new_types.insert_or_assign(std::string(*id), QuestionTypeInfo{std::string(question_type), select_count});
    }
  }
  report(progress, 0.75f);

  // 12. Options; display order is the position in the whole array.
  std::unordered_map<std::string, std::vector<std::string>> new_correct;
  {
    auto statement = prepare(tx, kUpsertOption);
    if (!statement) return std::unexpected(std::move(statement.error()));
    std::int64_t position = 0;
    for (const json::value& option : *arrays->options) {
      auto id = required_text(option, "id", "option");
      if (!id) return std::unexpected(std::move(id.error()));
      auto question_id = required_text(option, "question_id", "option");
      if (!question_id) return std::unexpected(std::move(question_id.error()));
      const std::vector<std::string> option_images =
          resolve_image_refs(option, "image_paths", "image_path", images, code, version);
      const bool is_correct = json_flag(option, "is_correct");
      auto text = required_text(option, "text", "option");
      if (!text) return std::unexpected(std::move(text.error()));
      if (auto done = execute(*statement, *id, *question_id, *text, first_path(option_images),
                              image_paths_json(option_images), std::int64_t{is_correct ? 1 : 0}, position);
          !done) {
        return std::unexpected(std::move(done.error()));
      }
      ++position;
      if (is_correct) new_correct[std::string(*question_id)].emplace_back(*id);
    }
  }

  // 13. Changed answer keys: only questions known before and after whose new key suits their type.
  ImportOutcome outcome;
  for (auto& [question_id, correct] : new_correct) {
    sort_unique(correct);
    const auto new_type = new_types.find(question_id);
    const auto old_type = snapshot->types.find(question_id);
    if (new_type == new_types.end() || old_type == snapshot->types.end()) continue;
    if (!answer_count_fits(new_type->second, correct.size())) continue;
    const auto old_correct = snapshot->correct.find(question_id);
    const bool key_changed = old_correct == snapshot->correct.end() ? true : old_correct->second != correct;
    if (key_changed || old_type->second != new_type->second) outcome.changed_keys.emplace(question_id, correct);
  }

  // 14. Handouts.
  {
    auto statement = prepare(tx, kUpsertHandout);
    if (!statement) return std::unexpected(std::move(statement.error()));
    for (const HandoutRecord& handout : handouts) {
      if (auto done = execute(*statement, handout.id, handout.kind, handout.subtopic_id, handout.subject_id,
                              handout.title, handout.doc_path, handout.display_order, handout.hash);
          !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }
  report(progress, 0.95f);

  // 16. The installed version.
  {
    auto statement = prepare(tx, kUpsertBundleImported);
    if (!statement) return std::unexpected(std::move(statement.error()));
    const std::int64_t major = json_integer(data, "version_major").value_or(version);
    const std::int64_t minor = json_integer(data, "version_minor").value_or(0);
    if (auto done = execute(*statement, code, version, major, minor); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }

  outcome.exam_id = std::string(*exam_id);
  outcome.questions = arrays->questions->size();
  outcome.options = arrays->options->size();
  outcome.handouts = handouts.size();
  outcome.images = contents.images;
  outcome.files_reused = contents.files_reused;
  return outcome;
}

BundleResult<ImportOutcome> run_import_job(const store::StoreHandle& store, std::string code, std::int64_t version,
                                           BundleContents contents, ExamProgress progress) {
  using JobAnswer = BundleResult<ImportOutcome>;
  auto answer = store::run_store_job(
      store, [code = std::move(code), version, contents = std::move(contents),
              progress = std::move(progress)](Connection& tx) -> StoreResult<JobAnswer> {
        struct Guard {
          Connection& c;
          ~Guard() { store::job_rollback_guard(c); }
        } guard{tx};
        if (auto begun = tx.exec("BEGIN IMMEDIATE"); !begun) return JobAnswer(std::unexpected(store_failure(begun.error())));
        JobAnswer imported = import_bundle(tx, code, version, contents, progress);
        if (!imported) return imported;
        if (auto committed = tx.exec("COMMIT"); !committed) {
          return JobAnswer(std::unexpected(store_failure(committed.error())));
        }
        if (progress) progress(ExamPhase::Done, 1.0f);
        return imported;
      });
  if (!answer) return std::unexpected(store_failure(std::move(answer.error())));
  return std::move(*answer);
}

BundleResult<ImportOutcome> import_bundle_file(const store::StoreHandle& store, const std::filesystem::path& zip_path,
                                               std::string code, std::int64_t version, ExamProgress progress) {
  std::ifstream in(zip_path, std::ios::binary);
  if (!in) return std::unexpected(BundleError::io(zip_path.string() + ": " + std::strerror(errno)));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(BundleError::io("cannot read " + zip_path.string()));
  auto bundle = read_bundle(bytes, code, version);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  bytes.clear();
  bytes.shrink_to_fit();
  return run_import_job(store, std::move(code), version, std::move(bundle->contents), std::move(progress));
}

}  // namespace vexa::content
