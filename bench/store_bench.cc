// What page encryption costs the account store: the same row-store workload on the encrypted VFS
// and on plain SQLite, in one run. 100k row writes in jobs of 100, a full scan of the rows through
// the row store's cursor, then 10k point reads (in jobs of 100). The two stores take turns job by
// job while writing and pass by pass while reading; scans and point reads take the best of three. The last line holds the figures as key=value pairs.
// Environment: VEXA_STORE_BENCH_ROWS shrinks the run (profiling); VEXA_STORE_BENCH_CACHE applies a
// "PRAGMA cache_size" value to both databases before the run.
#include "bench_support.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vexa::store;
using Clock = std::chrono::steady_clock;

const int kRows = getenv("VEXA_STORE_BENCH_ROWS") ? atoi(getenv("VEXA_STORE_BENCH_ROWS")) : 100'000;
constexpr int kRowsPerJob = 100;
const int kPointReads = std::min(10'000, kRows);
constexpr int kReadsPerJob = 100;
constexpr int kPasses = 3;
constexpr char kKind[] = "flashcard_state";

std::string row_id(int i) {
  char id[32];
  std::snprintf(id, sizeof id, "card-%08d", i);
  return id;
}

// A synced record of typical size and shape (~300 bytes of JSON).
vexa::json::value row_data(int i) {
  vexa::json::object o;
  o["id"] = row_id(i);
  o["deckId"] = "deck-" + std::to_string(i % 97);
  o["questionId"] = "q-" + std::to_string(i * 7919 % 1'000'003);
  o["due"] = 1'734'000'000'000 + std::int64_t(i) * 60'000;
  o["stability"] = 3.25 + (i % 100) / 7.0;
  o["difficulty"] = 5.0 + (i % 13) / 3.0;
  o["elapsedDays"] = i % 31;
  o["scheduledDays"] = i % 45;
  o["reps"] = i % 17;
  o["lapses"] = i % 3;
  o["state"] = i % 4;
  o["lastReview"] = 1'733'000'000'000 + std::int64_t(i) * 1'000;
  o["updatedAt"] = "2024-12-14T05:48:34.123Z";
  o["note"] = "Review the renal clearance formula before the next session.";
  return o;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the whole process (caller and store thread): steadier than wall time on a busy machine.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int store_threads_running() {
  int count = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name == "vexa-store";
  }
  return count;
}

[[noreturn]] void die(const char* what, const StoreError& error) {
  std::fprintf(stderr, "store_bench: %s failed: %s\n", what, describe(error).c_str());
  std::exit(1);
}

struct Figures {
  double write_s = 0;
  double scan_s = 0;
  double point_s = 0;
  double write_cpu_s = 0;
  double scan_cpu_s = 0;
  double point_cpu_s = 0;
};

// One write job of kRowsPerJob rows starting at `first`.
void write_job(const StoreHandle& store, int first) {
  auto written = run_write_job(store, [first](Connection& c) -> StoreResult<void> {
    for (int i = first; i < first + kRowsPerJob; ++i) {
      if (auto seq = put_row(c, kKind, row_id(i), row_data(i)); !seq) return std::unexpected(seq.error());
    }
    return {};
  });
  if (!written) die("write job", written.error());
}

// The write phase, job by job on both stores in turn (which store goes first alternates), so that
// both see the same machine: times are summed per store.
void write_rows(const StoreHandle& encrypted, const StoreHandle& plain, Figures& enc, Figures& pln) {
  for (int first = 0, n = 0; first < kRows; first += kRowsPerJob, ++n) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool is_enc = (turn + n) % 2 == 0;
      const double cpu_start = cpu_seconds();
      const auto start = Clock::now();
      write_job(is_enc ? encrypted : plain, first);
      (is_enc ? enc : pln).write_s += seconds_since(start);
      (is_enc ? enc : pln).write_cpu_s += cpu_seconds() - cpu_start;
    }
  }
}

double scan_rows(const StoreHandle& store) {
  const auto start = Clock::now();
  auto count = run_store_job(store, [](Connection& c) -> StoreResult<std::int64_t> {
    auto cursor = rows_of_kind(c, kKind);
    if (!cursor) return std::unexpected(cursor.error());
    std::int64_t n = 0;
    for (;;) {
      auto row = cursor->next();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      ++n;
    }
    return n;
  });
  if (!count) die("scan job", count.error());
  if (*count != kRows) {
    std::fprintf(stderr, "store_bench: the scan saw %lld rows\n", static_cast<long long>(*count));
    std::exit(1);
  }
  return seconds_since(start);
}

double point_reads(const StoreHandle& store, const std::vector<int>& ids) {
  const auto start = Clock::now();
  for (std::size_t first = 0; first < ids.size(); first += kReadsPerJob) {
    auto found = run_store_job(store, [&, first](Connection& c) -> StoreResult<int> {
      int hits = 0;
      for (std::size_t i = first; i < first + kReadsPerJob; ++i) {
        auto row = get_row(c, kKind, row_id(ids[i]));
        if (!row) return std::unexpected(row.error());
        hits += row->has_value();
      }
      return hits;
    });
    if (!found) die("point-read job", found.error());
    if (*found != kReadsPerJob) {
      std::fprintf(stderr, "store_bench: point reads missed rows\n");
      std::exit(1);
    }
  }
  return seconds_since(start);
}

