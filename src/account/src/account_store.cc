#include "vexa/app_account/account_store.h"

#include "vexa/account/account_files.h"
#include "vexa/app_account/account_database.h"
#include "vexa/base/ids.h"

#include "vexa/base/json.h"
#include "vexa/base/json_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

namespace vexa::app_account {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRemovalRecord = "deleted-accounts.json";

// Removes `folder` with everything in it. A store thread whose last handle was just released may
// still be closing the database (its "-wal" and "-shm" files come and go meanwhile): a removal
// that failed while the folder is still there is tried again until `settle` has passed.
bool remove_folder(const fs::path& folder, std::chrono::milliseconds settle) {
  constexpr auto kPause = std::chrono::milliseconds(20);
  const auto give_up = std::chrono::steady_clock::now() + settle;
  for (;;) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::error_code gone;
    if (!ec || !fs::exists(folder, gone)) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kPause);
  }
}

// The ids on the record, as written (a missing or unreadable record holds none).
std::vector<std::string> read_record(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = json::parse_json(text);
  if (!parsed) return {};
  return base::json_texts(base::json_member(*parsed, "accounts"));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces the record whole: "<record>.vtmp" written and flushed, then moved over the record, then
// the folder flushed, so a crash leaves the old record or the new one. No ids: no record.
bool write_record(const fs::path& path, const std::vector<std::string>& ids) {
  const fs::path folder = path.parent_path();
  if (ids.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return false;
  } else {
    json::object record;
    record["accounts"] = base::json_text_array(ids);
    const std::string text = json::write_json(record);
    fs::path temp = path;
    temp += ".vtmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
  }
  // The move itself made durable; best effort (the record is in place either way).
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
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

bool AccountStore::remove_account_data(std::string_view account_id, std::chrono::milliseconds settle) const {
  if (!base::is_uuid_text(account_id)) return true;
  // Both go whatever became of the other: a key deleted leaves whatever stays of the folder
  // unreadable, and a key that would not go leaves no database behind to open with it.
  const bool folder_gone = remove_folder(account::account_folder(data_folder_, account_id), settle);
  const bool key_gone = secrets_->delete_secret(account::database_key_name(account_id)).has_value();
  return folder_gone && key_gone;
}

bool AccountStore::note_pending_removal(std::string_view account_id) {
  if (!base::is_uuid_text(account_id)) return false;
  std::lock_guard lock(removals_mu_);
  const fs::path path = data_folder_ / kRemovalRecord;
  std::vector<std::string> ids = read_record(path);
  if (std::find(ids.begin(), ids.end(), account_id) != ids.end()) return true;
  ids.emplace_back(account_id);
  return write_record(path, ids);
}

bool AccountStore::drop_pending_removal(std::string_view account_id) {
  std::lock_guard lock(removals_mu_);
  const fs::path path = data_folder_ / kRemovalRecord;
  std::vector<std::string> ids = read_record(path);
  // Entries that are no account id could never be acted on: they go too.
  const auto erased = std::erase_if(ids, [&](const std::string& id) { return id == account_id || !base::is_uuid_text(id); });
  if (erased == 0) return true;
  return write_record(path, ids);
}

std::vector<std::string> AccountStore::pending_removals() const {
  std::lock_guard lock(removals_mu_);
  std::vector<std::string> ids = read_record(data_folder_ / kRemovalRecord);
  std::erase_if(ids, [](const std::string& id) { return !base::is_uuid_text(id); });
  return ids;
}

}  // namespace vexa::app_account
