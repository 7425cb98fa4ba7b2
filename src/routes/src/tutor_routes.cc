// The tutor's routes that meet the local study data: the tutor's home with the exam it works on,
// the question beside a question-help chat, and asking about one question (the conversation is
// written locally, pushed with a sync run and confirmed on the backend before the chat opens).
#include "backend_reply.h"
#include "forwarded.h"
#include "quiz_bodies.h"
#include "route_fns.h"

#include "vexa/analytics/ask_question.h"
#include "vexa/account/backend_errors.h"
#include "vexa/tutor/question_help.h"

namespace vexa::routes {

namespace {

tutor::AskQuestion for_tutor(analytics::AskedQuestion asked) {
  return tutor::question_for_tutor(asked.question, asked.question_id, std::move(asked.picks),
                                   std::move(asked.explanation), std::move(asked.exam_code), std::move(asked.where),
                                   std::move(asked.label_style));
}

// Whether the backend has the conversation decides the reply; its body is not used.
RouteReply confirmation_reply(const account::ApiOutcome& outcome, const std::string& conversation_id) {
  if (!outcome) {
    return outcome.error().is(account::AccountError::Kind::SessionEnded) ? error_reply(401, "signed_out")
                                                                         : error_reply(503, "offline");
  }
  if (account::is_success(*outcome)) {
    json::object body;
    body["conversationId"] = conversation_id;
    return view_reply(std::move(body));
  }
  // Not on the backend yet: the stored conversation reaches it with a later sync run.
  if (account::classify_failure(*outcome).is(account::RefusalClass::not_found)) return error_reply(503, "offline");
  return backend_reply(outcome);
}

}  // namespace

asio::awaitable<RouteReply> tutor_home_route(RouteCall& call) {
  std::optional<std::string> exam = co_await active_exam_id(call);
  account::api::QueryPairs pairs;
  if (exam) pairs.emplace_back("exam", *exam);
  RouteReply reply =
      co_await forward_to_backend(call, account::api::path_with_query(account::api::kWebTutor, pairs), std::nullopt);
  if (reply.status != 200) co_return reply;
  reply.body.as_object()["examId"] = exam ? json::value(*exam) : json::value(nullptr);
  co_return reply;
}

asio::awaitable<RouteReply> ask_question_route(RouteCall& call) {
  std::optional<quiz::QuestionRef> ref = parse_ask_question(call.body);
  if (!ref) co_return error_reply(404, "not_found");
  std::string back = back_path(*ref);
  auto job = [ref = *ref, now = call.now()](store::Connection& c) -> store::StoreResult<json::value> {
    auto asked = analytics::ask_question_view(c, ref, now);
    if (!asked) return std::unexpected(asked.error());
    if (!*asked) return json::value(nullptr);
    return json::value(for_tutor(std::move(**asked)).question);
  };
  auto question = co_await run_route_job(call, std::move(job));
  if (!question) co_return failed_reply();
  json::object body;
  body["question"] = std::move(*question);
  body["back"] = std::move(back);
  co_return view_reply(std::move(body));
}

asio::awaitable<RouteReply> tutor_ask_route(RouteCall& call) {
  std::optional<quiz::QuestionRef> ref = parse_question_ref(call.body);
  if (!ref) co_return invalid_field_reply("source");
  auto job = [ref = *ref, now = call.now()](store::Connection& c) -> store::StoreResult<std::optional<std::string>> {
    auto asked = analytics::ask_question_view(c, ref, now);
    if (!asked) return std::unexpected(asked.error());
    if (!*asked) return std::optional<std::string>();
    auto id = tutor::open_question_help(c, for_tutor(std::move(**asked)), now);
    if (!id) return std::unexpected(id.error());
    return std::optional<std::string>(std::move(*id));
  };
  auto opened = co_await run_route_write_job(call, std::move(job));
  if (!opened) co_return failed_reply();
  if (!*opened) co_return error_reply(404, "not_found");
  const std::string conversation_id = std::move(**opened);

  // The push's outcome is not looked at: the confirmation below tells whether it arrived.
  co_await call.run_sync();
  account::BackendRequest confirm = account::BackendRequest::get(
      account::api::path_with_query(account::api::kWebTutorConversation, {{"id", conversation_id}}));
  auto confirmed = co_await account::send(*call.account, std::move(confirm));
  co_return confirmation_reply(confirmed, conversation_id);
}

}  // namespace vexa::routes
