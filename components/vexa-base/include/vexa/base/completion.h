// Resumable: a stored completion handler (type-erased) together with its executor, for results
// that cross from another thread back into a coroutine (a lock hand-over, the network thread).
// `resume` always posts to the handler's executor, never runs it inline, and detaches the handler
// from its cancellation slot first.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include <tuple>
#include <utility>

namespace vexa::base {

template <typename... Args>
class Resumable {
 public:
  Resumable() = default;
  template <typename Handler>
  explicit Resumable(Handler handler)
      : executor_(boost::asio::get_associated_executor(handler, boost::asio::system_executor())),
        handler_(std::move(handler)) {}

  explicit operator bool() const noexcept { return static_cast<bool>(handler_); }
  boost::asio::cancellation_slot cancellation_slot() const { return handler_.get_cancellation_slot(); }

  // Hands the result over; the handler runs later on its own executor.
  void resume(Args... args) && {
    boost::asio::post(executor_, [h = std::move(handler_), t = std::make_tuple(std::move(args)...)]() mutable {
      boost::asio::cancellation_slot slot = h.get_cancellation_slot();
      if (slot.is_connected()) slot.clear();
      std::apply([&h](auto&&... a) { std::move(h)(std::move(a)...); }, std::move(t));
    });
  }

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::any_completion_handler<void(Args...)> handler_;
};

}  // namespace vexa::base
