/*
 * Runs an event loop on a few named threads beside a separate pool for blocking work; stop(),
 * which the destructor also calls, takes both down in a fixed order.
 */
#include "vexa/app/runtime.h"

#include <pthread.h>

#include <algorithm>

namespace vexa::app {

namespace {
void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking) : blocking_(std::max(1u, blocking)) {
  // hardware_concurrency() may return 0, which the clamp turns into 2 threads; 16 cores give 4.
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  guard_.emplace(io_.get_executor());
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      name_this_thread("vexa-rt");
      io_.run();
    });
  }
  for (unsigned i = 0; i < std::max(1u, blocking); ++i) {
    asio::post(blocking_, [] { name_this_thread("vexa-block"); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  // stop() must be called from outside these threads, since a thread cannot join itself.
  for (std::thread& t : workers_) t.join();
  blocking_.stop();
  blocking_.join();
  // The steps run in the order they were added, once no pool thread is left to use what they tear
  // down.
  for (std::function<void()>& step : stop_steps_) step();
  stop_steps_.clear();
}

void Runtime::add_stop_step(std::function<void()> step) { stop_steps_.push_back(std::move(step)); }

}  // namespace vexa::app
