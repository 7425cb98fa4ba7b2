#include "vexa/app_account/account_store.h"

#include "vexa/app_account/account_database.h"
#include "vexa/base/ids.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace vexa::app_account {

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
  const std::filesystem::path folder = data_folder_ / account::kAccountsFolder / std::string(account_id);
  // A store thread whose last handle was just released may still be closing the database (its
  // "-wal" and "-shm" files come and go meanwhile): a removal that failed while the folder is
  // still there is tried again, a bounded number of times.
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

}  // namespace vexa::app_account
