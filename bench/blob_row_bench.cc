// Memory of a pull whose rows name long texts kept apart as blobs, against the fake backend over
// loopback and a real encrypted store.
//
// Setup: a user signed in through the fake's control plane and the install registered; one
// blob of 16 MiB of text stored at the fake, and written at the fake as another device: a
// bookmark whose note is that blob, and a bookmark that names the same blob in twelve members
// (a row a hostile or buggy server could send; it is over the per-row cap and must be set aside
// as missing without its texts being held). Then one `pull_rows` on a fresh database.
// Measured: this process's peak resident memory (VmHWM, reset just before the pull) over the
// whole pull, and the wall time.
// Last line: blob_row_peak_mb=<n> pull_s=<n>
#include "bench_account.h"
#include "bench_support.h"
#include "vexa/app_account/storage_units.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/base/process_memory.h"
#include "vexa/account/session.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/store/row_store.h"
#include "vexa/sync/pull.h"
#include "vexa/sync/storage/sync_tables.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace asio = boost::asio;
using namespace vexa;

constexpr const char* kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::size_t kBlobBytes = 16u << 20;

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

}  // namespace

int main() {
  base::return_large_blocks_when_freed();  // as the program does at start
  testing::FakeBackend fake;
  fake.post("seed", json::object{{"users", json::array{json::object{{"id", kUser}, {"email", "bench@example.com"}}}}});
  std::string sha;
  {
    // Text of every length of UTF-8 sequence, so the pull's check of it has work to do.
    std::string text;
    text.reserve(kBlobBytes);
    const std::string piece = "Notes on the pharmacology of \xce\xb2-blockers \xe2\x80\x94 \xf0\x9f\x92\x8a dosage, ";
    while (text.size() + piece.size() <= kBlobBytes) text += piece;
    text.append(kBlobBytes - text.size(), '.');
    json::value shas = fake.post("sync/blobs", json::object{{"user_id", kUser}, {"texts", json::array{json::string(text)}}});
    sha = std::string(shas.as_object().at("shas").as_array()[0].as_string());
  }
  json::object one{{"questionId", "q-one"}, {"note", json::object{{"$blob", sha}}}};
  json::object wide{{"questionId", "q-wide"}};
  for (int i = 0; i < 12; ++i) wide["note" + std::to_string(i)] = json::object{{"$blob", sha}};
  fake.post("sync/rows", json::object{{"user_id", kUser},
                                      {"rows", json::array{json::object{{"kind", "bookmarks"}, {"id", "q-one"}, {"data", one}},
                                                           json::object{{"kind", "bookmarks"}, {"id", "q-wide"}, {"data", wide}}}}});
  auto session = account::read_token_reply(fake.post("auth/session", json::object{{"user_id", kUser}}), 0);
  if (!session) return 1;

  const auto dir = std::filesystem::temp_directory_path() / ("vexa-blob-row-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  bench::PairedAccount paired(fake, *session, dir, "vexa-blob-row-bench", true, 2);
  if (!paired.paired) return 1;
  auto& io = paired.io;
  auto& blocking = paired.blocking;
  auto& account = paired.account;

  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(31 + i);
  store::StoreOptions store_options;
  store_options.extra_indexes = app_account::storage_statements();
  auto opened = store::open_store(dir / "vexa.db", key, store_options);
  if (!opened) return 1;
  std::optional<store::StoreHandle> handle(std::move(*opened));
  auto ctx = std::make_unique<sync::EngineContext>(sync::EngineContext{.client = sync::EngineClient{account},
                                                                       .store = *handle,
                                                                       .clock = std::make_shared<sync::ServerClock>(),
                                                                       .app_version = 1007,
                                                                       .pictures = {},
                                                                       .push_mode = sync::PushMode::off,
                                                                       .blocking = &blocking,
                                                                       .local_now = base::system_now_ms});

  // From here on the peak counts.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long base_kb = status_kb("VmRSS:");
  sync::RunCounters counters;
  const auto t0 = std::chrono::steady_clock::now();
  auto pulled = asio::co_spawn(io, sync::pull_rows(*ctx, counters), asio::use_future);
  io.restart();
  io.run();
  auto result = pulled.get();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak_kb = status_kb("VmHWM:");
  if (!result) {
    std::fprintf(stderr, "pull failed: %s\n", sync::describe(result.error()).c_str());
    return 1;
  }
  // The 16 MiB note arrived whole; the twelve-member row waits as missing.
  auto stored = store::run_store_job(*handle, [](store::Connection& c) { return store::get_row(c, "bookmarks", "q-one"); });
  const bool arrived = stored && *stored && (*stored)->data.as_object().at("note").as_string().size() == kBlobBytes;
  auto wide_row = store::run_store_job(*handle, [](store::Connection& c) { return store::get_row(c, "bookmarks", "q-wide"); });
  auto missing = store::run_store_job(*handle, [](store::Connection& c) { return sync::select_due_missing_rows(c, INT64_MAX, 10); });
  const bool set_aside = wide_row && !*wide_row && missing && missing->size() == 1 && (*missing)[0].id == "q-wide";
  if (!arrived || !set_aside) {
    std::fprintf(stderr, "unexpected result: the long note %s, the wide row %s\n", arrived ? "arrived" : "did not arrive",
                 set_aside ? "set aside" : "not set aside");
    return 1;
  }

  ctx.reset();
  handle.reset();
  blocking.join();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::printf("rss_before_pull_mb=%.1f blob_mb=%.1f\n", base_kb / 1024.0, kBlobBytes / 1048576.0);
  std::printf("blob_row_peak_mb=%.1f pull_s=%.2f\n", peak_kb / 1024.0, wall);
  return 0;
}
