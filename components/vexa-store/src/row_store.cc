/*
 * Reads and writes the synced rows, the integer sync values and the device settings through SQL
 * statements. Row reads step a bound statement, view its five columns and then either parse the
 * data into a StoredRow or copy the text as it is. Local writes go through put_row, which stamps
 * the row with a freshly raised local sequence number; a merged write reads the stored row first
 * and reaches put_row only when the content changes. Failures return early as a StoreResult error,
 * while a missing row or key is a success holding an empty optional.
 */
#include "vexa/store/row_store.h"

#include "vexa/base/try.h"
#include "vexa/records/canonical.h"
#include "vexa/records/merge.h"

namespace vexa::store {
namespace {

// The columns of the current row of a (kind, id, data, local_seq, premium_hash) statement; the
// texts are views valid until the statement steps again.
struct RowColumns {
  std::string_view kind, id, data;
  std::int64_t local_seq = 0;
  std::optional<std::string> premium_hash;
};

// Reads columns by position, so a SELECT used with it must keep the order kind, id, data,
// local_seq, premium_hash. Only the hash is owned by the result.
StoreResult<RowColumns> row_columns(const Statement& statement) {
  VEXA_TRY_ASSIGN(auto kind, statement.column_text(0));
  VEXA_TRY_ASSIGN(auto id, statement.column_text(1));
  VEXA_TRY_ASSIGN(auto data, statement.column_text(2));
  VEXA_TRY_ASSIGN(auto local_seq, statement.column_int64(3));
  VEXA_TRY_ASSIGN(auto premium_hash, statement.column_optional_text(4));
  return RowColumns{kind, id, data, local_seq, std::move(premium_hash)};
}

StoreResult<StoredRow> read_stored_row(const Statement& statement) {
  VEXA_TRY_ASSIGN(auto row, row_columns(statement));
  return stored_row_from_sql(std::string(row.kind), std::string(row.id), row.data, row.local_seq,
                             std::move(row.premium_hash));
}

// The row store's statements run many times per job (a sync apply writes thousands of rows), so
// they come from the connection's statement cache.
StoreResult<CachedStatement> prepared(Connection& connection, std::string_view sql) {
  return connection.prepare_cached(sql);
}

}  // namespace

// Text that does not parse becomes the Json error, so one damaged row fails the read instead of
// passing for a missing row.
StoreResult<StoredRow> stored_row_from_sql(std::string kind, std::string id,
                                           std::string_view data_text, std::int64_t local_seq,
                                           std::optional<std::string> premium_hash) {
  auto data = vexa::json::parse_json(data_text);
  if (!data) return std::unexpected(StoreError::json());
  return StoredRow{std::move(kind), std::move(id), std::move(*data), local_seq,
                   std::move(premium_hash)};
}

// Expects the parameters to be bound already. Each call advances the statement by one row, which
// serves both the single lookup in get_row and the cursor.
StoreResult<std::optional<StoredRow>> next_stored_row(Statement& statement) {
  VEXA_TRY_ASSIGN(auto more, statement.step());
  if (!more) return std::optional<StoredRow>{};
  VEXA_TRY_ASSIGN(auto row, read_stored_row(statement));
  return std::optional<StoredRow>{std::move(row)};
}

StoreResult<std::optional<StoredRow>> StoredRowCursor::next() {
  if (done_) return std::optional<StoredRow>{};
  auto row = next_stored_row(statement_);
  // An error ends the cursor as well as the last row does: the error is returned once and later
  // calls report the end. Without the flag, another step could make SQLite run the finished query
  // again.
  if (!row || !*row) done_ = true;
  return row;
}

StoreResult<StoredRowCursor> rows_of_kind(Connection& connection, std::string_view kind) {
  // Prepared outside the statement cache because the cursor takes ownership and keeps stepping it
  // after this function returns.
  VEXA_TRY_ASSIGN(auto statement, connection.prepare(row_sql::kSelectRowsOfKind));
  VEXA_TRY(statement.bind_all(kind));
  return StoredRowCursor(std::move(statement));
}

StoreResult<std::optional<StoredRow>> get_row(Connection& connection, std::string_view kind,
                                              std::string_view id) {
  VEXA_TRY_ASSIGN(auto statement, prepared(connection, row_sql::kSelectRow));
  VEXA_TRY(statement->bind_all(kind, id));
  return next_stored_row(*statement);
}

// Skips JSON parsing, so a row whose data is malformed is still returned here, whereas get_row
// fails on it.
StoreResult<std::optional<StoredRowText>> get_row_text(Connection& connection, std::string_view kind,
                                                       std::string_view id) {
  VEXA_TRY_ASSIGN(auto statement, prepared(connection, row_sql::kSelectRow));
  Statement& st = *statement;
  VEXA_TRY(st.bind_all(kind, id));
  VEXA_TRY_ASSIGN(auto more, st.step());
  if (!more) return std::optional<StoredRowText>{};
  VEXA_TRY_ASSIGN(auto row, row_columns(st));
  // The texts are copied because the views point into the statement, whose handle ends with this
  // function.
  return std::optional<StoredRowText>{StoredRowText{std::string(row.kind), std::string(row.id), std::string(row.data),
                                                    row.local_seq, std::move(row.premium_hash)}};
}

StoreResult<std::int64_t> put_row(Connection& connection, std::string_view kind,
                                  std::string_view id, const vexa::json::value& data) {
  {
    // The counter is raised before it is read, so the row and the caller get the new number. Each
    // block drops its cached statement handle before the next statement is fetched.
    VEXA_TRY_ASSIGN(auto raise, prepared(connection, row_sql::kRaiseLocalSeq));
    VEXA_TRY(raise->run());
  }
  std::int64_t seq = 0;
  {
    VEXA_TRY_ASSIGN(auto read, prepared(connection, row_sql::kReadLocalSeq));
    VEXA_TRY(read->step_row());
    VEXA_TRY_ASSIGN(auto value, read->column_int64(0));
    seq = value;
  }
  // write_json has a text for every value (non-finite numbers become null), so the Json failure
  // of a value without a JSON form cannot arise here.
  std::string text = vexa::json::write_json(data);
  // No premium hash is bound here; mark_row_pushed supplies that separately.
  VEXA_TRY_ASSIGN(auto write, prepared(connection, row_sql::kUpsertRow));
  VEXA_TRY(write->bind_all(kind, id, std::string_view(text), seq));
  VEXA_TRY(write->run());
  return seq;
}

// Stored data that is valid JSON but not an object, such as [1], is replaced whole, like a missing
// row. Stored text that does not parse fails in get_row, so nothing is written over it.
StoreResult<void> upsert_row_merged(Connection& connection, std::string_view kind,
                                    std::string_view id, const vexa::json::object& data) {
  VEXA_TRY_ASSIGN(auto stored, get_row(connection, kind, id));
  if (!stored || !stored->data.is_object()) {
    VEXA_TRY(put_row(connection, kind, id, vexa::json::value(data)));
    return {};
  }
  const vexa::json::object& stored_data = stored->data.get_object();
  auto merged = vexa::records::merge_row(kind, stored_data, data);
  if (!merged) return std::unexpected(StoreError::conversion(std::move(merged.error())));

  vexa::json::value merged_value(std::move(*merged));
  // Both sides are compared as canonical text, so the decision rests on content and not on the
  // stored text's exact bytes.
  if (vexa::records::write_canonical_json(merged_value) ==
      vexa::records::write_canonical_json(stored->data)) {
    return {};  // unchanged: keep data, local_seq and pushed state
  }
  VEXA_TRY(put_row(connection, kind, id, merged_value));
  return {};
}

// Does not go through put_row, so recording a push does not run the counter raise of a local
// write.
StoreResult<void> mark_row_pushed(Connection& connection, std::string_view kind,
                                  std::string_view id, std::string_view hash) {
  VEXA_TRY_ASSIGN(auto statement, prepared(connection, row_sql::kMarkRowPushed));
  if (auto bound = statement->bind_all(kind, id, hash); !bound) return bound;
  return statement->run();
}

StoreResult<std::optional<std::int64_t>> get_sync_value(Connection& connection,
                                                        std::string_view key) {
  VEXA_TRY_ASSIGN(auto statement, prepared(connection, row_sql::kGetSyncValue));
  VEXA_TRY(statement->bind_all(key));
  VEXA_TRY_ASSIGN(auto row, statement->step());
  // A missing key gives an empty optional, which callers can tell from a stored 0.
  if (!row) return std::optional<std::int64_t>{};
  VEXA_TRY_ASSIGN(auto value, statement->column_int64(0));
  return std::optional<std::int64_t>{value};
}

StoreResult<void> set_sync_value(Connection& connection, std::string_view key, std::int64_t value) {
  VEXA_TRY_ASSIGN(auto statement, prepared(connection, row_sql::kSetSyncValue));
  if (auto bound = statement->bind_all(key, value); !bound) return bound;
  return statement->run();
}

StoreResult<std::optional<std::string>> get_device_setting(Connection& connection,
                                                           std::string_view key) {
  VEXA_TRY_ASSIGN(auto statement, prepared(connection, row_sql::kGetDeviceSetting));
  VEXA_TRY(statement->bind_all(key));
  VEXA_TRY_ASSIGN(auto row, statement->step());
  if (!row) return std::optional<std::string>{};
  VEXA_TRY_ASSIGN(auto value, statement->column_text(0));
  return std::optional<std::string>{std::string(value)};
}

StoreResult<void> set_device_setting(Connection& connection, std::string_view key,
                                     std::optional<std::string_view> value) {
  // No value means "not set", which the table expresses by the key's absence since its value
  // column is NOT NULL. An empty string is still a value and is stored.
  if (!value) {
    VEXA_TRY_ASSIGN(auto statement, prepared(connection, row_sql::kDeleteDeviceSetting));
    if (auto bound = statement->bind_all(key); !bound) return bound;
    return statement->run();
  }
  VEXA_TRY_ASSIGN(auto statement, prepared(connection, row_sql::kSetDeviceSetting));
  if (auto bound = statement->bind_all(key, *value); !bound) return bound;
  return statement->run();
}

}  // namespace vexa::store
