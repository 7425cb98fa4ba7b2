/*
 * Gathers the steps shared by code that writes marks: load the handout with its document, make an
 * id, test a stored row and write the row back. The exact-id check and the document read sit
 * together in load_writable_handout, so a writer gets both or neither. Store failures travel as
 * errors, apart from the empty result for a handout that cannot be written to.
 */
#include "writer_support.h"

#include "vexa/handouts/storage/handout_rows.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/uuid.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

namespace vexa::handouts::detail {

store::StoreResult<std::optional<WritableHandout>> load_writable_handout(store::Connection& connection,
                                                                         std::string_view handout_id,
                                                                         const DocumentSource& source) {
  auto found = find_handout(connection, handout_id);
  if (!found) return std::unexpected(found.error());
  // find_handout can succeed with an entry whose own id is not the one asked for. Comparing the
  // ids turns that into none, so a mark is not written under an id that belongs to something else.
  if (!*found || (*found)->entry.id != handout_id) return std::optional<WritableHandout>();
  std::optional<LoadedDocument> document = read_document(source, (*found)->location());
  if (!document) return std::optional<WritableHandout>();
  return std::optional<WritableHandout>(WritableHandout{std::move(**found), std::move(*document)});
}

std::string new_mark_id(store::Connection& connection) { return base::new_uuid_v4(connection.rng()); }

bool is_live(const json::object& row) {
  const json::value* deleted = row.if_contains("deletedAt");
  return deleted == nullptr || deleted->is_null();
}

bool has_kind(const json::object& row, std::string_view kind) {
  // A row without a text kind gives an empty optional, which equals no kind.
  return base::json_text(row.if_contains("kind")) == std::optional<std::string_view>(kind);
}

json::value text_or_null(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

store::StoreResult<void> write_mark(store::Connection& connection, std::string_view id, const json::object& data) {
  return store::upsert_row_merged(connection, records::kHandoutMarksKind, id, data);
}

}  // namespace vexa::handouts::detail

namespace vexa::handouts {

store::StoreResult<std::size_t> count_live_marks(store::Connection& connection, std::string_view handout_id,
                                                 std::string_view kind) {
  return storage::count_live_marks_of_kind(connection, handout_id, kind);
}

}  // namespace vexa::handouts
