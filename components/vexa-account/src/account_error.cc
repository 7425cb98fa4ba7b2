/*
 * Turns an account error into a short text, adding the carried text or the nested secret error for
 * the kinds that use one.
 */
#include "vexa/account/account_error.h"

namespace vexa::account {

std::string to_string(const AccountError& e) {
  switch (e.kind) {
    case AccountError::Kind::Offline: return "offline";
    case AccountError::Kind::SessionEnded: return "the session ended";
    case AccountError::Kind::NotPaired: return "not paired";
    case AccountError::Kind::SignInFailed: return "sign-in failed: " + e.text;
    case AccountError::Kind::StateMismatch: return "the sign-in link didn't come from this attempt";
    case AccountError::Kind::Http: return "http " + e.text;
    case AccountError::Kind::Config: return "config: " + e.text;
    case AccountError::Kind::Keys: return "keys: " + to_string(e.secret);
    case AccountError::Kind::Json: return "json: " + e.text;
  }
  // Reached when kind holds none of the listed values; without a default label, compilers can warn
  // about a new kind that has no case.
  return "offline";
}

}  // namespace vexa::account
