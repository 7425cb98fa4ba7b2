// The origins under which the window's local URI schemes are addressed.
//
// WebKitGTK routes only "<scheme>://localhost/..." to a custom scheme handler (never the
// "http://<scheme>.localhost/" form other web views use), so every link the native side hands
// to the page for installed assets or the user's pictures is built from this one base.
#pragma once

#include <string>
#include <string_view>

namespace vexa::base {

inline constexpr std::string_view kAssetScheme = "vexa-asset";
inline constexpr std::string_view kBlobScheme = "vexa-blob";

// "<scheme>://localhost", without a trailing slash.
inline std::string scheme_base(std::string_view scheme) {
  std::string base(scheme);
  base += "://localhost";
  return base;
}

}  // namespace vexa::base
