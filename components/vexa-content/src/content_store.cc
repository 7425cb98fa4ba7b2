/*
 * Hands out the content key and named locks, and opens sealed content files. A caller takes the
 * key from content_key and passes it to read_content_json, which keeps recently parsed documents
 * in memory, or to read_content_file, which keeps nothing. Key creation is serialised by one mutex
 * for the whole process, while the lock table and the kept documents each have a mutex of their
 * own in the store.
 */
#include "vexa/content/content_store.h"

#include "vexa/vault/seal_stamp.h"
#include "vexa/vault/sealed_file.h"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace vexa::content {

namespace fs = std::filesystem;

namespace {

// One creation of the content key at a time in the process: every ContentStore of this program
// shares the one secret and the one root (keychain_retry builds a new store over the same ones).
std::mutex& key_creation_mutex() {
  static std::mutex mu;
  return mu;
}

// The bytes of a file in the sealed form; plain files are never content.
std::optional<std::vector<std::uint8_t>> read_sealed_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A failed tellg gives -1, which this comparison refuses too, before the size is used for the
  // buffer.
  if (size < static_cast<std::streamoff>(vault::kSealOverhead)) return std::nullopt;
  in.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> sealed(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(sealed.data()), size)) return std::nullopt;
  if (!std::equal(std::begin(vault::kMagic), std::end(vault::kMagic), sealed.begin())) return std::nullopt;
  return sealed;
}

}  // namespace

struct ContentStore::KeptDocument {
  fs::path path;
  vault::SecretKey key;
  vault::SealStamp stamp;
  std::size_t text_bytes = 0;
  std::shared_ptr<const json::value> value;
};

ContentStore::ContentStore(fs::path root, std::shared_ptr<const account::SecretStore> secrets)
    : root_(std::move(root)), secrets_(std::move(secrets)) {}

// Defaulted here, where KeptDocument is complete, because destroying the kept documents needs the
// full type.
ContentStore::~ContentStore() = default;

std::expected<vault::SecretKey, std::string> ContentStore::content_key() const {
  if (!secrets_) return std::unexpected(std::string(kKeychainUnavailable));
  // Held until the root has been emptied, so no other caller can receive the new key and seal
  // files that the emptying would then delete.
  std::lock_guard lock(key_creation_mutex());
  auto loaded = secrets_->load_or_create_key(kContentKeySecret);
  if (!loaded) return std::unexpected(std::string(kKeychainUnavailable));
  // Everything sealed under an earlier key can never be opened again.
  if (loaded->created) empty_content_root(root_);
  return std::move(loaded->key);
}

