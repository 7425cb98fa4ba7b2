// Helpers the account operations share (private to the component).
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/base/run_blocking.h"
#include "vexa/net/url.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <string>
#include <string_view>
#include <type_traits>

namespace vexa::account::detail {

namespace asio = boost::asio;

// Secret-store work (a file read, or a write ending in fsync) on the host's blocking pool; on
// the calling thread when the host gave none (unit tests).
template <typename Fn>
asio::awaitable<std::invoke_result_t<Fn>> off_thread(const AccountContext& ctx, Fn fn) {
  if (ctx.host().blocking == nullptr) co_return fn();
  auto exec = co_await asio::this_coro::executor;
  co_return co_await base::run_blocking(*ctx.host().blocking, exec, std::move(fn));
}

// Now in whole seconds since the Unix epoch (rounded down).
inline std::int64_t now_seconds(const AccountContext& ctx) {
  const std::int64_t ms = ctx.now_ms();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// `base` without its trailing "/" characters, then `rest`.
inline std::string join_url(std::string_view base, std::string_view rest) {
  std::string out(net::without_trailing_slashes(base));
  out += rest;
  return out;
}

}  // namespace vexa::account::detail
