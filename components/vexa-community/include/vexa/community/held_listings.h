// Which community listings the library already holds, and in which version: the rows that adding
// a listing created (folders, decks, tests) name the listing and its version. Deleted rows, and
// rows inside something deleted, do not count. A deck pack is held at the version of its
// oldest deck, so it is up to date only when all of its decks are.
#pragma once

#include "vexa/base/json.h"
#include "vexa/cards/storage/listing_sources.h"
#include "vexa/content/installed_content.h"
#include "vexa/records/liveness.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::community {

inline constexpr std::size_t kMaxHeldListings = 500;

struct HeldListing {
  std::string listing_id;
  std::int64_t version = 0;
  bool operator==(const HeldListing&) const = default;
};

struct HeldListings {
  std::optional<content::ExamSummary> exam;  // the active exam; none when nothing is installed
  std::vector<HeldListing> held;             // ascending by listing id (bytes), at most 500
};

// The rows folded per listing, without the dead ones; sorted and cut to `kMaxHeldListings`.
std::vector<HeldListing> fold_held_listings(const std::vector<cards::ListingSource>& sources,
                                            const records::LibraryLiveness& liveness);

// One read job: the active exam and the held listings.
store::StoreResult<HeldListings> load_held_listings(store::Connection& connection);

// {listing id: version}, in the list's order.
json::object held_json(const std::vector<HeldListing>& held);

}  // namespace vexa::community
