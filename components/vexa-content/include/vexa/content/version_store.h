// The bundle version store on disk and the record of which versions each account uses.
//
// "<root>/<code>/v<N>" holds the files of installed version N (complete only with ".complete");
// "<root>/.versions_in_use" (sealed with the content key) maps user id -> exam code -> version,
// so that one account's install never prunes a version another account still reads.
//
// Callers serialise the read-modify-write of ".versions_in_use" on the content store's named
// lock kVersionsLockName (two installs finishing at once would otherwise lose an entry).
// Blocking file work.
#pragma once

#include "vexa/content/content_store.h"
#include "vexa/content/storage/content_rows.h"
#include "vexa/store/store.h"
#include "vexa/vault/secret_bytes.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vexa::content {

inline constexpr std::string_view kVersionsInUseFile = ".versions_in_use";

using VersionsInUse = std::map<std::string, InstalledMap>;

struct VersionStore {
  std::filesystem::path path;
  vault::SecretKey key;
};

VersionStore open_version_store(const std::filesystem::path& bundles_dir, const vault::SecretKey& key);
// An unreadable, unopenable or unparsable file reads as empty.
VersionsInUse load_versions_in_use(const VersionStore& store);
// Replaces this user's entry (the whole inner map) and rewrites the file sealed.
std::expected<void, std::error_code> record_versions_in_use(const VersionStore& store, const std::string& user_id,
                                                            const InstalledMap& installed);
// Drops this user's entry (when there is one) and rewrites the file sealed.
std::expected<void, std::error_code> forget_versions_in_use(const VersionStore& store, std::string_view user_id);
// The versions (> 0) of this exam that other users recorded, in user-id order.
std::vector<std::int64_t> versions_used_elsewhere(const VersionStore& store, std::string_view user_id,
                                                  std::string_view exam_code);
// Removes the exam's version folders other than the current complete one and the kept versions
// (their staging folders included); stops at the first removal failure.
std::expected<void, std::error_code> prune_versions(const std::filesystem::path& bundles_dir,
                                                    std::string_view exam_code, std::int64_t current,
                                                    const std::vector<std::int64_t>& keep);

// Deleting an account: in every exam folder its downloaded handout documents and its narration
// files (index and metas) go, and its entry of ".versions_in_use". Narration episodes (shared by
// digest) and bundle versions stay for the other accounts. Blocking; the caller holds
// kVersionsLockName. False when something of the account's could not be removed.
bool forget_account_content(const ContentStore& store, std::string_view user_id);

// At start, before any install runs (the program's one instance): removes every "<code>/v<N>.tmp"
// staging folder an interrupted extraction left. Failures are ignored.
void sweep_stale_versions(const std::filesystem::path& bundles_dir);

// Store job: sets installed bundles whose version folder lacks ".complete" back to version 0
// (all or nothing; its failures are ignored), then answers the installed map.
store::StoreResult<InstalledMap> reconcile_bundles(store::Connection& connection,
                                                   const std::filesystem::path& bundles_dir);
// The same, queued on the store thread and waited for (blocking).
store::StoreResult<InstalledMap> run_reconcile_bundles(const store::StoreHandle& store,
                                                       const std::filesystem::path& bundles_dir);

}  // namespace vexa::content
