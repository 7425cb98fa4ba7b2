// Readers of the content tables that the quiz engine asks from: where a topic or subject sits,
// the active question candidates of a subject or topic, names, and active question counts.
//
// Everything runs inside the caller's store job and only reads.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::content {

// The subject of a topic of the exam; nothing when the topic is not the exam's.
store::StoreResult<std::optional<std::string>> topic_subject_in_exam(store::Connection& connection,
                                                                     std::string_view exam_id,
                                                                     std::string_view topic_id);
store::StoreResult<bool> subject_in_exam(store::Connection& connection, std::string_view exam_id,
                                         std::string_view subject_id);

struct QuestionCandidate {
  std::string question_id;
  std::string topic_id;
};
// The active questions of a subject (or of one of its topics), by id; a question without a topic
// of its own counts under its subtopic's topic.
store::StoreResult<std::vector<QuestionCandidate>> candidate_questions(
    store::Connection& connection, std::string_view subject_id, const std::optional<std::string>& topic_id);

enum class NamedTable { Subjects, Topics };
// The name of a subject or topic; nothing for an id no row has.
store::StoreResult<std::optional<std::string>> content_name(store::Connection& connection, NamedTable table,
                                                            std::string_view id);

// (subject id, active question count) of the exam's subjects with active questions, by subject
// display order then id.
store::StoreResult<std::vector<std::pair<std::string, std::int64_t>>> active_questions_by_subject(
    store::Connection& connection, std::string_view exam_id);

// (id, name) of the exam's subjects by display order then name; a column that is not text fails.
store::StoreResult<std::vector<std::pair<std::string, std::string>>> exam_subjects(store::Connection& connection,
                                                                                   std::string_view exam_id);

}  // namespace vexa::content
