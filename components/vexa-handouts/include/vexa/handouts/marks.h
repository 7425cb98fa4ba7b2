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
#include <string>
#include <string_view>

namespace vexa::handouts {

inline constexpr std::size_t kMaxLiveHighlights = 500;
inline constexpr std::size_t kMaxLiveBookmarks = 500;
inline constexpr std::size_t kMarkNoteLimit = 2000;

inline constexpr std::string_view kHighlight = "highlight";
inline constexpr std::string_view kBookmark = "bookmark";
inline constexpr std::string_view kTextBox = "textbox";
inline constexpr std::string_view kNotePage = "notepage";

struct MarkOutcome {
  enum class Kind { Saved, Done, BadBody, Invalid, NotFound, TooMany };
  Kind kind = Kind::Done;
  std::string id;  // Saved: the mark's id

  static MarkOutcome saved(std::string id) { return {Kind::Saved, std::move(id)}; }
  static MarkOutcome done() { return {Kind::Done, {}}; }
  static MarkOutcome bad_body() { return {Kind::BadBody, {}}; }
  static MarkOutcome invalid() { return {Kind::Invalid, {}}; }
  static MarkOutcome not_found() { return {Kind::NotFound, {}}; }
  static MarkOutcome too_many() { return {Kind::TooMany, {}}; }
  bool operator==(const MarkOutcome&) const = default;
};

// The body of "/api/vexa/handout-marks": op "add" {handoutId, blockId, path, start, end, color,
// note?}, "color" {id, color}, "note" {id, note?}, "delete" {id}. New ids come from the store
// thread's generator.
store::StoreResult<MarkOutcome> apply_mark_op(store::Connection& connection, const json::value& body,
                                              std::int64_t now, const DocumentSource& source);

// Counts the handout's live marks of one kind (one indexed read of its marks).
store::StoreResult<std::size_t> count_live_marks(store::Connection& connection, std::string_view handout_id,
                                                 std::string_view kind);

}  // namespace vexa::handouts
