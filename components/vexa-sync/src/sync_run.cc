/*
 * Carries out a sync for the signed-in account and decides when syncs run. sync_cycle is the core:
 * it opens the account's database, runs the engine with its resets, then deals with failures that
 * change the account, queued reports, pictures and the exam choice. It publishes progress through
 * host.shared but does not take the lock there; its callers must hold it. run_sync waits for that
 * lock, sync_cycle_task gives up when it is taken, and both run a second cycle when the first ends
 * in retry. sync_loop drives the timed runs and offline reconnects. Database and key work runs on
 * host.blocking, so the coroutine's executor is not held up.
 */
#include "vexa/sync/sync_run.h"

#include "store_wait.h"
#include "vexa/account/session.h"
#include "vexa/base/run_blocking.h"
#include "vexa/base/ids.h"
#include "vexa/sync/engine_run.h"
#include "vexa/sync/first_sync.h"
#include "vexa/sync/picture_download.h"
#include "vexa/sync/report_outbox.h"
#include "vexa/sync/storage/sync_tables.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>

namespace vexa::sync {

namespace asio = boost::asio;

namespace {

constexpr int kMaxResets = 2;

// The whole piece has to be a number: from_chars must stop exactly at its end, so "12a", an empty
// piece and a value too large for 64 bits all give 0. A leading '+' is dropped first because
// from_chars does not accept one.
std::int64_t piece_number(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return n;
}

// The emit callback is optional; without one the event is dropped.
void emit(const SyncHost& host, std::string_view event, json::value payload) {
  if (host.emit) host.emit(event, std::move(payload));
}

void publish_status(const SyncHost& host, const SyncStatus& s) { emit(host, kSyncStatusEvent, sync_status_json(s)); }

// An empty `last` or `changed` keeps the stored value, so the status sent at the start of a run
// still shows the previous result. The event is sent from the returned copy, after update() has
// finished.
void set_status(const SyncHost& host, bool running, std::optional<SyncLast> last, std::optional<bool> changed) {
  SyncStatus s = host.shared->update([&](SyncStatus& st) {
    st.running = running;
    if (last) st.last = std::move(last);
    if (changed) st.changed = *changed;
  });
  publish_status(host, s);
}

// Both parts matter: sync_cycle dereferences the user right after this check.
bool paired(const account::AccountStatus& s) { return s.user && s.access.state == account::Access::State::paired; }

// Gives nullopt unless the id has the form of a UUID and the host supplies both an opener and a
// pool; the id is checked before the opener sees it.
asio::awaitable<std::optional<store::StoreHandle>> open_database(const SyncHost& host, std::string id) {
  if (!base::is_uuid_text(id) || !host.open_database || host.blocking == nullptr) co_return std::nullopt;
  auto exec = co_await asio::this_coro::executor;
  // The callback and the id are captured by value, so the pool worker does not depend on the host
  // or on this coroutine's parameters.
  auto open = [fn = host.open_database, id = std::move(id)] { return fn(id); };
  co_return co_await base::run_blocking(*host.blocking, exec, std::move(open));
}

// The account's picture store, made on the blocking pool (its key is read from the secret store).
asio::awaitable<std::shared_ptr<const PictureStore>> open_pictures(const SyncHost& host, std::string id) {
  if (!host.pictures || host.blocking == nullptr) co_return nullptr;
  auto exec = co_await asio::this_coro::executor;
  // The return type is spelled out because the two returns, nullptr and a shared_ptr, would not
  // deduce to one type.
  auto open = [fn = host.pictures, id = std::move(id)]() -> std::shared_ptr<const PictureStore> {
    auto made = fn(id);
    if (!made) return nullptr;
    return std::make_shared<const PictureStore>(std::move(*made));
  };
  co_return co_await base::run_blocking(*host.blocking, exec, std::move(open));
}

// No store gives an empty hook. Otherwise the hook shares ownership of the store, which therefore
// lives as long as a copy of the hook does.
PictureHook picture_hook(std::shared_ptr<const PictureStore> pictures) {
  if (!pictures) return {};
  return [pictures](std::string_view store, std::string_view path) -> std::optional<std::string> {
    auto bytes = read_picture(*pictures, store, path);
    if (!bytes) return std::nullopt;
    // The size is passed explicitly, since picture bytes may contain zeros.
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  };
}

// Step 10: one picture pass over the first page of pending files, with first-run progress.
asio::awaitable<void> picture_step(const SyncHost& host, const EngineContext& ctx, const PictureStore& pictures,
                                   const std::string& user_id, SyncLast& last) {
  // Fixed before the pass, so that the progress events keep one denominator while files are being
  // finished.
  const std::uint64_t total = last.pending_pictures;
  host.shared->pictures_total().store(total);
  PicturePass pass{.pictures = &pictures,
                   .client = EngineClient{host.account},
                   .store = ctx.store,
                   .account_id = user_id,
                   .cursor = std::nullopt,
                   .pause = std::nullopt,
                   .page_size = kPicturePage,
                   .progress = [&host, total](std::uint64_t processed) {
                     // Clamped so that progress cannot pass its total: 12 processed of 10 is
                     // reported as 10 of 10.
                     emit_first_run_progress(host, "pictures", std::min(processed, total), total);
                   },
                   .blocking = host.blocking,
                   .now = base::system_now_ms};
  co_await download_pending_pictures(std::move(pass));
  // Counted again after the pass, so the final status shows what is still pending and not the
  // number from before the downloads.
  auto count = co_await store_job(ctx, [](store::Connection& c) { return count_pending_file_refs(c); });
  // A failed count is reported as 0. A negative one is raised to 0 before the cast, which would
  // turn it into a huge unsigned number.
  last.pending_pictures = count ? static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0)) : 0;
}

