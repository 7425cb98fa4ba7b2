// Large content that must never sit whole in memory, sealed as it streams.
//
// `SealedFileWriter` writes one file in the vault's sealed format (magic, nonce, AES-256-GCM
// ciphertext, tag) piece by piece, so a bundle member of any size costs one small buffer.
//
// `BundleSpool` keeps a downloaded bundle archive on disk while it is verified and installed:
// an unnamed temporary file (removed from its folder as soon as it is opened, so nothing is left
// behind by a crash) sealed under a random key that lives only in memory. The plaintext is cut
// into chunks of kSpoolChunk bytes, each sealed with AES-256-GCM under a nonce made of its index,
// so the archive reader can seek anywhere and every byte read back is authenticated. The SHA-256
// of the plaintext is computed as it is written.
//
// Threads: one writer at a time, then readers one at a time (the download hands the spool to the
// install job); no internal locking.
#pragma once

#include "vexa/vault/secret_bytes.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::content {

class SealedFileWriter {
 public:
  SealedFileWriter(const SealedFileWriter&) = delete;
  SealedFileWriter& operator=(const SealedFileWriter&) = delete;
  ~SealedFileWriter();

  // Creates (or truncates) the file, mode 0600, and writes the magic and a fresh nonce.
  static std::expected<std::unique_ptr<SealedFileWriter>, std::string> create(
      std::span<const std::uint8_t, vault::kKeySize> key, const std::filesystem::path& path);
  bool write(std::span<const std::uint8_t> piece);
  // The same without a buffer of its own: the piece is encrypted where it lies (its bytes are
  // ciphertext afterwards), so a caller streaming many files through one buffer allocates nothing.
  bool write_in_place(std::span<std::uint8_t> piece);
  // Writes the tag and closes the file.
  bool finish();

 private:
  SealedFileWriter() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::size_t kSpoolChunk = 1 << 20;

class BundleSpool {
 public:
  BundleSpool(const BundleSpool&) = delete;
  BundleSpool& operator=(const BundleSpool&) = delete;
  ~BundleSpool();

  // An empty spool in `folder` (created when missing).
  static std::expected<std::unique_ptr<BundleSpool>, std::string> create(const std::filesystem::path& folder);

  // Appends plaintext; false once a write failed (every later call answers false too).
  bool append(std::string_view piece);
  // Seals the last partial chunk and fixes the digest; false when any write failed.
  bool finish();

  std::uint64_t size() const;
  // "sha256:" and 64 lower-case hex digits of the plaintext (after finish).
  const std::string& checksum() const;
  // Reads up to out.size() plaintext bytes at `offset` (fewer only at the end); an error when a
  // chunk cannot be read or does not open.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  BundleSpool() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "sha256:" and the lower-case hex SHA-256 of a file's bytes, read in pieces; none when unreadable.
std::optional<std::string> file_checksum(const std::filesystem::path& path);

}  // namespace vexa::content
