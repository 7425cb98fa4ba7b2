/*
 * Runs the first sync of an account and reduces it to one JSON reply: the study data, then the
 * pictures, then the exam catalogue and a suggested exam. first_sync holds first_sync_lock from
 * start to end, while picture_passes takes the other shared lock for one pass at a time. The
 * cancel flag in the shared state ends the picture loop and its waits, after which the remaining
 * steps still run and can reply "ok" with pictures left over. Progress goes out as events along
 * the way.
 */
#include "vexa/sync/first_sync.h"

#include "store_wait.h"
#include "vexa/account/account_status.h"
#include "vexa/account/bundles.h"
#include "vexa/base/ids.h"
#include "vexa/base/run_blocking.h"
#include "vexa/sync/picture_download.h"
#include "vexa/sync/storage/sync_tables.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vexa::sync {

namespace asio = boost::asio;

namespace {

using State = account::Access::State;

// The three keys are present in every reply. Exits that pass just a word report 0 pending pictures
// and a null exam.
json::value reply(std::string_view result, std::uint64_t pending = 0, std::optional<std::string> exam = std::nullopt) {
  json::object o;
  o["result"] = result;
  o["pendingPictures"] = pending;
  o["suggestedExam"] = exam ? json::value(*exam) : json::value(nullptr);
  return json::value(std::move(o));
}

// States other than paused and offline end as "gate".
std::string_view result_of_access(const account::Access& access) {
  if (access.state == State::paused) return "paused";
  if (access.state == State::offline) return "offline";
  return "gate";
}

// Step 5: the outcome of the sync run as a result word; none to go on.
std::optional<std::string_view> result_of_run(const SyncOutcome& outcome) {
  switch (outcome.kind) {
    case SyncOutcome::Kind::access: return result_of_access(outcome.access);
    case SyncOutcome::Kind::retry: return "error";
    case SyncOutcome::Kind::account_changed: return "gate";
    case SyncOutcome::Kind::finished: break;
  }
  // Reached for a finished run alone; the other kinds have returned above, so `last` is consulted
  // for no other outcome.
  if (outcome.last.ok()) return std::nullopt;
  switch (outcome.last.failure.issue) {
    case SyncIssue::offline: return "offline";
    case SyncIssue::transient: return "error";
    case SyncIssue::paused: return "paused";
    case SyncIssue::device_revoked:
    case SyncIssue::update_required:
    case SyncIssue::sign_in_again:
    case SyncIssue::account_gone: return "gate";
  }
  return "error";
}

asio::awaitable<std::uint64_t> count_pending(const SyncHost& host, const store::StoreHandle& db) {
  auto job = [](store::Connection& c) { return count_pending_file_refs(c); };
  auto count = co_await wait_store_job(*host.blocking, db, std::move(job));
  // A failed count reads as 0, which makes picture_passes do nothing. A negative count is raised
  // to 0 before the cast, as -1 would turn into a huge unsigned number.
  co_return count ? static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0)) : 0;
}

// Waits `secs` (1 to kMaxFirstSyncWaitSecs) in steps, ending early once cancelled.
asio::awaitable<void> wait_for_retry(const SyncHost& host, std::uint64_t secs, std::chrono::milliseconds step) {
  // Counts steps, not elapsed time: secs 5 gives five waits of `step`, and secs 0 gives one. The
  // flag is read before each step, so a cancel takes effect after at most one more step.
  const std::uint64_t steps = std::clamp<std::uint64_t>(secs, 1, kMaxFirstSyncWaitSecs);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::uint64_t i = 0; i < steps && !host.shared->first_sync_cancelled().load(); ++i) {
    timer.expires_after(step);
    // Collects the timer's error code, which would otherwise be thrown out of the coroutine.
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// `done` also covers a cancel and a pass that processed nothing; first_sync goes on after it,
// while the other two end the reply.
enum class PicturesEnd : std::uint8_t { done, gate, offline };

// Step 7: picture passes until none is pending, the user cancels, or the pass cannot go on.
asio::awaitable<PicturesEnd> picture_passes(const SyncHost& host, const store::StoreHandle& db,
                                            const PictureStore& pictures, const std::string& user_id,
                                            const FirstSyncTimings& timings) {
  const std::uint64_t pending = co_await count_pending(host, db);
  // The maximum keeps `total - pending` from wrapping below zero. With a shared total of 50 and 20
  // pending, progress starts at 30 of 50.
  const std::uint64_t total = std::max(pending, host.shared->pictures_total().load());
  std::uint64_t done = total - pending;
  std::optional<FileRefKey> cursor;
  if (pending > 0) emit_first_run_progress(host, "pictures", done, total);
  // `pending` is not counted again, so inside the loop it is the returns, the break on an idle
  // pass or the cancel flag that end it.
  while (pending > 0 && !host.shared->first_sync_cancelled().load()) {
    PicturePassSummary summary;
    {
      // The guard lives in this inner block so that the lock is free again before wait_for_retry,
      // which may last many steps.
      base::AsyncMutex::Guard cycle = co_await host.shared->lock().lock();
      // A pass reports its own running count, so it is added to the value from before the pass: 30
      // done earlier and 16 processed gives 46, capped at `total`.
      const std::uint64_t base_done = done;
      PicturePass pass{.pictures = &pictures,
                       .client = EngineClient{host.account},
                       .store = db,
                       .account_id = user_id,
                       .cursor = cursor,
                       .pause = timings.batch_pause,
                       .page_size = kPicturePage,
                       .progress = [&host, base_done, total](std::uint64_t processed) {
                         emit_first_run_progress(host, "pictures", std::min(base_done + processed, total), total);
                       },
                       .blocking = host.blocking,
                       .now = base::system_now_ms};
      summary = co_await download_pending_pictures(std::move(pass));
    }
    if (summary.account_changed) co_return PicturesEnd::gate;
    if (summary.offline) co_return PicturesEnd::offline;
    done += summary.processed;
    // A pass that got through no batch returns no cursor; the old one is kept so that the next
    // pass does not start over.
    if (summary.cursor) cursor = summary.cursor;
    // Tested before the check for zero processed: a pass limited in its first batch has processed
    // 0 and must be retried, not taken for the end.
    if (summary.retry_after_secs) {
      co_await wait_for_retry(host, *summary.retry_after_secs, timings.wait_step);
      continue;
    }
    if (summary.processed == 0) break;
  }
  co_return PicturesEnd::done;
}

}  // namespace

