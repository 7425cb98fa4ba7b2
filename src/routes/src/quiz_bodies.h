// The quiz routes' request bodies: pure readers that build the quiz engine's typed requests.
//
// The start and answer readers return the request or the reason of the first failing member in a
// fixed order ("body" for a body that is not an object or that carries a key the route does not
// know); the route answers the reason as 400 {"error": "invalid_field", "reason": reason}. Every
// id is checked with `base::is_valid_id` before it can reach SQL.
#pragma once

#include "vexa/base/json.h"
#include "vexa/quiz/guided.h"
#include "vexa/quiz/quiz_request.h"

#include <expected>
#include <optional>
#include <string>

namespace vexa::routes {

// Reason texts are the body's member names, or "body".
std::expected<quiz::QuizStartRequest, std::string> parse_quiz_start(const json::value& body);
std::expected<quiz::QuizAnswerRequest, std::string> parse_quiz_answer(const json::value& body);

// The answer to a guided quiz, from a body `parse_quiz_answer` accepted (the same rules, without
// reasons): picks keep their order and repeats, members left out stay out. Nothing for a body
// the answer reader refuses.
std::optional<quiz::GuidedAnswerRequest> parse_guided_answer(const json::value& body);

// "local/ask/question": nothing means 404 not_found.
std::optional<quiz::QuestionRef> parse_ask_question(const json::value& body);
// "/quiz/<id>", "/quiz/session/<id>" or "/review/mistakes?q=<id>".
std::string back_path(const quiz::QuestionRef& ref);
// "/api/vexa/tutor/ask": nothing means 400 invalid_field with reason "source".
std::optional<quiz::QuestionRef> parse_question_ref(const json::value& body);

// "/api/vexa/quiz/resume" {sessionId (1 to 160 bytes), replace?}: replace missing or null means
// false; nothing (400 invalid_body) otherwise.
struct ResumeBody {
  std::string session_id;
  bool replace = false;
};
std::optional<ResumeBody> parse_resume_body(const json::value& body);

}  // namespace vexa::routes
