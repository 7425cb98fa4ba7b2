// The release manifest "/desktop/latest.json" of the maker's download host:
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"signature", "url"}, ...}}
// and the version rule that decides whether a release is newer than the running program.
// Pure functions; any thread.
#pragma once

#include "vexa/base/json.h"
#include "vexa/update/update_error.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::update {

// The platform entry this program installs.
inline constexpr std::string_view kPlatform = "linux-x86_64";

// One release for this platform, as the manifest offers it.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // the package (https only)
  std::string signature;  // base64 of the package's minisign signature file
};

// The release of `manifest` for `platform`; a manifest error when a member is missing or not
// usable (version not a version, no entry for the platform, a URL that is not http(s)).
std::expected<Release, UpdateError> parse_manifest(const json::value& manifest, std::string_view platform = kPlatform);

// "major.minor.patch" (white space around, a "-..." or "+..." suffix dropped; missing parts 0).
// Nothing when a part is not a decimal number or there are more than three.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text);

// True when `candidate` is a higher version than `running` (both readable); never a downgrade
// and never the same version again.
bool is_newer(std::string_view candidate, std::string_view running);

}  // namespace vexa::update
