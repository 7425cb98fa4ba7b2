// The account status: its JSON form and the comparison of access states.
#include "vexa/account/account_status.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::account {
namespace {

// Returns the whole output as one string, so the tests below compare it exactly: key order and
// spacing count as well as values.
std::string text(const AccountStatus& s) {
  std::string out;
  write_account_status(s, out);
  return out;
}

TEST(AccountStatus, JsonFormKeepsEveryKey) {
  // A missing user or reason is written as null, not left out, whereas the paired state below has
  // no payload key at all.
  EXPECT_EQ(text({std::nullopt, Access::signed_out()}), R"({"user":null,"access":{"state":"signed_out","reason":null}})");
  EXPECT_EQ(text({User{"u1", std::nullopt, std::nullopt, std::nullopt}, Access::paired()}),
            R"({"user":{"id":"u1","email":null,"name":null,"provider":null},"access":{"state":"paired"}})");
  EXPECT_EQ(text({std::nullopt, Access::update_required("1.2.0")}),
            R"({"user":null,"access":{"state":"update_required","min_version":"1.2.0"}})");
  // The expected text is a raw string, so its \" and \n are two characters each: the escaped forms
  // of the real quote and newline passed in. An empty name stays "" and does not become null.
  EXPECT_EQ(text({User{"u\"1", "a\nb", "", "google"}, Access::error("keychain_unavailable")}),
            R"({"user":{"id":"u\"1","email":"a\nb","name":"","provider":"google"},"access":{"state":"error","code":"keychain_unavailable"}})");
}

TEST(AccountStatus, AccessEqComparesPayloads) {
  // The state alone does not decide equality: an absent reason differs from "session".
  EXPECT_FALSE(access_eq(Access::signed_out(), Access::signed_out("session")));
  EXPECT_TRUE(access_eq(Access::signed_out("session"), Access::signed_out("session")));
  EXPECT_FALSE(access_eq(Access::update_required("1"), Access::update_required("2")));
  EXPECT_TRUE(access_eq(Access::paired(), Access::paired()));
}

}  // namespace
}  // namespace vexa::account
