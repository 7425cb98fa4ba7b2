// AccountError: the error of every account operation, with the display texts that an access
// error code is made from.
#pragma once

#include "vexa/account/secret_error.h"

#include <cstdint>
#include <string>

namespace vexa::account {

struct AccountError {
  enum class Kind {
    Offline,        // no reply arrived (connection, name, TLS or timeout failure)
    SessionEnded,   // nobody is signed in, or the hosted service refused the session's tokens
    SignInFailed,   // the hosted service or the sign-in reply said no (text: a short reason)
    StateMismatch,  // a sign-in callback that does not belong to the pending attempt
    Http,           // an unexpected status from the hosted service
    Config,         // an endpoint that is not a valid URL ("redirect url", "supabase url")
    Keys,           // the secret store failed
    Json,           // a record that cannot be written as JSON
  };
  Kind kind = Kind::Offline;
  std::string text;             // SignInFailed, Config, Json
  std::uint16_t http_status = 0;  // Http
  SecretError secret;           // Keys

  static AccountError offline() { return {Kind::Offline, {}, 0, {}}; }
  static AccountError session_ended() { return {Kind::SessionEnded, {}, 0, {}}; }
  static AccountError sign_in_failed(std::string why) { return {Kind::SignInFailed, std::move(why), 0, {}}; }
  static AccountError state_mismatch() { return {Kind::StateMismatch, {}, 0, {}}; }
  static AccountError http(std::uint16_t status) { return {Kind::Http, {}, status, {}}; }
  static AccountError config(std::string what) { return {Kind::Config, std::move(what), 0, {}}; }
  static AccountError keys(SecretError e) { return {Kind::Keys, {}, 0, std::move(e)}; }
  static AccountError json(std::string message) { return {Kind::Json, std::move(message), 0, {}}; }

  bool is(Kind k) const { return kind == k; }
};

// "offline", "the session ended", "sign-in failed: " + text, "the sign-in link didn't come from
// this attempt", "http " + status, "config: " + text, "keys: " + the secret error's text,
// "json: " + message.
std::string to_string(const AccountError& error);

}  // namespace vexa::account
