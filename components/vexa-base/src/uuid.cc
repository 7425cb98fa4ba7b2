/*
 * Turns 16 random bytes into version 4 UUID text. The bytes come either from the caller's
 * generator, so equal generator states give equal ids, or from the kernel through getrandom. Both
 * ways end in uuid_v4_text, which sets the fixed bits itself.
 */
#include "vexa/base/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vexa::base {
namespace {

// The version and variant bits set, then the hyphenated lower-case text.
std::string uuid_v4_text(std::array<std::uint8_t, 16> b) {
  // Byte 6 keeps its low half under a 4 (0xab becomes 0x4b); byte 8 ends up in 80..bf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::string new_uuid_v4(std::mt19937_64& rng) {
  std::array<std::uint8_t, 16> b{};
  const std::uint64_t hi = rng();
  const std::uint64_t lo = rng();
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
    b[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
  }
  return uuid_v4_text(b);
}

std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    // A signal may interrupt the call before any bytes arrive; a short read just advances got.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no random source: no id can be trusted to be new
    got += static_cast<std::size_t>(n);
  }
  return uuid_v4_text(b);
}

}  // namespace vexa::base
