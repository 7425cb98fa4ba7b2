// Member names of a bundle archive: which members are kept, and under which file name.
//
// Names are compared byte for byte (case matters). Only the last '/'-separated component of
// a kept member's name is ever used as a file name, and only when it is a safe path segment,
// so no member can name a folder, a parent folder or a hidden file in the content store.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexa::content {

// A member whose declared uncompressed size is above this fails with "entry too large".
inline constexpr std::uint64_t kMaxEntryBytes = 268'435'456;  // 256 MiB
// The declared sizes of all members read so far above this fail with "bundle too large".
inline constexpr std::uint64_t kMaxBundleBytes = 2'147'483'648;  // 2 GiB

// 1 to 200 bytes of A-Z a-z 0-9 '-' '_' '.', not beginning with '.'. Every path inside the
// content store is built only from such segments.
bool is_safe_path_segment(std::string_view segment);

// The last '/'-separated component of name when it is a safe path segment, else nothing.
std::optional<std::string_view> safe_file_name(std::string_view name);

enum class MemberKind {
  Directory,  // ends in "/": skipped
  Data,       // exactly "data.json" at the archive root
  Image,      // under "images/" with a safe last component: kept
  Handout,    // under "handouts/" with a safe last component ending in ".json": kept
  Skipped,    // anything else, including unsafe image and handout names
};

struct MemberClass {
  MemberKind kind = MemberKind::Skipped;
  std::string_view file;  // Image, Handout: the stored file name (a view into the name)
  std::string_view rel;   // Image: the name after "images/" (the image map's key); else empty
};

MemberClass classify_member(std::string_view name);

}  // namespace vexa::content