// Runs a phase on both stores `passes` times, alternating so that neither gets the quieter moments;
// keeps each store's best wall time and the CPU time of that pass.
template <class Run>
void measure(int passes, Run&& run, const StoreHandle& encrypted, const StoreHandle& plain, double& enc_wall,
             double& enc_cpu, double& plain_wall, double& plain_cpu) {
  enc_wall = plain_wall = 1e30;
  for (int i = 0; i < 2 * passes; ++i) {
    const bool enc = i % 2 == 1;
    const double cpu_start = cpu_seconds();
    const double wall = run(enc ? encrypted : plain);
    const double cpu = cpu_seconds() - cpu_start;
    double& best = enc ? enc_wall : plain_wall;
    if (wall < best) {
      best = wall;
      (enc ? enc_cpu : plain_cpu) = cpu;
    }
  }
}

}  // namespace

int main() {
  // Two stores of its own (encrypted and plain, under one random key) in the folder.
  const vexa::bench::TempFolder dir("store");
  std::array<std::uint8_t, 32> key{};
  std::mt19937_64 rng(20261214);
  for (auto& b : key) b = static_cast<std::uint8_t>(rng());
  std::vector<int> ids(kPointReads);
  for (int& id : ids) id = static_cast<int>(rng() % kRows);

  auto encrypted = open_store(dir / "encrypted.db", key);
  if (!encrypted) die("open (encrypted)", encrypted.error());
  StoreOptions plain_options;
  plain_options.unencrypted = true;
  auto plain = open_store(dir / "plain.db", key, plain_options);
  if (!plain) die("open (plain)", plain.error());

  if (const char* cache = getenv("VEXA_STORE_BENCH_CACHE")) {  // e.g. -65536: try a page-cache size
    for (const StoreHandle* store : {&*encrypted, &*plain}) {
      auto set = run_store_job(*store, [cache](Connection& c) { return c.exec(std::string("PRAGMA cache_size = ") + cache); });
      if (!set) die("setting the cache size", set.error());
    }
  }
  Figures enc, pln;
  write_rows(*encrypted, *plain, enc, pln);
  measure(kPasses, scan_rows, *encrypted, *plain, enc.scan_s, enc.scan_cpu_s, pln.scan_s, pln.scan_cpu_s);
  measure(
      kPasses, [&](const StoreHandle& store) { return point_reads(store, ids); }, *encrypted, *plain, enc.point_s,
      enc.point_cpu_s, pln.point_s, pln.point_cpu_s);

  const double write_ratio = enc.write_s / pln.write_s;
  const double scan_ratio = enc.scan_s / pln.scan_s;
  const double point_ratio = enc.point_s / pln.point_s;
  std::printf("workload: %d row writes in jobs of %d, full scan, %d point reads (best of %d)\n", kRows, kRowsPerJob,
              kPointReads, kPasses);
  std::printf("%-12s %12s %12s %8s   %14s %14s %8s\n", "", "encrypted s", "plain s", "ratio", "encrypted cpu", "plain cpu",
              "ratio");
  auto line = [](const char* name, double e, double p, double ec, double pc) {
    std::printf("%-12s %12.3f %12.3f %8.2f   %14.3f %14.3f %8.2f\n", name, e, p, e / p, ec, pc, ec / pc);
  };
  line("writes", enc.write_s, pln.write_s, enc.write_cpu_s, pln.write_cpu_s);
  line("scan", enc.scan_s, pln.scan_s, enc.scan_cpu_s, pln.scan_cpu_s);
  line("point reads", enc.point_s, pln.point_s, enc.point_cpu_s, pln.point_cpu_s);
  (void)point_ratio;
  std::printf("targets: writes <= 1.6x, scan <= 2x: %s\n", write_ratio <= 1.6 && scan_ratio <= 2.0 ? "met" : "MISSED");

  auto mib = [&](const char* name) {
    std::error_code ec;
    const auto db = fs::file_size(dir / name, ec);
    const auto wal = fs::file_size(dir / (std::string(name) + "-wal"), ec);
    return double(db + (ec ? 0 : wal)) / (1 << 20);
  };
  std::printf("files (database + WAL): encrypted %.1f MiB, plain %.1f MiB\n", mib("encrypted.db"), mib("plain.db"));
  encrypted = std::unexpected(StoreError::gone());  // release the handles so the threads end
  plain = std::unexpected(StoreError::gone());
  std::printf(
      "write_ratio=%.2f scan_ratio=%.2f encrypted_write_s=%.3f plain_write_s=%.3f encrypted_scan_s=%.3f "
      "plain_scan_s=%.3f encrypted_point_s=%.3f plain_point_s=%.3f\n",
      write_ratio, scan_ratio, enc.write_s, pln.write_s, enc.scan_s, pln.scan_s, enc.point_s, pln.point_s);
  std::fflush(stdout);
  // The store threads close their connections (and checkpoint) on their own once the handles are
  // gone: wait for them before removing the files.
  for (int i = 0; i < 3000 && store_threads_running() > 0; ++i) {
    struct timespec pause = {0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  return 0;
}
