// The asynchronous runtime: one io_context run by a small pool of worker threads ("vexa-rt"),
// where commands, the route dispatcher and long-lived tasks run as coroutines; and the
// blocking pool ("vexa-block") for work that may block, reached with `run_blocking`.
//
// Lifetime: `stop` ends both pools and joins every thread; after it returns no task runs.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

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

  // Ends the pools (running tasks are dropped at their next suspension) and joins them.
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

template <typename Fn>
struct BlockingOp {
  asio::thread_pool* pool;
  asio::any_io_executor resume_on;
  Fn fn;
  template <typename Handler>
  void operator()(Handler handler) {
    asio::post(*pool, [exec = resume_on, fn = std::move(fn), handler = std::move(handler)]() mutable {
      auto r = fn();
      asio::post(exec, [handler = std::move(handler), r = std::move(r)]() mutable { std::move(handler)(std::move(r)); });
    });
  }
};

// Runs `fn` on the blocking pool and resumes the calling coroutine on `resume_on` with its
// result. A plain function (not a coroutine): the operation owns `fn`, not a coroutine
// temporary (g++ 12 destroys lambda temporaries of a co_await expression twice).
template <typename Fn>
asio::awaitable<std::invoke_result_t<Fn>> run_blocking(asio::thread_pool& pool, asio::any_io_executor resume_on, Fn fn) {
  using R = std::invoke_result_t<Fn>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(BlockingOp<Fn>{&pool, resume_on, std::move(fn)},
                                                                     asio::use_awaitable);
}

}  // namespace vexa::app
