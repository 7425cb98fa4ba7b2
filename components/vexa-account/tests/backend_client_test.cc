// The backend client against the fake backend: what a request carries (with and without a device,
// in each device mode) and the event-stream request, whose reply is handed over at its head
// whatever the status; the install registration with its one retry, the version floor and the
// bundle ticket request; completed sign-ins and re-authentications with a code the fake approved;
// stored records that cannot be read; the token replies by status, the renewal of a token by its
// time left, the restore of a stored session and the sign-out.
#include "vexa/account/backend_client.h"
#include "vexa/account/bundles.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/records.h"
#include "vexa/account/session.h"
#include "vexa/account/sign_in.h"
#include "vexa/account/tokens.h"
#include "vexa/account/testing/signed_in_account.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace vexa::account {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

json::value parse(std::string_view text) { return *json::parse_json(text); }

std::vector<std::string> header_names(const json::value& entry) {
  std::vector<std::string> names;
  for (const auto& h : entry.as_object().at("headers").as_array()) names.emplace_back(h.as_array()[0].as_string());
  return names;
}

// The value of the first header `name` a logged request carried; "" when it carried none.
std::string header_value(const json::value& entry, std::string_view name) {
  for (const auto& h : entry.as_object().at("headers").as_array()) {
    if (h.as_array()[0].as_string() == name) return std::string(h.as_array()[1].as_string());
  }
  return "";
}

BackendRequest streamed(std::string_view path, json::value body, std::chrono::milliseconds timeout) {
  BackendRequest r = BackendRequest::post(path, std::move(body));
  r.timeout = timeout;
  return r;
}

class BackendClientTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(asio::awaitable<T> task) {
    return account.run(std::move(task));
  }

  vexa::testing::FakeBackend fake;
  testing::SignedInAccount account{fake};
  AccountContext* ctx = &account.ctx();
};

TEST_F(BackendClientTest, RequestsCarryTheirHeadersInOrderAndRepliesKeepTheirStatus) {
  // No device id yet: neither method sends the device header; a body (even {}) makes a POST.
  auto get = run(send(*ctx, BackendRequest::get("/v1/app-config")));
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->status, 200);
  EXPECT_TRUE(get->body.is_object());
  auto post = run(send(*ctx, BackendRequest::post("/v1/list-available-exams", json::value(json::object{}))));
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(header_names(fake.requests("/v1/app-config")[0]),
            (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version"}));
  EXPECT_EQ(header_names(fake.requests("/v1/list-available-exams")[0]),
            (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version", "content-type",
                                      "Content-Length"}));
  EXPECT_EQ(fake.requests("/v1/app-config")[0].as_object().at("target").as_string(), "/v1/app-config")
      << "the base's trailing slashes are dropped";

  // Extra headers come between the version and the device.
  const AuthSession signed_in = *ctx->with_state([](const AccountState& s) { return s.session; });
  ctx->with_state([](AccountState& s) {
    s.session->access_token = "tok";
    s.known_device = KnownDevice{s.session->user.id, std::string("dev-9")};
  });
  BackendRequest platform = BackendRequest::get("/v1/app-config");
  platform.headers = {{"x-vexa-platform", "windows"}};
  auto extra = run(send(*ctx, std::move(platform)));
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->status, 401) << "an unknown token is an ordinary reply";
  EXPECT_EQ(header_names(fake.requests("/v1/app-config")[1]),
            (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version", "x-vexa-platform",
                                      "x-vexa-device"}));
  // A POST names a known device after its body's type, one that requires the device before it;
  // one that never carries it leaves it out.
  BackendRequest required = BackendRequest::post("/v1/list-available-exams", json::value(json::object{}));
  required.device = BackendRequest::Device::required;
  ASSERT_TRUE(run(send(*ctx, std::move(required))));
  BackendRequest never = BackendRequest::post("/v1/list-available-exams", json::value(json::object{}));
  never.device = BackendRequest::Device::never;
  ASSERT_TRUE(run(send(*ctx, std::move(never))));
  ASSERT_TRUE(run(send(*ctx, BackendRequest::post("/v1/list-available-exams", json::value(json::object{})))));
  EXPECT_EQ(header_names(fake.requests("/v1/list-available-exams")[1]),
            (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version", "x-vexa-device",
                                      "content-type", "Content-Length"}));
  EXPECT_EQ(header_names(fake.requests("/v1/list-available-exams")[2]),
            (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version", "content-type",
                                      "Content-Length"}));
  EXPECT_EQ(header_names(fake.requests("/v1/list-available-exams")[3]),
            (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version", "content-type",
                                      "x-vexa-device", "Content-Length"}));
  ctx->with_state([&](AccountState& s) {
    s.session = signed_in;
    s.known_device.reset();
  });

  // An HTML error page keeps its status with body null; a broken body too.
  fake.post("scripts", parse(R"({"path": "/v1/app-config", "status": 502, "text": "<html>bad gateway</html>"})"));
  auto html = run(send(*ctx, BackendRequest::get("/v1/app-config")));
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->status, 502);
  EXPECT_TRUE(html->body.is_null());
  fake.post("scripts", parse(R"({"path": "/v1/app-config", "text": "{\"cut\":", "content_length": 50})"));
  auto cut = run(send(*ctx, BackendRequest::get("/v1/app-config")));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->status, 200);
  EXPECT_TRUE(cut->body.is_null());

  // No reply head before the request's own time-out: offline.
  fake.post("scripts", parse(R"({"path": "/v1/app-config", "delay_ms": 1500, "json": {}})"));
  BackendRequest slow = BackendRequest::get("/v1/app-config");
  slow.timeout = 300ms;
  auto late = run(send(*ctx, std::move(slow)));
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().is(AccountError::Kind::Offline));

  // Not paired, or signed out: an error before any traffic.
  const std::size_t before = fake.requests().size();
  BackendRequest paired_only = BackendRequest::get("/v1/app-config");
  paired_only.device = BackendRequest::Device::required;
  auto unpaired = run(send(*ctx, std::move(paired_only)));
  ASSERT_FALSE(unpaired.has_value());
  EXPECT_TRUE(unpaired.error().is(AccountError::Kind::NotPaired));
  ctx->with_state([](AccountState& s) { s.session.reset(); });
  auto none = run(send(*ctx, BackendRequest::get("/v1/app-config")));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().is(AccountError::Kind::SessionEnded));
  EXPECT_EQ(fake.requests().size(), before);
}

