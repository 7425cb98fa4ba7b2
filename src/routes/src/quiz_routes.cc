// The quiz routes: the local quiz view with its guided branch, start, answer, finish, abandon,
// resume, bookmarks and starred sessions. Bodies become the quiz engine's typed requests here;
// its outcomes become replies here. An id that no local session answers goes on to the
// backend's guided quiz.
#include "backend_reply.h"
#include "quiz_bodies.h"
#include "route_fns.h"

#include "vexa/base/ids.h"
#include "vexa/progress/study_day.h"
#include "vexa/content/storage/exam_content.h"
#include "vexa/quiz/finish.h"
#include "vexa/quiz/guided.h"
#include "vexa/quiz/quiz.h"
#include "vexa/quiz/resume.h"
#include "vexa/routes/body_readers.h"

#include <type_traits>
#include <variant>

namespace vexa::routes {

namespace {

// Always false but dependent on T, so the last branch of each visitor below compiles only while no
// outcome type falls through to it. A new alternative in an engine's variant needs its own branch
// here.
template <class>
inline constexpr bool kNoSuchOutcome = false;

// {key: id}
RouteReply id_reply(std::string_view key, const std::string& id) {
  json::object body;
  body[key] = id;
  return view_reply(std::move(body));
}

// An active quiz in the way is not sent as an error: the reply has the same shape as a created
// one, and only the key, "activeId" instead of "id", tells them apart.
RouteReply reply_of_start(const quiz::StartOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> RouteReply {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, quiz::StartCreated>) return id_reply("id", o.id);
        else if constexpr (std::is_same_v<T, quiz::StartActiveExists>) return id_reply("activeId", o.id);
        else if constexpr (std::is_same_v<T, quiz::StartNotFound>) return error_reply(404, "not_found");
        else if constexpr (std::is_same_v<T, quiz::StartEmptyPool>) return error_reply(409, "empty_pool");
        else static_assert(kNoSuchOutcome<T>);
      },
      outcome);
}

// Nothing for an id that is no active local session (the guided quiz answers it).
std::optional<RouteReply> reply_of_answer(const quiz::AnswerOutcome& outcome) {
  // The empty optional is a signal to the route, not a failure. Every other outcome is final, so a
  // locked or late answer is never passed on to the backend.
  return std::visit(
      [](const auto& o) -> std::optional<RouteReply> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, quiz::Answered>) {
          json::object body;
          // The item key is always sent, as null when there is nothing to show, so the client need
          // not test for a missing member.
          body["item"] = o.item ? json::value(*o.item) : json::value(nullptr);
          return view_reply(std::move(body));
        } else if constexpr (std::is_same_v<T, quiz::AnswerNotLocal>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, quiz::AnswerInvalidField>) {
          return invalid_field_reply(o.reason);
        } else if constexpr (std::is_same_v<T, quiz::AnswerLocked>) {
          return error_reply(409, "locked");
        } else if constexpr (std::is_same_v<T, quiz::AnswerTimeUp>) {
          return error_reply(409, "time_up");
        } else if constexpr (std::is_same_v<T, quiz::AnswerMoved>) {
          return error_reply(409, "moved");
        } else {
          static_assert(kNoSuchOutcome<T>);
        }
      },
      outcome);
}

// Uses the same two keys as a start, so a client can handle both replies alike. Having no
// questions to resume is reported with the code of an empty pool.
RouteReply reply_of_resume(const quiz::ResumeOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> RouteReply {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, quiz::Resumed>) return id_reply("id", o.id);
        else if constexpr (std::is_same_v<T, quiz::ResumeActiveExists>) return id_reply("activeId", o.id);
        else if constexpr (std::is_same_v<T, quiz::ResumeNotFound>) return error_reply(404, "not_found");
        else if constexpr (std::is_same_v<T, quiz::ResumeNoQuestions>) return error_reply(409, "empty_pool");
        else if constexpr (std::is_same_v<T, quiz::ResumeTooLarge>) return error_reply(409, "too_large");
        else static_assert(kNoSuchOutcome<T>);
      },
      outcome);
}

