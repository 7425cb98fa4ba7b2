// Sealed files: small files encrypted and authenticated with AES-256-GCM, never half-written.
//
// Format, byte for byte (total size = plaintext size + 35):
//
//   offset 0       7 bytes   magic "VEXAV1" followed by one zero byte
//   offset 7      12 bytes   nonce, fresh random bytes for every sealing
//   offset 19      n bytes   ciphertext (as long as the plaintext)
//   offset 19+n   16 bytes   GCM tag (no associated data)
//
// A file that does not start with the magic (or is shorter than it) is read as plain data: files
// written before sealing existed stay readable. Writes go to a temporary file of their own,
// "<path>.<16 random hex digits>.vtmp" (created new, never through a link, mode 0600), are flushed
// to the device and then renamed over the path, and the folder is flushed, so a crash leaves either
// the old or the new content; a stray ".vtmp" is never read.
//
// The vault holds no state: every call takes the key and the path. Plaintexts come back as
// `SecretBytes`, which wipe themselves. No operation logs, and no error text holds file content.
#pragma once

#include "vexa/vault/secret_bytes.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace vexa::vault {

inline constexpr std::size_t kMagicSize = 7;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = kMagicSize + kNonceSize + kTagSize;  // 35
inline constexpr std::uint8_t kMagic[kMagicSize] = {'V', 'E', 'X', 'A', 'V', '1', 0};
inline constexpr const char* kTempSuffix = ".vtmp";

struct VaultError {
  enum class Kind { TooShort, WrongKey, Io };
  Kind kind = Kind::Io;
  std::error_code io;  // Io only

  static VaultError too_short() { return {Kind::TooShort, {}}; }
  static VaultError wrong_key() { return {Kind::WrongKey, {}}; }
  static VaultError from_io(std::error_code ec) { return {Kind::Io, ec}; }
  bool operator==(const VaultError&) const = default;
};

// "sealed data too short", "sealed data does not open with this key (wrong key or tampered)",
// "io: " + the I/O error's own text.
std::string to_string(const VaultError& error);

using KeyView = std::span<const std::uint8_t, kKeySize>;

// The sealed form of `plaintext` under `key`.
std::vector<std::uint8_t> seal(KeyView key, std::span<const std::uint8_t> plaintext);

// Opens sealed bytes (as `read_sealed` does after reading the file).
std::expected<SecretBytes, VaultError> open_sealed(KeyView key, std::span<const std::uint8_t> content);

// Seals `plaintext` and replaces `path` atomically (parent folders are created). The file is
// created with mode 0600. On failure the target keeps its previous content.
std::expected<void, VaultError> write_sealed(KeyView key, const std::filesystem::path& path,
                                             std::span<const std::uint8_t> plaintext);

// The plaintext of the file at `path` (a missing file is `Io`).
std::expected<SecretBytes, VaultError> read_sealed(KeyView key, const std::filesystem::path& path);

// Empties `folder` (files and sub-folders); the folder itself stays. A missing folder is success.
// A failure to remove one entry is skipped; a failure to list the folder is `Io`.
std::expected<void, VaultError> clear_dir(const std::filesystem::path& folder);

// The sealing object of one key: the key lives on the heap (so moving a Vault never copies it)
// and is wiped when the Vault is destroyed.
class Vault {
 public:
  explicit Vault(KeyView key);
  Vault(Vault&&) noexcept = default;
  Vault& operator=(Vault&&) noexcept = default;

  std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext) const {
    return vault::seal(key(), plaintext);
  }
  std::expected<void, VaultError> write_sealed(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> plaintext) const {
    return vault::write_sealed(key(), path, plaintext);
  }
  std::expected<SecretBytes, VaultError> read_sealed(const std::filesystem::path& path) const {
    return vault::read_sealed(key(), path);
  }

 private:
  KeyView key() const { return key_->bytes(); }
  std::unique_ptr<SecretKey> key_;
};

}  // namespace vexa::vault
