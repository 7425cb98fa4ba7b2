/*
 * Builds the JSON object that shows one handout: its document, figure URLs, neighbours, reading
 * state and the user's marks. build_handout_view runs the steps in order, and small helpers turn
 * loosely typed row fields into fixed shapes with defaults. Mark rows and then ink rows pass
 * through walk_rows into one shared MarkLists. The marks must go first, because ink on a note page
 * finds its block through the ids that take_mark stored. A store failure comes back as an error,
 * an unknown handout or unusable document as an empty optional.
 */
#include "vexa/handouts/view.h"

#include "vexa/handouts/lookups.h"
#include "vexa/handouts/marks.h"
#include "vexa/handouts/reading.h"
#include "vexa/handouts/storage/handout_rows.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/content/asset_url.h"
#include "vexa/content/member_name.h"
#include "vexa/records/dart_time.h"
#include "vexa/records/merge.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace vexa::handouts {
namespace {

using store::StoreResult;

constexpr std::string_view kImagesPrefix = "images/";

std::string text_or_empty(const json::value* v) { return std::string(base::json_text(v).value_or("")); }

json::value text_or_null(const json::value* v) {
  auto text = base::json_text(v);
  return text ? json::value(*text) : json::value(nullptr);
}

json::value integer_or_null(const json::value* v) {
  auto i = base::json_integer(v);
  return i ? json::value(*i) : json::value(nullptr);
}

// Keeps a stored color within 0 to 3: a missing one gives 0, 7 gives 3 and -1 gives 0.
std::int64_t color_of(const json::object& row) {
  return std::clamp<std::int64_t>(base::json_integer(row.if_contains("color")).value_or(0), 0, 3);
}

double json_f64(const json::value* v) {
  auto d = base::json_double(v);
  return d && std::isfinite(*d) ? *d : 0.0;
}

std::int64_t sort_key(const json::object& entry, std::string_view key) {
  return base::json_integer(entry.if_contains(key)).value_or(0);
}

// Entries must be JSON objects, since the comparison opens both sides as such. The sort is stable,
// so entries with equal keys keep the order of their rows; one without an integer under the key
// sorts as 0.
void sort_by(json::array& entries, std::string_view key, bool descending) {
  std::stable_sort(entries.begin(), entries.end(), [&](const json::value& a, const json::value& b) {
    const std::int64_t x = sort_key(a.get_object(), key);
    const std::int64_t y = sort_key(b.get_object(), key);
    return descending ? x > y : x < y;
  });
}

// Lists of the marks pass, in the order the rows come.
struct MarkLists {
  json::array marks, bookmarks, text_boxes, note_pages;
  std::vector<std::string> phone_notes;                    // searched linearly before each append
  std::unordered_map<std::string, std::string> note_pages_by_id;  // note page id -> block id

