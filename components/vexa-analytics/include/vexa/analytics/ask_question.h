// The question a learner asks the tutor about, found where the learner met it: an item of a quiz
// on this computer, an answer of a past session, or a question of the mistakes list. A question
// whose answer key the learner has not seen yet is never handed on.
//
// Both reads run inside one store job and only read. The result is what the tutor's question help
// is built from (the question as stored for the screen, the learner's picks, the explanation, a
// short location label and the exam's code and label style); the caller hands it to the tutor.
#pragma once

#include "vexa/base/json.h"
#include "vexa/quiz/quiz_request.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::analytics {

using store::Connection;
using store::StoreResult;

struct AskedQuestion {
  std::string question_id;
  json::value question;  // the question object (stem, type, options with "isCorrect", images)
  std::vector<std::string> picks;
  std::string explanation;
  std::string where;        // "Topic", or "Subject · Topic" for a mistake
  std::string exam_code;
  std::string label_style;
};

// The view "local/quiz" shows for a local session; none for an unknown or abandoned session or
// one whose exam is not installed.
StoreResult<std::optional<json::object>> quiz_view_by_id(Connection& connection, std::string_view quiz_id,
                                                         std::int64_t now);

// The source is a quiz item (quiz session id and item index), a past answer (session id and
// answer index) or a mistake (question id). None when the source names nothing that may be shown: no such session, an index out of range,
// a key still hidden, an unanswered item, a question that is no longer a mistake, an exam that is
// not installed.
StoreResult<std::optional<AskedQuestion>> ask_question_view(Connection& connection, const quiz::QuestionRef& source,
                                                            std::int64_t now);

}  // namespace vexa::analytics
