/*
 * Holds the signed-in user, the access, the time of the last authentication and the
 * reauthentication flag as one state behind one mutex; each change answers the user and access
 * copied under that same lock, so no other thread's change can slip in between.
 */
#include "vexa/app_account/account_context.h"

namespace vexa::app_account {

AccountContext::AccountContext(EndpointSet endpoints, std::shared_ptr<const account::SecretStore> secrets,
                               std::shared_ptr<BackendClient> http)
    : endpoints_(std::move(endpoints)), secrets_(std::move(secrets)), http_(std::move(http)) {}

AccountStatus AccountContext::snapshot() const {
  std::lock_guard lock(mu_);
  return AccountStatus{state_.user, state_.access};
}

AccountStatus AccountContext::set_access(Access access) {
  std::lock_guard lock(mu_);
  state_.access = std::move(access);
  return AccountStatus{state_.user, state_.access};
}

AccountStatus AccountContext::establish(User user, Access access, std::int64_t auth_ms) {
  std::lock_guard lock(mu_);
  state_.user = std::move(user);
  state_.access = std::move(access);
  state_.last_auth_ms = auth_ms;
  state_.reauth = false;
  return AccountStatus{state_.user, state_.access};
}

AccountStatus AccountContext::end_session(std::optional<std::string> reason) {
  std::lock_guard lock(mu_);
  state_.user.reset();
  state_.last_auth_ms.reset();
  state_.reauth = false;
  state_.access = Access::signed_out(std::move(reason));
  return AccountStatus{state_.user, state_.access};
}

// The time must lie between now - age_ms and now + 60 s, both ends included: with age_ms 300000
// and now 1000000, from 700000 to 1060000. Without a recorded time the answer is false.
bool AccountContext::reauthenticated_within(std::int64_t age_ms, std::int64_t now_ms) const {
  std::lock_guard lock(mu_);
  if (!state_.last_auth_ms) return false;
  const std::int64_t at = *state_.last_auth_ms;
  return at >= now_ms - age_ms && at <= now_ms + 60'000;
}

}  // namespace vexa::app_account
