/*
 * Records which exam version each user has in use, in one sealed JSON file, and removes version
 * folders, leftovers and account content from disk. Changing the record means loading it whole,
 * altering one user's entry and writing it whole again, so two changes must not overlap.
 * `versions_used_elsewhere` turns the record into a list of the form that `prune_versions` takes
 * as versions to keep. Separately, `reconcile_bundles` compares the database's installed bundles
 * with the completion markers on disk.
 */
#include "vexa/content/version_store.h"

#include "vexa/base/try.h"
#include "vexa/content/content_store.h"
#include "vexa/content/member_name.h"
#include "vexa/content/narration_cache.h"
#include "vexa/content/stored_handout.h"
#include "vexa/vault/sealed_file.h"

#include <algorithm>
#include <charconv>

namespace vexa::content {

namespace fs = std::filesystem;

// The store holds its own copy of the key, so the caller may clear theirs afterwards.
VersionStore open_version_store(const fs::path& bundles_dir, const vault::SecretKey& key) {
  return VersionStore{bundles_dir / kVersionsInUseFile, key.copy()};
}

// A record that is absent, unreadable or not a JSON object gives an empty map, not an error.
// Inside a good record, bad values are skipped one by one.
VersionsInUse load_versions_in_use(const VersionStore& store) {
  VersionsInUse out;
  auto bytes = read_content_file(store.key.bytes(), store.path);
  if (!bytes) return out;
  auto parsed = json::parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [user, exams] : parsed->get_object()) {
    // The entry is created before the type check, so a user whose value is not an object still
    // appears, with no exams.
    InstalledMap& inner = out[std::string(user)];
    if (!exams.is_object()) continue;
    for (const auto& [code, version] : exams.get_object()) {
      // Integers beyond the signed range are clamped to `INT64_MAX`; fractions and other types are
      // left out.
      if (version.is_int64()) inner[std::string(code)] = version.get_int64();
      else if (version.is_uint64()) inner[std::string(code)] = static_cast<std::int64_t>(
          std::min<std::uint64_t>(version.get_uint64(), INT64_MAX));
    }
  }
  return out;
}

namespace {

std::expected<void, std::error_code> write_versions_in_use(const VersionStore& store, const VersionsInUse& all) {
  json::object o;
  for (const auto& [user, exams] : all) {  // both levels in ascending key order
    json::object inner;
    for (const auto& [code, version] : exams) inner[code] = version;
    o[user] = std::move(inner);
  }
  const std::string text = json::write_json(o);
  auto written = vault::write_sealed(store.key.bytes(), store.path,
                                     std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Passes on the system's error when the write has one; failures without one are reported as a
  // general I/O error.
  if (!written) return std::unexpected(written.error().io ? written.error().io : std::make_error_code(std::errc::io_error));
  return {};
}

}  // namespace

// Replaces the user's whole entry: exams not in `installed` drop out of it.
std::expected<void, std::error_code> record_versions_in_use(const VersionStore& store, const std::string& user_id,
                                                            const InstalledMap& installed) {
  VersionsInUse all = load_versions_in_use(store);
  all[user_id] = installed;
  return write_versions_in_use(store, all);
}

std::expected<void, std::error_code> forget_versions_in_use(const VersionStore& store, std::string_view user_id) {
  VersionsInUse all = load_versions_in_use(store);
  auto it = all.find(std::string(user_id));
  // An unknown user counts as success, and the file is not rewritten.
  if (it == all.end()) return {};
  all.erase(it);
  return write_versions_in_use(store, all);
}

// Deletes the user's documents and narration in each exam folder first, then the entry in the
// record. It carries on after a failure and returns false at the end, so that as much as possible
// is removed and a repeated call can finish the rest.
bool forget_account_content(const ContentStore& store, std::string_view user_id) {
  if (!is_safe_path_segment(user_id)) return true;  // no file can be named after it
  bool gone = true;
  std::error_code ec;
  for (fs::directory_iterator exams(store.root(), ec), end; !ec && exams != end; exams.increment(ec)) {
    std::error_code kind;
    const std::string exam = exams->path().filename().string();
    // Names with a leading dot and plain files in the root are not exam folders.
    if (exam.starts_with('.') || !exams->is_directory(kind)) continue;
    for (auto folder : {handout_docs_dir(store.root(), exam, user_id), narration_folder(store.root(), exam, user_id)}) {
      if (!folder) continue;
      std::error_code removed;
      fs::remove_all(*folder, removed);
      std::error_code still;
      // A removal error counts only if the folder is still there afterwards.
      if (removed && fs::exists(*folder, still)) gone = false;
    }
  }
  // A root that doesn't exist has nothing to delete and is not a failure.
  if (ec && ec != std::errc::no_such_file_or_directory) gone = false;
  // The record is sealed with the content key: none is made for it (without a key there is no
  // record to change).
  if (std::error_code exists; !fs::exists(store.root() / kVersionsInUseFile, exists)) return gone;
  auto key = store.content_key();
  if (!key) return false;
  if (!forget_versions_in_use(open_version_store(store.root(), *key), user_id)) gone = false;
  // The temporary version store above had its own copy of the key, so this one can be wiped here.
  key->clear();
  return gone;
}

// With user "a" on version 5 of an exam and "b" on 7, asking for "a" gives [7]. Two users on the
// same version give it twice, which does no harm in a membership test. Zero and negative versions
// are left out.
std::vector<std::int64_t> versions_used_elsewhere(const VersionStore& store, std::string_view user_id,
                                                  std::string_view exam_code) {
  std::vector<std::int64_t> out;
  for (const auto& [user, exams] : load_versions_in_use(store)) {
    if (user == user_id) continue;
    if (auto it = exams.find(std::string(exam_code)); it != exams.end() && it->second > 0) out.push_back(it->second);
  }
  return out;
}

// Removes the version folders of one exam except `current` and those in `keep`. It stops at the
// first failed removal, so earlier folders may already be gone when an error is returned.
std::expected<void, std::error_code> prune_versions(const fs::path& bundles_dir, std::string_view exam_code,
                                                    std::int64_t current, const std::vector<std::int64_t>& keep) {
  const fs::path dir = bundles_dir / exam_code;
  std::error_code ec;
  if (ec || !fs::exists(dir, ec)) return {};
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() != 'v') continue;
    std::string_view rest = std::string_view(name).substr(1);
    // Remembered before the suffixes are stripped. "v7.tmp" and "v7.tmp.tmp" both come out as 7
    // but are marked as staging.
    const bool staging = rest.ends_with(".tmp");
    while (rest.ends_with(".tmp")) rest.remove_suffix(4);
    // `from_chars` does not accept a leading plus, so it is taken off here and "v+7" reads as 7.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    std::int64_t n = 0;
    auto [p, err] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // The number must fill the rest of the name: "v7x", a bare "v" and a number too large for 64
    // bits are not treated as versions and stay.
    if (rest.empty() || err != std::errc() || p != rest.data() + rest.size()) continue;
    // Only the finished folder of the current version is spared here. With 7 current, "v7.tmp" is
    // still removed unless 7 is in `keep`.
    if (n == current && !staging) continue;
    if (std::find(keep.begin(), keep.end(), n) != keep.end()) continue;
    fs::remove_all(it->path(), ec);
    if (ec) return std::unexpected(ec);
  }
  return {};
}

