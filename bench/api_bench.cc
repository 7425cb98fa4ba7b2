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
#include "latency.h"
#include "vexa/account/backend_client.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/session.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using namespace vexa;

constexpr int kRequests = 1000;
constexpr const char* kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

asio::awaitable<std::vector<double>> run(account::AccountContext& ctx) {
  account::AccountStatus status = co_await account::establish_session(ctx);
  if (status.access.state != account::Access::State::paired) {
    std::fprintf(stderr, "setup: the install did not pair (%s)\n", account::access_state_name(status.access.state));
    co_return std::vector<double>{};
  }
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
  json::object seed;
  json::array users;
  users.push_back(json::object{{"id", kUser}, {"email", "bench@example.com"}, {"name", "Bench"}, {"provider", "google"}});
  seed["users"] = std::move(users);
  fake.post("seed", seed);
  json::value tokens = fake.post("auth/session", json::object{{"user_id", kUser}, {"provider", "google"}});
  auto session = account::read_token_reply(tokens, 0);
  if (!session) {
    std::fprintf(stderr, "setup: no session from the fake\n");
    return 1;
  }

  const auto dir = std::filesystem::temp_directory_path() / ("vexa-api-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  account::testing::MemoryCredentialStore credentials;
  auto secrets = account::open_secret_store(dir, credentials, "vexa-api-bench");
  if (!secrets) {
    std::fprintf(stderr, "setup: no secret store\n");
    return 1;
  }
  account::EndpointSet endpoints{fake.api_base(), fake.auth_base(), fake.publishable_key(), account::kRedirectUrl,
                                 fake.site_base() + "/auth/desktop", "0.1.7"};
  net::ClientOptions options;
  options.user_agent = "VEXA-Desktop/0.1.7";
  auto http = net::HttpClient::create(options);
  if (!http) return 1;

  asio::io_context io;
  asio::thread_pool blocking(2);
  account::AccountHost host;
  host.blocking = &blocking;
  host.host_name = "bench";
  account::AccountContext ctx(endpoints, *http, std::make_shared<const account::SecretStore>(std::move(*secrets)), host);
  ctx.install_session(*session, account::Access::signed_out(), std::nullopt);

  auto done = asio::co_spawn(io, run(ctx), asio::use_future);
  io.run();
  std::vector<double> ms = done.get();
  blocking.join();
  std::filesystem::remove_all(dir);
  if (ms.size() != static_cast<std::size_t>(kRequests)) return 1;

  std::set<std::int64_t> connections;
  for (const auto& e : fake.requests("/v1/app-config")) connections.insert(e.as_object().at("conn").to_number<std::int64_t>());
  const bench::Stats s = bench::stats(ms);
  std::printf("backend GETs: %d sequential, p50 %.3f ms, p99 %.3f ms, max %.3f ms, over %zu connection(s)\n", kRequests,
              s.p50, s.p99, s.max, connections.size());
  std::printf("api_get_p99_ms=%.3f connections=%zu\n", s.p99, connections.size());
  return 0;
}
