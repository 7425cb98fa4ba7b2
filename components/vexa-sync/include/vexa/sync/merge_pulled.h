// Bringing a batch of pulled rows into `rows`, inside the caller's transaction on the store
// thread: rows of one key within the batch merge first; the one local userSettings row ("1",
// whatever id the backend sent) is merged and written before all others, and its progress reset
// filters the rest; each other row merges with the stored row by its kind's rule; a progress
// reset that moved forward deletes the study rows it outdates.
//
// The write rule (texts compared as canonical JSON): merged equal to the stored data and to the
// backend's version only confirms the backend's hash; merged equal to the backend's version
// stores it without a new local sequence number; anything else, a merge that keeps the stored
// data over the backend's included, is a local write (pending push) confirmed with the backend's
// hash, so the next push sends what the backend lacks.
#pragma once

#include "vexa/base/json.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::sync {

// A pulled row is dropped from a reset that lies further ahead than this.
inline constexpr std::int64_t kProgressResetToleranceMs = 86'400'000;

struct PulledRow {
  std::string kind;
  std::string id;     // the wire id (also for userSettings)
  json::object data;  // blob references replaced by their texts
  std::string hash;   // wire hash of the data as received
  // Set once the row has been added as new: `data` as JSON text, the object itself released, so
  // that a long row is not held twice while it is written. A later merge of the row (a retry on
  // its own after its batch failed) reads `data` back from it first.
  std::optional<std::string> data_text;
};

// A merge failure is an Sql StoreError with code 0 carrying the merge's message. A row added as
// new keeps only its text (PulledRow::data_text) afterwards, whether or not the caller's
// transaction commits.
store::StoreResult<void> merge_pulled_rows(store::Connection& c, std::span<PulledRow> rows, std::int64_t now);

store::StoreResult<void> write_pulled_row(store::Connection& c, std::string_view kind, std::string_view id,
                                          const json::object* stored, const json::object& merged,
                                          const json::object& remote, std::string_view hash);

}  // namespace vexa::sync
