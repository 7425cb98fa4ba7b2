// Merging two versions of one synced record (same kind and row id).
//
// The rules mirror the phone app's merge, so every device that merges the same two versions
// arrives at the same record and wire hash: each rule judges content (times read with
// parse_dart_time, status ranks, deletion marks), every comparison ends in a definite winner,
// ties are broken by canonical text in UTF-16 order, and where nothing decides the first
// (stored) version prevails. Argument order is always stored first, incoming second.
//
// Member order of a result: the winner's members in their order, then the members taken from
// the other record in its order; a member a rule sets keeps its place or is appended. Order
// never affects equality (judged on canonical text).
//
// Pure functions: no state, no store, any thread. A failed merge is a short English text
// passed unchanged to the caller.
#pragma once

#include "vexa/base/json.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::records {

inline constexpr std::array<std::string_view, 8> FSRS_FIELDS = {
    "fsrsCardId", "due", "state", "step", "stability", "difficulty", "lastReview",
    "firstReviewedAt"};
inline constexpr std::array<std::string_view, 4> LEDGER_COUNTERS = {
    "questionCount", "correctCount", "sessionCount", "durationMs"};
inline constexpr std::array<std::string_view, 4> READING_POSITION_FIELDS = {
    "handoutId", "lastBlockId", "totalBlocks", "lastReadAt"};

// The entry point: userSettings goes to the per-setting merge, every other kind to its rule,
// an unlisted kind keeps the stored record.
std::expected<vexa::json::object, std::string> merge_row(std::string_view kind,
                                                         const vexa::json::object& stored,
                                                         const vexa::json::object& incoming);

// Dispatch by the kind's MergeStrategy (every kind but userSettings).
std::expected<vexa::json::object, std::string> merge_by_rule(std::string_view kind,
                                                             const vexa::json::object& first,
                                                             const vexa::json::object& second);

// Which members a tie-break text covers.
struct MemberFilter {
  std::span<const std::string_view> names;
  bool keep_listed = true;  // false: every member except the listed ones
};

// The record with the later `time_member` (missing or unreadable = -1) wins; equal times go to
// the greater canonical text (of the filtered members when a filter is given), equal texts to
// the first. The loser's extra members are appended.
vexa::json::object latest_wins(const vexa::json::object& first, const vexa::json::object& second,
                               std::string_view time_member,
                               std::optional<MemberFilter> filter = std::nullopt);
vexa::json::object add_missing_members(const vexa::json::object& winner,
                                       const vexa::json::object& loser);
// A copy of the later record's updatedAt (the first on equal times), null when it has none.
vexa::json::value later_updated_at(const vexa::json::object& first,
                                   const vexa::json::object& second);

int status_rank(const vexa::json::object& record);
vexa::json::object status_rank_wins(const vexa::json::object& first,
                                    const vexa::json::object& second);
vexa::json::object merge_flashcard(const vexa::json::object& first,
                                   const vexa::json::object& second);
vexa::json::object deletion_wins(const vexa::json::object& first,
                                 const vexa::json::object& second);
std::expected<std::vector<vexa::json::object>, std::string> merge_ledger(
    std::span<const vexa::json::object> first, std::span<const vexa::json::object> second,
    std::string_view kind);
std::vector<std::string> read_block_ids(const vexa::json::object& record);
vexa::json::object merge_handout_reading(const vexa::json::object& first,
                                         const vexa::json::object& second);
std::vector<vexa::json::object> parse_strokes_json(std::string_view text);
vexa::json::object merge_handout_ink(const vexa::json::object& first,
                                     const vexa::json::object& second);

}  // namespace vexa::records
