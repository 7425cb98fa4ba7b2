/*
 * Checks that AsyncMutex suspends waiting coroutines instead of blocking their thread. Several
 * holders share one single-threaded io_context and write their name on taking the lock and again
 * before releasing it, so the log shows both order and overlap.
 */
#include "vexa/base/async_mutex.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <string>

namespace vexa::base {
namespace {

namespace asio = boost::asio;

// Yields to the other tasks of the io_context once.
asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

asio::awaitable<void> holder(AsyncMutex& m, std::string& log, char name, int hold_steps) {
  // The guard lives until the coroutine ends, so both log entries are written under the lock.
  AsyncMutex::Guard g = co_await m.lock();
  log += name;
  for (int i = 0; i < hold_steps; ++i) co_await yield();  // held across waits
  log += name;
}

TEST(AsyncMutex, WaitersTakeTurnsWithoutBlockingTheThread) {
  asio::io_context io;  // one thread: a blocking lock would deadlock here
  AsyncMutex m;
  std::string log;
  bool other_work_ran = false;
  asio::co_spawn(io, holder(m, log, 'a', 3), asio::detached);
  asio::co_spawn(io, holder(m, log, 'b', 1), asio::detached);
  asio::co_spawn(io, holder(m, log, 'c', 0), asio::detached);
  // Queued behind the holders, this runs while a is still yielding and b and c wait, so the log
  // holds just the first "a".
  asio::post(io, [&] { other_work_ran = log == "a"; });
  io.run();
  EXPECT_EQ(log, "aabbcc") << "first come, first served; never interleaved";
  EXPECT_TRUE(other_work_ran) << "the thread ran other work while the lock was held";
  EXPECT_TRUE(m.try_lock().has_value()) << "free again at the end";
}

}  // namespace
}  // namespace vexa::base