  // Adds a block to phone_notes once, at its first appearance. An empty id, as from a row without
  // a blockId, is left out.
  void note_block(std::string_view block_id) {
    if (block_id.empty()) return;
    if (std::find(phone_notes.begin(), phone_notes.end(), block_id) == phone_notes.end()) {
      phone_notes.emplace_back(block_id);
    }
  }
};

// A highlight whose anchor lacks blockId, path, start or end is dropped, while a missing hash,
// quote, prefix or suffix becomes an empty string. The entry carries two block ids, the row's own
// and the anchor's, and they are not compared here.
std::optional<json::object> highlight_entry(const json::object& row, const std::string& block_id) {
  const json::object anchor = parse_anchor_json(row);
  const auto anchor_block = base::json_text(anchor.if_contains("blockId"));
  const auto path = base::json_text(anchor.if_contains("path"));
  const auto start = base::json_integer(anchor.if_contains("start"));
  const auto end = base::json_integer(anchor.if_contains("end"));
  if (!anchor_block || !path || !start || !end) return std::nullopt;
  json::object a;
  a["blockId"] = *anchor_block;
  a["blockHash"] = text_or_empty(anchor.if_contains("blockHash"));
  a["path"] = *path;
  a["start"] = *start;
  a["end"] = *end;
  a["quote"] = text_or_empty(anchor.if_contains("quote"));
  a["prefix"] = text_or_empty(anchor.if_contains("prefix"));
  a["suffix"] = text_or_empty(anchor.if_contains("suffix"));
  json::object e;
  e["id"] = text_or_empty(row.if_contains("id"));
  e["blockId"] = block_id;
  e["anchor"] = std::move(a);
  e["color"] = color_of(row);
  e["note"] = text_or_null(row.if_contains("note"));
  e["createdAt"] = json_ms(row.if_contains("createdAt"));
  return e;
}

json::object text_box_entry(const json::object& row, const json::object& anchor, const std::string& block_id,
                            std::string_view note) {
  json::object e;
  e["id"] = text_or_empty(row.if_contains("id"));
  auto surface = base::json_text(anchor.if_contains("s"));
  e["surfaceId"] = surface && !surface->empty() ? std::string(*surface) : block_id;
  e["blockId"] = block_id;
  e["x"] = json_f64(anchor.if_contains("x"));
  e["y"] = json_f64(anchor.if_contains("y"));
  e["w"] = json_f64(anchor.if_contains("w"));
  e["color"] = color_of(row);
  e["text"] = note;
  e["updatedAt"] = json_ms(row.if_contains("updatedAt"));
  return e;
}

// Puts one mark row into the list for its kind; a deleted row or an unknown kind adds nothing.
// Highlights and bookmarks go in whether or not the document has their block, while entries for
// note pages and text boxes need it in block_ids.
void take_mark(const json::object& row, const std::unordered_set<std::string_view>& block_ids, MarkLists& lists) {
  const json::value* deleted = row.if_contains("deletedAt");
  if (deleted != nullptr && !deleted->is_null()) return;
  const std::string block_id = text_or_empty(row.if_contains("blockId"));
  const auto kind = base::json_text(row.if_contains("kind"));
  if (!kind) return;
  if (*kind == kHighlight) {
    if (auto entry = highlight_entry(row, block_id)) lists.marks.push_back(std::move(*entry));
    return;
  }
  if (*kind == kBookmark) {
    lists.bookmarks.push_back(bookmark_json(row));
    return;
  }
  if (*kind != kNotePage && *kind != kTextBox) return;
  // Runs ahead of the document check, so phone_notes also names blocks that the document lacks.
  lists.note_block(block_id);
  const json::object anchor = parse_anchor_json(row);
  const bool in_document = block_ids.contains(block_id);
  if (*kind == kNotePage) {
    // Stored even when the block is not in the document: take_ink looks up "pn:" surfaces here,
    // and without the entry the ink on that page would be dropped.
    lists.note_pages_by_id[text_or_empty(row.if_contains("id"))] = block_id;
    if (in_document) {
      json::object e;
      e["id"] = text_or_empty(row.if_contains("id"));
      e["blockId"] = block_id;
      e["i"] = base::json_integer(anchor.if_contains("i")).value_or(0);
      lists.note_pages.push_back(std::move(e));
    }
    return;
  }
  auto note = base::json_text(row.if_contains("note"));
  if (in_document && note && !base::trim_unicode_whitespace(*note).empty()) {
    lists.text_boxes.push_back(text_box_entry(row, anchor, block_id, *note));
  }
}

// Decides whether an ink row counts. An object does when it has a "$blob" key, without a look at
// the strokes behind it. A string is parsed, and one stroke lacking a numeric "e" is enough:
// strokes {"e":1} and {} together give true, {"e":1} alone gives false.
bool holds_ink(const json::object& row) {
  const json::value* strokes = row.if_contains("strokesJson");
  if (strokes == nullptr) return false;
  if (strokes->is_object()) return strokes->get_object().contains("$blob");
  if (!strokes->is_string()) return false;
  for (const json::object& stroke : records::parse_strokes_json(base::json_text(strokes).value_or(""))) {
    const json::value* e = stroke.if_contains("e");
    if (e == nullptr || !e->is_number()) return true;
  }
  return false;
}

// Reduces a surface id to its block. "pn:p1" goes through note_pages_by_id and is dropped when p1
// has no entry there, as after its mark was deleted. "rv:b2" names b2 directly. Otherwise the part
// before '#' counts: "b2#1" gives b2, and with no '#' find returns npos, so substr keeps the whole
// id.
void take_ink(const json::object& row, MarkLists& lists) {
  if (!holds_ink(row)) return;
  const std::string surface = text_or_empty(row.if_contains("surfaceId"));
  std::string block_id;
  if (surface.starts_with("pn:")) {
    auto page = lists.note_pages_by_id.find(surface.substr(3));
    if (page == lists.note_pages_by_id.end()) return;
    block_id = page->second;
  } else if (surface.starts_with("rv:")) {
    block_id = surface.substr(3);
  } else {
    block_id = surface.substr(0, surface.find('#'));
  }
  lists.note_block(block_id);
}

// Parses each row's data and hands the objects on; unreadable rows are skipped.
template <class Take>
StoreResult<void> walk_rows(StoreResult<void> (*walk)(store::Connection&, std::string_view, const storage::DataVisit&),
                            store::Connection& c, std::string_view handout_id, Take&& take) {
  // The callback reports success even for a row it skips, so one bad row does not end the walk.
  // The parsed object dies when the callback returns, so take must copy what it keeps.
  return walk(c, handout_id, [&](std::string_view text) -> StoreResult<void> {
    auto parsed = json::parse_json(text);
    if (parsed && parsed->is_object()) take(parsed->get_object());
    return {};
  });
}

}  // namespace

