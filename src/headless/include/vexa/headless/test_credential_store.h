// TestFileCredentialStore: a credential store for the headless test host only, one file per
// (service, entry) in a folder of the test's data directory, so a signed-in test account keeps
// its master key (and so its database) from one run of the host to the next.
//
// Never part of a shipped program: the headless host is built only with the test hooks. Entry
// and service names become file names only through hex encoding, so no name can leave the folder.
#pragma once

#include "vexa/account/credential_store.h"

#include <filesystem>
#include <mutex>

namespace vexa::headless {

class TestFileCredentialStore final : public account::CredentialStore {
 public:
  explicit TestFileCredentialStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::expected<std::optional<vault::SecretBytes>, account::SecretError> keyring_get(std::string_view service,
                                                                                     std::string_view entry) override;
  std::expected<void, account::SecretError> keyring_set(std::string_view service, std::string_view entry,
                                                        std::span<const std::uint8_t> value) override;
  std::expected<void, account::SecretError> keyring_delete(std::string_view service, std::string_view entry) override;

 private:
  std::filesystem::path path_of(std::string_view service, std::string_view entry) const;
  std::filesystem::path folder_;
  std::mutex mu_;
};

}  // namespace vexa::headless
