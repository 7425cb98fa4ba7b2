// A user of the fake backend signed in on this machine, as the benchmarks that talk to the
// backend start from: the account's local data (`LocalAccount`: the temporary folder and the
// store, opened as the program opens it unless told otherwise), its secret store on a credential
// store kept in memory, the program's HTTP client, and the account client with the user's session
// installed and the install registered (`establish_session`). Ends the program with a message
// when a step fails. Implemented in bench_account.cc (the vexa_bench_support library).
#pragma once

#include "bench_support.h"
#include "vexa/account/account_context.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/base/json.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::bench {

// The fake's user a benchmark signs in as, with the address "bench@example.com" and the `more`
// members of its row ("name", "provider", ...).
void seed_fake_user(testing::FakeBackend& fake, std::string_view user_id, json::object more = {});

struct SignInOptions {
  bool trust_fake_ca = false;           // the client trusts the fake's CA (for its https links)
  std::size_t blocking_threads = 2;     // the account client's blocking pool
  std::optional<std::string> provider;  // the sign-in's provider, when the session should name one
  std::optional<store::StoreOptions> store = program_store_options();  // none: no store
};

class SignedInAccount {
 public:
  // Signs `user_id` in at `fake` ("auth/session") and registers the install; `name` names the
  // temporary folder and the secret store.
  SignedInAccount(testing::FakeBackend& fake, std::string_view user_id, std::string_view name,
                  SignInOptions options = {});

  const std::filesystem::path& dir() const { return local.dir(); }
  const store::StoreHandle& store() const { return local.store(); }

  // Runs `task` on `io` until it is done.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.restart();
    io.run();
    return done.get();
  }

  LocalAccount local;
  account::testing::MemoryCredentialStore credentials;
  boost::asio::io_context io;
  boost::asio::thread_pool blocking;
  account::AccountHost host;
  std::shared_ptr<net::HttpClient> http;
  std::shared_ptr<account::AccountContext> account;
};

}  // namespace vexa::bench
