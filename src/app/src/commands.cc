#include "vexa/app/commands.h"

#include "vexa/app/account_commands.h"
#include "vexa/app/duel_commands.h"
#include "vexa/app/exams.h"
#include "vexa/app/audio.h"
#include "vexa/app/sync_commands.h"
#include "vexa/app/tutor_commands.h"
#include "vexa/app/update_commands.h"
#include "vexa/base/try.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace vexa::app {

json::value route_reply(int status, json::value body) {
  json::object o;
  o["status"] = status;
  o["body"] = std::move(body);
  return o;
}

json::value keychain_status() {
  json::object access;
  access["state"] = "error";
  access["code"] = "keychain_unavailable";
  json::object o;
  o["user"] = nullptr;
  o["access"] = std::move(access);
  return o;
}

json::value idle_sync_status() {
  json::object o;
  o["running"] = false;
  o["last"] = nullptr;
  o["changed"] = false;
  return o;
}

json::value update_json(const UpdateInfo& update, std::string_view current) {
  json::object o;
  o["version"] = update.version;
  o["current"] = current;
  if (update.notes) {
    o["notes"] = *update.notes;
  } else {
    o["notes"] = nullptr;
  }
  return o;
}

namespace {

json::value error_body(std::string_view code) {
  json::object o;
  o["error"] = code;
  return o;
}

// The refusal of a command whose subsystem is not part of this build yet.
constexpr std::string_view kUnavailable = "unavailable";

template <typename T>
CommandResult refuse_with(const std::expected<T, std::string>& e) {
  return std::unexpected(e.error());
}

// An async command whose answer does not depend on anything not built yet: it reads the
// account context (to honour the shared-state contract) and answers `fn`'s value.
AsyncCommand answer_async(AppStates* states, std::function<CommandResult(const Args&, CallEnv&)> fn) {
  return [states, fn = std::move(fn)](Args args, CallEnv env) -> asio::awaitable<CommandResult> {
    auto ctx = states->slot.get();
    (void)ctx;
    co_return fn(args, env);
  };
}

// Waits until the window's protection is in force. A plain function (not a coroutine), so the
// initiation object lives in asio's operation and not in a coroutine temporary.
struct ApplyCaptureProtection {
  ShellPort* shell;
  std::string label;
  bool on;
  template <typename Handler>
  void operator()(Handler handler) {
    auto exec = asio::get_associated_executor(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    shell->set_capture_protection(std::move(label), on, [exec, shared](std::expected<void, std::string> r) {
      asio::post(exec, [shared, r = std::move(r)]() mutable { std::move(*shared)(std::move(r)); });
    });
  }
};

asio::awaitable<std::expected<void, std::string>> apply_capture_protection(ShellPort* shell, std::string label,
                                                                           bool on) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::expected<void, std::string>)>(
      ApplyCaptureProtection{shell, std::move(label), on}, asio::use_awaitable);
}

}  // namespace

void register_app_commands(CommandTable& table, CommandDeps deps) {
  AppStates* st = deps.states;

  // The route layer. Until it is plugged in, every path answers 501 "unavailable".
  AppCallFn app_call = deps.app_call;
  table.add_async("app_call", [app_call](Args args, CallEnv env) -> asio::awaitable<CommandResult> {
    auto path = args.text("path");
    if (!path) co_return refuse_with(path);
    auto body = args.any("body");
    if (!body) co_return refuse_with(body);
    if (!app_call) co_return route_reply(501, error_body(kUnavailable));
    co_return co_await app_call(std::move(*path), std::move(*body), std::move(env));
  });

  // Account commands and keychain_retry; the tutor's.
  register_account_commands(table, deps);
  register_tutor_commands(table, deps);

  // Sync commands, the first sync included.
  register_sync_commands(table, deps);

  // Exam content.
  register_exam_commands(table, deps);

  // Updates.
  register_update_commands(table, deps);

  // The window's capture protection: answered once the change is in force.
  ShellPort* shell = deps.shell;
  table.add_async("capture_protect", [shell](Args args, CallEnv env) -> asio::awaitable<CommandResult> {
    auto on = args.boolean("on");
    if (!on) co_return refuse_with(on);
    if (shell == nullptr || env.window_label.empty()) {
      co_return std::unexpected(std::string("current webview is not a WebviewWindow"));
    }
    VEXA_CO_TRY(co_await apply_capture_protection(shell, env.window_label, *on));
    co_return json::value(nullptr);
  });

  // Duels.
  register_duel_commands(table, deps);

  // Audio.
  register_audio_commands(table, st);
}

void register_test_commands(CommandTable& table, TestCommandSettings settings, ShellPort* shell) {
  table.add_sync("test:emit", [](const Args& a, CallEnv& env) -> CommandResult {
    auto event = a.text("event");
    if (!event) return refuse_with(event);
    auto payload = a.any("payload");
    if (!payload) return refuse_with(payload);
    if (env.sink) env.sink->emit(*event, *payload);
    return json::value(nullptr);
  });
  // Sends `count` messages {"n": i} through the channel from a runtime thread, then ends it.
  table.add_async("test:channel", [](Args a, CallEnv env) -> asio::awaitable<CommandResult> {
    auto count = a.u64("count");
    if (!count) co_return refuse_with(count);
    auto ch = a.channel("events", env.sink);
    if (!ch) co_return refuse_with(ch);
    for (std::uint64_t i = 0; i < *count; ++i) {
      json::object m;
      m["n"] = i;
      ch->send(std::move(m));
    }
    ch->end();
    co_return json::value(*count);
  });
  table.add_sync("test:report", [file = settings.report_file](const Args& a, CallEnv&) -> CommandResult {
    auto text = a.text("text");
    if (!text) return refuse_with(text);
    if (!file.empty()) {
      auto now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch());
      std::ofstream out(file, std::ios::app);
      char stamp[64];
      std::snprintf(stamp, sizeof stamp, "%.3f ", now.count());
      out << stamp << *text << '\n';
    }
    return json::value(nullptr);
  });
  table.add_sync("test:quit", [shell](const Args&, CallEnv&) -> CommandResult {
    if (shell) shell->quit();
    return json::value(nullptr);
  });
}

}  // namespace vexa::app