// A missing, null or non-numeric time becomes 0, which puts the entry before positive times in an
// ascending list and after them in a descending one.
std::int64_t json_ms(const json::value* value) {
  if (value == nullptr || !value->is_number()) return 0;
  return records::saturating_int64(*value);
}

std::optional<std::string_view> figure_asset_name(std::string_view src) {
  if (src.size() < kImagesPrefix.size() || !src.starts_with(kImagesPrefix)) return std::nullopt;
  // The prefix holds a '/', so rfind finds one, and folders below images/ are dropped:
  // "images/a/b.png" gives "b.png". The result is a view into src and lives no longer than the
  // text behind it.
  const std::string_view name = src.substr(src.rfind('/') + 1);
  // The name becomes part of a local URL that the asset scheme resolves inside the exam's
  // folder: only names the content store could hold are let through.
  if (!content::is_safe_path_segment(name)) return std::nullopt;
  return name;
}

// The anchor is JSON text inside a JSON field, hence the second parse. Missing, unparsable or
// non-object text gives an empty object, so callers just see absent fields: a highlight is then
// dropped, while a note page gets an "i" of 0.
json::object parse_anchor_json(const json::object& row) {
  auto text = base::json_text(row.if_contains("anchorJson"));
  if (!text) return {};
  auto parsed = json::parse_json(*text);
  if (!parsed || !parsed->is_object()) return {};
  return std::move(parsed->get_object());
}

json::object bookmark_json(const json::object& row) {
  const json::object anchor = parse_anchor_json(row);
  json::object e;
  e["id"] = text_or_empty(row.if_contains("id"));
  e["blockId"] = text_or_empty(row.if_contains("blockId"));
  e["i"] = integer_or_null(anchor.if_contains("i"));
  e["label"] = text_or_null(row.if_contains("note"));
  e["heading"] = text_or_null(row.if_contains("snapshot"));
  e["contentVersion"] = json_ms(row.if_contains("contentVersion"));
  e["createdAt"] = json_ms(row.if_contains("createdAt"));
  return e;
}

std::optional<json::object> neighbour_json(const std::vector<HandoutListEntry>& list, std::size_t index) {
  if (index >= list.size()) return std::nullopt;
  json::object o;
  o["id"] = list[index].id;
  o["title"] = list[index].title;
  return o;
}

std::optional<json::object> reading_summary(const std::optional<json::object>& row) {
  if (!row) return std::nullopt;
  json::object o;
  o["lastBlockId"] = text_or_null(row->if_contains("lastBlockId"));
  const json::value* completed = row->if_contains("completedAt");
  // The presence of completedAt decides, not its value, so a stored 0 counts as completed too.
  o["completed"] = completed != nullptr && !completed->is_null();
  return o;
}

