// The picture pass: downloads the files that pulled rows name but this device does not hold
// (pending file references), checks their content hash, seals them into the picture store and
// keeps a per-file back-off for files the backend cannot deliver.
//
// A pass takes one page of due references and works through it in batches of 8 downloads run at
// once; after each batch it records the outcomes in one transaction and reports progress. It
// stops early when the backend rate-limits (the caller decides how long to wait), after two
// batches in a row lost the connection, or when the signed-in user changes. Everything durable
// lives in `premium_file_refs`; the pass itself keeps only its summary.
#pragma once

#include "vexa/base/clock.h"
#include "vexa/store/store.h"
#include "vexa/sync/engine_client.h"
#include "vexa/sync/picture_store.h"
#include "vexa/sync/storage/picture_refs.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexa::sync {

inline constexpr std::size_t kPictureBatch = 8;
inline constexpr std::int64_t kPicturePage = 600;
// The first back-off after a failed download; it doubles per failure up to the eighth.
inline constexpr std::int64_t kPictureBackoffMs = 1'800'000;
// A file the backend does not have is forgotten once it has failed this many times before.
inline constexpr std::int64_t kMissingPictureTries = 4;
// What a rate limit without a "retry-after" counts as.
inline constexpr std::uint64_t kDefaultRetryAfterSecs = 60;

struct PictureOutcome {
  enum class Kind : std::uint8_t { stored, bad_path, missing, unavailable, rate_limited, offline, failed };
  Kind kind = Kind::failed;
  std::optional<std::uint64_t> value;  // stored: plaintext size; rate_limited: retry-after seconds
};

struct PicturePassSummary {
  std::optional<std::uint64_t> retry_after_secs;
  std::optional<FileRefKey> cursor;
  std::uint64_t downloaded = 0;
  std::uint64_t dropped = 0;
  std::uint64_t failed = 0;
  std::uint64_t processed = 0;
  bool offline = false;
  bool account_changed = false;
};

struct PicturePass {
  const PictureStore* pictures = nullptr;
  EngineClient client;
  store::StoreHandle store;
  std::string account_id;
  std::optional<FileRefKey> cursor;                // start after this reference
  std::optional<std::chrono::milliseconds> pause;  // waited after every batch that does not end the pass
  std::int64_t page_size = kPicturePage;
  std::function<void(std::uint64_t processed)> progress;
  boost::asio::thread_pool* blocking = nullptr;
  base::Clock now = base::system_now_ms;
};

// Never fails as a whole: every problem is counted in the summary.
boost::asio::awaitable<PicturePassSummary> download_pending_pictures(PicturePass pass);

// One file: already present with the right content (no request), else fetched, checked and
// sealed into the store.
boost::asio::awaitable<PictureOutcome> download_picture(const PictureStore& pictures, EngineClient client,
                                                        boost::asio::thread_pool& blocking, PendingFileRef ref);

// The batch's outcomes in one transaction: stored refs are recorded (and their content known to
// the backend), bad paths forgotten, missing and unavailable files backed off (a missing one
// forgotten after kMissingPictureTries earlier failures); the rest changes nothing.
store::StoreResult<void> record_picture_results(store::Connection& c, const std::vector<PendingFileRef>& refs,
                                                const std::vector<std::optional<PictureOutcome>>& outcomes,
                                                std::int64_t now);

}  // namespace vexa::sync
