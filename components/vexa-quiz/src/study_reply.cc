/*
 * Builds JSON error replies, with a code under "error" and, for a bad field, its name under
 * "reason", and reads the wall clock in milliseconds, which can step backwards.
 */
#include "vexa/quiz/study_reply.h"

#include <chrono>

namespace vexa::quiz {

StudyReply study_error_reply(std::uint16_t status, std::string_view code) {
  json::object body;
  body["error"] = code;
  return {status, std::move(body)};
}

StudyReply study_invalid_field_reply(std::string_view field) {
  json::object body;
  body["error"] = "invalid_field";
  body["reason"] = field;
  return {400, std::move(body)};
}

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vexa::quiz
