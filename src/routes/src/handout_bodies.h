// The handout routes' request bodies: pure readers that build the handouts component's typed
// requests. Nothing means the body is refused as a whole (400 invalid_body).
#pragma once

#include "vexa/base/json.h"
#include "vexa/handouts/bookmarks.h"
#include "vexa/handouts/marks.h"

#include <optional>

namespace vexa::routes {

// "/api/vexa/handout-marks": op "add" {handoutId, blockId, path, start, end, color, note?},
// "color" {id, color}, "note" {id, note?}, "delete" {id}. Colours are any integer here (the
// component refuses those it has no colour for).
std::optional<handouts::MarkRequest> parse_mark_op(const json::value& body);

// "/api/vexa/handout-bookmark": op "add" {handoutId, blockId, label?, heading?}, "label"
// {id, label?}, "remove" {handoutId, ids: 1 to 50 mark ids}.
std::optional<handouts::BookmarkRequest> parse_bookmark_op(const json::value& body);

}  // namespace vexa::routes
