// Backend GET latency through the account's backend client over loopback, against the fake
// backend (tests/fake_backend, started on ephemeral ports).
//
// Setup: a user signed in through the hosted service's control plane, the session installed in
// an account client whose secrets live in a temporary secret store, and the install registered
// (`establish_session`: install, device, app configuration). Then 1,000 sequential
// `send` GETs of "/v1/app-config", each one timed from the call until its `ApiResponse`
// is back: token check, device id (a sealed secret read on the blocking pool), request, reply,
// JSON. The fake's request log tells how many connections carried them.
// Last line: api_get_p99_ms=<n> connections=<n>
#include "bench_account.h"
#include "latency.h"
#include "vexa/account/backend_client.h"
#include "vexa/testing/fake_backend.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace vexa;

constexpr int kRequests = 1000;
constexpr const char* kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

asio::awaitable<std::vector<double>> run(account::AccountContext& ctx) {
  std::vector<double> ms;
  ms.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = co_await account::send(ctx, account::BackendRequest::get(account::api::kAppConfig));
    ms.push_back(bench::ms_since(start));
    if (!reply || reply->status != 200 || !reply->body.is_object()) {
      std::fprintf(stderr, "request %d failed\n", i);
      co_return std::vector<double>{};
    }
  }
  co_return ms;
}

}  // namespace

int main() {
  testing::FakeBackend fake;
  bench::seed_fake_user(fake, kUser, json::object{{"name", "Bench"}, {"provider", "google"}});
  // The account keeps no store here: only its secrets and its client are measured.
  bench::SignedInAccount signed_in(fake, kUser, "api", {.provider = "google", .store = std::nullopt});
  std::vector<double> ms = signed_in.run(run(*signed_in.account));
  if (ms.size() != static_cast<std::size_t>(kRequests)) return 1;

  std::set<std::int64_t> connections;
  for (const auto& e : fake.requests("/v1/app-config")) connections.insert(e.as_object().at("conn").to_number<std::int64_t>());
  const bench::Stats s = bench::stats(ms);
  std::printf("backend GETs: %d sequential, p50 %.3f ms, p99 %.3f ms, max %.3f ms, over %zu connection(s)\n", kRequests,
              s.p50, s.p99, s.max, connections.size());
  std::printf("api_get_p99_ms=%.3f connections=%zu\n", s.p99, connections.size());
  return 0;
}