// Step 11's adoption of the synced exam choice; a failed job counts as no change.
asio::awaitable<bool> adopt_exam_step(const SyncHost& host, const store::StoreHandle& db) {
  if (!host.adopt_exam || host.blocking == nullptr) co_return false;
  auto adopt = [fn = host.adopt_exam](store::Connection& c) { return fn(c); };
  store::StoreResult<bool> adopted = co_await wait_write_job(*host.blocking, db, std::move(adopt));
  co_return adopted && *adopted;
}

// Step 6: the engine, with at most two full resets.
asio::awaitable<SyncLast> engine_step(const EngineContext& ctx) {
  // Declared outside the loop, so each try is given the same counters and the totals are read from
  // them once a try succeeds.
  RunCounters counters;
  // A version of 0, which is also what unreadable version text gives, skips the refresh. When the
  // refresh job fails, the run ends before the engine starts.
  if (ctx.app_version > 0) {
    const std::int64_t version = ctx.app_version;
    auto refresh = [version](store::Connection& c) { return refresh_refusals(c, version); };
    auto refreshed = co_await store_job(ctx, std::move(refresh));
    if (!refreshed) co_return SyncLast::failed(SyncIssue::transient);
  }
  // The first two demands for a full resync each reset the store and run the engine again, taking
  // resets from 0 to 1 to 2. A third demand finds 2 >= kMaxResets and fails as transient, so the
  // engine runs at most three times.
  for (int resets = 0;;) {
    auto ran = co_await engine_run(ctx, counters);
    if (ran) break;
    const EngineError& e = ran.error();
    if (e.is(EngineError::Kind::FullResyncRequired)) {
      if (resets >= kMaxResets) co_return SyncLast::failed(SyncIssue::transient);
      ++resets;
      // Copied out because `e` refers into `ran`, while the job runs on another thread and needs
      // its own value.
      const std::int64_t epoch = e.epoch;
      auto reset = [epoch](store::Connection& c) { return full_reset(c, epoch); };
      auto done = co_await store_job(ctx, std::move(reset));
      if (!done) co_return SyncLast::failed(SyncIssue::transient);
      continue;
    }
    // Any other error ends the run at once; only a resync demand leads to another try here.
    co_return SyncLast::failed(classify_engine_error(e));
  }
  SyncLast last;
  last.pulled = counters.pulled;
  last.pushed = counters.pushed;
  last.would_push = counters.would_push;
  auto counts = co_await store_job(ctx, [](store::Connection& c) { return sync_counts(c); });
  // If this job fails, the three fields keep their defaults and the run still counts as
  // successful, because the engine itself went through.
  if (counts) {
    last.refused = counts->refused;
    last.unavailable = counts->unavailable;
    last.pending_pictures = counts->pending_pictures;
  }
  co_return last;
}

}  // namespace

// Packs up to three pieces into one comparable number: "2.14.3" gives 2,014,003, and "1.2-beta"
// gives 1,002,000 because "beta" reads as 0. Text after the third piece is ignored. The order of
// versions holds as long as the second and third pieces stay below 1,000.
std::int64_t app_version_number(std::string_view version) {
  std::int64_t pieces[3] = {0, 0, 0};
  std::size_t start = 0;
  // `start` may equal the size after a trailing separator, as in "1."; the piece is then empty and
  // reads as 0.
  for (int i = 0; i < 3 && start <= version.size(); ++i) {
    std::size_t end = version.find_first_of(".-+", start);
    if (end == std::string_view::npos) end = version.size();
    pieces[i] = piece_number(version.substr(start, end - start));
    if (end == version.size()) break;
    start = end + 1;
  }
  return pieces[0] * 1'000'000 + pieces[1] * 1'000 + pieces[2];
}

