// Runs the shipped route functions the way the dispatcher runs them, on a real encrypted store
// behind its store thread, with the blocking pool, a fixed clock and an account signed in (and
// authenticated at a time the test chooses). The local time zone is pinned to UTC for the test's
// life.
#pragma once

#include "bundle_gen/bundle_gen.h"
#include "vexa/account/account_context.h"
#include "vexa/app_account/storage_units.h"
#include "vexa/sync/picture_store.h"
#include "vexa/base/json.h"
#include "vexa/content/importer.h"
#include "vexa/routes/dispatcher.h"
#include "vexa/routes/route_call.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"
#include "vexa/store/testing/encrypted_store.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexa::routes::testing {

inline json::value parse(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v) throw std::runtime_error("bad test JSON: " + std::string(text));
  return *v;
}

class RouteHarness : public ::testing::Test {
 protected:
  static constexpr std::string_view kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-routes-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    zone_.emplace();
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    // The storage units' statements, as an account store opens with them.
    store::StoreOptions options{.seed = 3, .extra_indexes = app_account::storage_statements()};
    auto opened = store::open_store(dir_ / "vexa.db", key, options);
    ASSERT_TRUE(opened) << store::describe(opened.error());
    store_.emplace(std::move(*opened));
    deps_.blocking = &blocking_;
    deps_.now_ms = [this] { return now_; };
    deps_.picture_store = [this](std::string_view) {
      std::array<std::uint8_t, 32> db_key{};
      db_key.fill(7);
      return std::optional(sync::picture_store_at(pictures_dir(), db_key));
    };
    account_ = std::make_shared<account::AccountContext>(account::EndpointSet{}, nullptr, nullptr);
    signed_in_at(now_);
  }

  void TearDown() override {
    store_.reset();
    blocking_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    zone_.reset();
  }

  static void set_zone(const char* tz) { base::testing::ZoneGuard::set(tz); }

  // The account's last sign-in or re-authentication.
  void signed_in_at(std::int64_t ms) {
    account::AuthSession session{account::User{std::string(kUser), "test@vexa.invalid", "Test User", "google"},
                                 "test-access-token", "", INT64_MAX};
    account_->install_session(std::move(session), account::Access::paired(), ms);
  }

  // The route of `path` from the route table, answered for `body` (JSON text).
  RouteReply route(std::string_view path, std::string_view body = "{}") {
    RouteFn fn = find_route(path);
    if (fn == nullptr) throw std::runtime_error("no route " + std::string(path));
    io_.restart();
    RouteCall call{std::string(path), parse(body), account_, *account_->snapshot().user, *store_, &deps_,
                   io_.get_executor()};
    auto answer = asio::co_spawn(io_, fn(call), asio::use_future);
    io_.run();
    return answer.get();
  }

  // The reply as compact JSON text {"status":n,"body":...}.
  std::string route_text(std::string_view path, std::string_view body = "{}") {
    return write_reply(route(path, body));
  }

  template <class F>
  auto job(F&& f) {
    return store::run_store_job(*store_, std::forward<F>(f));
  }

  void put(std::string_view kind, std::string_view id, std::string_view data) {
    auto done = job([&](store::Connection& c) { return store::put_row(c, kind, id, parse(data)); });
    ASSERT_TRUE(done) << store::describe(done.error());
  }

  std::optional<json::value> row(std::string_view kind, std::string_view id) {
    auto got = job([&](store::Connection& c) { return store::get_row(c, kind, id); });
    if (!got || !*got) return std::nullopt;
    return (*got)->data;
  }

  // Imports a generated bundle (exam "exam-<code>") through the importer's own job.
  void import(const vexa::testing::BundleSpec& spec = {}) {
    const std::filesystem::path zip = dir_ / "bundle.zip";
    {
      const std::string bytes = vexa::testing::generate_bundle(spec).zip();
      std::ofstream out(zip, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto imported = content::import_bundle_file(*store_, zip, spec.code, spec.version);
    ASSERT_TRUE(imported) << content::describe(imported.error());
  }

  // The content side of the handout routes (unset: nothing fetched, no documents).
  HandoutContent& handout_content() { return deps_.handout_content; }
  // Where the signed-in account's pictures are sealed.
  std::filesystem::path pictures_dir() const { return dir_ / "pictures"; }

  // One loop for every call, declared first so that it is destroyed last: a store, network or pool
  // thread that posts a call's completion may still be signalling the loop when the call returns.
  asio::io_context io_;
  std::int64_t now_ = 1'718'000'000'000;  // 2024-06-10T06:13:20Z
  std::filesystem::path dir_;
  std::optional<store::StoreHandle> store_;
  std::shared_ptr<account::AccountContext> account_;

 private:
  asio::thread_pool blocking_{2};
  RouteDeps deps_;
  std::optional<base::testing::ZoneGuard> zone_;
};

}  // namespace vexa::routes::testing
