// Narrated episodes of handouts, end to end on the content side: loading one episode for the
// player (served from the narration cache when current, else ticket, download, digest check and
// store), refreshing an exam's narration index from the backend, and the local index that the
// handout screens read.
//
// Asynchronous; database work runs on the account's store thread and file work on the blocking
// pool, each awaited before the next step. Loads of one handout by one user take turns on the
// named lock "<user>/audio/<handout>".
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/narration.h"
#include "vexa/base/json.h"
#include "vexa/content/content_store.h"
#include "vexa/content/narration_cache.h"
#include "vexa/store/store.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vexa::content {

struct NarrationDeps {
  account::AccountContext* account = nullptr;
  const ContentStore* content = nullptr;
  store::StoreHandle database;  // the signed-in account's
  boost::asio::thread_pool* blocking = nullptr;
  std::chrono::milliseconds download_stall = account::kDownloadStall;
};

struct LoadedAudio {
  std::vector<std::uint8_t> audio;  // read back from the cache
  AudioMeta meta;
  std::string exam_code;
};

// The episode of `handout_id` for `user_id`, or an error code for the user interface:
// "handout_gone", "keychain_unavailable", "no_audio", "offline", "session_ended", "error",
// "not_paired", "busy", "malformed", "too_large", "failed", or the backend's own code. When the
// backend cannot be used, an older cached copy is served (except for "no_audio" and
// "handout_gone").
boost::asio::awaitable<std::expected<LoadedAudio, std::string>> load_handout_audio(
    NarrationDeps deps, std::string user_id, std::string handout_id, account::DownloadProgress progress);

// Asks the backend for the exam's narration index and stores it as the user's "index.json",
// pruning what it makes obsolete. Nothing changes when the exam is not installed or the backend
// gives no answer.
boost::asio::awaitable<void> refresh_audio_index(NarrationDeps deps, std::string user_id, std::string exam_code);

// handout id -> {"durationMs", "stale"} over the installed exams' local indexes; empty on any
// failure. No network.
boost::asio::awaitable<json::object> handout_audio_index(NarrationDeps deps, std::string user_id);

}  // namespace vexa::content