// Settings other than "off" and "dryrun", and a missing one, push normally. The dry run is taken
// from `shared` only under "dryrun", and the mode is off when take_dry_run() returns false.
PushMode choose_push_mode(const std::optional<std::string>& setting, SyncShared& shared) {
  if (setting && *setting == "off") return PushMode::off;
  if (setting && *setting == "dryrun") return shared.take_dry_run() ? PushMode::dry_run : PushMode::off;
  return PushMode::normal;
}

// A finished outcome also covers failed runs, with the failure inside `last`. The outcomes access,
// account_changed and retry mean the cycle stopped early.
asio::awaitable<SyncOutcome> sync_cycle(const SyncHost& host) {
  account::AccountContext& account = *host.account;
  // 1. Who is signed in.
  const account::AccountStatus before = account::account_snapshot(account);
  if (!paired(before)) co_return SyncOutcome{SyncOutcome::Kind::access, before.access, {}};
  // Kept as a copy so that step 7 can compare it with whoever is signed in after the engine run.
  const std::string user_id = before.user->id;

  // 2. The account's database.
  std::optional<store::StoreHandle> db = co_await open_database(host, user_id);
  if (!db) {
    SyncLast failed = SyncLast::failed(SyncIssue::transient);
    set_status(host, false, failed, std::nullopt);
    co_return SyncOutcome{SyncOutcome::Kind::finished, {}, failed};
  }

  // 3.-5. Running, push mode, context.
  set_status(host, true, std::nullopt, std::nullopt);
  const std::optional<std::string> push_setting = host.push_setting ? host.push_setting() : std::nullopt;
  const std::shared_ptr<const PictureStore> pictures = co_await open_pictures(host, user_id);
  const EngineContext ctx{.client = EngineClient{host.account},
                          .store = *db,
                          .clock = host.shared->clock(),
                          .app_version = app_version_number(account.endpoints().app_version),
                          .pictures = picture_hook(pictures),
                          .push_mode = choose_push_mode(push_setting, *host.shared),
                          .blocking = host.blocking,
                          .local_now = host.local_now};

  // 6. The engine.
  SyncLast last = co_await engine_step(ctx);

  // 7. The user may have changed meanwhile.
  const account::AccountStatus after = account::account_snapshot(account);
  // The cycle was suspended during the engine run, so someone else may be signed in by now. The
  // result belongs to the earlier user and is neither published nor acted on.
  if (!after.user || after.user->id != user_id) co_return SyncOutcome{SyncOutcome::Kind::account_changed, {}, {}};

  // 8. Failures that change the account.
  if (!last.ok()) {
    const SyncIssue issue = last.failure.issue;
    // The failure is published first, then the session is set up again. If that ends paired, the
    // caller gets retry and runs the whole cycle anew, with a fresh account snapshot.
    if (issue == SyncIssue::device_revoked) {
      set_status(host, false, last, std::nullopt);
      account::AccountStatus s = co_await account::reestablish_session(account);
      emit(host, kAccountStatusEvent, account::account_status_json(s));
      if (s.access.state == account::Access::State::paired) co_return SyncOutcome{SyncOutcome::Kind::retry, {}, {}};
      co_return SyncOutcome{SyncOutcome::Kind::access, s.access, {}};
    }
    // Stays empty for issues such as transient, which do not touch the account; the cycle then
    // goes on to the reports and ends as finished.
    std::optional<account::AccountStatus> changed;
    if (issue == SyncIssue::update_required) {
      changed = account.set_access(account::Access::update_required(last.failure.min_version.value_or("")));
    } else if (issue == SyncIssue::sign_in_again) {
      changed = co_await account::end_session(account);
    } else if (issue == SyncIssue::account_gone) {
      changed = account.set_access(account::Access::phone_required());
    }
    if (changed) {
      set_status(host, false, last, std::nullopt);
      emit(host, kAccountStatusEvent, account::account_status_json(*changed));
      co_return SyncOutcome{SyncOutcome::Kind::access, changed->access, {}};
    }
  }

  // 9. Queued reports, also after a failed run.
  const ReportPort reports{host.account.get(), *db, host.blocking};
  co_await flush_report_outbox(reports);
  // 10. Pictures the pull named, after a run that went through.
  if (last.ok() && pictures && last.pending_pictures > 0) co_await picture_step(host, ctx, *pictures, user_id, last);
  // 11. Changed: new data from the backend, or another exam became the active one.
  bool changed = false;
  if (last.ok()) {
    // Awaited before `pulled` is looked at, so the exam choice is adopted even when pulled rows
    // alone would set `changed`.
    const bool adopted = co_await adopt_exam_step(host, *db);
    changed = adopted || last.pulled > 0;
  }
  // 12. Final status.
  set_status(host, false, last, changed);
  co_return SyncOutcome{SyncOutcome::Kind::finished, {}, last};
}

