// Reading progress: one synced handoutReading row per handout (row id = handout id) with the
// reading position, the read blocks and completion. Three writers: position reports from the
// reader, mark read / unread from the reader's button, and mark read when a narration ends.
//
// Every writer runs inside the caller's immediate transaction on the store thread and stamps its
// changes with next_edit_stamp, so a change made here is later than what it replaces. Position
// reports come often while the user reads: a report of the stored block within a minute of the
// stored lastReadAt writes nothing and reads no document.
#pragma once

#include "vexa/handouts/document_source.h"
#include "vexa/handouts/marks.h"
#include "vexa/base/json.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::handouts {

// A same-block report within this many ms of the stored lastReadAt writes nothing.
inline constexpr std::int64_t kReadingThrottleMs = 59'999;

// Where a mark-read names its block: given by the request, by the last cue of a narration, or
// not at all.
enum class BlockOrigin { Request, NarrationCue };

// "/api/vexa/handout-reading": the block the user has reached. Done, not found or invalid.
store::StoreResult<MarkOutcome> record_reading_position(store::Connection& connection, std::string_view handout_id,
                                                        std::string_view block_id, std::int64_t now,
                                                        const DocumentSource& source);

// Marks the handout read (with an optional block) or unread. A block named by a narration cue
// that the document no longer has (content updated since the episode was made) still marks the
// handout read, at the position a mark without a block takes; a block named by a request must be
// a block of the document (else invalid).
store::StoreResult<MarkOutcome> set_handout_read(store::Connection& connection, std::string_view handout_id, bool read,
                                                 const std::optional<std::string>& block_id, std::int64_t now,
                                                 const DocumentSource& source,
                                                 BlockOrigin origin = BlockOrigin::Request);

// Marks the handout read because its narration played to the end, at the block of the last cue
// heard when the document still has it (else where a mark without a block puts it). A handout
// the account no longer has, or whose document the source cannot give, is left alone: there is
// nothing to mark, and that is no failure.
store::StoreResult<void> mark_read_by_listening(store::Connection& connection, std::string_view handout_id,
                                                const std::optional<std::string>& last_block, std::int64_t now,
                                                const DocumentSource& source);

// The block the user last reached in the handout ("lastBlockId" of its handoutReading row);
// none without a row or a block.
store::StoreResult<std::optional<std::string>> last_read_block(store::Connection& connection,
                                                               std::string_view handout_id);

// A copy of the stored data when it is an object.
store::StoreResult<std::optional<json::object>> load_reading_row(store::Connection& connection,
                                                                 std::string_view handout_id);

// The ids of the blocks that count for reading (every block but page markers), in order.
std::vector<std::string> countable_block_ids(std::span<const json::value> blocks);

// The eight members in order, taken from the stored row where they have the right type.
json::object reading_row_base(std::string_view handout_id, std::span<const json::value> blocks,
                              const json::object* stored);

}  // namespace vexa::handouts
