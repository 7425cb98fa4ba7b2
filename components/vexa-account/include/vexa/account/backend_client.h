// The backend client: every call from the desktop to the product's own API (paths under "/v1/")
// goes through here, for every part of the program (content, sync, tutor, community, routes).
//
//   auto reply = co_await account::api_request(ctx, "/v1/app-config", std::nullopt);   // GET
//   auto reply = co_await account::api_request(ctx, "/v1/report-question", body);     // POST
//   if (!reply) ... reply.error() is an AccountError (Offline, SessionEnded, ...)
//   else reply->status, reply->body (JSON; null when empty, not JSON or cut short)
//
// The client attaches the access token (refreshing it when needed), the application version and,
// when known, this install's device id, and hands back the raw outcome: it never interprets the
// status (backend_errors.h classifies error replies). Headers go out in this order:
//   GET:  authorization, x-vexa-app-version, <extra headers in order>, x-vexa-device
//   POST: authorization, x-vexa-app-version, content-type, x-vexa-device
//   stream: authorization, x-vexa-app-version, accept, content-type, x-vexa-device
//   sync engine (api_post_whole): authorization, x-vexa-app-version, x-vexa-device, content-type
// Requests are bounded by the client's 30 s total timeout unless they set their own; a timeout
// while the body is read keeps the status with body null.
//
// Asynchronous, no lock held while waiting on the network; may run concurrently from any task.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/account_error.h"
#include "vexa/base/json.h"
#include "vexa/net/http_client.h"
#include "vexa/net/json_reply.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vexa::account {

// The outcome of one exchange with the backend: the HTTP client's JSON reply, its status exactly
// as received (4xx and 5xx are ordinary values here) and its body as JSON (null when empty, not
// JSON or cut short).
using ApiResponse = net::JsonReply;

using ApiOutcome = std::expected<ApiResponse, AccountError>;

// The API base without its trailing "/" characters, then `path` unchanged.
std::string api_url(const EndpointSet& endpoints, std::string_view path);

// The usual entry: `path` begins "/v1/" (a query may follow); without a body a GET, with one
// (even an empty object) a POST. Fails before any traffic when no usable token can be had.
boost::asio::awaitable<ApiOutcome> api_request(AccountContext& ctx, std::string path, std::optional<json::value> body);

// The lower operations, for callers that already hold a token or need extra headers, their own
// timeout or no device header. A transport failure or an unbuildable request is Offline.
boost::asio::awaitable<ApiOutcome> api_get(const AccountContext& ctx, std::string path, std::string token,
                                           std::vector<net::Header> extra_headers, std::optional<std::string> device);
boost::asio::awaitable<ApiOutcome> api_post(std::optional<std::chrono::milliseconds> timeout, const AccountContext& ctx,
                                            std::string path, std::string token, json::value body,
                                            std::optional<std::string> device);

// A file's bytes as the body of an authorised POST, with the file's own content type (headers as
// a POST's) and a timeout of its own.
boost::asio::awaitable<ApiOutcome> api_upload(AccountContext& ctx, std::string path, std::string content_type,
                                              std::string bytes, std::chrono::milliseconds timeout);

// A JSON POST whose reply is not JSON (a picture): the reply as received, its body cut off with
// `body_error` too_large past `max_body_bytes`. Headers as a POST above.
boost::asio::awaitable<std::expected<net::Response, AccountError>> api_post_bytes(AccountContext& ctx, std::string path,
                                                                                  json::value body,
                                                                                  std::uint64_t max_body_bytes);

// The sync engine's form of a POST: its headers in the engine's order, its body already written
// as JSON text (a push writes its rows straight into the request), and the reply whole (status,
// headers, body as sent) because the engine reads "retry-after". A transport failure or an
// unbuildable request is Offline.
boost::asio::awaitable<std::expected<net::Response, AccountError>> api_post_whole(
    const AccountContext& ctx, std::string path, std::string token, std::string device, std::string body_text,
    std::chrono::milliseconds timeout);

// An event stream: an authorised JSON POST asking for "text/event-stream", answered as soon as
// the reply's head arrives, whatever its status. `timeout` bounds the whole exchange, to the last
// byte of the stream (a stream still open then ends with a read error); `max_body_bytes` bounds
// its bytes (past them the stream ends with a too_large read error). Dropping the stream closes
// the connection.
boost::asio::awaitable<std::expected<net::Stream, AccountError>> stream_request(
    AccountContext& ctx, std::chrono::milliseconds timeout, std::string path, json::value body,
    std::uint64_t max_body_bytes = 16u << 20);

}  // namespace vexa::account
