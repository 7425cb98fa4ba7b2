#include "vexa/handouts/bookmarks.h"

#include "writer_support.h"

#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

#include <vector>

namespace vexa::handouts {
namespace {

using store::StoreResult;
using detail::is_block_id;
using detail::text_or_null;
using detail::uuid_member;




StoreResult<MarkOutcome> add_bookmark(store::Connection& c, const json::object& body, std::int64_t now,
                                      const DocumentSource& source) {
  const auto handout_id = uuid_member(body, "handoutId");
  const auto block_id = base::json_text(body.if_contains("blockId"));
  if (!handout_id || !block_id || !is_block_id(*block_id)) return MarkOutcome::bad_body();
  auto handout = detail::load_writable_handout(c, *handout_id, source);
  if (!handout) return std::unexpected(handout.error());
  if (!*handout) return MarkOutcome::not_found();

  const auto blocks = handout_blocks(*(*handout)->document.doc);
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (base::json_text(base::json_member(blocks[i], "id")) == std::optional<std::string_view>(*block_id)) {
      index = i;
      break;
    }
  }
  if (!index) return MarkOutcome::invalid();
  auto live = count_live_marks(c, *handout_id, kBookmark);
  if (!live) return std::unexpected(live.error());
  if (*live >= kMaxLiveBookmarks) return MarkOutcome::too_many();

  std::string id = detail::new_mark_id(c);
  const std::int64_t stamp = floor_second(now);
  json::object anchor;
  anchor["i"] = static_cast<std::int64_t>(*index);
  json::object data;
  data["id"] = id;
  data["handoutId"] = *handout_id;
  data["blockId"] = *block_id;
  data["blockHash"] = base::json_text(base::json_member(blocks[*index], "h")).value_or("");
  data["kind"] = kBookmark;
  data["anchorJson"] = json::write_json(anchor);
  data["color"] = 0;
  data["note"] = text_or_null(clip_text(body.if_contains("label"), kBookmarkLabelLimit));
  data["snapshot"] = text_or_null(clip_text(body.if_contains("heading"), kBookmarkHeadingLimit));
  data["contentVersion"] = (*handout)->content_version();
  data["createdAt"] = stamp;
  data["updatedAt"] = stamp;
  data["deletedAt"] = nullptr;
  if (auto written = detail::write_mark(c, id, data); !written) return std::unexpected(written.error());
  return MarkOutcome::saved(std::move(id));
}

StoreResult<MarkOutcome> label_bookmark(store::Connection& c, const json::object& body, std::int64_t now) {
  const auto id = uuid_member(body, "id");
  if (!id) return MarkOutcome::bad_body();
  auto stored = store::get_row(c, records::kHandoutMarksKind, *id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || !(*stored)->data.is_object()) return MarkOutcome::not_found();
  const json::object& row = (*stored)->data.get_object();
  // The handout is not looked up: a bookmark of a handout that is no longer installed can still
  // be relabelled.
  if (!detail::is_live(row) || !detail::has_kind(row, kBookmark)) return MarkOutcome::not_found();
  std::optional<std::string> next = clip_text(body.if_contains("label"), kBookmarkLabelLimit);
  std::optional<std::string_view> old = base::json_text(row.if_contains("note"));
  if (next.has_value() == old.has_value() && (!next || *next == *old)) return MarkOutcome::saved(std::string(*id));
  json::object data = row;
  data["note"] = text_or_null(next);
  data["updatedAt"] = next_edit_stamp(row.if_contains("updatedAt"), now);
  if (auto written = detail::write_mark(c, *id, data); !written) return std::unexpected(written.error());
  return MarkOutcome::saved(std::string(*id));
}

StoreResult<MarkOutcome> remove_bookmarks(store::Connection& c, const json::object& body, std::int64_t now) {
  const auto handout_id = uuid_member(body, "handoutId");
  const json::value* ids = body.if_contains("ids");
  if (!handout_id || ids == nullptr || !ids->is_array()) return MarkOutcome::bad_body();
  const json::array& list = ids->get_array();
  if (list.empty() || list.size() > kMaxBookmarkRemoveIds) return MarkOutcome::bad_body();
  std::vector<std::string_view> wanted;
  for (const json::value& v : list) {
    auto text = base::json_text(&v);
    if (!text || !base::is_uuid_text(*text)) return MarkOutcome::bad_body();
    wanted.push_back(*text);
  }
  for (std::string_view id : wanted) {
    auto stored = store::get_row(c, records::kHandoutMarksKind, id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || !(*stored)->data.is_object()) continue;
    const json::object& row = (*stored)->data.get_object();
    if (!detail::has_kind(row, kBookmark) || !detail::is_live(row)) continue;
    if (base::json_text(row.if_contains("handoutId")) != handout_id) continue;
    const std::int64_t stamp = next_edit_stamp(row.if_contains("updatedAt"), now);
    json::object data = row;
    data["deletedAt"] = stamp;
    data["updatedAt"] = stamp;
    if (auto written = detail::write_mark(c, id, data); !written) return std::unexpected(written.error());
  }
  return MarkOutcome::done();
}

}  // namespace

StoreResult<MarkOutcome> apply_bookmark_op(store::Connection& connection, const json::value& body, std::int64_t now,
                                           const DocumentSource& source) {
  if (!body.is_object()) return MarkOutcome::bad_body();
  const json::object& request = body.get_object();
  const std::string_view op = base::json_text(request.if_contains("op")).value_or("");
  if (op == "add") return add_bookmark(connection, request, now, source);
  if (op == "label") return label_bookmark(connection, request, now);
  if (op == "remove") return remove_bookmarks(connection, request, now);
  return MarkOutcome::bad_body();
}

}  // namespace vexa::handouts
