// Unpacking an update package: a gzip-compressed tar archive of the program's files.
//
// Only regular files and folders are taken (pax and GNU long-name headers are read for their
// names); links, devices and any member whose name is absolute or holds a ".." segment refuse
// the whole package. Files are created new (never over an existing file, never through a link)
// below `target`, executable when any execute bit is set in the archive. Blocking.
#pragma once

#include "vexa/update/update_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>

namespace vexa::update {

inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;
inline constexpr std::size_t kMaxMembers = 100'000;

// `target` must exist and be empty. On failure it may hold part of the package: the caller
// removes it.
std::expected<void, UpdateError> unpack_package(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace vexa::update
