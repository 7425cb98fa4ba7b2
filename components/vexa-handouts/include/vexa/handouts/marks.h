// Highlights (synced kind handoutMarks, kind "highlight"): added on a range of a block's text,
// recoloured, annotated and soft-deleted. Text boxes and note pages come from the user's other
// devices and are only read here; bookmarks are the same record (bookmarks.h).
//
// Every operation runs inside the caller's immediate transaction on the store thread and writes
// through the row store; validation answers before anything is written. A handout holds at most
// 500 live highlights: only rows of kind "highlight" count (text boxes arrive from other devices
// without a limit, and bookmarks have their own).
#pragma once

#include "vexa/handouts/document_source.h"
#include "vexa/base/json.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vexa::handouts {

inline constexpr std::size_t kMaxLiveHighlights = 500;
inline constexpr std::size_t kMaxLiveBookmarks = 500;
inline constexpr std::size_t kMarkNoteLimit = 2000;

inline constexpr std::string_view kHighlight = "highlight";
inline constexpr std::string_view kBookmark = "bookmark";
inline constexpr std::string_view kTextBox = "textbox";
inline constexpr std::string_view kNotePage = "notepage";

// The outcomes of every mark, bookmark and reading write.
struct MarkSaved {
  std::string id;  // the mark's id
  bool operator==(const MarkSaved&) const = default;
};
struct MarkDone {
  bool operator==(const MarkDone&) const = default;
};
struct MarkInvalid {
  bool operator==(const MarkInvalid&) const = default;
};
struct MarkNotFound {
  bool operator==(const MarkNotFound&) const = default;
};
struct MarkTooMany {
  bool operator==(const MarkTooMany&) const = default;
};
using MarkOutcome = std::variant<MarkSaved, MarkDone, MarkInvalid, MarkNotFound, MarkTooMany>;

// The operations of "/api/vexa/handout-marks". Ids are UUID texts; a block id is 1 to 16 of
// a-z 0-9 and a path 0 to 40 of A-Z a-z 0-9 "."; notes are as sent (clipped here).
struct AddHighlight {
  std::string handout_id;
  std::string block_id;
  std::string path;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t color = 0;  // 0 to 3, else invalid
  std::optional<std::string> note;
};
struct RecolorHighlight {
  std::string id;
  std::int64_t color = 0;  // 0 to 3, else invalid
};
struct AnnotateHighlight {
  std::string id;
  std::optional<std::string> note;  // none or blank: no note
};
struct DeleteHighlight {
  std::string id;
};
using MarkRequest = std::variant<AddHighlight, RecolorHighlight, AnnotateHighlight, DeleteHighlight>;

// New ids come from the store thread's generator.
store::StoreResult<MarkOutcome> apply_mark_op(store::Connection& connection, const MarkRequest& request,
                                              std::int64_t now, const DocumentSource& source);

// Counts the handout's live marks of one kind (one indexed read of its marks).
store::StoreResult<std::size_t> count_live_marks(store::Connection& connection, std::string_view handout_id,
                                                 std::string_view kind);

}  // namespace vexa::handouts
