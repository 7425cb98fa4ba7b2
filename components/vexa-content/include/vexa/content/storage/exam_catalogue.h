// Reads of an exam's subjects and topics for the statistics screens: the topic catalogue (every
// topic of the exam's subjects, active or not, with the active flag of topic and subject), the
// active subjects, and the names of one subject or topic of the exam.
//
// Runs inside the caller's store job and only reads. A name that is not text fails the read.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::content {

struct CatalogueTopicRow {
  std::string topic_id;
  std::string topic_name;
  std::string subject_name;
  bool active = false;  // topic and subject both active
};

// By the subject's display order, then the topic's.
store::StoreResult<std::vector<CatalogueTopicRow>> read_catalogue_topics(store::Connection& connection,
                                                                         std::string_view exam_id);

struct CatalogueSubjectRow {
  std::string id;
  std::string name;
};

// The exam's active subjects by display order, then name.
store::StoreResult<std::vector<CatalogueSubjectRow>> read_active_subjects(store::Connection& connection,
                                                                          std::string_view exam_id);

// The name of a subject of the exam / of a topic of a subject of the exam.
store::StoreResult<std::optional<std::string>> subject_name_in_exam(store::Connection& connection,
                                                                   std::string_view subject_id,
                                                                   std::string_view exam_id);
store::StoreResult<std::optional<std::string>> topic_name_in_exam(store::Connection& connection,
                                                                 std::string_view topic_id,
                                                                 std::string_view exam_id);

}  // namespace vexa::content
