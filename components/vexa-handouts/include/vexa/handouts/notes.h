// The notes overview ("local/handouts/notes"): every highlight and text box of one exam's
// handouts and every bookmarked page, grouped by subject and handout in reading order. At most
// 2000 marks (the least recently updated) and 2000 bookmarks (the oldest) are placed; the counts
// cover all of them. Reads only.
#pragma once

#include "vexa/handouts/handout_list.h"
#include "vexa/base/json.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vexa::handouts {

inline constexpr std::size_t kNotesOverviewCap = 2000;
inline constexpr std::size_t kNoteTextLimit = 800;
inline constexpr std::size_t kSnapshotTextLimit = 400;

store::StoreResult<json::object> build_notes_overview(store::Connection& connection,
                                                      const std::optional<std::string>& exam);

// How many live highlight, text-box and bookmark rows the given handouts hold.
using HandoutIds = std::unordered_set<std::string>;
store::StoreResult<std::size_t> count_notes(store::Connection& connection, const HandoutIds& ids);

// Consecutive entries with one subjectId, in list order.
std::vector<std::vector<HandoutListEntry>> group_by_subject(const std::vector<HandoutListEntry>& entries);

}  // namespace vexa::handouts
