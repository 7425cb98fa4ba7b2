// Settings, first run, setup and the active exam: the synced settings object as the settings
// screen shows it and its changes, and this device's first-run state and exam choice.
#include "route_fns.h"

#include "vexa/analytics/study_records.h"
#include "vexa/app/audio.h"

#include "vexa/progress/settings.h"
#include "vexa/quiz/finish.h"
#include "vexa/routes/body_readers.h"

namespace vexa::routes {

namespace {

// A progress reset needs a sign-in or re-authentication at most this long ago.
constexpr std::int64_t kResetAuthWindowMs = 600'000;

struct SettingsBody {
  json::object fields;  // validated
  bool reset = false;
};

// {fields?, reset_progress?}: 400 invalid_body or invalid_field as the reply.
std::expected<SettingsBody, RouteReply> parse_settings_body(const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr) return std::unexpected(invalid_body_reply());
  SettingsBody request;
  const json::value* fields = o->if_contains("fields");
  if (fields != nullptr && !fields->is_object()) return std::unexpected(invalid_body_reply());
  if (const json::value* reset = o->if_contains("reset_progress")) {
    if (!reset->is_bool() || !reset->get_bool()) return std::unexpected(invalid_body_reply());
    request.reset = true;
  }
  if (fields != nullptr) {
    auto parsed = progress::parse_settings_fields(*fields);
    if (!parsed) {
      if (!parsed.error()) return std::unexpected(invalid_body_reply());
      return std::unexpected(invalid_field_reply(*parsed.error()));
    }
    request.fields = std::move(*parsed);
  }
  if (request.fields.empty() && !request.reset) return std::unexpected(invalid_body_reply());
  return request;
}

}  // namespace

asio::awaitable<RouteReply> settings_route(RouteCall& call) {
  auto job = [](store::Connection& c) -> store::StoreResult<json::value> {
    auto settings = progress::settings_view(c);
    if (!settings) return std::unexpected(settings.error());
    json::object wrapped;
    wrapped["settings"] = std::move(*settings);
    return json::value(std::move(wrapped));
  };
  co_return reply_of_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> first_run_route(RouteCall& call) {
  auto job = [](store::Connection& c) -> store::StoreResult<json::value> {
    auto done = progress::first_run_done(c);
    if (!done) return std::unexpected(done.error());
    json::object body;
    body["done"] = *done;
    return json::value(std::move(body));
  };
  co_return reply_of_view(co_await run_route_job(call, std::move(job)));
}

asio::awaitable<RouteReply> setup_done_route(RouteCall& call) {
  auto job = [](store::Connection& c) { return progress::mark_setup_done(c); };
  co_return reply_of_done(co_await run_route_write_job(call, std::move(job)));
}

asio::awaitable<RouteReply> first_run_done_route(RouteCall& call) {
  auto job = [](store::Connection& c) -> store::StoreResult<void> {
    if (auto marked = progress::mark_first_run_done(c); !marked) return marked;
    // The exam chosen on another device becomes this device's active exam.
    auto adopted = analytics::adopt_active_exam_code(c);
    if (!adopted) return std::unexpected(adopted.error());
    return {};
  };
  co_return reply_of_done(co_await run_route_write_job(call, std::move(job)));
}

asio::awaitable<RouteReply> active_exam_route(RouteCall& call) {
  auto exam = body_str(call.body, "exam");
  if (!exam) co_return invalid_body_reply();
  auto job = [exam = *exam, now = call.now()](store::Connection& c) { return progress::set_active_exam(c, exam, now); };
  co_return reply_of_found(co_await run_route_write_job(call, std::move(job)));
}

asio::awaitable<RouteReply> settings_save_route(RouteCall& call) {
  auto request = parse_settings_body(call.body);
  if (!request) co_return std::move(request.error());
  const std::int64_t now = call.now();
  if (request->reset && !call.account->reauthenticated_within(kResetAuthWindowMs, now)) {
    co_return error_reply(403, "reauth_required");
  }
  auto job = [request = std::move(*request), now](store::Connection& c) -> store::StoreResult<void> {
    if (auto saved = progress::save_settings(c, request.fields, request.reset, now); !saved) return saved;
    // A reset starts every count afresh: no quiz keeps running across it.
    if (request.reset) return quiz::abandon_active_sessions(c, now);
    return {};
  };
  auto saved = co_await run_route_write_job(call, std::move(job));
  if (!saved) co_return failed_reply();
  // The changed row goes out with a background sync run that nobody waits for.
  call.request_sync();
  co_return ok_reply();
}

asio::awaitable<RouteReply> handout_active_route(RouteCall& call) {
  // The user is reading a handout: listening time counts for the next minute.
  if (call.deps->states != nullptr) app::note_active_handout(*call.deps->states, call.user.id);
  co_return ok_reply();
}

}  // namespace vexa::routes
