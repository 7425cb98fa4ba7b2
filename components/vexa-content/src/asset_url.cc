// Asset links of installed exam content.
#include "vexa/content/asset_url.h"

#include "vexa/base/scheme_url.h"

namespace vexa::content {

// Only the last segment of the path is kept, so the version folder drops out: key "abc" and path
// "abc/v3/x.png" give the scheme base followed by "/abc/x.png".
std::string asset_url(std::string_view exam_key, std::string_view asset_path) {
  const auto slash = asset_path.rfind('/');
  const std::string_view segment =
      slash == std::string_view::npos ? asset_path : asset_path.substr(slash + 1);
  std::string url = base::scheme_base(base::kAssetScheme);
  url.reserve(url.size() + exam_key.size() + segment.size() + 2);
  url += '/';
  url += exam_key;
  url += '/';
  url += segment;
  return url;
}

}  // namespace vexa::content
