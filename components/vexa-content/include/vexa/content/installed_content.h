// The read side of the installed exam content: installed exams, the active exam, questions with
// their options, and question counts per subject, topic and subtopic.
//
// Everything runs inside the caller's store job and transaction and only reads. A database
// failure (including a NULL where a text is required) ends the operation with the store's error;
// malformed image lists, unknown question types or label styles and stale exam ids are no errors
// and have fallbacks.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::content {

struct QuestionOption {
  std::string id;
  std::string text;
  std::vector<std::string> images;
  bool is_correct = false;
  bool is_active = false;
  std::int64_t display_order = 0;
};

struct QuestionRecord {
  std::string id;
  std::string exam_id;
  std::string subject_id;
  std::string subject_name;
  std::string topic_id;  // the question's topic, else its subtopic's
  std::string topic_name;
  std::optional<std::string> subtopic_id;
  std::optional<std::string> subtopic_name;
  std::optional<std::string> handout_id;
  std::string type;  // "single" | "select_n" | "sata"
  std::optional<std::int64_t> select_count;
  std::string stem;
  std::vector<std::string> stem_images;
  std::string explanation;
  std::vector<std::string> explanation_images;
  bool is_active = false;
  std::vector<QuestionOption> options;  // every option, by display order then id
};

using QuestionMap = std::unordered_map<std::string, QuestionRecord>;

// Questions are read in batches of at most this many distinct ids (two statements per batch).
inline constexpr std::size_t kQuestionBatch = 400;

// One entry per distinct id whose question joins to a topic and a subject; inactive questions
// and options are included with their flags.
store::StoreResult<QuestionMap> load_questions(store::Connection& connection,
                                                const std::vector<std::string>& ids);

struct ExamSummary {
  std::string id;
  std::string code;
  std::string name;
  std::string short_name;    // the code when the stored short name is blank
  std::string label_style;   // "number" | "letter"
  bool pvp_enabled = false;  // listed in the device setting duelExams
  std::int64_t version = 0;
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t display_order = 0;
  bool operator==(const ExamSummary&) const = default;
};

// Active exams with an imported bundle above version 0, by display order then code.
store::StoreResult<std::vector<ExamSummary>> load_installed_exams(store::Connection& connection);

// The requested exam, else the active one, else the first; nothing for an empty list.
const ExamSummary* find_exam_or_default(const std::vector<ExamSummary>& exams,
                                        const std::optional<std::string>& requested,
                                        const std::optional<std::string>& active);

// find_exam_or_default over the installed exams and the device setting activeExamId.
store::StoreResult<std::optional<ExamSummary>> resolve_active_exam(
    store::Connection& connection, const std::optional<std::string>& requested);

// The JSON form of a summary, members in declared order.
json::object exam_summary_json(const ExamSummary& exam);

struct SubtopicCounts {
  std::string id;
  std::string name;
  std::int64_t questions = 0;
  std::optional<std::string> handout_id;
  bool has_handout = false;
};
struct TopicCounts {
  std::string id;
  std::string name;
  std::int64_t questions = 0;
  std::vector<SubtopicCounts> subtopics;
};
struct SubjectCounts {
  std::string id;
  std::string name;
  std::int64_t questions = 0;
  std::vector<TopicCounts> topics;
  std::optional<std::string> quick_reference_id;
};

store::StoreResult<std::vector<SubjectCounts>> question_counts(store::Connection& connection,
                                                                std::string_view exam_id);

// An image list: the strings of a JSON array text when there is at least one, else the single
// path when it is not empty, else nothing.
std::vector<std::string> image_paths(const std::optional<std::string>& list_json,
                                     const std::optional<std::string>& single);

}  // namespace vexa::content
