// Opening an account's database: from an account id to an open StoreHandle.
//
// Files of one account, under the application-data folder:
//   accounts/<account id>/vexa.db        the account database (encrypted), with its "-wal"
//   vexa.db.unreadable-<seconds><suffix> a quarantined file (suffix none, "-wal", "-shm" or
//                                        "-journal"); kept for good, never opened again
// The database key is the secret "db-key-<account id>" of the secret store: 32 random bytes,
// created on the account's first open.
//
// Invariants: the account id comes from the sign-in service and names a folder, so it must be a
// UUID text (`is_uuid_text`) before any path or secret name is built from it; anything else
// opens nothing and creates nothing. Only a file that does not open with its key (WrongKey) is
// quarantined; every other failure leaves the files where they are. A quarantine never replaces an
// earlier quarantined file. Key bytes are wiped once the open is done.
//
// Blocking: runs the whole open, migrations included, on the calling thread; call it from the
// blocking pool. The caller (the account-store cache) serialises opens of one account.
#pragma once

#include "vexa/account/account_files.h"
#include "vexa/account/secret_store.h"
#include "vexa/store/store.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vexa::app_account {

inline constexpr std::string_view kDatabaseFile = "vexa.db";
inline constexpr std::string_view kQuarantineInfix = ".unreadable-";

// "<app data>/accounts/<account id>/vexa.db". The id must already have passed `is_uuid_text`.
std::filesystem::path account_database_path(const std::filesystem::path& app_data_dir, std::string_view account_id);

// Opens (creating if needed) the account's database with its key from `secrets`, with every
// storage unit's statements (`storage_statements`) before the options' own extra ones:
// - an id that is not a UUID text, or a key that cannot be read or created: Gone, nothing touched;
// - a new key while a database file exists: the old files are quarantined first;
// - WrongKey: the files are quarantined and the open is tried once more, whose result stands;
// - any other result of the open is returned unchanged.
store::StoreResult<store::StoreHandle> open_account_store(const std::filesystem::path& app_data_dir,
                                                            std::string_view account_id,
                                                            const account::SecretStore& secrets,
                                                            store::StoreOptions options = {});

// Moves the database file and its "-wal", "-shm" and "-journal" files (those that exist) aside as
// "<path>.unreadable-<seconds><suffix>", all with the same seconds: the current Unix time, or the
// next free second when a quarantine of that second already exists. Failures are ignored.
void quarantine_store_files(const std::filesystem::path& database_path);
// The same with a given Unix time (tests).
void quarantine_store_files(const std::filesystem::path& database_path, std::int64_t unix_seconds);

}  // namespace vexa::app_account
