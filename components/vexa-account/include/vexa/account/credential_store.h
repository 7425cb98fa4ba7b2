// CredentialStore: the operating system's credential store, as the secret store needs it.
//
// One byte value per (service, entry) pair, surviving restarts of the process. The three calls
// keep "the entry does not exist" apart from every other outcome: a store that is locked, that
// the user refused to unlock, or that cannot be reached at all is an error (`SecretError`
// `Keychain` with the store's message), never "no entry". The secret store wipes every sealed
// secret when it believes the master key is gone, so confusing the two would destroy the keys of
// the user's databases.
//
// This is the port; the platform layer supplies the real backend (Secret Service on Linux,
// platform/credentials) and tests supply an in-memory double (tests/support). Implementations
// never put a value into an error message or a log.
#pragma once

#include "vexa/account/secret_error.h"
#include "vexa/vault/secret_bytes.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

namespace vexa::account {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The value stored for (service, entry); nothing when the entry does not exist.
  virtual std::expected<std::optional<vault::SecretBytes>, SecretError> keyring_get(
      std::string_view service, std::string_view entry) = 0;

  // Stores exactly `value` for (service, entry), replacing any earlier value.
  virtual std::expected<void, SecretError> keyring_set(std::string_view service, std::string_view entry,
                                                       std::span<const std::uint8_t> value) = 0;

  // Removes the entry; an entry that does not exist is success.
  virtual std::expected<void, SecretError> keyring_delete(std::string_view service,
                                                          std::string_view entry) = 0;
};

}  // namespace vexa::account
