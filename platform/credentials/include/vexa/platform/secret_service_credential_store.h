// SecretServiceCredentialStore: CredentialStore on the freedesktop Secret Service (libsecret).
//
// One item per (service, entry): attributes service = the service name and entry = the entry
// name, stored in the default collection, the value kept as the exact bytes given. Lookups never
// unlock or prompt: an item in a locked collection, a locked collection when nothing was found, a
// missing default collection for a write, a dismissed prompt and an absent Secret Service are
// all errors with a short message (the Secret Service's own text where it gave one), never
// "no entry", because the secret store wipes its sealed files when the master key is missing.
//
// Calls are serialised by an internal lock and block the calling thread (D-Bus round trips);
// call from a blocking worker, not from the window's main loop.
#pragma once

#include "vexa/platform/credential_store.h"

#include <mutex>

namespace vexa::platform {

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<vault::SecretBytes>, account::SecretError> keyring_get(
      std::string_view service, std::string_view entry) override;
  std::expected<void, account::SecretError> keyring_set(std::string_view service, std::string_view entry,
                                                        std::span<const std::uint8_t> value) override;
  std::expected<void, account::SecretError> keyring_delete(std::string_view service,
                                                           std::string_view entry) override;

 private:
  std::mutex mutex_;
};

}  // namespace vexa::platform