// Nothing for an id that is no local session (the guided quiz answers it).
std::optional<RouteReply> reply_of_view(quiz::QuizViewOutcome outcome) {
  // The outcome is passed as an rvalue so that the finished view can be moved into the reply. A
  // moved session is answered here and does not fall through to the guided quiz.
  return std::visit(
      [](auto&& o) -> std::optional<RouteReply> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, quiz::QuizViewShown>) return view_reply(std::move(o.view));
        else if constexpr (std::is_same_v<T, quiz::QuizViewMoved>) return error_reply(409, "moved");
        else if constexpr (std::is_same_v<T, quiz::QuizViewNotLocal>) return std::nullopt;
        else static_assert(kNoSuchOutcome<T>);
      },
      std::move(outcome));
}

// The guided branch of "local/quiz": no local session answers the id. The codes of the imported
// bundles decide whether the quiz's pictures can be served locally; a failed read only means
// they stay remote.
asio::awaitable<RouteReply> guided_quiz_view(RouteCall& call, std::string id) {
  // An id that is not a UUID ends here with 404, before a store job or a request to the backend is
  // spent on it.
  if (!base::is_uuid_text(id)) co_return error_reply(404, "not_found");
  auto job = [](store::Connection& c) { return content::read_imported_exam_codes(c); };
  auto codes = co_await run_route_job(call, std::move(job));
  // When the read fails the list is simply empty and the quiz is still fetched.
  std::vector<std::string> imported = codes ? std::move(*codes) : std::vector<std::string>{};
  co_return backend_reply(co_await quiz::fetch_guided_quiz(*call.account, std::move(id), std::move(imported)));
}

// The body's "id": 1 to 64 bytes.
std::optional<std::string> session_id_of(const json::value& body) { return body_str(body, "id"); }

}  // namespace

// The local store is asked first, and only an id it does not know goes to the backend. A failed
// store job stops with the failed reply, since it does not show that the session is absent.
asio::awaitable<RouteReply> quiz_view_route(RouteCall& call) {
  auto id = body_str(call.body, "id");
  if (!id) co_return invalid_field_reply("id");
  // The id is copied into the job, not moved, because the guided branch below still needs it.
  auto job = [id = *id, now = call.now()](store::Connection& c) { return quiz::local_quiz_view(c, id, now); };
  auto outcome = co_await run_route_job(call, std::move(job));
  if (!outcome) co_return failed_reply();
  if (auto reply = reply_of_view(std::move(*outcome))) co_return std::move(*reply);
  co_return co_await guided_quiz_view(call, *id);
}

asio::awaitable<RouteReply> quiz_start_route(RouteCall& call) {
  auto request = parse_quiz_start(call.body);
  // The error is the name of the first member that failed and goes to the client as the reason.
  if (!request) co_return invalid_field_reply(request.error());
  // The checked request is moved into the job, which then owns all that it reads. One time value
  // is taken here for the whole start.
  auto job = [request = std::move(*request), now = call.now()](store::Connection& c) {
    return quiz::start_quiz(c, request, now, c.rng());
  };
  auto outcome = co_await run_route_write_job(call, std::move(job));
  if (!outcome) co_return failed_reply();
  co_return reply_of_start(*outcome);
}

// Tries the local session first and falls back to the guided quiz only when reply_of_answer
// returns nothing.
asio::awaitable<RouteReply> quiz_answer_route(RouteCall& call) {
  auto request = parse_quiz_answer(call.body);
  if (!request) co_return invalid_field_reply(request.error());
  auto job = [request = std::move(*request), now = call.now()](store::Connection& c) {
    return quiz::answer_quiz(c, request, now);
  };
  auto outcome = co_await run_route_job(call, std::move(job));
  if (!outcome) co_return failed_reply();
  if (auto reply = reply_of_answer(*outcome)) co_return std::move(*reply);
  // The body is read a second time because the first request was moved into the job, and because
  // the guided form keeps details that the first drops: picks of a, b, a reach the backend as
  // sent, not as a, b.
  auto guided = parse_guided_answer(call.body);
  if (!guided) co_return invalid_body_reply();  // never: the body passed the answer's checks above
  co_return backend_reply(co_await quiz::guided_answer(*call.account, std::move(*guided)));
}

