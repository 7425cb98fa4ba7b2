#include "vexa/app/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace vexa::app {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == entries.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(asset.size, asset.data, &size,
                                                  reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size) {
    return std::unexpected("damaged asset " + std::string(asset.path));
  }
  return out;
}

std::vector<std::string> csp_hash_list(const EmbeddedAsset& asset) {
  std::vector<std::string> out;
  std::string_view s = asset.csp_hashes;
  while (!s.empty()) {
    std::size_t sp = s.find(' ');
    out.emplace_back(s.substr(0, sp));
    if (sp == std::string_view::npos) break;
    s.remove_prefix(sp + 1);
  }
  return out;
}

}  // namespace vexa::app
