// AsyncMutex: a mutual-exclusion lock for coroutines of the asynchronous runtime.
//
// A coroutine that finds the lock taken is suspended, not its thread: the runtime's workers keep
// running other tasks, so the lock may be held across network waits (the account's token refresh
// holds one across its request). Waiters are served first come, first served; `unlock` hands the
// lock straight to the next waiter and resumes it on its own executor, never inline.
//
// Threads: `lock`, `try_lock` and the guard may be used from any thread. A waiting `lock` cannot
// be cancelled; a coroutine destroyed while it waits simply never takes the lock. The mutex must
// outlive every guard and every waiter.
#pragma once

#include "vexa/base/completion.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vexa::base {

class AsyncMutex {
 public:
  // Holds the lock while it lives; moving hands the ownership over.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    bool owns_lock() const noexcept { return owner_ != nullptr; }
    void release() {
      if (AsyncMutex* m = std::exchange(owner_, nullptr)) m->unlock();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // The lock, now when it is free, else once every earlier waiter has had it.
  boost::asio::awaitable<Guard> lock() {
    if (auto g = try_lock()) co_return std::move(*g);
    co_await wait_turn();
    co_return Guard(this);  // handed over by unlock()
  }

  // The lock when it is free at once; nothing otherwise.
  std::optional<Guard> try_lock() {
    std::lock_guard lock(mu_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

 private:
  using Waiter = Resumable<>;

  // A plain function (not a coroutine): the operation owns its initiation object.
  boost::asio::awaitable<void> wait_turn() {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(Enqueue{this},
                                                                                      boost::asio::use_awaitable);
  }

  // The initiation of a waiting lock: a plain function object, so the operation (not a
  // coroutine temporary) owns it.
  struct Enqueue {
    AsyncMutex* self;
    template <typename Handler>
    void operator()(Handler handler) {
      std::unique_lock lock(self->mu_);
      if (!self->locked_) {  // freed between try_lock and here
        self->locked_ = true;
        lock.unlock();
        Waiter(std::move(handler)).resume();
        return;
      }
      self->waiters_.emplace_back(std::move(handler));
    }
  };

  void unlock() {
    std::unique_lock lock(mu_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    Waiter next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    std::move(next).resume();  // the lock stays taken: it now belongs to `next`
  }

  std::mutex mu_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace vexa::base
