// The fixture of tests that need a signed-in, paired account against the fake backend: a fake
// with the user and the exam "TEST", the application's account parts (`open_account`) over a
// temporary data folder, the account's encrypted store with a generated bundle of "TEST"
// installed, and an io_context with a blocking pool to run the content side's coroutines on.
#pragma once

#include "vexa/account/hosted_auth.h"
#include "vexa/account/session.h"
#include "vexa/app_account/open_account.h"
#include "vexa/content/importer.h"
#include "vexa/headless/test_credential_store.h"
#include "vexa/testing/fake_backend.h"

#include "bundle_gen/bundle_gen.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vexa::app::testing {

class SignedInAccountTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

  static json::value parse(std::string_view text) { return *json::parse_json(text); }

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-signed-in-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fake_.post("seed", parse(std::string(R"({"users": [{"id": ")") + std::string(kUser) + R"(", "email": "a@x.test"}],
      "exams": [{"code": "TEST", "id": "exam-TEST", "name": "Test"}]})"));
    auto token = fake_.post("auth/session", parse(std::string(R"({"user_id": ")") + std::string(kUser) + "\"}"));

    headless::TestFileCredentialStore credentials(dir_ / "keyring");
    app_account::OpenAccountOptions options;
    options.data_folder = dir_;
    options.store_options.seed = 5;
    account::EndpointSet endpoints{fake_.api_base(), fake_.auth_base(), fake_.publishable_key(),
                                       std::string(account::kRedirectUrl), fake_.site_base() + "/auth/desktop", "9.9.9"};
    options.endpoints = endpoints;
    net::ClientOptions http;
    http.user_agent = "VEXA-Desktop/9.9.9";
    http.ca_file = fake_.ca_file();
    options.http = *net::HttpClient::create(http);
    auto parts = app_account::open_account(credentials, options);
    ASSERT_TRUE(parts);
    parts_ = *parts;
    auto session = account::read_token_reply(token, 0);
    ASSERT_TRUE(session);
    parts_.account->install_session(*session, account::Access::paired(), std::nullopt);
    ASSERT_EQ(run(account::establish_session(*parts_.account)).access.state, account::Access::paired().state);

    db_ = parts_.store->account_store(kUser);
    ASSERT_TRUE(db_);
    install_bundle(1);
  }
  void TearDown() override {
    db_.reset();
    parts_ = {};
    blocking_.join();
    std::filesystem::remove_all(dir_);
  }

  // Imports a generated bundle of "TEST" at `version` (the generator's readable ids).
  void install_bundle(std::int64_t version, int handouts = 2,
                      vexa::testing::HandoutForm form = vexa::testing::HandoutForm::Index) {
    const std::filesystem::path zip = dir_ / "bundle.zip";
    vexa::testing::BundleSpec spec;
    spec.version = version;
    spec.handouts = handouts;
    spec.handout_form = form;
    const std::string bytes = vexa::testing::generate_bundle(spec).zip();
    std::ofstream(zip, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(content::import_bundle_file(*db_, zip, "TEST", version));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    io_.restart();
    io_.run();
    return done.get();
  }

  vexa::testing::FakeBackend fake_;
  std::filesystem::path dir_;
  app_account::AccountParts parts_;
  std::optional<store::StoreHandle> db_;
  boost::asio::io_context io_;
  boost::asio::thread_pool blocking_{2};
};

}  // namespace vexa::app::testing
