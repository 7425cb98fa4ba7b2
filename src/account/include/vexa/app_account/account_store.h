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

#include "vexa/account/account_context.h"
#include "vexa/account/secret_store.h"
#include "vexa/store/store.h"
#include "vexa/sync/sync_run.h"

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::app_account {

// What one deletion call heard from the backend.
enum class DeletionAnswer : std::uint8_t {
  deleted,  // a 2xx: the backend deleted the account
  refused,  // the backend refused this call (a 4xx other than 401 and 408), or it never went out
  unknown,  // no answer, a time-out, a 401, a 408 or a 5xx: the backend may have deleted it
};

// The record of deleted accounts as a start finds it.
struct RemovalRecord {
  std::vector<std::string> deleted;   // the backend deleted them
  std::vector<std::string> asked;     // their deletion was asked for; the answer is not known here
  std::vector<std::string> problems;  // what of the record could not be read, for the log
  bool readable = true;               // false: there is a record, but it could not be read at all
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

  // The record of accounts whose deletion was asked for, "<data>/deleted-accounts.json"
  // ({"accounts": [ids the backend deleted], "asked": [ids whose answer is not known]}), kept
  // outside every account's folder and replaced whole (".vtmp", then a rename). An account's
  // files are removed only on the backend's word that it is gone:
  //
  //   none    -- deletion call begins -------------------------------------> asked
  //   asked   -- the call's 2xx ----------------------------------------------> deleted
  //   asked   -- the call refused (or never sent), when the call put it there --> none
  //   asked   -- the call's answer unknown (no answer, time-out, 401, 5xx) ------> asked
  //   asked   -- its session refused at renewal ------------------------------> deleted
  //   any     -- it lives (renewal, sign-in, registration, a sync run) --------> none
  //   deleted -- files removed (the deletion, or a start) -------------------> none
  //
  // News heard while a deletion call of the account is out waits for its answer: a sign of life
  // counts only when the exchange that brought it began after the last call ended, and a refusal
  // heard meanwhile settles a mark the call leaves "asked" as deleted. A start removes the files
  // of deleted accounts (but the stored session's, which its restore settles first) and leaves
  // asked ones for their news. A record that cannot be read as a regular file of at most 1 MiB is
  // never replaced, so the changes below fail (false) until it can be; one that does not read as
  // a record keeps the account ids that can still be read in it, each in the list it stood in.
  // False also when it could not be written.
  struct DeletionCall {
    std::string account_id;
    bool marked_before = false;  // on the record already (an earlier call's answer was not known)
  };
  // Goes on the record as asked (unless it is on it already), before the request leaves.
  DeletionCall begin_deletion(std::string_view account_id);
  // The call's answer; false when the record could not be written.
  bool end_deletion(const DeletionCall& call, DeletionAnswer answer);
  // News of the account (account::AccountNews) from an exchange that began at `since` on the
  // monotonic clock (base::monotonic_now_ms).
  void account_news(std::string_view account_id, account::AccountNews news, std::int64_t since);
  // Whether the account is on the record as asked.
  bool deletion_unsettled(std::string_view account_id) const;

  bool note_deletion_asked(std::string_view account_id);
  bool note_pending_removal(std::string_view account_id);  // asked -> deleted
  bool drop_pending_removal(std::string_view account_id);  // off both lists
  // The record as far as it can be read, with what could not be.
  RemovalRecord removal_record() const;
  // The accounts on the record as deleted; only UUID ids, so no other text ever becomes a path.
  std::vector<std::string> pending_removals() const;

  // The sync side of this account store: sync lock, status, server clock, dry-run flag.
  const std::shared_ptr<sync::SyncShared>& sync() const noexcept { return sync_; }

 private:
  // Reads the record, applies `change` (true when it changed something) and writes it back.
  bool change_record(const std::function<bool(RemovalRecord&)>& change);
  bool change_record_locked(const std::function<bool(RemovalRecord&)>& change);
  // Off both lists, with the session kept to ask about its deletion (removals_mu_ held).
  bool drop_locked(std::string_view account_id);

  std::filesystem::path data_folder_;
  std::shared_ptr<const account::SecretStore> secrets_;
  store::StoreOptions options_;
  std::mutex slot_mu_;
  std::optional<std::pair<std::string, store::StoreHandle>> slot_;
  mutable std::mutex removals_mu_;  // one change of the removal record at a time
  // The deletion calls of this process, per account (under removals_mu_).
  struct Calls {
    int out = 0;                          // calls whose answer is awaited
    std::optional<std::int64_t> last_end;  // monotonic time the last one ended
    bool refusal_heard = false;            // its session was refused while a call was out
  };
  std::map<std::string, Calls, std::less<>> calls_;
  std::shared_ptr<sync::SyncShared> sync_ = std::make_shared<sync::SyncShared>();
};

}  // namespace vexa::app_account
