// Settings, first run, setup and the active exam: the synced settings object as the settings
// screen shows it and its changes, and this device's first-run state and exam choice.
#include "route_fns.h"

#include "vexa/store/row_store.h"
#include "vexa/routes/body_readers.h"
#include "vexa/content/installed_content.h"
#include "vexa/progress/settings.h"
#include "vexa/quiz/study_readers.h"

namespace vexa::routes {

using quiz::load_user_settings;

asio::awaitable<RouteReply> settings_route(RouteCall& call) {
  auto job = [](store::Connection& connection) -> store::StoreResult<json::value> {
    auto settings = load_user_settings(connection);
    if (!settings) return std::unexpected(settings.error());
    // The row id and two members kept per device are not settings the screen shows.
    for (std::string_view key : {"id", "activeExamId", "avatarLocalPath"}) settings->stable_erase(key);
    json::object wrapped;
    wrapped["settings"] = std::move(*settings);
    return json::value(std::move(wrapped));
  };
  co_return reply_of_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> first_run_route(RouteCall& call) {
  auto job = [](store::Connection& connection) -> store::StoreResult<bool> {
    for (std::string_view key : {"firstRunDone", "setupDone"}) {
      auto value = store::get_device_setting(connection, key);
      if (!value) return std::unexpected(value.error());
      if (*value) return true;
    }
    return false;
  };
  auto done = co_await run_route_job(call, std::move(job));
  if (!done) co_return failed_reply();
  json::object body;
  body["done"] = *done;
  co_return view_reply(std::move(body));
}

asio::awaitable<RouteReply> setup_done_route(RouteCall& call) {
  auto job = [](store::Connection& connection) -> store::StoreResult<void> {
    return store::set_device_setting(connection, "setupDone", std::string_view("1"));
  };
  co_return reply_of_done(co_await run_route_write_job(call, std::move(job)));
}

namespace {

// The exam chosen on another device becomes this device's active exam: when the synced settings
// carry activeExamCode and an installed exam has that code.
store::StoreResult<void> adopt_active_exam_code(store::Connection& connection) {
  auto settings = load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  const json::value* code = settings->if_contains("activeExamCode");
  if (code == nullptr || !code->is_string()) return {};
  auto exams = content::load_installed_exams(connection);
  if (!exams) return std::unexpected(exams.error());
  for (const content::ExamSummary& exam : *exams) {
    if (exam.code == code->get_string()) return store::set_device_setting(connection, "activeExamId", std::string_view(exam.id));
  }
  return {};
}

}  // namespace

asio::awaitable<RouteReply> first_run_done_route(RouteCall& call) {
  auto job = [](store::Connection& connection) -> store::StoreResult<void> {
    if (auto set = store::set_device_setting(connection, "firstRunDone", std::string_view("1")); !set) return set;
    return adopt_active_exam_code(connection);
  };
  co_return reply_of_done(co_await run_route_write_job(call, std::move(job)));
}

asio::awaitable<RouteReply> active_exam_route(RouteCall& call) {
  auto exam = body_str(call.body, "exam");
  if (!exam) co_return invalid_body_reply();
  auto job = [exam = *exam, now = call.now()](store::Connection& c) { return progress::set_active_exam(c, exam, now); };
  auto found = co_await run_route_write_job(call, std::move(job));
  if (!found) co_return failed_reply();
  if (!*found) co_return error_reply(404, "not_found");
  co_return ok_reply();
}

asio::awaitable<RouteReply> settings_save_route(RouteCall& call) {
  auto request = progress::parse_settings_request(call.body);
  if (!request) co_return from_study_reply(std::move(request.error()));
  const std::int64_t now = call.now();
  if (request->reset && !call.account->reauthenticated_within(progress::kResetAuthWindowMs, now)) {
    co_return error_reply(403, "reauth_required");
  }
  auto job = [fields = std::move(request->fields), reset = request->reset, now](store::Connection& c) {
    return progress::save_settings(c, fields, reset, now);
  };
  auto saved = co_await run_route_write_job(call, std::move(job));
  if (!saved) co_return failed_reply();
  // The changed row goes out with the next sync run; the background run after a save starts
  // here once the sync engine is part of the build.
  co_return ok_reply();
}

asio::awaitable<RouteReply> handout_active_route(RouteCall&) {
  // The audio state is not registered in this build: nothing to note; the reply is always ok.
  co_return ok_reply();
}

}  // namespace vexa::routes