// The refusals that call for a new install identity register once more from the start; any
// other refusal, or a second one, is the account's state.
TEST_F(BackendClientTest, RefusedInstallsRegisterOnceMoreWithANewIdentity) {
  const std::string user = testing::SignedInAccount::kUser;
  struct Case {
    const char* path;
    const char* code;
    std::size_t installs;
    std::size_t devices;
    const char* access;
    std::size_t configs;  // the app configuration is asked for only once paired
  };
  const Case cases[] = {
      {"/v1/register-desktop-install", "install_bound_to_other_user", 2, 1, "paired", 1},
      {"/v1/register-desktop-install", "install_revoked", 2, 1, "paired", 1},
      {"/v1/register-desktop-install", "install_invalid", 1, 0, "error install_invalid", 0},
      {"/v1/premium-devices-register", "install_invalid", 2, 2, "paired", 1},
      {"/v1/premium-devices-register", "install_revoked", 1, 1, "error install_revoked", 0},
      {"/v1/premium-devices-register", "phone_required", 1, 1, "phone_required", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(forget_pairing(*ctx->secrets(), user));
    fake.control("DELETE", "requests");
    fake.post("scripts", parse(std::string(R"({"path": ")") + c.path + R"(", "status": 403, "json": {"error": ")" +
                               c.code + R"("}})"));
    const AccountStatus status = run(establish_session(*ctx));
    std::string access = access_state_name(status.access.state);
    if (status.access.text) access += " " + *status.access.text;
    EXPECT_EQ(access, c.access) << c.path << " " << c.code;
    const json::array installs = fake.requests("/v1/register-desktop-install");
    EXPECT_EQ(installs.size(), c.installs) << c.path << " " << c.code;
    EXPECT_EQ(fake.requests("/v1/premium-devices-register").size(), c.devices) << c.path << " " << c.code;
    EXPECT_EQ(fake.requests("/v1/app-config").size(), c.configs) << c.path << " " << c.code;
    if (installs.size() == 2) {
      auto identity = [&](std::size_t i) {
        return installs[i].as_object().at("body_json").as_object().at("install_identity");
      };
      EXPECT_NE(identity(0), identity(1)) << c.code << ": a new identity";
    }
  }

  // The install id the registration answered is kept and named by the device registration; both
  // name the computer.
  const auto pairing = read_pairing(*ctx->secrets(), user);
  ASSERT_TRUE(pairing && *pairing);
  ASSERT_TRUE((*pairing)->install_id);
  const json::array devices = fake.requests("/v1/premium-devices-register");
  ASSERT_FALSE(devices.empty());
  const json::object& device = devices.back().as_object().at("body_json").as_object();
  EXPECT_EQ(device.at("install_id"), json::value(*(*pairing)->install_id));
  EXPECT_EQ(device.at("label"), testing::SignedInAccount::kHostName);
  const json::array installs = fake.requests("/v1/register-desktop-install");
  ASSERT_FALSE(installs.empty());
  EXPECT_EQ(installs.back().as_object().at("body_json").as_object().at("device_model"),
            testing::SignedInAccount::kHostName);
}

