// Imports a generated exam bundle of 10,000 questions, 40,000 options and 2,000 small images
// into a fresh encrypted account database and reports content rows written per second inside
// the import job (from "BEGIN IMMEDIATE" through "COMMIT"). A second import of the same bundle
// measures the update path (every row already exists).
//
// Last line: rows_per_s=<first import> reimport_rows_per_s=<second> rows=<n> import_ms=<ms>
//            reimport_ms=<ms> read_ms=<zip read and data.json parse>
#include "latency.h"
#include "bundle_gen/bundle_gen.h"
#include "vexa/app_account/storage_units.h"
#include "vexa/content/bundle_reader.h"
#include "vexa/content/importer.h"
#include "vexa/store/store.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

using vexa::bench::ms_since;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bundle_import_bench: %s\n", what.c_str());
  std::exit(1);
}

// One store job: the import inside its transaction, timed on the store thread.
double timed_import(const vexa::store::StoreHandle& store, const vexa::content::BundleContents& contents,
                    vexa::content::ImportOutcome& outcome) {
  using namespace vexa;
  // Set only after a successful COMMIT. The job writes it by reference on the store thread, and it
  // is read here once run_store_job has returned the answer.
  double elapsed = 0;
  // Two layers of result: the outer one carries database errors, the inner one carries errors of
  // the bundle import. The explicit return type is needed because the lambda returns both kinds.
  auto answer = store::run_store_job(store, [&](store::Connection& tx) -> store::StoreResult<content::BundleResult<content::ImportOutcome>> {
    // The clock starts inside the job, so time spent waiting for the store thread to pick the job
    // up is not counted.
    const auto start = Clock::now();
    // IMMEDIATE takes SQLite's write lock at once instead of at the first write. When it fails no
    // transaction has begun, so this path returns without the rollback guard.
    if (auto begun = tx.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    auto imported = content::import_bundle(tx, "BENCH", 1, contents);
    // An import error travels back as the value of a job that itself succeeded, so the transaction
    // has to be dealt with here, before the return. A failed COMMIT below takes the same care.
    if (!imported) {
      store::job_rollback_guard(tx);
      return imported;
    }
    if (auto committed = tx.exec("COMMIT"); !committed) {
      store::job_rollback_guard(tx);
      return std::unexpected(committed.error());
    }
    elapsed = ms_since(start);
    return imported;
  });
  // The outer layer is checked first, since the inner result exists only when the job gave an
  // answer.
  if (!answer) fail("store: " + store::describe(answer.error()));
  if (!*answer) fail("import: " + content::describe(answer->error()));
  outcome = std::move(**answer);
  return elapsed;
}

}  // namespace

int main() {
  using namespace vexa;
  // The shape multiplies out to 5 subjects, 25 topics and 100 subtopics, so the 10,000 questions
  // average 100 to a subtopic. The row count further down is computed from these same members and
  // follows them when they change.
  testing::BundleSpec spec;
  spec.code = "BENCH";
  spec.exam_id = "exam-BENCH";
  spec.version = 1;
  spec.subjects = 5;
  spec.topics_per_subject = 5;
  spec.subtopics_per_topic = 4;
  spec.questions = 10'000;
  spec.options_per_question = 4;
  spec.images = 2'000;
  spec.image_bytes = 256;
  spec.handouts = 50;
  const std::string zip = testing::generate_bundle(spec).zip();

  const auto read_start = Clock::now();
  // Reading and parsing happen once, outside both imports. The two imports share the parsed
  // contents, so their times hold database work and not zip work.
  auto bundle = content::read_bundle(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()), spec.code,
      spec.version);
  const double read_ms = ms_since(read_start);
  if (!bundle) fail("read: " + content::describe(bundle.error()));

  std::string pattern = (std::filesystem::temp_directory_path() / "vexa-bundle-bench-XXXXXX").string();
  // The template's X's are overwritten with the name actually created, which is why the path is
  // copied from it only on the next line.
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  const std::filesystem::path dir = pattern;
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xb0 + i);

  double first_ms = 0;
  double second_ms = 0;
  // Counts content rows, not images. With every generated item imported it is 1 + 5 + 25 + 100 +
  // 10,000 + 40,000 + 50 + 1 = 50,182.
  std::size_t rows = 0;
  {
    // The store lives only in this block, so its handle is released before the folder is removed.
    auto store = store::open_store(dir / "vexa.db", key, store::StoreOptions{.extra_indexes = app_account::storage_statements()});
    if (!store) fail("open: " + store::describe(store.error()));
    content::ImportOutcome outcome;
    first_ms = timed_import(*store, bundle->contents, outcome);
    // The exam, its subjects, topics, subtopics, questions, options, handouts and the
    // bundles_imported row.
    rows = 1 + static_cast<std::size_t>(spec.subjects) +
           static_cast<std::size_t>(spec.subjects * spec.topics_per_subject) +
           static_cast<std::size_t>(spec.subjects * spec.topics_per_subject * spec.subtopics_per_topic) +
           outcome.questions + outcome.options + outcome.handouts + 1;
    // Overwrites outcome, but rows keeps the count from the first import, so both rates divide the
    // same number of rows.
    second_ms = timed_import(*store, bundle->contents, outcome);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  // Milliseconds become seconds first: 50,182 rows in 500 ms would be 100,364 rows/s.
  const double rows_per_s = static_cast<double>(rows) / (first_ms / 1000.0);
  const double reimport_rows_per_s = static_cast<double>(rows) / (second_ms / 1000.0);
  std::printf("bundle: %zu bytes, %d questions, %d options, %d images\n", zip.size(), spec.questions,
              spec.questions * spec.options_per_question, spec.images);
  std::printf("read and parse: %.1f ms\n", read_ms);
  std::printf("first import: %zu rows in %.1f ms (%.0f rows/s)\n", rows, first_ms, rows_per_s);
  std::printf("second import: %zu rows in %.1f ms (%.0f rows/s)\n", rows, second_ms, reimport_rows_per_s);
  std::printf("rows_per_s=%.0f reimport_rows_per_s=%.0f rows=%zu import_ms=%.1f reimport_ms=%.1f read_ms=%.1f\n",
              rows_per_s, reimport_rows_per_s, rows, first_ms, second_ms, read_ms);
  return 0;
}
