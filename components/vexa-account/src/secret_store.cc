#include "vexa/account/secret_store.h"

#include "vexa/base/try.h"
#include "vexa/base/unicode.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

namespace vexa::account {
namespace fs = std::filesystem;
using vault::SecretBytes;
using vault::SecretKey;
using vault::SecretString;

namespace {

// The canary's plaintext: fixed in every build, 12 bytes.
constexpr std::uint8_t kCanaryMarker[12] = {'v', 'e', 'x', 'a', '-', 'c', 'a', 'n', 'a', 'r', 'y', '1'};

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  return !ec;
}

// Creates `folder` (and missing parents) or tightens an existing one: owner only, whatever the umask.
std::expected<void, SecretError> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(SecretError::from_io(ec));
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(SecretError::from_io(ec));
  return {};
}

// True when the folder holds nothing but its canary: no secret would be lost with it.
bool holds_only_canary(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != kCanaryFile) return false;
  }
  return !ec;
}

// Removes the folders set aside before `kept` (a failure leaves one behind; nothing depends on it).
void remove_older_set_asides(const fs::path& folder, const fs::path& kept) {
  const std::string prefix = folder.filename().string() + std::string(kSetAsideInfix);
  std::error_code ec;
  std::vector<fs::path> older;
  for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix) && it->path() != kept) older.push_back(it->path());
  }
  for (const fs::path& p : older) fs::remove_all(p, ec);
}

// Moves the secrets folder aside and starts an empty one with a fresh canary. The old files stay
// where a person (or a later version) can still reach them: a credential store that answered
// wrongly once ("no entry" for a key that exists) must not cost every account its database key.
// Only the newest folder set aside is kept, so a credential store that keeps answering wrongly
// cannot pile them up; and a folder that holds nothing but its canary is emptied in place rather
// than set aside, so it never displaces one that holds secrets.
std::expected<void, SecretError> set_folder_aside(const fs::path& folder, const vault::Vault& vault,
                                                  const fs::path& canary) {
  if (holds_only_canary(folder)) {
    std::error_code ec;
    fs::remove(canary, ec);
    if (ec) return std::unexpected(SecretError::from_io(ec));
  } else {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::int64_t seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    fs::path aside;
    for (;; ++seconds) {
      aside = folder;
      aside += std::string(kSetAsideInfix) + std::to_string(seconds);
      if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
      if (errno == EEXIST || errno == ENOTEMPTY) continue;  // an earlier folder of the same second
      return std::unexpected(SecretError::from_io(std::error_code(errno, std::generic_category())));
    }
    remove_older_set_asides(folder, aside);
  }
  if (auto made = make_private_folder(folder); !made) return made;
  if (auto written = vault.write_sealed(canary, kCanaryMarker); !written) {
    return std::unexpected(SecretError::from_vault(written.error()));
  }
  return {};
}

}  // namespace

std::string to_string(const SecretError& error) {
  switch (error.kind) {
    case SecretError::Kind::Keychain:
      return "keychain unavailable: " + error.text;
    case SecretError::Kind::Malformed:
      return "stored secret is malformed: " + error.text;
    case SecretError::Kind::Vault:
      return "vault: " + vault::to_string(error.vault);
    case SecretError::Kind::Io:
      return "io: " + error.io.message();
  }
  return "keychain unavailable: unknown error";
}

bool is_secret_name(std::string_view name) noexcept {
  if (name.empty() || name.size() > kMaxSecretNameLength || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), is_name_char);
}

