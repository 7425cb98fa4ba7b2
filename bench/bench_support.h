// What the benchmarks share: the CPU time of this process and of another one (a fake backend),
// the scale of the account, and the account every store benchmark starts from: a temporary folder
// with the account's store opened as the program opens it (`LocalAccount`), filled by a
// `StoreSeeder`. (Benchmarks that sign in start from `SignedInAccount` in bench_account.h.)
// Implemented in bench_support.cc (the vexa_bench_support library).
#pragma once

#include "bundle_gen/bundle_gen.h"
#include "vexa/content/importer.h"
#include "vexa/store/store.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace vexa::content {
class ContentStore;
}

namespace vexa::bench {

// User plus system CPU seconds of this process so far.
inline double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User plus system CPU seconds of another process so far (fields 14 and 15 of /proc/<pid>/stat);
// 0 when it cannot be read.
inline double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t after_name = stat.rfind(')');  // the command name may hold spaces
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How many times the benchmark's account is multiplied: `--scale N` on the command line, else the
// environment variable VEXA_BENCH_SCALE, else 1. A value that is not a whole number from 1 to
// 1000 ends the program with a message.
inline int scale_of(int argc, char** argv) {
  const char* text = std::getenv("VEXA_BENCH_SCALE");
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--scale" && i + 1 < argc) text = argv[++i];
    else if (arg.starts_with("--scale=")) text = argv[i] + 8;
  }
  if (text == nullptr) return 1;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1 || n > 1000) {
    std::fprintf(stderr, "--scale takes a whole number from 1 to 1000, not \"%s\"\n", text);
    std::exit(2);
  }
  return static_cast<int>(n);
}

// A user's pause between two actions. The store thread copies its log into the database while no
// job waits (after a quarter of a second), so an action that follows a pause finds the log short.
// The answer and finish benchmarks pause whenever the log has grown past `kPauseAfterLogFrames`
// pages: that checkpoint then runs inside the sample window, as it does for a user, where nobody
// waits for it, while a burst of actions still meets whatever the store does between them.
inline constexpr int kPauseAfterLogFrames = 1000;
inline bool pause_like_a_user(int log_frames) {
  if (log_frames < kPauseAfterLogFrames) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return true;
}

// A new folder "vexa-<name>-bench-XXXXXX" under the temporary directory ($TMPDIR), removed with
// everything in it when the object goes (tried again for a second while a closing store still
// writes in it). Ends the program with a message when it cannot be made.
class TempFolder {
 public:
  explicit TempFolder(std::string_view name);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The options the program opens an account's store with (encrypted, every storage unit's extra
// indexes); `seed` fixes the store thread's random generator.
store::StoreOptions program_store_options(std::optional<std::uint64_t> seed = std::nullopt);

// One account's data on this machine: a temporary folder and, in it, the account's encrypted
// store "vexa.db" under a fixed key. The store is opened with `options` (by default as the program
// opens it; none: not yet, see `open_store`). Ends the program with a message when the store does
// not open. The store goes before the folder.
class LocalAccount {
 public:
  explicit LocalAccount(std::string_view name, std::optional<store::StoreOptions> options = program_store_options());

  const std::filesystem::path& dir() const { return folder_.path(); }
  // The open store (`open_store` first when the constructor did not open it).
  const store::StoreHandle& store() const { return *store_; }

  void open_store(store::StoreOptions options = program_store_options());
  // Lets the store go: its thread closes the database once no job holds it any more.
  void close_store() { store_.reset(); }

  // The key the store is encrypted with.
  static std::span<const std::uint8_t, 32> store_key();

  // The account's content store over "<dir>/bundles", its secrets in "<dir>/secrets" under a
  // fixed master key (as the program keeps installed bundles and their content key).
  std::shared_ptr<content::ContentStore> content_store() const;

 private:
  TempFolder folder_;
  std::optional<store::StoreHandle> store_;
};

// Fills an account's store before a benchmark measures it: the exam of a generated bundle, and
// rows written by the benchmark's own functions in write jobs. `scale` is the benchmark's
// `--scale` (scale_of). Every step ends the program with a message when it fails.
class StoreSeeder {
 public:
  explicit StoreSeeder(const LocalAccount& account, int scale = 1) : account_(account), scale_(scale) {}

  int scale() const { return scale_; }
  // `n` times the scale.
  int scaled(int n) const { return n * scale_; }

  // The exam of the bundle `spec` describes, written as "<dir>/bench.zip" and imported from it as
  // a downloaded bundle is; `import_ms` is the import alone.
  struct ImportedExam {
    content::ImportOutcome outcome;
    double import_ms = 0;
  };
  ImportedExam import_exam(const testing::BundleSpec& spec) const;

  // One write job: `fill(db)` returns store::StoreResult<void>.
  template <class Fill>
  void write(Fill&& fill) const {
    check(store::run_write_job(account_.store(), std::forward<Fill>(fill)));
  }

  // `count` items written `per_job` to a write job (so the log stays small): `fill(db, first, n)`
  // writes items [first, first + n), in order.
  template <class Fill>
  void write_in_jobs(int count, int per_job, Fill&& fill) const {
    for (int first = 0; first < count; first += per_job) {
      const int n = std::min(per_job, count - first);
      check(store::run_write_job(account_.store(), [&](store::Connection& db) { return fill(db, first, n); }));
    }
  }

 private:
  static void check(const store::StoreResult<void>& written);

  const LocalAccount& account_;
  int scale_;
};

// The question bank of the quiz and statistics benchmarks: one exam "exam-BENCH" (code "BENCH")
// of 20,000 questions in 2 subjects of 4 topics of 2 subtopics, 4 options each, no images and no
// handouts.
testing::BundleSpec question_bank_spec();

}  // namespace vexa::bench
