#include "vexa/app_account/account_store.h"

#include "vexa/account/account_files.h"
#include "vexa/account/records.h"
#include "vexa/app_account/account_database.h"
#include "vexa/base/clock.h"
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
// Its lists: accounts the backend deleted, and accounts whose deletion was asked for and not yet
// answered.
constexpr std::string_view kDeletedMember = "accounts";
constexpr std::string_view kAskedMember = "asked";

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

// The account ids in a text that does not read as a record: whatever of it is still an id, in
// the list whose name last came before it. An id before either name is filed as asked: its files
// stay until news of it settles it, so a live account never loses them to a damaged record.
void ids_in_text(std::string_view text, RemovalRecord& into) {
  const std::string deleted_name = "\"" + std::string(kDeletedMember) + "\"";
  const std::string asked_name = "\"" + std::string(kAskedMember) + "\"";
  std::vector<std::string>* list = &into.asked;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, deleted_name.size(), deleted_name) == 0) {
      list = &into.deleted;
      i += deleted_name.size();
    } else if (text.compare(i, asked_name.size(), asked_name) == 0) {
      list = &into.asked;
      i += asked_name.size();
    } else if (i + 36 <= text.size() && base::is_uuid_text(text.substr(i, 36))) {
      const std::string_view id = text.substr(i, 36);
      if (std::find(into.deleted.begin(), into.deleted.end(), id) == into.deleted.end() &&
          std::find(into.asked.begin(), into.asked.end(), id) == into.asked.end()) {
        list->emplace_back(id);
      }
      i += 36;
    } else {
      ++i;
    }
  }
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
    ids_in_text(file.text, out);
    out.problems.push_back("the record of deleted accounts is damaged; " +
                           std::to_string(out.deleted.size() + out.asked.size()) + " account ids were read from it");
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
  if (record.deleted.empty() && record.asked.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  } else {
    json::object o;
    o[kDeletedMember] = base::json_text_array(record.deleted);
    if (!record.asked.empty()) o[kAskedMember] = base::json_text_array(record.asked);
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
  // A session kept to ask about the deletion has nothing left to ask.
  const bool check_gone = secrets_->delete_secret(account::deletion_check_name(account_id)).has_value();
  return folder_gone && key_gone && pairing_gone && check_gone;
}

bool AccountStore::change_record(const std::function<bool(RemovalRecord&)>& change) {
  std::lock_guard lock(removals_mu_);
  return change_record_locked(change);
}

bool AccountStore::change_record_locked(const std::function<bool(RemovalRecord&)>& change) {
  const fs::path path = data_folder_ / kRemovalRecord;
  RemovalRecord record = read_record(path);
  // A record that cannot be read is never replaced: the ids on it would be lost with it.
  if (!record.readable) return false;
  // A change that changes nothing writes nothing, unless the record held what is no account id.
  if (!change(record) && record.problems.empty()) return true;
  return write_record(path, record);
}

bool AccountStore::note_deletion_asked(std::string_view account_id) {
  if (!base::is_uuid_text(account_id)) return false;
  return change_record([&](RemovalRecord& r) {
    if (std::find(r.asked.begin(), r.asked.end(), account_id) != r.asked.end()) return false;
    r.asked.emplace_back(account_id);
    return true;
  });
}

bool AccountStore::note_pending_removal(std::string_view account_id) {
  if (!base::is_uuid_text(account_id)) return false;
  return change_record([&](RemovalRecord& r) {
    const bool was_asked = std::erase(r.asked, account_id) > 0;
    if (std::find(r.deleted.begin(), r.deleted.end(), account_id) != r.deleted.end()) return was_asked;
    r.deleted.emplace_back(account_id);
    return true;
  });
}

