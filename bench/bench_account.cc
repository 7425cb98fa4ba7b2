/*
 * Signs a seeded user in at the fake backend and builds an account client ready to be measured.
 * The constructor gathers the session, secret store, endpoints, HTTP client and host first,
 * because the account context is built from them or needs them at once. It then installs the
 * session and runs the registration on `io`. A step found to have failed exits the process, so no
 * benchmark measures a half-made account.
 */
#include "bench_account.h"

#include "vexa/account/hosted_auth.h"
#include "vexa/account/secret_store.h"
#include "vexa/account/session.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vexa::bench {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "setup: %s\n", what);
  std::exit(1);
}

}  // namespace

void seed_fake_user(testing::FakeBackend& fake, std::string_view user_id, json::object more) {
  json::object user{{"id", std::string(user_id)}, {"email", "bench@example.com"}};
  // Assignment by key lets a member of `more` replace a default, the email included.
  for (auto& member : more) user[member.key()] = std::move(member.value());
  fake.post("seed", json::object{{"users", json::array{std::move(user)}}});
}

SignedInAccount::SignedInAccount(testing::FakeBackend& fake, std::string_view user_id, std::string_view name,
                                 SignInOptions options)
    : local(name, std::move(options.store)), blocking(options.blocking_threads) {
  json::object sign_in{{"user_id", std::string(user_id)}};
  if (options.provider) sign_in["provider"] = *options.provider;
  auto session = account::read_token_reply(fake.post("auth/session", sign_in), 0);
  if (!session) fail("no session from the fake");

  auto secrets = account::open_secret_store(dir() / "secrets", credentials, "vexa-" + std::string(name) + "-bench");
  if (!secrets) fail("no secret store");
  account::EndpointSet endpoints{fake.api_base(), fake.auth_base(), fake.publishable_key(), account::kRedirectUrl,
                                 fake.site_base() + "/auth/desktop", "0.1.7"};
  net::ClientOptions client_options;
  client_options.user_agent = "VEXA-Desktop/0.1.7";
  if (options.trust_fake_ca) client_options.ca_file = fake.ca_file();
  auto made = net::HttpClient::create(client_options);
  if (!made) fail("no HTTP client");
  http = std::move(*made);
  // The host keeps only a pointer, so the pool must outlive the account; the header declares it
  // earlier, which destroys it later.
  host.blocking = &blocking;
  host.host_name = "bench";
  account = std::make_shared<account::AccountContext>(
      endpoints, http, std::make_shared<const account::SecretStore>(std::move(*secrets)), host);
  // Access starts as signed out; `establish_session` then has to bring it to paired.
  account->install_session(*session, account::Access::signed_out(), std::nullopt);
  const account::AccountStatus status = run(account::establish_session(*account));
  if (status.access.state != account::Access::State::paired) {
    std::fprintf(stderr, "setup: the install did not pair (%s)\n", account::access_state_name(status.access.state));
    std::exit(1);
  }
}

}  // namespace vexa::bench
