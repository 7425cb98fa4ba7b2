// SecretError: the error of the secret store and of the credential-store calls.
//
// Its display text never holds a secret's value: `Keychain` carries the credential store's own
// message, `Malformed` one of the fixed reasons below.
#pragma once

#include "vexa/vault/sealed_file.h"

#include <string>
#include <system_error>

namespace vexa::account {

// The reasons of `Malformed`.
inline constexpr const char* kReasonSecretName = "secret name";
inline constexpr const char* kReasonKeyLength = "key length";
inline constexpr const char* kReasonMasterKeyEncoding = "master key encoding";
inline constexpr const char* kReasonMasterKey = "master key";

struct SecretError {
  enum class Kind {
    Keychain,   // the credential store refused or failed an operation
    Malformed,  // a stored value or a name is not what it must be
    Vault,      // a sealed file cannot be written or opened
    Io,         // a secret file cannot be deleted (or the secrets folder created)
  };
  Kind kind = Kind::Keychain;
  std::string text;         // Keychain: the store's message; Malformed: the reason
  vault::VaultError vault;  // Vault only
  std::error_code io;       // Io only

  static SecretError keychain(std::string message) { return {Kind::Keychain, std::move(message), {}, {}}; }
  static SecretError malformed(std::string reason) { return {Kind::Malformed, std::move(reason), {}, {}}; }
  static SecretError from_vault(vault::VaultError error) { return {Kind::Vault, {}, error, {}}; }
  static SecretError from_io(std::error_code ec) { return {Kind::Io, {}, {}, ec}; }
  bool operator==(const SecretError&) const = default;
};

// "keychain unavailable: " + message, "stored secret is malformed: " + reason,
// "vault: " + the vault error's text, "io: " + the I/O error's text.
std::string to_string(const SecretError& error);

}  // namespace vexa::account
