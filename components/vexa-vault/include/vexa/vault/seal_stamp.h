// What tells one sealing of a file from every other: its nonce (fresh random bytes for every
// sealing), its tag and its size. Two reads of a path that give equal stamps read the same sealed
// bytes, so a reader may keep what it made of the plaintext until the stamp changes.
#pragma once

#include "vexa/vault/sealed_file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace vexa::vault {

struct SealStamp {
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::array<std::uint8_t, kTagSize> tag{};
  std::uint64_t size = 0;
  bool operator==(const SealStamp&) const = default;
};

// The stamp of sealed bytes; none when they are not in the sealed format (no magic, too short).
std::optional<SealStamp> seal_stamp(std::span<const std::uint8_t> content);

// The stamp of the sealed file at `path`, from its first and last bytes only; none when the file
// is missing, unreadable or not in the sealed format.
std::optional<SealStamp> read_seal_stamp(const std::filesystem::path& path);

}  // namespace vexa::vault
