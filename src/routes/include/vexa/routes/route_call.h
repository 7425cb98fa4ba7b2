// What one route call works with, and the store-job path every database route takes.
//
// The dispatcher builds a `RouteCall` once it knows who is signed in and has the account's
// `StoreHandle`; routes read their body members from it and run their database work with
// `run_route_job` / `run_route_write_job`: the job travels to a blocking-pool worker, which
// queues it on the store thread and waits for its reply, so the asynchronous runtime never
// blocks. A job that only reads issues no transaction statement; a writing job runs inside
// "BEGIN IMMEDIATE" ... "COMMIT" and rolls back on any failure. A store that is gone, a failed
// job or a worker that never completes are all one failure: 500 "failed".
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/sync/picture_store.h"
#include "vexa/app_account/account_store.h"
#include "vexa/app/app_states.h"
#include "vexa/app/runtime.h"
#include "vexa/handouts/document_source.h"
#include "vexa/content/content_store.h"
#include "vexa/store/store.h"
#include "vexa/routes/route_reply.h"
#include "vexa/base/clock.h"
#include "vexa/base/json.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <type_traits>

namespace vexa::routes {

namespace asio = boost::asio;

using base::Clock;

struct RouteCall;

// The content side of the handout routes: the fetch that makes a downloaded handout present
// before the reader opens it (nothing on success, else its error code), and the reader of
// handout documents for the call's account. Unset, nothing is fetched and no document is
// available.
struct HandoutContent {
  std::function<asio::awaitable<std::optional<std::string>>(const RouteCall&, std::string id)> fetch;
  std::function<handouts::DocumentSource(const RouteCall&)> documents;
};

// The reader's content stage for the call's account: a handout whose document is downloaded is
// made present and current in `store` (the backend asked when needed); nothing on success, else
// the download's error code. A store that is absent is "keychain_unavailable".
asio::awaitable<std::optional<std::string>> fetch_content_handout(std::shared_ptr<const content::ContentStore> store,
                                                                  const RouteCall& call, std::string id);

// Set once per process by whoever plugs the route layer in.
struct RouteDeps {
  asio::thread_pool* blocking = nullptr;
  Clock now_ms = base::system_now_ms;  // a test host may fix the clock
  HandoutContent handout_content;
  // The picture store of a signed-in account (blocking; none when it cannot be opened).
  std::function<std::optional<sync::PictureStore>(std::string_view account_id)> picture_store;
  // After an account's database handle was dropped for good (the account was deleted): waits
  // for a running sync run, resets the shared sync status and tells the page. Empty: nothing.
  std::function<asio::awaitable<void>()> reset_sync_status;
  app::AppStates* states = nullptr;  // the shared states (audio); none in route tests
  // The program's content store (exam content, downloaded handouts, narration); none: nothing
  // of content is kept.
  std::function<std::shared_ptr<const content::ContentStore>()> content_store;
  // Starts a background sync cycle after a change other devices must see (a saved setting, a
  // finished guided quiz, a tutor operation) and returns at once. Empty: nothing starts.
  std::function<void(asio::any_io_executor)> start_sync;
  // Runs one sync run, after the running one if any, and waits for it (its outcome does not
  // matter to the caller): for changes whose rows the screen opens next. Empty: nothing runs.
  std::function<asio::awaitable<void>()> run_sync;
};

struct RouteCall {
  std::string path;
  json::value body;
  std::shared_ptr<account::AccountContext> account;
  account::User user;
  store::StoreHandle store;
  const RouteDeps* deps = nullptr;
  asio::any_io_executor exec;
  // The per-account store cache of the account side (none in route tests that need none).
  std::shared_ptr<app_account::AccountStore> accounts;

  std::int64_t now() const { return deps->now_ms(); }
  void request_sync() const {
    if (deps->start_sync) deps->start_sync(exec);
  }
  // One sync run after the running one, if any, waited for.
  asio::awaitable<void> run_sync() const {
    if (deps->run_sync) co_await deps->run_sync();
  }
  // One sync run after the running one, if any, that nobody waits for: for rows the backend
  // changed (the tutor, a recorded duel, a guided quiz) that must come here even while a cycle
  // that started before the change is still running.
  void spawn_sync_run() const {
    if (deps->run_sync) asio::co_spawn(exec, deps->run_sync(), asio::detached);
  }
};

// Runs `job(Connection&) -> StoreResult<T>` on the store thread from a blocking worker.
// Plain functions, not coroutines: the blocking operation owns the job. Callers pass a named
// job (`co_await run_route_job(call, std::move(job))`), never a lambda written inside the
// co_await expression: g++ 12 destroys such temporaries twice.
template <class F>
auto run_route_job(const RouteCall& call, F job) {
  return app::run_blocking(*call.deps->blocking, call.exec,
                           [store = call.store, job = std::move(job)]() mutable { return store::run_store_job(store, std::move(job)); });
}

// The same inside "BEGIN IMMEDIATE" ... "COMMIT" (rolled back on failure).
template <class F>
auto run_route_write_job(const RouteCall& call, F work) {
  return app::run_blocking(*call.deps->blocking, call.exec,
                           [store = call.store, work = std::move(work)]() mutable { return store::run_write_job(store, std::move(work)); });
}

// The replies of the common outcomes of a store job. A view is any JSON value or object.
// view -> 200 body; failure -> 500 "failed".
template <class View>
RouteReply reply_of_view(store::StoreResult<View> outcome) {
  if (!outcome) return failed_reply();
  return view_reply(json::value(std::move(*outcome)));
}
// present -> 200 body; absent -> 404 "not_found"; failure -> 500.
template <class View>
RouteReply reply_of_optional_view(store::StoreResult<std::optional<View>> outcome) {
  if (!outcome) return failed_reply();
  if (!*outcome) return error_reply(404, "not_found");
  return view_reply(json::value(std::move(**outcome)));
}
// done -> 200 {"ok": true}; failure -> 500.
RouteReply reply_of_done(store::StoreResult<void> outcome);
// found -> 200 {"ok": true}; not found -> 404 "not_found"; failure -> 500.
RouteReply reply_of_found(store::StoreResult<bool> outcome);

}  // namespace vexa::routes
