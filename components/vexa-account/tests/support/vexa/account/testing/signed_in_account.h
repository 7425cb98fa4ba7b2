// A signed-in, paired account client against a fake backend, for the tests of every part that
// talks to the backend (the backend client, content, tutor, sync...). Test code only.
//
//   vexa::testing::FakeBackend fake;
//   account::testing::SignedInAccount account(fake);
//   auto reply = account.run(account::send(account.ctx(), account::BackendRequest::get(account::api::kAppConfig)));
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/secret_store.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vexa::account::testing {

class SignedInAccount {
 public:
  static constexpr const char* kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  // The computer's name, as the registrations send it.
  static constexpr const char* kHostName = "study-desk-7";

  // Seeds the user, opens a session through the fake's control plane and installs it in a new
  // account client (app version "9.9.9", host name kHostName, secrets in a temporary folder).
  // `http` are the HTTP client's options (its default timeout, for one); the user agent is set
  // here. Throws on failure.
  explicit SignedInAccount(vexa::testing::FakeBackend& fake, net::ClientOptions http = {}) {
    static std::atomic<int> serial{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("vexa-signed-in-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(dir_);
    fake.post("seed", parse(std::string(R"({"users": [{"id": ")") + kUser + R"(", "email": "a@x.test"}]})"));
    auto session = read_token_reply(fake.post("auth/session", parse(std::string(R"({"user_id": ")") + kUser + "\"}")), 0);
    if (!session) throw std::runtime_error("no session from the fake backend");
    auto secrets = open_secret_store(dir_, credentials_, "vexa-signed-in-test");
    if (!secrets) throw std::runtime_error("no secret store");
    http.user_agent = "VEXA-Desktop/9.9.9";
    auto client = net::HttpClient::create(http);
    if (!client) throw std::runtime_error(client.error());
    EndpointSet endpoints{fake.api_base() + "//", fake.auth_base(), fake.publishable_key(), kRedirectUrl,
                          fake.site_base() + "/auth/desktop", "9.9.9"};
    AccountHost host;
    host.host_name = kHostName;
    ctx_ = std::make_shared<AccountContext>(endpoints, *client, std::make_shared<const SecretStore>(std::move(*secrets)),
                                            std::move(host));
    ctx_->install_session(*session, Access::paired(), std::nullopt);
  }
  ~SignedInAccount() {
    ctx_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  SignedInAccount(const SignedInAccount&) = delete;
  SignedInAccount& operator=(const SignedInAccount&) = delete;

  AccountContext& ctx() { return *ctx_; }
  const std::shared_ptr<AccountContext>& shared() { return ctx_; }

  // Runs the task to its end on this fixture's io_context.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.restart();
    io.run();
    return done.get();
  }

  static json::value parse(std::string_view text) { return *json::parse_json(text); }

  boost::asio::io_context io;

 private:
  MemoryCredentialStore credentials_;
  std::filesystem::path dir_;
  std::shared_ptr<AccountContext> ctx_;
};

}  // namespace vexa::account::testing
