/*
 * Pins the values built into the application context: the two content security policies, the
 * identity fields and the commands each window may call. The expectations are literal on purpose,
 * so a change to a policy or a grant has to be repeated here before the tests pass.
 */
#include "vexa/app/application_context.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vexa::app {
namespace {

// The storage origin is a 40-character Supabase project origin in the shipped build.
constexpr std::string_view kOrigin = "https://abcdefghijklmnopqrst.supabase.co";

// Both lengths depend on the 40 characters of kOrigin; an origin of another length would shift
// them.
TEST(ApplicationContext, SecurityPolicies) {
  std::string prod = production_csp(kOrigin);
  EXPECT_EQ(prod.size(), 354u);
  EXPECT_EQ(prod,
            "default-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data: "
            "blob: vexa-asset: http://vexa-asset.localhost vexa-blob: http://vexa-blob.localhost "
            "https://abcdefghijklmnopqrst.supabase.co; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "object-src 'none'; base-uri 'self'; form-action 'none'; frame-src 'none'");
  std::string dev = development_csp(kOrigin);
  // 58 more than the 354 of production: 16 for 'unsafe-inline', 20 for the ws address and 22 for
  // the http address, each counted with its leading space.
  EXPECT_EQ(dev.size(), 412u);
  EXPECT_NE(dev.find("script-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost ws://localhost:1420 "
                     "http://localhost:1420; img-src"),
            std::string::npos);
}

TEST(ApplicationContext, Identity) {
  ApplicationContext ctx = build_application_context();
  EXPECT_EQ(ctx.product_name, "Quillmarch");
  EXPECT_EQ(ctx.version.text(), "0.1.7");
  EXPECT_EQ(ctx.identifier, "dev.brightfen.vexa.desktop");
  // The three escaped bytes are one dash in UTF-8. The space after them also ends the last hex
  // escape, which would otherwise take in following hex digits.
  EXPECT_EQ(ctx.description, "Quillmarch \xE2\x80\x94 desktop app");
  EXPECT_EQ(ctx.deep_link_schemes, std::vector<std::string>{"vexa"});
  EXPECT_EQ(ctx.updater_install_mode, "passive");
  ASSERT_NE(ctx.assets, nullptr);
}

TEST(ApplicationContext, PermissionsGrantExactly33CommandsToMain) {
  ApplicationContext ctx = build_application_context();
  EXPECT_EQ(ctx.app_acl.name, "__app-acl__");
  // An ASSERT, so that a shorter list stops the test before the entries below are indexed.
  ASSERT_EQ(ctx.app_acl.permissions.size(), 60u);
  EXPECT_EQ(permission_id("allow", "account_cancel_sign_in"), "allow-account-cancel-sign-in");
  // The order matters as well: the allow entry of a command comes directly before its deny entry,
  // with underscores turned into hyphens.
  EXPECT_EQ(ctx.app_acl.permissions[0].identifier, "allow-account-cancel-sign-in");
  EXPECT_EQ(ctx.app_acl.permissions[1].identifier, "deny-account-cancel-sign-in");
  EXPECT_FALSE(ctx.app_acl.permissions[1].allow);

  std::vector<std::string> main = granted_commands(ctx, "main");
  // The count catches an extra grant, which the membership checks below would let pass.
  EXPECT_EQ(main.size(), 33u);
  for (std::string_view c : kAppCommands) EXPECT_NE(std::find(main.begin(), main.end(), c), main.end()) << c;
  for (std::string_view c : kCoreCommands) EXPECT_NE(std::find(main.begin(), main.end(), c), main.end()) << c;
  for (std::string_view c : {"plugin:event|emit", "plugin:opener|open_url", "plugin:window|close"}) {
    EXPECT_EQ(std::find(main.begin(), main.end(), c), main.end()) << c;
  }
  // A window label without a capability gets no commands, not a default set.
  EXPECT_TRUE(granted_commands(ctx, "other").empty());
  EXPECT_TRUE(ctx.capabilities.at(0).local);
}

}  // namespace
}  // namespace vexa::app
