// The address under which the "vexa-asset" scheme serves an installed asset to the web view.
//
// "vexa-asset://localhost/<exam key>/<last '/'-separated segment of the path>" (the whole path
// when it holds no '/', an empty segment when it ends with '/'). The file's existence is not
// checked; the scheme handler resolves the segment inside the exam's content folder. Pure.
#pragma once

#include <string>
#include <string_view>

namespace vexa::content {

std::string asset_url(std::string_view exam_key, std::string_view asset_path);

}  // namespace vexa::content
