// ContentStore: the folder that holds, outside the database, everything of an exam's content:
// installed bundle versions, handout documents and images downloaded on demand, and the
// narration cache. Every file in it is sealed with one content key, the secret "vault-key" of
// the secret store.
//
// Layout under the root (each part in angle brackets is one safe path segment):
//   <exam>/v<N>/...                                  files of installed bundle version N
//   <exam>/handouts/docs/<user>/<handout>.json       sealed document downloaded for that user
//   <exam>/handouts/docs/<user>/<handout>.meta.json  sealed `Meta` of that document
//   <exam>/handouts/img/<image>                      sealed image, shared by the exam's handouts
//   <exam>/handouts/audio/...                        the narration cache
//   .versions_in_use                                 which bundle versions each account uses
//
// Invariants: every path is built only from segments that pass `is_safe_path_segment`; a
// segment that fails makes the operation answer "not available", never an error text. A file
// that does not open with the current key is treated exactly like a missing file. Writers of
// one handout's files take turns on a named lock; readers rely on sealed writes replacing each
// file in one move.
//
// Threads: every member may be called from any thread. `content_key` and the file operations
// block (run them on the blocking pool); the named locks are coroutine-aware.
#pragma once

#include "vexa/account/secret_store.h"
#include "vexa/base/async_mutex.h"
#include "vexa/base/json.h"
#include "vexa/vault/secret_bytes.h"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::content {

inline constexpr std::string_view kContentRootFolder = "bundles";
inline constexpr std::string_view kContentKeySecret = "vault-key";
inline constexpr std::string_view kKeychainUnavailable = "keychain_unavailable";

// A named lock held by one caller: the shared lock and the guard on it (the guard goes first).
class NamedGuard {
 public:
  NamedGuard() = default;
  NamedGuard(std::shared_ptr<base::AsyncMutex> lock, base::AsyncMutex::Guard guard)
      : lock_(std::move(lock)), guard_(std::move(guard)) {}
  bool owns_lock() const noexcept { return guard_.owns_lock(); }

 private:
  std::shared_ptr<base::AsyncMutex> lock_;
  base::AsyncMutex::Guard guard_;  // destroyed before lock_
};

class ContentStore {
 public:
  ContentStore(std::filesystem::path root, std::shared_ptr<const account::SecretStore> secrets);
  ~ContentStore();
  ContentStore(const ContentStore&) = delete;
  ContentStore& operator=(const ContentStore&) = delete;

  const std::filesystem::path& root() const noexcept { return root_; }
  const std::shared_ptr<const account::SecretStore>& secrets() const noexcept { return secrets_; }

  // The 32-byte content key, created on first use; "keychain_unavailable" when the secret store
  // cannot give one. A newly created key empties the root (everything under it was sealed under
  // a lost key). Creation is serialised in the process, so two first calls at once share one
  // key and no file is ever sealed under a key that a concurrent call replaced. Blocking.
  std::expected<vault::SecretKey, std::string> content_key() const;

  // The shared lock of `name` (the caller then awaits `lock()` on it). Entries that only the
  // registry still holds are swept at every call, so the registry stays as small as the set of
  // names in use. The registry's own mutex is held for the sweep and the lookup only.
  std::shared_ptr<base::AsyncMutex> lock_named(std::string name) const;
  // lock_named, then the lock taken.
  boost::asio::awaitable<NamedGuard> hold_named(std::string name) const;
  // Names in the registry now (tests).
  std::size_t named_lock_count() const;

  // The JSON of a sealed content file (sealed form only, as `read_content_file` reads it), parsed
  // once per sealing and shared: the documents read last are kept with the stamp of the sealing
  // they came from (vault::SealStamp) and the key that opened them, so a reader opening the same
  // handout again reads a few bytes of the file instead of decrypting and parsing all of it,
  // while a file replaced since (a content update, a newer download) or another key reads afresh.
  // At most kKeptDocuments values of at most kKeptDocumentBytes of text in all are kept, the
  // least recently used going first; a larger file is read on every call. None when the file is
  // missing, does not open with the key or does not parse. Blocking; any thread.
  static constexpr std::size_t kKeptDocuments = 4;
  static constexpr std::size_t kKeptDocumentBytes = 8u << 20;
  std::shared_ptr<const json::value> read_content_json(std::span<const std::uint8_t, vault::kKeySize> key,
                                                       const std::filesystem::path& path) const;

 private:
  struct KeptDocument;

  std::filesystem::path root_;
  std::shared_ptr<const account::SecretStore> secrets_;
  mutable std::mutex locks_mu_;
  mutable std::map<std::string, std::shared_ptr<base::AsyncMutex>, std::less<>> locks_;
  mutable std::mutex kept_mu_;
  mutable std::list<KeptDocument> kept_;  // most recently used first
};

// Named-lock names used across the content store.
// One handout's downloaded files: "<user>/<handout>".
std::string handout_lock_name(std::string_view user_id, std::string_view handout_id);
// One handout's narration: "<user>/audio/<handout>".
std::string audio_lock_name(std::string_view user_id, std::string_view handout_id);
// The images folder of an exam, shared by all downloads of that exam and its tidy-up.
std::string images_lock_name(std::string_view exam_code);
// The ".versions_in_use" record (read-modify-write of every install).
inline constexpr std::string_view kVersionsLockName = ".versions_in_use";

// Empties `root`: every entry directly under it is removed (a folder with its contents, a link
// or any other entry as itself; links are never followed). Errors are ignored.
void empty_content_root(const std::filesystem::path& root);

// The plain bytes of a content file: the file must be in the sealed format (magic, nonce,
// ciphertext, tag) and open with `key`. Anything else (missing, unreadable, plain, other key,
// changed) is none.
std::optional<vault::SecretBytes> read_content_file(std::span<const std::uint8_t, vault::kKeySize> key,
                                                    const std::filesystem::path& path);

}  // namespace vexa::content