bool AccountStore::drop_locked(std::string_view account_id) {
  const bool dropped = change_record_locked([&](RemovalRecord& r) {
    const bool asked = std::erase(r.asked, account_id) > 0;
    const bool deleted = std::erase(r.deleted, account_id) > 0;
    return asked || deleted;
  });
  if (dropped && base::is_uuid_text(account_id)) {
    (void)secrets_->delete_secret(account::deletion_check_name(account_id));  // a leftover is asked about in vain
  }
  return dropped;
}

bool AccountStore::drop_pending_removal(std::string_view account_id) {
  std::lock_guard lock(removals_mu_);
  return drop_locked(account_id);
}

AccountStore::DeletionCall AccountStore::begin_deletion(std::string_view account_id) {
  DeletionCall call{std::string(account_id), false};
  std::lock_guard lock(removals_mu_);
  Calls& calls = calls_[call.account_id];
  if (calls.out++ == 0) calls.refusal_heard = false;
  if (!base::is_uuid_text(account_id)) return call;
  change_record_locked([&](RemovalRecord& r) {
    const bool deleted = std::find(r.deleted.begin(), r.deleted.end(), account_id) != r.deleted.end();
    const bool asked = std::find(r.asked.begin(), r.asked.end(), account_id) != r.asked.end();
    call.marked_before = deleted || asked;
    if (call.marked_before) return false;
    r.asked.emplace_back(account_id);
    return true;
  });
  return call;
}

bool AccountStore::end_deletion(const DeletionCall& call, DeletionAnswer answer) {
  std::lock_guard lock(removals_mu_);
  Calls& calls = calls_[call.account_id];
  if (calls.out > 0) --calls.out;
  calls.last_end = base::monotonic_now_ms();
  const bool refusal_heard = calls.refusal_heard;
  if (!base::is_uuid_text(call.account_id)) return false;
  const std::string_view id = call.account_id;
  return change_record_locked([&](RemovalRecord& r) {
    auto deleted = [&] {
      const bool was_asked = std::erase(r.asked, id) > 0;
      if (std::find(r.deleted.begin(), r.deleted.end(), id) != r.deleted.end()) return was_asked;
      r.deleted.emplace_back(id);
      return true;
    };
    if (answer == DeletionAnswer::deleted) return deleted();
    const bool asked = std::find(r.asked.begin(), r.asked.end(), id) != r.asked.end();
    if (!asked) return false;  // deleted already, or taken off meanwhile
    // This call's own mark goes with a refusal of it; an earlier call's stays, its answer unknown.
    if (answer == DeletionAnswer::refused && !call.marked_before) return std::erase(r.asked, id) > 0;
    // A refusal of its session heard while the call was out: the backend ended it.
    return refusal_heard && deleted();
  });
}

void AccountStore::account_news(std::string_view account_id, account::AccountNews news, std::int64_t since) {
  if (!base::is_uuid_text(account_id)) return;
  std::lock_guard lock(removals_mu_);
  auto calls = calls_.find(account_id);
  const bool out = calls != calls_.end() && calls->second.out > 0;
  if (news == account::AccountNews::refused) {
    if (out) {
      calls->second.refusal_heard = true;  // the call's answer decides what it means
      return;
    }
    change_record_locked([&](RemovalRecord& r) {
      if (std::erase(r.asked, account_id) == 0) return false;
      add_once(r.deleted, account_id);
      return true;
    });
    return;
  }
  // A sign of life from an exchange that began before a deletion call of this process ended says
  // nothing of what that call did.
  if (out || (calls != calls_.end() && calls->second.last_end && since <= *calls->second.last_end)) return;
  drop_locked(account_id);
}

bool AccountStore::deletion_unsettled(std::string_view account_id) const {
  const RemovalRecord record = removal_record();
  return std::find(record.asked.begin(), record.asked.end(), account_id) != record.asked.end();
}

RemovalRecord AccountStore::removal_record() const {
  std::lock_guard lock(removals_mu_);
  return read_record(data_folder_ / kRemovalRecord);
}

std::vector<std::string> AccountStore::pending_removals() const { return removal_record().deleted; }

}  // namespace vexa::app_account
