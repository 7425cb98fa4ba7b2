#include "vexa/tutor/storage/conversations.h"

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

store::StoreResult<std::optional<std::string>> conversation_of_question(store::Connection& connection,
                                                                         std::string_view ref) {
  auto stmt = connection.prepare_cached(kConversationOfQuestionSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind(1, records::kTutorConversationsKind); !b) return std::unexpected(b.error());
  if (auto b = (*stmt)->bind(2, ref); !b) return std::unexpected(b.error());
  return store::first_row(**stmt, [](store::Statement& s) -> store::StoreResult<std::string> {
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    return std::string(*id);
  });
}

}  // namespace vexa::tutor::storage
