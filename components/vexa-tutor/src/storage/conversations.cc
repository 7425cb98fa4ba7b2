/*
 * Finds the conversation a question already has by querying the JSON kept in the rows table;
 * filter, order and the limit of one row are all left to SQL.
 */
#include "vexa/tutor/storage/conversations.h"

#include "vexa/base/try.h"
#include "vexa/records/kinds.h"
#include "vexa/store/statement_helpers.h"

namespace vexa::tutor::storage {

namespace {
// A conversation counts as deleted only when its "deletedAt" is an integer.
constexpr std::string_view kConversationOfQuestionSql =
    "SELECT id FROM rows WHERE kind = ?1 AND json_extract(data, '$.questionRef') = ?2 AND "
    "json_type(data, '$.deletedAt') IS NOT 'integer' ORDER BY json_extract(data, '$.updatedAt') DESC, id ASC "
    "LIMIT 1";
}  // namespace

// json_type gives SQL NULL when "deletedAt" is absent. IS NOT still holds then, where != would
// give NULL and drop the live row.
store::StoreResult<std::optional<std::string>> conversation_of_question(store::Connection& connection,
                                                                         std::string_view ref) {
  VEXA_TRY_ASSIGN(auto stmt, connection.prepare_cached(kConversationOfQuestionSql));
  VEXA_TRY(stmt->bind(1, records::kTutorConversationsKind));
  VEXA_TRY(stmt->bind(2, ref));
  return store::first_row(*stmt, [](store::Statement& s) -> store::StoreResult<std::string> {
    VEXA_TRY_ASSIGN(auto id, s.column_text(0));
    return std::string(id);
  });
}

}  // namespace vexa::tutor::storage
