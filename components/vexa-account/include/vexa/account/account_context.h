// AccountContext: the account client. It holds the endpoint set, the program's HTTP client, the
// secret store, the host's clock and blocking pool, and the account state: the pending browser
// sign-in, the session tokens with their user, the access state, the time of the last
// interactive sign-in and the re-authentication flag.
//
// Locks, two of them:
// - the state lock (a plain mutex) guards the fields; it is held only for one copy or one
//   update, never across a wait, so reading the status never waits for the network;
// - the session lock (a coroutine-aware `AsyncMutex`) orders every change of the session and
//   of its stored copy (the secret "session"). The token refresh holds it across its request,
//   so concurrent callers share one refresh, and a sign-out or a new sign-in waits for a
//   refresh in flight instead of being undone by it.
//
// Threads: every member may be called from any thread; the context is shared by reference count
// and outlives every operation that took it, even when `keychain_retry` replaces it. The account
// operations themselves live in tokens.h, sign_in.h, session.h and backend_client.h.
#pragma once

#include "vexa/account/account_status.h"
#include "vexa/account/secret_store.h"
#include "vexa/base/async_mutex.h"
#include "vexa/base/clock.h"
#include "vexa/net/http_client.h"

#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vexa::account {

// Fixed at build time (a test build may take its values from the environment).
struct EndpointSet {
  std::string api_base;         // the product API base URL (no trailing "/")
  std::string auth_base;        // the hosted authentication service's base URL
  std::string publishable_key;  // sent as "apikey"
  std::string redirect_url;     // "vexa://auth/callback"
  std::string sign_in_page;     // the web site's "/auth/desktop" page
  std::string app_version;      // "major.minor.patch"
};

inline constexpr const char* kRedirectUrl = "vexa://auth/callback";

enum class Provider { google, apple };

// "google" and "apple" exactly; every other text (other case included) is none.
std::optional<Provider> provider_from_name(std::string_view name);
const char* provider_name(Provider p);

struct SignInAttempt {
  std::string verifier;  // the PKCE code verifier, 43 characters
  std::string state;     // 22 characters
  Provider provider = Provider::google;
};

struct AuthSession {
  User user;
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // seconds since the Unix epoch
};

// The device id of a user's stored pairing, kept so that requests do not read the secret store
// each time; every write or removal of a pairing goes through this component and updates it.
struct KnownDevice {
  std::string user_id;
  std::optional<std::string> device_id;
};

struct AccountState {
  std::optional<std::int64_t> last_auth_ms;
  std::optional<SignInAttempt> pending;
  std::optional<AuthSession> session;
  Access access = Access::signed_out();
  bool reauth = false;
  std::optional<KnownDevice> known_device;
};

// What the account side asks of the program around it.
struct AccountHost {
  base::Clock now_ms = base::system_now_ms;
  // Where secret-store work (file writes with fsync) runs; null runs it on the caller's thread.
  boost::asio::thread_pool* blocking = nullptr;
  // The computer's name: the device label of the install registration.
  std::string host_name;
};

class AccountContext {
 public:
  AccountContext(EndpointSet endpoints, std::shared_ptr<net::HttpClient> http,
                 std::shared_ptr<const SecretStore> secrets, AccountHost host = {});

  const EndpointSet& endpoints() const noexcept { return endpoints_; }
  // The program's HTTP client; none in a context made for tests without a backend, where every
  // request fails as offline.
  net::HttpClient* http() const noexcept { return http_.get(); }
  const std::shared_ptr<const SecretStore>& secrets() const noexcept { return secrets_; }
  const AccountHost& host() const noexcept { return host_; }
  std::int64_t now_ms() const { return host_.now_ms(); }

  // account_snapshot: the signed-in user (none without a session) and a copy of the access.
  AccountStatus snapshot() const;
  // Replaces the access state; answers the new snapshot.
  AccountStatus set_access(Access access);
  // True when the last interactive sign-in is known and lies at most `max_age_ms` before
  // `now_ms` and at most 60,000 ms after it (a clock moved back a little).
  bool reauthenticated_within(std::int64_t max_age_ms, std::int64_t now_ms) const;

  // Runs `fn` on the state under the state lock (a copy or an update; never a wait).
  template <typename Fn>
  auto with_state(Fn&& fn) {
    std::lock_guard lock(mu_);
    return fn(state_);
  }
  template <typename Fn>
  auto with_state(Fn&& fn) const {
    std::lock_guard lock(mu_);
    return fn(std::as_const(state_));
  }

  // The lock that orders changes of the session and its stored copy (see above).
  base::AsyncMutex& session_lock() const noexcept { return session_lock_; }

  // Test hosts only: a session that did not come from the hosted service.
  void install_session(AuthSession session, Access access, std::optional<std::int64_t> last_auth_ms);

 private:
  EndpointSet endpoints_;
  std::shared_ptr<net::HttpClient> http_;
  std::shared_ptr<const SecretStore> secrets_;
  AccountHost host_;
  mutable std::mutex mu_;
  AccountState state_;
  mutable base::AsyncMutex session_lock_;
};

// account_snapshot: the status now; never fails.
inline AccountStatus account_snapshot(const AccountContext& account) { return account.snapshot(); }

}  // namespace vexa::account
