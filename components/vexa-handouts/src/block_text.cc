/*
 * Finds the text fields of a document block and turns a range inside one of them into an anchor
 * that can be stored. text_fields picks a rule by block type and gives each field a dotted path
 * and a pointer to its span array. anchor_for_range looks a path up among those fields, flattens
 * the spans with plain_text, clamps the range and cuts out the quote with its context; anchor_json
 * then writes the anchor as a JSON object. The pointers lead into the block itself, so the block
 * must outlive the fields. Offsets count UTF-16 units, while text goes in and out as UTF-8.
 */
#include "vexa/handouts/block_text.h"

#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"

#include <algorithm>

namespace vexa::handouts {
namespace {

constexpr char32_t kObjectReplacement = 0xFFFC;
constexpr char32_t kReplacement = 0xFFFD;

// How a block type lays out its text fields.
enum class Field { Direct, List, DefsItems, TrapsItems, TableRows };
struct FieldRule {
  std::string_view member;
  Field form;
};
struct TypeRule {
  std::string_view type;
  std::initializer_list<FieldRule> fields;
};

// The order inside a rule is the order in which text_fields returns the fields. A type without an
// entry here has no fields, so anchor_for_range finds no range in it.
const TypeRule kTypeRules[] = {
    {"eqn", {{"purpose", Field::Direct}, {"note", Field::Direct}}},
    {"para", {{"text", Field::Direct}}},
    {"heading", {{"text", Field::Direct}}},
    {"list", {{"items", Field::List}}},
    {"seealso", {{"items", Field::List}}},
    {"callout", {{"paras", Field::List}}},
    {"nutshell", {{"paras", Field::List}}},
    {"quote", {{"paras", Field::List}, {"cite", Field::Direct}}},
    {"defs", {{"items", Field::DefsItems}}},
    {"table", {{"caption", Field::Direct}, {"head", Field::List}, {"rows", Field::TableRows}}},
    {"traps", {{"items", Field::TrapsItems}}},
    {"check", {{"question", Field::Direct}, {"answer", Field::List}}},
    {"header", {{"subtitle", Field::Direct}, {"chips", Field::List}}},
    {"figure", {{"caption", Field::Direct}}},
    {"worked", {{"problem", Field::Direct}, {"steps", Field::List}, {"result", Field::Direct}}},
};

const json::array* array_of(const json::value* v) { return v != nullptr && v->is_array() ? &v->get_array() : nullptr; }

std::string indexed(std::string_view base, std::size_t i) {
  std::string path(base);
  path += '.';
  path += std::to_string(i);
  return path;
}

// Paths use the element's index in the stored array, so a skipped malformed element does not shift
// the ones after it: if items[1] is not an array, the paths are "items.0" and "items.2". A member
// that is missing or not an array adds nothing.
void add_fields(const json::object& block, const FieldRule& rule, std::vector<TextField>& out) {
  const json::array* member = array_of(block.if_contains(rule.member));
  if (member == nullptr) return;
  switch (rule.form) {
    case Field::Direct:
      out.push_back({std::string(rule.member), member});
      return;
    case Field::List:
      for (std::size_t i = 0; i < member->size(); ++i) {
        if (const json::array* spans = array_of(&(*member)[i])) out.push_back({indexed(rule.member, i), spans});
      }
      return;
    case Field::DefsItems:
    case Field::TrapsItems:
      for (std::size_t i = 0; i < member->size(); ++i) {
        const json::value& item = (*member)[i];
        if (!item.is_object()) continue;
        const std::string base = indexed(rule.member, i);
        // A trap has one text, addressed by the item alone ("items.3"); a definition has two,
        // "items.3.term" and "items.3.def".
        if (rule.form == Field::TrapsItems) {
          if (const json::array* spans = array_of(item.get_object().if_contains("text"))) out.push_back({base, spans});
          continue;
        }
        if (const json::array* spans = array_of(item.get_object().if_contains("term"))) out.push_back({base + ".term", spans});
        if (const json::array* spans = array_of(item.get_object().if_contains("def"))) out.push_back({base + ".def", spans});
      }
      return;
    case Field::TableRows:
      for (std::size_t r = 0; r < member->size(); ++r) {
        const json::array* row = array_of(&(*member)[r]);
        if (row == nullptr) continue;
        for (std::size_t col = 0; col < row->size(); ++col) {
          // Row first, then column: the second cell of the third row is "rows.2.1".
          if (const json::array* spans = array_of(&(*row)[col])) out.push_back({indexed(indexed(rule.member, r), col), spans});
        }
      }
      return;
  }
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const base::Decoded d = base::decode_utf8(s, pos);
    pos += d.length;
    // Code points above U+FFFF take two units. U+1F600 leaves v = 0xF600, which gives 0xD83D and
    // 0xDE00.
    if (d.cp >= 0x10000) {
      const char32_t v = d.cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.cp));
    }
  }
  return out;
}

