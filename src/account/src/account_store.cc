#include "vexa/app_account/account_store.h"

#include "vexa/account/account_files.h"
#include "vexa/account/records.h"
#include "vexa/app_account/account_database.h"
#include "vexa/base/ids.h"

#include "vexa/base/json.h"
#include "vexa/base/json_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace vexa::app_account {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRemovalRecord = "deleted-accounts.json";
// Its list: accounts the backend deleted. An earlier version also listed, as "asked", accounts
// whose deletion was asked for and not answered.
constexpr std::string_view kDeletedMember = "accounts";
constexpr std::string_view kAskedMember = "asked";
// The secret in which that version kept the session of such an account once its learner had left
// it: "deletion-check-<id>".
constexpr std::string_view kDeletionCheckPrefix = "deletion-check-";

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

// At most this much of the record is read: room for some 25,000 ids.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

// The record's file as it is: missing, its text, or unreadable with the reason.
struct RecordFile {
  enum class State { missing, read, unreadable } state = State::missing;
  std::string text;
  std::string problem;
};

// Reads the record as a regular file of at most kMaxRecordBytes, without following a link and
// without waiting on a pipe; never throws.
RecordFile read_record_file(const fs::path& path) {
  RecordFile out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) out = {RecordFile::State::unreadable, {}, std::string("it cannot be opened: ") + std::strerror(errno)};
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out = {RecordFile::State::unreadable, {}, std::string("it cannot be examined: ") + std::strerror(errno)};
  } else if (!S_ISREG(st.st_mode)) {
    out = {RecordFile::State::unreadable, {}, "it is not a regular file"};
  } else if (static_cast<std::uintmax_t>(st.st_size) > kMaxRecordBytes) {
    out = {RecordFile::State::unreadable, {}, "it is larger than 1 MiB"};
  } else {
    out.state = RecordFile::State::read;
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out = {RecordFile::State::unreadable, {}, std::string("it cannot be read: ") + std::strerror(errno)};
        break;
      }
      if (n == 0) break;
      out.text.append(buf, static_cast<std::size_t>(n));
      if (out.text.size() > kMaxRecordBytes) {
        out = {RecordFile::State::unreadable, {}, "it is larger than 1 MiB"};
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

void add_once(std::vector<std::string>& ids, std::string_view id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
}

// The record as far as it can be read. Only account ids are kept; what is not one is counted.
RemovalRecord read_record(const fs::path& path) {
  RemovalRecord out;
  RecordFile file = read_record_file(path);
  if (file.state == RecordFile::State::missing) return out;
  if (file.state == RecordFile::State::unreadable) {
    out.readable = false;
    out.problems.push_back("the record of deleted accounts is left as it is: " + file.problem);
    return out;
  }
  auto parsed = json::parse_json(file.text);
  if (!parsed || !parsed->is_object()) {
    // Whatever ids are still in it, a damaged file is no word of the backend's: it removes nothing.
    out.damaged = true;
    out.problems.push_back("the record of deleted accounts is damaged; no account is removed by it");
    return out;
  }
  std::size_t others = 0;
  auto take = [&](std::string_view member, std::vector<std::string>& into) {
    const json::value* list = base::json_member(*parsed, member);
    if (list == nullptr) return;
    if (!list->is_array()) {
      ++others;
      return;
    }
    for (const json::value& v : list->as_array()) {
      if (std::optional<std::string_view> id = base::json_text(&v); id && base::is_uuid_text(*id)) {
        add_once(into, *id);
      } else {
        ++others;
      }
    }
  };
  take(kDeletedMember, out.deleted);
  take(kAskedMember, out.asked);
  if (others > 0) {
    out.problems.push_back("the record of deleted accounts holds " + std::to_string(others) +
                           " entries that are no account id; they are dropped");
  }
  return out;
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
bool write_record(const fs::path& path, const RemovalRecord& record) {
  const fs::path folder = path.parent_path();
  if (record.deleted.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  } else {
    json::object o;
    o[kDeletedMember] = base::json_text_array(record.deleted);
    const std::string text = json::write_json(o);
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
  // Each goes whatever became of the others: a key deleted leaves whatever stays of the folder
  // unreadable, and a key that would not go leaves no database behind to open with it.
  const bool folder_gone = remove_folder(account::account_folder(data_folder_, account_id), settle);
  const bool key_gone = secrets_->delete_secret(account::database_key_name(account_id)).has_value();
  // The install's pairing with the account (a sign-out forgets it; a deletion cut short before the
  // sign-out did not).
  const bool pairing_gone = account::forget_pairing(*secrets_, account_id).has_value();
  return folder_gone && key_gone && pairing_gone;
}

bool AccountStore::change_record(const std::function<bool(RemovalRecord&)>& change) {
  std::lock_guard lock(removals_mu_);
  const fs::path path = data_folder_ / kRemovalRecord;
  RemovalRecord record = read_record(path);
  // A record that cannot be read is never replaced: the ids on it would be lost with it.
  if (!record.readable) return false;
  // A change that changes nothing writes nothing, unless the record is not in today's form (it
  // held what is no account id, an earlier version's list, or nothing readable).
  const bool todays_form = record.problems.empty() && record.asked.empty();
  if (!change(record) && todays_form) return true;
  return write_record(path, record);
}

bool AccountStore::note_pending_removal(std::string_view account_id) {
  if (!base::is_uuid_text(account_id)) return false;
  return change_record([&](RemovalRecord& r) {
    if (std::find(r.deleted.begin(), r.deleted.end(), account_id) != r.deleted.end()) return false;
    r.deleted.emplace_back(account_id);
    return true;
  });
}

bool AccountStore::drop_pending_removal(std::string_view account_id) {
  return change_record([&](RemovalRecord& r) { return std::erase(r.deleted, account_id) > 0; });
}

bool AccountStore::tidy_record() {
  const RemovalRecord record = removal_record();
  // The sessions an earlier version kept to ask whether these accounts were gone: unspent refresh
  // tokens that nothing asks with any more.
  for (const std::string& id : record.asked) (void)secrets_->delete_secret(std::string(kDeletionCheckPrefix) + id);
  return change_record([](RemovalRecord&) { return false; });
}

RemovalRecord AccountStore::removal_record() const {
  std::lock_guard lock(removals_mu_);
  return read_record(data_folder_ / kRemovalRecord);
}

std::vector<std::string> AccountStore::pending_removals() const { return removal_record().deleted; }

}  // namespace vexa::app_account
