// Library rows that came from a community listing: the folders, decks and tests that adding a
// listing created carry the listing's id, the listing version they were made from and, for the
// decks of a deck pack, the pack's key. Runs inside the caller's store job and only reads.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::cards {

struct ListingSource {
  std::string kind;        // libraryFolders, flashcardDecks or aiQuizzes
  std::string id;
  std::string listing_id;  // sourceListingId (rows where it is not a JSON text are not read)
  // sourceVersion when it is a JSON number, truncated toward zero and saturated; none for any
  // other value and for non-finite numbers.
  std::optional<std::int64_t> version;
  bool pack = false;       // sourcePackKey is present and not null
};

store::StoreResult<std::vector<ListingSource>> read_listing_sources(store::Connection& connection);

}  // namespace vexa::cards
