// The dead sets of the library, with the verdicts of the synced-record rules' liveness
// (`vexa::records::liveness_of`) over the same library items.
//
// The full liveness read takes the latest card update of every deck, which scans every card
// of the library (tens of milliseconds per ten thousand cards on the encrypted store) at
// every grading and every sitting. The verdicts consult a deck's latest card update only when
// the deck itself carries a deletedAt, or when its folder lies under a deleted folder (a
// deleted folder's subtree time). So this reader asks only for those decks, one step each
// through the card mirror's deck index, and gives the verdicts exactly the values they look at:
// the same dead sets at a cost that grows with what was deleted, not with the cards. The items
// themselves come from their small mirrors (storage/indexes.h).
#include "vexa/cards/library.h"

#include "vexa/cards/storage/library_rows.h"
#include "vexa/records/liveness.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vexa::cards {
namespace {

// Folders that lie under a deleted folder (or are one), following the stored parent links.
// Cutting cycles only removes links, so this covers every subtree the verdicts can walk.
std::unordered_set<std::string> folders_under_deleted(const std::vector<records::LibraryItem>& items) {
  std::unordered_map<std::string, const records::LibraryItem*> folders;
  for (const auto& item : items) {
    if (item.kind == records::kLibraryFoldersKind) folders.emplace(item.id, &item);
  }
  std::unordered_map<std::string, bool> memo;
  std::unordered_set<std::string> out;
  for (const auto& [id, folder] : folders) {
    std::vector<std::string> walk;
    std::unordered_set<std::string> on_walk;
    bool under = false;
    std::optional<std::string> at = id;
    while (at) {
      if (auto m = memo.find(*at); m != memo.end()) {
        under = m->second;
        break;
      }
      if (!on_walk.insert(*at).second) break;  // a loop without a deleted folder
      auto f = folders.find(*at);
      if (f == folders.end()) break;
      walk.push_back(*at);
      if (f->second->deleted_at) {
        under = true;
        break;
      }
      at = f->second->parent;
    }
    for (const std::string& w : walk) {
      memo[w] = under;
      if (under) out.insert(w);
    }
  }
  return out;
}

}  // namespace

StoreResult<DeadSets> load_dead_sets(Connection& connection) {
  auto items = read_library_items(connection);
  if (!items) return std::unexpected(std::move(items.error()));
  DeadSets dead;
  const bool any_deleted = std::any_of(items->begin(), items->end(),
                                       [](const records::LibraryItem& item) { return item.deleted_at.has_value(); });
  if (!any_deleted) return dead;

  const std::unordered_set<std::string> under_deleted = folders_under_deleted(*items);
  std::vector<std::string> wanted;
  for (const auto& item : *items) {
    if (item.kind != records::kFlashcardDecksKind) continue;
    if (item.deleted_at || (item.parent && under_deleted.contains(*item.parent))) wanted.push_back(item.id);
  }
  auto latest = latest_card_updates_of_decks(connection, wanted);
  if (!latest) return std::unexpected(std::move(latest.error()));
  const records::LibraryLiveness verdicts = records::liveness_of(*items, *latest);
  dead.folders.insert(verdicts.dead_folders.begin(), verdicts.dead_folders.end());
  dead.decks.insert(verdicts.dead_decks.begin(), verdicts.dead_decks.end());
  dead.quizzes.insert(verdicts.dead_quizzes.begin(), verdicts.dead_quizzes.end());
  return dead;
}

}  // namespace vexa::cards
