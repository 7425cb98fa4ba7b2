// A streaming command's task that another command may stop: it runs on a strand of its own, and
// its `TaskHandle` raises the task's stop signal on that strand (stopping twice, or after the
// task ended, is harmless). The tutor's turns and the duel's streams are run this way.
#pragma once

#include "vexa/app/app_states.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace vexa::app {

class StoppableTask {
 public:
  explicit StoppableTask(boost::asio::any_io_executor exec)
      : strand_(boost::asio::make_strand(std::move(exec))), stop_(std::make_shared<boost::asio::cancellation_signal>()) {}

  TaskHandle handle() const {
    return TaskHandle{[strand = strand_, stop = stop_] {
      boost::asio::post(strand, [stop] { stop->emit(boost::asio::cancellation_type::terminal); });
    }};
  }

  // Runs `task` to its end; nothing when it was stopped before it could answer.
  template <class T>
  boost::asio::awaitable<std::optional<T>> run(boost::asio::awaitable<std::optional<T>> task) {
    try {
      co_return co_await boost::asio::co_spawn(
          strand_, std::move(task), boost::asio::bind_cancellation_slot(stop_->slot(), boost::asio::use_awaitable));
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
  }

 private:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<boost::asio::cancellation_signal> stop_;
};

}  // namespace vexa::app
