// The push side of the sync engine: 100,000 locally changed study rows (about 500 bytes each, no
// blobs) collected, loaded 200 at a time, turned into their wire form (canonical text, hash),
// batched (500 rows or 1.5 MiB) and pushed to the fake backend over loopback, every reply
// recorded in the encrypted store. Timed: the push phase of one engine run, wall clock, the CPU
// of this process and that of the fake backend while it answered.
// Last line: push_100k_s=<n> push_cpu_s=<n> fake_cpu_s=<n>
#include "bench_account.h"
#include "bench_support.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/session.h"
#include "vexa/store/row_store.h"
#include "vexa/store/schema.h"
#include "vexa/sync/pull.h"
#include "vexa/sync/push_phase.h"
#include "vexa/sync/storage/indexes.h"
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

constexpr int kRows = 100'000;
constexpr const char* kUser = "5d2f7a0e-1b3c-4e5f-8a9b-0c1d2e3f4a5b";

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return done.get();
}

}  // namespace

int main() {
  testing::FakeBackend fake;
  fake.post("seed", json::object{{"users", json::array{json::object{{"id", kUser}, {"email", "bench@example.com"}}}}});
  auto session = account::read_token_reply(fake.post("auth/session", json::object{{"user_id", kUser}}), 0);
  if (!session) return 1;

  const auto dir = std::filesystem::temp_directory_path() / ("vexa-push-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  bench::PairedAccount paired(fake, *session, dir, "vexa-push-bench", false, 2);
  if (!paired.paired) return 1;
  auto& io = paired.io;
  auto& blocking = paired.blocking;
  auto& account = paired.account;

  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(17 + i);
  auto opened = store::open_store(dir / "vexa.db", key);
  if (!opened) return 1;
  std::optional<store::StoreHandle> handle(std::move(*opened));
  if (!store::run_store_job(*handle, [](store::Connection& c) { return store::create_extra_indexes(c, sync::storage_indexes()); })) {
    return 1;
  }
  auto ctx = std::make_unique<sync::EngineContext>(sync::EngineContext{.client = sync::EngineClient{account},
                                                                       .store = *handle,
                                                                       .clock = std::make_shared<sync::ServerClock>(),
                                                                       .app_version = 1007,
                                                                       .pictures = {},
                                                                       .push_mode = sync::PushMode::normal,
                                                                       .blocking = &blocking,
                                                                       .local_now = base::system_now_ms});
  // The epoch from a first (empty) pull; the baseline set, so the phase walks the local window.
  sync::RunCounters counters;
  if (!run(io, sync::pull_rows(*ctx, counters))) return 1;
  auto written = store::run_store_job(*handle, [](store::Connection& c) {
    return store::run_in_write_frame(c, [](store::Connection& conn) -> store::StoreResult<void> {
      auto epoch = store::get_sync_value(conn, "premium_epoch");
      if (!epoch) return std::unexpected(epoch.error());
      if (auto b = store::set_sync_value(conn, "premium_baseline", epoch->value_or(0)); !b) return b;
      for (int i = 0; i < kRows; ++i) {
        const std::string id = "0000" + std::to_string(1'000'000 + i) + "-aaaa-4bbb-8ccc-session";
        json::array questions;
        for (int q = 0; q < 12; ++q) questions.emplace_back("q" + std::to_string(100'000 + (i * 7 + q) % 90'000));
        json::object s{{"id", id}, {"examId", "exam-1"}, {"mode", "practice"}, {"status", "finished"},
                       {"startedAt", 1'700'000'000'000 + i}, {"finishedAt", 1'700'000'600'000 + i},
                       {"updatedAt", 1'700'000'600'000 + i}, {"correct", i % 13}, {"total", 12},
                       {"questionIds", std::move(questions)}, {"note", std::string(200, 'n')}};
        if (auto put = store::put_row(conn, "sessions", id, json::value(std::move(s))); !put) {
          return std::unexpected(put.error());
        }
      }
      return store::StoreResult<void>{};
    });
  });
  if (!written) return 1;

  counters = {};
  const double cpu0 = cpu_seconds();
  const double fake_cpu0 = cpu_seconds_of(fake.pid());
  const auto t0 = std::chrono::steady_clock::now();
  auto epoch = run(io, sync::read_sync_value(*ctx, "premium_epoch"));
  if (!epoch) return 1;
  auto pushed = run(io, sync::push_phase(*ctx, counters, *epoch));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  const double fake_cpu = cpu_seconds_of(fake.pid()) - fake_cpu0;
  if (!pushed || counters.pushed != static_cast<std::uint64_t>(kRows)) {
    std::fprintf(stderr, "push failed: %s (pushed %llu)\n", pushed ? "short" : sync::describe(pushed.error()).c_str(),
                 static_cast<unsigned long long>(counters.pushed));
    return 1;
  }
  const std::size_t requests = fake.requests("/v1/premium-sync-push").size();

  ctx.reset();
  handle.reset();
  blocking.join();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::printf("push phase: %d changed rows of ~500 bytes in %zu requests, %.3f s wall, %.3f s CPU (this process), "
              "%.3f s CPU (fake backend)\n", kRows, requests, wall, cpu, fake_cpu);
  std::printf("push_100k_s=%.3f push_cpu_s=%.3f fake_cpu_s=%.3f\n", wall, cpu, fake_cpu);
  return 0;
}