// Registration replies that lack their id still pair: without an install id the device
// registration names none (null); without a device id later requests carry no device header.
TEST_F(BackendClientTest, RegistrationRepliesWithoutTheirIdsStillPair) {
  const std::string user = testing::SignedInAccount::kUser;
  struct Case {
    const char* script;
    bool install_id;
    bool device_id;
  };
  const Case cases[] = {
      {R"({"path": "/v1/register-desktop-install", "json": {"ok": true}})", false, true},
      {R"({"path": "/v1/premium-devices-register", "json": {"device": {"name": "d"}}})", true, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(forget_pairing(*ctx->secrets(), user));
    fake.control("DELETE", "requests");
    fake.post("scripts", parse(c.script));
    EXPECT_EQ(run(establish_session(*ctx)).access.state, Access::State::paired) << c.script;
    const auto pairing = read_pairing(*ctx->secrets(), user);
    ASSERT_TRUE(pairing && *pairing) << c.script;
    EXPECT_EQ((*pairing)->install_id.has_value(), c.install_id) << c.script;
    EXPECT_EQ((*pairing)->device_id.has_value(), c.device_id) << c.script;
    const json::array devices = fake.requests("/v1/premium-devices-register");
    ASSERT_EQ(devices.size(), 1u) << c.script;
    EXPECT_EQ(devices[0].as_object().at("body_json").as_object().at("install_id").is_null(), !c.install_id)
        << c.script;
    const json::array configs = fake.requests("/v1/app-config");
    ASSERT_EQ(configs.size(), 1u) << c.script;
    const std::vector<std::string> headers = header_names(configs[0]);
    EXPECT_EQ(std::count(headers.begin(), headers.end(), "x-vexa-device"), c.device_id ? 1 : 0) << c.script;
  }
}

// The ticket request names the exam, the version asked for, the platform and this user's install
// identity, and goes without the device header; nothing is asked before the install is registered.
TEST_F(BackendClientTest, TheBundleTicketRequestCarriesTheInstallIdentity) {
  auto sink = [](std::string_view) { return true; };
  // No pairing stored, or one whose install the backend never registered (no install id yet).
  const std::optional<Pairing> unregistered_pairings[] = {std::nullopt, new_pairing()};
  for (const std::optional<Pairing>& stored : unregistered_pairings) {
    if (stored) {
      ASSERT_TRUE(write_pairing(*ctx->secrets(), testing::SignedInAccount::kUser, *stored));
    }
    auto unregistered = run(request_bundle_download(*ctx, "EX1", 4, sink));
    ASSERT_FALSE(unregistered) << (stored ? "without install id" : "no pairing");
    EXPECT_EQ(fetch_error_text(unregistered.error()), "not_paired") << (stored ? "without install id" : "no pairing");
  }
  EXPECT_TRUE(fake.requests("/v1/request-bundle-download").empty());

  ASSERT_EQ(run(establish_session(*ctx)).access.state, Access::State::paired);
  fake.post("scripts", parse(R"({"path": "/v1/request-bundle-download",
      "json": {"url": "http://127.0.0.1:1/EX1.zip", "version": 4, "checksum": "sha256:00"}})"));
  auto refused = run(request_bundle_download(*ctx, "EX1", 4, sink));
  ASSERT_FALSE(refused);
  EXPECT_EQ(fetch_error_text(refused.error()), "malformed");
  const json::array tickets = fake.requests("/v1/request-bundle-download");
  ASSERT_EQ(tickets.size(), 1u);
  const auto pairing = read_pairing(*ctx->secrets(), testing::SignedInAccount::kUser);
  ASSERT_TRUE(pairing && *pairing);
  EXPECT_EQ(json::write_json(tickets[0].as_object().at("body_json")),
            R"({"exam_code":"EX1","requested_version":4,"platform":"windows","install_identity":")" +
                (*pairing)->install_identity + "\"}");
  const std::vector<std::string> headers = header_names(tickets[0]);
  EXPECT_EQ(std::count(headers.begin(), headers.end(), "x-vexa-device"), 0);
}

// A paired session stores the backend's version floor for this platform; a configuration that
// fails keeps the stored one, and a configuration without one clears it.
TEST_F(BackendClientTest, TheAppConfigurationReplacesTheStoredFloor) {
  auto floor = [&] {
    auto bytes = ctx->secrets()->read_secret(kAppFloorSecret);
    EXPECT_TRUE(bytes && *bytes);
    return bytes && *bytes ? std::string((*bytes)->begin(), (*bytes)->end()) : std::string("?");
  };
  const char* const configs[][2] = {
      {R"({"path": "/v1/app-config", "json": {"min_app_version": {"windows": "0.1.0", "linux": "5"}}})", "0.1.0"},
      {R"({"path": "/v1/app-config", "status": 503, "json": {"min_app_version": {"linux": "5"}}})", "0.1.0"},
      {R"({"path": "/v1/app-config", "json": {"min_app_version": {"linux": "5"}}})", ""},
  };
  for (const auto& [config, kept] : configs) {
    fake.post("scripts", parse(config));
    EXPECT_EQ(run(establish_session(*ctx)).access.state, Access::State::paired) << config;
    EXPECT_EQ(floor(), kept) << config;
  }
}

