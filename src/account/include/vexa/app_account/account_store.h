// AccountStore: the account side's per-account store object: the application-data folder, the
// secret store and the open-database slot, which caches the `StoreHandle` of one account's
// database so the route layer, sync, content and audio code share one open database.
//
// Invariants: the slot holds at most one (account id, handle) pair; its lock is held across a
// whole open, so concurrent first calls for one account open the database once and a call for
// another account waits for the running open. Only UUID account ids reach the disk.
//
// Blocking: `account_store` may open a database (migrations included); call it from the
// blocking pool, never from an asynchronous-runtime worker or the store thread.
#pragma once

#include "vexa/account/secret_store.h"
#include "vexa/store/store.h"
#include "vexa/sync/sync_run.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::app_account {

// The record of deleted accounts as a start finds it.
struct RemovalRecord {
  std::vector<std::string> deleted;   // the backend deleted them
  std::vector<std::string> asked;     // an earlier version's list (see `tidy_record`); removes nothing
  std::vector<std::string> problems;  // what of the record could not be read, for the log
  bool readable = true;               // false: there is a record, but it could not be read at all
  bool damaged = false;               // it was read, but is no record: nothing in it counts
};

class AccountStore {
 public:
  AccountStore(std::filesystem::path data_folder, std::shared_ptr<const account::SecretStore> secrets,
               store::StoreOptions options = {});

  const std::filesystem::path& data_folder() const noexcept { return data_folder_; }
  const std::shared_ptr<const account::SecretStore>& secrets() const noexcept { return secrets_; }

  // The handle of the account's database: the cached one for the same id, else the cached one
  // is dropped and the account's database opened. None for a non-UUID id or a failed open (the
  // next call tries again).
  std::optional<store::StoreHandle> account_store(std::string_view account_id);

  // Empties the slot (sign-out, account deletion; the caller holds the sync lock).
  void clear_open_database();

  // Deletes "<data>/accounts/<id>" with everything in it, the account's database key
  // ("db-key-<id>" in the secret store) and this install's pairing with it ("pairing-<id>"), each
  // whatever became of the others; nothing for a non-UUID id. A store thread that was just let go
  // of may still be closing the database: a folder that will not go is tried again for up to
  // `settle`. False when the folder could not be removed whole or a secret could not be deleted.
  // Calling it again after it was cut short finishes the job.
  bool remove_account_data(std::string_view account_id,
                           std::chrono::milliseconds settle = std::chrono::seconds(2)) const;

  // The record of deleted accounts, "<data>/deleted-accounts.json" ({"accounts": [ids]}), kept
  // outside every account's folder and replaced whole (".vtmp", then a rename). An account goes on
  // it only once the backend has answered 2xx to its deletion, before any of its files go, and
  // comes off once all of them are gone; a start finishes what a run left (the program ended right
  // after the answer, a file that would not go). Nothing else puts an account on it: without that
  // answer (none came, a time-out, a refusal, a 5xx) every file of the account stays, whatever
  // else is heard of it (a session refused or ended elsewhere). A record that cannot be read as a
  // regular file of at most 1 MiB is never replaced, so the changes below fail (false) until it
  // can be; one that does not read as a record removes nothing and is replaced by the next change.
  // False also when it could not be written.
  bool note_pending_removal(std::string_view account_id);  // the backend deleted it
  bool drop_pending_removal(std::string_view account_id);  // all of it is gone
  // The record as far as it can be read, with what could not be.
  RemovalRecord removal_record() const;
  // The accounts on the record; only UUID ids, so no other text ever becomes a path.
  std::vector<std::string> pending_removals() const;
  // Writes the record in today's form when it is not: what is no account id and a damaged text
  // dropped, and the list of unanswered deletions an earlier version kept ("asked") dropped with
  // the sessions it kept for them (their files stay). False when it could not be written.
  bool tidy_record();

  // The sync side of this account store: sync lock, status, server clock, dry-run flag.
  const std::shared_ptr<sync::SyncShared>& sync() const noexcept { return sync_; }

 private:
  // Reads the record, applies `change` (true when it changed something) and writes it back.
  bool change_record(const std::function<bool(RemovalRecord&)>& change);

  std::filesystem::path data_folder_;
  std::shared_ptr<const account::SecretStore> secrets_;
  store::StoreOptions options_;
  std::mutex slot_mu_;
  std::optional<std::pair<std::string, store::StoreHandle>> slot_;
  mutable std::mutex removals_mu_;  // one change of the removal record at a time
  std::shared_ptr<sync::SyncShared> sync_ = std::make_shared<sync::SyncShared>();
};

}  // namespace vexa::app_account
