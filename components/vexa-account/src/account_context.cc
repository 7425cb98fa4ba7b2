/*
 * Guards the shared account state with one mutex and hands it out as copies. A status takes user
 * and access under the same lock, so both belong to one moment. install_session replaces session,
 * access and sign-in time together, and reauthenticated_within later judges that stored time.
 */
#include "vexa/account/account_context.h"

namespace vexa::account {

std::optional<Provider> provider_from_name(std::string_view name) {
  if (name == "google") return Provider::google;
  if (name == "apple") return Provider::apple;
  return std::nullopt;
}

const char* provider_name(Provider p) { return p == Provider::apple ? "apple" : "google"; }

AccountContext::AccountContext(EndpointSet endpoints, std::shared_ptr<net::HttpClient> http,
                               std::shared_ptr<const SecretStore> secrets, AccountHost host)
    : endpoints_(std::move(endpoints)), http_(std::move(http)), secrets_(std::move(secrets)), host_(std::move(host)) {
  if (!host_.now_ms) host_.now_ms = base::system_now_ms;
}

AccountStatus AccountContext::snapshot() const {
  std::lock_guard lock(mu_);
  AccountStatus s;
  if (state_.session) s.user = state_.session->user;
  s.access = state_.access;
  return s;
}

AccountStatus AccountContext::set_access(Access access) {
  std::lock_guard lock(mu_);
  state_.access = std::move(access);
  AccountStatus s;
  if (state_.session) s.user = state_.session->user;
  s.access = state_.access;
  return s;
}

bool AccountContext::reauthenticated_within(std::int64_t max_age_ms, std::int64_t now_ms) const {
  std::lock_guard lock(mu_);
  if (!state_.last_auth_ms) return false;
  // Saturating: a clock far from the stored time never wraps around into "recent".
  const __int128 diff = static_cast<__int128>(now_ms) - static_cast<__int128>(*state_.last_auth_ms);
  // With a limit of 300000 ms, a sign-in 200000 ms ago counts and one 300001 ms ago does not. A
  // clock set back is tolerated up to 60000 ms.
  return diff >= -60'000 && diff <= max_age_ms;
}

// The attempt and the reauth flag are cleared under the same lock, so no reader sees the new
// session beside a spent attempt.
void AccountContext::install_session(AuthSession session, Access access, std::optional<std::int64_t> last_auth_ms) {
  std::lock_guard lock(mu_);
  state_.session = std::move(session);
  state_.access = std::move(access);
  state_.last_auth_ms = last_auth_ms;
  state_.pending.reset();
  state_.reauth = false;
}

}  // namespace vexa::account