// Removes unfinished extractions in all exam folders, ignoring failures. It can't tell an
// abandoned folder from one being filled, so it must not run during an extraction.
void sweep_stale_versions(const fs::path& bundles_dir) {
  std::error_code ec;
  for (fs::directory_iterator exams(bundles_dir, ec), end; !ec && exams != end; exams.increment(ec)) {
    std::error_code kind;
    if (exams->path().filename().string().starts_with('.') || !exams->is_directory(kind)) continue;
    std::error_code inner;
    for (fs::directory_iterator it(exams->path(), inner); !inner && it != end; it.increment(inner)) {
      // "v<N>.tmp": an extraction that never became its version folder.
      const std::string name = it->path().filename().string();
      // Six characters is the shortest match: "v", one digit and ".tmp".
      if (name.size() < 6 || name.front() != 'v' || !name.ends_with(".tmp")) continue;
      // The five characters taken off are the "v" and ".tmp", so "v12.tmp" leaves "12". Names such
      // as "v7.tmp.tmp" fail the digit test and stay.
      const std::string_view digits = std::string_view(name).substr(1, name.size() - 5);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      std::error_code gone;
      fs::remove_all(it->path(), gone);
    }
  }
}

// A bundle counts as present only if its marker exists, for example `ABC/v7/.complete` for version
// 7 of "ABC". The others are marked for re-import within one write frame. The outcome of that
// frame is not returned; the rows are read again at the end, so the result shows what the database
// then holds.
store::StoreResult<InstalledMap> reconcile_bundles(store::Connection& connection, const fs::path& bundles_dir) {
  if (auto rows = installed_bundles(connection)) {
    std::vector<std::string> lost;
    for (const auto& [code, version] : *rows) {
      std::error_code ec;
      fs::path marker = bundles_dir / code / ("v" + std::to_string(version)) / ".complete";
      // A code that could step out of the folder can never have been installed by us.
      if (!is_safe_path_segment(code) || !fs::exists(marker, ec) || ec) lost.push_back(code);
    }
    if (!lost.empty()) {
      (void)store::run_in_write_frame(connection, [&](store::Connection& c) -> store::StoreResult<bool> {
        VEXA_TRY(mark_bundles_for_reimport(c, lost));
        return true;
      });
    }
  }
  return installed_bundles(connection);
}

store::StoreResult<InstalledMap> run_reconcile_bundles(const store::StoreHandle& store, const fs::path& bundles_dir) {
  // The path is captured by value, so the job has its own copy.
  return store::run_store_job(store, [bundles_dir](store::Connection& c) { return reconcile_bundles(c, bundles_dir); });
}

}  // namespace vexa::content