// Establishing a session whose tokens are gone signs the user out and forgets the stored session.
TEST_F(BackendClientTest, EstablishingAnEndedSessionForgetsTheStoredOne) {
  const AuthSession signed_in = *ctx->with_state([](const AccountState& s) { return s.session; });
  ASSERT_TRUE(persist_session(signed_in, *ctx->secrets()));
  ctx->with_state([](AccountState& s) { s.session.reset(); });
  const AccountStatus status = run(establish_session(*ctx));
  EXPECT_EQ(status.access.state, Access::State::signed_out);
  EXPECT_EQ(status.access.text, "session");
  auto stored = ctx->secrets()->read_secret(kSessionSecret);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored) << "the secret \"session\" is deleted";
  EXPECT_TRUE(fake.requests("/v1/register-desktop-install").empty());
}

// Establishing a session fails as offline only when the service cannot be reached. A hosted
// service that answers wrongly while the token is renewed, or a pairing record that no longer
// opens, is an error whose code is the failure's display text cut to its first 40 characters;
// the account keeps its user and registers nothing.
TEST_F(BackendClientTest, EstablishingReportsFailuresOtherThanOfflineAsErrors) {
  struct Case {
    const char* reply;  // the token endpoint's answer to the renewal; null: a valid renewal
    bool tampered_pairing;
    const char* code;
  };
  const Case cases[] = {
      {R"({"status": 503, "json": {"message": "upstream unavailable"}})", false, "http 503"},
      {R"({"status": 200, "text": "<html>captive portal</html>"})", false, "sign-in failed: no access token"},
      // "keys: vault: sealed data does not open with this key (wrong key or tampered)", cut.
      {nullptr, true, "keys: vault: sealed data does not open w"},
  };
  const std::string user = testing::SignedInAccount::kUser;
  for (const Case& c : cases) {
    const std::string label = c.reply ? c.reply : "tampered pairing";
    fake.control("DELETE", "requests");
    ASSERT_TRUE(forget_pairing(*ctx->secrets(), user));
    if (c.tampered_pairing) {
      ASSERT_TRUE(write_pairing(*ctx->secrets(), user, new_pairing()));
      const auto path = ctx->secrets()->secret_path(std::string(kPairingPrefix) + user);
      ASSERT_TRUE(path);
      std::fstream file(*path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(40);
      const char byte = static_cast<char>(file.get() ^ 1);
      file.seekp(40);
      file.put(byte);
    }
    ctx->with_state([](AccountState& s) { s.session->expires_at = 0; });
    if (c.reply) {
      json::value script = parse(c.reply);
      script.as_object()["path"] = "/auth/v1/token";
      fake.post("scripts", script);
    }
    const AccountStatus status = run(establish_session(*ctx));
    EXPECT_EQ(status.access.state, Access::State::error) << label;
    EXPECT_EQ(status.access.text, c.code) << label;
    EXPECT_TRUE(status.user) << label;
    EXPECT_EQ(fake.requests("/auth/v1/token").size(), 1u) << label;
    EXPECT_TRUE(fake.requests("/v1/register-desktop-install").empty()) << label;
  }
}

// A completed re-authentication, and a completed sign-in, stamp the time of the sign-in in whole
// seconds: the account deletion right after it goes ahead without asking again.
TEST_F(BackendClientTest, CompletedSignInsAndReauthenticationsStampTheSignInTime) {
  BrowserOpener open = [](std::string) -> asio::awaitable<bool> { co_return true; };
  // The callback of the pending attempt, with a code the fake approved for its verifier.
  auto approved_callback = [&] {
    const SignInAttempt attempt = *ctx->with_state([](const AccountState& s) { return s.pending; });
    json::object body;
    body["user_id"] = testing::SignedInAccount::kUser;
    body["code_challenge"] = pkce_challenge(attempt.verifier);
    const json::value code = fake.post("auth/code", json::value(std::move(body))).as_object().at("code");
    return std::string(kRedirectUrl) + "?s=" + attempt.state + "&code=" + std::string(code.as_string());
  };
  auto last_auth = [&] { return ctx->with_state([](const AccountState& s) { return s.last_auth_ms; }); };
  auto expect_stamped_between = [&](std::int64_t before_ms, std::int64_t after_ms, const char* what) {
    const std::optional<std::int64_t> at = last_auth();
    ASSERT_TRUE(at) << what;
    EXPECT_EQ(*at % 1000, 0) << what << ": whole seconds";
    EXPECT_GE(*at, before_ms / 1000 * 1000) << what;
    EXPECT_LE(*at, after_ms / 1000 * 1000) << what;
    EXPECT_TRUE(ctx->reauthenticated_within(600'000, base::system_now_ms())) << what;
  };

  ASSERT_FALSE(last_auth());
  ASSERT_TRUE(run(begin_reauth(*ctx, open, "google")));
  std::string callback = approved_callback();
  std::int64_t before = base::system_now_ms();
  (void)run(complete_sign_in(*ctx, callback));
  expect_stamped_between(before, base::system_now_ms(), "re-authentication");

  // Signed out, then signed in again.
  ctx->with_state([](AccountState& s) {
    s.session.reset();
    s.last_auth_ms.reset();
    s.access = Access::signed_out("signed_out");
  });
  ASSERT_EQ(run(begin_sign_in(*ctx, open, "google")).access.state, Access::State::signing_in);
  callback = approved_callback();
  before = base::system_now_ms();
  EXPECT_EQ(run(complete_sign_in(*ctx, callback)).access.state, Access::State::paired);
  expect_stamped_between(before, base::system_now_ms(), "sign-in");
}

// A stored pairing the secret store cannot open is a failure, not an absence: the registration
// stops rather than pairing this install afresh over it. A stored session that opens but does
// not parse is unreadable, and the start-up deletes it.
TEST_F(BackendClientTest, StoredRecordsThatCannotBeReadAreNotTakenForMissingOnes) {
  const std::string user = testing::SignedInAccount::kUser;
  ASSERT_EQ(run(establish_session(*ctx)).access.state, Access::State::paired);
  const auto path = ctx->secrets()->secret_path("pairing-" + user);
  ASSERT_TRUE(path);
  {
    std::fstream f(*path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-1, std::ios::end);
    const char last = static_cast<char>(f.get());
    f.seekp(-1, std::ios::end);
    f.put(static_cast<char>(last ^ 1));
  }
  const auto pairing = read_pairing(*ctx->secrets(), user);
  ASSERT_FALSE(pairing);
  EXPECT_TRUE(pairing.error().is(AccountError::Kind::Keys));
  ctx->with_state([](AccountState& s) { s.known_device.reset(); });
  const std::size_t installs = fake.requests("/v1/register-desktop-install").size();
  (void)run(establish_session(*ctx));
  EXPECT_EQ(fake.requests("/v1/register-desktop-install").size(), installs) << "no new install identity";

  const std::string garbage = R"({"user":{"id":"u1","email":5},"refresh_token":"rt"})";
  ASSERT_TRUE(ctx->secrets()->write_secret(
      kSessionSecret, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size())));
  EXPECT_EQ(read_persisted(*ctx->secrets()).kind, StoredSession::Kind::unreadable);
  ctx->with_state([](AccountState& s) { s.session.reset(); });
  (void)run(restore_session(*ctx));
  auto stored = ctx->secrets()->read_secret(kSessionSecret);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored) << "the unreadable secret \"session\" is deleted";
  EXPECT_TRUE(fake.requests("/auth/v1/token").empty()) << "nothing to renew";
}

// The hosted service's token replies by status: 400, 401 and 403 refuse what was sent and end
// the session; any other status outside 200..299 is unexpected, even with a token reply in it.
TEST_F(BackendClientTest, TokenRepliesAreReadByTheirStatus) {
  struct Case {
    int status;
    const char* outcome;
  };
  const Case cases[] = {
      {400, "the session ended"}, {401, "the session ended"}, {403, "the session ended"},
      {299, "ok"},                {300, "http 300"},          {404, "http 404"},
  };
  for (const Case& c : cases) {
    fake.post("scripts", parse(R"({"path": "/auth/v1/token", "status": )" + std::to_string(c.status) +
                               R"(, "json": {"access_token": "a", "refresh_token": "r", "expires_in": 60, "user": {"id": "u"}}})"));
    auto got = run(token_request(*ctx, "refresh_token", parse(R"({"refresh_token": "x"})")));
    EXPECT_EQ(got ? std::string("ok") : to_string(got.error()), c.outcome) << c.status;
  }
}

// At start-up the stored session is renewed; a hosted service that cannot be reached leaves the
// user signed in offline without an access token, so the first request renews it; a refused
// renewal signs the user out and forgets the stored session. A retry while signed out restores;
// a session the backend ended is forgotten like a refused one.
TEST_F(BackendClientTest, TheStoredSessionIsRestoredKeptOfflineOrForgotten) {
  const std::string user = testing::SignedInAccount::kUser;
  const AuthSession signed_in = *ctx->with_state([](const AccountState& s) { return s.session; });
  ASSERT_TRUE(persist_session(signed_in, *ctx->secrets()));
  auto at_start = [&] {
    ctx->with_state([](AccountState& s) {
      s.session.reset();
      s.access = Access::signed_out(std::nullopt);
    });
  };
  auto stored = [&] { return read_persisted(*ctx->secrets()); };
  auto renewals = [&] { return fake.requests("/auth/v1/token").size(); };

  at_start();
  fake.post("scripts", parse(R"({"path": "/auth/v1/token", "status": 503, "json": {"message": "down"}})"));
  AccountStatus status = run(restore_session(*ctx));
  ASSERT_TRUE(status.user);
  EXPECT_EQ(status.user->id, user);
  EXPECT_EQ(status.access.state, Access::State::offline);
  EXPECT_EQ(stored().kind, StoredSession::Kind::found) << "kept while the service cannot be reached";
  const std::size_t before = renewals();
  auto token = run(access_token(*ctx));
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->empty());
  EXPECT_EQ(renewals(), before + 1) << "the first request renews the token";

  // A retry while signed out restores the stored session, which now holds the newest refresh token.
  at_start();
  status = run(retry_account(*ctx));
  ASSERT_TRUE(status.user);
  EXPECT_EQ(status.access.state, Access::State::paired);
  const std::string newest = ctx->with_state([](const AccountState& s) { return s.session->refresh_token; });
  ASSERT_EQ(stored().kind, StoredSession::Kind::found);
  EXPECT_EQ(stored().record.refresh_token, newest);

  // The backend ended the session: it is forgotten here as well, while a browser sign-in under
  // way goes on; signing out then drops that attempt too.
  BrowserOpener open = [](std::string) -> asio::awaitable<bool> { co_return true; };
  ASSERT_TRUE(run(begin_reauth(*ctx, open, "google")));
  auto pending = [&] { return ctx->with_state([](const AccountState& s) { return s.pending.has_value(); }); };
  status = run(end_session(*ctx));
  EXPECT_FALSE(status.user);
  EXPECT_EQ(status.access.text, "session");
  EXPECT_EQ(stored().kind, StoredSession::Kind::missing);
  EXPECT_TRUE(pending());
  status = run(sign_out(*ctx));
  EXPECT_EQ(status.access.text, "signed_out");
  EXPECT_FALSE(pending());

  ASSERT_TRUE(persist_session(signed_in, *ctx->secrets()));
  fake.post("auth/revoke", parse(R"({"user_id": ")" + user + "\"}"));
  at_start();
  status = run(restore_session(*ctx));
  EXPECT_FALSE(status.user);
  EXPECT_EQ(status.access.state, Access::State::signed_out);
  EXPECT_EQ(status.access.text, "session");
  EXPECT_EQ(stored().kind, StoredSession::Kind::missing) << "a refused renewal forgets the stored session";

  // Nothing stored: a retry while signed out changes nothing.
  at_start();
  status = run(retry_account(*ctx));
  EXPECT_FALSE(status.user);
  EXPECT_EQ(status.access.text, std::nullopt);
}

