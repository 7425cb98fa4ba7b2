// What the benchmarks that sign in against the fake backend share: the operating system's
// credential store kept in memory for the run, and this process's CPU time.
#pragma once

#include "vexa/account/secret_store.h"

#include <sys/resource.h>

#include <map>
#include <string>

namespace vexa::bench {

class BenchCredentials final : public account::CredentialStore {
 public:
  std::expected<std::optional<vault::SecretBytes>, account::SecretError> keyring_get(std::string_view,
                                                                                     std::string_view entry) override {
    auto it = entries_.find(std::string(entry));
    if (it == entries_.end()) return std::optional<vault::SecretBytes>();
    return std::optional<vault::SecretBytes>(it->second);
  }
  std::expected<void, account::SecretError> keyring_set(std::string_view, std::string_view entry,
                                                        std::span<const std::uint8_t> value) override {
    entries_[std::string(entry)] = vault::SecretBytes(value.begin(), value.end());
    return {};
  }
  std::expected<void, account::SecretError> keyring_delete(std::string_view, std::string_view entry) override {
    entries_.erase(std::string(entry));
    return {};
  }

 private:
  std::map<std::string, vault::SecretBytes> entries_;
};

// User plus system CPU seconds of this process so far.
inline double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace vexa::bench
