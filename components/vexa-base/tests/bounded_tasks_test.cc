/*
 * Checks the concurrency limit, start order and failure handling of for_each_bounded. Each test
 * spawns it on a single-threaded io_context and takes the outcome through a future. Tasks yield
 * between steps so that others can interleave, and Flight records their starts, ends and peak.
 */
#include "vexa/base/bounded_tasks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexa::base {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// Tracks how many tasks are in flight and in which order they started.
struct Flight {
  std::mutex mu;
  int now = 0;
  int peak = 0;
  std::vector<std::size_t> started;
  std::vector<std::size_t> ended;

  asio::awaitable<void> task(std::size_t i, int steps) {
    {
      std::lock_guard lock(mu);
      started.push_back(i);
      peak = std::max(peak, ++now);
    }
    for (int s = 0; s < steps; ++s) co_await yield();
    std::lock_guard lock(mu);
    --now;
    ended.push_back(i);
  }
};

TEST(BoundedTasks, NeverMoreThanTheLimitInFlightAndStartedInOrder) {
  struct Case {
    std::size_t count;
    std::size_t limit;
    int expected_peak;
  };
  // No tasks finishes with a peak of 0, and a limit of 0 still runs everything, one at a time.
  for (const Case c : {Case{10, 4, 4}, Case{3, 4, 3}, Case{5, 2, 2}, Case{1, 1, 1}, Case{0, 4, 0}, Case{4, 0, 1}}) {
    Flight flight;
    asio::io_context io;
    // One to three steps by index, so tasks need not end in the order they started.
    auto body = [&flight](std::size_t i) { return flight.task(i, static_cast<int>(i % 3) + 1); };
    auto done = asio::co_spawn(io, for_each_bounded(c.count, c.limit, body), asio::use_future);
    // This thread drives the tasks, so run must come before get, which would otherwise wait
    // forever.
    io.run();
    done.get();
    EXPECT_EQ(flight.peak, c.expected_peak) << c.count << " tasks, limit " << c.limit;
    EXPECT_EQ(flight.ended.size(), c.count) << "all ended before the wait resumed";
    std::vector<std::size_t> in_order(c.count);
    for (std::size_t i = 0; i < c.count; ++i) in_order[i] = i;
    EXPECT_EQ(flight.started, in_order) << "started in index order";
  }
}

TEST(BoundedTasks, AFailingTaskEndsTheWaitOnceTheOthersFinished) {
  asio::io_context io;
  int finished = 0;
  auto body = [&finished](std::size_t i) -> asio::awaitable<void> {
    co_await yield();
    if (i == 1) throw std::runtime_error("boom");
    ++finished;
  };
  auto done = asio::co_spawn(io, for_each_bounded(4, 2, body), asio::use_future);
  io.run();
  EXPECT_THROW(done.get(), std::runtime_error);
  // Task 1 throws and ends its worker; tasks 0, 2 and 3 still finish.
  EXPECT_EQ(finished, 3) << "the other worker carried on with the rest; the failed one took no more";
}

}  // namespace
}  // namespace vexa::base
