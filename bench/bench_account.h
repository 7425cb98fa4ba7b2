// A signed-in account paired with the fake backend, as the sync benchmarks start from: a secret
// store in `dir`, the program's HTTP client (trusting the fake's CA when asked), and the
// install registered. Benchmark code only.
#pragma once

#include "vexa/account/hosted_auth.h"
#include "vexa/account/session.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace vexa::bench {

struct PairedAccount {
  PairedAccount(testing::FakeBackend& fake, const account::AuthSession& session, const std::filesystem::path& dir,
                const std::string& name, bool trust_fake_ca, std::size_t threads)
      : blocking(threads) {
    auto secrets = account::open_secret_store(dir / "secrets", credentials, name);
    if (!secrets) return;
    account::EndpointSet endpoints{fake.api_base(), fake.auth_base(), fake.publishable_key(), account::kRedirectUrl,
                                   fake.site_base() + "/auth/desktop", "0.1.7"};
    net::ClientOptions options;
    options.user_agent = "VEXA-Desktop/0.1.7";
    if (trust_fake_ca) options.ca_file = fake.ca_file();
    auto made = net::HttpClient::create(options);
    if (!made) return;
    http = std::move(*made);
    host.blocking = &blocking;
    host.host_name = "bench";
    account = std::make_shared<account::AccountContext>(
        endpoints, http, std::make_shared<const account::SecretStore>(std::move(*secrets)), host);
    account->install_session(session, account::Access::signed_out(), std::nullopt);
    auto pairing = boost::asio::co_spawn(io, account::establish_session(*account), boost::asio::use_future);
    io.run();
    paired = pairing.get().access.state == account::Access::State::paired;
    if (!paired) std::fprintf(stderr, "setup: the install did not pair\n");
  }

  account::testing::MemoryCredentialStore credentials;
  boost::asio::io_context io;
  boost::asio::thread_pool blocking;
  account::AccountHost host;
  std::shared_ptr<net::HttpClient> http;
  std::shared_ptr<account::AccountContext> account;
  bool paired = false;
};

}  // namespace vexa::bench
