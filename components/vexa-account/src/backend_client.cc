/*
 * Sends requests to the product's API in the name of the signed-in user. Both send and open_stream
 * first pass through authorised, which gets a token, then the device id if wanted, and lets
 * wire_request assemble the final request. A failure in those steps returns before any transport
 * is touched. Transport failures are reported as offline, while a reply with an error status still
 * counts as a result that the caller must classify.
 */
#include "vexa/account/backend_client.h"

#include "account_internal.h"
#include "vexa/account/tokens.h"
#include "vexa/base/try.h"

namespace vexa::account {

namespace asio = boost::asio;

namespace {

// The request on the wire: the caller's parts with the token and the device id added, headers
// in the order the header comment of backend_client.h gives.
net::Request wire_request(const AccountContext& ctx, BackendRequest request, const std::string& token,
                          const std::optional<std::string>& device) {
  net::Request r;
  r.url = detail::join_url(ctx.endpoints().api_base, request.path);
  // Room for the four headers that may join the caller's: authorization, app version, device and
  // content type.
  r.headers.reserve(request.headers.size() + 4);
  r.headers.push_back({"authorization", "Bearer " + token});
  r.headers.push_back({"x-vexa-app-version", ctx.endpoints().app_version});
  for (net::Header& h : request.headers) r.headers.push_back(std::move(h));
  // A required device id follows the caller's headers directly, an optional one comes after the
  // content type; the two conditions exclude each other, so it is sent at most once.
  const bool device_first = request.device == BackendRequest::Device::required;
  if (device && device_first) r.headers.push_back({"x-vexa-device", *device});
  if (auto* value = std::get_if<json::value>(&request.body)) {
    r.method = "POST";
    r.headers.push_back({"content-type", "application/json"});
    r.body = json::write_json(*value);
  } else if (auto* bytes = std::get_if<BackendRequest::Bytes>(&request.body)) {
    r.method = "POST";
    r.headers.push_back({"content-type", std::move(bytes->content_type)});
    r.body = std::move(bytes->bytes);
  }
  if (device && !device_first) r.headers.push_back({"x-vexa-device", *device});
  r.timeout = request.timeout;
  r.max_body_bytes = request.max_body_bytes;
  // Set just for true, so a request not marked repeatable keeps the default of net::Request.
  if (request.repeatable) r.repeatable = true;
  return r;
}

// The token, then the device id as the request wants it, then the request on the wire.
asio::awaitable<std::expected<net::Request, AccountError>> authorised(AccountContext& ctx, BackendRequest request) {
  VEXA_CO_TRY_ASSIGN(auto token, co_await access_token(ctx));
  std::optional<std::string> device;
  if (request.device != BackendRequest::Device::never) {
    device = co_await device_id(ctx);
    // A missing device id stops the request when it is required; otherwise the request goes out
    // without the header.
    if (!device && request.device == BackendRequest::Device::required) {
      co_return std::unexpected(AccountError::not_paired());
    }
  }
  co_return wire_request(ctx, std::move(request), token, device);
}

}  // namespace

BackendRequest BackendRequest::get(std::string_view path) {
  BackendRequest r;
  r.path = std::string(path);
  return r;
}

BackendRequest BackendRequest::post(std::string_view path, json::value body) {
  BackendRequest r;
  r.path = std::string(path);
  r.body = std::move(body);
  return r;
}

asio::awaitable<ApiOutcome> send(AccountContext& ctx, BackendRequest request) {
  // Read before the request is moved into authorised, after which its fields can no longer be
  // relied on.
  const bool text_reply = request.text_reply;
  VEXA_CO_TRY_ASSIGN(auto wire, co_await authorised(ctx, std::move(request)));
  if (ctx.http() == nullptr) co_return std::unexpected(AccountError::offline());
  auto reply = co_await ctx.http()->send(std::move(wire));
  if (!reply) co_return std::unexpected(AccountError::offline());
  co_return net::json_reply_of(std::move(*reply), text_reply);
}

asio::awaitable<std::expected<net::Stream, AccountError>> open_stream(AccountContext& ctx, BackendRequest request) {
  // Placed before the caller's headers, so on the wire it follows the authorization and app
  // version headers.
  request.headers.insert(request.headers.begin(), net::Header{"accept", "text/event-stream"});
  VEXA_CO_TRY_ASSIGN(auto wire, co_await authorised(ctx, std::move(request)));
  if (ctx.http() == nullptr) co_return std::unexpected(AccountError::offline());
  auto stream = co_await ctx.http()->open_stream(std::move(wire));
  if (!stream) co_return std::unexpected(AccountError::offline());
  co_return std::move(*stream);
}

}  // namespace vexa::account
