#include "vexa/sync/push_phase.h"

#include "vexa/sync/change_collection.h"
#include "vexa/sync/push_batch.h"
#include "vexa/sync/storage/push_tables.h"
#include "vexa/sync/storage/sync_tables.h"

namespace vexa::sync {

namespace asio = boost::asio;
using store::StoreResult;

namespace {

class BatchFiller {
 public:
  BatchFiller(const EngineContext& ctx, RunCounters& counters, std::int64_t epoch)
      : ctx_(ctx), counters_(counters), epoch_(epoch) {}

  // Pushes the batch first when the Change would not fit.
  asio::awaitable<EngineResult<void>> place(Change ch) {
    const std::uint64_t cost = ch.size + kBatchRowOverhead;
    if (batch_.size() >= kMaxBatchRows || (!batch_.empty() && tally_ + cost > kMaxBatchBytes)) {
      auto pushed = co_await flush();
      if (!pushed) co_return pushed;
    }
    batch_.push_back(std::move(ch));
    tally_ += cost;
    co_return EngineResult<void>{};
  }

  asio::awaitable<EngineResult<void>> flush() {
    if (batch_.empty()) co_return EngineResult<void>{};
    std::vector<Change> out = std::move(batch_);
    batch_ = {};
    tally_ = 0;
    co_return co_await push_batch(ctx_, std::move(out), counters_, epoch_);
  }

 private:
  const EngineContext& ctx_;
  RunCounters& counters_;
  std::int64_t epoch_;
  std::vector<Change> batch_;
  std::uint64_t tally_ = 0;
};

}  // namespace

asio::awaitable<EngineResult<PushPhaseResult>> push_phase(const EngineContext& ctx, RunCounters& counters,
                                                          std::int64_t epoch) {
  const bool dry_run = ctx.push_mode == PushMode::dry_run;
  PushPhaseResult result;
  result.epoch = epoch;
  if (epoch == 0) co_return result;
  result.ran = true;

  // 1.-4. Window or full scan, collected, ordered; the file references once.
  auto baseline = co_await read_sync_value(ctx, sync_key::kBaseline);
  if (!baseline) co_return std::unexpected(std::move(baseline.error()));
  result.full_scan = *baseline != epoch;
  const std::int64_t now = ctx.now();
  const bool full_scan = result.full_scan;
  // Jobs are named before they are awaited: g++ 12 mishandles lambdas built inside co_await.
  auto collect = [now, full_scan](store::Connection& c) { return collect_change_keys(c, now, full_scan); };
  auto collected = co_await store_job(ctx, std::move(collect));
  if (!collected) co_return std::unexpected(std::move(collected.error()));
  result.local_seq = collected->local_seq;
  std::vector<records::RowKey> keys = order_change_keys(std::move(collected->keys));
  auto read_refs = [](store::Connection& c) { return load_file_refs(c); };
  auto refs = co_await store_job(ctx, std::move(read_refs));
  if (!refs) co_return std::unexpected(std::move(refs.error()));
  auto files = std::make_shared<const FileRefMap>(std::move(*refs));

  // 5.-6. Chunks of rows into batches.
  BatchFiller filler(ctx, counters, epoch);
  for (std::size_t at = 0; at < keys.size(); at += kRowLoadChunk) {
    const std::size_t end = std::min(keys.size(), at + kRowLoadChunk);
    // Each key is used once: the chunk's keys move into its job.
    std::vector<records::RowKey> chunk(std::make_move_iterator(keys.begin() + static_cast<std::ptrdiff_t>(at)),
                                       std::make_move_iterator(keys.begin() + static_cast<std::ptrdiff_t>(end)));
    auto load = [chunk = std::move(chunk)](store::Connection& c) { return load_row_texts_for_keys(c, chunk); };
    auto rows = co_await store_job(ctx, std::move(load));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    // The whole chunk is read before any of it is placed: a row that cannot be read fails the
    // chunk before anything of it goes out, as a failed load does.
    std::vector<BuiltChange> chunk_changes;
    chunk_changes.reserve(rows->size());
    for (store::StoredRowText& row : *rows) {
      auto built = build_change_from_text(std::move(row), *files);
      if (!built) co_return std::unexpected(EngineError::store_failure(std::move(built.error())));
      chunk_changes.push_back(std::move(*built));
    }
    rows->clear();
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
            auto placed = co_await filler.place(std::move(built.change));
            if (!placed) co_return std::unexpected(std::move(placed.error()));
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
    auto refused = co_await write_job(ctx, std::move(refuse));
    if (!refused) co_return std::unexpected(std::move(refused.error()));
  }

  // 7. The last batch.
  if (dry_run) co_return result;
  auto pushed = co_await filler.flush();
  if (!pushed) co_return std::unexpected(std::move(pushed.error()));
  co_return result;
}

}  // namespace vexa::sync
