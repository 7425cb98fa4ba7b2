// The install of one downloaded exam bundle, as one job on the account's store thread:
// verify the archive's checksum, extract its kept members into the bundle version store
// ("<root>/<code>/v<N>", staged as "v<N>.tmp" and marked complete by ".complete"), import
// "data.json" into the content tables in one immediate transaction, and answer the installed map
// whatever happened. Progress goes out as ("verifying" | "extracting" | "installing" | "done",
// fraction), in that order.
//
// Threads: the members are extracted on a thread of the job's own while the store thread fills
// the tables; the transaction commits only after every file is in place, and a failed extraction
// rolls it back. The progress callback is called from either thread, one call at a time.
//
// Memory: neither the archive nor any member is held whole. The archive stays in its file (a
// sealed spool from the download, or a plain zip for test and demo imports); the central
// directory and "data.json" are read first, then each kept member streams from the zip reader
// through the sealing writer into its file. Only "data.json" is parsed in memory.
//
// Durability: ".complete" is trusted from then on, so it is written only once the members are on
// disk: every member's data is synced, then the marker is created and synced, the staging folder
// synced (its entries), renamed to the version folder, and the exam folder and the root synced
// (the rename itself). These steps go through `InstallFiles`, which a test may record.
//
// Names: only a member's safe last component becomes a file name. Two images with the same name
// in different folders are kept apart: the later one is stored under a derived name that no other
// member uses (the image map points each folder's reference at its own file). An image whose
// name equals a handout document's is kept apart the same way.
#pragma once

#include "vexa/content/bundle_error.h"
#include "vexa/content/exam_progress.h"
#include "vexa/content/importer.h"
#include "vexa/content/sealed_stream.h"
#include "vexa/content/storage/content_rows.h"
#include "vexa/store/connection.h"
#include "vexa/store/store.h"
#include "vexa/vault/secret_bytes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace vexa::content {

// Where the archive is: the download's spool, or a zip file on disk.
using ArchiveSource = std::variant<std::shared_ptr<BundleSpool>, std::filesystem::path>;

// The file-system steps that make an extraction durable. The system's (`system_install_files`)
// uses fsync; a test wraps them to see their order. Any thread.
class InstallFiles {
 public:
  virtual ~InstallFiles() = default;
  // The file's data and size on disk.
  virtual bool sync_file(const std::filesystem::path& path) const;
  // A new empty file, synced.
  virtual bool create_synced(const std::filesystem::path& path) const;
  // The folder's entries on disk.
  virtual bool sync_folder(const std::filesystem::path& path) const;
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
};
const InstallFiles& system_install_files();

struct InstallInput {
  std::string code;
  std::int64_t version = 0;
  ArchiveSource archive;
  // "sha256:<64 lower-case hex>" expected of the archive; none only for local test and demo
  // imports, which have nothing to compare with.
  std::optional<std::string> checksum;
  std::filesystem::path bundles_dir;
  vault::SecretKey key;
  ExamProgress progress;
  ArchiveLimits limits;
  const InstallFiles* files = nullptr;  // the system's when none
};

struct InstallReply {
  BundleResult<ImportOutcome> result;
  InstalledMap installed;
};

// The job body (on the store thread). A failure to read the installed map is the only error.
store::StoreResult<InstallReply> install_bundle(store::Connection& connection, InstallInput input);

// Queues the job on the store thread and waits for it (blocking; a gone store thread is Gone).
store::StoreResult<InstallReply> run_install_job(const store::StoreHandle& store, InstallInput input);

}  // namespace vexa::content