// Units [from, to) back to UTF-8; a surrogate without its other half becomes U+FFFD.
std::string from_utf16(const std::u16string& units, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The partner must lie before `to`, not just inside the string, so a range that ends in the
      // middle of a pair gives U+FFFD instead of reading past its end.
      if (i + 1 < to && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        base::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else {
        base::append_utf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      base::append_utf8(out, kReplacement);
    } else {
      base::append_utf8(out, u);
    }
  }
  return out;
}

std::string text_member(const json::object& block, std::string_view key) {
  return std::string(base::json_text(block.if_contains(key)).value_or(std::string_view()));
}

}  // namespace

// A block that is not an object, has no text "type" or has a type without a rule gives an empty
// list.
std::vector<TextField> text_fields(const json::value& block) {
  std::vector<TextField> fields;
  if (!block.is_object()) return fields;
  const auto type = base::json_text(block.get_object().if_contains("type"));
  if (!type) return fields;
  for (const TypeRule& rule : kTypeRules) {
    if (rule.type != *type) continue;
    for (const FieldRule& field : rule.fields) add_fields(block.get_object(), field, fields);
    break;
  }
  return fields;
}

// Offsets refer to this flattened text, so a change here moves the anchors made from it. A formula
// counts as one U+FFFC whatever it contains: "a", a formula and "b" make three units. Other spans
// add their "v" text, or nothing without one.
std::string plain_text(const json::array& spans) {
  std::string text;
  for (const json::value& span : spans) {
    if (!span.is_object()) continue;
    const json::object& o = span.get_object();
    if (base::json_text(o.if_contains("k")) == std::optional<std::string_view>("math")) {
      base::append_utf8(text, kObjectReplacement);
    } else if (auto v = base::json_text(o.if_contains("v"))) {
      text += *v;
    }
  }
  return text;
}

std::optional<TextAnchor> anchor_for_range(const json::value& block, std::string_view path, std::int64_t start,
                                           std::int64_t end) {
  if (!block.is_object()) return std::nullopt;
  const json::array* spans = nullptr;
  for (const TextField& field : text_fields(block)) {
    if (field.path == path) {
      // The field list is a temporary that ends with the loop; the span array belongs to the
      // block, so this pointer stays valid.
      spans = field.spans;
      break;
    }
  }
  if (spans == nullptr) return std::nullopt;
  const std::u16string units = to_utf16(plain_text(*spans));
  const auto length = static_cast<std::int64_t>(units.size());
  // With 10 units, a range of -3 to 99 becomes 0 to 10, while 12 to 15 collapses to 10 to 10 and
  // gives no anchor. After the check below, 0 <= s < e <= length holds, which the casts to size_t
  // rely on.
  const std::int64_t s = std::max<std::int64_t>(std::min(start, length), 0);
  const std::int64_t e = std::min(end, length);
  if (e <= s) return std::nullopt;

  TextAnchor anchor;
  anchor.block_id = text_member(block.get_object(), "id");
  anchor.block_hash = text_member(block.get_object(), "h");
  anchor.path = std::string(path);
  anchor.start = s;
  anchor.end = e;
  const auto context = static_cast<std::int64_t>(kAnchorContextUnits);
  anchor.quote = from_utf16(units, static_cast<std::size_t>(s), static_cast<std::size_t>(e));
  // The context is shorter near either end of the field, and empty when the range touches it.
  // Prefix and suffix exclude the quote.
  anchor.prefix = from_utf16(units, static_cast<std::size_t>(std::max<std::int64_t>(s - context, 0)),
                             static_cast<std::size_t>(s));
  anchor.suffix = from_utf16(units, static_cast<std::size_t>(e), static_cast<std::size_t>(std::min(e + context, length)));
  return anchor;
}

json::object anchor_json(const TextAnchor& anchor) {
  json::object o;
  o["blockId"] = anchor.block_id;
  o["blockHash"] = anchor.block_hash;
  o["path"] = anchor.path;
  o["start"] = anchor.start;
  o["end"] = anchor.end;
  o["quote"] = anchor.quote;
  o["prefix"] = anchor.prefix;
  o["suffix"] = anchor.suffix;
  return o;
}

}  // namespace vexa::handouts
