// Handout request bodies: each operation's members read and checked before any store work.
#include "handout_bodies.h"

#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"

#include <string>
#include <string_view>
#include <vector>

namespace vexa::routes {

namespace {

constexpr std::size_t kMaxBlockIdChars = 16;
constexpr std::size_t kMaxPathChars = 40;

// 1 to 16 of a-z 0-9.
bool is_block_id(std::string_view id) {
  // The size is in bytes, which equals characters here because the loop lets only ASCII through.
  // The empty id has to be refused apart, since the loop would accept it.
  if (id.empty() || id.size() > kMaxBlockIdChars) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A field path inside a block: up to 40 of A-Z a-z 0-9 ".".
bool is_field_path(std::string_view path) {
  // There is no test for the empty path, so "" passes; in parse_mark_op a path of "" is therefore
  // accepted while a missing or non-string path refuses the body.
  if (path.size() > kMaxPathChars) return false;
  for (char c : path) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

// None covers a missing member, a non-string and a string that is not a UUID alike, so callers
// need one test. The text is returned as sent, without a change of case.
std::optional<std::string> uuid_member(const json::object& body, std::string_view key) {
  auto text = base::json_text(body.if_contains(key));
  if (!text || !base::is_uuid_text(*text)) return std::nullopt;
  return std::string(*text);
}

std::optional<std::string> block_member(const json::object& body) {
  auto text = base::json_text(body.if_contains("blockId"));
  if (!text || !is_block_id(*text)) return std::nullopt;
  return std::string(*text);
}

// A string member as sent; none for anything else.
std::optional<std::string> text_member(const json::object& body, std::string_view key) {
  auto text = base::json_text(body.if_contains(key));
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A missing or non-string op reads as "", which equals no operation name, so the parsers need no
// separate test for it. The view points into the body and must not outlive it.
std::string_view op_of(const json::object& body) { return base::json_text(body.if_contains("op")).value_or(""); }

}  // namespace

std::optional<handouts::MarkRequest> parse_mark_op(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::object& body = value.get_object();
  const std::string_view op = op_of(body);
  // Read ahead of the branches because both "add" and "color" need it. A bad colour does not
  // matter to "note" and "delete", which ignore it.
  const std::optional<std::int64_t> color = base::json_integer(body.if_contains("color"));
  if (op == "add") {
    auto handout_id = uuid_member(body, "handoutId");
    auto block_id = block_member(body);
    auto path = base::json_text(body.if_contains("path"));
    auto start = base::json_integer(body.if_contains("start"));
    auto end = base::json_integer(body.if_contains("end"));
    if (!handout_id || !block_id || !path || !is_field_path(*path) || !start || !end || !color) return std::nullopt;
    // A note of the wrong type does not refuse the body: text_member gives none, so {"note": 5}
    // adds the highlight without a note.
    return handouts::AddHighlight{std::move(*handout_id), std::move(*block_id), std::string(*path), *start, *end,
                                  *color, text_member(body, "note")};
  }
  // From here on each operation addresses an existing highlight, so the id is required before the
  // op is told apart; an unknown op ends as none with or without an id.
  auto id = uuid_member(body, "id");
  if (!id) return std::nullopt;
  if (op == "color") {
    if (!color) return std::nullopt;
    return handouts::RecolorHighlight{std::move(*id), *color};
  }
  // An absent note is passed on as none and a note of "" as the empty text; the two stay distinct
  // in the request.
  if (op == "note") return handouts::AnnotateHighlight{std::move(*id), text_member(body, "note")};
  if (op == "delete") return handouts::DeleteHighlight{std::move(*id)};
  return std::nullopt;
}

std::optional<handouts::BookmarkRequest> parse_bookmark_op(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::object& body = value.get_object();
  const std::string_view op = op_of(body);
  if (op == "add") {
    auto handout_id = uuid_member(body, "handoutId");
    auto block_id = block_member(body);
    if (!handout_id || !block_id) return std::nullopt;
    return handouts::AddBookmark{std::move(*handout_id), std::move(*block_id), text_member(body, "label"),
                                 text_member(body, "heading")};
  }
  if (op == "label") {
    auto id = uuid_member(body, "id");
    if (!id) return std::nullopt;
    return handouts::LabelBookmark{std::move(*id), text_member(body, "label")};
  }
  if (op == "remove") {
    auto handout_id = uuid_member(body, "handoutId");
    const json::value* ids = body.if_contains("ids");
    if (!handout_id || ids == nullptr || !ids->is_array()) return std::nullopt;
    const json::array& list = ids->get_array();
    // The count is tested before the ids are read, so the loop below is bounded. It is the count
    // as sent: repeated ids use up the limit.
    if (list.empty() || list.size() > handouts::kMaxBookmarkRemoveIds) return std::nullopt;
    handouts::RemoveBookmarks request{std::move(*handout_id), {}};
    for (const json::value& v : list) {
      auto text = base::json_text(&v);
      // One bad id refuses the whole list, so a removal is not half understood: of three ids with
      // the second malformed, nothing is returned. Repeated ids are kept, in the order sent.
      if (!text || !base::is_uuid_text(*text)) return std::nullopt;
      request.ids.emplace_back(*text);
    }
    return request;
  }
  return std::nullopt;
}

}  // namespace vexa::routes
