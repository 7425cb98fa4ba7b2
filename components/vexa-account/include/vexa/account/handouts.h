// The backend's handout document request: "/v1/app-handout?id=" for one handout that the
// installed bundle lists without its document. The reply is checked member by member before it
// is handed on; image links that are not https, or whose key is not under "images/", are dropped.
// Also the download of one of the document's images from its signed link.
//
// Asynchronous; no lock held across the request.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/backend_client.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vexa::account {

struct HandoutPayload {
  std::string id;
  std::string hash;
  std::vector<std::pair<std::string, std::string>> images;  // (key, https URL) in reply order
  std::vector<std::string> missing;
  json::value doc;  // an object whose "blocks" is an array
  std::int64_t content_version = 0;
};

struct HandoutFetchError {
  enum class Kind { offline, gone, busy, failed };
  Kind kind = Kind::failed;
  std::string code;  // failed only
  bool operator==(const HandoutFetchError&) const = default;
};

// The 2xx reply's body for the requested id; "malformed" when a required member fails its check.
std::expected<HandoutPayload, HandoutFetchError> read_handout_reply(std::string_view requested_id,
                                                                    const json::value& body);
// A non-2xx reply: 429 and 503 busy; 404 "handout_gone" gone; else failed with the body's error
// text (even empty), else "http_<status>".
HandoutFetchError handout_reply_error(const ApiResponse& reply);

boost::asio::awaitable<std::expected<HandoutPayload, HandoutFetchError>> fetch_handout(AccountContext& ctx,
                                                                                       std::string handout_id);

// --- One image of a handout document ---

inline constexpr std::uint64_t kMaxHandoutImageBytes = 20'971'520;  // 20 MiB, inclusive
inline constexpr std::chrono::milliseconds kHandoutImageTimeout{60'000};

struct ImageDownload {
  enum class Kind {
    bytes,      // the whole body
    expired,    // the signed link was refused (400, 401, 403): a new link may work
    transient,  // no reply, a broken body, or another server failure
    refused,    // gone (404, 410), too large, or not an https link: not worth asking again
  };
  Kind kind = Kind::transient;
  std::string bytes;  // Kind::bytes only
};

// GET of a signed image link through the account's HTTP client, with no product headers and a
// 60-second bound on the whole exchange. A link that is not https is refused without a request;
// a body above `kMaxHandoutImageBytes` (declared or received) is refused as soon as it shows.
boost::asio::awaitable<ImageDownload> download_handout_image(const AccountContext& ctx, std::string url,
                                                             std::chrono::milliseconds timeout = kHandoutImageTimeout);

}  // namespace vexa::account
