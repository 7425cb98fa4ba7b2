// Reads of the installed content tables (exams, bundles_imported, subjects, topics, subtopics,
// questions, question_options, handouts) behind the installed-content readers
// (installed_content.h), which apply the fallbacks and build the views.
//
// Everything runs inside the caller's store job and transaction and only reads. A NULL or a value
// of another class where a text or an integer is required ends the read with the store's error.
#pragma once

#include "vexa/content/installed_content.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::content {

// Adds to `out` the questions of `ids` (distinct; at most kQuestionBatch) that join to a topic
// (their own, else their subtopic's) and a subject, then appends every option of those questions
// by display order then id. Image columns are read with `image_paths`; an unknown question type
// reads "single". Two statements, cached per batch size.
store::StoreResult<void> read_question_batch(store::Connection& connection,
                                             std::span<const std::string_view> ids, QuestionMap& out);

// An active exam with an imported bundle above version 0, as stored.
struct StoredExam {
  std::string id;
  std::string code;
  std::string name;
  std::optional<std::string> short_name;
  std::optional<std::string> label_style;
  std::int64_t display_order = 0;
  std::int64_t version = 0;
  std::int64_t major = 0;
  std::int64_t minor = 0;
};

// By display order then code.
store::StoreResult<std::vector<StoredExam>> read_installed_exams(store::Connection& connection);

// The exam codes of every imported bundle, whatever its version or its exam's state.
store::StoreResult<std::vector<std::string>> read_imported_exam_codes(store::Connection& connection);

// One (subject, topic, subtopic) of an exam's active outline with its active question counts.
// A topic without active subtopics comes once, without a subtopic.
struct OutlineCountRow {
  std::string subject_id;
  std::string subject_name;
  std::optional<std::string> quick_reference_id;  // the subject's first active quick reference
  std::string topic_id;
  std::string topic_name;
  std::int64_t topic_questions = 0;  // with the questions of its subtopics
  std::optional<std::string> subtopic_id;
  std::string subtopic_name;  // empty without a subtopic
  std::int64_t subtopic_questions = 0;
  std::optional<std::string> subtopic_handout_id;  // the subtopic's first active handout
};

// The exam's active subjects, topics and subtopics, each level by display order then name.
store::StoreResult<std::vector<OutlineCountRow>> read_outline_counts(store::Connection& connection,
                                                                     std::string_view exam_id);

}  // namespace vexa::content
