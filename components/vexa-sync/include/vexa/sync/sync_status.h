// SyncStatus: what the web UI shows of the sync (the payload of "sync-status" and the reply of
// `sync_status` and `sync_now`), and its JSON form. Values only.
#pragma once

#include "vexa/base/json.h"
#include "vexa/sync/engine_error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vexa::sync {

// How the last cycle that reached its end ended.
struct SyncLast {
  enum class State : std::uint8_t { ok, failed };
  State state = State::ok;
  // ok
  std::uint64_t pulled = 0;
  std::uint64_t pushed = 0;
  std::uint64_t would_push = 0;
  std::uint64_t refused = 0;
  std::uint64_t unavailable = 0;
  std::uint64_t pending_pictures = 0;
  // failed
  ClassifiedError failure;

  static SyncLast failed(ClassifiedError failure) {
    SyncLast l;
    l.state = State::failed;
    l.failure = std::move(failure);
    return l;
  }
  static SyncLast failed(SyncIssue issue) { return failed(ClassifiedError{issue, std::nullopt, std::nullopt}); }
  bool ok() const { return state == State::ok; }
  bool operator==(const SyncLast&) const = default;
};

struct SyncStatus {
  bool running = false;
  std::optional<SyncLast> last;
  bool changed = false;
  bool operator==(const SyncStatus&) const = default;
};

// {"running", "last": null | {"state": "ok", "pulled", "pushed", "would_push", "refused",
// "unavailable", "pending_pictures"} | {"state": "failed", "issue", "min_version"?,
// "retry_after_secs"?}, "changed"}.
json::value sync_status_json(const SyncStatus& status);

}  // namespace vexa::sync