SecretString hex_lower_32(vault::KeyView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  SecretString text;
  text.reserve(64);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

std::expected<SecretKey, SecretError> decode_master_key(std::span<const std::uint8_t> text) {
  // Validate the whole text and find the first and last code points that are not white space.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const base::Decoded cp =
        base::decode_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), i);
    if (!cp.valid) return std::unexpected(SecretError::malformed(kReasonMasterKeyEncoding));
    if (!base::is_unicode_whitespace(cp.cp)) {
      begin = std::min(begin, i);
      end = i + cp.length;
    }
    i += cp.length;
  }
  if (begin >= end || end - begin != 64) return std::unexpected(SecretError::malformed(kReasonMasterKey));
  SecretKey key;
  auto out = key.mutable_bytes();
  for (std::size_t k = 0; k < 32; ++k) {
    const int hi = hex_value(text[begin + 2 * k]);
    const int lo = hex_value(text[begin + 2 * k + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(SecretError::malformed(kReasonMasterKey));  // key wipes itself
    out[k] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

SecretStore::SecretStore(fs::path folder, vault::KeyView master_key)
    : folder_(std::move(folder)), vault_(master_key) {}

std::expected<fs::path, SecretError> SecretStore::secret_path(std::string_view name) const {
  if (!is_secret_name(name)) return std::unexpected(SecretError::malformed(kReasonSecretName));
  std::string file(name);
  file += kSecretSuffix;
  return folder_ / file;
}

std::expected<std::optional<SecretBytes>, SecretError> SecretStore::read_secret(std::string_view name) const {
  VEXA_TRY_ASSIGN(auto path, secret_path(name));
  if (!file_exists(path)) return std::optional<SecretBytes>{};
  auto value = vault_.read_sealed(path);
  if (!value) return std::unexpected(SecretError::from_vault(value.error()));
  return std::optional<SecretBytes>(std::move(*value));
}

std::expected<void, SecretError> SecretStore::write_secret(std::string_view name,
                                                           std::span<const std::uint8_t> value) const {
  VEXA_TRY_ASSIGN(auto path, secret_path(name));
  if (auto written = vault_.write_sealed(path, value); !written) {
    return std::unexpected(SecretError::from_vault(written.error()));
  }
  return {};
}

std::expected<void, SecretError> SecretStore::delete_secret(std::string_view name) const {
  VEXA_TRY_ASSIGN(auto path, secret_path(name));
  std::error_code ec;
  fs::remove(path, ec);  // false without error when the file does not exist
  if (ec) return std::unexpected(SecretError::from_io(ec));
  return {};
}

std::expected<LoadedKey, SecretError> SecretStore::load_or_create_key(std::string_view name) const {
  VEXA_TRY_ASSIGN(auto stored, read_secret(name));
  if (!stored) {
    SecretKey key = SecretKey::random();
    VEXA_TRY(write_secret(name, key.bytes()));
    return LoadedKey{std::move(key), true};
  }
  // The stored buffer wipes its whole capacity when it is released.
  const SecretBytes& bytes = *stored;
  if (bytes.size() != vault::kKeySize) return std::unexpected(SecretError::malformed(kReasonKeyLength));
  return LoadedKey{SecretKey(std::span<const std::uint8_t, vault::kKeySize>(bytes.data(), vault::kKeySize)), false};
}

std::expected<SecretStore, SecretError> open_secret_store(const fs::path& data_folder, CredentialStore& credentials,
                                                          std::string_view service) {
  const fs::path folder = data_folder / kSecretsFolder;
  VEXA_TRY(make_private_folder(data_folder));
  VEXA_TRY(make_private_folder(folder));
  const fs::path canary = folder / kCanaryFile;

  // The master key: "master-key-v2", else the older "master-key" (migrated), else a new key.
  SecretKey master;
  bool created = false;
  VEXA_TRY_ASSIGN(auto current, credentials.keyring_get(service, kMasterKeyEntry));
  std::optional<SecretBytes> text = std::move(current);
  if (!text) {
    VEXA_TRY_ASSIGN(auto legacy, credentials.keyring_get(service, kLegacyMasterKeyEntry));
    if (legacy) {
      text = std::move(legacy);
      // Migration is best effort: the old entry goes only once the new one reads back the same.
      if (credentials.keyring_set(service, kMasterKeyEntry, *text)) {
        auto copied = credentials.keyring_get(service, kMasterKeyEntry);
        if (copied && *copied && **copied == *text) (void)credentials.keyring_delete(service, kLegacyMasterKeyEntry);
      }
    }
  }
  if (text) {
    VEXA_TRY_ASSIGN(auto decoded, decode_master_key(*text));
    master = std::move(decoded);
  } else {
    // No key anywhere. It is stored before any stale file is removed: if the credential store
    // refuses the write, the sealed files stay as they are and the user can retry.
    master = SecretKey::random();
    SecretString hex = hex_lower_32(master.bytes());
    auto stored = credentials.keyring_set(
        service, kMasterKeyEntry, std::span(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()));
    vault::wipe(hex);
    if (!stored) return std::unexpected(stored.error());
    created = true;
  }

  // The canary proves that the sealed files were made with this key.
  const vault::Vault vault(master.bytes());
  if (!file_exists(canary)) {
    if (auto written = vault.write_sealed(canary, kCanaryMarker); !written) {
      return std::unexpected(SecretError::from_vault(written.error()));
    }
  } else if (created) {
    // Sealed files of an earlier key that seems lost: unreadable with this one, so they move aside.
    VEXA_TRY(set_folder_aside(folder, vault, canary));
  } else {
    auto marker = vault.read_sealed(canary);
    if (!marker && marker.error().kind == vault::VaultError::Kind::Io) {
      // Not a sign of another key: the files may be perfectly good, so nothing is wiped.
      return std::unexpected(SecretError::from_vault(marker.error()));
    }
    const bool fits = marker && std::equal(marker->begin(), marker->end(), std::begin(kCanaryMarker),
                                           std::end(kCanaryMarker));
    if (!fits) {
      VEXA_TRY(set_folder_aside(folder, vault, canary));
    }
  }

  SecretStore store(folder, master.bytes());
  return store;  // `master` wipes itself here
}

}  // namespace vexa::account
