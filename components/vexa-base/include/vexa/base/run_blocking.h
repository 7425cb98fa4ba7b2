// run_blocking: the one way from a coroutine of the asynchronous runtime to work that may block
// (a store job, file I/O with fsync, opening a database): the work runs on a blocking pool and the
// coroutine resumes on its own executor with the result.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace vexa::base {

template <typename Fn>
struct BlockingOp {
  boost::asio::thread_pool* pool;
  boost::asio::any_io_executor resume_on;
  Fn fn;
  template <typename Handler>
  void operator()(Handler handler) {
    boost::asio::post(*pool, [exec = resume_on, fn = std::move(fn), handler = std::move(handler)]() mutable {
      auto r = fn();
      boost::asio::post(exec,
                        [handler = std::move(handler), r = std::move(r)]() mutable { std::move(handler)(std::move(r)); });
    });
  }
};

// Runs `fn` on the blocking pool and resumes the calling coroutine on `resume_on` with its
// result. A plain function (not a coroutine): the operation owns `fn`, not a coroutine
// temporary (g++ 12 destroys lambda temporaries of a co_await expression twice).
template <typename Fn>
boost::asio::awaitable<std::invoke_result_t<Fn>> run_blocking(boost::asio::thread_pool& pool,
                                                              boost::asio::any_io_executor resume_on, Fn fn) {
  using R = std::invoke_result_t<Fn>;
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
      BlockingOp<Fn>{&pool, std::move(resume_on), std::move(fn)}, boost::asio::use_awaitable);
}

}  // namespace vexa::base
