// The sync engine's first pull and the future-timestamp repair, against the fake backend over
// loopback and a real encrypted store.
//
// Setup: a user signed in through the fake's control plane, the install registered
// (`establish_session`), and 50,000 study rows of about 1 KB each (no blobs) written at the fake
// as another device. Then one `pull_rows` on a fresh database: 100 pages of 500 rows, each
// applied (merge, write) in its own transaction together with its cursor. Timed: wall clock and
// this process's CPU (user + system, every thread) over the whole pull; the fake's CPU, on the
// same cores, is printed beside it but is not part of pull_cpu_s. Then 50,000 more rows are
// written locally and the repair (its candidate query over all 100,000 rows, nothing in the
// future) is timed.
// Last line: pull_rows_per_s=<n> pull_cpu_s=<n> repair_ms=<n>
#include "bench_account.h"
#include "bench_support.h"
#include "vexa/app_account/storage_units.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/session.h"
#include "vexa/store/row_store.h"
#include "vexa/sync/pull.h"
#include "vexa/sync/repair.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

namespace {

namespace asio = boost::asio;
using namespace vexa;
using bench::cpu_seconds;
using bench::cpu_seconds_of;

constexpr int kRows = 50'000;
constexpr const char* kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

}  // namespace

int main() {
  testing::FakeBackend fake;
  fake.post("seed", json::object{{"users", json::array{json::object{{"id", kUser}, {"email", "bench@example.com"}}}}});
  fake.post("sync/rows", json::object{{"user_id", kUser},
                                      {"generate", json::object{{"count", kRows}, {"kind", "sessions"}, {"bytes", 1000}}}});
  auto session = account::read_token_reply(fake.post("auth/session", json::object{{"user_id", kUser}}), 0);
  if (!session) return 1;

  const auto dir = std::filesystem::temp_directory_path() / ("vexa-sync-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  bench::PairedAccount paired(fake, *session, dir, "vexa-sync-bench", false, 2);
  if (!paired.paired) return 1;
  auto& io = paired.io;
  auto& blocking = paired.blocking;
  auto& account = paired.account;

  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(31 + i);
  // Opened as the program opens it, with every storage unit's extra indexes (their upkeep is
  // part of the pull's cost).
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

  sync::RunCounters counters;
  const double cpu0 = cpu_seconds();
  const double fake_cpu0 = cpu_seconds_of(fake.pid());
  const auto t0 = std::chrono::steady_clock::now();
  auto pulled = asio::co_spawn(io, sync::pull_rows(*ctx, counters), asio::use_future);
  io.restart();
  io.run();
  auto result = pulled.get();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  const double fake_cpu = cpu_seconds_of(fake.pid()) - fake_cpu0;
  if (!result || counters.pulled != static_cast<std::uint64_t>(kRows)) {
    std::fprintf(stderr, "pull failed: %s (pulled %llu)\n", result ? "short" : sync::describe(result.error()).c_str(),
                 static_cast<unsigned long long>(counters.pulled));
    return 1;
  }

  // 50,000 more rows of this device, then the repair's query over all 100,000.
  auto local = store::run_store_job(*handle, [](store::Connection& c) {
    return store::run_in_write_frame(c, [](store::Connection& conn) -> store::StoreResult<void> {
      for (int i = 0; i < kRows; ++i) {
        json::object card{{"id", "card-" + std::to_string(i)}, {"deckId", "deck-1"}, {"front", std::string(400, 'f')},
                          {"back", std::string(400, 'b')}, {"fsrsCardId", i}, {"due", 1'700'000'000'000 + i},
                          {"lastReview", 1'699'000'000'000 + i}, {"updatedAt", 1'699'000'000'000 + i}};
        if (auto put = store::put_row(conn, "flashcards", "card-" + std::to_string(i), json::value(std::move(card))); !put) {
          return std::unexpected(put.error());
        }
      }
      return store::StoreResult<void>{};
    });
  });
  if (!local) return 1;
  const std::int64_t now = base::system_now_ms();
  const auto r0 = std::chrono::steady_clock::now();
  auto repaired = store::run_store_job(*handle, [now](store::Connection& c) { return sync::repair_future_timestamps(c, now); });
  const double repair_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count();
  if (!repaired || *repaired != 0) return 1;

  ctx.reset();
  handle.reset();
  blocking.join();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::printf("first pull: %d rows of ~1 KB in %.3f s wall, %.3f s CPU (the fake: %.3f s); repair over %d rows: %.1f ms\n",
              kRows, wall, cpu, fake_cpu, 2 * kRows, repair_ms);
  std::printf("pull_rows_per_s=%.0f pull_cpu_s=%.3f repair_ms=%.1f\n", kRows / wall, cpu, repair_ms);
  return 0;
}
