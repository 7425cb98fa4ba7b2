// The dead sets come from the synced-record rules' library liveness; this adapter turns its
// sorted lists into lookup sets and its error into the store's.
#include "vexa/study/library.h"

#include "vexa/sync/liveness.h"

namespace vexa::study {

StoreResult<DeadSets> load_dead_sets(Connection& connection) {
  auto liveness = sync::library_liveness(connection.raw());
  if (!liveness) return std::unexpected(StoreError::conversion(std::move(liveness.error())));
  DeadSets dead;
  dead.folders.insert(liveness->dead_folders.begin(), liveness->dead_folders.end());
  dead.decks.insert(liveness->dead_decks.begin(), liveness->dead_decks.end());
  dead.quizzes.insert(liveness->dead_quizzes.begin(), liveness->dead_quizzes.end());
  return dead;
}

}  // namespace vexa::study
