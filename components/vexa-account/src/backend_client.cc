#include "vexa/account/backend_client.h"

#include "account_internal.h"
#include "vexa/account/tokens.h"

namespace vexa::account {

namespace asio = boost::asio;

namespace {

std::vector<net::Header> fixed_headers(const AccountContext& ctx, const std::string& token) {
  return {{"authorization", "Bearer " + token}, {"x-vexa-app-version", ctx.endpoints().app_version}};
}

// An authorised POST of `body` with its content type; `accept`, when given, comes before the
// content type.
net::Request authorised_post(const AccountContext& ctx, std::string_view path, const std::string& token,
                             std::string content_type, std::string body, const std::optional<std::string>& device,
                             std::optional<std::string_view> accept = std::nullopt) {
  net::Request r;
  r.method = "POST";
  r.url = api_url(ctx.endpoints(), path);
  r.headers = fixed_headers(ctx, token);
  if (accept) r.headers.push_back({"accept", std::string(*accept)});
  r.headers.push_back({"content-type", std::move(content_type)});
  if (device) r.headers.push_back({"x-vexa-device", *device});
  r.body = std::move(body);
  return r;
}

net::Request json_post(const AccountContext& ctx, std::string_view path, const std::string& token,
                       const json::value& body, const std::optional<std::string>& device,
                       std::optional<std::string_view> accept = std::nullopt) {
  return authorised_post(ctx, path, token, "application/json", json::write_json(body), device, accept);
}

// The whole reply; any transport failure (or no HTTP client) is Offline.
asio::awaitable<std::expected<net::Response, AccountError>> send_whole(const AccountContext& ctx, net::Request r) {
  if (ctx.http() == nullptr) co_return std::unexpected(AccountError::offline());
  auto reply = co_await ctx.http()->send(std::move(r));
  if (!reply) co_return std::unexpected(AccountError::offline());
  co_return std::move(*reply);
}

asio::awaitable<ApiOutcome> send_for_json(const AccountContext& ctx, net::Request r) {
  auto reply = co_await send_whole(ctx, std::move(r));
  if (!reply) co_return std::unexpected(reply.error());
  co_return net::json_reply_of(*reply);
}

}  // namespace

std::string api_url(const EndpointSet& endpoints, std::string_view path) { return detail::join_url(endpoints.api_base, path); }

asio::awaitable<ApiOutcome> api_get(const AccountContext& ctx, std::string path, std::string token,
                                    std::vector<net::Header> extra_headers, std::optional<std::string> device) {
  net::Request r;
  r.url = api_url(ctx.endpoints(), path);
  r.headers = fixed_headers(ctx, token);
  for (net::Header& h : extra_headers) r.headers.push_back(std::move(h));
  if (device) r.headers.push_back({"x-vexa-device", *device});
  co_return co_await send_for_json(ctx, std::move(r));
}

asio::awaitable<ApiOutcome> api_post(std::optional<std::chrono::milliseconds> timeout, const AccountContext& ctx,
                                     std::string path, std::string token, json::value body,
                                     std::optional<std::string> device) {
  net::Request r = json_post(ctx, path, token, body, device);
  r.timeout = timeout;
  return send_for_json(ctx, std::move(r));
}

asio::awaitable<std::expected<net::Response, AccountError>> api_post_whole(const AccountContext& ctx, std::string path,
                                                                          std::string token, std::string device,
                                                                          std::string body_text,
                                                                          std::chrono::milliseconds timeout) {
  net::Request r;
  r.method = "POST";
  r.url = api_url(ctx.endpoints(), path);
  r.headers = fixed_headers(ctx, token);
  r.headers.push_back({"x-vexa-device", std::move(device)});
  r.headers.push_back({"content-type", "application/json"});
  r.body = std::move(body_text);
  r.timeout = timeout;
  co_return co_await send_whole(ctx, std::move(r));
}

asio::awaitable<ApiOutcome> api_request(AccountContext& ctx, std::string path, std::optional<json::value> body) {
  auto token = co_await access_token(ctx);
  if (!token) co_return std::unexpected(token.error());
  std::optional<std::string> device = co_await device_id(ctx);
  if (!body) co_return co_await api_get(ctx, std::move(path), std::move(*token), {}, std::move(device));
  co_return co_await api_post(std::nullopt, ctx, std::move(path), std::move(*token), std::move(*body),
                              std::move(device));
}

asio::awaitable<ApiOutcome> api_upload(AccountContext& ctx, std::string path, std::string content_type,
                                       std::string bytes, std::chrono::milliseconds timeout) {
  auto token = co_await access_token(ctx);
  if (!token) co_return std::unexpected(token.error());
  std::optional<std::string> device = co_await device_id(ctx);
  net::Request r = authorised_post(ctx, path, *token, std::move(content_type), std::move(bytes), device);
  r.timeout = timeout;
  co_return co_await send_for_json(ctx, std::move(r));
}

asio::awaitable<std::expected<net::Response, AccountError>> api_post_bytes(AccountContext& ctx, std::string path,
                                                                           json::value body,
                                                                           std::uint64_t max_body_bytes) {
  auto token = co_await access_token(ctx);
  if (!token) co_return std::unexpected(token.error());
  std::optional<std::string> device = co_await device_id(ctx);
  net::Request r = json_post(ctx, path, *token, body, device);
  r.max_body_bytes = max_body_bytes;
  co_return co_await send_whole(ctx, std::move(r));
}

asio::awaitable<std::expected<net::Stream, AccountError>> stream_request(AccountContext& ctx,
                                                                         std::chrono::milliseconds timeout,
                                                                         std::string path, json::value body,
                                                                         std::uint64_t max_body_bytes) {
  auto token = co_await access_token(ctx);
  if (!token) co_return std::unexpected(token.error());
  std::optional<std::string> device = co_await device_id(ctx);
  net::Request r = json_post(ctx, path, *token, body, device, "text/event-stream");
  r.timeout = timeout;
  r.max_body_bytes = max_body_bytes;
  if (ctx.http() == nullptr) co_return std::unexpected(AccountError::offline());
  auto stream = co_await ctx.http()->open_stream(std::move(r));
  if (!stream) co_return std::unexpected(AccountError::offline());
  co_return std::move(*stream);
}

}  // namespace vexa::account
