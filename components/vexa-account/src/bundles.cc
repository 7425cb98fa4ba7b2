/*
 * Lists the available exams and downloads an exam's bundle. The catalogue is one backend call
 * whose elements are read one by one. A download takes two steps: the backend issues a ticket with
 * a URL and a checksum for the paired install, then the file is fetched from that URL straight
 * through the HTTP client and passed piece by piece to the caller's sink. Failures of both steps
 * come back as FetchError, and the caller receives the checksum, version and byte count, not the
 * bytes.
 */
#include "vexa/account/bundles.h"

#include "vexa/account/backend_client.h"
#include "vexa/account/backend_errors.h"
#include "vexa/account/records.h"
#include "vexa/base/json_access.h"

namespace vexa::account {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kHttpsPrefix = "https://";

std::optional<std::string> text_member(const json::object& o, std::string_view key) {
  auto text = base::json_text(o.if_contains(key));
  if (!text) return std::nullopt;
  return std::string(*text);
}

FetchError code_error(std::string code) { return {FetchError::Kind::code, std::move(code)}; }

}  // namespace

// An element without a text id, a text code and an integer content_version is rejected as a whole.
// The other fields are optional and fall back to a default or stay empty.
std::optional<CatalogExam> read_catalog_exam(const json::value& element) {
  if (!element.is_object()) return std::nullopt;
  const json::object& o = element.get_object();
  CatalogExam exam;
  auto id = text_member(o, "id");
  auto code = text_member(o, "code");
  auto version = base::json_i64(o.if_contains("content_version"));
  if (!id || !code || !version) return std::nullopt;
  exam.id = std::move(*id);
  exam.code = std::move(*code);
  // Falls back to exam.code and not to the local code, which has been moved from by now; the code
  // must therefore be assigned first.
  exam.name = text_member(o, "name").value_or(exam.code);
  exam.short_name = text_member(o, "short_name");
  exam.description = text_member(o, "description");
  exam.content_version = *version;
  exam.content_major = base::json_i64(o.if_contains("content_major")).value_or(0);
  exam.content_minor = base::json_i64(o.if_contains("content_minor")).value_or(0);
  exam.question_count = base::json_i64(o.if_contains("question_count"));
  const json::value* pvp = o.if_contains("pvp_enabled");
  // A missing value or one that is not a boolean, such as the number 1, counts as false.
  exam.pvp_enabled = pvp != nullptr && pvp->is_bool() && pvp->get_bool();
  return exam;
}

asio::awaitable<std::expected<std::vector<CatalogExam>, FetchError>> fetch_exam_catalogue(AccountContext& ctx) {
  BackendRequest request = BackendRequest::post(api::kListAvailableExams, json::object{});
  request.device = BackendRequest::Device::never;
  request.repeatable = true;  // a read in the form of a POST
  auto reply = co_await send(ctx, std::move(request));
  if (!reply) co_return std::unexpected(account_error_code(reply.error()));
  if (reply->status < 200 || reply->status > 299) co_return std::unexpected(code_error(api_error_code(*reply)));
  std::vector<CatalogExam> exams;
  // A successful reply without an "exams" array gives an empty catalogue, not an error.
  if (const json::value* list = base::json_member(reply->body, "exams"); list != nullptr && list->is_array()) {
    for (const json::value& element : list->get_array()) {
      // An unreadable element is skipped, so three elements with one bad yield two exams in their
      // original order.
      if (auto exam = read_catalog_exam(element)) exams.push_back(std::move(*exam));
    }
  }
  co_return exams;
}

std::vector<std::pair<std::string, std::string>> catalogue_refs(const std::vector<CatalogExam>& catalogue) {
  std::vector<std::pair<std::string, std::string>> refs;
  refs.reserve(catalogue.size());
  for (const CatalogExam& exam : catalogue) refs.emplace_back(exam.id, exam.code);
  return refs;
}

