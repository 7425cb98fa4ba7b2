/*
 * Adds, relabels and soft-deletes bookmarks, which are handoutMarks rows of kind "bookmark".
 * apply_bookmark_op sends each request to its function, which reads the stored state, checks it
 * and writes whole rows through detail::write_mark. A refused request comes back as a MarkOutcome,
 * a failing store as an error. Removal writes row by row, so an error part way leaves the earlier
 * writes for the caller's transaction to undo.
 */
#include "vexa/handouts/bookmarks.h"

#include "writer_support.h"

#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

#include <type_traits>
#include <variant>
#include <vector>

namespace vexa::handouts {
namespace {

using store::StoreResult;
using detail::text_or_null;

// The checks run in a fixed order that decides the answer: no handout is not found, an unknown
// block is invalid, a full handout is too many. The id is made only after all of them pass.
StoreResult<MarkOutcome> add_bookmark(store::Connection& c, const AddBookmark& r, std::int64_t now,
                                      const DocumentSource& source) {
  const std::string& handout_id = r.handout_id;
  const std::string& block_id = r.block_id;
  auto handout = detail::load_writable_handout(c, handout_id, source);
  if (!handout) return std::unexpected(handout.error());
  if (!*handout) return MarkNotFound{};

  // A view into the document reached through `handout`, which must stay in scope while blocks are
  // used.
  const auto blocks = handout_blocks(*(*handout)->document.doc);
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (base::json_text(base::json_member(blocks[i], "id")) == std::optional<std::string_view>(block_id)) {
      index = i;
      break;
    }
  }
  if (!index) return MarkInvalid{};
  auto live = count_live_marks(c, handout_id, kBookmark);
  if (!live) return std::unexpected(live.error());
  // With 499 live bookmarks the add goes through and makes the 500th; the next one is refused.
  if (*live >= kMaxLiveBookmarks) return MarkTooMany{};

  std::string id = detail::new_mark_id(c);
  const std::int64_t stamp = floor_second(now);
  json::object anchor;
  // The block's zero-based place in the document, page markers included: the third block gives
  // {"i":2}, stored as text in anchorJson.
  anchor["i"] = static_cast<std::int64_t>(*index);
  json::object data;
  data["id"] = id;
  data["handoutId"] = handout_id;
  data["blockId"] = block_id;
  data["blockHash"] = base::json_text(base::json_member(blocks[*index], "h")).value_or("");
  data["kind"] = kBookmark;
  data["anchorJson"] = json::write_json(anchor);
  data["color"] = 0;
  // The label is kept in "note" and the heading in "snapshot", the members that highlights share;
  // blank text becomes null.
  data["note"] = text_or_null(clip_text(r.label, kBookmarkLabelLimit));
  data["snapshot"] = text_or_null(clip_text(r.heading, kBookmarkHeadingLimit));
  data["contentVersion"] = (*handout)->content_version();
  data["createdAt"] = stamp;
  data["updatedAt"] = stamp;
  data["deletedAt"] = nullptr;
  if (auto written = detail::write_mark(c, id, data); !written) return std::unexpected(written.error());
  return MarkSaved{std::move(id)};
}

StoreResult<MarkOutcome> label_bookmark(store::Connection& c, const LabelBookmark& r, std::int64_t now) {
  const std::string& id = r.id;
  auto stored = store::get_row(c, records::kHandoutMarksKind, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || !(*stored)->data.is_object()) return MarkNotFound{};
  const json::object& row = (*stored)->data.get_object();
  // The handout is not looked up: a bookmark of a handout that is no longer installed can still
  // be relabelled.
  if (!detail::is_live(row) || !detail::has_kind(row, kBookmark)) return MarkNotFound{};
  std::optional<std::string> next = clip_text(r.label, kBookmarkLabelLimit);
  std::optional<std::string_view> old = base::json_text(row.if_contains("note"));
  // An unchanged label writes nothing and keeps updatedAt. The clipped text is compared, so " Page
  // 3 " equals a stored "Page 3". Comparing has_value first ensures that *old is read only when
  // both exist.
  if (next.has_value() == old.has_value() && (!next || *next == *old)) return MarkSaved{id};
  // Starts from the stored row so that members not touched here survive the write.
  json::object data = row;
  data["note"] = text_or_null(next);
  // Always later than the stored stamp, even if the clock went back: 5000 stored and now at 4200
  // gives 6000.
  data["updatedAt"] = next_edit_stamp(row.if_contains("updatedAt"), now);
  if (auto written = detail::write_mark(c, id, data); !written) return std::unexpected(written.error());
  return MarkSaved{id};
}

// Ids that are unknown, not live, of another kind or of another handout are skipped without
// notice, so the answer is done even when nothing was removed.
StoreResult<MarkOutcome> remove_bookmarks(store::Connection& c, const RemoveBookmarks& r, std::int64_t now) {
  const std::optional<std::string_view> handout_id = r.handout_id;
  for (std::string_view id : r.ids) {
    auto stored = store::get_row(c, records::kHandoutMarksKind, id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || !(*stored)->data.is_object()) continue;
    const json::object& row = (*stored)->data.get_object();
    if (!detail::has_kind(row, kBookmark) || !detail::is_live(row)) continue;
    if (base::json_text(row.if_contains("handoutId")) != handout_id) continue;
    // Taken per row, since each has its own previous updatedAt; deletedAt and updatedAt get the
    // same value.
    const std::int64_t stamp = next_edit_stamp(row.if_contains("updatedAt"), now);
    json::object data = row;
    data["deletedAt"] = stamp;
    data["updatedAt"] = stamp;
    if (auto written = detail::write_mark(c, id, data); !written) return std::unexpected(written.error());
  }
  return MarkDone{};
}

}  // namespace

// Depends on the type so that the static_assert below fires only for a request type without a
// branch: a new BookmarkRequest alternative fails to compile until it is handled.
template <class>
inline constexpr bool kNoSuchOp = false;

StoreResult<MarkOutcome> apply_bookmark_op(store::Connection& connection, const BookmarkRequest& request,
                                           std::int64_t now, const DocumentSource& source) {
  return std::visit(
      [&](const auto& r) -> StoreResult<MarkOutcome> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, AddBookmark>) return add_bookmark(connection, r, now, source);
        else if constexpr (std::is_same_v<T, LabelBookmark>) return label_bookmark(connection, r, now);
        else if constexpr (std::is_same_v<T, RemoveBookmarks>) return remove_bookmarks(connection, r, now);
        else static_assert(kNoSuchOp<T>);
      },
      request);
}

}  // namespace vexa::handouts