// A token with 91 or more whole seconds left is used as it is; with fewer, or an expiry already
// passed, it is renewed first and the renewal is stored. A renewal the service refuses ends the
// session (signed out for "session", the stored session forgotten); any other failure keeps the
// session and its stored copy, so the next request tries again.
TEST_F(BackendClientTest, TokensAreRenewedWithinTheirMarginAndARefusalEndsTheSession) {
  // A clock fixed in the middle of a second, so that the seconds left cannot move during a case.
  constexpr std::int64_t kNow = 1'750'000'000;
  const std::string user = testing::SignedInAccount::kUser;
  struct Case {
    std::int64_t left;   // expires_at minus now, in seconds
    const char* reply;   // the token endpoint's answer to a renewal; null: the fake's own
    std::size_t renewals;
    const char* outcome;  // "same" token, a "renewed" one, or the error
    const char* access;
  };
  const Case cases[] = {
      {91, nullptr, 0, "same", "paired"},
      {1'000'000, nullptr, 0, "same", "paired"},
      {90, nullptr, 1, "renewed", "paired"},
      {0, nullptr, 1, "renewed", "paired"},
      {-3600, nullptr, 1, "renewed", "paired"},
      {90, R"({"status": 401, "json": {"error": "invalid_grant"}})", 1, "the session ended", "signed_out session"},
      {90, R"({"status": 400, "json": {"error": "invalid_grant"}})", 1, "the session ended", "signed_out session"},
      {90, R"({"status": 503, "json": {"message": "down"}})", 1, "http 503", "paired"},
  };
  net::ClientOptions options;
  options.user_agent = "VEXA-Desktop/9.9.9";
  auto http = net::HttpClient::create(options);
  ASSERT_TRUE(http) << http.error();
  AccountHost host;
  host.now_ms = [] { return kNow * 1000 + 500; };
  AccountContext fixed(ctx->endpoints(), *http, ctx->secrets(), std::move(host));
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.left) + "s left" + (c.reply ? std::string(", ") + c.reply : "");
    auto fresh = read_token_reply(fake.post("auth/session", parse(R"({"user_id": ")" + user + "\"}")), 0);
    ASSERT_TRUE(fresh) << label;
    AuthSession session = *fresh;
    session.expires_at = kNow + c.left;
    ASSERT_TRUE(persist_session(session, *ctx->secrets())) << label;
    fixed.install_session(session, Access::paired(), std::nullopt);
    if (c.reply) {
      json::value script = parse(c.reply);
      script.as_object()["path"] = "/auth/v1/token";
      fake.post("scripts", script);
    }
    const std::size_t before = fake.requests("/auth/v1/token").size();

    auto token = run(access_token(fixed));
    const std::string outcome =
        !token ? to_string(token.error()) : *token == session.access_token ? "same" : "renewed";
    EXPECT_EQ(outcome, c.outcome) << label;
    EXPECT_EQ(fake.requests("/auth/v1/token").size() - before, c.renewals) << label;
    const AccountStatus status = fixed.snapshot();
    std::string access = access_state_name(status.access.state);
    if (status.access.text) access += " " + *status.access.text;
    EXPECT_EQ(access, c.access) << label;

    const StoredSession stored = read_persisted(*ctx->secrets());
    const std::optional<AuthSession> held = fixed.with_state([](const AccountState& s) { return s.session; });
    if (std::string(c.outcome) == "the session ended") {
      EXPECT_FALSE(held) << label;
      EXPECT_FALSE(status.user) << label << ": nobody is signed in any more";
      EXPECT_EQ(stored.kind, StoredSession::Kind::missing) << label;
      // With no session left, the next request ends at once instead of asking the service again.
      auto again = run(access_token(fixed));
      EXPECT_EQ(again ? std::string("a token") : to_string(again.error()), "the session ended") << label;
      EXPECT_EQ(fake.requests("/auth/v1/token").size() - before, c.renewals) << label;
      continue;
    }
    ASSERT_TRUE(held) << label;
    ASSERT_EQ(stored.kind, StoredSession::Kind::found) << label;
    EXPECT_EQ(stored.record.refresh_token, held->refresh_token) << label << ": the stored copy is the one in use";
    if (token) {
      EXPECT_EQ(held->access_token, *token) << label;
    } else {
      EXPECT_EQ(held->refresh_token, session.refresh_token) << label << ": kept for the next try";
    }
  }
}