void emit_first_run_progress(const SyncHost& host, std::string_view phase, std::uint64_t done, std::uint64_t total) {
  if (!host.emit) return;
  json::object o;
  o["phase"] = phase;
  o["done"] = done;
  o["total"] = total;
  host.emit(kFirstRunProgressEvent, json::value(std::move(o)));
}

json::value first_sync_gate() { return reply("gate"); }

asio::awaitable<json::value> first_sync(const SyncHost& host, SuggestExam suggest, RecordCatalogue record,
                                        FirstSyncTimings timings) {
  // 2.-3. One at a time; a new first sync clears an old cancel.
  base::AsyncMutex::Guard guard = co_await host.shared->first_sync_lock().lock();
  // Cleared once the lock is held. Clearing it earlier would wipe out a cancel meant for a first
  // sync that is still running.
  host.shared->first_sync_cancelled().store(false);
  emit_first_run_progress(host, "data", 0, 0);

  // 4. An offline account tries to come back first.
  account::AccountContext& account = *host.account;
  if (account::account_snapshot(account).access.state == State::offline) {
    // The returned status is used for the event alone; whether the sync can go on is decided by
    // the outcome of run_sync.
    account::AccountStatus now = co_await reconnect_if_offline(account);
    if (host.emit) host.emit(kAccountStatusEvent, account::account_status_json(now));
  }

  // 5. The study data.
  const SyncOutcome outcome = co_await run_sync(host);
  if (auto result = result_of_run(outcome)) co_return reply(*result);

  // 6. Still the same account, with its database.
  const account::AccountStatus after = account::account_snapshot(account);
  // The account may have changed while run_sync was awaited, so the snapshot is taken anew and the
  // id must be a UUID before it reaches open_database.
  if (!after.user || !base::is_uuid_text(after.user->id) || !host.open_database) co_return reply("gate");
  const std::string user_id = after.user->id;
  auto exec = co_await asio::this_coro::executor;
  // The callback and the id are captured by value, so the job on the blocking pool holds its own
  // copies.
  auto open = [fn = host.open_database, user_id] { return fn(user_id); };
  std::optional<store::StoreHandle> db = co_await base::run_blocking(*host.blocking, exec, std::move(open));
  if (!db) co_return reply("error");

  // 7. The pictures.
  if (host.pictures) {
    auto make = [fn = host.pictures, user_id] { return fn(user_id); };
    std::optional<PictureStore> pictures = co_await base::run_blocking(*host.blocking, exec, std::move(make));
    // Without a picture store the step is passed over and the reply just counts the pictures still
    // pending.
    if (pictures) {
      const PicturesEnd end = co_await picture_passes(host, *db, *pictures, user_id, timings);
      if (end == PicturesEnd::gate) co_return reply("gate");
      if (end == PicturesEnd::offline) co_return reply("offline");
    }
  }

  // 8.-10. What is left, and the exam to offer.
  const std::uint64_t pending = co_await count_pending(host, *db);
  // Being offline here turns the reply into "offline" although the data is already synced; other
  // catalogue failures still give "ok", without an exam.
  auto catalogue = co_await account::fetch_exam_catalogue(account);
  if (!catalogue) {
    if (catalogue.error().kind == account::FetchError::Kind::offline) co_return reply("offline");
    co_return reply("ok", pending);
  }
  if (record) {
    // The catalogue is copied, not moved, as catalogue_refs reads it again below. The result of
    // the write is dropped, so a failed record does not change the reply.
    auto write = [record = std::move(record), exams = *catalogue](store::Connection& c) { return record(c, exams); };
    (void)co_await wait_write_job(*host.blocking, *db, std::move(write));
  }
  if (!suggest) co_return reply("ok", pending);
  auto job = [suggest = std::move(suggest), refs = account::catalogue_refs(*catalogue)](store::Connection& c) {
    return suggest(c, refs);
  };
  auto suggested = co_await wait_store_job(*host.blocking, *db, std::move(job));
  // A failed store job and a suggestion of nothing both end as a null exam.
  co_return reply("ok", pending, suggested ? *suggested : std::nullopt);
}

}  // namespace vexa::sync
