// The sync engine's statements over its bookkeeping tables (premium_missing_rows, the refusal
// columns of rows, premium_file_refs, premium_known_blobs) and the few statements over `rows`
// that only the engine runs (pulled-row writes, progress-reset pruning, the repair's candidates,
// the full reset, the counts).
//
// Every function runs inside the caller's store job; those that write run inside the caller's
// immediate transaction and neither begin nor commit it. Statements run once per element, in list
// order; the first failure ends the call with its StoreError and the caller rolls back.
#pragma once

#include "vexa/records/kinds.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::sync {

// Delay before a missing row is asked for again: 60,000 ms << min(attempts so far, 10).
inline constexpr std::int64_t kMissingRowBaseDelayMs = 60'000;

// Missing rows: a first note gives attempts 1, due a minute later; a key with n notes gets n + 1
// and is due after 60,000 x 2^min(n, 10) ms.
store::StoreResult<void> note_missing_row(store::Connection& c, std::span<const records::RowKey> keys,
                                          std::int64_t now);
store::StoreResult<void> clear_missing_row(store::Connection& c, std::span<const records::RowKey> keys);

struct DueMissingRow {
  std::string kind;
  std::string id;
  std::int64_t attempts = 0;
};
// The entries due at `now`, earliest retry_at first, at most `limit`.
store::StoreResult<std::vector<DueMissingRow>> select_due_missing_rows(store::Connection& c, std::int64_t now,
                                                                       std::int64_t limit);

// Refusals: attempts + 1; "too_large" never comes back by itself, "blob_missing" is due at once
// on its first two refusals, everything else backs off 60,000 x 2^min(n, 11) ms, at most a day.
struct Refusal {
  std::string kind;
  std::string id;
  std::string reason;
};
store::StoreResult<void> refuse_row(store::Connection& c, std::span<const Refusal> refusals, std::int64_t now);
// After an update of the application: every refused row but the "too_large" ones is due again,
// with its back-off restarted; once per app version number. Opens its own transaction.
store::StoreResult<void> refresh_refusals(store::Connection& c, std::int64_t version);

// File references: a new sha for a (store, path) starts its tries and retry time again.
store::StoreResult<void> upsert_file_ref(store::Connection& c, std::string_view store, std::string_view path,
                                         std::string_view sha, std::int64_t size, bool pending);
store::StoreResult<void> delete_file_ref(store::Connection& c, std::string_view store, std::string_view path);
store::StoreResult<void> remember_known_blob(store::Connection& c, std::string_view sha);
store::StoreResult<std::int64_t> count_pending_file_refs(store::Connection& c);

// What the sync status shows after a run.
struct SyncCounts {
  std::uint64_t unavailable = 0;       // rows the engine could not fetch
  std::uint64_t pending_pictures = 0;  // file references still to download
  std::uint64_t refused = 0;           // refused rows, "pictures_later" left out
  bool operator==(const SyncCounts&) const = default;
};
store::StoreResult<SyncCounts> sync_counts(store::Connection& c);

// The backend moved to another epoch: cursors back to 0, every row unconfirmed, the known blobs
// and missing rows forgotten; the kinds version, local_seq, data and file references stay.
// Opens its own transaction.
store::StoreResult<void> full_reset(store::Connection& c, std::int64_t epoch);

// A pulled row whose merge equals the backend's version: stored with local_seq 0 when new, an
// existing row keeps its local_seq and refusal columns.
store::StoreResult<void> store_remote_row(store::Connection& c, std::string_view kind, std::string_view id,
                                          std::string_view data_json, std::string_view hash);
// A pulled row with no stored row of its key, ready to be added as the backend has it.
struct NewRemoteRow {
  std::string_view kind;
  std::string_view id;
  const std::string& data_json;
  std::string_view hash;
};
// Adds rows whose keys are not stored (and differ from each other) with local_seq 0. The rows'
// texts are bound without a copy: they stay alive until the call returns.
store::StoreResult<void> insert_new_remote_rows(store::Connection& c, std::span<const NewRemoteRow> rows);
// Deletes one row (progress-reset pruning only).
store::StoreResult<void> delete_row(store::Connection& c, std::string_view kind, std::string_view id);

// Rows that may hold a time later than `threshold` in one of the repair fields (every
// userSettings row is a candidate): (kind, id, data text), in key order.
struct RowText {
  std::string kind;
  std::string id;
  std::string data;
};
store::StoreResult<std::vector<RowText>> select_repair_candidates(store::Connection& c, std::int64_t threshold);

}  // namespace vexa::sync
