#include "vexa/records/liveness.h"

#include "vexa/records/canonical.h"
#include "vexa/records/kinds.h"

#include <algorithm>

namespace vexa::records {
namespace {

std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

LivenessGraph::LivenessGraph(const std::vector<const LibraryItem*>& folders) {
  nodes_.reserve(folders.size());
  for (const LibraryItem* f : folders) {
    if (index_.emplace(f->id, nodes_.size()).second) nodes_.push_back(Node{f, {}, {}, {}, {}, {}});
  }
  for (Node& node : nodes_) {
    if (node.item->parent) {
      auto it = index_.find(*node.item->parent);
      if (it != index_.end()) node.parent = it->second;
    }
  }
  // Cut cycles: walk up from each folder; when the walk meets a folder already on it, the
  // member of that loop with the greatest updatedAt (then the greater id in UTF-16 order)
  // loses its parent. The choice depends only on the loop, never on where the walk began.
  // Every folder a finished walk passed leads to a root afterwards, so a later walk that
  // reaches one can stop there: each folder is walked over once.
  std::vector<bool> settled(nodes_.size(), false);
  std::unordered_map<std::size_t, std::size_t> position;
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < nodes_.size(); ++start) {
    path.clear();
    position.clear();
    std::optional<std::size_t> at = start;
    while (at && !settled[*at]) {
      auto seen = position.find(*at);
      if (seen != position.end()) {
        std::size_t loser = path[seen->second];
        for (std::size_t k = seen->second + 1; k < path.size(); ++k) {
          const std::size_t c = path[k];
          const std::int64_t tc = nodes_[c].item->updated_at.value_or(-1);
          const std::int64_t tl = nodes_[loser].item->updated_at.value_or(-1);
          if (tc > tl || (tc == tl && dart_compare(nodes_[c].item->id, nodes_[loser].item->id) > 0)) {
            loser = c;
          }
        }
        nodes_[loser].parent.reset();
        break;
      }
      position.emplace(*at, path.size());
      path.push_back(*at);
      at = nodes_[*at].parent;
    }
    for (std::size_t folder : path) settled[folder] = true;
  }
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    if (nodes_[n].parent) nodes_[*nodes_[n].parent].children.push_back(n);
  }
}

void LivenessGraph::contribute(const std::string& folder, std::int64_t time) {
  auto it = index_.find(folder);
  if (it != index_.end()) nodes_[it->second].contributed.push_back(time);
}

std::int64_t LivenessGraph::subtree_latest_update(const std::string& id) {
  return subtree_of(index_.at(id));
}

bool LivenessGraph::is_live(const std::string& id) { return live_of(index_.at(id)); }

// Both walks use explicit stacks: a folder chain as deep as a user (or a faulty peer) makes it
// must not be able to exhaust the thread's stack.
std::int64_t LivenessGraph::subtree_of(std::size_t n) {
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // (folder, next child to visit)
  stack.emplace_back(n, 0);
  while (!stack.empty()) {
    auto& [folder, next] = stack.back();
    Node& node = nodes_[folder];
    if (node.subtree) {
      stack.pop_back();
      continue;
    }
    if (next < node.children.size()) {
      const std::size_t child = node.children[next++];
      if (!nodes_[child].subtree) stack.emplace_back(child, 0);
      continue;
    }
    std::int64_t latest = -1;
    for (std::int64_t t : node.contributed) latest = std::max(latest, t);
    for (std::size_t child : node.children) {
      const LibraryItem& c = *nodes_[child].item;
      if (!c.deleted_at) latest = std::max(latest, c.updated_at.value_or(-1));
      latest = std::max(latest, *nodes_[child].subtree);
    }
    node.subtree = latest;
    stack.pop_back();
  }
  return *nodes_[n].subtree;
}

bool LivenessGraph::live_of(std::size_t n) {
  // Walk up until a folder whose verdict is known or decided by itself; every folder passed on
  // the way shares that verdict.
  std::vector<std::size_t> chain;
  bool live = true;
  std::size_t at = n;
  while (true) {
    Node& node = nodes_[at];
    if (node.live) {
      live = *node.live;
      break;
    }
    const LibraryItem& f = *node.item;
    if (f.deleted_at && *f.deleted_at >= subtree_of(at)) {
      node.live = false;
      live = false;
      break;
    }
    chain.push_back(at);
    if (!node.parent) {
      live = true;
      break;
    }
    at = *node.parent;
  }
  for (std::size_t folder : chain) nodes_[folder].live = live;
  return live;
}

LibraryLiveness liveness_of(const std::vector<LibraryItem>& items,
                            const std::unordered_map<std::string, std::int64_t>& latest_card_update) {
  LibraryLiveness out;
  std::vector<const LibraryItem*> folders, decks, tests;
  for (const LibraryItem& item : items) {
    if (item.kind == kLibraryFoldersKind) folders.push_back(&item);
    else if (item.kind == kFlashcardDecksKind) decks.push_back(&item);
    else if (item.kind == kAiQuizzesKind) tests.push_back(&item);
  }
  LivenessGraph graph(folders);
  auto card_update = [&](const LibraryItem& deck) -> std::int64_t {
    auto it = latest_card_update.find(deck.id);
    return it == latest_card_update.end() ? -1 : it->second;
  };
  for (const LibraryItem* deck : decks) {
    if (!deck->parent) continue;
    const std::int64_t own = deck->deleted_at ? -1 : deck->updated_at.value_or(-1);
    graph.contribute(*deck->parent, std::max(card_update(*deck), own));
  }
  for (const LibraryItem* test : tests) {
    if (!test->parent) continue;
    graph.contribute(*test->parent, test->deleted_at ? -1 : test->updated_at.value_or(-1));
  }
  auto in_dead_folder = [&](const LibraryItem& item) {
    return item.parent && graph.has_folder(*item.parent) && !graph.is_live(*item.parent);
  };
  for (const LibraryItem* f : folders) {
    if (!graph.is_live(f->id)) out.dead_folders.push_back(f->id);
  }
  for (const LibraryItem* deck : decks) {
    const bool deleted = deck->deleted_at && *deck->deleted_at >= card_update(*deck);
    if (deleted || in_dead_folder(*deck)) out.dead_decks.push_back(deck->id);
  }
  for (const LibraryItem* test : tests) {
    if (test->deleted_at || in_dead_folder(*test)) out.dead_quizzes.push_back(test->id);
  }
  out.dead_folders = sorted_unique(std::move(out.dead_folders));
  out.dead_decks = sorted_unique(std::move(out.dead_decks));
  out.dead_quizzes = sorted_unique(std::move(out.dead_quizzes));
  return out;
}

}  // namespace vexa::records
