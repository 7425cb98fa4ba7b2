#include "vexa/app/account_commands.h"

#include "vexa/app/exams.h"
#include "vexa/app/audio.h"

#include "vexa/app/runtime.h"
#include "vexa/app/sync_commands.h"
#include "vexa/account/account_context.h"
#include "vexa/app_account/account_store.h"
#include "vexa/account/session.h"
#include "vexa/account/sign_in.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vexa::app {

namespace {

constexpr std::string_view kAccountStatusEvent = "account-status";

json::value status_json(const account::AccountStatus& s) { return account::account_status_json(s); }

void publish(const CommandDeps& deps, const account::AccountStatus& status) {
  if (deps.events != nullptr) deps.events->emit(kAccountStatusEvent, status_json(status));
}

// Opens a URL through the shell and waits for the answer. A plain function object: the
// operation owns it (g++ 12 and coroutine temporaries).
struct OpenInBrowser {
  ShellPort* shell;
  std::string url;
  template <typename Handler>
  void operator()(Handler handler) {
    auto exec = asio::get_associated_executor(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    shell->open_in_browser(std::move(url), [exec, shared](bool opened) {
      asio::post(exec, [shared, opened]() mutable { std::move(*shared)(opened); });
    });
  }
};

asio::awaitable<bool> open_in_browser(ShellPort* shell, std::string url) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(OpenInBrowser{shell, std::move(url)},
                                                                         asio::use_awaitable);
}

asio::awaitable<bool> cannot_open(std::string) { co_return false; }

// The shell's external opener as the account client asks for it (a plain lambda that returns
// the operation: no coroutine frame refers to the lambda object).
account::BrowserOpener opener_of(ShellPort* shell) {
  return [shell](std::string url) -> asio::awaitable<bool> {
    if (shell == nullptr) return cannot_open(std::move(url));
    return open_in_browser(shell, std::move(url));
  };
}

std::shared_ptr<const AppContext> current(const CommandDeps& deps) { return deps.states->slot.get(); }

template <typename T>
CommandResult refuse_with(const std::expected<T, std::string>& e) {
  return std::unexpected(e.error());
}

}  // namespace

asio::awaitable<void> shutdown_audio(AppStates& states) { co_await stop_audio(states); }

asio::awaitable<void> handle_auth_callbacks(CommandDeps deps, std::vector<std::string> urls) {
  auto ctx = current(deps);
  if (!ctx || !ctx->has_account_client()) co_return;  // dropped, not kept for later
  for (std::string& url : urls) {
    if (!account::is_auth_callback(url)) continue;
    account::AccountStatus status = co_await account::complete_sign_in(*ctx->account, std::move(url));
    publish(deps, status);
    auto exec = co_await asio::this_coro::executor;
    start_sync_loop(deps, exec, status);
  }
  // The user is coming back from the browser.
  if (deps.shell != nullptr) deps.shell->present_main();
}

void dispatch_auth_callbacks(const CommandDeps& deps, asio::any_io_executor exec, std::vector<std::string> urls) {
  auto ctx = current(deps);
  if (!ctx || !ctx->has_account_client()) return;  // dropped, not kept for later
  asio::co_spawn(exec, handle_auth_callbacks(deps, std::move(urls)), asio::detached);
}

asio::awaitable<json::value> run_startup(CommandDeps deps, std::vector<std::string> launch_urls) {
  auto ctx = current(deps);
  if (!ctx || !ctx->has_account_client()) co_return keychain_status();
  account::AccountStatus status = co_await account::restore_session(*ctx->account);
  publish(deps, status);
  auto exec = co_await asio::this_coro::executor;
  start_sync_loop(deps, exec, status);
  start_background_sync(deps, exec);
  // The catalogue refresh joins here with the exam content. A callback that launched the
  // process is handled after the restore above.
  if (!launch_urls.empty()) {
    asio::co_spawn(exec, handle_auth_callbacks(deps, std::move(launch_urls)), asio::detached);
  }
  // The background content refresh: the catalogue's duel exams, then each installed exam's
  // downloaded handouts. Nobody waits for it.
  if (auto refs = content_refs(*deps.states)) {
    asio::co_spawn(exec, background_content_refresh(std::move(*refs), *deps.blocking), asio::detached);
  }
  co_return status_json(status);
}

