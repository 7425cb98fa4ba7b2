#include "vexa/sync/engine_client.h"

#include "vexa/account/backend_client.h"
#include "vexa/base/json_access.h"
#include "vexa/base/try.h"
#include "vexa/records/canonical.h"

#include <algorithm>
#include <charconv>

namespace vexa::sync {

namespace asio = boost::asio;
using account::refusal_class_of;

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

EngineError client_failure(const account::AccountError& error) {
  switch (error.kind) {
    case account::AccountError::Kind::Offline: return EngineError::network();
    case account::AccountError::Kind::SessionEnded:
      return EngineError::http(RefusalClass::unauthorized, "session_ended");
    case account::AccountError::Kind::NotPaired:
      return EngineError::http(RefusalClass::forbidden, "device_unknown");
    // A passing failure of the sign-in service while the token was renewed, not a sign-out.
    default: return EngineError::auth_unavailable();
  }
}

EngineError refusal(const account::ApiResponse& reply) {
  account::BackendFailure f = account::classify_failure(reply);
  if (f.is(RefusalClass::conflict) && f.has_code("full_resync_required")) {
    auto epoch = base::json_whole_i64(base::json_member(reply.body, "epoch"));
    if (epoch) return EngineError::full_resync(*epoch);
  }
  EngineError e = EngineError::http(f.refusal, std::move(f.code));
  e.min_version = std::move(f.min_version);
  e.retry_after_secs = parse_retry_after(reply.header("retry-after"));
  return e;
}

// One engine request up to its reply: a 2xx reply as it came (its body as text when asked), any
// other status as its error.
asio::awaitable<EngineResult<account::ApiResponse>> post(const EngineClient& client, std::string_view path,
                                                         std::string body_text, bool text_reply) {
  account::BackendRequest request;
  request.path = std::string(path);
  request.body = account::BackendRequest::Bytes{"application/json", std::move(body_text)};
  request.device = account::BackendRequest::Device::required;
  request.timeout = client.timeout;
  request.text_reply = text_reply;
  // Every engine request may reach the backend twice (the client sends one again when the kept
  // connection it went out on closes before the answer): the reads and the blob calls ask again
  // for what they asked before, and a push names each row by its key and carries its hash, so the
  // backend keeps one copy of each row however often it arrives (a run sends a push whose answer
  // was lost again anyway). So they share kept connections instead of a handshake each.
  request.repeatable = true;
  auto reply = co_await account::send(*client.account, std::move(request));
  if (!reply) co_return std::unexpected(client_failure(reply.error()));
  if (!account::is_success(*reply)) co_return std::unexpected(refusal(*reply));
  co_return std::move(*reply);
}

}  // namespace

asio::awaitable<EngineResult<json::value>> engine_post(const EngineClient& client, std::string_view path,
                                                       json::value body) {
  co_return co_await engine_post_text(client, path, json::write_json(body));
}

asio::awaitable<EngineResult<json::value>> engine_post_text(const EngineClient& client, std::string_view path,
                                                            std::string body_text) {
  VEXA_CO_TRY_ASSIGN(auto reply, co_await post(client, path, std::move(body_text), false));
  co_return std::move(reply.body);
}

asio::awaitable<EngineResult<std::string>> engine_post_for_text(const EngineClient& client, std::string_view path,
                                                                std::string body_text) {
  VEXA_CO_TRY_ASSIGN(auto reply, co_await post(client, path, std::move(body_text), true));
  // A body that broke off cannot be read, as a body that is not JSON cannot.
  if (reply.body_error) {
    co_return std::unexpected(EngineError::malformed("reply body: " + std::string(net::to_string(reply.body_error->kind))));
  }
  co_return std::move(reply.text);
}

asio::awaitable<EngineResult<BlobFetch>> fetch_blob(const EngineClient& client, std::string sha,
                                                   std::uint64_t max_bytes) {
  max_bytes = std::min(max_bytes, kMaxBlobBytes);
  json::object req;
  req["sha256"] = sha;
  auto reply = co_await engine_post(client, account::api::kPremiumBlobsDownload, json::value(std::move(req)));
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
  // The blob itself comes from a signed storage URL: not the product's API, so not through the
  // backend client.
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
