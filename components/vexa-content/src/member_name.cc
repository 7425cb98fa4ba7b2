/*
 * Sorts slash-separated member names into kinds by their text alone. classify_member strips a
 * known prefix, safe_file_name takes what follows the last slash, and is_safe_path_segment judges
 * that part. The returned views point into the caller's text, which must outlive them.
 */
#include "vexa/content/member_name.h"

namespace vexa::content {
namespace {

constexpr std::string_view kDataName = "data.json";
constexpr std::string_view kImagesPrefix = "images/";
constexpr std::string_view kHandoutsPrefix = "handouts/";
constexpr std::string_view kHandoutSuffix = ".json";
constexpr std::size_t kMaxSegmentBytes = 200;
// A handout file name must be longer than this (more than a bare ".json").
constexpr std::size_t kMinHandoutNameBytes = 4;

bool is_segment_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

}  // namespace

bool is_safe_path_segment(std::string_view segment) {
  // Refusing a leading dot rules out "." and ".." along with hidden names. A slash fails the byte
  // test below, so an accepted segment cannot span folders.
  if (segment.empty() || segment.size() > kMaxSegmentBytes || segment.front() == '.') return false;
  for (char c : segment) {
    if (!is_segment_byte(c)) return false;
  }
  return true;
}

std::optional<std::string_view> safe_file_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (!is_safe_path_segment(last)) return std::nullopt;
  return last;
}

MemberClass classify_member(std::string_view name) {
  // Tested first, so "images/" is a directory and not a skipped image.
  if (name.ends_with('/')) return {MemberKind::Directory, {}, {}};
  if (name == kDataName) return {MemberKind::Data, {}, {}};
  if (name.starts_with(kImagesPrefix)) {
    const std::string_view rest = name.substr(kImagesPrefix.size());
    // "images/a/b.png" gives the file name "b.png" and the rest "a/b.png".
    if (auto file = safe_file_name(rest)) return {MemberKind::Image, *file, rest};
    return {MemberKind::Skipped, {}, {}};
  }
  if (name.starts_with(kHandoutsPrefix)) {
    const std::string_view rest = name.substr(kHandoutsPrefix.size());
    auto file = safe_file_name(rest);
    if (file && file->size() > kMinHandoutNameBytes && file->ends_with(kHandoutSuffix)) {
      return {MemberKind::Handout, *file, {}};
    }
    return {MemberKind::Skipped, {}, {}};
  }
  return {MemberKind::Skipped, {}, {}};
}

}  // namespace vexa::content
