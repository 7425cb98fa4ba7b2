// AccountError: the error of every account operation, with the display texts that an access
// error code is made from.
#pragma once

#include "vexa/account/secret_error.h"
#include "vexa/net/http_client.h"

#include <string>

namespace vexa::account {

struct AccountError {
  enum class Kind {
    Offline,        // no reply arrived (connection, name, TLS or timeout failure)
    SessionEnded,   // nobody is signed in, or the hosted service refused the session's tokens
    NotPaired,      // a backend request that needs this install's device id, and none is known
    SignInFailed,   // the hosted service or the sign-in reply said no (text: a short reason)
    StateMismatch,  // a sign-in callback that does not belong to the pending attempt
    Http,           // an unexpected status from the hosted service
    Config,         // an endpoint that is not a valid URL ("redirect url", "supabase url")
    Keys,           // the secret store failed
    Json,           // a record that cannot be written as JSON
  };
  Kind kind = Kind::Offline;
  std::string text;    // SignInFailed, Config, Json; Http: the reply's status in decimal
  SecretError secret;  // Keys

  static AccountError offline() { return {Kind::Offline, {}, {}}; }
  static AccountError session_ended() { return {Kind::SessionEnded, {}, {}}; }
  static AccountError not_paired() { return {Kind::NotPaired, {}, {}}; }
  static AccountError sign_in_failed(std::string why) { return {Kind::SignInFailed, std::move(why), {}}; }
  static AccountError state_mismatch() { return {Kind::StateMismatch, {}, {}}; }
  // The hosted service answered a status it should not have.
  static AccountError unexpected_reply(const net::Response& reply) {
    return {Kind::Http, std::to_string(reply.status), {}};
  }
  static AccountError config(std::string what) { return {Kind::Config, std::move(what), {}}; }
  static AccountError keys(SecretError e) { return {Kind::Keys, {}, std::move(e)}; }
  static AccountError json(std::string message) { return {Kind::Json, std::move(message), {}}; }

  bool is(Kind k) const { return kind == k; }
};

// "offline", "the session ended", "not paired", "sign-in failed: " + text, "the sign-in link
// didn't come from this attempt", "http " + the status, "config: " + text, "keys: " + the secret
// error's text, "json: " + message.
std::string to_string(const AccountError& error);

}  // namespace vexa::account
