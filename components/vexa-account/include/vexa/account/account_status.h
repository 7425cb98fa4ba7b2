// The account's status as the web UI sees it: the signed-in `User` (or none) and the `Access`
// state, with their JSON form (the payload of "account-status" and the answer of the account
// commands).
//
// Values only: an `AccountStatus` is always a copy; changing it changes no account state.
#pragma once

#include "vexa/base/json.h"

#include <optional>
#include <string>

namespace vexa::account {

struct User {
  std::string id;  // the hosted service's user id (a UUID text)
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> provider;
  bool operator==(const User&) const = default;
};

struct Access {
  enum class State { signed_out, signing_in, paired, phone_required, update_required, paused, offline, error };
  State state = State::signed_out;
  // signed_out: the reason (none: nobody signed in since start); update_required: min_version;
  // error: the code. Unused by the other states.
  std::optional<std::string> text;

  static Access signed_out(std::optional<std::string> reason = std::nullopt) { return {State::signed_out, std::move(reason)}; }
  static Access signing_in() { return {State::signing_in, std::nullopt}; }
  static Access paired() { return {State::paired, std::nullopt}; }
  static Access phone_required() { return {State::phone_required, std::nullopt}; }
  static Access update_required(std::string min_version) { return {State::update_required, std::move(min_version)}; }
  static Access paused() { return {State::paused, std::nullopt}; }
  static Access offline() { return {State::offline, std::nullopt}; }
  static Access error(std::string code) { return {State::error, std::move(code)}; }
};

// Same variant with equal payloads (texts byte for byte; an absent and a present reason differ).
bool access_eq(const Access& a, const Access& b);

// "signed_out", "signing_in", "paired", ...
const char* access_state_name(Access::State state);

struct AccountStatus {
  std::optional<User> user;
  Access access;
};

// {"id", "email", "name", "provider"}: all four always present, absent ones null.
json::value user_json(const User& user);
// {"state": name, then "reason" (signed_out, text or null) | "min_version" | "code"}.
json::value access_json(const Access& access);
// {"user": user or null, "access": access}.
json::value account_status_json(const AccountStatus& status);
// The compact text of account_status_json appended to `out`.
void write_account_status(const AccountStatus& status, std::string& out);

}  // namespace vexa::account
