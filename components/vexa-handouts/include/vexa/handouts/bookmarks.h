// Page bookmarks: handoutMarks rows of kind "bookmark" on one block of a handout, added,
// relabelled and removed (soft) in the caller's immediate transaction. At most 500 live
// bookmarks per handout; highlights and text boxes do not count.
#pragma once

#include "vexa/handouts/document_source.h"
#include "vexa/handouts/marks.h"

namespace vexa::handouts {

inline constexpr std::size_t kBookmarkLabelLimit = 80;
inline constexpr std::size_t kBookmarkHeadingLimit = 200;
inline constexpr std::size_t kMaxBookmarkRemoveIds = 50;

// The body of "/api/vexa/handout-bookmark": op "add" {handoutId, blockId, label?, heading?},
// "label" {id, label?}, "remove" {handoutId, ids: 1 to 50 mark ids}.
store::StoreResult<MarkOutcome> apply_bookmark_op(store::Connection& connection, const json::value& body,
                                                  std::int64_t now, const DocumentSource& source);

}  // namespace vexa::handouts