asio::awaitable<std::expected<DownloadedBundle, FetchError>> request_bundle_download(AccountContext& ctx,
                                                                                      std::string exam_code,
                                                                                      std::int64_t requested_version,
                                                                                      BundleSink sink,
                                                                                      BundleProgress progress) {
  const FetchError not_paired{FetchError::Kind::not_paired, {}};
  // 1-2. The signed-in user's registered install.
  std::optional<std::string> user_id = ctx.with_state([](const AccountState& s) -> std::optional<std::string> {
    // The id is copied out of the state, so nothing here refers to the session while the coroutine
    // later waits for the network, when the session may be replaced.
    if (!s.session) return std::nullopt;
    return s.session->user.id;
  });
  if (!user_id) co_return std::unexpected(not_paired);
  auto pairing = read_pairing(*ctx.secrets(), *user_id);
  // Three cases end alike: the pairing could not be read, none is stored, or it has no install id
  // yet. The install id is just tested here; the ticket request carries install_identity.
  if (!pairing || !*pairing || !(*pairing)->install_id) co_return std::unexpected(not_paired);

  // 3-5. The ticket.
  json::object body;
  body["exam_code"] = exam_code;
  body["requested_version"] = requested_version;
  body["platform"] = "windows";
  body["install_identity"] = (*pairing)->install_identity;
  BackendRequest request = BackendRequest::post(api::kRequestBundleDownload, std::move(body));
  request.device = BackendRequest::Device::never;
  request.repeatable = true;  // a ticket asked for again is the same ticket
  auto reply = co_await send(ctx, std::move(request));
  // No usable reply, for example an ended session, is mapped by account_error_code; a reply with a
  // refusing status keeps the backend's own code in the next test.
  if (!reply) co_return std::unexpected(account_error_code(reply.error()));
  if (reply->status < 200 || reply->status > 299) co_return std::unexpected(code_error(api_error_code(*reply)));

  // 6, 11. The ticket must name an https URL and a checksum, both checked before any transfer:
  // without a checksum the file could never be verified.
  auto url = json_text_field(reply->body, "url");
  if (!url || url->size() < kHttpsPrefix.size() || !url->starts_with(kHttpsPrefix)) {
    co_return std::unexpected(code_error("malformed"));
  }
  auto checksum = json_text_field(reply->body, "checksum");
  if (!checksum) co_return std::unexpected(code_error("malformed"));
  DownloadedBundle out;
  out.checksum = std::move(*checksum);
  // The ticket may name another version than the one asked for: with 7 requested and 8 in the
  // reply, the result says 8. A reply without an integer version keeps the requested number.
  out.version = json_int_field(reply->body, "version").value_or(requested_version);

  // 7-10. The file from its signed storage URL (not the product's API, so not through the backend
  // client), streamed into the sink; no authorization and no "x-vexa-" headers.
  if (ctx.http() == nullptr) co_return std::unexpected(FetchError{FetchError::Kind::offline, {}});
  net::Request get;
  get.url = std::move(*url);
  get.timeout = kBundleTransferTimeout;
  get.max_body_bytes = kMaxBundleFileBytes;
  // Capturing out by reference works because it lives in this coroutine's frame, which stays alive
  // until the awaited send has finished. The size grows before the sink sees the piece, so it
  // includes a piece the sink turns down; the sink's answer goes back to the HTTP client.
  get.on_chunk = [&out, sink = std::move(sink)](std::string_view piece) {
    out.size += piece.size();
    return sink(piece);
  };
  get.on_progress = std::move(progress);
  auto file = co_await ctx.http()->send(std::move(get));
  if (!file) co_return std::unexpected(FetchError{FetchError::Kind::offline, {}});
  // The status is that of the storage server, so the code is built from the number alone and its
  // body is not searched for an error code.
  if (file->status < 200 || file->status > 299) co_return std::unexpected(code_error("http_" + std::to_string(file->status)));
  // A good status can still come with a body that broke off or passed kMaxBundleFileBytes. The
  // size limit gets its own kind; other body errors count as offline.
  if (file->body_error) {
    if (file->body_error->kind == net::NetError::Kind::too_large) {
      co_return std::unexpected(FetchError{FetchError::Kind::too_large, {}});
    }
    co_return std::unexpected(FetchError{FetchError::Kind::offline, {}});
  }
  co_return out;
}

}  // namespace vexa::account
