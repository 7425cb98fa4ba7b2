// Every statement of the handouts: the handout list over the content tables, the handout
// matches, and the reads of the synced kinds handoutMarks, handoutInk and handoutReading (the
// writes go through the row store). Everything runs inside the caller's job and only reads.
#pragma once

#include "vexa/handouts/lookups.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::handouts::storage {

// One row of the handout list as stored (kind and title rules are applied by list_handouts).
struct HandoutListRow {
  std::string id;
  std::string kind;
  std::optional<std::string> subtopic_name;
  std::optional<std::string> topic_id;
  std::optional<std::string> topic_name;
  std::string subject_id;
  std::string subject_name;
  std::int64_t subject_position = 0;
  std::string doc_path;
};
store::StoreResult<std::vector<HandoutListRow>> read_handout_list(store::Connection& connection,
                                                                  const std::optional<std::string>& exam_id,
                                                                  const std::optional<std::string>& subject_id);

// The handout that an id names (own id first, else by subtopic id).
struct HandoutMatch {
  std::string handout_id;
  std::string exam_id;
  std::string exam_code;
  std::int64_t bundle_version = 0;
};
store::StoreResult<std::optional<HandoutMatch>> match_handout(store::Connection& connection, std::string_view id);

// A subject with its position within its exam.
struct SubjectPlace {
  std::string name;
  std::string exam_id;
  std::int64_t position = 0;
};
store::StoreResult<std::optional<SubjectPlace>> read_subject_place(store::Connection& connection,
                                                                   std::string_view subject_id);

// Hands each row's data text to `visit` (a view valid during the call).
using DataVisit = std::function<store::StoreResult<void>(std::string_view data)>;

// The live handoutMarks rows of one handout (through the handout marks index).
store::StoreResult<void> for_each_live_mark(store::Connection& connection, std::string_view handout_id,
                                            const DataVisit& visit);
// How many live handoutMarks rows of one handout have the given kind.
store::StoreResult<std::size_t> count_live_marks_of_kind(store::Connection& connection, std::string_view handout_id,
                                                         std::string_view kind);
// The live handoutInk rows of one handout.
store::StoreResult<void> for_each_live_ink(store::Connection& connection, std::string_view handout_id,
                                           const DataVisit& visit);
// The live highlight, text-box and bookmark rows of the given handouts in one pass, each as its
// kind, its handout id and the JSON array text of its members (null where missing): id,
// handoutId, kind, blockId, color, snapshot, note, updatedAt, deletedAt for highlights and text
// boxes; the bookmark members below for bookmarks. Rows of one kind come in the same order as
// they would alone.
inline constexpr std::string_view kNoteMarkMembers[] = {"id",   "handoutId", "kind",      "blockId",  "color",
                                                        "snapshot", "note",  "updatedAt", "deletedAt"};
inline constexpr std::string_view kBookmarkMembers[] = {"id",   "handoutId", "blockId",        "anchorJson", "note",
                                                       "snapshot", "contentVersion", "createdAt", "deletedAt"};
struct OverviewMarkRow {
  std::string_view kind;  // "highlight", "textbox" or "bookmark"
  std::string_view handout_id;
  std::string_view members;
};
using OverviewMarkVisit = std::function<store::StoreResult<void>(const OverviewMarkRow& row)>;
store::StoreResult<void> for_each_overview_mark(store::Connection& connection,
                                                const std::vector<std::string>& handout_ids,
                                                const OverviewMarkVisit& visit);
// Every handoutReading row (id, data), whatever its deletedAt.
store::StoreResult<void> for_each_reading_row(store::Connection& connection,
                                              const std::function<store::StoreResult<void>(std::string_view id,
                                                                                           std::string_view data)>& visit);

// One installed active handout of the exam with its handoutReading row (deleted rows included),
// in subject order, quick references first, then topic, subtopic and handout order: what the
// reading-progress statistics count.
struct HandoutReadingRow {
  std::string handout_id;
  std::optional<std::string> topic_id;  // none for a quick reference
  std::string subject_id;
  std::string subject_name;
  bool completed = false;
  bool has_block = false;
  std::optional<std::int64_t> last_read_at;
  bool has_reading = false;
};
store::StoreResult<std::vector<HandoutReadingRow>> read_handout_reading(store::Connection& connection,
                                                                        std::string_view exam_id);

}  // namespace vexa::handouts::storage
