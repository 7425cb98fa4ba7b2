// Typed requests written as JSON text in tests: each member maps to its field one to one,
// without the route layer's checks and normalisations (those are the route layer's own tests).
#pragma once

#include "vexa/base/json.h"
#include "vexa/quiz/quiz_request.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vexa::quiz::testing {

namespace request_detail {
// Throws on malformed text or a non-object, so a mistyped request stops the test instead of
// passing on as an empty one. The object is returned by value because the parsed document ends
// with this call.
inline json::object object_of(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v || !v->is_object()) throw std::runtime_error("bad test request: " + std::string(text));
  return v->get_object();
}
// A missing key, a null and a value of another type all give nullopt, so `"mode":7` ends up as the
// caller's fallback.
inline std::optional<std::string> text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}
// A null pointer or a non-array gives an empty list.
inline std::vector<std::string> texts(const json::value* v) {
  std::vector<std::string> out;
  if (v != nullptr && v->is_array()) {
    for (const json::value& e : v->get_array()) out.emplace_back(e.as_string());
  }
  return out;
}
}  // namespace request_detail

inline QuizStartRequest start_request(std::string_view body) {
  using namespace request_detail;
  const json::object o = object_of(body);
  QuizStartRequest r;
  r.mode = text(o, "mode").value_or("");
  r.exam_id = text(o, "examId").value_or("");
  r.subject_id = text(o, "subjectId");
  r.topic_id = text(o, "topicId");
  r.topic_ids = texts(o.if_contains("topicIds"));
  // Numbers and flags are assigned only when their key is present; otherwise the field keeps the
  // value the request type starts with.
  if (const json::value* v = o.if_contains("length")) r.length = v->to_number<std::uint64_t>();
  // Falling back to the field itself keeps the default declared in the request type, so it isn't
  // repeated here.
  r.pool = text(o, "pool").value_or(r.pool);
  r.reveal = text(o, "reveal").value_or(r.reveal);
  r.slice = text(o, "slice").value_or(r.slice);
  if (const json::value* v = o.if_contains("replace")) r.replace = v->as_bool();
  if (const json::value* v = o.if_contains("durationMin")) r.duration_min = v->to_number<std::uint64_t>();
  r.source = text(o, "source").value_or(r.source);
  r.question_id = text(o, "questionId");
  r.from_session = text(o, "fromSession");
  return r;
}

inline QuizAnswerRequest answer_request(std::string_view body) {
  using namespace request_detail;
  const json::object o = object_of(body);
  QuizAnswerRequest r;
  r.id = text(o, "id").value_or("");
  if (const json::value* v = o.if_contains("index")) r.index = v->to_number<std::uint64_t>();
  // The presence test matters: without the key `picks` stays as constructed, while `[]` or null
  // assigns an empty list.
  if (const json::value* v = o.if_contains("picks")) r.picks = texts(v);
  if (const json::value* v = o.if_contains("submit")) r.submit = v->as_bool();
  if (const json::value* v = o.if_contains("flagged")) r.flagged = v->as_bool();
  // Read as signed, unlike `index`, so a negative position can be written in a test.
  if (const json::value* v = o.if_contains("current")) r.current = v->to_number<std::int64_t>();
  return r;
}

}  // namespace vexa::quiz::testing
