// Which library folders, decks and practice tests are dead.
//
// Deleting is a soft delete (a deletedAt time), and devices edit offline, so a deletion and
// later edits can cross. A deletion wins only over what happened before it: a deleted folder
// whose contents were updated after the deletion stays alive, and so does a deleted deck whose
// cards were edited after it. Everything under a dead folder is dead. Folder parent cycles
// (possible when two devices move folders into each other) are cut deterministically.
//
// These are the verdicts over items already read; the card engine reads them (vexa-cards,
// storage/library_rows.h). The graph and its memo tables live for one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::records {

struct LibraryLiveness {
  // Each sorted by bytes, without duplicates.
  std::vector<std::string> dead_folders;
  std::vector<std::string> dead_decks;
  std::vector<std::string> dead_quizzes;
};

// One folder, deck or test (kinds libraryFolders, flashcardDecks, aiQuizzes).
struct LibraryItem {
  std::string kind;
  std::string id;
  std::optional<std::string> parent;  // folders: parentId; decks and tests: folderId
  std::optional<std::int64_t> deleted_at;
  std::optional<std::int64_t> updated_at;
};

// The folder forest of one call, with memoised subtree times and liveness.
class LivenessGraph {
 public:
  // Folders in query order; cycles in their parent links are cut here.
  explicit LivenessGraph(const std::vector<const LibraryItem*>& folders);

  // Adds a time contributed by a deck or test whose folderId names `folder` (ignored when it
  // names no folder).
  void contribute(const std::string& folder, std::int64_t time);
  bool has_folder(const std::string& id) const { return index_.contains(id); }

  // Greatest contributed time, child updatedAt (live children) and child subtree time; -1.
  std::int64_t subtree_latest_update(const std::string& id);
  bool is_live(const std::string& id);

 private:
  struct Node {
    const LibraryItem* item;
    std::optional<std::size_t> parent;
    std::vector<std::size_t> children;
    std::vector<std::int64_t> contributed;
    std::optional<std::int64_t> subtree;
    std::optional<bool> live;
  };
  std::int64_t subtree_of(std::size_t n);
  bool live_of(std::size_t n);

  std::vector<Node> nodes_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The verdicts over the items, given each deck's latest update of its not-deleted cards (a deck
// without an entry has none).
LibraryLiveness liveness_of(const std::vector<LibraryItem>& items,
                            const std::unordered_map<std::string, std::int64_t>& latest_card_update);

}  // namespace vexa::records
