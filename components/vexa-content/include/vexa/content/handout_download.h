// Handouts whose document is not in the installed bundle (an empty doc_path) are downloaded from
// the backend for the signed-in user, with the images they use, into the content store:
//
// - `fetch_handout_content`: one handout, when its stored copy is missing or out of date. The
//   document request, then its images (at most 4 at once; images the exam already has are never
//   fetched again), then the images, the document and last its `Meta`. Expired image links get
//   one more attempt with new links. When the backend cannot help but an older complete copy is
//   stored, that copy stays in use and the call succeeds (except for "handout_gone").
// - `ensure_handout_content`: the reader's first stage: resolves a handout (or subtopic) id and
//   downloads when the handout is a downloaded one; anything the lookup cannot find passes.
// - `refresh_handout_documents`: an exam's tidy-up and the download again of the stored copies
//   that are out of date (at most 2 handouts at once); outcomes are ignored.
//
// Error codes: "keychain_unavailable", "offline", "busy", "handout_gone", "not_paired",
// "session_ended", "malformed", "failed", "error", "http_<status>", or the backend's own code.
//
// Locks: one download per (user, handout) at a time (named lock "<user>/<handout>"); the image
// writes of a download and the image tidy-up of an exam take turns on the exam's images lock, so
// the tidy-up never removes images whose `Meta` is not written yet. Store work runs on the store
// thread and file work on the blocking pool; the asynchronous side only waits.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/handouts.h"
#include "vexa/content/content_store.h"
#include "vexa/content/stored_handout.h"
#include "vexa/store/store.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace vexa::content {

inline constexpr std::size_t kImageDownloadsAtOnce = 4;
inline constexpr std::size_t kHandoutDownloadsAtOnce = 2;
inline constexpr int kHandoutAttempts = 2;

struct HandoutDownloadDeps {
  account::AccountContext* account = nullptr;
  const ContentStore* content = nullptr;
  boost::asio::thread_pool* blocking = nullptr;
  std::chrono::milliseconds image_timeout = account::kHandoutImageTimeout;
};

using HandoutFetchResult = std::expected<void, std::string>;

boost::asio::awaitable<HandoutFetchResult> fetch_handout_content(HandoutDownloadDeps deps, std::string user_id,
                                                                 HandoutLocation location);

boost::asio::awaitable<HandoutFetchResult> ensure_handout_content(HandoutDownloadDeps deps,
                                                                  store::StoreHandle database, std::string user_id,
                                                                  std::string handout_id);

boost::asio::awaitable<void> refresh_handout_documents(HandoutDownloadDeps deps, store::StoreHandle database,
                                                       std::string user_id, std::string exam_code);

}  // namespace vexa::content
