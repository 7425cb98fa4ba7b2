// Waiting for a store job from a coroutine of the runtime: the job is handed to the store thread
// from a blocking-pool worker, and the coroutine resumes with its result.
#pragma once

#include "vexa/base/run_blocking.h"
#include "vexa/store/store.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vexa::sync {

// `job(Connection&) -> StoreResult<T>`; pass a named job (g++ 12 and coroutine temporaries).
template <class F>
auto wait_store_job(boost::asio::thread_pool& blocking, store::StoreHandle handle, F job)
    -> boost::asio::awaitable<std::invoke_result_t<F&, store::Connection&>> {
  auto exec = co_await boost::asio::this_coro::executor;
  auto wait = [handle = std::move(handle), job = std::move(job)]() mutable {
    return store::run_store_job(handle, std::move(job));
  };
  co_return co_await base::run_blocking(blocking, exec, std::move(wait));
}

// The same inside "BEGIN IMMEDIATE" ... "COMMIT".
template <class F>
auto wait_write_job(boost::asio::thread_pool& blocking, store::StoreHandle handle, F work)
    -> boost::asio::awaitable<std::invoke_result_t<F&, store::Connection&>> {
  auto exec = co_await boost::asio::this_coro::executor;
  auto wait = [handle = std::move(handle), work = std::move(work)]() mutable {
    return store::run_write_job(handle, std::move(work));
  };
  co_return co_await base::run_blocking(blocking, exec, std::move(wait));
}

}  // namespace vexa::sync
