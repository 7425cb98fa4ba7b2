#include "vexa/handouts/marks.h"

#include "writer_support.h"

#include "vexa/handouts/block_text.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

namespace vexa::handouts {
namespace {

using store::StoreResult;
using detail::is_block_id;
using detail::text_or_null;
using detail::uuid_member;

constexpr std::size_t kMaxPathChars = 40;
constexpr std::uint64_t kColorCount = 4;


bool is_field_path(std::string_view path) {
  if (path.size() > kMaxPathChars) return false;
  for (char c : path) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}



StoreResult<MarkOutcome> add_highlight(store::Connection& c, const json::object& body, std::optional<std::int64_t> color,
                                       std::int64_t now, const DocumentSource& source) {
  const auto handout_id = uuid_member(body, "handoutId");
  const auto block_id = base::json_text(body.if_contains("blockId"));
  const auto path = base::json_text(body.if_contains("path"));
  const auto start = base::json_integer(body.if_contains("start"));
  const auto end = base::json_integer(body.if_contains("end"));
  if (!handout_id || !block_id || !is_block_id(*block_id) || !path || !is_field_path(*path) || !start || !end ||
      !color) {
    return MarkOutcome::bad_body();
  }
  if (static_cast<std::uint64_t>(*color) >= kColorCount) return MarkOutcome::invalid();

  auto handout = detail::load_writable_handout(c, *handout_id, source);
  if (!handout) return std::unexpected(handout.error());
  if (!*handout) return MarkOutcome::not_found();

  const json::value* block = nullptr;
  for (const json::value& b : handout_blocks(*(*handout)->document.doc)) {
    if (base::json_text(base::json_member(b, "id")) == std::optional<std::string_view>(*block_id)) {
      block = &b;
      break;
    }
  }
  if (block == nullptr) return MarkOutcome::invalid();
  auto anchor = anchor_for_range(*block, *path, *start, *end);
  if (!anchor || base::trim_unicode_whitespace(anchor->quote).empty()) return MarkOutcome::invalid();

  auto live = count_live_marks(c, *handout_id, kHighlight);
  if (!live) return std::unexpected(live.error());
  if (*live >= kMaxLiveHighlights) return MarkOutcome::too_many();

  std::string id = detail::new_mark_id(c);
  const std::int64_t stamp = floor_second(now);
  json::object data;
  data["id"] = id;
  data["handoutId"] = *handout_id;
  data["blockId"] = anchor->block_id;
  data["blockHash"] = anchor->block_hash;
  data["kind"] = kHighlight;
  data["anchorJson"] = json::write_json(anchor_json(*anchor));
  data["color"] = *color;
  data["note"] = text_or_null(clip_text(body.if_contains("note"), kMarkNoteLimit));
  data["snapshot"] = anchor->quote;
  data["contentVersion"] = (*handout)->content_version();
  data["createdAt"] = stamp;
  data["updatedAt"] = stamp;
  data["deletedAt"] = nullptr;
  if (auto written = detail::write_mark(c, id, data); !written) return std::unexpected(written.error());
  return MarkOutcome::saved(std::move(id));
}

StoreResult<MarkOutcome> edit_highlight(store::Connection& c, const json::object& body, std::string_view op,
                                        std::optional<std::int64_t> color, std::int64_t now) {
  const auto id = uuid_member(body, "id");
  if (!id || (op != "color" && op != "delete" && op != "note")) return MarkOutcome::bad_body();
  auto stored = store::get_row(c, records::kHandoutMarksKind, *id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || !(*stored)->data.is_object()) return MarkOutcome::not_found();
  const json::object& row = (*stored)->data.get_object();
  if (!detail::is_live(row) || !detail::has_kind(row, kHighlight)) return MarkOutcome::not_found();
  const std::string_view handout_id = base::json_text(row.if_contains("handoutId")).value_or("");
  auto found = find_handout(c, handout_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return MarkOutcome::not_found();

  const std::int64_t stamp = next_edit_stamp(row.if_contains("updatedAt"), now);
  json::object data = row;
  if (op == "color") {
    if (!color) return MarkOutcome::bad_body();
    if (static_cast<std::uint64_t>(*color) >= kColorCount) return MarkOutcome::invalid();
    if (base::json_integer(row.if_contains("color")) == color) return MarkOutcome::saved(std::string(*id));
    data["color"] = *color;
  } else if (op == "note") {
    std::optional<std::string> next = clip_text(body.if_contains("note"), kMarkNoteLimit);
    std::optional<std::string_view> old = base::json_text(row.if_contains("note"));
    if (next.has_value() == old.has_value() && (!next || *next == *old)) return MarkOutcome::saved(std::string(*id));
    data["note"] = text_or_null(next);
  } else {
    data["deletedAt"] = stamp;
  }
  data["updatedAt"] = stamp;
  if (auto written = detail::write_mark(c, *id, data); !written) return std::unexpected(written.error());
  return MarkOutcome::saved(std::string(*id));
}

}  // namespace

StoreResult<MarkOutcome> apply_mark_op(store::Connection& connection, const json::value& body, std::int64_t now,
                                       const DocumentSource& source) {
  if (!body.is_object()) return MarkOutcome::bad_body();
  const json::object& request = body.get_object();
  const std::string_view op = base::json_text(request.if_contains("op")).value_or("");
  const std::optional<std::int64_t> color = base::json_integer(request.if_contains("color"));
  if (op == "add") return add_highlight(connection, request, color, now, source);
  return edit_highlight(connection, request, op, color, now);
}

}  // namespace vexa::handouts
