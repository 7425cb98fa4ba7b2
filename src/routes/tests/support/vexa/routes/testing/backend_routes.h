// Runs routes through the real dispatcher with the account side over a fake backend: an account
// signed in with a session the fake issued, its database opened on first use, and counters in
// place of the sync engine (`start_sync` and `run_sync`; a call records how many sync runs had
// finished when its reply was made). For the route families the backend answers.
#pragma once

#include "vexa/account/hosted_auth.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/app_account/open_account.h"
#include "vexa/routes/dispatcher.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace vexa::routes::testing {

class BackendRoutes : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";

  static json::value parse(std::string_view text) {
    auto v = json::parse_json(text);
    if (!v) throw std::runtime_error("bad test JSON: " + std::string(text));
    return *v;
  }

  // `seed_user` is the user's seed entry members after the id (e.g. R"("name": "Rosa")").
  void start(std::string_view prefix, std::string_view seed_user) {
    dir_ = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    fake_.post("seed", parse(std::string(R"({"users": [{"id": ")") + kUser + "\"" +
                             (seed_user.empty() ? "" : ", " + std::string(seed_user)) + "}]}"));
    deps_.blocking = &blocking_;
    deps_.now_ms = [this] { return now_; };
    deps_.start_sync = [this](boost::asio::any_io_executor) { ++sync_requests_; };
    deps_.run_sync = [this]() -> boost::asio::awaitable<void> {
      ++sync_runs_;
      // A run takes turns with other work on the loop, as a real one does: one that a route only
      // starts is still running when the route answers.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      ++syncs_finished_;
    };
    open(fake_.api_base());
  }

  void TearDown() override {
    parts_ = {};
    blocking_.join();
    // The account's store can still be closing on its own thread (its WAL goes last) while the
    // folder is removed: try again until nothing disappears under the walk.
    std::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::filesystem::remove_all(dir_, ec);
      if (!ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The account side over `api_base`, signed in as kUser with a session the fake issued (or, when
  // `sign_in` is false, signed in as nobody: a start after kUser's account was deleted).
  void open(const std::string& api_base, bool sign_in = true) {
    net::ClientOptions o;
    o.user_agent = "VEXA-Desktop/0.1.7";
    o.ca_file = fake_.ca_file();
    auto http = net::HttpClient::create(o);
    ASSERT_TRUE(http);
    app_account::OpenAccountOptions options;
    options.data_folder = dir_;
    options.service = "vexa-backend-routes-test";
    options.http = *http;
    options.endpoints = account::EndpointSet{api_base, fake_.auth_base(), fake_.publishable_key(),
                                                 account::kRedirectUrl, fake_.site_base() + "/auth/desktop", "0.1.7"};
    options.host.now_ms = [this] { return now_; };
    auto parts = app_account::open_account(credentials_, options);
    ASSERT_TRUE(parts);
    parts_ = std::move(*parts);
    if (!sign_in) return;
    auto session = account::read_token_reply(fake_.post("auth/session", parse(std::string(R"({"user_id": ")") + kUser + "\"}")), 0);
    ASSERT_TRUE(session);
    parts_.account->install_session(*session, account::Access::paired(), now_);
  }

  RouteReply call(std::string_view path, std::string_view body = "{}") {
    io_.restart();
    auto done = boost::asio::co_spawn(io_, answer(std::string(path), parse(body)), boost::asio::use_future);
    io_.run();
    return done.get();
  }
  // The route's reply, noting how many sync runs had finished by the moment it was made.
  boost::asio::awaitable<RouteReply> answer(std::string path, json::value body) {
    const int before = syncs_finished_;
    RouteReply reply = co_await dispatch_route(std::move(path), std::move(body), parts_.account, parts_.store, deps_);
    syncs_before_reply_ = syncs_finished_ - before;
    co_return reply;
  }
  std::string call_text(std::string_view path, std::string_view body = "{}") { return write_reply(call(path, body)); }

  void script(std::string_view json) { fake_.post("scripts", parse(json)); }
  std::size_t count(std::string_view path) { return fake_.requests(path).size(); }
  std::filesystem::path account_folder() const { return dir_ / "accounts" / kUser; }

  // One loop for every call, declared first so that it is destroyed last: a store, network or pool
  // thread that posts a call's completion may still be signalling the loop when the call returns.
  boost::asio::io_context io_;
  vexa::testing::FakeBackend fake_;
  std::filesystem::path dir_;
  account::testing::MemoryCredentialStore credentials_;
  app_account::AccountParts parts_;
  boost::asio::thread_pool blocking_{2};
  RouteDeps deps_;
  std::int64_t now_ = 1'718'000'000'000;
  std::atomic<int> sync_requests_{0};
  std::atomic<int> sync_runs_{0};
  std::atomic<int> syncs_finished_{0};
  int syncs_before_reply_ = 0;  // of the last call
};

}  // namespace vexa::routes::testing
