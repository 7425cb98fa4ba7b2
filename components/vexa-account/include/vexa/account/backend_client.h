// The backend client: the one lane from every part of the program (content, sync, quiz, tutor,
// community, routes) to the product's own API. A caller describes its request and `send`s it;
// the lane adds what every request carries, the access token (refreshed when needed) and this
// install's device id, so no caller ever holds either:
//
//   auto reply = co_await account::send(ctx, BackendRequest::get(api::kAppConfig));
//   auto reply = co_await account::send(ctx, BackendRequest::post(api::kReportQuestion, body));
//   if (!reply) ... reply.error() is an AccountError (Offline, SessionEnded, NotPaired, ...)
//   else reply->status, reply->body (JSON; null when empty, not JSON or cut short)
//
// Paths are the endpoints of api_paths.h (with a query from `path_with_query`). The client hands
// back the raw outcome: it never interprets the status (backend_errors.h classifies failures).
//
// Headers go out in this order:
//   authorization, x-vexa-app-version, <extra headers in order>,
//   x-vexa-device (a request that requires it), content-type (a request with a body),
//   x-vexa-device (a request that sends it when known)
// Requests are bounded by the HTTP client's 30 s total timeout unless they set their own; a
// timeout while the body is read keeps the status with body null.
//
// Transfers to and from the signed storage URLs that some replies name (bundle files, handout
// pictures, narration episodes, sync blobs) are not the product's API and do not come through
// here.
//
// Asynchronous, no lock held while waiting on the network; may run concurrently from any task.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/account_error.h"
#include "vexa/account/api_paths.h"
#include "vexa/base/json.h"
#include "vexa/net/http_client.h"
#include "vexa/net/json_reply.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa::account {

struct BackendRequest {
  // How the request carries this install's device id ("x-vexa-device").
  enum class Device : std::uint8_t {
    when_known,  // sent when the signed-in user's pairing has one, left out otherwise
    required,    // without one the request is not sent (NotPaired)
    never,       // the requests that identify the install in their body instead
  };
  // A body the caller wrote itself, sent as it is with its content type: a file, or JSON text
  // written straight into the request (a sync push).
  struct Bytes {
    std::string content_type;
    std::string bytes;
  };

  std::string path;  // an endpoint of api_paths.h, with its query when it has one
  // None: a GET. A JSON value: a POST of it as compact JSON ("application/json"), even {}.
  std::variant<std::monostate, json::value, Bytes> body;
  std::vector<net::Header> headers;  // extra headers, after the version header
  Device device = Device::when_known;
  std::optional<std::chrono::milliseconds> timeout;  // replaces the HTTP client's
  std::optional<std::uint64_t> max_body_bytes;        // replaces the HTTP client's
  // A 2xx body kept as received (`ApiResponse::text`) instead of read as JSON: replies that are
  // pictures, or that their reader takes apart row by row. Other replies are read as JSON still.
  bool text_reply = false;
  // A POST that only reads (a pull, a lookup) and may reach the backend twice for one call. Every
  // other POST goes out at most once: a connection closed before its answer ends the call with
  // Offline, never with a second copy (see vexa/net/http_client.h). A GET always may.
  bool repeatable = false;

  static BackendRequest get(std::string_view path);
  static BackendRequest post(std::string_view path, json::value body);
};

// The outcome of one exchange with the backend: the HTTP client's JSON reply, its status exactly
// as received (4xx and 5xx are ordinary values here), its body as JSON (null when empty, not
// JSON or cut short; a `text_reply` request's 2xx body is its `text` instead), its headers.
using ApiResponse = net::JsonReply;

using ApiOutcome = std::expected<ApiResponse, AccountError>;

// The one send. Fails before any traffic when no usable token can be had (the token's error),
// or when the request requires a device id and none is known (NotPaired); a transport failure
// or an unbuildable request is Offline.
boost::asio::awaitable<ApiOutcome> send(AccountContext& ctx, BackendRequest request);

// An event stream: the request as `send` builds it, asking for "text/event-stream" (an "accept"
// header before its extra headers), answered as soon as the reply's head arrives, whatever its
// status. The request's timeout bounds the whole exchange, to the last byte of the stream (a
// stream still open then ends with a read error); its body limit bounds the stream's bytes
// (past them the stream ends with a too_large read error). Dropping the stream closes the
// connection. Failures as `send`'s.
boost::asio::awaitable<std::expected<net::Stream, AccountError>> open_stream(AccountContext& ctx,
                                                                            BackendRequest request);

}  // namespace vexa::account
