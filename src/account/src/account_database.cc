#include "vexa/app_account/account_database.h"

#include "vexa/app_account/storage_units.h"

#include "vexa/base/ids.h"

#include <fcntl.h>
#include <stdio.h>

#include <array>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace vexa::app_account {
namespace fs = std::filesystem;
using store::StoreError;

namespace {

// The database and every file SQLite keeps beside it: a rollback journal left behind would be
// taken for the fresh database's own.
constexpr std::array<std::string_view, 4> kSuffixes = {"", "-wal", "-shm", "-journal"};

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  return !ec;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

fs::path quarantine_name(const fs::path& database_path, std::int64_t seconds, std::string_view suffix) {
  return with_suffix(database_path, std::string(kQuarantineInfix) + std::to_string(seconds) + std::string(suffix));
}

}  // namespace

fs::path account_database_path(const fs::path& app_data_dir, std::string_view account_id) {
  return app_data_dir / account::kAccountsFolder / std::string(account_id) / kDatabaseFile;
}

void quarantine_store_files(const fs::path& database_path, std::int64_t unix_seconds) {
  std::int64_t seconds = unix_seconds < 0 ? 0 : unix_seconds;
  // Two quarantines within one second must not overwrite each other's files.
  auto taken = [&](std::int64_t s) {
    for (auto suffix : kSuffixes) {
      if (exists_no_follow(quarantine_name(database_path, s, suffix))) return true;
    }
    return false;
  };
  while (taken(seconds)) ++seconds;

  for (auto suffix : kSuffixes) {
    const fs::path from = with_suffix(database_path, suffix);
    if (!exists_no_follow(from)) continue;
    const fs::path to = quarantine_name(database_path, seconds, suffix);
    (void)::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);  // failure ignored
  }
}

void quarantine_store_files(const fs::path& database_path) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  quarantine_store_files(database_path, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

store::StoreResult<store::StoreHandle> open_account_store(const fs::path& app_data_dir, std::string_view account_id,
                                                            const account::SecretStore& secrets,
                                                            store::StoreOptions options) {
  // The id names a folder: only a UUID text may become part of a path ("." and ".." would
  // otherwise pass the secret-name rule and point the database at the data folder itself).
  if (!base::is_uuid_text(account_id)) return std::unexpected(StoreError::gone());

  const fs::path path = account_database_path(app_data_dir, account_id);
  std::string secret_name(account::kDatabaseKeyPrefix);
  secret_name += account_id;

  auto loaded = secrets.load_or_create_key(secret_name);
  if (!loaded) return std::unexpected(StoreError::gone());  // the secret store's error is dropped

  // A new key cannot open an old file: set the old one aside before creating the new database.
  if (loaded->created && exists_no_follow(path)) quarantine_store_files(path);

  // The store creates the folders owner-only; a folder of accounts an earlier version made wider
  // is tightened here (failures are the store's to report).
  std::error_code ignored;
  if (fs::is_directory(app_data_dir / account::kAccountsFolder, ignored)) {
    fs::permissions(app_data_dir / account::kAccountsFolder, fs::perms::owner_all, ignored);
  }
  // Every storage unit's statements come first, so that no opening can leave a derived table out.
  std::vector<std::string_view> statements = storage_statements();
  statements.insert(statements.end(), options.extra_indexes.begin(), options.extra_indexes.end());
  options.extra_indexes = std::move(statements);
  auto opened = store::open_store(path, loaded->key.bytes(), options);
  if (!opened && opened.error().kind == StoreError::Kind::WrongKey) {
    quarantine_store_files(path);
    opened = store::open_store(path, loaded->key.bytes(), options);
  }
  return opened;  // `loaded` wipes the key as it goes
}

}  // namespace vexa::app_account