// The result has three cases, tested in order: a view means the session was finished here, moved
// means a conflict, and neither means that the id is not a local session.
asio::awaitable<RouteReply> quiz_finish_route(RouteCall& call) {
  auto id = session_id_of(call.body);
  if (!id) co_return invalid_field_reply("id");
  const std::int64_t now = call.now();
  // The study date is derived from the same clock reading that is passed as now, so the two cannot
  // fall on different sides of midnight.
  auto job = [id = *id, date = progress::local_date_text(now), now](store::Connection& c) {
    return quiz::finish_quiz(c, id, date, now);
  };
  auto result = co_await run_route_job(call, std::move(job));
  if (!result) co_return failed_reply();
  if (result->view) co_return view_reply(std::move(*result->view));
  if (result->moved) co_return error_reply(409, "moved");
  // No local session: the backend finishes the guided quiz, and a sync run brings its rows.
  RouteReply reply = backend_reply(co_await quiz::guided_finish(*call.account, *id, body_text_any(call.body, "tz")));
  // The sync is started only after the backend accepted the finish. With any other status there
  // are no new rows to bring, and the backend's reply is returned as it is.
  if (reply.status == 200) call.spawn_sync_run();
  co_return reply;
}

// The job answers with a plain yes or no: yes ends the request, and no hands the id to the
// backend. A failed job does neither, so a store error cannot abandon a guided quiz by mistake.
asio::awaitable<RouteReply> quiz_abandon_route(RouteCall& call) {
  auto id = session_id_of(call.body);
  if (!id) co_return invalid_field_reply("id");
  auto job = [id = *id, now = call.now()](store::Connection& c) { return quiz::abandon_quiz_job(c, id, now); };
  auto abandoned = co_await run_route_job(call, std::move(job));
  if (!abandoned) co_return failed_reply();
  if (*abandoned) co_return ok_reply();
  co_return backend_reply(co_await quiz::guided_abandon(*call.account, *id));
}

// There is no guided fallback here: a session that the engine cannot find is answered with 404 by
// reply_of_resume.
asio::awaitable<RouteReply> quiz_resume_route(RouteCall& call) {
  auto request = parse_resume_body(call.body);
  if (!request) co_return invalid_body_reply();
  auto job = [request = std::move(*request), now = call.now()](store::Connection& c) {
    // The replace flag is passed on unchanged, and the engine decides what it means for a quiz
    // that is already active.
    return quiz::resume_remote_session(c, request.session_id, request.replace, now, c.rng());
  };
  auto outcome = co_await run_route_write_job(call, std::move(job));
  // A store failure is not a missing row: it answers like every other failed store job.
  if (!outcome) co_return failed_reply();
  co_return reply_of_resume(*outcome);
}

// The wanted state is sent explicitly in "on" and not flipped, so repeating a request asks for the
// same state again. The question id is checked first and is the reason given when both members are
// bad.
asio::awaitable<RouteReply> bookmark_route(RouteCall& call) {
  auto question_id = body_str(call.body, "questionId");
  if (!question_id) co_return invalid_field_reply("questionId");
  auto on = body_bool(call.body, "on");
  if (!on) co_return invalid_field_reply("on");
  auto job = [id = *question_id, on = *on, now = call.now()](store::Connection& c) {
    return quiz::toggle_bookmark(c, id, on, now);
  };
  co_return reply_of_found(co_await run_route_job(call, std::move(job)));
}

// Same order of checks as the bookmark route: id, then "on". Both values are copied into the job,
// and reply_of_found turns its result into the reply.
asio::awaitable<RouteReply> session_star_route(RouteCall& call) {
  auto id = body_str(call.body, "id");
  if (!id) co_return invalid_field_reply("id");
  auto on = body_bool(call.body, "on");
  if (!on) co_return invalid_field_reply("on");
  auto job = [id = *id, on = *on, now = call.now()](store::Connection& c) { return quiz::star_session(c, id, on, now); };
  co_return reply_of_found(co_await run_route_write_job(call, std::move(job)));
}

}  // namespace vexa::routes
