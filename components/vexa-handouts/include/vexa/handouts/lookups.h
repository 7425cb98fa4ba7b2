// Turning an id from the web UI (a handout id, or the id of the subtopic a handout belongs to)
// into a handout the user can read now, and the small rules the record writers share: the blocks
// of a document, the stamp of an edit and the cleaning of a free text.
#pragma once

#include "vexa/handouts/document_source.h"
#include "vexa/handouts/handout_list.h"
#include "vexa/base/json.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::handouts {

struct FoundHandout {
  HandoutListEntry entry;  // entry.id differs from the requested id after a match by subtopic
  std::string exam_id;
  std::int64_t bundle_version = 0;  // above 0
  std::string exam_code;

  HandoutLocation location() const { return {entry.id, exam_code, entry.doc_path}; }
};

// A handout's own id wins over a subtopic id. A failing match reads as "none"; a failing list
// is the store's error.
store::StoreResult<std::optional<FoundHandout>> find_handout(store::Connection& connection, std::string_view id);

// The elements of the document's "blocks" array; empty for anything else.
std::span<const json::value> handout_blocks(const json::value& document);

// The block's "id" text, or the empty text (also for a block that is not an object).
std::string_view block_id_of(const json::value& block);

// The stamp of a change to an existing row: the larger of now and the previous stamp plus one
// second, both rounded down to the whole second.
std::int64_t next_edit_stamp(const json::value* previous, std::int64_t now);

// now rounded down to the whole second (also for negative values).
std::int64_t floor_second(std::int64_t ms);

// A JSON string trimmed of white space and cut to `limit` characters; none when empty or not a
// string.
std::optional<std::string> clip_text(const json::value* value, std::size_t limit);
// The same for a text: none when there is none or it is blank.
std::optional<std::string> clip_text(std::optional<std::string_view> text, std::size_t limit);

}  // namespace vexa::handouts
