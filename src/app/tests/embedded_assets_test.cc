/*
 * Checks the packed asset table from two sides. The first test needs only the table: it unpacks
 * each entry and compares length and SHA-256 with the values stored beside it. The second walks
 * the folder on disk and looks each file up by path, skipping if the folder has changed since
 * packing. The rest feed altered or hand-made entries to the decompressor and the hash-list
 * splitter.
 */
#include "vexa/app/embedded_assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexa::app {
namespace {

namespace fs = std::filesystem;

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  static const char* digits = "0123456789abcdef";
  // High half of the byte first, so 0x3a becomes "3a".
  for (unsigned i = 0; i < len; ++i) {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

TEST(EmbeddedAssets, EveryEntryDecompressesToThePackedBytes) {
  const AssetTable& table = embedded_assets();
  ASSERT_FALSE(table.entries.empty());
  for (const EmbeddedAsset& a : table.entries) {
    auto got = decompress_asset(a);
    // Stops here on failure, because the next lines dereference the result.
    ASSERT_TRUE(got.has_value()) << a.path;
    EXPECT_EQ(got->size(), a.raw_size) << a.path;
    EXPECT_EQ(sha256_hex(*got), a.sha256) << a.path;
  }
}

// Against the folder itself: only meaningful while dist/ is the one that was packed (the UI
// may be rebuilt between this program's build and its test run).
TEST(EmbeddedAssets, EveryFileDecompressesToItsExactBytes) {
  const AssetTable& table = embedded_assets();
  fs::path root = table.placeholder ? fs::path(VEXA_ASSET_PLACEHOLDER_DIR) : fs::path(VEXA_ASSET_SOURCE_DIR);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Table keys start with a slash and use forward slashes: js/a.js under the root is looked up
    // as "/js/a.js".
    std::string path = "/" + fs::relative(entry.path(), root).generic_string();
    const EmbeddedAsset* asset = table.find(path);
    // A skip returns from the whole test, so the checks after the loop do not run either.
    if (asset == nullptr) GTEST_SKIP() << path << " was added to " << root << " after the table was packed";
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream want;
    want << in.rdbuf();
    if (sha256_hex(want.str()) != asset->sha256) GTEST_SKIP() << path << " changed after the table was packed";
    auto got = decompress_asset(*asset);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_TRUE(*got == want.str()) << path << " differs";
  }
  // The loop found an entry for each file; equal counts also rule out entries without a file.
  EXPECT_EQ(table.entries.size(), files);
  ASSERT_NE(table.find("/index.html"), nullptr);
  // Lookup is by exact path, with no directory index or implied extension.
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
  // The stream is whole here; only the declared length is one byte too long.
  EmbeddedAsset wrong_size = *index;
  wrong_size.raw_size += 1;
  EXPECT_FALSE(decompress_asset(wrong_size).has_value());
}

TEST(EmbeddedAssets, HashListSplitsSources) {
  EmbeddedAsset a{"/x.html", nullptr, 0, 0, "sha256-a sha256-b", ""};
  EXPECT_EQ(csp_hash_list(a), (std::vector<std::string>{"sha256-a", "sha256-b"}));
  // An empty string must give an empty list, not one empty source.
  EmbeddedAsset none{"/x.html", nullptr, 0, 0, "", ""};
  EXPECT_TRUE(csp_hash_list(none).empty());
}

}  // namespace
}  // namespace vexa::app
