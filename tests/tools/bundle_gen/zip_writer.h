// Zip archives for tests: a small writer of our own that can lie about sizes, and libzip for
// the members our reader must refuse (bzip2, encryption).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::testing {

enum class ZipMethod { Stored, Deflate, Bzip2 };

struct ZipMember {
  std::string name;
  std::string data;
  ZipMethod method = ZipMethod::Deflate;
  // The member's data is this many zero bytes instead of `data`, compressed as a stream so a
  // huge member never sits in memory (own writer only).
  std::uint64_t zero_fill = 0;
  // The uncompressed size written into the headers, when it should differ from the real one
  // (own writer only).
  std::optional<std::uint64_t> declared_size;
  // AES-256 encryption with a fixed password (libzip only).
  bool encrypted = false;
};

// Our own writer: stored and deflated members, local headers followed by the central
// directory; honours zero_fill and declared_size. Not for bzip2 or encrypted members.
std::string write_zip(const std::vector<ZipMember>& members);

// libzip's writer: any method it supports, and encryption. Ignores zero_fill and declared_size.
std::string write_zip_with_libzip(const std::vector<ZipMember>& members);

// write_zip_with_libzip when a member needs bzip2 or encryption, write_zip otherwise.
std::string build_zip(const std::vector<ZipMember>& members);

}  // namespace vexa::testing
