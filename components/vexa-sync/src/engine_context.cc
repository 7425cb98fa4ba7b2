/*
 * Estimates the backend's time and reads or writes single sync values through store jobs. One
 * reading gives two estimates: an offset that follows the local clock, and a server time carried
 * on the monotonic clock, which resetting the local clock cannot move.
 */
#include "vexa/sync/engine_context.h"

#include "vexa/base/time.h"
#include "vexa/base/try.h"
#include "vexa/store/row_store.h"

#include <algorithm>
#include <climits>

namespace vexa::sync {

namespace asio = boost::asio;

void ServerClock::learn(std::int64_t server_ms, std::int64_t local_ms, std::int64_t steady_ms) {
  // Negating INT64_MIN would overflow, so INT64_MAX stands in for it.
  offset_ms_.store(base::saturating_add(server_ms, local_ms == INT64_MIN ? INT64_MAX : -local_ms));
  server_ms_.store(server_ms);
  steady_ms_.store(steady_ms);
  // Set after the three values, so a reader that sees it finds them stored.
  known_.store(true);
  readings_.fetch_add(1);
}

// Server time 1000 learned at steady 50 gives 1030 at steady 80.
std::optional<std::int64_t> ServerClock::carried_now(std::int64_t steady_ms) const {
  if (!known()) return std::nullopt;
  // A monotonic clock never runs back; a reading from the future of it counts as none elapsed.
  return base::saturating_add(server_ms_.load(), std::max<std::int64_t>(0, steady_ms - steady_ms_.load()));
}

std::int64_t engine_now(const ServerClock& clock, const base::Clock& local) {
  return base::saturating_add(local(), clock.known() ? clock.offset_ms() : 0);
}

asio::awaitable<EngineResult<std::int64_t>> read_sync_value(const EngineContext& ctx, std::string_view key) {
  std::string k(key);
  auto job = [k](store::Connection& c) -> store::StoreResult<std::int64_t> {
    VEXA_TRY_ASSIGN(auto v, store::get_sync_value(c, k));
    // An absent key reads as 0, which engine_run takes as having no epoch yet.
    return v.value_or(0);
  };
  co_return co_await store_job(ctx, std::move(job));
}

asio::awaitable<EngineResult<void>> write_sync_value(const EngineContext& ctx, std::string_view key,
                                                     std::int64_t value) {
  std::string k(key);
  auto work = [k, value](store::Connection& c) { return store::set_sync_value(c, k, value); };
  co_return co_await write_job(ctx, std::move(work));
}

}  // namespace vexa::sync
