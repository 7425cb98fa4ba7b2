/*
 * Keeps the choice of row kind and the deletion stamp in one place, so that the library operations
 * agree on both.
 */
#include "library_op_fields.h"

#include "vexa/base/json_access.h"
#include "vexa/base/time.h"
#include "vexa/records/kinds.h"

namespace vexa::cards::op_fields {

std::string_view row_kind_of(std::string_view item_kind) {
  return item_kind == "test" ? records::kAiQuizzesKind : records::kFlashcardDecksKind;
}

std::int64_t own_delete_stamp(const json::object& data, std::int64_t now_ms) {
  return base::next_stamp(base::json_i64(data.if_contains("updatedAt")), now_ms);
}

}  // namespace vexa::cards::op_fields
