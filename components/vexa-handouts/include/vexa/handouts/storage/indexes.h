// The extra index the handout queries need, for the store's extra-index hook.
#pragma once

#include <span>
#include <string_view>

namespace vexa::handouts {

// Named with INDEXED BY by the statements that use it (the planner has no statistics).
#define VEXA_HANDOUT_MARKS_INDEX "rows_handout_marks_by_kind"

// One handout's marks without walking every mark of the store: the view, the counts before an
// add (answered from the index alone) and the notes overview seek by handout, liveness and kind.
inline constexpr std::string_view kHandoutMarksIndex =
    "CREATE INDEX IF NOT EXISTS " VEXA_HANDOUT_MARKS_INDEX " ON rows(json_extract(data, '$.handoutId'), "
    "deleted_at, json_extract(data, '$.kind')) WHERE kind = 'handoutMarks'";

// The name of the marks' mirror table (vexa/store/kind_mirror.h): per mark its handout (when a
// text), kind, deletedAt and the members the notes overview shows as one JSON array, so the
// overview never reads the anchors of thousands of marks.
#define VEXA_MARK_FACTS_TABLE "mark_facts_v1"

// The marks index, then the marks mirror's table, index and triggers.
std::span<const std::string_view> storage_indexes();

}  // namespace vexa::handouts
