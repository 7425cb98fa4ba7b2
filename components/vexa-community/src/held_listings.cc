/*
 * Works out which listings the library holds by folding its rows per listing id.
 * load_held_listings reads the active exam, the liveness lists and the source rows, stopping at
 * the first error, and fold_held_listings then does the rest in memory. Dead rows are dropped
 * before folding, so a listing whose rows are all dead does not appear.
 */
#include "vexa/community/held_listings.h"

#include "vexa/cards/storage/library_rows.h"
#include "vexa/records/kinds.h"

#include <algorithm>
#include <map>

namespace vexa::community {
namespace {

// What is gathered for one listing while its rows are read, in whatever order they come. Both
// versions are kept because a pack row may turn up after ordinary ones.
struct Fold {
  bool pack = false;
  std::optional<std::int64_t> pack_lowest;  // the smallest version among the pack's rows
  std::optional<std::int64_t> highest;      // the greatest version among all rows
};

// Returns a reference into liveness, which must outlive it. Any kind other than folders and decks
// is looked up among the quizzes.
const std::vector<std::string>& dead_of(const records::LibraryLiveness& liveness, std::string_view kind) {
  if (kind == records::kLibraryFoldersKind) return liveness.dead_folders;
  if (kind == records::kFlashcardDecksKind) return liveness.dead_decks;
  return liveness.dead_quizzes;
}

}  // namespace

std::vector<HeldListing> fold_held_listings(const std::vector<cards::ListingSource>& sources,
                                            const records::LibraryLiveness& liveness) {
  std::map<std::string, Fold> folds;  // ordered by bytes
  for (const cards::ListingSource& row : sources) {
    const auto& dead = dead_of(liveness, row.kind);
    // Binary search needs the dead lists sorted ascending; in an unsorted list dead rows could be
    // missed and counted as held.
    if (std::binary_search(dead.begin(), dead.end(), row.id)) continue;
    Fold& fold = folds[row.listing_id];
    if (row.pack) {
      fold.pack = true;
      // Pack rows at versions 3 and 2 give 2. A row without a version marks the pack but does not
      // lower it.
      if (row.version) fold.pack_lowest = std::min(fold.pack_lowest.value_or(*row.version), *row.version);
    }
    if (row.version) fold.highest = std::max(fold.highest.value_or(*row.version), *row.version);
  }
  std::vector<HeldListing> held;
  held.reserve(std::min(folds.size(), kMaxHeldListings));
  for (const auto& [listing, fold] : folds) {
    // The map runs in byte order, so the cut keeps the 500 smallest ids and the result needs no
    // sorting.
    if (held.size() == kMaxHeldListings) break;
    // A pack whose pack rows all lack a version is held at 0, even if another row of the listing
    // has one.
    held.push_back(HeldListing{listing, (fold.pack ? fold.pack_lowest : fold.highest).value_or(0)});
  }
  return held;
}

store::StoreResult<HeldListings> load_held_listings(store::Connection& connection) {
  auto exam = content::resolve_active_exam(connection, std::nullopt);
  if (!exam) return std::unexpected(std::move(exam.error()));
  auto liveness = cards::library_liveness(connection);
  if (!liveness) return std::unexpected(std::move(liveness.error()));
  auto sources = cards::read_listing_sources(connection);
  if (!sources) return std::unexpected(std::move(sources.error()));
  return HeldListings{std::move(*exam), fold_held_listings(*sources, *liveness)};
}

json::object held_json(const std::vector<HeldListing>& held) {
  json::object out;
  out.reserve(held.size());
  for (const HeldListing& h : held) out[h.listing_id] = h.version;
  return out;
}

}  // namespace vexa::community
