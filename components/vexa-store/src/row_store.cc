#include "vexa/store/row_store.h"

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

StoreResult<RowColumns> row_columns(const Statement& statement) {
  auto kind = statement.column_text(0);
  if (!kind) return std::unexpected(kind.error());
  auto id = statement.column_text(1);
  if (!id) return std::unexpected(id.error());
  auto data = statement.column_text(2);
  if (!data) return std::unexpected(data.error());
  auto local_seq = statement.column_int64(3);
  if (!local_seq) return std::unexpected(local_seq.error());
  auto premium_hash = statement.column_optional_text(4);
  if (!premium_hash) return std::unexpected(premium_hash.error());
  return RowColumns{*kind, *id, *data, *local_seq, std::move(*premium_hash)};
}

StoreResult<StoredRow> read_stored_row(const Statement& statement) {
  auto row = row_columns(statement);
  if (!row) return std::unexpected(row.error());
  return stored_row_from_sql(std::string(row->kind), std::string(row->id), row->data, row->local_seq,
                             std::move(row->premium_hash));
}

// The row store's statements run many times per job (a sync apply writes thousands of rows), so
// they come from the connection's statement cache.
StoreResult<CachedStatement> prepared(Connection& connection, std::string_view sql) {
  return connection.prepare_cached(sql);
}

}  // namespace

StoreResult<StoredRow> stored_row_from_sql(std::string kind, std::string id,
                                           std::string_view data_text, std::int64_t local_seq,
                                           std::optional<std::string> premium_hash) {
  auto data = vexa::json::parse_json(data_text);
  if (!data) return std::unexpected(StoreError::json());
  return StoredRow{std::move(kind), std::move(id), std::move(*data), local_seq,
                   std::move(premium_hash)};
}

StoreResult<std::optional<StoredRow>> next_stored_row(Statement& statement) {
  auto more = statement.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<StoredRow>{};
  auto row = read_stored_row(statement);
  if (!row) return std::unexpected(row.error());
  return std::optional<StoredRow>{std::move(*row)};
}

StoreResult<std::optional<StoredRow>> StoredRowCursor::next() {
  if (done_) return std::optional<StoredRow>{};
  auto row = next_stored_row(statement_);
  if (!row || !*row) done_ = true;
  return row;
}

StoreResult<StoredRowCursor> rows_of_kind(Connection& connection, std::string_view kind) {
  auto statement = connection.prepare(row_sql::kSelectRowsOfKind);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(kind); !bound) return std::unexpected(bound.error());
  return StoredRowCursor(std::move(*statement));
}

StoreResult<std::optional<StoredRow>> get_row(Connection& connection, std::string_view kind,
                                              std::string_view id) {
  auto statement = prepared(connection, row_sql::kSelectRow);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = (*statement)->bind_all(kind, id); !bound) return std::unexpected(bound.error());
  return next_stored_row(**statement);
}

StoreResult<std::optional<StoredRowText>> get_row_text(Connection& connection, std::string_view kind,
                                                       std::string_view id) {
  auto statement = prepared(connection, row_sql::kSelectRow);
  if (!statement) return std::unexpected(statement.error());
  Statement& st = **statement;
  if (auto bound = st.bind_all(kind, id); !bound) return std::unexpected(bound.error());
  auto more = st.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<StoredRowText>{};
  auto row = row_columns(st);
  if (!row) return std::unexpected(row.error());
  return std::optional<StoredRowText>{StoredRowText{std::string(row->kind), std::string(row->id), std::string(row->data),
                                                    row->local_seq, std::move(row->premium_hash)}};
}

StoreResult<std::int64_t> put_row(Connection& connection, std::string_view kind,
                                  std::string_view id, const vexa::json::value& data) {
  {
    auto raise = prepared(connection, row_sql::kRaiseLocalSeq);
    if (!raise) return std::unexpected(raise.error());
    if (auto raised = (*raise)->run(); !raised) return std::unexpected(raised.error());
  }
  std::int64_t seq = 0;
  {
    auto read = prepared(connection, row_sql::kReadLocalSeq);
    if (!read) return std::unexpected(read.error());
    if (auto row = (*read)->step_row(); !row) return std::unexpected(row.error());
    auto value = (*read)->column_int64(0);
    if (!value) return std::unexpected(value.error());
    seq = *value;
  }
  // write_json has a text for every value (non-finite numbers become null), so the Json failure
  // of a value without a JSON form cannot arise here.
  std::string text = vexa::json::write_json(data);
  auto write = prepared(connection, row_sql::kUpsertRow);
  if (!write) return std::unexpected(write.error());
  if (auto bound = (*write)->bind_all(kind, id, std::string_view(text), seq); !bound) {
    return std::unexpected(bound.error());
  }
  if (auto ran = (*write)->run(); !ran) return std::unexpected(ran.error());
  return seq;
}

StoreResult<void> upsert_row_merged(Connection& connection, std::string_view kind,
                                    std::string_view id, const vexa::json::object& data) {
  auto stored = get_row(connection, kind, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || !(*stored)->data.is_object()) {
    auto written = put_row(connection, kind, id, vexa::json::value(data));
    if (!written) return std::unexpected(written.error());
    return {};
  }
  const vexa::json::object& stored_data = (*stored)->data.get_object();
  auto merged = vexa::records::merge_row(kind, stored_data, data);
  if (!merged) return std::unexpected(StoreError::conversion(std::move(merged.error())));

  vexa::json::value merged_value(std::move(*merged));
  if (vexa::records::write_canonical_json(merged_value) ==
      vexa::records::write_canonical_json((*stored)->data)) {
    return {};  // unchanged: keep data, local_seq and pushed state
  }
  auto written = put_row(connection, kind, id, merged_value);
  if (!written) return std::unexpected(written.error());
  return {};
}

StoreResult<void> mark_row_pushed(Connection& connection, std::string_view kind,
                                  std::string_view id, std::string_view hash) {
  auto statement = prepared(connection, row_sql::kMarkRowPushed);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = (*statement)->bind_all(kind, id, hash); !bound) return bound;
  return (*statement)->run();
}

StoreResult<std::optional<std::int64_t>> get_sync_value(Connection& connection,
                                                        std::string_view key) {
  auto statement = prepared(connection, row_sql::kGetSyncValue);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = (*statement)->bind_all(key); !bound) return std::unexpected(bound.error());
  auto row = (*statement)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  auto value = (*statement)->column_int64(0);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>{*value};
}

StoreResult<void> set_sync_value(Connection& connection, std::string_view key, std::int64_t value) {
  auto statement = prepared(connection, row_sql::kSetSyncValue);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = (*statement)->bind_all(key, value); !bound) return bound;
  return (*statement)->run();
}

StoreResult<std::optional<std::string>> get_device_setting(Connection& connection,
                                                           std::string_view key) {
  auto statement = prepared(connection, row_sql::kGetDeviceSetting);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = (*statement)->bind_all(key); !bound) return std::unexpected(bound.error());
  auto row = (*statement)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto value = (*statement)->column_text(0);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>{std::string(*value)};
}

StoreResult<void> set_device_setting(Connection& connection, std::string_view key,
                                     std::optional<std::string_view> value) {
  if (!value) {
    auto statement = prepared(connection, row_sql::kDeleteDeviceSetting);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_all(key); !bound) return bound;
    return (*statement)->run();
  }
  auto statement = prepared(connection, row_sql::kSetDeviceSetting);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = (*statement)->bind_all(key, *value); !bound) return bound;
  return (*statement)->run();
}

}  // namespace vexa::store