StoreResult<std::optional<json::object>> build_handout_view(store::Connection& c, std::string_view id,
                                                            const DocumentSource& source) {
  // 1. Lookup.
  auto found_or = find_handout(c, id);
  // There are two layers to unwrap: the outer one carries a store error, the inner one is empty
  // when no handout matched. found and entry are references into found_or, which has to stay in
  // place until the function ends.
  if (!found_or) return std::unexpected(found_or.error());
  if (!*found_or) return std::optional<json::object>();
  const FoundHandout& found = **found_or;
  const HandoutListEntry& entry = found.entry;

  // 2-4. Document, read once.
  std::optional<LoadedDocument> document = read_document(source, found.location());
  // A document that is unavailable, not an object or without a blocks array is reported like an
  // unknown handout, before the marks are read.
  if (!document || !document->doc->is_object()) return std::optional<json::object>();
  const json::value* blocks_member = document->doc->get_object().if_contains("blocks");
  if (blocks_member == nullptr || !blocks_member->is_array()) return std::optional<json::object>();
  const std::int64_t content_version = document->content_version.value_or(found.bundle_version);
  const auto blocks = handout_blocks(*document->doc);

  // 5. Neighbours within the subject.
  auto list = list_handouts(c, std::nullopt, entry.subject_id);
  if (!list) return std::unexpected(list.error());
  json::value prev = nullptr, next = nullptr;
  for (std::size_t j = 0; j < list->size(); ++j) {
    if ((*list)[j].id != entry.id) continue;
    // The guard matters: at j 0 the index j - 1 would wrap to the largest size_t, neighbour_json
    // would return none and the dereference would be undefined.
    if (j > 0) prev = *neighbour_json(*list, j - 1);
    if (auto n = neighbour_json(*list, j + 1)) next = std::move(*n);
    break;
  }

  // 6. Figures of the top-level blocks.
  json::object images;
  for (const json::value& block : blocks) {
    // A missing type compares unequal to "figure", so such a block is passed over.
    if (base::json_text(base::json_member(block, "type")) != std::optional<std::string_view>("figure")) continue;
    auto src = base::json_text(base::json_member(block, "src"));
    if (!src) continue;
    if (auto name = figure_asset_name(*src)) images[*src] = content::asset_url(found.exam_code, *name);
  }

  // 7-9. Marks and ink.
  std::unordered_set<std::string_view> block_ids;
  for (const json::value& block : blocks) block_ids.insert(block_id_of(block));
  MarkLists lists;
  // The rows are looked up by entry.id and not by the id argument, which may have matched in
  // another way, such as by subtopic id.
  auto marks = walk_rows(storage::for_each_live_mark, c, entry.id,
                         [&](const json::object& row) { take_mark(row, block_ids, lists); });
  if (!marks) return std::unexpected(marks.error());
  auto ink = walk_rows(storage::for_each_live_ink, c, entry.id, [&](const json::object& row) { take_ink(row, lists); });
  if (!ink) return std::unexpected(ink.error());

  // 10. Orders.
  sort_by(lists.marks, "createdAt", false);
  sort_by(lists.text_boxes, "updatedAt", false);
  sort_by(lists.note_pages, "i", false);
  sort_by(lists.bookmarks, "createdAt", true);

  // 11. Reading.
  auto reading_row = load_reading_row(c, entry.id);
  if (!reading_row) return std::unexpected(reading_row.error());
  auto reading = reading_summary(*reading_row);

  // 12. The view.
  json::object view;
  const bool quick = entry.is_quick_reference();
  view["id"] = entry.id;
  view["kind"] = entry.kind;
  view["title"] = quick ? entry.subject_name : entry.title;
  view["kicker"] = quick ? std::string("Quick Reference") : entry.topic_name.value_or("");
  json::object subject;
  subject["id"] = entry.subject_id;
  subject["name"] = entry.subject_name;
  view["subject"] = std::move(subject);
  view["topicId"] = entry.topic_id ? json::value(*entry.topic_id) : json::value(nullptr);
  view["subtopicId"] = nullptr;
  view["examId"] = found.exam_id;
  view["contentVersion"] = content_version;
  view["doc"] = *document->doc;
  view["images"] = std::move(images);
  view["prev"] = std::move(prev);
  view["next"] = std::move(next);
  view["marks"] = std::move(lists.marks);
  // Null means that the handout has no reading row, which differs from an object with completed
  // false.
  view["reading"] = reading ? json::value(std::move(*reading)) : json::value(nullptr);
  view["phoneNotes"] = base::json_text_array(lists.phone_notes);
  view["textBoxes"] = std::move(lists.text_boxes);
  view["notePages"] = std::move(lists.note_pages);
  view["bookmarks"] = std::move(lists.bookmarks);
  view["online"] = entry.doc_path.empty();
  return std::optional<json::object>(std::move(view));
}

}  // namespace vexa::handouts