// The guard is held over both cycles, so no other run gets in between. A second retry is returned
// to the caller as it is.
asio::awaitable<SyncOutcome> run_sync(const SyncHost& host) {
  base::AsyncMutex::Guard guard = co_await host.shared->lock().lock();
  SyncOutcome first = co_await sync_cycle(host);
  if (first.kind != SyncOutcome::Kind::retry) co_return first;
  co_return co_await sync_cycle(host);
}

// Returns without syncing when another run holds the lock. The outcome is dropped; listeners learn
// the result from the status events.
asio::awaitable<void> sync_cycle_task(const SyncHost& host) {
  std::optional<base::AsyncMutex::Guard> guard = host.shared->lock().try_lock();
  if (!guard) co_return;
  SyncOutcome first = co_await sync_cycle(host);
  if (first.kind == SyncOutcome::Kind::retry) co_await sync_cycle(host);
}

// Waits for a running sync to finish before closing the database, then puts the status back to its
// defaults and publishes that.
asio::awaitable<void> update_sync_status(const SyncHost& host) {
  base::AsyncMutex::Guard guard = co_await host.shared->lock().lock();
  if (host.close_database) host.close_database();
  SyncStatus idle = host.shared->update([](SyncStatus& s) { s = SyncStatus{}; });
  publish_status(host, idle);
}

// Does nothing unless a user is signed in and offline. An ended session ends the local one too;
// other registration errors leave the access as it stands.
asio::awaitable<account::AccountStatus> reconnect_if_offline(account::AccountContext& account) {
  account::AccountStatus s = account::account_snapshot(account);
  if (!s.user || s.access.state != account::Access::State::offline) co_return s;
  auto registered = co_await account::register_install(account, true);
  if (!registered) {
    if (registered.error().is(account::AccountError::Kind::SessionEnded)) co_return co_await account::end_session(account);
    co_return account::account_snapshot(account);
  }
  account::Access next = *registered;
  // A result of offline or error is not stored, so the account keeps its current access and can be
  // tried again.
  if (next.state == account::Access::State::offline || next.state == account::Access::State::error) {
    co_return account::account_snapshot(account);
  }
  if (next.state == account::Access::State::paired) co_await account::fetch_app_config(account);
  // The access that comes back from this check, not the registered one, is what gets stored; for a
  // paired install the app config is fetched before it.
  next = co_await account::check_app_floor(account, std::move(next));
  co_return account.set_access(std::move(next));
}

// Wakes every `wake` and syncs once `every` has passed since the last run. With 60 s and 300 s,
// the first timed run comes at about the fifth wake, because last_run starts at the loop's own
// start.
asio::awaitable<void> sync_loop(std::function<std::optional<SyncHost>()> host_of, std::chrono::milliseconds wake,
                                std::chrono::milliseconds every) {
  auto exec = co_await asio::this_coro::executor;
  asio::steady_timer timer(exec);
  auto last_run = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_after(wake);
    co_await timer.async_wait(asio::use_awaitable);
    // Asked for anew at each wake, and kept in this frame because the coroutines below take the
    // host by reference.
    std::optional<SyncHost> host = host_of();
    if (!host) continue;
    const account::AccountStatus now = account::account_snapshot(*host->account);
    if (now.user && now.access.state == account::Access::State::offline) {
      account::AccountStatus next = co_await reconnect_if_offline(*host->account);
      // Still the same access: no event, no sync, and the next wake tries again.
      if (account::access_eq(next.access, now.access)) continue;
      emit(*host, kAccountStatusEvent, account::account_status_json(next));
      // A fresh pairing syncs at once and restarts the interval.
      if (next.access.state == account::Access::State::paired) {
        co_await sync_cycle_task(*host);
        last_run = std::chrono::steady_clock::now();
      }
      continue;
    }
    if (std::chrono::steady_clock::now() - last_run >= every) {
      co_await sync_cycle_task(*host);
      last_run = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace vexa::sync
