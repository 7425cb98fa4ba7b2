// The built web UI compiled into the program: one Brotli stream per file of dist/, looked up
// by exact path ("/index.html"). The table is generated at build time by vexa_asset_pack and
// sorted by path; every entry decompresses to exactly the bytes of its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::app {

struct EmbeddedAsset {
  std::string_view path;
  const std::uint8_t* data;  // one Brotli stream
  std::size_t size;
  std::size_t raw_size;
  std::string_view csp_hashes;  // space-separated 'sha256-...' sources of inline scripts and styles
  std::string_view sha256;      // hex SHA-256 of the file's bytes, as packed
};

struct AssetTable {
  std::span<const EmbeddedAsset> entries;  // sorted by path
  bool placeholder = false;                // no built UI was found; a stand-in page is embedded

  const EmbeddedAsset* find(std::string_view path) const;
};

// The table compiled into this program.
const AssetTable& embedded_assets();

// The bytes of one entry; an error when the stream is damaged or has the wrong length.
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

// The entry's inline-content hashes as a list.
std::vector<std::string> csp_hash_list(const EmbeddedAsset& asset);

}  // namespace vexa::app
