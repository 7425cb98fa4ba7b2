/*
 * Turns a manifest already read as JSON into a Release, and compares version numbers.
 * parse_manifest stops at the first required member it cannot use and reports a manifest error;
 * its version has to pass parse_version, the same reader is_newer applies to both of its sides.
 * Nothing here keeps state between calls.
 */
#include "vexa/update/manifest.h"

#include "vexa/base/json_access.h"

#include <charconv>

namespace vexa::update {

namespace {

std::unexpected<UpdateError> bad(std::string text) { return std::unexpected(UpdateError{UpdateError::Kind::manifest, std::move(text)}); }

std::optional<std::string> text_member(const json::value& v, std::string_view key) {
  auto t = base::json_text(base::json_member(v, key));
  if (!t) return std::nullopt;
  return std::string(*t);
}

}  // namespace

std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t b = text.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return std::nullopt;
  text = text.substr(b, text.find_last_not_of(kSpace) - b + 1);
  text = text.substr(0, text.find_first_of("-+"));
  std::array<std::uint64_t, 3> parts{};
  std::size_t n = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (n == parts.size() || piece.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[n]);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    ++n;
    if (dot == std::string_view::npos) break;
    text = text.substr(dot + 1);
  }
  return parts;
}

bool is_newer(std::string_view candidate, std::string_view running) {
  auto c = parse_version(candidate);
  auto r = parse_version(running);
  // Arrays compare number by number from the major part on, so 1.10.0 beats 1.9.3. Suffixes carry
  // no weight: 1.4.0 is not newer than 1.4.0-rc1. An unreadable side gives false.
  return c && r && *c > *r;
}

std::expected<Release, UpdateError> parse_manifest(const json::value& manifest, std::string_view platform) {
  if (!manifest.is_object()) return bad("not an object");
  Release r;
  auto version = text_member(manifest, "version");
  if (!version || !parse_version(*version)) return bad("no version");
  r.version = *version;
  // The one optional member: its absence is no error.
  r.notes = text_member(manifest, "notes");
  const json::value* platforms = base::json_member(manifest, "platforms");
  const json::value* entry = platforms == nullptr ? nullptr : base::json_member(*platforms, platform);
  if (entry == nullptr) return bad("no package for " + std::string(platform));
  auto url = text_member(*entry, "url");
  auto signature = text_member(*entry, "signature");
  if (!url || !url->starts_with("https://")) return bad("no https package URL");
  if (!signature || signature->empty()) return bad("no signature");
  r.url = *url;
  r.signature = *signature;
  return r;
}

}  // namespace vexa::update
