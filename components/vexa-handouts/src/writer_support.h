// What the mark, bookmark and reading writers share (private to the component): the handout
// they write for, found by its exact id with its document read once, the content version of a
// new mark, and the live marks of a handout.
#pragma once

#include "vexa/handouts/document_source.h"
#include "vexa/handouts/lookups.h"
#include "vexa/handouts/marks.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <optional>
#include <string_view>

namespace vexa::handouts::detail {

struct WritableHandout {
  FoundHandout found;
  LoadedDocument document;

  // A downloaded document's own version, else the installed bundle's.
  std::int64_t content_version() const { return document.content_version.value_or(found.bundle_version); }
};

// None when no handout has exactly this id (a match by subtopic id does not count) or its
// document is not available.
store::StoreResult<std::optional<WritableHandout>> load_writable_handout(store::Connection& connection,
                                                                         std::string_view handout_id,
                                                                         const DocumentSource& source);

// A new mark id from the store thread's generator.
std::string new_mark_id(store::Connection& connection);

// The kind and deletedAt tests of a stored mark row.
bool is_live(const json::object& row);
bool has_kind(const json::object& row, std::string_view kind);

json::value text_or_null(const std::optional<std::string>& text);

// The row store's write of a mark.
store::StoreResult<void> write_mark(store::Connection& connection, std::string_view id, const json::object& data);

}  // namespace vexa::handouts::detail
