// A device of a user against one fake backend: a signed-in, paired account context (device
// registered at the fake), its encrypted store on a store thread, an engine context over both,
// and a runner for the engine's coroutines. Test code only.
#pragma once

#include "vexa/account/backend_client.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/secret_store.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"
#include "vexa/sync/engine_context.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexa::sync::testing {

// Builds a working sync device for tests and tears it down again. SetUp seeds this user at the
// fake, lets TestDevice sign in, register and open its store, then moves the parts into the
// fixture. Tests drive engine coroutines through run and read or write the store through job, both
// of which block until the work is done. The seed helpers change only the fake, so a test can play
// another device. This id has to be the same in the seed, the session and the known device.
inline constexpr const char* kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

inline json::value parse(std::string_view text) {
  auto v = json::parse_json(text);
  // Throws with the offending text, so a typo in a test's JSON shows up as itself and not as a
  // strange result later.
  if (!v) throw std::runtime_error("bad test JSON: " + std::string(text));
  return *v;
}

// One device of the user: its own install and device at the fake, secret store, account context
// and encrypted store under `dir`, and an engine context over both.
struct TestDevice {
  std::shared_ptr<account::AccountContext> account;
  std::string device_id;
  // Optional because it is empty until open succeeds. It is declared before ctx, so ctx is
  // destroyed first.
  std::optional<store::StoreHandle> handle;
  std::optional<EngineContext> ctx;

  // The steps depend on each other: the session comes before the registrations, the install before
  // the device, and the store before the context. A failed assertion returns from open only and
  // leaves the later members empty, so the caller must check for it. The caller passes in run
  // because it owns the io_context.
  template <class Run>
  void open(const vexa::testing::FakeBackend& fake, account::testing::MemoryCredentialStore& credentials,
            boost::asio::thread_pool& pool, const std::filesystem::path& dir, std::string_view identity,
            std::function<std::int64_t()> now, Run&& run) {
    auto session =
        account::read_token_reply(fake.post("auth/session", parse(std::string(R"({"user_id": ")") + kUser + "\"}")), 0);
    ASSERT_TRUE(session);
    // The identity is part of the name, so devices sharing one credential store keep separate
    // entries. They also need different directories, since the file names under dir are fixed.
    auto secrets = account::open_secret_store(dir / "secrets", credentials, "vexa-sync-test-" + std::string(identity));
    ASSERT_TRUE(secrets);
    net::ClientOptions o;
    o.user_agent = "VEXA-Desktop/0.1.7";
    // Makes the client accept the fake's own certificate.
    o.ca_file = fake.ca_file();
    auto http = net::HttpClient::create(o);
    ASSERT_TRUE(http);
    account::EndpointSet endpoints{fake.api_base() + "/", fake.auth_base(), fake.publishable_key(),
                                   account::kRedirectUrl, fake.site_base() + "/auth/desktop", "0.1.7"};
    account::AccountHost host;
    // A plain pointer: the pool must outlive the account context.
    host.blocking = &pool;
    account = std::make_shared<account::AccountContext>(
        endpoints, *http, std::make_shared<const account::SecretStore>(std::move(*secrets)), host);
    // Installed before the two registrations, which are sent through this account.
    account->install_session(*session, account::Access::paired(), std::nullopt);

    json::object install;
    install["platform"] = "windows";
    install["install_identity"] = std::string(identity);
    install["device_model"] = "host";
    install["os_version"] = "windows";
    install["app_version"] = "0.1.7";
    auto reg = run(account::send(*account, account::BackendRequest::post("/v1/register-desktop-install", json::value(install))));
    // Both parts are needed: a reply with an error status still counts as a reply.
    ASSERT_TRUE(reg && reg->status == 200);
    json::object dev;
    dev["kind"] = "windows";
    dev["label"] = "host";
    // Ties the device to the install just registered, so this request cannot go first.
    dev["install_id"] = reg->body.as_object().at("install_id");
    auto d = run(account::send(*account, account::BackendRequest::post("/v1/premium-devices-register", json::value(dev))));
    ASSERT_TRUE(d && d->status == 200);
    device_id = std::string(d->body.at_pointer("/device/id").as_string());
    // Records the registered device in the account state, under the id the backend gave it.
    account->with_state([&](account::AccountState& s) { s.known_device = account::KnownDevice{kUser, device_id}; });

    std::array<std::uint8_t, 32> key{};
    // A fixed key of 7, 10, 13 and so on up to 100, so a store file reopened with the same formula
    // can be read again.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(7 + 3 * i);
    auto opened = store::open_store(dir / "vexa.db", key);
    ASSERT_TRUE(opened) << store::describe(opened.error());
    handle.emplace(std::move(*opened));

    // Built last, from the account and the open store. The clock function comes from the test,
    // which lets it choose the local time.
    ctx.emplace(EngineContext{.client = EngineClient{account},
                              .store = *handle,
                              .clock = std::make_shared<ServerClock>(),
                              .app_version = 1007,
                              .pictures = {},
                              .push_mode = PushMode::normal,
                              .blocking = &pool,
                              .local_now = std::move(now)});
  }
};

