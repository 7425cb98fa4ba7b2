/*
 * Fetches a handout document and the pictures it refers to. The document comes through the backend
 * client, is checked against the requested id and is split into the document itself, picture URLs
 * and the names of missing pictures. Pictures are then downloaded separately by URL. Errors are
 * sorted by what a caller can do about them: handouts tell busy, gone, offline and failed apart,
 * pictures tell expired, refused and transient apart.
 */
#include "vexa/account/handouts.h"

#include "vexa/account/backend_errors.h"
#include "vexa/base/json_access.h"

namespace vexa::account {

namespace {

HandoutFetchError failed(std::string code) { return {HandoutFetchError::Kind::failed, std::move(code)}; }

}  // namespace

std::expected<HandoutPayload, HandoutFetchError> read_handout_reply(std::string_view requested_id,
                                                                    const json::value& body) {
  // One prepared result serves the early returns below, so a broken reply gives the same error
  // whichever check it fails.
  const auto malformed = std::unexpected(failed("malformed"));
  if (!body.is_object()) return malformed;
  const json::object& o = body.get_object();
  auto id = base::json_text(o.if_contains("id"));
  auto hash = base::json_text(o.if_contains("hash"));
  auto version = base::json_integer(o.if_contains("contentVersion"));
  const json::value* doc = o.if_contains("doc");
  const json::value* blocks = doc != nullptr ? base::json_member(*doc, "blocks") : nullptr;
  // The reply must repeat the requested id, so the content of another handout is never returned
  // under this one. The document needs a "blocks" array, though its elements are not examined
  // here.
  if (!id || *id != requested_id || !hash || !version || doc == nullptr || !doc->is_object() || blocks == nullptr ||
      !blocks->is_array()) {
    return malformed;
  }
  HandoutPayload p;
  p.id = std::string(*id);
  p.hash = std::string(*hash);
  p.content_version = *version;
  p.doc = *doc;
  if (const json::value* images = o.if_contains("images"); images != nullptr && images->is_object()) {
    for (const auto& [key, url] : images->get_object()) {
      const std::string_view k(key.data(), key.size());
      auto u = base::json_text(&url);
      if (k.size() >= 7 && k.starts_with("images/") && u && u->size() >= 8 && u->starts_with("https://")) {
        p.images.emplace_back(std::string(k), std::string(*u));
      }
    }
  }
  if (const json::value* missing = o.if_contains("missing"); missing != nullptr && missing->is_array()) {
    for (const json::value& m : missing->get_array()) {
      // Elements that are not strings are skipped.
      if (m.is_string()) p.missing.emplace_back(m.get_string());
    }
  }
  return p;
}

// A 429 or 503 means busy whatever code it carries. A 404 means gone just with the code
// "handout_gone"; a 404 without a code becomes failed "http_404".
HandoutFetchError handout_reply_error(const ApiResponse& reply) {
  const BackendFailure f = classify_failure(reply);
  if (f.is(RefusalClass::too_many_requests) || f.is(RefusalClass::unavailable)) {
    return {HandoutFetchError::Kind::busy, {}};
  }
  if (f.is(RefusalClass::not_found) && f.has_code("handout_gone")) return {HandoutFetchError::Kind::gone, {}};
  return failed(api_error_code(reply));
}

boost::asio::awaitable<std::expected<HandoutPayload, HandoutFetchError>> fetch_handout(AccountContext& ctx,
                                                                                       std::string handout_id) {
  BackendRequest request = BackendRequest::get(api::path_with_query(api::kAppHandout, {{"id", handout_id}}));
  request.headers = {{"x-vexa-platform", "windows"}};
  // With no device id, send answers NotPaired before anything goes out, which the switch below
  // turns into failed "not_paired".
  request.device = BackendRequest::Device::required;
  auto reply = co_await send(ctx, std::move(request));
  if (!reply) {
    switch (reply.error().kind) {
      case AccountError::Kind::Offline: co_return std::unexpected(HandoutFetchError{HandoutFetchError::Kind::offline});
      case AccountError::Kind::SessionEnded: co_return std::unexpected(failed("session_ended"));
      case AccountError::Kind::NotPaired: co_return std::unexpected(failed("not_paired"));
      default: co_return std::unexpected(failed("error"));
    }
  }
  if (reply->status < 200 || reply->status > 299) co_return std::unexpected(handout_reply_error(*reply));
  // The handout_id parameter is still intact here because the query was built from a copy, and the
  // reply is checked against it.
  co_return read_handout_reply(handout_id, reply->body);
}

// A picture from its signed storage URL: not the product's API, so not through the backend client.
boost::asio::awaitable<ImageDownload> download_handout_image(const AccountContext& ctx, std::string url,
                                                             std::chrono::milliseconds timeout) {
  using Kind = ImageDownload::Kind;
  // Any other scheme is refused before a request is made.
  if (!url.starts_with("https://")) co_return ImageDownload{Kind::refused, {}};
  if (ctx.http() == nullptr) co_return ImageDownload{Kind::transient, {}};
  net::Request request;
  request.url = std::move(url);
  request.timeout = timeout;
  request.max_body_bytes = kMaxHandoutImageBytes;
  auto reply = co_await ctx.http()->send(std::move(request));
  if (!reply) co_return ImageDownload{Kind::transient, {}};
  const std::uint16_t status = reply->status;
  // These statuses are reported as expired, which sets them apart from 404 and 410, where the
  // picture itself is not there.
  if (status == 400 || status == 401 || status == 403) co_return ImageDownload{Kind::expired, {}};
  if (status == 404 || status == 410) co_return ImageDownload{Kind::refused, {}};
  // What remains outside 200 to 299, such as 500 or 302, counts as transient.
  if (status < 200 || status > 299) co_return ImageDownload{Kind::transient, {}};
  // A picture over kMaxHandoutImageBytes is refused, since the same limit would stop it again; a
  // transfer that broke for another reason is transient.
  if (reply->body_error) {
    co_return ImageDownload{reply->body_error->kind == net::NetError::Kind::too_large ? Kind::refused : Kind::transient,
                            {}};
  }
  co_return ImageDownload{Kind::bytes, std::move(reply->body)};
}

}  // namespace vexa::account