// Signing out releases this install's device at the backend, signs out at the hosted service and
// forgets the pairing, so the next sign-in registers this install afresh; the stored session goes.
TEST_F(BackendClientTest, SigningOutReleasesTheDeviceAndForgetsThePairing) {
  const std::string user = testing::SignedInAccount::kUser;
  ASSERT_EQ(run(establish_session(*ctx)).access.state, Access::State::paired);
  const auto pairing = read_pairing(*ctx->secrets(), user);
  ASSERT_TRUE(pairing && *pairing && (*pairing)->device_id);
  const AuthSession signed_in = *ctx->with_state([](const AccountState& s) { return s.session; });
  ASSERT_TRUE(persist_session(signed_in, *ctx->secrets()));

  const AccountStatus status = run(sign_out(*ctx));
  EXPECT_FALSE(status.user);
  EXPECT_EQ(status.access.state, Access::State::signed_out);
  EXPECT_EQ(status.access.text, "signed_out");

  const json::array releases = fake.requests("/v1/premium-devices-remove");
  ASSERT_EQ(releases.size(), 1u);
  const json::object& release = releases[0].as_object().at("body_json").as_object();
  EXPECT_EQ(release.size(), 2u);
  EXPECT_EQ(release.at("device_id"), json::value(*(*pairing)->device_id));
  EXPECT_EQ(release.at("self"), json::value(true));
  EXPECT_EQ(fake.requests("/auth/v1/logout").size(), 1u);

  const auto after = read_pairing(*ctx->secrets(), user);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after) << "the pairing is forgotten";
  EXPECT_EQ(read_persisted(*ctx->secrets()).kind, StoredSession::Kind::missing);
}

