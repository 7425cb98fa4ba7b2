/*
 * Carries out requests on highlights: adding one, or recolouring, annotating or deleting one that
 * exists. apply_mark_op sends an AddHighlight to add_highlight, which checks it against the
 * handout's document, and everything else to edit_highlight, which works from the stored row
 * alone. Refusals such as an unknown handout or a bad colour come back as MarkOutcome values,
 * while the error side of the result carries failures passed up from the calls beneath.
 */
#include "vexa/handouts/marks.h"

#include "writer_support.h"

#include "vexa/handouts/block_text.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

#include <type_traits>
#include <variant>

namespace vexa::handouts {
namespace {

using store::StoreResult;
using detail::text_or_null;

constexpr std::uint64_t kColorCount = 4;

// The cast folds both range checks into one: -1 becomes the largest unsigned value and fails the
// comparison, so just 0 to 3 pass.
bool is_color(std::int64_t color) { return static_cast<std::uint64_t>(color) < kColorCount; }

StoreResult<MarkOutcome> add_highlight(store::Connection& c, const AddHighlight& r, std::int64_t now,
                                       const DocumentSource& source) {
  if (!is_color(r.color)) return MarkInvalid{};
  const std::string& handout_id = r.handout_id;

  auto handout = detail::load_writable_handout(c, handout_id, source);
  if (!handout) return std::unexpected(handout.error());
  if (!*handout) return MarkNotFound{};

  const json::value* block = nullptr;
  for (const json::value& b : handout_blocks(*(*handout)->document.doc)) {
    // The comparison is between optionals, so a block without a text id matches no request, not
    // even one with an empty block id.
    if (base::json_text(base::json_member(b, "id")) == std::optional<std::string_view>(r.block_id)) {
      block = &b;
      break;
    }
  }
  if (block == nullptr) return MarkInvalid{};
  auto anchor = anchor_for_range(*block, r.path, r.start, r.end);
  // A range that covers nothing but white space is refused too, so a saved highlight has some
  // visible text in its snapshot.
  if (!anchor || base::trim_unicode_whitespace(anchor->quote).empty()) return MarkInvalid{};

  auto live = count_live_marks(c, handout_id, kHighlight);
  if (!live) return std::unexpected(live.error());
  // The limit is tested before the new row is written, so a handout already holding
  // kMaxLiveHighlights gets no more until one stops being live.
  if (*live >= kMaxLiveHighlights) return MarkTooMany{};

  std::string id = detail::new_mark_id(c);
  const std::int64_t stamp = floor_second(now);
  json::object data;
  data["id"] = id;
  data["handoutId"] = handout_id;
  data["blockId"] = anchor->block_id;
  data["blockHash"] = anchor->block_hash;
  data["kind"] = kHighlight;
  data["anchorJson"] = json::write_json(anchor_json(*anchor));
  data["color"] = r.color;
  data["note"] = text_or_null(clip_text(r.note, kMarkNoteLimit));
  data["snapshot"] = anchor->quote;
  // Records which version of the document the anchor was made against.
  data["contentVersion"] = (*handout)->content_version();
  data["createdAt"] = stamp;
  data["updatedAt"] = stamp;
  data["deletedAt"] = nullptr;
  if (auto written = detail::write_mark(c, id, data); !written) return std::unexpected(written.error());
  return MarkSaved{std::move(id)};
}

// The highlight an edit names: none when it is not a live highlight of a handout the account
// still has.
StoreResult<std::optional<json::object>> live_highlight(store::Connection& c, std::string_view id) {
  auto stored = store::get_row(c, records::kHandoutMarksKind, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || !(*stored)->data.is_object()) return std::optional<json::object>();
  const json::object& row = (*stored)->data.get_object();
  if (!detail::is_live(row) || !detail::has_kind(row, kHighlight)) return std::optional<json::object>();
  const std::string_view handout_id = base::json_text(row.if_contains("handoutId")).value_or("");
  auto found = find_handout(c, handout_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<json::object>();
  return std::optional<json::object>(row);
}

// Recolours, annotates or deletes a highlight; an edit that changes nothing writes nothing.
StoreResult<MarkOutcome> edit_highlight(store::Connection& c, const std::string& id, const MarkRequest& request,
                                        std::int64_t now) {
  auto stored = live_highlight(c, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return MarkNotFound{};
  const json::object& row = **stored;

  // Based on the stored updatedAt, so each edit gets a later stamp than the one before, even when
  // two fall in the same second or the clock has gone back.
  const std::int64_t stamp = next_edit_stamp(row.if_contains("updatedAt"), now);
  // The edit starts from a full copy, so members that it does not touch are written back as they
  // were. The original row stays unchanged for the comparisons below.
  json::object data = row;
  if (const auto* recolor = std::get_if<RecolorHighlight>(&request)) {
    if (!is_color(recolor->color)) return MarkInvalid{};
    // A stored colour that is missing or not an integer equals no requested colour, so the
    // recolour is then written.
    if (base::json_integer(row.if_contains("color")) == recolor->color) return MarkSaved{id};
    data["color"] = recolor->color;
  } else if (const auto* annotate = std::get_if<AnnotateHighlight>(&request)) {
    std::optional<std::string> next = clip_text(annotate->note, kMarkNoteLimit);
    std::optional<std::string_view> old = base::json_text(row.if_contains("note"));
    // Compared after clipping, so what counts is the text that would be stored: a note of blanks
    // on a highlight without a note is no change, while the same note on an annotated highlight
    // clears it to null.
    if (next.has_value() == old.has_value() && (!next || *next == *old)) return MarkSaved{id};
    data["note"] = text_or_null(next);
  } else {
    // Deletion keeps the row and stamps it; deletedAt and updatedAt get the same value.
    data["deletedAt"] = stamp;
  }
  data["updatedAt"] = stamp;
  if (auto written = detail::write_mark(c, id, data); !written) return std::unexpected(written.error());
  return MarkSaved{id};
}

}  // namespace

StoreResult<MarkOutcome> apply_mark_op(store::Connection& connection, const MarkRequest& request, std::int64_t now,
                                       const DocumentSource& source) {
  return std::visit(
      [&](const auto& r) -> StoreResult<MarkOutcome> {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, AddHighlight>) {
          return add_highlight(connection, r, now, source);
        } else {
          // Passes the whole request along with its id, because edit_highlight picks the kind of
          // edit from the variant itself.
          return edit_highlight(connection, r.id, request, now);
        }
      },
      request);
}

}  // namespace vexa::handouts
