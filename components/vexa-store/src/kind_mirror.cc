// The statements of a mirror table: its table and indexes, the triggers that keep it, and the
// check and refill run at every open.
#include "vexa/store/kind_mirror.h"

namespace vexa::store {
namespace {

std::string with_data(std::string_view values, std::string_view data) {
  std::string out;
  constexpr std::string_view kMark = "@data";
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = values.find(kMark, at);
    out.append(values.substr(at, next - at));
    if (next == std::string_view::npos) return out;
    out.append(data);
    at = next + kMark.size();
  }
}

}  // namespace

std::vector<std::string> kind_mirror_schema(const KindMirror& m) {
  const std::string table(m.table);
  const std::string kind = "'" + std::string(m.kind) + "'";
  const std::string names(m.names);
  std::vector<std::string> out;
  out.push_back("CREATE TABLE IF NOT EXISTS " + table + " (id TEXT PRIMARY KEY, valid INTEGER NOT NULL, " +
                std::string(m.columns) + ") WITHOUT ROWID");
  for (const auto& [suffix, columns] : m.indexes) {
    out.push_back("CREATE INDEX IF NOT EXISTS " + table + "_" + std::string(suffix) + " ON " + table + "(" +
                  std::string(columns) + ")");
  }
  // A trigger's own conflict clause would give way to the writer's (an upsert), so the old mirror
  // row is deleted first.
  const std::string put = "DELETE FROM " + table + " WHERE id = new.id; INSERT INTO " + table + " (id, valid, " +
                          names + ") SELECT new.id, 1, " + with_data(m.values, "new.data") +
                          " WHERE json_valid(new.data); INSERT INTO " + table +
                          " (id, valid) SELECT new.id, 0 WHERE NOT json_valid(new.data); END";
  out.push_back("CREATE TRIGGER IF NOT EXISTS " + table + "_insert AFTER INSERT ON rows WHEN new.kind = " + kind +
                " BEGIN " + put);
  out.push_back("CREATE TRIGGER IF NOT EXISTS " + table + "_update AFTER UPDATE OF data ON rows WHEN new.kind = " +
                kind + " BEGIN " + put);
  out.push_back("CREATE TRIGGER IF NOT EXISTS " + table + "_delete AFTER DELETE ON rows WHEN old.kind = " + kind +
                " BEGIN DELETE FROM " + table + " WHERE id = old.id; END");
  // The counts come from the rows' (kind, deleted_at) index, so an up-to-date mirror costs two
  // counts per open. A constant WHERE term is tested once, before the scan of the rows.
  const std::string mirror_count = "(SELECT count(*) FROM " + table + ")";
  const std::string kind_count = "(SELECT count(*) FROM rows WHERE kind = " + kind + ")";
  out.push_back("DELETE FROM " + table + " WHERE " + mirror_count + " <> " + kind_count);
  out.push_back("INSERT OR REPLACE INTO " + table + " (id, valid, " + names + ") SELECT r.id, 1, " +
                with_data(m.values, "r.data") + " FROM rows r WHERE " + mirror_count + " = 0 AND r.kind = " + kind +
                " AND json_valid(r.data)");
  out.push_back("INSERT OR IGNORE INTO " + table + " (id, valid) SELECT r.id, 0 FROM rows r WHERE " + mirror_count +
                " < " + kind_count + " AND r.kind = " + kind + " AND NOT json_valid(r.data)");
  return out;
}

}  // namespace vexa::store
