#include "vexa/sync/engine_context.h"

#include "vexa/base/time.h"
#include "vexa/base/try.h"
#include "vexa/store/row_store.h"

namespace vexa::sync {

namespace asio = boost::asio;

std::int64_t engine_now(const ServerClock& clock, const base::Clock& local) {
  return base::saturating_add(local(), clock.known() ? clock.offset_ms() : 0);
}

asio::awaitable<EngineResult<std::int64_t>> read_sync_value(const EngineContext& ctx, std::string_view key) {
  std::string k(key);
  auto job = [k](store::Connection& c) -> store::StoreResult<std::int64_t> {
    VEXA_TRY_ASSIGN(auto v, store::get_sync_value(c, k));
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
