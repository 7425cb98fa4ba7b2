// The quiz request bodies: typed records checked field by field before any store job runs.
//
// Each parser is a pure function of the JSON body. The start and answer parsers return the
// record or the reason of the first failing field in a fixed order ("body" for a body that is not
// an object or that carries a key the route does not know); the route layer answers the reason as
// 400 {"error": "invalid_field", "reason": reason}. Every id is checked with `base::is_valid_id` before
// it can reach SQL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::quiz {

struct QuizStartRequest {
  std::string mode;  // "practice" | "random" | "mock" | "mistakes"
  std::string exam_id;
  std::optional<std::string> subject_id;
  std::optional<std::string> topic_id;  // practice only
  std::vector<std::string> topic_ids;   // without repeats; empty for practice
  std::uint64_t length = 0;
  std::string pool = "all";
  std::string reveal = "each";  // always "end" for mock
  std::string slice = "freshest";
  bool replace = false;
  std::optional<std::uint64_t> duration_min;  // mock only (default 60)
  std::string source = "topic";
  std::optional<std::string> question_id;
  std::optional<std::string> from_session;
  bool operator==(const QuizStartRequest&) const = default;
};

struct QuizAnswerRequest {
  std::string id;
  std::uint64_t index = 0;
  std::optional<std::vector<std::string>> picks;  // without repeats
  bool submit = false;
  std::optional<bool> flagged;
  std::optional<std::int64_t> current;
  bool operator==(const QuizAnswerRequest&) const = default;
};

struct QuestionRef {
  enum class Kind { Quiz, Session, Mistake };
  Kind kind = Kind::Quiz;
  std::uint64_t index = 0;  // quiz and session only
  std::string id;           // quiz id, past session id or question id
  bool operator==(const QuestionRef&) const = default;
};

}  // namespace vexa::quiz
