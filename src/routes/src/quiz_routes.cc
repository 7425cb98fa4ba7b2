// The quiz routes: the local quiz view with its guided branch, start, answer, bookmarks and
// starred sessions. The quiz engine does the work; these functions check bodies, run its jobs
// and turn outcomes into replies.
#include "route_fns.h"

#include "vexa/store/row_store.h"
#include "vexa/routes/body_readers.h"
#include "vexa/routes/guided.h"
#include "vexa/content/installed_content.h"
#include "vexa/quiz/finish.h"
#include "vexa/quiz/quiz.h"
#include "vexa/quiz/resume.h"

namespace vexa::routes {

namespace {


// The codes of the imported bundles, in the order the query answers them; a failure counts as
// none (the guided body is then answered without a map entry).
store::StoreResult<std::vector<std::string>> installed_exam_codes(store::Connection& connection) {
  auto stmt = connection.prepare("SELECT exam_code FROM bundles_imported");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> codes;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto code = stmt->column_text(0);
    if (!code) return std::unexpected(code.error());
    codes.emplace_back(*code);
  }
  return codes;
}

// The guided branch of "local/quiz": no local session answers the id.
asio::awaitable<RouteReply> guided_quiz_view(RouteCall& call, std::string id) {
  auto codes_job = [](store::Connection& c) { return installed_exam_codes(c); };
  auto codes = co_await run_route_job(call, std::move(codes_job));
  std::vector<std::string> installed = codes ? std::move(*codes) : std::vector<std::string>{};
  if (!is_uuid(id)) co_return error_reply(404, "not_found");
  auto outcome = co_await guided_request(call, "/v1/web-quiz?id=" + id, std::nullopt);
  RouteReply reply = guided_reply(outcome);
  if (reply.status != 200 || !reply.body.is_object()) co_return reply;
  json::object& body = reply.body.get_object();
  body.stable_erase("access");
  const json::value* exam = body.if_contains("exam");
  const json::value* code = exam && exam->is_object() ? exam->get_object().if_contains("code") : nullptr;
  if (code != nullptr && code->is_string()) {
    const std::string c(code->get_string());
    for (const std::string& have : installed) {
      if (have == c) {
        // Asset URLs stay as the backend signed them until the content store can serve the
        // exam's local copies.
        record_guided_quiz(id, c);
        break;
      }
    }
  }
  co_return reply;
}

}  // namespace

asio::awaitable<RouteReply> quiz_view_route(RouteCall& call) {
  auto id = body_str(call.body, "id");
  if (!id) co_return invalid_field_reply("id");
  auto job = [id = *id, now = call.now()](store::Connection& c) { return quiz::local_quiz_view(c, id, now); };
  auto view = co_await run_route_job(call, std::move(job));
  if (!view) co_return failed_reply();
  if (!*view) co_return co_await guided_quiz_view(call, *id);
  json::object& v = **view;
  const json::value* moved = v.if_contains("moved");
  if (moved != nullptr && moved->is_bool() && moved->get_bool() && !v.contains("id")) co_return error_reply(409, "moved");
  co_return view_reply(std::move(v));
}

asio::awaitable<RouteReply> quiz_start_route(RouteCall& call) {
  // Body checks and the write job are the engine's; the wait happens on the blocking pool.
  auto op = [store = call.store, body = call.body, clock = quiz::Clock(call.deps->now_ms)]() {
    return quiz::run_quiz_start(store, body, clock);
  };
  co_return from_study_reply(co_await app::run_blocking(*call.deps->blocking, call.exec, std::move(op)));
}

asio::awaitable<RouteReply> quiz_answer_route(RouteCall& call) {
  auto request = quiz::parse_quiz_answer(call.body);
  if (!request) co_return invalid_field_reply(request.error());
  auto job = [request = std::move(*request), clock = quiz::Clock(call.deps->now_ms)](store::Connection& c) {
    return quiz::answer_quiz(c, request, clock);
  };
  auto outcome = co_await run_route_job(call, std::move(job));
  if (auto reply = quiz::answer_reply(outcome)) co_return from_study_reply(std::move(*reply));
  // Not a local active session: the backend's guided quiz.
  auto guided = co_await guided_request(call, "/v1/web-quiz-answer", call.body);
  co_return guided_reply(guided);
}

asio::awaitable<RouteReply> bookmark_route(RouteCall& call) {
  auto op = [store = call.store, body = call.body, clock = quiz::Clock(call.deps->now_ms)]() {
    return quiz::run_bookmark(store, body, clock);
  };
  co_return from_study_reply(co_await app::run_blocking(*call.deps->blocking, call.exec, std::move(op)));
}