// The catalogue as the backend lists it: elements without their required members, or with one of
// the wrong type, are skipped; the rest keep their order and read their members leniently.
TEST_F(BackendClientTest, TheCatalogueReadsWhatItCanAndSkipsTheRest) {
  fake.post("scripts", parse(R"({"path": "/v1/list-available-exams", "json": {"exams": [
      {"id": "e1", "code": "NLE", "content_version": 3.9, "pvp_enabled": true, "question_count": 1e3},
      {"id": "e2", "code": "ALE", "name": "Allied", "short_name": 5, "content_version": 18446744073709551615,
       "content_major": -2.5, "pvp_enabled": "true"},
      {"id": "e3", "code": "BAD", "content_version": "3"},
      {"code": "NOID", "content_version": 1},
      {"id": "e4", "content_version": 1},
      "not an exam",
      {"id": "e5", "code": "LAST", "content_version": -1, "pvp_enabled": 1, "description": "d"}]}})"));
  auto got = run(fetch_exam_catalogue(*ctx));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  const CatalogExam& nle = (*got)[0];
  EXPECT_EQ(nle.name, "NLE") << "the name defaults to the code";
  EXPECT_EQ(nle.content_version, 3) << "3.9 reads as 3";
  EXPECT_TRUE(nle.pvp_enabled);
  EXPECT_EQ(nle.question_count, 1000);
  EXPECT_EQ((std::pair{nle.content_major, nle.content_minor}), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  const CatalogExam& ale = (*got)[1];
  EXPECT_EQ(ale.name, "Allied");
  EXPECT_EQ(ale.short_name, std::nullopt) << "a number is no text";
  EXPECT_EQ(ale.content_version, INT64_MAX) << "saturates";
  EXPECT_EQ(ale.content_major, -2);
  EXPECT_FALSE(ale.pvp_enabled) << "only the literal true";
  EXPECT_FALSE((*got)[2].pvp_enabled);
  EXPECT_EQ((*got)[2].description, "d");
  EXPECT_EQ(catalogue_refs(*got), (std::vector<std::pair<std::string, std::string>>{{"e1", "NLE"}, {"e2", "ALE"},
                                                                                      {"e5", "LAST"}}));

  // A reply without a list is an empty catalogue, not a failure; an error status is its code.
  fake.post("scripts", parse(R"({"path": "/v1/list-available-exams", "text": "null", "headers": {"content-type": "application/json"}})"));
  auto empty = run(fetch_exam_catalogue(*ctx));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  fake.post("scripts", parse(R"({"path": "/v1/list-available-exams", "status": 503, "json": {"error": "maintenance"}})"));
  auto refused = run(fetch_exam_catalogue(*ctx));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "maintenance");

  // The catalogue is asked for without the device, even once the install's device is known.
  ctx->with_state([](AccountState& s) { s.known_device = KnownDevice{s.session->user.id, std::string("dev-9")}; });
  ASSERT_TRUE(run(fetch_exam_catalogue(*ctx)));
  const std::vector<std::string> headers = header_names(fake.requests("/v1/list-available-exams").back());
  EXPECT_EQ(std::count(headers.begin(), headers.end(), "x-vexa-device"), 0);
}

