/*
 * Builds the on-disk state a store benchmark starts from: a uniquely named folder, an encrypted
 * store inside it under a fixed key, and a generated exam imported through a zip file.
 * LocalAccount makes its folder first and opens the store in it, and StoreSeeder then writes
 * through that account's handle. Setup steps that fail end the process through fail(), so callers
 * have no error to handle.
 */
#include "bench_support.h"

#include "latency.h"
#include "vexa/app_account/storage_units.h"
#include "vexa/account/secret_store.h"
#include "vexa/content/content_store.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vexa::bench {

namespace {

// The keys of a benchmark's account: fixed, so that two runs write the same bytes.
constexpr std::array<std::uint8_t, 32> key_of(std::uint8_t first) {
  // Consecutive bytes from first: key_of(31) gives 31, 32, up to 62. The cast wraps a sum past 255
  // back to 0.
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}
constexpr std::array<std::uint8_t, 32> kStoreKey = key_of(31);
constexpr std::array<std::uint8_t, 32> kMasterKey = [] {
  std::array<std::uint8_t, 32> key{};
  key.fill(3);
  return key;
}();

// Exit status 1 keeps a failed setup apart from the 2 that scale_of exits with for a bad argument.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "setup: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

TempFolder::TempFolder(std::string_view name) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("vexa-" + std::string(name) + "-bench-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and path_ can only be taken
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) fail("no temporary folder under " + std::filesystem::temp_directory_path().string());
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // A store thread whose last handle just went may still be closing its database (the "-wal" and
  // "-shm" files come and go meanwhile): a removal that left the folder behind is tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The error_code overloads report failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (!std::filesystem::exists(path_, ignored)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

store::StoreOptions program_store_options(std::optional<std::uint64_t> seed) {
  return store::StoreOptions{.seed = seed, .extra_indexes = app_account::storage_statements()};
}

LocalAccount::LocalAccount(std::string_view name, std::optional<store::StoreOptions> options) : folder_(name) {
  if (options) open_store(std::move(*options));
}

void LocalAccount::open_store(store::StoreOptions options) {
  // The old handle goes before the same file is opened again, so a reopen doesn't hold two handles
  // from this account.
  store_.reset();
  auto opened = store::open_store(dir() / "vexa.db", kStoreKey, options);
  if (!opened) fail("the store did not open: " + store::describe(opened.error()));
  store_.emplace(std::move(*opened));
}

std::span<const std::uint8_t, 32> LocalAccount::store_key() { return kStoreKey; }

std::shared_ptr<content::ContentStore> LocalAccount::content_store() const {
  return std::make_shared<content::ContentStore>(
      dir() / "bundles", std::make_shared<const account::SecretStore>(dir() / "secrets", kMasterKey));
}

StoreSeeder::ImportedExam StoreSeeder::import_exam(const testing::BundleSpec& spec) const {
  const std::filesystem::path zip = account_.dir() / "bench.zip";
  {
    // The inner block closes the zip before the import reads it, and the clock starts only after
    // that, so generating and writing the bundle are not in import_ms.
    std::ofstream out(zip, std::ios::binary);
    const std::string bytes = testing::generate_bundle(spec).zip();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) fail("the bundle was not written");
  }
  const auto start = std::chrono::steady_clock::now();
  auto imported = content::import_bundle_file(account_.store(), zip, spec.code, spec.version);
  const double import_ms = ms_since(start);
  if (!imported) fail("the import failed: " + content::describe(imported.error()));
  return ImportedExam{std::move(*imported), import_ms};
}

void StoreSeeder::check(const store::StoreResult<void>& written) {
  if (!written) fail("seeding failed: " + store::describe(written.error()));
}

testing::BundleSpec question_bank_spec() {
  testing::BundleSpec spec;
  spec.code = "BENCH";
  spec.exam_id = "exam-BENCH";
  // Spread over 2 * 4 * 2 = 16 subtopics, this averages 1,250 questions in each.
  spec.questions = 20'000;
  spec.subjects = 2;
  spec.topics_per_subject = 4;
  spec.subtopics_per_topic = 2;
  spec.images = 0;
  spec.handouts = 0;
  return spec;
}

}  // namespace vexa::bench
