// The reader's view of one handout ("local/handout"): identity and place, the whole document
// with the local URLs of its figures, neighbours, highlights, bookmarks, the phone's notes and
// the reading state. Reads only, inside the caller's job (no transaction); reads the document
// once.
#pragma once

#include "vexa/handouts/document_source.h"
#include "vexa/handouts/handout_list.h"
#include "vexa/base/json.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vexa::handouts {

// The view, or none when no readable handout matches or its document is not available.
store::StoreResult<std::optional<json::object>> build_handout_view(store::Connection& connection,
                                                                   std::string_view id,
                                                                   const DocumentSource& source);

// The row's anchorJson parsed when it is the text of an object, else an empty object.
json::object parse_anchor_json(const json::object& row);

// The bookmark entry {id, blockId, i, label, heading, contentVersion, createdAt}.
json::object bookmark_json(const json::object& row);

// {id, title} of the list's entry at index, none past the end.
std::optional<json::object> neighbour_json(const std::vector<HandoutListEntry>& list, std::size_t index);

// {lastBlockId, completed}, none without a row.
std::optional<json::object> reading_summary(const std::optional<json::object>& row);

// A JSON number as ms: truncated and saturated; NaN, infinities and non-numbers give 0.
std::int64_t json_ms(const json::value* value);

// The figure's asset name: the part of an "images/..." src after its last "/", when it is a safe
// file name of the content store; none for anything else.
std::optional<std::string_view> figure_asset_name(std::string_view src);

}  // namespace vexa::handouts
