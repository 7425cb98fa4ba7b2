#include "vexa/account/event_stream.h"

#include "vexa/account/backend_client.h"
#include "vexa/account/backend_errors.h"
#include "vexa/net/event_stream.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

namespace vexa::account {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

StreamEnd ended(StreamEnd::Kind kind) { return StreamEnd{kind, {}, 0}; }

// How a reply that is not the stream (any status but 200) ends it, from its whole body.
asio::awaitable<StreamEnd> refused_stream(net::Stream& stream) {
  const std::uint16_t status = stream.status();
  if (status == 401) co_return ended(StreamEnd::Kind::SignedOut);
  std::string text;
  while (true) {
    auto piece = co_await stream.read();
    if (!piece || !*piece) break;
    text += **piece;
  }
  ApiResponse reply{status, json::parse_json(text).value_or(json::value())};
  co_return StreamEnd{StreamEnd::Kind::Refused, classify_failure(reply).code.value_or("failed"), status};
}

}  // namespace

asio::awaitable<std::optional<StreamEnd>> stream_events(AccountContext& ctx, std::string path, json::value body,
                                                        std::function<void(json::value)> send, StreamLimits limits) {
  // A cancelled stream ends here by its own checks, with nothing, instead of by an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  BackendRequest request = BackendRequest::post(path, std::move(body));
  request.timeout = limits.total;
  request.max_body_bytes = limits.max_body_bytes;
  auto stream = co_await open_stream(ctx, std::move(request));
  if (co_await cancelled()) co_return std::nullopt;
  if (!stream) {
    if (stream.error().is(AccountError::Kind::SessionEnded)) co_return ended(StreamEnd::Kind::SignedOut);
    co_return ended(StreamEnd::Kind::Offline);
  }
  if (stream->status() != 200) {
    auto end = co_await refused_stream(*stream);
    if (co_await cancelled()) co_return std::nullopt;
    co_return end;
  }
  net::SseBuffer buffer(limits.max_event_bytes);
  asio::steady_timer idle(co_await asio::this_coro::executor);
  while (true) {
    idle.expires_after(limits.idle);
    boost::system::error_code timer_error;
    auto next = co_await (stream->read() || idle.async_wait(asio::redirect_error(asio::use_awaitable, timer_error)));
    if (co_await cancelled()) co_return std::nullopt;
    if (next.index() == 1) co_return ended(StreamEnd::Kind::Offline);  // silence past the limit
    auto& piece = std::get<0>(next);
    if (!piece) co_return ended(StreamEnd::Kind::Offline);  // broke off, or the whole-stream limit
    if (!*piece) co_return ended(StreamEnd::Kind::Complete);
    for (auto& event : net::split_sse_events(buffer, **piece)) send(net::stream_message(event));
    // An event past its limit is never held: the stream is not one this program reads.
    if (buffer.overflowed()) co_return StreamEnd{StreamEnd::Kind::Refused, "failed", stream->status()};
  }
}

}  // namespace vexa::account
