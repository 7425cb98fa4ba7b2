// SecretStore: the application's secrets, one sealed file per secret under one master key.
//
// Layout: "<data folder>/secrets/<name>.sealed", each sealed (vexa-vault) under the 32-byte master
// key, beside the canary ".secrets_canary" that proves the master key still fits the files. The
// master key lives in the operating system's credential store (entry "master-key-v2" of the
// service "dev.brightfen.vexa.desktop") as 64 lower-case hex digits.
//
// Invariants: a `SecretStore` is immutable once opened and holds no locks; every operation is a
// file read, a file removal or an atomic replace, so one store is shared (by reference count) by
// every user and may be called from any thread. The master key lives on the heap inside the vault
// and is wiped when the store is destroyed. Secret values come back as wiping buffers; no error
// or log holds a value.
//
// A secret name is 1 to 128 bytes of A-Z a-z 0-9 "." "_" "-" and does not begin with "." (so "."
// and ".." and hidden files such as the canary are never secrets); any other name fails every
// operation with `Malformed` "secret name" before a file is touched.
#pragma once

#include "vexa/account/credential_store.h"
#include "vexa/account/secret_error.h"
#include "vexa/vault/sealed_file.h"
#include "vexa/vault/secret_bytes.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace vexa::account {

inline constexpr std::string_view kBundleIdentifier = "dev.brightfen.vexa.desktop";
inline constexpr std::string_view kMasterKeyEntry = "master-key-v2";
inline constexpr std::string_view kLegacyMasterKeyEntry = "master-key";
inline constexpr std::string_view kSecretsFolder = "secrets";
inline constexpr std::string_view kCanaryFile = ".secrets_canary";
// A secrets folder whose canary another key sealed is moved aside as
// "secrets.unreadable-<unix seconds>" (never over an earlier one), not deleted; only the newest
// such folder is kept, and a folder holding nothing but its canary is emptied instead.
inline constexpr std::string_view kSetAsideInfix = ".unreadable-";
inline constexpr std::string_view kSecretSuffix = ".sealed";
inline constexpr std::size_t kMaxSecretNameLength = 128;

// The result of `load_or_create_key`.
struct LoadedKey {
  vault::SecretKey key;
  bool created = false;
};

class SecretStore {
 public:
  // The store over `folder` with `master_key` (copied; the caller wipes its own copy).
  SecretStore(std::filesystem::path folder, vault::KeyView master_key);
  SecretStore(SecretStore&&) noexcept = default;
  SecretStore& operator=(SecretStore&&) noexcept = default;

  const std::filesystem::path& folder() const noexcept { return folder_; }

  // "<folder>/<name>.sealed", or Malformed "secret name".
  std::expected<std::filesystem::path, SecretError> secret_path(std::string_view name) const;

  // The secret's bytes; nothing when its file does not exist. A file sealed under another key is
  // Vault WrongKey; a file that is not sealed at all is returned as stored.
  std::expected<std::optional<vault::SecretBytes>, SecretError> read_secret(std::string_view name) const;

  // Seals and atomically replaces the secret's file.
  std::expected<void, SecretError> write_secret(std::string_view name, std::span<const std::uint8_t> value) const;

  // Removes the secret's file; a missing file is success; any other failure is Io.
  std::expected<void, SecretError> delete_secret(std::string_view name) const;

  // The 32-byte key stored under `name`, created (32 random bytes) when there is none.
  // A stored value of another length is Malformed "key length" and the file stays in place.
  std::expected<LoadedKey, SecretError> load_or_create_key(std::string_view name) const;

 private:
  std::filesystem::path folder_;
  vault::Vault vault_;
};

// True when `name` may name a secret (see above).
bool is_secret_name(std::string_view name) noexcept;

// 64 characters, two lower-case hex digits per byte, high nibble first.
vault::SecretString hex_lower_32(vault::KeyView bytes);

// Reads a master key text: valid UTF-8 (else Malformed "master key encoding"), Unicode white space
// at both ends ignored, then exactly 64 hex digits of either case (else Malformed "master key").
std::expected<vault::SecretKey, SecretError> decode_master_key(std::span<const std::uint8_t> text);

// Opens the secret store of the data folder: creates "<data folder>/secrets" (both folders
// owner-only, 0700), reads the master key from `credentials` (migrating "master-key" to
// "master-key-v2"), or creates one when neither entry exists, and checks the canary; a canary
// sealed under another key means the sealed files do not open with this key, and the folder is
// moved aside ("secrets.unreadable-<unix seconds>") and an empty one with a fresh canary begins.
//
// Any credential-store failure is returned as `Keychain` before a single file is moved. A
// canary that cannot be read (an I/O error, not a wrong key) is an error too, never a reason to
// set the folder aside. `service` is the bundle identifier; tests pass their own to stay apart.
std::expected<SecretStore, SecretError> open_secret_store(const std::filesystem::path& data_folder,
                                                          CredentialStore& credentials,
                                                          std::string_view service = kBundleIdentifier);

}  // namespace vexa::account
