/*
 * Turns stored folder rows into a list that can be drawn as a forest: a parent link that survives
 * points to another listed folder of the same kind, and no chain of links loops. load_folder_tree
 * reads the live rows, passes the bare links to resolve_folder_parents, then drops links between
 * kinds and sorts by name. folder_json writes one node of that result.
 */
#include "vexa/cards/folders.h"

#include "vexa/records/dart_time.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"

#include <algorithm>
#include <unordered_set>

namespace vexa::cards {

std::unordered_map<std::string, std::optional<std::string>> resolve_folder_parents(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& folders) {
  std::unordered_map<std::string, std::optional<std::string>> kept;
  kept.reserve(folders.size());
  // Every id goes in first without a parent, so the next loop can accept a parent that is listed
  // after its child.
  for (const auto& [id, parent] : folders) kept.emplace(id, std::nullopt);
  for (const auto& [id, parent] : folders) {
    if (parent && *parent != id && kept.contains(*parent)) kept[id] = parent;
  }
  std::vector<std::string> ids;
  ids.reserve(kept.size());
  for (const auto& entry : kept) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());

  std::unordered_set<std::string> finished;
  std::unordered_map<std::string, std::size_t> on_walk;
  std::vector<std::string> walk;
  for (const std::string& start : ids) {
    if (finished.contains(start)) continue;
    walk.clear();
    on_walk.clear();
    std::optional<std::string> at = start;
    while (at && !finished.contains(*at)) {
      if (auto hit = on_walk.find(*at); hit != on_walk.end()) {
        // Only the looping part of the walk loses its parents. With a under b, b under c and c
        // under b, the walk is a, b, c and the hit is index 1: b and c become roots, a stays under
        // b.
        for (std::size_t k = hit->second; k < walk.size(); ++k) kept[walk[k]].reset();
        break;
      }
      on_walk.emplace(*at, walk.size());
      walk.push_back(*at);
      at = kept[*at];
    }
    for (const std::string& f : walk) finished.insert(f);
  }
  return kept;
}

StoreResult<std::vector<FolderNode>> load_folder_tree(Connection& connection, const DeadSets& dead) {
  auto rows = load_live_library_rows(connection, records::kLibraryFoldersKind, dead);
  if (!rows) return std::unexpected(rows.error());
  std::vector<FolderNode> nodes;
  std::vector<std::pair<std::string, std::optional<std::string>>> links;
  for (const auto& [id, data] : *rows) {
    std::string kind = std::string(base::json_text(data.if_contains("kind")).value_or(""));
    // A folder of another kind is left out before the links are gathered, so its children become
    // roots.
    if (kind != "test" && kind != "deck") continue;
    FolderNode node;
    node.id = id;
    node.kind = std::move(kind);
    node.name = std::string(base::json_text(data.if_contains("name")).value_or(""));
    auto parent = data.find("parentId");
    if (parent != data.end() && parent->value().is_string()) {
      node.parent_id = std::string(parent->value().get_string());
    }
    node.created_at = records::time_member(data, "createdAt").value_or(0);
    links.emplace_back(node.id, node.parent_id);
    nodes.push_back(std::move(node));
  }
  const auto kept = resolve_folder_parents(links);
  std::unordered_map<std::string_view, std::string_view> kind_of;
  // The views point into nodes, which must not grow or be reordered while kind_of is read.
  for (const FolderNode& node : nodes) kind_of.emplace(node.id, node.kind);
  for (FolderNode& node : nodes) {
    const auto& parent = kept.at(node.id);
    if (parent && kind_of.at(*parent) == node.kind) {
      node.parent_id = parent;
    } else {
      node.parent_id.reset();
    }
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(nodes.size());
  // Names are lowered once per folder instead of in each comparison; the stable sort keeps equal
  // names in row order.
  for (std::size_t i = 0; i < nodes.size(); ++i) keys.emplace_back(base::to_lower_full(nodes[i].name), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FolderNode> sorted;
  sorted.reserve(nodes.size());
  for (const auto& key : keys) sorted.push_back(std::move(nodes[key.second]));
  return sorted;
}

json::object folder_json(const FolderNode& folder) {
  json::object o;
  o["id"] = folder.id;
  if (folder.parent_id) {
    o["parentId"] = *folder.parent_id;
  } else {
    o["parentId"] = nullptr;
  }
  o["kind"] = folder.kind;
  o["name"] = folder.name;
  o["createdAt"] = folder.created_at;
  return o;
}

}  // namespace vexa::cards
