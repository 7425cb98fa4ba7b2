// MemoryCredentialStore: an in-memory CredentialStore for unit tests (never linked into the program).
//
// Keeps one value per (service, entry) like the real store. `set_unavailable(message)` makes every
// call fail with Keychain(message), as a locked or absent store does; `fail_writes` fails only
// keyring_set; `garble_writes` makes keyring_set succeed but keep the value with its last byte changed. Thread-safe, so tests may share one store between threads.
#pragma once

#include "vexa/account/credential_store.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vexa::account::testing {

class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<vault::SecretBytes>, SecretError> keyring_get(std::string_view service,
                                                                             std::string_view entry) override {
    std::lock_guard lock(mutex_);
    if (unavailable_) return std::unexpected(SecretError::keychain(*unavailable_));
    auto it = entries_.find(key(service, entry));
    if (it == entries_.end()) return std::optional<vault::SecretBytes>{};
    return std::optional<vault::SecretBytes>(it->second);
  }

  std::expected<void, SecretError> keyring_set(std::string_view service, std::string_view entry,
                                               std::span<const std::uint8_t> value) override {
    std::lock_guard lock(mutex_);
    if (unavailable_) return std::unexpected(SecretError::keychain(*unavailable_));
    if (fail_writes_) return std::unexpected(SecretError::keychain("write refused"));
    vault::SecretBytes kept(value.begin(), value.end());
    if (garble_writes_ && !kept.empty()) kept.back() ^= 1;
    entries_[key(service, entry)] = std::move(kept);
    return {};
  }

  std::expected<void, SecretError> keyring_delete(std::string_view service, std::string_view entry) override {
    std::lock_guard lock(mutex_);
    if (unavailable_) return std::unexpected(SecretError::keychain(*unavailable_));
    entries_.erase(key(service, entry));
    return {};
  }

  void set_unavailable(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(message);
  }
  void fail_writes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_writes_ = fail;
  }
  void garble_writes(bool garble) {
    std::lock_guard lock(mutex_);
    garble_writes_ = garble;
  }
  // Direct access for test set-up and checks.
  void put(std::string_view service, std::string_view entry, std::string_view value) {
    std::lock_guard lock(mutex_);
    entries_[key(service, entry)] = vault::SecretBytes(value.begin(), value.end());
  }
  std::optional<std::string> peek(std::string_view service, std::string_view entry) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key(service, entry));
    if (it == entries_.end()) return std::nullopt;
    return std::string(it->second.begin(), it->second.end());
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view entry) {
    return {std::string(service), std::string(entry)};
  }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, vault::SecretBytes> entries_;
  std::optional<std::string> unavailable_;
  bool fail_writes_ = false;
  bool garble_writes_ = false;
};

}  // namespace vexa::account::testing
