/*
 * Checks that deleting a folder reaches everything nested below it, and that a newer update deep
 * in the tree keeps its folders alive.
 */
#include "vexa/records/liveness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::records {
namespace {

TEST(LivenessGraph, DeepChainsNeedNoDeepRecursion) {
  constexpr int kDepth = 200000;
  std::vector<LibraryItem> items;
  items.reserve(kDepth);
  // Each folder names the previous one as parent. Only f0 is deleted, at 100, and no update is
  // later than 50, so nothing revives the chain.
  for (int i = 0; i < kDepth; ++i) {
    items.push_back({"libraryFolders", "f" + std::to_string(i),
                     i ? std::optional<std::string>("f" + std::to_string(i - 1)) : std::nullopt,
                     i == 0 ? std::optional<std::int64_t>(100) : std::nullopt, 50});
  }
  auto r = liveness_of(items, {});
  EXPECT_EQ(r.dead_folders.size(), static_cast<std::size_t>(kDepth));  // all under the deleted root
}

TEST(LivenessGraph, SubtreeTimesAreMemoised) {
  std::vector<LibraryItem> items = {{"libraryFolders", "A", {}, 10, 1},
                                    {"libraryFolders", "B", "A", {}, 20},
                                    {"libraryFolders", "C", "B", {}, 30}};
  // These pointers refer into items, which must not grow or go away while the graph is used.
  std::vector<const LibraryItem*> folders = {&items[0], &items[1], &items[2]};
  LivenessGraph graph(folders);
  // The 40 given to C outranks its own 30 and climbs through B to A, past A's deletion at 10, so C
  // is live.
  graph.contribute("C", 40);
  EXPECT_EQ(graph.subtree_latest_update("A"), 40);
  EXPECT_EQ(graph.subtree_latest_update("C"), 40);
  EXPECT_TRUE(graph.is_live("C"));
}

}  // namespace
}  // namespace vexa::records
