// The push side's statements: which rows are candidates for a push (the local-sequence window,
// the due refusals, or every row on a full scan), the file references rows point to, the blobs
// the backend is known to hold, and the "pictures_later" mark.
//
// Every function runs inside the caller's store job; those that write run inside the caller's
// immediate transaction and neither begin nor commit it.
#pragma once

#include "vexa/records/kinds.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::sync {

// The candidates of one push phase: "local_seq" as it was when they were read, and their keys in
// collection order, each once.
struct ChangeKeys {
  std::int64_t local_seq = 0;
  std::vector<records::RowKey> keys;
};

// Reads "local_seq" and the candidates in one job, so no local write falls between them. A full
// scan takes every row in (kind, id) order; otherwise the rows whose local_seq lies above
// "premium_pushed_seq" (in local_seq order) followed by the refused rows due at `now` (earliest
// first). A key listed twice keeps its first place.
store::StoreResult<ChangeKeys> collect_change_keys(store::Connection& c, std::int64_t now, bool full_scan);

struct FileRefEntry {
  std::string sha;
  std::uint64_t size = 0;  // a negative stored size reads as 0
};
// (store name, path) -> the file's sha and size.
using FileRefMap = std::map<std::pair<std::string, std::string>, FileRefEntry, std::less<>>;
store::StoreResult<FileRefMap> load_file_refs(store::Connection& c);

// The shas among `shas` that the backend is known to hold.
store::StoreResult<std::set<std::string, std::less<>>> known_blobs_among(store::Connection& c,
                                                                         std::span<const std::string> shas);
store::StoreResult<void> forget_known_blob(store::Connection& c, std::string_view sha);

// A row that went out without some of its files: offered again from `retry_at`; attempts stay.
store::StoreResult<void> mark_pictures_later(store::Connection& c, std::string_view kind, std::string_view id,
                                             std::int64_t retry_at);

}  // namespace vexa::sync
