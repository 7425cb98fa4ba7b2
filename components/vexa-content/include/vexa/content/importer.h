// The import of one exam bundle into the content tables.
//
// `import_bundle` runs on the store thread inside the caller's immediate transaction and never
// commits or rolls back itself: on any error the caller rolls back, so an import is all or
// nothing. Content rows are never deleted: everything of the exam is first deactivated, then
// each row the bundle carries is upserted active again, so afterwards exactly the bundle's rows
// of this exam are active and rows it dropped stay resolvable with is_active = 0.
//
// Along the way the answer key of every question the exam already had is compared with the new
// one; questions whose key (or question type / select count) changed are reported.
//
// Speed: each per-record upsert is prepared once and executed per record; the deactivation is
// six set-based statements and the snapshot two queries; per-question bookkeeping is hashed.
// The statements are the storage unit's (storage/bundle_import.h).
#pragma once

#include "vexa/content/bundle_error.h"
#include "vexa/content/bundle_reader.h"
#include "vexa/content/exam_progress.h"
#include "vexa/content/storage/bundle_import.h"
#include "vexa/store/connection.h"
#include "vexa/store/store.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::content {

struct ImportOutcome {
  std::string exam_id;
  std::size_t questions = 0;  // elements of "questions"
  std::size_t options = 0;    // elements of "question_options"
  std::size_t handouts = 0;   // accepted handout records
  std::size_t images = 0;     // from BundleContents
  // Question id -> its new correct option ids, both levels in ascending byte order.
  std::map<std::string, std::vector<std::string>> changed_keys;
  bool files_reused = false;  // from BundleContents
};

// Writes the bundle into the content tables inside the open transaction of `tx`.
// code and version are the requested exam code and content version (asset paths and
// bundles_imported use them). Progress: ("installing", 0.4 / 0.55 / 0.75 / 0.95).
BundleResult<ImportOutcome> import_bundle(store::Connection& tx, std::string_view code,
                                          std::int64_t version, const BundleContents& contents,
                                          const ExamProgress& progress = {});

// The exam's current correct option ids (each question's sorted, without repeats) and type
// infos, active or not.
BundleResult<AnswerKeySnapshot> snapshot_answer_keys(store::Connection& tx, std::string_view exam_id);

// "select_n" needs a select_count above 0 equal to the count; "sata" at least one; else exactly one.
bool answer_count_fits(const QuestionTypeInfo& info, std::size_t correct_count);

// The import as one store job: "BEGIN IMMEDIATE", import_bundle, "COMMIT"; any failure rolls
// back and leaves the content tables as they were. Blocks the calling thread (never call it on
// the store thread or an asynchronous-runtime worker). A vanished store thread is Store(Gone).
BundleResult<ImportOutcome> run_import_job(const store::StoreHandle& store, std::string code,
                                           std::int64_t version, BundleContents contents,
                                           ExamProgress progress = {});

// Reads a bundle zip from disk, checks it for (code, version) and imports its data.json in one
// store job (run_import_job). Member files are checked but not stored: the content store keeps
// them (test and demo hosts; the download path installs through the install job).
// A file that cannot be read is Io.
BundleResult<ImportOutcome> import_bundle_file(const store::StoreHandle& store,
                                               const std::filesystem::path& zip_path,
                                               std::string code, std::int64_t version,
                                               ExamProgress progress = {});

}  // namespace vexa::content
