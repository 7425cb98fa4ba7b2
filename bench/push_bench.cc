// The push side of the sync engine: 100,000 locally changed study rows (about 500 bytes each, no
// blobs) collected, loaded 200 at a time, turned into their wire form (canonical text, hash),
// batched (500 rows or 1.5 MiB) and pushed to the fake backend over loopback, every reply
// recorded in the encrypted store. Timed: the push phase of one engine run, wall clock, the CPU
// of this process and that of the fake backend while it answered.
// Counted: the connections the push phase opens to the fake (kept connections are reused).
// Last line: push_100k_s=<n> push_cpu_s=<n> fake_cpu_s=<n> push_connections=<n>
#include "bench_account.h"
#include "bench_support.h"
#include "vexa/store/row_store.h"
#include "vexa/store/schema.h"
#include "vexa/sync/pull.h"
#include "vexa/sync/push_phase.h"
#include "vexa/sync/storage/indexes.h"
#include "vexa/testing/fake_backend.h"

#include <chrono>
#include <cstdio>
#include <span>
#include <string_view>

namespace {

using namespace vexa;
using bench::cpu_seconds;
using bench::cpu_seconds_of;

constexpr int kRows = 100'000;
constexpr const char* kUser = "5d2f7a0e-1b3c-4e5f-8a9b-0c1d2e3f4a5b";

}  // namespace

int main() {
  testing::FakeBackend fake;
  bench::seed_fake_user(fake, kUser);
  // The store keeps the sync unit's indexes only: what the push phase itself reads by.
  const std::span<const std::string_view> sync_indexes = sync::storage_indexes();
  bench::SignedInAccount signed_in(
      fake, kUser, "push",
      {.store = store::StoreOptions{.extra_indexes = {sync_indexes.begin(), sync_indexes.end()}}});
  auto& blocking = signed_in.blocking;
  auto& account = signed_in.account;
  const store::StoreHandle& handle = signed_in.store();
  auto ctx = std::make_unique<sync::EngineContext>(sync::EngineContext{.client = sync::EngineClient{account},
                                                                       .store = handle,
                                                                       .clock = std::make_shared<sync::ServerClock>(),
                                                                       .app_version = 1007,
                                                                       .pictures = {},
                                                                       .push_mode = sync::PushMode::normal,
                                                                       .blocking = &blocking,
                                                                       .local_now = base::system_now_ms});
  // The epoch from a first (empty) pull; the baseline set, so the phase walks the local window.
  sync::RunCounters counters;
  if (!signed_in.run(sync::pull_rows(*ctx, counters))) return 1;
  auto written = store::run_store_job(handle, [](store::Connection& c) {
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
  // Connections the fake's API listener has accepted so far, this reading's own among them: each
  // new one is a handshake more.
  auto connections = [&fake] { return fake.get("connections").at("opened").at("api").to_number<std::int64_t>(); };
  const std::int64_t connections0 = connections();
  const double cpu0 = cpu_seconds();
  const double fake_cpu0 = cpu_seconds_of(fake.pid());
  const auto t0 = std::chrono::steady_clock::now();
  auto epoch = signed_in.run(sync::read_sync_value(*ctx, "premium_epoch"));
  if (!epoch) return 1;
  auto pushed = signed_in.run(sync::push_phase(*ctx, counters, *epoch));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  const double fake_cpu = cpu_seconds_of(fake.pid()) - fake_cpu0;
  if (!pushed || counters.pushed != static_cast<std::uint64_t>(kRows)) {
    std::fprintf(stderr, "push failed: %s (pushed %llu)\n", pushed ? "short" : sync::describe(pushed.error()).c_str(),
                 static_cast<unsigned long long>(counters.pushed));
    return 1;
  }
  const std::size_t requests = fake.requests("/v1/premium-sync-push").size();
  const std::int64_t opened = connections() - connections0 - 1;  // less this reading's own

  std::printf("push phase: %d changed rows of ~500 bytes in %zu requests on %lld new connections, %.3f s wall, "
              "%.3f s CPU (this process), %.3f s CPU (fake backend)\n",
              kRows, requests, static_cast<long long>(opened), wall, cpu, fake_cpu);
  std::printf("push_100k_s=%.3f push_cpu_s=%.3f fake_cpu_s=%.3f push_connections=%lld\n", wall, cpu, fake_cpu,
              static_cast<long long>(opened));
  return 0;
}
