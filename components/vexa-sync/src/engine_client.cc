#include "vexa/sync/engine_client.h"

#include "refusal_status.h"
#include "vexa/account/backend_client.h"
#include "vexa/account/tokens.h"
#include "vexa/base/json_access.h"
#include "vexa/records/canonical.h"

#include <algorithm>
#include <charconv>

namespace vexa::sync {

namespace asio = boost::asio;

RefusalClass refusal_class_of(unsigned code) {
  switch (code) {
    case 400: return RefusalClass::bad_request;
    case 401: return RefusalClass::unauthorized;
    case 403: return RefusalClass::forbidden;
    case 404: return RefusalClass::not_found;
    case 409: return RefusalClass::conflict;
    case 413: return RefusalClass::too_large;
    case 422: return RefusalClass::unprocessable;
    case 426: return RefusalClass::update_required;
    case 429: return RefusalClass::too_many_requests;
    case 503: return RefusalClass::unavailable;
    default: return code >= 500 ? RefusalClass::server_error : RefusalClass::other;
  }
}

std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  for (unsigned char ch : v) {
    if (ch != '\t' && (ch < 0x20 || ch > 0x7e)) return std::nullopt;
  }
  auto space = [](char ch) { return ch == ' ' || ch == '\t'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

namespace {

// One engine request up to its reply: a 2xx reply as it came, any other status as its error.
asio::awaitable<EngineResult<net::Response>> post_whole(const EngineClient& client, std::string path,
                                                        std::string body_text) {
  account::AccountContext& ctx = *client.account;
  auto token = co_await account::access_token(ctx);
  if (!token) {
    if (token.error().is(account::AccountError::Kind::Offline)) co_return std::unexpected(EngineError::network());
    if (token.error().is(account::AccountError::Kind::SessionEnded)) {
      co_return std::unexpected(EngineError::http(RefusalClass::unauthorized, "session_ended"));
    }
    co_return std::unexpected(EngineError::auth_unavailable());
  }
  std::optional<std::string> device = co_await account::device_id(ctx);
  if (!device) co_return std::unexpected(EngineError::http(RefusalClass::forbidden, "device_unknown"));
  auto reply = co_await account::api_post_whole(ctx, std::move(path), std::move(*token), std::move(*device),
                                                std::move(body_text), client.timeout);
  if (!reply) co_return std::unexpected(EngineError::network());
  if (reply->status >= 200 && reply->status <= 299) co_return std::move(*reply);
  const std::optional<std::uint64_t> retry_after = parse_retry_after(reply->header("retry-after"));
  net::JsonReply parsed = net::json_reply_of(*reply);
  std::optional<std::string> code;
  std::optional<std::string> min_version;
  if (parsed.body.is_object()) {
    if (auto t = base::json_text(base::json_member(parsed.body, "error"))) code = std::string(*t);
    if (auto t = base::json_text(base::json_member(parsed.body, "min_version"))) min_version = std::string(*t);
  }
  if (parsed.status == 409 && code == "full_resync_required") {
    if (auto epoch = base::json_whole_i64(base::json_member(parsed.body, "epoch"))) {
      co_return std::unexpected(EngineError::full_resync(*epoch));
    }
  }
  EngineError e = EngineError::http(refusal_class_of(parsed.status), std::move(code));
  e.min_version = std::move(min_version);
  e.retry_after_secs = retry_after;
  co_return std::unexpected(std::move(e));
}

}  // namespace

asio::awaitable<EngineResult<json::value>> engine_post(const EngineClient& client, std::string path,
                                                       json::value body) {
  co_return co_await engine_post_text(client, std::move(path), json::write_json(body));
}

asio::awaitable<EngineResult<json::value>> engine_post_text(const EngineClient& client, std::string path,
                                                            std::string body_text) {
  auto reply = co_await post_whole(client, std::move(path), std::move(body_text));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return net::json_reply_of(*reply).body;
}

asio::awaitable<EngineResult<std::string>> engine_post_for_text(const EngineClient& client, std::string path,
                                                                std::string body_text) {
  auto reply = co_await post_whole(client, std::move(path), std::move(body_text));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A body that broke off cannot be read, as a body that is not JSON cannot.
  if (reply->body_error) {
    co_return std::unexpected(EngineError::malformed("reply body: " + std::string(net::to_string(reply->body_error->kind))));
  }
  co_return std::move(reply->body);
}

asio::awaitable<EngineResult<BlobFetch>> fetch_blob(const EngineClient& client, std::string sha,
                                                   std::uint64_t max_bytes) {
  max_bytes = std::min(max_bytes, kMaxBlobBytes);
  json::object req;
  req["sha256"] = sha;
  auto reply = co_await engine_post(client, "/v1/premium-blobs-download", json::value(std::move(req)));
  if (!reply) {
    const EngineError& e = reply.error();
    if (e.is_refusal(RefusalClass::not_found)) co_return BlobFetch{BlobFetch::Kind::missing, {}};
    if ((e.is_refusal(RefusalClass::forbidden) || e.is_refusal(RefusalClass::too_large)) &&
        (e.has_code("blob_corrupt") || e.has_code("blob_get_failed") || e.has_code("blob_too_large"))) {
      co_return BlobFetch{BlobFetch::Kind::unavailable, {}};
    }
    co_return std::unexpected(reply.error());
  }
  auto url = base::json_text(base::json_member(*reply, "url"));
  if (!reply->is_object() || !url || url->size() < 8 || !url->starts_with("https://")) {
    co_return std::unexpected(EngineError::malformed("url"));
  }
  net::HttpClient* http = client.account->http();
  if (http == nullptr) co_return std::unexpected(EngineError::network());
  net::Request get;
  get.url = std::string(*url);
  get.timeout = client.timeout;
  get.max_body_bytes = max_bytes;
  auto got = co_await http->send(std::move(get));
  if (!got) co_return std::unexpected(EngineError::network(std::string(net::to_string(got.error().kind))));
  if (got->status == 403 || got->status == 404) co_return BlobFetch{BlobFetch::Kind::unavailable, {}};
  if (got->status < 200 || got->status > 299) {
    co_return std::unexpected(EngineError::http(refusal_class_of(got->status), "blob_get_failed"));
  }
  if (got->body_error) {
    if (got->body_error->kind == net::NetError::Kind::too_large) co_return BlobFetch{BlobFetch::Kind::unavailable, {}};
    co_return std::unexpected(EngineError::network(std::string(net::to_string(got->body_error->kind))));
  }
  if (got->body.size() > max_bytes || records::sha256_hex(got->body) != sha) {
    co_return BlobFetch{BlobFetch::Kind::unavailable, {}};
  }
  co_return BlobFetch{BlobFetch::Kind::bytes, std::move(got->body)};
}

}  // namespace vexa::sync
