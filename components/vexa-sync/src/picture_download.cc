/*
 * Brings pending pictures into the local picture store, one page per call of
 * download_pending_pictures. The page is cut into batches; each batch runs download_picture
 * concurrently, is tallied into the summary, and is then written to the database by
 * record_picture_results before the next one starts. The downloads themselves just return
 * outcomes, so the bookkeeping of a batch happens in one store job. The caller continues with the
 * returned cursor, or waits first when the summary carries a retry delay.
 */
#include "vexa/sync/picture_download.h"

#include "store_wait.h"

#include "vexa/account/account_context.h"
#include "vexa/base/run_blocking.h"
#include "vexa/records/canonical.h"
#include "vexa/store/store.h"
#include "vexa/sync/storage/sync_tables.h"
#include "vexa/vault/sealed_file.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>

namespace vexa::sync {

namespace asio = boost::asio;

namespace {

using Kind = PictureOutcome::Kind;

// `value` is the size in bytes for `stored` and the server's delay in seconds, if it gave one, for
// `rate_limited`; other kinds leave it empty.
PictureOutcome outcome(Kind kind, std::optional<std::uint64_t> value = std::nullopt) { return {kind, value}; }

// The plaintext size when the sealed file is there, opens with the key and hashes to `sha`.
std::optional<std::uint64_t> present_size(const PictureStore& pictures, const PendingFileRef& ref) {
  auto bytes = read_picture(pictures, ref.store, ref.path);
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // A file left at this path from different content fails here and is downloaded again.
  if (records::sha256_hex(text) != ref.sha) return std::nullopt;
  return bytes->size();
}

PictureOutcome outcome_of_error(const EngineError& e) {
  if (e.is(EngineError::Kind::Network)) return outcome(Kind::offline);
  if (e.is_refusal(RefusalClass::too_many_requests)) return outcome(Kind::rate_limited, e.retry_after_secs);
  return outcome(Kind::failed);
}

// Doubles with each try up to the eighth: try 1 waits kPictureBackoffMs, try 3 four times that,
// try 8 and later 128 times. `tries` must be at least 1, or the shift count would be negative; the
// caller passes the stored count plus one.
std::int64_t backoff_after(std::int64_t tries, std::int64_t now) {
  const std::int64_t step = std::min<std::int64_t>(tries, 8) - 1;
  return now + (kPictureBackoffMs << step);
}

}  // namespace

// `pictures` is held by reference across suspensions and must outlive the coroutine; the client
// and the ref are its own copies.
asio::awaitable<PictureOutcome> download_picture(const PictureStore& pictures, EngineClient client,
                                                 asio::thread_pool& blocking, PendingFileRef ref) {
  // Checked before any disk or network work. The outcome makes record_picture_results delete the
  // ref, so it is not selected again.
  if (!store_file_path(pictures.directory, ref.store, ref.path)) co_return outcome(Kind::bad_path);
  auto exec = co_await asio::this_coro::executor;
  auto check = [&pictures, ref] { return present_size(pictures, ref); };
  // A matching file already on disk counts as stored without a transfer, for example when an
  // earlier write succeeded but its result was not recorded. Reading and hashing run on the
  // blocking pool to keep the executor free.
  if (auto size = co_await base::run_blocking(blocking, exec, std::move(check))) {
    co_return outcome(Kind::stored, *size);
  }
  auto fetched = co_await fetch_blob(client, ref.sha);
  if (!fetched) co_return outcome_of_error(fetched.error());
  switch (fetched->kind) {
    case BlobFetch::Kind::missing: co_return outcome(Kind::missing);
    case BlobFetch::Kind::unavailable: co_return outcome(Kind::unavailable);
    case BlobFetch::Kind::bytes: break;
  }
  // fetch_blob hands out only bytes that hash to the sha they were asked for.
  const std::uint64_t size = fetched->bytes.size();
  // The bytes move into the job, which is why their size was read beforehand.
  auto write = [&pictures, ref, bytes = std::move(fetched->bytes)] {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return write_picture(pictures, ref.store, ref.path, std::span(data, bytes.size())).has_value();
  };
  const bool written = co_await base::run_blocking(blocking, exec, std::move(write));
  co_return written ? outcome(Kind::stored, size) : outcome(Kind::failed);
}

// Refs and outcomes are paired by index, so both must be in batch order. The first store error
// ends the loop and is returned.
store::StoreResult<void> record_picture_results(store::Connection& c, const std::vector<PendingFileRef>& refs,
                                                const std::vector<std::optional<PictureOutcome>>& outcomes,
                                                std::int64_t now) {
  for (std::size_t i = 0; i < refs.size() && i < outcomes.size(); ++i) {
    // No outcome means the download ended with an exception; its row stays as it was.
    if (!outcomes[i]) continue;
    const PendingFileRef& ref = refs[i];
    const PictureOutcome& o = *outcomes[i];
    switch (o.kind) {
      case Kind::stored: {
        auto up = upsert_file_ref(c, ref.store, ref.path, ref.sha, static_cast<std::int64_t>(o.value.value_or(0)), false);
        if (!up) return up;
        if (auto known = remember_known_blob(c, ref.sha); !known) return known;
        break;
      }
      case Kind::bad_path:
        if (auto gone = delete_file_ref(c, ref.store, ref.path); !gone) return gone;
        break;
      case Kind::missing:
      case Kind::unavailable: {
        auto tries = file_ref_tries(c, ref.store, ref.path);
        // A count that is absent or cannot be read is taken as 0, which makes this the first try.
        const std::int64_t n = (tries && *tries ? **tries : 0) + 1;
        // Only `missing` can give up: with a stored count equal to kMissingPictureTries, n is one
        // higher and the ref is deleted. An `unavailable` picture keeps its ref and backs off
        // further.
        if (o.kind == Kind::missing && n > kMissingPictureTries) {
          if (auto gone = delete_file_ref(c, ref.store, ref.path); !gone) return gone;
          break;
        }
        if (auto set = set_file_ref_backoff(c, ref.store, ref.path, n, backoff_after(n, now)); !set) return set;
        break;
      }
      // These end without an answer about the picture itself, so no try is counted and no backoff
      // is set.
      case Kind::rate_limited:
      case Kind::offline:
      case Kind::failed: break;
    }
  }
  return {};
}

asio::awaitable<PicturePassSummary> download_pending_pictures(PicturePass pass) {
  PicturePassSummary summary;
  // The empty summary has processed 0, which the loop in picture_passes takes as the end. A page
  // that cannot be read gives the same result below.
  if (pass.pictures == nullptr || pass.blocking == nullptr) co_return summary;
  auto exec = co_await asio::this_coro::executor;
  const std::int64_t started = std::max<std::int64_t>(pass.now(), 0);

  // 1. The page.
  auto select = [started, cursor = pass.cursor, limit = pass.page_size](store::Connection& c) {
    return select_pending_file_refs(c, started, cursor, limit);
  };
  auto page = co_await wait_store_job(*pass.blocking, pass.store, std::move(select));
  if (!page) co_return summary;

  int offline_batches = 0;
  asio::steady_timer pause_timer(exec);
  // The last batch may be short: with a batch size of 8, a page of 20 gives 8, 8 and 4.
  for (std::size_t start = 0; start < page->size(); start += kPictureBatch) {
    // 2.-3. The next batch, for the same user.
    const std::vector<PendingFileRef> batch(page->begin() + static_cast<std::ptrdiff_t>(start),
                                            page->begin() + static_cast<std::ptrdiff_t>(std::min(start + kPictureBatch, page->size())));
    // Looked up again for each batch, since the user can change during the awaits. Batches
    // recorded before the change stay recorded.
    const account::AccountStatus who = account::account_snapshot(*pass.client.account);
    if (!who.user || who.user->id != pass.account_id) {
      summary.account_changed = true;
      break;
    }

    // 4. Up to 8 downloads at once, read back in batch order.
    using Op = decltype(asio::co_spawn(exec, download_picture(*pass.pictures, pass.client, *pass.blocking, batch[0]),
                                       asio::deferred));
    std::vector<Op> ops;
    ops.reserve(batch.size());
    for (const PendingFileRef& ref : batch) {
      // Deferred operations do not start here; they are launched together when the group is
      // awaited.
      ops.push_back(asio::co_spawn(exec, download_picture(*pass.pictures, pass.client, *pass.blocking, ref), asio::deferred));
    }
    auto group = asio::experimental::make_parallel_group(std::move(ops));
    auto [order, errors, results] =
        co_await std::move(group).async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    // Results are indexed by launch position, not by completion order, so entry i belongs to
    // batch[i]. A download that threw keeps an empty entry and enters none of the counts.
    std::vector<std::optional<PictureOutcome>> outcomes(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!errors[i]) outcomes[i] = results[i];
    }

    // 5.-6. Counts, rate limits, the cursor.
    bool limited = false;
    bool all_offline = true;
    for (const auto& o : outcomes) {
      if (!o) continue;
      if (o->kind != Kind::offline) all_offline = false;
      if (o->kind == Kind::stored) {
        ++summary.downloaded;
      } else if (o->kind == Kind::bad_path) {
        ++summary.dropped;
      } else {
        ++summary.failed;
      }
      if (o->kind == Kind::rate_limited) {
        limited = true;
        const std::uint64_t secs = o->value.value_or(kDefaultRetryAfterSecs);
        // The longest delay in the batch wins: answers of 10 and 30 seconds give 30.
        summary.retry_after_secs = std::max(summary.retry_after_secs.value_or(0), secs);
      }
    }
    // A limited batch moves neither the cursor nor the count, so a later pass can select its
    // unfinished refs again. Otherwise the cursor passes the whole batch, failures included, and
    // they are not retried further along the same cursor.
    if (!limited) {
      summary.cursor = FileRefKey{batch.back().store, batch.back().path};
      summary.processed += batch.size();
    }

    // 7.-8. Record, report.
    const std::int64_t now = std::max<std::int64_t>(pass.now(), 0);
    // Runs for a limited batch too, so the pictures that did arrive are recorded before the loop
    // is left.
    auto record = [batch, outcomes, now](store::Connection& c) { return record_picture_results(c, batch, outcomes, now); };
    co_await wait_write_job(*pass.blocking, pass.store, std::move(record));
    if (pass.progress) pass.progress(summary.processed);

    // 9. Stop on a rate limit, or on the second whole batch without a connection.
    if (limited) break;
    if (all_offline) {
      // The two batches must follow each other; one outcome of another kind in between resets the
      // count.
      if (++offline_batches >= 2) {
        summary.offline = true;
        break;
      }
    } else {
      offline_batches = 0;
    }

    // 10. The pause, when the caller asked for one.
    if (pass.pause) {
      pause_timer.expires_after(*pass.pause);
      boost::system::error_code ignored;
      co_await pause_timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
  co_return summary;
}

}  // namespace vexa::sync
