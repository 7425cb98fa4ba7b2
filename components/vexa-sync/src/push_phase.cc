#include "vexa/sync/push_phase.h"

#include "vexa/base/try.h"
#include "vexa/sync/change_collection.h"
#include "vexa/sync/push_batch.h"
#include "vexa/sync/repair.h"
#include "vexa/sync/storage/push_tables.h"
#include "vexa/sync/storage/sync_tables.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <utility>

namespace vexa::sync {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using store::StoreResult;

namespace {

// Gathers changes into batches of at most kMaxBatchRows rows and kMaxBatchBytes; a batch is full
// when the next change would not fit.
class BatchFiller {
 public:
  void place(Change ch) {
    const std::uint64_t cost = ch.size + kBatchRowOverhead;
    if (batch_.size() >= kMaxBatchRows || (!batch_.empty() && tally_ + cost > kMaxBatchBytes)) take_batch();
    batch_.push_back(std::move(ch));
    tally_ += cost;
  }

  bool has_full() const { return !full_.empty(); }

  // The full batches so far, and with `all` the last one too.
  std::vector<std::vector<Change>> take_full(bool all) {
    if (all && !batch_.empty()) take_batch();
    return std::exchange(full_, {});
  }

 private:
  void take_batch() {
    full_.push_back(std::exchange(batch_, {}));
    tally_ = 0;
  }

  std::vector<std::vector<Change>> full_;
  std::vector<Change> batch_;
  std::uint64_t tally_ = 0;
};

asio::awaitable<EngineResult<void>> push_batches(const EngineContext& ctx, RunCounters& counters, std::int64_t epoch,
                                                 std::vector<std::vector<Change>> batches) {
  for (std::vector<Change>& batch : batches) {
    auto pushed = co_await push_batch(ctx, std::move(batch), counters, epoch);
    if (!pushed) co_return pushed;
  }
  co_return EngineResult<void>{};
}

// Reads and builds chunks of rows from keys[next] on until the filler holds a full batch or the
// keys run out. A dry run only counts what would go out.
asio::awaitable<EngineResult<void>> fill_batches(const EngineContext& ctx, RunCounters& counters,
                                                 std::vector<records::RowKey>& keys, std::size_t& next,
                                                 const FileRefMap& files, BatchFiller& filler) {
  const bool dry_run = ctx.push_mode == PushMode::dry_run;
  while (next < keys.size() && !filler.has_full()) {
    const std::size_t end = std::min(keys.size(), next + kRowLoadChunk);
    // Each key is used once: the chunk's keys move into its job.
    std::vector<records::RowKey> chunk(std::make_move_iterator(keys.begin() + static_cast<std::ptrdiff_t>(next)),
                                       std::make_move_iterator(keys.begin() + static_cast<std::ptrdiff_t>(end)));
    next = end;
    // Jobs are named before they are awaited: g++ 12 mishandles lambdas built inside co_await.
    auto load = [chunk = std::move(chunk)](store::Connection& c) { return load_row_texts_for_keys(c, chunk); };
    VEXA_CO_TRY_ASSIGN(auto rows, co_await store_job(ctx, std::move(load)));
    // The whole chunk is read before any of it is placed: a row that cannot be read fails the
    // chunk before anything of it goes out, as a failed load does.
    std::vector<BuiltChange> chunk_changes;
    chunk_changes.reserve(rows.size());
    for (store::StoredRowText& row : rows) {
      auto built = build_change_from_text(std::move(row), files);
      if (!built) co_return std::unexpected(EngineError::store_failure(std::move(built.error())));
      chunk_changes.push_back(std::move(*built));
    }
    rows.clear();
    std::vector<Refusal> too_large;
    for (BuiltChange& built : chunk_changes) {
      switch (built.outcome) {
        case BuiltChange::Outcome::skip:
        case BuiltChange::Outcome::unchanged: break;
        case BuiltChange::Outcome::too_large:
          too_large.push_back(Refusal{std::move(built.change.kind), std::move(built.change.id), std::string("too_large")});
          break;
        case BuiltChange::Outcome::change:
          if (dry_run) {
            ++counters.would_push;
          } else {
            filler.place(std::move(built.change));
          }
          break;
      }
    }
    if (too_large.empty()) continue;
    if (dry_run) {
      counters.would_push += too_large.size();
      continue;
    }
    const std::int64_t refused_at = ctx.now();
    auto refuse = [too_large = std::move(too_large), refused_at](store::Connection& c) {
      return refuse_row(c, too_large, refused_at);
    };
    VEXA_CO_TRY(co_await write_job(ctx, std::move(refuse)));
  }
  co_return EngineResult<void>{};
}

}  // namespace

asio::awaitable<EngineResult<PushPhaseResult>> push_phase(const EngineContext& ctx, RunCounters& counters,
                                                          std::int64_t epoch, std::optional<std::int64_t> hold_back_at) {
  PushPhaseResult result;
  result.epoch = epoch;
  if (epoch == 0) co_return result;
  result.ran = true;

  // 1.-4. Window or full scan, collected, ordered; the file references once.
  VEXA_CO_TRY_ASSIGN(auto baseline, co_await read_sync_value(ctx, sync_key::kBaseline));
  result.full_scan = baseline != epoch;
  const std::int64_t now = ctx.now();
  const bool full_scan = result.full_scan;
  // Jobs are named before they are awaited: g++ 12 mishandles lambdas built inside co_await.
  auto collect = [now, full_scan](store::Connection& c) { return collect_change_keys(c, now, full_scan); };
  VEXA_CO_TRY_ASSIGN(auto collected, co_await store_job(ctx, std::move(collect)));
  result.local_seq = collected.local_seq;
  if (hold_back_at) {
    auto find = [at = *hold_back_at](store::Connection& c) { return future_stamped_rows(c, at); };
    VEXA_CO_TRY_ASSIGN(auto future, co_await store_job(ctx, std::move(find)));
    result.held_back = std::erase_if(collected.keys, [&](const records::RowKey& k) { return future.contains(k); });
  }
  std::vector<records::RowKey> keys = order_change_keys(std::move(collected.keys));
  auto read_refs = [](store::Connection& c) { return load_file_refs(c); };
  VEXA_CO_TRY_ASSIGN(auto refs, co_await store_job(ctx, std::move(read_refs)));
  auto files = std::make_shared<const FileRefMap>(std::move(refs));

  // 5.-7. Chunks of rows into batches, pushed in order. The batches filled so far go out while the
  // next ones are read and built, so the store and this thread work while the backend reads a
  // request.
  BatchFiller filler;
  std::size_t next = 0;
  std::vector<std::vector<Change>> full;
  do {
    auto push = push_batches(ctx, counters, epoch, std::exchange(full, {}));
    auto fill = fill_batches(ctx, counters, keys, next, *files, filler);
    auto [pushed, filled] = co_await (std::move(push) && std::move(fill));
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    if (!filled) co_return std::unexpected(std::move(filled.error()));
    full = filler.take_full(next == keys.size());
  } while (!full.empty());
  co_return result;
}

}  // namespace vexa::sync
