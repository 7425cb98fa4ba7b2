// The engine's backend client: every sync request is a POST of a JSON body to one of the sync
// endpoints (account/api_paths.h) through the account's backend client, which adds the token and
// the device id, and every failure comes back as one EngineError read with the backend client's
// classifier. The engine's plain requests to signed storage URLs (blob downloads and uploads) go
// to the program's HTTP client directly: they are not the product's API.
//
// A client is built per sync cycle; it is shared by the tasks of that cycle and may serve
// concurrent requests. Nothing is retried here: retrying is the sync run's business.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/base/json.h"
#include "vexa/sync/engine_error.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::sync {

// Every engine request has this total time-out.
inline constexpr std::chrono::milliseconds kEngineTimeout{60'000};
// A blob above this many bytes is never taken.
inline constexpr std::uint64_t kMaxBlobBytes = 20'971'520;

struct EngineClient {
  std::shared_ptr<account::AccountContext> account;
  std::chrono::milliseconds timeout = kEngineTimeout;
};

template <class T>
using EngineResult = std::expected<T, EngineError>;

// One engine request to `path`, one of the sync endpoints (account/api_paths.h), whose text
// outlives the request: a POST of `body` that requires the device id (headers authorization,
// x-vexa-app-version, x-vexa-device, content-type). Before any traffic: a session that ended is
// refused as unauthorized "session_ended", no device id as forbidden "device_unknown", and a
// passing failure of the sign-in service is AuthUnavailable, not a sign-out. A 2xx reply gives
// its body (null when it is not JSON); a 409 "full_resync_required" with an integral "epoch"
// gives FullResyncRequired; any other status a refusal with the body's "error" and
// "min_version" texts and "retry-after".
boost::asio::awaitable<EngineResult<json::value>> engine_post(const EngineClient& client, std::string_view path,
                                                              json::value body);
// The same with the body already written as JSON text.
boost::asio::awaitable<EngineResult<json::value>> engine_post_text(const EngineClient& client,
                                                                   std::string_view path, std::string body_text);
// The same, answering a 2xx reply's body as text, for replies whose rows are read one by one
// (read_rows_reply, reply_readers.h); a 2xx reply whose body broke off is MalformedReply.
boost::asio::awaitable<EngineResult<std::string>> engine_post_for_text(const EngineClient& client,
                                                                       std::string_view path, std::string body_text);

// The "retry-after" header's value as whole seconds: only tab and visible ASCII, white space
// trimmed, an unsigned decimal with at most one leading "+" that fits 64 bits; an HTTP date or
// anything else gives none.
std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> header);

// One blob by its SHA-256: the bytes, or why not.
struct BlobFetch {
  enum class Kind : std::uint8_t { bytes, missing, unavailable };
  Kind kind = Kind::missing;
  std::string bytes;
};
// POST "/v1/premium-blobs-download" {"sha256"}, then GET the signed https URL without the
// backend's headers. Missing: the backend does not know the blob. Unavailable: the backend or
// storage will not hand it out (forbidden/too large with "blob_corrupt", "blob_get_failed" or
// "blob_too_large"; storage 403/404), it is above 20 MiB, or its bytes do not hash to the sha.
// A blob above `max_bytes` (at most kMaxBlobBytes) is unavailable; its body is not read past it.
boost::asio::awaitable<EngineResult<BlobFetch>> fetch_blob(const EngineClient& client, std::string sha,
                                                           std::uint64_t max_bytes = kMaxBlobBytes);

}  // namespace vexa::sync
