// The row store: synced records in `rows`, integer counters in `sync_state`, device-local settings
// in `device_settings`.
//
// Every operation runs inside the caller's store job and transaction; none opens or commits one.
// Invariants: every local write of a row takes the next value of the "local_seq" counter (raised
// by SQL, never lowered), so the sync engine sees it; `upsert_row_merged` merges with the stored
// row by the kind's rule and writes nothing when the canonical text is unchanged. Pushed state
// (premium_hash, refusal fields, attempts) changes only through `mark_row_pushed` and the sync
// engine. A "not set" device setting is an absent row, never an empty value.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::store {

// The row store's SQL, in one place.
namespace row_sql {
inline constexpr std::string_view kSelectRow =
    "SELECT kind, id, data, local_seq, premium_hash FROM rows WHERE kind = ?1 AND id = ?2";
inline constexpr std::string_view kSelectRowsOfKind =
    "SELECT kind, id, data, local_seq, premium_hash FROM rows WHERE kind = ?1 ORDER BY id";
inline constexpr std::string_view kRaiseLocalSeq =
    "INSERT INTO sync_state(key, value) VALUES ('local_seq', 1) ON CONFLICT(key) DO UPDATE SET "
    "value = value + 1";
inline constexpr std::string_view kReadLocalSeq =
    "SELECT value FROM sync_state WHERE key = 'local_seq'";
inline constexpr std::string_view kUpsertRow =
    "INSERT INTO rows(kind, id, data, local_seq) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(kind, id) DO "
    "UPDATE SET data = excluded.data, local_seq = excluded.local_seq";
inline constexpr std::string_view kMarkRowPushed =
    "UPDATE rows SET premium_hash = ?3, refused_reason = NULL, refusal_retry_at = NULL, attempts = "
    "0 WHERE kind = ?1 AND id = ?2";
inline constexpr std::string_view kGetSyncValue = "SELECT value FROM sync_state WHERE key = ?1";
inline constexpr std::string_view kSetSyncValue =
    "INSERT INTO sync_state(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
    "excluded.value";
inline constexpr std::string_view kGetDeviceSetting =
    "SELECT value FROM device_settings WHERE key = ?1";
inline constexpr std::string_view kSetDeviceSetting =
    "INSERT INTO device_settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
    "excluded.value";
inline constexpr std::string_view kDeleteDeviceSetting = "DELETE FROM device_settings WHERE key = ?1";
}  // namespace row_sql

// One row of `rows`.
struct StoredRow {
  std::string kind;
  std::string id;
  vexa::json::value data;  // any JSON value; synced records are objects
  std::int64_t local_seq = 0;
  std::optional<std::string> premium_hash;
};

// One row of `rows` with its data as the stored JSON text, for readers that work on the text
// (the push reads every changed row once and sends its data as it is stored).
struct StoredRowText {
  std::string kind;
  std::string id;
  std::string data;
  std::int64_t local_seq = 0;
  std::optional<std::string> premium_hash;
};

// Parses the data text; Json when it is not valid JSON.
StoreResult<StoredRow> stored_row_from_sql(std::string kind, std::string id,
                                           std::string_view data_text, std::int64_t local_seq,
                                           std::optional<std::string> premium_hash);

// One step over a statement whose rows are (kind, id, data, local_seq, premium_hash): the next
// row, nothing at the end, or the first failure (SQL error or invalid JSON).
StoreResult<std::optional<StoredRow>> next_stored_row(Statement& statement);

// Iterates such a statement. After a failure or the end the cursor is finished: rows after a
// failure are not read, and further calls yield nothing.
//   for (;;) {
//     auto row = cursor.next();
//     if (!row) return std::unexpected(row.error());  // the whole listing fails
//     if (!*row) break;                               // end
//     use(**row);
//   }
class StoredRowCursor {
 public:
  explicit StoredRowCursor(Statement statement) : statement_(std::move(statement)) {}
  StoreResult<std::optional<StoredRow>> next();

 private:
  Statement statement_;
  bool done_ = false;
};

// Lists the rows of one kind in id order (the sync engine's listing).
StoreResult<StoredRowCursor> rows_of_kind(Connection& connection, std::string_view kind);

StoreResult<std::optional<StoredRow>> get_row(Connection& connection, std::string_view kind,
                                              std::string_view id);
// get_row without reading the data: the text as stored (valid JSON or not).
StoreResult<std::optional<StoredRowText>> get_row_text(Connection& connection, std::string_view kind,
                                                       std::string_view id);

// The local write of one row: raises "local_seq" and stamps the row with it (new rows get column
// defaults; an existing row keeps its pushed state). Returns the new local sequence number.
StoreResult<std::int64_t> put_row(Connection& connection, std::string_view kind,
                                  std::string_view id, const vexa::json::value& data);

// Merges `data` into the stored row by the kind's rule and writes it (with the next local
// sequence number) only when the canonical text changed. A stored value that is not an object is
// replaced whole. A merge failure is Sql carrying the merge's message; nothing is written.
StoreResult<void> upsert_row_merged(Connection& connection, std::string_view kind,
                                    std::string_view id, const vexa::json::object& data);

// The backend confirmed the row with `hash`: sets premium_hash, clears refusal and attempts.
// Leaves data and local_seq alone; a missing row is not an error.
StoreResult<void> mark_row_pushed(Connection& connection, std::string_view kind,
                                  std::string_view id, std::string_view hash);

StoreResult<std::optional<std::int64_t>> get_sync_value(Connection& connection,
                                                        std::string_view key);
StoreResult<void> set_sync_value(Connection& connection, std::string_view key, std::int64_t value);

StoreResult<std::optional<std::string>> get_device_setting(Connection& connection,
                                                           std::string_view key);
// With a value: insert or replace; without: delete the key (no error when absent).
StoreResult<void> set_device_setting(Connection& connection, std::string_view key,
                                     std::optional<std::string_view> value);

}  // namespace vexa::store