void register_account_commands(CommandTable& table, const CommandDeps& deps) {
  AppStates* st = deps.states;

  table.add_async("account_status", [deps](Args, CallEnv) -> asio::awaitable<CommandResult> {
    auto ctx = current(deps);
    if (!ctx || !ctx->has_account_client()) co_return keychain_status();
    co_return status_json(account::account_snapshot(*ctx->account));
  });

  table.add_async("account_sign_in", [deps](Args args, CallEnv) -> asio::awaitable<CommandResult> {
    auto provider = args.text("provider");
    if (!provider) co_return refuse_with(provider);
    auto ctx = current(deps);
    if (!ctx || !ctx->has_account_client()) co_return keychain_status();
    auto status = co_await account::begin_sign_in(*ctx->account, opener_of(deps.shell), std::move(*provider));
    co_return status_json(status);
  });

  table.add_async("account_reauth", [deps](Args args, CallEnv) -> asio::awaitable<CommandResult> {
    auto provider = args.text("provider");
    if (!provider) co_return refuse_with(provider);
    auto ctx = current(deps);
    if (!ctx || !ctx->has_account_client()) co_return json::value(false);
    const bool opened = co_await account::begin_reauth(*ctx->account, opener_of(deps.shell), std::move(*provider));
    co_return json::value(opened);
  });

  table.add_async("account_cancel_sign_in", [deps](Args, CallEnv) -> asio::awaitable<CommandResult> {
    auto ctx = current(deps);
    if (!ctx || !ctx->has_account_client()) co_return keychain_status();
    co_return status_json(account::cancel_sign_in(*ctx->account));
  });

  table.add_async("account_retry", [deps, st](Args, CallEnv) -> asio::awaitable<CommandResult> {
    auto ctx = current(deps);
    if (!ctx || !ctx->has_account_client()) co_return keychain_status();
    // The stop sequence comes first, whatever the retry ends in: the position and the listening
    // time are in the database before the account changes.
    co_await shutdown_audio(*st);
    account::AccountStatus status = co_await account::retry_account(*ctx->account);
    auto exec = co_await asio::this_coro::executor;
    start_sync_loop(deps, exec, status);
    co_return status_json(status);
  });

  table.add_async("account_sign_out", [deps, st](Args, CallEnv) -> asio::awaitable<CommandResult> {
    auto ctx = current(deps);
    if (!ctx || !ctx->has_account_client()) co_return keychain_status();
    co_await shutdown_audio(*st);
    account::AccountStatus status = co_await account::sign_out(*ctx->account);
    co_await reset_sync_status(deps, *ctx);
    co_return status_json(status);
  });

  table.add_async("keychain_retry", [deps, st](Args, CallEnv) -> asio::awaitable<CommandResult> {
    // One retry at a time: a second one waits here and then finds the store open.
    base::AsyncMutex::Guard guard = co_await st->keychain_retry.lock();
    auto ctx = current(deps);
    if (ctx && ctx->has_account_client()) co_return status_json(account::account_snapshot(*ctx->account));
    co_await shutdown_audio(*st);
    if (!deps.open_context || deps.blocking == nullptr) co_return keychain_status();
    auto exec = co_await asio::this_coro::executor;
    OpenContextFn open = deps.open_context;
    std::shared_ptr<const AppContext> fresh = co_await run_blocking(*deps.blocking, exec, std::move(open));
    if (!fresh || !fresh->has_account_client()) co_return keychain_status();
    st->slot.replace(std::move(fresh));
    co_return co_await run_startup(deps, {});
  });
}

}  // namespace vexa::app
