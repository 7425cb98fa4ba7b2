#include "vexa/app/embedded_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexa::app {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedAssets, EveryFileDecompressesToItsExactBytes) {
  const AssetTable& table = embedded_assets();
  fs::path root = table.placeholder ? fs::path(VEXA_ASSET_PLACEHOLDER_DIR) : fs::path(VEXA_ASSET_SOURCE_DIR);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string path = "/" + fs::relative(entry.path(), root).generic_string();
    const EmbeddedAsset* asset = table.find(path);
    ASSERT_NE(asset, nullptr) << path;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream want;
    want << in.rdbuf();
    auto got = decompress_asset(*asset);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_TRUE(*got == want.str()) << path << " differs";
  }
  // The build may have changed dist/ after packing; then the table is stale, not wrong.
  EXPECT_EQ(table.entries.size(), files);
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(table.find("/"), nullptr);
  EXPECT_EQ(table.find("/index"), nullptr);
  EXPECT_TRUE(std::is_sorted(table.entries.begin(), table.entries.end(),
                             [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));
}

TEST(EmbeddedAssets, DamagedStreamIsAnError) {
  const EmbeddedAsset* index = embedded_assets().find("/index.html");
  ASSERT_NE(index, nullptr);
  EmbeddedAsset truncated = *index;
  truncated.size /= 2;
  EXPECT_FALSE(decompress_asset(truncated).has_value());
  EmbeddedAsset wrong_size = *index;
  wrong_size.raw_size += 1;
  EXPECT_FALSE(decompress_asset(wrong_size).has_value());
}

TEST(EmbeddedAssets, HashListSplitsSources) {
  EmbeddedAsset a{"/x.html", nullptr, 0, 0, "sha256-a sha256-b"};
  EXPECT_EQ(csp_hash_list(a), (std::vector<std::string>{"sha256-a", "sha256-b"}));
  EmbeddedAsset none{"/x.html", nullptr, 0, 0, ""};
  EXPECT_TRUE(csp_hash_list(none).empty());
}

}  // namespace
}  // namespace vexa::app
