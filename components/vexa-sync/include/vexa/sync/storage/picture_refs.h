// The picture side's statements over `premium_file_refs`: the page of pending downloads, the
// per-file back-off after a failed download, and the mark that asks for a file again.
//
// Every function runs inside the caller's store job; writers run inside the caller's immediate
// transaction and neither begin nor commit it.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::sync {

struct FileRefKey {
  std::string store;
  std::string path;
  bool operator==(const FileRefKey&) const = default;
};

struct PendingFileRef {
  std::string store;
  std::string path;
  std::string sha;
};

// Pending references due at `now` (retry_at <= now), after `after` when given, in (store, path)
// order, at most `limit`.
store::StoreResult<std::vector<PendingFileRef>> select_pending_file_refs(store::Connection& c, std::int64_t now,
                                                                          const std::optional<FileRefKey>& after,
                                                                          std::int64_t limit);

// Failed downloads so far for (store, path); none when there is no such reference.
store::StoreResult<std::optional<std::int64_t>> file_ref_tries(store::Connection& c, std::string_view store,
                                                                std::string_view path);
store::StoreResult<void> set_file_ref_backoff(store::Connection& c, std::string_view store, std::string_view path,
                                              std::int64_t tries, std::int64_t retry_at);

// The file is to be downloaded again (its tries and retry time stay).
store::StoreResult<void> mark_file_ref_pending(store::Connection& c, std::string_view store, std::string_view path);

}  // namespace vexa::sync
