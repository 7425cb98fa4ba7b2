// "local/settings", "local/first-run" and "local/setup-done": the synced settings object as the
// settings screen shows it, and this device's first-run state.
#include "route_fns.h"

#include "vexa/engine/row_store.h"

namespace vexa::routes {

namespace {

constexpr std::string_view kUserSettingsKind = "userSettings";
constexpr std::string_view kUserSettingsId = "1";

// The settings object of the userSettings row: its "row" member, {} when there is no row or the
// stored data has no object there (screen reads never fail on malformed rows).
engine::StoreResult<json::object> load_user_settings(engine::Connection& connection) {
  auto row = engine::get_row(connection, kUserSettingsKind, kUserSettingsId);
  if (!row) return std::unexpected(row.error());
  if (!*row || !(*row)->data.is_object()) return json::object{};
  const json::value* settings = (*row)->data.get_object().if_contains("row");
  if (settings == nullptr || !settings->is_object()) return json::object{};
  return settings->get_object();
}

}  // namespace

asio::awaitable<RouteReply> settings_route(RouteCall& call) {
  auto job = [](engine::Connection& connection) -> engine::StoreResult<json::value> {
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
  auto job = [](engine::Connection& connection) -> engine::StoreResult<bool> {
    for (std::string_view key : {"firstRunDone", "setupDone"}) {
      auto value = engine::get_device_setting(connection, key);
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
  auto job = [](engine::Connection& connection) -> engine::StoreResult<void> {
    return engine::set_device_setting(connection, "setupDone", std::string_view("1"));
  };
  co_return reply_of_done(co_await run_route_write_job(call, std::move(job)));
}

asio::awaitable<RouteReply> handout_active_route(RouteCall&) {
  // The audio state is not registered in this build: nothing to note; the reply is always ok.
  co_return ok_reply();
}

}  // namespace vexa::routes
