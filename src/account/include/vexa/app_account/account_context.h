// AccountContext: the account client of the application context. It holds the endpoint set
// fixed at build time, the secret store, the seam of the backend HTTP client and the account
// state (signed-in user, access state, last authentication time, re-authentication flag).
//
// Invariants: the state is read and written only under its own lock, held for one copy or one
// update, never across a wait; every read answers a copy. The context is shared by reference
// count and outlives every call that took it, even when `keychain_retry` replaces it.
#pragma once

#include "vexa/app_account/account_status.h"
#include "vexa/account/secret_store.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::app_account {

// Fixed at build time (CMake cache variables); see endpoints.h.
struct EndpointSet {
  std::string api_base;         // the product API base URL, https, no trailing "/"
  std::string auth_base;        // the hosted authentication service's base URL
  std::string publishable_key;  // sent as "apikey"
  std::string redirect_url;     // "vexa://auth/callback"
  std::string sign_in_page;     // the web site's "/auth/desktop" page
  std::string app_version;      // "major.minor.patch"
};

// The reply of one backend call: status and JSON body (null when the body is not JSON).
struct ApiResponse {
  std::uint16_t status = 0;
  json::value body;
};

enum class ClientFailure { offline, session_ended, other };

using ApiOutcome = std::expected<ApiResponse, ClientFailure>;

// The seam the authenticated backend client plugs into. Blocking: call from the blocking pool.
class BackendClient {
 public:
  virtual ~BackendClient() = default;
  // GET without a body, POST with it; bearer token and the "x-vexa-" headers are the client's.
  virtual ApiOutcome api_request(std::string_view path_and_query, const json::value* body) = 0;
};

struct AccountState {
  std::optional<std::int64_t> last_auth_ms;
  std::optional<User> user;  // the signed-in session's user
  Access access = Access::signed_out();
  bool reauth = false;
};

class AccountContext {
 public:
  AccountContext(EndpointSet endpoints, std::shared_ptr<const account::SecretStore> secrets,
                 std::shared_ptr<BackendClient> http = nullptr);

  const EndpointSet& endpoints() const noexcept { return endpoints_; }
  const std::shared_ptr<const account::SecretStore>& secrets() const noexcept { return secrets_; }
  // Absent until the backend client is built into the program: callers treat that as offline.
  const std::shared_ptr<BackendClient>& http() const noexcept { return http_; }

  // A copy of the signed-in user and the access state.
  AccountStatus snapshot() const;
  // Replaces the access state; answers the new snapshot.
  AccountStatus set_access(Access access);
  // A session for `user` that signed in at `auth_ms`, with the given access state.
  AccountStatus establish(User user, Access access, std::int64_t auth_ms);
  // Drops the session and the authentication time; access signed_out with `reason`.
  AccountStatus end_session(std::optional<std::string> reason);
  // True when the last sign-in or re-authentication is known and lies at most `age_ms` in the
  // past and at most 60,000 ms in the future of `now_ms`.
  bool reauthenticated_within(std::int64_t age_ms, std::int64_t now_ms) const;

 private:
  EndpointSet endpoints_;
  std::shared_ptr<const account::SecretStore> secrets_;
  std::shared_ptr<BackendClient> http_;
  mutable std::mutex mu_;
  AccountState state_;
};

// account_snapshot: the status now; never fails.
inline AccountStatus account_snapshot(const AccountContext& account) { return account.snapshot(); }

}  // namespace vexa::app_account
