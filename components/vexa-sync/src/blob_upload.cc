/*
 * Brings the blobs that a batch of changes refers to onto the backend and reports which ones did
 * not get there. `blob_phase` reduces the batch to distinct shas, drops those the local store
 * already knows, asks the backend about the rest and hands what is still absent to `upload_blob`,
 * one by one. A `BlobOutcome` concerns a single blob and lets the loop go on, while an
 * `EngineError` ends the phase. Shas found or put on the backend are recorded as the work
 * proceeds, so a phase that stops early keeps its progress.
 */
#include "vexa/sync/blob_upload.h"

#include "vexa/account/api_paths.h"
#include "vexa/account/backend_errors.h"
#include "vexa/base/json_access.h"
#include "vexa/base/try.h"
#include "vexa/records/canonical.h"
#include "vexa/sync/storage/sync_tables.h"

#include <strings.h>

namespace vexa::sync {

namespace asio = boost::asio;
using store::StoreResult;

// Decides whether a failed request concerns this blob alone or the whole phase. Where the code
// list matters it is tested too: a too_many_requests reply with "quota_exceeded" becomes `quota`,
// but without a listed code it leaves the switch and is passed on as an error.
EngineResult<BlobOutcome> classify_blob_failure(EngineError error) {
  if (!error.is(EngineError::Kind::Http)) return std::unexpected(std::move(error));
  switch (error.refusal) {
    case RefusalClass::too_large: return BlobOutcome::refused;
    case RefusalClass::bad_request:
      if (error.has_code("unsupported_content_type")) return BlobOutcome::refused;
      break;
    case RefusalClass::too_many_requests:
      if (error.has_code("quota_exceeded") || error.has_code("too_many_blobs")) return BlobOutcome::quota;
      break;
    case RefusalClass::not_found:
    case RefusalClass::conflict:
    case RefusalClass::unprocessable: return BlobOutcome::rejected;
    default: break;
  }
  return std::unexpected(std::move(error));
}

namespace {

json::value sha_body(std::string_view sha) {
  json::object o;
  o["sha256"] = sha;
  return o;
}

// The reply's headers for the PUT: string values only, never a length of its own.
std::vector<net::Header> put_headers(const json::value* headers) {
  std::vector<net::Header> out;
  if (headers == nullptr || !headers->is_object()) return out;
  for (const auto& h : headers->get_object()) {
    if (!h.value().is_string()) continue;
    const std::string name(h.key());
    // Header names are case-insensitive, so "Content-Length" is dropped as well as
    // "content-length".
    if (::strcasecmp(name.c_str(), "content-length") == 0) continue;
    out.push_back({name, std::string(h.value().get_string())});
  }
  return out;
}

}  // namespace

// Three steps in a fixed order: announce the blob, PUT its bytes, confirm it. `sha` must be the
// hash of `body`, since it is not computed again here.
asio::awaitable<EngineResult<BlobOutcome>> upload_blob(const EngineContext& ctx, std::string body, std::string sha,
                                                       std::string content_type) {
  json::object req;
  req["sha256"] = sha;
  req["size_bytes"] = static_cast<std::uint64_t>(body.size());
  req["content_type"] = content_type;
  auto reply = co_await engine_post(ctx.client, account::api::kPremiumBlobsUpload, json::value(std::move(req)));
  if (!reply) co_return classify_blob_failure(std::move(reply.error()));
  if (!reply->is_object()) co_return std::unexpected(EngineError::malformed("upload reply"));
  // The backend already holds these bytes, so both the PUT and the confirmation are skipped.
  if (base::json_text(base::json_member(*reply, "status")) == "exists") co_return BlobOutcome::uploaded;
  auto url = base::json_text(base::json_member(*reply, "url"));
  if (!url || !url->starts_with("https://")) co_return std::unexpected(EngineError::malformed("url"));

  // The bytes go to a signed storage URL: not the product's API, so not through the backend client.
  net::HttpClient* http = ctx.client.account->http();
  if (http == nullptr) co_return std::unexpected(EngineError::network());
  net::Request put;
  put.method = "PUT";
  put.url = std::string(*url);
  put.headers = put_headers(base::json_member(*reply, "headers"));
  put.body = std::move(body);
  put.timeout = ctx.client.timeout;
  // The object is named by its content: a second copy stores the same bytes under the same name.
  put.repeatable = true;
  auto sent = co_await http->send(std::move(put));
  if (!sent) co_return std::unexpected(EngineError::network(std::string(net::to_string(sent.error().kind))));
  // A 503 from storage becomes an error and stops the phase, while a 403 further down rejects just
  // this blob.
  if (sent->status >= 500) {
    co_return std::unexpected(EngineError::http(account::refusal_class_of(sent->status), "blob_put_failed"));
  }
  if (sent->status < 200 || sent->status > 299) co_return BlobOutcome::rejected;

  // Reached only after a 2xx PUT. A not_found or conflict reply here also ends as `rejected`, so
  // the blob is not recorded as known.
  auto confirmed = co_await engine_post(ctx.client, account::api::kPremiumBlobsConfirm, sha_body(sha));
  if (!confirmed) co_return classify_blob_failure(std::move(confirmed.error()));
  co_return BlobOutcome::uploaded;
}

namespace {

// The bytes of a file blob when the picture store has them and they still hash to its sha.
std::optional<std::string> read_file_blob(const EngineContext& ctx, const FileBlob& f) {
  if (!ctx.pictures) return std::nullopt;
  std::optional<std::string> bytes = ctx.pictures(records::file_store_name(f.store), f.path);
  // The file may have changed since the change was built; uploading it then would put other bytes
  // under the old sha.
  if (!bytes || records::sha256_hex(*bytes) != f.sha) return std::nullopt;
  return bytes;
}

}  // namespace

// The result maps a failed sha to true when the backend refused its size or content type, and to
// false for the other failures. A sha absent from it is on the backend.
asio::awaitable<EngineResult<FailedBlobs>> blob_phase(const EngineContext& ctx, const std::vector<Change>& batch,
                                                      RunCounters& counters) {
  FailedBlobs failed;
  // 1. The blob map: the first occurrence of each sha.
  std::map<std::string, const ChangeBlob*, std::less<>> blobs;
  for (const Change& ch : batch) {
    // The map points into `batch`, which must therefore stay alive and unchanged until the last
    // upload ends.
    for (const ChangeBlob& b : ch.blobs) blobs.try_emplace(blob_sha(b), &b);
  }
  if (blobs.empty()) co_return failed;

  // 2. Those not known to be on the backend.
  std::vector<std::string> shas;
  shas.reserve(blobs.size());
  for (const auto& [sha, _] : blobs) shas.push_back(sha);
  // Jobs are named before they are awaited: g++ 12 mishandles lambdas built inside co_await.
  auto among = [shas](store::Connection& c) { return known_blobs_among(c, shas); };
  VEXA_CO_TRY_ASSIGN(auto known, co_await store_job(ctx, std::move(among)));
  std::vector<std::string> needed;
  for (std::string& sha : shas) {
    // Moving out of `shas` is harmless here because the job above captured its own copy.
    if (!known.contains(sha)) needed.push_back(std::move(sha));
  }

  // 3. Has-checks in chunks; what the backend names is remembered.
  std::vector<std::string> uploads;
  // With five needed shas and a chunk of two, the ranges would be [0,2), [2,4) and [4,5).
  for (std::size_t at = 0; at < needed.size(); at += kHasChunk) {
    const std::size_t end = std::min(needed.size(), at + kHasChunk);
    json::array ask;
    for (std::size_t i = at; i < end; ++i) ask.emplace_back(needed[i]);
    json::object req;
    req["sha256s"] = std::move(ask);
    VEXA_CO_TRY_ASSIGN(auto reply,
                       co_await engine_post(ctx.client, account::api::kPremiumBlobsHas, json::value(std::move(req))));
    std::vector<std::string> present;
    // A reply without a "present" array counts as none present: the whole chunk goes to upload,
    // where an "exists" reply still saves the PUT.
    if (const json::value* list = base::json_member(reply, "present"); list != nullptr && list->is_array()) {
      for (const json::value& v : list->get_array()) {
        if (v.is_string()) present.emplace_back(v.get_string());
      }
    }
    auto remember = [present](store::Connection& c) -> StoreResult<void> {
      for (const std::string& sha : present) {
        if (auto r = remember_known_blob(c, sha); !r) return r;
      }
      return {};
    };
    // Written before the next request, so an error in a later chunk does not lose what this one
    // learned.
    VEXA_CO_TRY(co_await write_job(ctx, std::move(remember)));
    for (std::size_t i = at; i < end; ++i) {
      if (std::ranges::find(present, needed[i]) == present.end()) uploads.push_back(needed[i]);
    }
  }

  // 4. Uploads, one at a time.
  for (const std::string& sha : uploads) {
    const ChangeBlob& blob = *blobs.at(sha);
    EngineResult<BlobOutcome> outcome;
    if (const auto* text = std::get_if<TextBlob>(&blob)) {
      outcome = co_await upload_blob(ctx, text->body, sha, "text/plain");
    } else {
      const FileBlob& file = std::get<FileBlob>(blob);
      std::optional<std::string> bytes = read_file_blob(ctx, file);
      if (!bytes) {
        failed[sha] = false;  // unreadable for now: its rows go out without it and come back later
        continue;
      }
      outcome = co_await upload_blob(ctx, std::move(*bytes), sha, std::string(records::mime_for_path(file.path)));
    }
    // Blobs uploaded earlier in the loop are already remembered, so the next phase does not ask
    // for them again.
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    switch (*outcome) {
      case BlobOutcome::uploaded: {
        auto remember = [sha](store::Connection& c) { return remember_known_blob(c, sha); };
        VEXA_CO_TRY(co_await write_job(ctx, std::move(remember)));
        break;
      }
      case BlobOutcome::refused: failed[sha] = true; break;
      // The loop goes on after a quota reply, so the remaining blobs are still tried; the flag
      // tells the run that the limit was met.
      case BlobOutcome::quota:
        counters.blob_quota_hit = true;
        failed[sha] = false;
        break;
      case BlobOutcome::rejected: failed[sha] = false; break;
    }
  }
  co_return failed;
}

}  // namespace vexa::sync
