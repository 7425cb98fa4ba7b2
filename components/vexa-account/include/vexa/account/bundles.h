// The backend's exam catalogue and the download of one exam's bundle file.
//
// `fetch_exam_catalogue` asks "/v1/list-available-exams" and reads each element of "exams" as a
// `CatalogExam` (elements that lack a required member are skipped). `request_bundle_download`
// asks "/v1/request-bundle-download" for a ticket (a short-lived https URL, the version it serves
// and the file's checksum) and streams the file from that URL into the caller's sink: a bundle may
// be up to 1 GiB, so it is never held in memory here. A ticket without a usable "url" or
// "checksum" is refused before any transfer.
//
// Asynchronous; the account state lock is taken only for short copies; no lock is held across a
// network wait. The sink is called on the network thread and must be quick.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/backend_errors.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::account {

// One exam of the catalogue.
struct CatalogExam {
  std::string id;
  std::string code;
  std::string name;  // the code when absent
  std::optional<std::string> short_name;
  std::optional<std::string> description;
  std::int64_t content_version = 0;
  std::int64_t content_major = 0;
  std::int64_t content_minor = 0;
  std::optional<std::int64_t> question_count;
  bool pvp_enabled = false;
  bool operator==(const CatalogExam&) const = default;
};

// One element of "exams"; none when "id", "code" or "content_version" is missing or mistyped.
std::optional<CatalogExam> read_catalog_exam(const json::value& element);

boost::asio::awaitable<std::expected<std::vector<CatalogExam>, FetchError>> fetch_exam_catalogue(AccountContext& ctx);

// (id, code) per exam, in catalogue order.
std::vector<std::pair<std::string, std::string>> catalogue_refs(const std::vector<CatalogExam>& catalogue);

// The largest bundle file accepted (exactly 1 GiB is allowed).
inline constexpr std::uint64_t kMaxBundleFileBytes = 1'073'741'824;
// The whole file transfer may take this long.
inline constexpr std::chrono::milliseconds kBundleTransferTimeout{600'000};

// Where the file's bytes go, piece by piece, in order; answering false stops the transfer
// (reported as offline: the sink could not keep the bytes).
using BundleSink = std::function<bool(std::string_view piece)>;
// Called as the file arrives: bytes so far and the declared length (if any).
using BundleProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct DownloadedBundle {
  std::string checksum;  // the ticket's "checksum", unchanged
  std::int64_t version = 0;  // the ticket's "version", else the requested one
  std::uint64_t size = 0;    // bytes handed to the sink
};

// Errors: not_paired (nobody signed in, no pairing or no install id), the token failure's code,
// offline (ticket request or transfer unreachable, cut or timed out), the ticket's error code
// (else "http_<status>"), "malformed" (no https "url" or no text "checksum"), "http_<status>" of
// the storage reply, too_large (declared or actual length above 1 GiB).
boost::asio::awaitable<std::expected<DownloadedBundle, FetchError>> request_bundle_download(
    AccountContext& ctx, std::string exam_code, std::int64_t requested_version, BundleSink sink,
    BundleProgress progress = {});

}  // namespace vexa::account