std::shared_ptr<base::AsyncMutex> ContentStore::lock_named(std::string name) const {
  std::lock_guard lock(locks_mu_);
  // A count of 1 means that only the table refers to the mutex: hold_named keeps its own pointer
  // while it waits and passes it on to the guard. New pointers are given out under locks_mu_, so
  // such an entry can be dropped here and made afresh.
  std::erase_if(locks_, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto [it, inserted] = locks_.try_emplace(std::move(name));
  if (inserted) it->second = std::make_shared<base::AsyncMutex>();
  return it->second;
}

boost::asio::awaitable<NamedGuard> ContentStore::hold_named(std::string name) const {
  // Taken before the wait, so the mutex cannot be dropped from the table while this coroutine is
  // queued for it.
  std::shared_ptr<base::AsyncMutex> lock = lock_named(std::move(name));
  base::AsyncMutex::Guard guard = co_await lock->lock();
  co_return NamedGuard(std::move(lock), std::move(guard));
}

// Counts table entries, not held locks; an unused entry stays until the next lock_named call
// clears it.
std::size_t ContentStore::named_lock_count() const {
  std::lock_guard lock(locks_mu_);
  return locks_.size();
}

std::shared_ptr<const json::value> ContentStore::read_content_json(std::span<const std::uint8_t, vault::kKeySize> key,
                                                                   const fs::path& path) const {
  const vault::SecretKey opener(key);
  if (auto stamp = vault::read_seal_stamp(path)) {
    std::lock_guard lock(kept_mu_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      // All three must match: a resealed file has another stamp, and a value opened with one key
      // is not given to a caller holding another.
      if (it->path != path || it->stamp != *stamp || !(it->key == opener)) continue;
      // Moves the hit to the front without copying it, which leaves the least recently used
      // document at the back.
      kept_.splice(kept_.begin(), kept_, it);
      return kept_.front().value;
    }
  }

  // The stamp is taken from the very bytes that are opened, so a file replaced while it is read
  // is kept under the sealing that was parsed.
  auto sealed = read_sealed_file(path);
  if (!sealed) return nullptr;
  const std::optional<vault::SealStamp> stamp = vault::seal_stamp(*sealed);
  if (!stamp) return nullptr;
  auto opened = vault::open_sealed(key, *sealed);
  if (!opened) return nullptr;
  auto parsed = json::parse_json(std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()));
  if (!parsed) return nullptr;
  auto value = std::make_shared<const json::value>(std::move(*parsed));
  const std::size_t text_bytes = opened->size();
  // Keeping a text above the whole budget would push out every other document and then itself, so
  // it is returned without being kept.
  if (text_bytes > kKeptDocumentBytes) return value;

  std::lock_guard lock(kept_mu_);
  // kept_mu_ was free during the opening and parsing, so another reader may have kept this path
  // meanwhile; removing it leaves one entry for each path.
  std::erase_if(kept_, [&](const KeptDocument& kept) { return kept.path == path; });
  kept_.push_front(KeptDocument{path, opener.copy(), *stamp, text_bytes, value});
  std::size_t total = 0;
  for (const KeptDocument& kept : kept_) total += kept.text_bytes;
  // Drops from the back until both limits hold. With a budget of 10 and texts of 5, 4 and 3 bytes,
  // the total of 12 loses the last one and stops at 9. Callers that still hold a dropped value
  // keep it alive through their shared pointer.
  while (kept_.size() > kKeptDocuments || total > kKeptDocumentBytes) {
    total -= kept_.back().text_bytes;
    kept_.pop_back();
  }
  return value;
}

std::string handout_lock_name(std::string_view user_id, std::string_view handout_id) {
  std::string name(user_id);
  name += '/';
  name += handout_id;
  return name;
}

// User u1 and handout h7 give "u1/audio/h7", while the document lock is "u1/h7", so audio work and
// document work on one handout do not block each other.
std::string audio_lock_name(std::string_view user_id, std::string_view handout_id) {
  std::string name(user_id);
  name += "/audio/";
  name += handout_id;
  return name;
}

std::string images_lock_name(std::string_view exam_code) {
  std::string name("images/");
  name += exam_code;
  return name;
}

// Best effort: the root itself stays, an entry that cannot be removed is passed over, and a
// listing error ends the work silently.
void empty_content_root(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path entry = it->path();
    std::error_code kind_ec;
    // The status of the entry itself, without following links, so a link to a directory is removed
    // as a link and its target is left alone.
    const fs::file_status status = fs::symlink_status(entry, kind_ec);
    std::error_code rm_ec;
    if (!kind_ec && fs::is_directory(status)) {
      fs::remove_all(entry, rm_ec);
    } else {
      fs::remove(entry, rm_ec);
    }
  }
}

// The opened bytes as they are, with no parsing; an absent file, a wrong form and a failed opening
// all give the same empty result.
std::optional<vault::SecretBytes> read_content_file(std::span<const std::uint8_t, vault::kKeySize> key,
                                                    const fs::path& path) {
  auto sealed = read_sealed_file(path);
  if (!sealed) return std::nullopt;
  auto opened = vault::open_sealed(key, *sealed);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

}  // namespace vexa::content
