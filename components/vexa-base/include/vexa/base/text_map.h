// A hash map keyed by owned texts that is looked up by views: a reader that walks many rows finds
// its entry from a view into the current row and copies the key only when it adds one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vexa::base {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

}  // namespace vexa::base
