// Where one account's files live under the application-data folder, and the name of the secret
// that keys them: "accounts/<account id>/" holds the account database and the picture store,
// and "db-key-<account id>" in the secret store is the 32-byte key of both.
//
// The account id names a folder: callers check it with `is_uuid_text` before building a path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vexa::account {

inline constexpr std::string_view kAccountsFolder = "accounts";
inline constexpr std::string_view kDatabaseKeyPrefix = "db-key-";

// "<app data>/accounts/<account id>".
inline std::filesystem::path account_folder(const std::filesystem::path& app_data_dir, std::string_view account_id) {
  return app_data_dir / kAccountsFolder / std::string(account_id);
}

// "db-key-<account id>".
inline std::string database_key_name(std::string_view account_id) {
  return std::string(kDatabaseKeyPrefix) + std::string(account_id);
}

}  // namespace vexa::account
