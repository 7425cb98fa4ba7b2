/*
 * Turns the stored rows of a handout query into list entries, keeping the order in which the rows
 * were read. A failed read is passed on as its error, and a query without rows gives an empty
 * list.
 */
#include "vexa/handouts/handout_list.h"

#include "vexa/handouts/storage/handout_rows.h"

namespace vexa::handouts {

store::StoreResult<std::vector<HandoutListEntry>> list_handouts(store::Connection& connection,
                                                                const std::optional<std::string>& exam_id,
                                                                const std::optional<std::string>& subject_id) {
  auto rows = storage::read_handout_list(connection, exam_id, subject_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<HandoutListEntry> entries;
  entries.reserve(rows->size());
  for (storage::HandoutListRow& row : *rows) {
    HandoutListEntry e;
    e.id = std::move(row.id);
    const bool quick = row.kind == kQuickReference;
    // Any stored kind other than kQuickReference is reported as kSubtopicKind, so an entry has one
    // of two kinds.
    e.kind = quick ? kQuickReference : kSubtopicKind;
    if (quick) {
      e.title = "Quick Reference";
    } else {
      // Only a missing name falls back to "Handout"; a name that is present but empty stays empty.
      e.title = row.subtopic_name ? std::move(*row.subtopic_name) : std::string("Handout");
    }
    e.topic_id = std::move(row.topic_id);
    e.topic_name = std::move(row.topic_name);
    e.subject_id = std::move(row.subject_id);
    e.subject_name = std::move(row.subject_name);
    e.subject_position = row.subject_position;
    e.doc_path = std::move(row.doc_path);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace vexa::handouts
