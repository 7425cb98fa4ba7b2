// The asynchronous runtime: one io_context run by a small pool of worker threads ("vexa-rt"),
// where commands, the route dispatcher and long-lived tasks run as coroutines; and the
// blocking pool ("vexa-block") for work that may block, reached with `run_blocking`.
//
// Lifetime: `stop` ends both pools and joins every thread; after it returns no task runs. Threads
// of other parts that post into the loop (the program's HTTP client) are ended by stop steps,
// which `stop` runs after its own threads are joined and before the loop can be destroyed; a
// runtime destroyed without an explicit `stop` runs them too, so every way out is covered.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa/base/run_blocking.h"

#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace vexa::app {

namespace asio = boost::asio;

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking() { return blocking_; }

  // Ends the pools (running tasks are dropped at their next suspension) and joins them, then runs
  // the stop steps in the order they were added. Once; later calls do nothing.
  void stop();

  // A step for `stop` that ends a thread posting into the loop; its completions may still be
  // posted then, into the stopped loop, which drops them when it is destroyed.
  void add_stop_step(std::function<void()> step);

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::vector<std::function<void()>> stop_steps_;
  bool stopped_ = false;
};

// The blocking pool's entry (see vexa/base/run_blocking.h).
using base::run_blocking;

}  // namespace vexa::app
