// The library folder tree: the live libraryFolders rows turned into a clean list in which
// every parent link is usable.
//
// Folder rows arrive from several devices and merge row by row, so a stored parentId can name
// nothing, the folder itself, a folder of the other kind, or run round in a loop. After
// resolution each folder sits either at the top level or under a live folder of its own kind,
// and no chain of parents loops: exactly the folders that lie on a loop lose their parents,
// whatever order they are visited in. Linear time in the number of folders plus the sort; no
// recursion and no depth limit.
#pragma once

#include "vexa/cards/library.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexa::cards {

struct FolderNode {
  std::string id;
  std::string kind;  // "test" or "deck"
  std::string name;
  std::optional<std::string> parent_id;  // the effective parent; absent at the top level
  std::int64_t created_at = 0;
};

// Each id mapped to its kept parent: the stored one when it names another folder of the list
// and no loop runs through the folder. Pure.
std::unordered_map<std::string, std::optional<std::string>> resolve_folder_parents(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& folders);

// The live folders of both kinds, sorted by name without regard to case (full Unicode
// lower-case mapping, then bytes; ties keep ascending id).
StoreResult<std::vector<FolderNode>> load_folder_tree(Connection& connection, const DeadSets& dead);

// {"id", "parentId" (string or null), "kind", "name", "createdAt"}.
json::object folder_json(const FolderNode& folder);

}  // namespace vexa::cards
