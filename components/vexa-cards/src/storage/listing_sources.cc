/*
 * Collects the library folders, decks and tests that carry a text sourceListingId, in one SQL pass
 * over the rows table. The query filters and types the values, and the row callback copies them by
 * position into a ListingSource. The SELECT order and the column numbers 0 to 4 must therefore
 * change together. A failed prepare or read returns its error, without the sources gathered so
 * far.
 */
#include "vexa/cards/storage/listing_sources.h"

#include "vexa/store/column_reads.h"
#include "vexa/store/statement_helpers.h"

namespace vexa::cards {
namespace {

// json_extract reads a JSON true as 1: only numbers count as versions.
constexpr std::string_view kListingSourcesSql =
    "SELECT kind, id, json_extract(data, '$.sourceListingId'), CASE WHEN json_type(data, '$.sourceVersion') IN "
    "('integer', 'real') THEN json_extract(data, '$.sourceVersion') END, COALESCE(json_type(data, "
    "'$.sourcePackKey'), 'null') <> 'null' FROM rows WHERE kind IN ('libraryFolders', 'flashcardDecks', "
    "'aiQuizzes') AND json_type(data, '$.sourceListingId') = 'text'";

}  // namespace

store::StoreResult<std::vector<ListingSource>> read_listing_sources(store::Connection& connection) {
  auto stmt = connection.prepare(kListingSourcesSql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<ListingSource> sources;
  auto read = store::for_each_row(*stmt, [&](store::Statement& s) -> store::StoreResult<void> {
    ListingSource source;
    source.kind = store::column_text_only(s, 0).value_or(std::string());
    source.id = store::column_as_text(s, 1).value_or(std::string());
    source.listing_id = store::column_text_only(s, 2).value_or(std::string());
    source.version = store::column_finite_number(s, 3);
    // The SQL comparison gives 0 for a missing or JSON null sourcePackKey and 1 for a value of
    // another type.
    source.pack = store::column_integer_only(s, 4).value_or(0) != 0;
    sources.push_back(std::move(source));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return sources;
}

}  // namespace vexa::cards
