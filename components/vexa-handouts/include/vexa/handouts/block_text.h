// Block text: the text fields of a handout block, their plain text, and the anchor of a range.
//
// A block's text fields are arrays of spans; the plain text of a field joins the spans' "v"
// texts, a formula span ("k" = "math") counting as the single character U+FFFC. Offsets are
// UTF-16 code units of that plain text, the unit in which the web UI measures strings, so both
// sides must assemble the same text. Pure; only reads the block.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::handouts {

inline constexpr std::size_t kAnchorContextUnits = 32;

struct TextAnchor {
  std::string block_id;    // "" when the block has no text id
  std::string block_hash;  // "" when the block has no text "h"
  std::string path;
  std::int64_t start = 0;  // clamped, >= 0
  std::int64_t end = 0;    // clamped, > start
  std::string quote;
  std::string prefix;  // up to 32 units before start
  std::string suffix;  // up to 32 units after end
};

// One text field of a block: its path ("text", "items.2", "rows.1.0", ...) and span array.
struct TextField {
  std::string path;
  const json::array* spans = nullptr;
};

// The block's text fields in field order (empty for a block that is not an object, has no text
// "type" or a type without text fields).
std::vector<TextField> text_fields(const json::value& block);

// The plain text of a span array (UTF-8).
std::string plain_text(const json::array& spans);

// The anchor of [start, end) in the field at `path`, clamped to its text; none when the block
// has no such field or the clamped range is empty.
std::optional<TextAnchor> anchor_for_range(const json::value& block, std::string_view path, std::int64_t start,
                                           std::int64_t end);

// The anchor as stored in anchorJson: members blockId, blockHash, path, start, end, quote,
// prefix, suffix in that order.
json::object anchor_json(const TextAnchor& anchor);

}  // namespace vexa::handouts
