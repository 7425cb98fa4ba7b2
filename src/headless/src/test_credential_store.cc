/*
 * Stores each secret's bytes as one file, whose name path_of derives the same way for reading,
 * writing and deleting. Each operation holds the one mutex from start to end, so threads sharing
 * the store never see a half-done change. An absent entry is a normal outcome for reading and
 * deleting; file system failures come back as keychain errors.
 */
#include "vexa/headless/test_credential_store.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vexa::headless {

namespace {
// Two lower-case digits for each byte, so "a/b" becomes "612f62" and no separator or dot reaches
// the file name.
std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}
}  // namespace

std::filesystem::path TestFileCredentialStore::path_of(std::string_view service, std::string_view entry) const {
  // The dash is no hex digit, so pairs cannot collide: ("ab", "c") gives "6162-63" and ("a", "bc")
  // gives "61-6263".
  return folder_ / (hex(service) + "-" + hex(entry));
}

std::expected<std::optional<vault::SecretBytes>, account::SecretError> TestFileCredentialStore::keyring_get(
    std::string_view service, std::string_view entry) {
  std::lock_guard lock(mu_);
  const auto path = path_of(service, entry);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // exists leaves ec clear for a file that is simply absent, so an error here means its presence
    // is unknown. An empty file, by contrast, reads as a present, empty value.
    if (ec) return std::unexpected(account::SecretError::keychain("test keyring unreadable"));
    return std::optional<vault::SecretBytes>{};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(account::SecretError::keychain("test keyring unreadable"));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vault::SecretBytes value(bytes.begin(), bytes.end());
  std::fill(bytes.begin(), bytes.end(), '\0');
  return std::optional<vault::SecretBytes>(std::move(value));
}

std::expected<void, account::SecretError> TestFileCredentialStore::keyring_set(std::string_view service,
                                                                               std::string_view entry,
                                                                               std::span<const std::uint8_t> value) {
  std::lock_guard lock(mu_);
  std::error_code ec;
  // The result is not checked here: without the folder, opening the temporary file fails and is
  // reported below.
  std::filesystem::create_directories(folder_, ec);
  const auto path = path_of(service, entry);
  // Written beside the target, so the rename stays within one folder and replaces the old value in
  // one step. The dot keeps this name apart from any entry's.
  const auto tmp = std::filesystem::path(path.string() + ".vtmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(value.data()), static_cast<std::streamsize>(value.size()));
    if (!out) return std::unexpected(account::SecretError::keychain("test keyring not writable"));
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) return std::unexpected(account::SecretError::keychain("test keyring not writable"));
  return {};
}

std::expected<void, account::SecretError> TestFileCredentialStore::keyring_delete(std::string_view service,
                                                                                  std::string_view entry) {
  std::lock_guard lock(mu_);
  std::error_code ec;
  // Removing a file that does not exist sets no error, so deleting an absent entry succeeds.
  std::filesystem::remove(path_of(service, entry), ec);
  if (ec) return std::unexpected(account::SecretError::keychain("test keyring not writable"));
  return {};
}

}  // namespace vexa::headless