TEST_F(BackendClientTest, StreamsAnswerAtTheirHeadAndEndAtTheirTimeout) {
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-turn", "headers": {"content-type": "text/event-stream"},
    "chunks": [{"text": "event: delta\ndata: {\"t\":\"Hi\"}\n\n"}, {"text": "never", "wait": "never"}]})"));
  auto stream = run(open_stream(*ctx, streamed("/v1/web-tutor-turn", parse(R"({"q":"x"})"), 1500ms)));
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->status(), 200);
  auto first = run(stream->read());
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, "event: delta\ndata: {\"t\":\"Hi\"}\n\n");
  auto cut = run(stream->read());
  ASSERT_FALSE(cut.has_value()) << "a stream still open at its timeout ends with an error";
  EXPECT_EQ(cut.error().kind, net::NetError::Kind::timeout);
  const auto logged = fake.requests("/v1/web-tutor-turn")[0];
  EXPECT_EQ(header_names(logged), (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version",
                                                            "accept", "content-type", "Content-Length"}));
  EXPECT_EQ(header_value(logged, "accept"), "text/event-stream");
  EXPECT_EQ(logged.as_object().at("body").as_string(), R"({"q":"x"})");

  fake.post("scripts", parse(R"({"path": "/v1/web-pvp-events", "status": 401, "json": {"error": "unauthorized"}})"));
  auto refused = run(open_stream(*ctx, streamed("/v1/web-pvp-events", json::value(json::object{}), 5s)));
  ASSERT_TRUE(refused.has_value()) << "an error status is an open response";
  EXPECT_EQ(refused->status(), 401);
  std::string body;
  for (;;) {
    auto piece = run(refused->read());
    ASSERT_TRUE(piece.has_value());
    if (!*piece) break;
    body += **piece;
  }
  EXPECT_EQ(body, R"({"error":"unauthorized"})");

  // No head before the stream's time-out: offline.
  fake.post("scripts", parse(R"({"path": "/v1/web-pvp-events", "delay_ms": 1500, "json": {}})"));
  auto late = run(open_stream(*ctx, streamed("/v1/web-pvp-events", json::value(json::object{}), 300ms)));
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().is(AccountError::Kind::Offline));
}

}  // namespace
}  // namespace vexa::account
