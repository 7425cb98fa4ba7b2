#include "vexa/app_account/account_store.h"

#include "vexa/account/account_files.h"
#include "vexa/app_account/account_database.h"
#include "vexa/base/ids.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace vexa::app_account {

namespace {

// Removes `folder` with everything in it. A store thread whose last handle was just released may
// still be closing the database (its "-wal" and "-shm" files come and go meanwhile): a removal
// that failed while the folder is still there is tried again, a bounded number of times.
bool remove_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    ec.clear();
    std::filesystem::remove_all(folder, ec);
    std::error_code gone;
    if (!ec || !std::filesystem::exists(folder, gone)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

AccountStore::AccountStore(std::filesystem::path data_folder, std::shared_ptr<const account::SecretStore> secrets,
                           store::StoreOptions options)
    : data_folder_(std::move(data_folder)), secrets_(std::move(secrets)), options_(options) {}

std::optional<store::StoreHandle> AccountStore::account_store(std::string_view account_id) {
  if (!base::is_uuid_text(account_id)) return std::nullopt;
  std::lock_guard lock(slot_mu_);
  if (slot_ && slot_->first == account_id) return slot_->second;
  slot_.reset();
  auto opened = open_account_store(data_folder_, account_id, *secrets_, options_);
  if (!opened) return std::nullopt;
  slot_.emplace(std::string(account_id), *opened);
  return *opened;
}

void AccountStore::clear_open_database() {
  std::lock_guard lock(slot_mu_);
  slot_.reset();
}

bool AccountStore::remove_account_data(std::string_view account_id) const {
  if (!base::is_uuid_text(account_id)) return true;
  if (!remove_folder(account::account_folder(data_folder_, account_id))) return false;
  // The key goes after the folder: a database that stays keeps its key, and a removal cut short
  // between the two leaves only a key without a database, which the next removal takes.
  return secrets_->delete_secret(account::database_key_name(account_id)).has_value();
}

}  // namespace vexa::app_account
