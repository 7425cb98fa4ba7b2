// The writes of a bundle import into the content tables (exams, subjects, topics, subtopics,
// questions, question_options, handouts, bundles_imported), and the read of the answer keys the
// import compares against. The importer (importer.h) decides what is written; this unit only
// writes it.
//
// Everything runs inside the caller's open transaction and never commits or rolls back. Each
// per-record upsert is prepared once per import and run for every record; every upsert leaves its
// row active.
#pragma once

#include "vexa/content/bundle_data.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::content {

// A question's type and select count, compared to tell a changed key.
struct QuestionTypeInfo {
  std::string question_type;
  std::optional<std::int64_t> select_count;
  bool operator==(const QuestionTypeInfo&) const = default;
};

struct AnswerKeySnapshot {
  // Question id -> its correct option ids.
  std::unordered_map<std::string, std::vector<std::string>> correct;
  std::unordered_map<std::string, QuestionTypeInfo> types;
};

// The exam's questions as installed (those reached through their own topic and its subject),
// active or not: their correct option ids in the order read, and their type infos.
store::StoreResult<AnswerKeySnapshot> read_answer_keys(store::Connection& tx, std::string_view exam_id);

// Sets is_active = 0 on every subject, topic, subtopic, question, option and handout of the exam
// (six set-based statements).
store::StoreResult<void> deactivate_exam_content(store::Connection& tx, std::string_view exam_id);

struct ExamRow {
  std::string_view id;
  std::string_view code;
  std::string_view name;
  std::optional<std::string_view> description;
  std::int64_t display_order = 0;
  std::int64_t content_version = 0;
  std::string_view label_style;
  std::string_view allowed_question_types_json;
  std::optional<std::string_view> short_name;
};

// Upserts the exam row, active, updated now.
store::StoreResult<void> upsert_exam(store::Connection& tx, const ExamRow& exam);

// A subject, topic or subtopic: its parent is the exam, subject or topic; `extra` is the
// subject's llm_context, the topic's scope or the subtopic's description.
struct OutlineRow {
  std::string_view id;
  std::string_view parent_id;
  std::string_view name;
  std::optional<std::string_view> extra;
  std::int64_t display_order = 0;
};

struct QuestionRow {
  std::string_view id;
  std::string_view topic_id;
  std::optional<std::string_view> subtopic_id;
  std::string_view stem;
  std::optional<std::string_view> stem_image_path;
  std::optional<std::string> stem_image_paths_json;
  std::string_view explanation;
  std::optional<std::string_view> explanation_image_path;
  std::optional<std::string> explanation_image_paths_json;
  std::string_view question_type;
  std::optional<std::int64_t> select_count;
};

struct OptionRow {
  std::string_view id;
  std::string_view question_id;
  std::string_view text;
  std::optional<std::string_view> image_path;
  std::optional<std::string> image_paths_json;
  bool is_correct = false;
  std::int64_t display_order = 0;
};

// The per-record upserts: each prepared once per import and run for every record of its table
// (`write`).
class UpsertStatement {
 protected:
  explicit UpsertStatement(store::Statement statement) : statement_(std::move(statement)) {}
  store::Statement statement_;
};

class OutlineUpsert : UpsertStatement {
 public:
  enum class Table { Subjects, Topics, Subtopics };
  static store::StoreResult<OutlineUpsert> open(store::Connection& tx, Table table);
  store::StoreResult<void> write(const OutlineRow& row);

 private:
  using UpsertStatement::UpsertStatement;
};

class QuestionUpsert : UpsertStatement {
 public:
  static store::StoreResult<QuestionUpsert> open(store::Connection& tx);
  store::StoreResult<void> write(const QuestionRow& row);

 private:
  using UpsertStatement::UpsertStatement;
};

class OptionUpsert : UpsertStatement {
 public:
  static store::StoreResult<OptionUpsert> open(store::Connection& tx);
  store::StoreResult<void> write(const OptionRow& row);

 private:
  using UpsertStatement::UpsertStatement;
};

class HandoutUpsert : UpsertStatement {
 public:
  static store::StoreResult<HandoutUpsert> open(store::Connection& tx);
  store::StoreResult<void> write(const HandoutRecord& handout);

 private:
  using UpsertStatement::UpsertStatement;
};

// Records the installed version of the exam code, imported now.
store::StoreResult<void> record_bundle_imported(store::Connection& tx, std::string_view code,
                                                std::int64_t version, std::int64_t major, std::int64_t minor);

}  // namespace vexa::content
