// for_each_bounded: runs `fn(i)` for every index 0..count-1 with at most `limit` of them in
// flight, started in index order (the first `limit` at once, then the next as soon as one ends),
// and resumes when all have ended. Each `fn(i)` is an awaitable<void> and reports its own outcome
// (through state the caller owns); an exception thrown by one ends the wait with it once the
// others finished.
//
// The tasks run on the caller's executor, which may be a multi-threaded pool: state they share
// must be guarded (the index counter here is atomic).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace vexa::base {

namespace detail {

template <class Fn>
boost::asio::awaitable<void> bounded_worker(Fn& fn, std::atomic<std::size_t>& next, std::size_t count) {
  for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) co_await fn(i);
}

}  // namespace detail

template <class Fn>
boost::asio::awaitable<void> for_each_bounded(std::size_t count, std::size_t limit, Fn fn) {
  const std::size_t workers = std::min(count, std::max<std::size_t>(limit, 1));
  if (workers == 0) co_return;
  auto exec = co_await boost::asio::this_coro::executor;
  std::atomic<std::size_t> next{0};
  using Op = decltype(boost::asio::co_spawn(exec, detail::bounded_worker(fn, next, count), boost::asio::deferred));
  std::vector<Op> ops;
  ops.reserve(workers);
  for (std::size_t k = 0; k < workers; ++k) {
    ops.push_back(boost::asio::co_spawn(exec, detail::bounded_worker(fn, next, count), boost::asio::deferred));
  }
  auto [order, errors] = co_await boost::asio::experimental::make_parallel_group(std::move(ops))
                             .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace vexa::base
