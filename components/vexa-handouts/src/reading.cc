/*
 * Keeps one reading row per handout: the last block read, the blocks counted as read, and the
 * stamps for completion, last reading, clearing and update. Position reports and read or unread
 * requests first check the handout and its document, then load the row, and build the new one from
 * reading_row_base before overriding what changes. Requests that would change nothing return
 * MarkDone without writing, so updatedAt moves only with a real change. Stamps come from
 * next_edit_stamp, each advanced from its own previous value.
 */
#include "vexa/handouts/reading.h"

#include "writer_support.h"

#include "vexa/base/json_access.h"
#include "vexa/records/dart_time.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

#include <algorithm>

namespace vexa::handouts {
namespace {

using store::StoreResult;

bool is_page_marker(const json::value& block) {
  return base::json_text(base::json_member(block, "type")) == std::optional<std::string_view>("page");
}

bool has_block(std::span<const json::value> blocks, std::string_view id) {
  return std::any_of(blocks.begin(), blocks.end(), [&](const json::value& b) { return block_id_of(b) == id; });
}

// A stored null counts as absent; mark_unread relies on this when it clears completedAt by writing
// null.
bool present(const json::object* row, std::string_view key) {
  if (row == nullptr) return false;
  const json::value* v = row->if_contains(key);
  return v != nullptr && !v->is_null();
}

// A stored stamp as an integer: numbers truncated and saturated (NaN 0); anything else 0.
std::int64_t stamp_of(const json::object* row, std::string_view key) {
  if (row == nullptr) return 0;
  const json::value* v = row->if_contains(key);
  if (v == nullptr || !v->is_number()) return 0;
  return records::saturating_int64(*v);
}

// Lets callers treat a handout without a stored row like a row that lacks the member.
const json::value* member_of(const json::object* row, std::string_view key) {
  return row == nullptr ? nullptr : row->if_contains(key);
}

std::string read_blocks_text(std::vector<std::string> ids) {
  // Sorting makes the text independent of document order, since mark_read compares it as a string:
  // blocks b, a and blocks a, b both give ["a","b"]. The list is taken by value, so the caller's
  // order survives.
  std::stable_sort(ids.begin(), ids.end());
  return json::write_json(base::json_text_array(ids));
}

bool has_read_blocks(const json::object& row) {
  auto text = base::json_text(row.if_contains("readBlocksJson"));
  if (!text) return false;
  auto parsed = json::parse_json(*text);
  if (!parsed || !parsed->is_array()) return false;
  const json::array& a = parsed->get_array();
  // True only for an array holding at least one string; "[]", "[1]" and text that does not parse
  // all count as nothing read.
  return std::any_of(a.begin(), a.end(), [](const json::value& v) { return v.is_string(); });
}

StoreResult<void> write_reading(store::Connection& c, std::string_view handout_id, const json::object& data) {
  return store::upsert_row_merged(c, records::kHandoutReadingKind, handout_id, data);
}

StoreResult<MarkOutcome> mark_read(store::Connection& c, std::string_view handout_id,
                                   std::span<const json::value> blocks, const json::object* stored,
                                   std::optional<std::string> block_id, std::int64_t now) {
  const std::vector<std::string> countable = countable_block_ids(blocks);
  const auto n = static_cast<std::int64_t>(countable.size());
  std::optional<std::string> chosen = std::move(block_id);
  // Without a given block, the stored position is kept; failing that, the first block that is not
  // a page marker is used, and then the first block of any type. An empty document leaves it
  // unset.
  if (!chosen) {
    if (auto last = base::json_text(member_of(stored, "lastBlockId"))) {
      chosen = std::string(*last);
    } else if (!countable.empty()) {
      chosen = countable.front();
    } else if (!blocks.empty()) {
      chosen = std::string(block_id_of(blocks.front()));
    }
  }
  const std::string read_text = read_blocks_text(countable);

  // Nothing is written when the handout is already complete with the same blocks, total and last
  // block. If the document has since gained a block, the texts differ and the row is refreshed,
  // even though completedAt is set.
  if (stored != nullptr && present(stored, "completedAt") &&
      base::json_text(stored->if_contains("readBlocksJson")) == std::optional<std::string_view>(read_text) &&
      base::json_integer(stored->if_contains("totalBlocks")) == std::optional<std::int64_t>(n)) {
    const auto last = base::json_text(stored->if_contains("lastBlockId"));
    if (last.has_value() == chosen.has_value() && (!last || *last == *chosen)) return MarkDone{};
  }

  const std::int64_t stamp = stored != nullptr ? next_edit_stamp(stored->if_contains("updatedAt"), now) : floor_second(now);
  json::object data = reading_row_base(handout_id, blocks, stored);
  data["lastBlockId"] = chosen ? json::value(*chosen) : json::value(nullptr);
  data["readBlocksJson"] = read_text;
  data["totalBlocks"] = n;
  // The first completion time survives later refreshes, because reading_row_base has already
  // copied it. After mark_unread it is null, so the next completion gets a new stamp.
  if (!present(stored, "completedAt")) data["completedAt"] = stamp;
  // Advanced from its own earlier value, so it can differ from updatedAt.
  data["lastReadAt"] = next_edit_stamp(member_of(stored, "lastReadAt"), now);
  data["updatedAt"] = stamp;
  if (auto written = write_reading(c, handout_id, data); !written) return std::unexpected(written.error());
  return MarkDone{};
}

StoreResult<MarkOutcome> mark_unread(store::Connection& c, std::string_view handout_id,
                                     std::span<const json::value> blocks, const json::object* stored,
                                     std::int64_t now) {
  if (stored == nullptr) return MarkDone{};
  // Both are tested because a row can lack completedAt and still list read blocks, which also have
  // to be cleared.
  if (!present(stored, "completedAt") && !has_read_blocks(*stored)) return MarkDone{};
  json::object data = reading_row_base(handout_id, blocks, stored);
  data["readBlocksJson"] = "[]";
  data["completedAt"] = nullptr;
  // lastBlockId, totalBlocks and lastReadAt keep their stored values, so the reading position
  // outlives the clearing.
  data["clearedAt"] = next_edit_stamp(stored->if_contains("clearedAt"), now);
  data["updatedAt"] = next_edit_stamp(stored->if_contains("updatedAt"), now);
  if (auto written = write_reading(c, handout_id, data); !written) return std::unexpected(written.error());
  return MarkDone{};
}

}  // namespace

store::StoreResult<std::optional<json::object>> load_reading_row(store::Connection& connection,
                                                                 std::string_view handout_id) {
  auto row = store::get_row(connection, records::kHandoutReadingKind, handout_id);
  if (!row) return std::unexpected(row.error());
  // A row whose data is not an object is answered like a missing one.
  if (!*row || !(*row)->data.is_object()) return std::optional<json::object>();
  return std::optional<json::object>(std::move((*row)->data.get_object()));
}

std::vector<std::string> countable_block_ids(std::span<const json::value> blocks) {
  std::vector<std::string> ids;
  ids.reserve(blocks.size());
  for (const json::value& block : blocks) {
    // Page markers are left out of both the read list and the total: five blocks with one marker
    // count as four.
    if (!is_page_marker(block)) ids.emplace_back(block_id_of(block));
  }
  return ids;
}

// Builds a complete row from the stored one, or defaults when there is none: null position, "[]"
// for the read blocks, null stamps, and the total counted from the document. Callers override
// their own members afterwards, so a new member must be added here or it will be missing from the
// data they write.
json::object reading_row_base(std::string_view handout_id, std::span<const json::value> blocks,
                              const json::object* stored) {
  json::object data;
  data["handoutId"] = handout_id;
  auto last = base::json_text(member_of(stored, "lastBlockId"));
  data["lastBlockId"] = last ? json::value(*last) : json::value(nullptr);
  data["readBlocksJson"] = base::json_text(member_of(stored, "readBlocksJson")).value_or("[]");
  // A stored total wins over the document's current count; mark_read alone replaces it with a
  // fresh one.
  if (auto total = base::json_integer(member_of(stored, "totalBlocks"))) {
    data["totalBlocks"] = *total;
  } else {
    data["totalBlocks"] = static_cast<std::int64_t>(countable_block_ids(blocks).size());
  }
  for (std::string_view key : {"completedAt", "lastReadAt", "clearedAt", "updatedAt"}) {
    const json::value* v = member_of(stored, key);
    data[key] = v != nullptr ? *v : json::value(nullptr);
  }
  return data;
}

store::StoreResult<MarkOutcome> record_reading_position(store::Connection& connection, std::string_view handout_id,
                                                        std::string_view block_id, std::int64_t now,
                                                        const DocumentSource& source) {
  auto found = find_handout(connection, handout_id);
  if (!found) return std::unexpected(found.error());
  // The id must equal the entry's id exactly, because this same text is the key under which the
  // reading row is loaded and written.
  if (!*found || (*found)->entry.id != handout_id) return MarkNotFound{};
  // The document first: a handout whose document is gone answers not found even inside the
  // minute below. (The content store keeps the parsed document of an unchanged file, so the
  // reports of a user who keeps reading one page cost no decrypt and parse.)
  std::optional<LoadedDocument> document = read_document(source, (*found)->location());
  if (!document) return MarkNotFound{};
  const auto blocks = handout_blocks(*document->doc);
  if (!has_block(blocks, block_id)) return MarkInvalid{};

  auto stored = load_reading_row(connection, handout_id);
  if (!stored) return std::unexpected(stored.error());
  const json::object* row = *stored ? &**stored : nullptr;

  // A report of the stored block within a minute of the stored lastReadAt changes nothing.
  if (row != nullptr && base::json_text(row->if_contains("lastBlockId")) == std::optional<std::string_view>(block_id) &&
      floor_second(now) - stamp_of(row, "lastReadAt") <= kReadingThrottleMs) {
    return MarkDone{};
  }

  json::object data = reading_row_base(handout_id, blocks, row);
  data["lastBlockId"] = block_id;
  data["lastReadAt"] = next_edit_stamp(member_of(row, "lastReadAt"), now);
  data["updatedAt"] = next_edit_stamp(member_of(row, "updatedAt"), now);
  if (auto written = write_reading(connection, handout_id, data); !written) return std::unexpected(written.error());
  return MarkDone{};
}

store::StoreResult<MarkOutcome> set_handout_read(store::Connection& connection, std::string_view handout_id, bool read,
                                                 const std::optional<std::string>& block_id, std::int64_t now,
                                                 const DocumentSource& source, BlockOrigin origin) {
  auto handout = detail::load_writable_handout(connection, handout_id, source);
  if (!handout) return std::unexpected(handout.error());
  if (!*handout) return MarkNotFound{};
  auto stored = load_reading_row(connection, handout_id);
  if (!stored) return std::unexpected(stored.error());
  const json::object* row = *stored ? &**stored : nullptr;
  const auto blocks = handout_blocks(*(*handout)->document.doc);
  // Handled before the block check, so block_id is ignored when marking unread.
  if (!read) return mark_unread(connection, handout_id, blocks, row, now);

  std::optional<std::string> block = block_id;
  if (block && !has_block(blocks, *block)) {
    // A narration made before a content update may end on a block the document no longer has:
    // the episode was still heard to its end, so the handout is marked read without that block.
    if (origin != BlockOrigin::NarrationCue) return MarkInvalid{};
    // With the block reset, mark_read falls back to the stored position or the first block.
    block.reset();
  }
  return mark_read(connection, handout_id, blocks, row, std::move(block), now);
}

store::StoreResult<void> mark_read_by_listening(store::Connection& connection, std::string_view handout_id,
                                                const std::optional<std::string>& last_block, std::int64_t now,
                                                const DocumentSource& source) {
  auto marked = set_handout_read(connection, handout_id, true, last_block, now, source, BlockOrigin::NarrationCue);
  // Only errors are passed on. The outcome itself is dropped, so a handout that is not found also
  // counts as success here.
  if (!marked) return std::unexpected(marked.error());
  return {};
}

store::StoreResult<std::optional<std::string>> last_read_block(store::Connection& connection,
                                                               std::string_view handout_id) {
  auto stored = load_reading_row(connection, handout_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<std::string>();
  std::optional<std::string_view> block = base::json_text((*stored)->if_contains("lastBlockId"));
  // Copied into a string because the view points into the row, which is destroyed on return. No
  // row and a lastBlockId that is not text give the same empty answer.
  return block ? std::optional<std::string>(*block) : std::nullopt;
}

}  // namespace vexa::handouts
