// Asset links of installed exam content.
#include "vexa/bundle/asset_url.h"

#include "vexa/sync/scheme_url.h"

namespace vexa::bundle {

// Only the part after the last slash is kept: key "k1" with path "img/a.png" gives the scheme base
// followed by "/k1/a.png". A path without a slash is used whole.
std::string asset_url(std::string_view exam_key, std::string_view asset_path) {
  const auto slash = asset_path.rfind('/');
  const std::string_view segment =
      slash == std::string_view::npos ? asset_path : asset_path.substr(slash + 1);
  std::string url = sync::scheme_base(sync::kAssetScheme);
  url.reserve(url.size() + exam_key.size() + segment.size() + 2);
  url += '/';
  url += exam_key;
  url += '/';
  url += segment;
  return url;
}

}  // namespace vexa::bundle
