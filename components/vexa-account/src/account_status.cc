/*
 * Compares access states and turns an account status into JSON. The status object nests a user
 * object and an access object, built first as values and then written to the caller's string. The
 * text of an access value means something different per state (reason, minimum version or error
 * code), and the remaining states ignore it both in the comparison and in the JSON.
 */
#include "vexa/account/account_status.h"

namespace vexa::account {

bool access_eq(const Access& a, const Access& b) {
  if (a.state != b.state) return false;
  switch (a.state) {
    case Access::State::signed_out:
    case Access::State::update_required:
    case Access::State::error:
      // Two signed_out values with the reasons "session" and "cancelled" differ, while two paused
      // values are equal whatever text they hold.
      return a.text == b.text;
    default:
      return true;
  }
}

const char* access_state_name(Access::State state) {
  switch (state) {
    case Access::State::signed_out: return "signed_out";
    case Access::State::signing_in: return "signing_in";
    case Access::State::paired: return "paired";
    case Access::State::phone_required: return "phone_required";
    case Access::State::update_required: return "update_required";
    case Access::State::paused: return "paused";
    case Access::State::offline: return "offline";
    case Access::State::error: return "error";
  }
  return "error";
}

namespace {
// An absent text becomes an explicit null, so its key stays in the object.
json::value text_or_null(const std::optional<std::string>& t) {
  if (t) return json::value(json::string(*t));
  return json::value(nullptr);
}
}  // namespace

json::value user_json(const User& user) {
  json::object o;
  o["id"] = user.id;
  o["email"] = text_or_null(user.email);
  o["name"] = text_or_null(user.name);
  o["provider"] = text_or_null(user.provider);
  return o;
}

json::value access_json(const Access& access) {
  json::object o;
  o["state"] = access_state_name(access.state);
  switch (access.state) {
    case Access::State::signed_out:
      // A missing reason is written as null, whereas a missing min_version or code becomes an
      // empty string.
      o["reason"] = text_or_null(access.text);
      break;
    case Access::State::update_required:
      o["min_version"] = access.text.value_or("");
      break;
    case Access::State::error:
      o["code"] = access.text.value_or("");
      break;
    default:
      break;
  }
  return o;
}

json::value account_status_json(const AccountStatus& status) {
  json::object o;
  o["user"] = status.user ? user_json(*status.user) : json::value(nullptr);
  o["access"] = access_json(status.access);
  return o;
}

void write_account_status(const AccountStatus& status, std::string& out) {
  json::write_json_to(out, account_status_json(status));
}

}  // namespace vexa::account