namespace {

std::int64_t floor_second(std::int64_t ms) {
  std::int64_t s = ms / 1000;
  if (ms % 1000 < 0) --s;
  return s * 1000;
}

// A JSON number as an integer, any fraction dropped; anything else 0.
std::int64_t number_or_zero(const json::value* v) {
  if (v == nullptr) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return v->get_uint64() > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v->get_uint64());
  if (v->is_double()) {
    const double d = v->get_double();
    if (!(d == d)) return 0;
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

// Stars or unstars a finished session row of an installed exam; false when there is none.
store::StoreResult<bool> star_session_job(store::Connection& c, const std::string& id, bool on, std::int64_t now) {
  auto row = store::get_row(c, "sessions", id);
  if (!row) return std::unexpected(row.error());
  if (!*row || !(*row)->data.is_object()) return false;
  const json::object& data = (*row)->data.get_object();
  const json::value* finished = data.if_contains("finished");
  if (finished == nullptr || !finished->is_bool() || !finished->get_bool()) return false;
  const json::value* exam_id = data.if_contains("examId");
  const std::string exam = exam_id && exam_id->is_string() ? std::string(exam_id->get_string()) : std::string();
  auto exams = content::load_installed_exams(c);
  if (!exams) return std::unexpected(exams.error());
  bool installed = false;
  for (const auto& e : *exams) installed = installed || e.id == exam;
  if (!installed) return false;
  const json::value* starred = data.if_contains("starred");
  const bool current = starred != nullptr && starred->is_bool() && starred->get_bool();
  if (current == on) return true;
  json::object change = data;
  change["starred"] = on;
  change["updatedAt"] = std::max(floor_second(now), floor_second(number_or_zero(data.if_contains("updatedAt"))) + 1000);
  auto written = store::upsert_row_merged(c, "sessions", id, change);
  if (!written) return std::unexpected(written.error());
  return true;
}

}  // namespace

asio::awaitable<RouteReply> session_star_route(RouteCall& call) {
  auto id = body_str(call.body, "id");
  if (!id) co_return invalid_field_reply("id");
  auto on = body_bool(call.body, "on");
  if (!on) co_return invalid_field_reply("on");
  auto job = [id = *id, on = *on, now = call.now()](store::Connection& c) { return star_session_job(c, id, on, now); };
  auto flag = co_await run_route_write_job(call, std::move(job));
  if (!flag) co_return failed_reply();
  if (!*flag) co_return error_reply(404, "not_found");
  co_return ok_reply();
}

}  // namespace vexa::routes

namespace vexa::routes {

asio::awaitable<RouteReply> quiz_finish_route(RouteCall& call) {
  auto id = quiz::parse_session_id_body(call.body);
  if (!id) co_return from_study_reply(std::move(id.error()));
  const std::int64_t now = call.now();
  auto job = [id = *id, date = local_date_of(now), now](store::Connection& c) {
    return quiz::finish_quiz(c, id, date, now);
  };
  auto result = co_await run_route_job(call, std::move(job));
  if (auto reply = quiz::finish_reply(result)) co_return from_study_reply(std::move(*reply));
  // No local session: the backend finishes the guided quiz.
  json::object body;
  body["id"] = *id;
  if (auto tz = body_text_any(call.body, "tz")) body["tz"] = *tz;
  auto guided = co_await guided_request(call, "/v1/web-quiz-finish", json::value(std::move(body)));
  co_return guided_reply(guided);
}

asio::awaitable<RouteReply> quiz_abandon_route(RouteCall& call) {
  auto id = quiz::parse_session_id_body(call.body);
  if (!id) co_return from_study_reply(std::move(id.error()));
  auto job = [id = *id, now = call.now()](store::Connection& c) { return quiz::abandon_quiz_job(c, id, now); };
  auto result = co_await run_route_job(call, std::move(job));
  if (auto reply = quiz::abandon_reply(result)) co_return from_study_reply(std::move(*reply));
  json::object body;
  body["id"] = *id;
  auto guided = co_await guided_request(call, "/v1/web-quiz-abandon", json::value(std::move(body)));
  co_return guided_reply(guided);
}

asio::awaitable<RouteReply> quiz_resume_route(RouteCall& call) {
  auto request = quiz::parse_resume_request(call.body);
  if (!request) co_return from_study_reply(std::move(request.error()));
  auto job = [request = std::move(*request), now = call.now()](store::Connection& c) {
    return quiz::resume_remote_session(c, request.session_id, request.replace, now, c.rng());
  };
  auto outcome = co_await run_route_write_job(call, std::move(job));
  co_return from_study_reply(quiz::resume_reply(outcome));
}

}  // namespace vexa::routes