class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters in place, which is why the path is a
    // mutable string and is copied to dir only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-sync-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // The user must exist before open asks the fake for a session in that name.
    fake.post("seed", parse(std::string(R"({"users": [{"id": ")") + kUser + R"(", "email": "a@x.test"}]})"));
    TestDevice device;
    device.open(fake, credentials, pool, dir, "identity-" + std::string(kUser), [this] { return now_ms.load(); },
                [this](auto task) { return run(std::move(task)); });
    // An assertion that fails inside open does not stop SetUp. Without this check, half-filled
    // parts would be moved into the fixture.
    if (HasFatalFailure()) return;
    account = std::move(device.account);
    device_id = std::move(device.device_id);
    handle = std::move(device.handle);
    ctx = std::move(device.ctx);
  }

  void TearDown() override {
    // The context goes before the store handle, and the pool is joined before the directory is
    // removed. gtest also calls TearDown after a failed SetUp, when both optionals may still be
    // empty; resetting them then does nothing.
    ctx.reset();
    handle.reset();
    pool.join();
    std::error_code ignored;  // the store thread may still be closing its files
    std::filesystem::remove_all(dir, ignored);
  }

  // Runs a coroutine to its end on the calling thread and returns its result. An exception thrown
  // in the coroutine comes out of get.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    // An io_context that has run out of work stays stopped, so without the restart every run after
    // the first would return at once and get would wait forever.
    io.restart();
    io.run();
    return done.get();
  }

  template <class F>
  auto job(F f) {
    auto r = store::run_store_job(*handle, std::move(f));
    if (!r) throw std::runtime_error(store::describe(r.error()));
    // A job without a value, such as set_sync_value, returns nothing here; dereferencing it into a
    // return value would not compile.
    if constexpr (!std::is_void_v<typename decltype(r)::value_type>) return *r;
  }

  std::int64_t sync_value(std::string_view key) {
    std::string k(key);
    return job([k](store::Connection& c) -> store::StoreResult<std::int64_t> {
      auto v = store::get_sync_value(c, k);
      if (!v) return std::unexpected(v.error());
      // A key that was never written reads as 0, the same as a stored 0.
      return v->value_or(0);
    });
  }
  void set_sync_value(std::string_view key, std::int64_t value) {
    std::string k(key);
    job([k, value](store::Connection& c) { return store::set_sync_value(c, k, value); });
  }
  std::optional<store::StoredRow> row(std::string_view kind, std::string_view id) {
    std::string k(kind), i(id);
    return job([k, i](store::Connection& c) { return store::get_row(c, k, i); });
  }

  // Rows written at the fake as another device.
  void seed_rows(const json::value& rows) {
    // The device's own store is not touched; the rows reach it only through a sync.
    json::object body;
    body["user_id"] = kUser;
    body["rows"] = rows;
    fake.post("sync/rows", body);
  }

  // Texts stored and confirmed at the fake as another device's blobs: their shas, in order.
  std::vector<std::string> seed_blobs(const std::vector<std::string>& texts) {
    json::object body;
    body["user_id"] = kUser;
    json::array list;
    for (const auto& t : texts) list.emplace_back(t);
    body["texts"] = std::move(list);
    // Held in a named value because the loop below walks an array inside it. A temporary could be
    // gone before the first step.
    const json::value seeded = fake.post("sync/blobs", body);
    std::vector<std::string> shas;
    for (const auto& s : seeded.as_object().at("shas").as_array()) shas.emplace_back(s.as_string());
    return shas;
  }

  std::filesystem::path dir;
  vexa::testing::FakeBackend fake;
  account::testing::MemoryCredentialStore credentials;
  // Declared before the account, which holds a pointer to it, so it is destroyed after the
  // account.
  boost::asio::thread_pool pool{2};
  boost::asio::io_context io;
  std::shared_ptr<account::AccountContext> account;
  std::string device_id;
  std::optional<store::StoreHandle> handle;
  std::optional<EngineContext> ctx;
  // The device's local time in milliseconds, read afresh on each call, so a test moves the clock
  // by storing a new value. Atomic, so that reads from other threads are well defined.
  std::atomic<std::int64_t> now_ms{1'700'000'000'000};
};

}  // namespace vexa::sync::testing
