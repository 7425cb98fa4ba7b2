#include "vexa/shell/shell_host.h"

#include <gtest/gtest.h>

#include <set>

namespace vexa::shell {
namespace {

TEST(ShellCommon, AppPathLookupOrder) {
  std::set<std::string, std::less<>> files{"/index.html", "/assets/app.js", "/signin.html", "/docs/index.html"};
  auto contains = [&](std::string_view p) { return files.contains(p); };
  struct Case {
    std::string_view request, served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/signin", "/signin.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/quiz/123", "/index.html"},
      {"/assets/missing.js", "/index.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_app_path(c.request, contains), c.served) << c.request;
}

TEST(ShellCommon, UriPathKeepsEscapesAndDropsQuery) {
  EXPECT_EQ(uri_path("vexa-asset://localhost/img/a.png?x=1"), "/img/a.png");
  EXPECT_EQ(uri_path("vexa-asset://localhost//img/b.png"), "//img/b.png");
  EXPECT_EQ(uri_path("vexa-asset://localhost/a%20b.png"), "/a%20b.png");
  EXPECT_EQ(uri_path("vexa-asset://localhost"), "/");
  EXPECT_EQ(uri_path("vexa-asset://localhost?x=1"), "/");
  EXPECT_EQ(uri_path("vexa-app://localhost/signin?next=%2Fhome#top"), "/signin");
}

TEST(ShellCommon, LocalSchemeResponderPath) {
  EXPECT_EQ(scheme_request_path("vexa-asset://localhost/img/a.png?x=1"), "img/a.png");
  EXPECT_EQ(scheme_request_path("vexa-asset://localhost//img/b.png"), "img/b.png");
  EXPECT_EQ(scheme_request_path("vexa-asset://localhost/a%20b/c.png"), "a%20b/c.png");
  EXPECT_EQ(scheme_request_path("vexa-blob://localhost/"), "");
  EXPECT_EQ(scheme_request_path("vexa-blob://localhost"), "");
  EXPECT_EQ(scheme_request_path("vexa-blob://localhost/a/../b"), "a/../b");
}

TEST(ShellCommon, NavigationPolicy) {
  struct Case {
    std::string_view url;
    NavigationVerdict verdict;
  } cases[] = {
      {"vexa-app://localhost/", NavigationVerdict::allow},
      {"vexa-app://localhost/quiz?x=1", NavigationVerdict::allow},
      {"VEXA-APP://LOCALHOST/", NavigationVerdict::allow},
      {"vexa-app://evil/", NavigationVerdict::block},
      {"https://example.org/terms", NavigationVerdict::open_external},
      {"http://example.org/", NavigationVerdict::block},
      {"http://localhost/", NavigationVerdict::block},
      {"mailto:a@b.c", NavigationVerdict::block},
      {"vexa://auth/callback?code=1", NavigationVerdict::block},
      {"file:///etc/passwd", NavigationVerdict::block},
      {"data:text/html,hi", NavigationVerdict::block},
      {"about:blank", NavigationVerdict::block},
      {"javascript:alert(1)", NavigationVerdict::block},
      {"https:", NavigationVerdict::block},
      {"", NavigationVerdict::block},
  };
  for (const Case& c : cases) EXPECT_EQ(navigation_verdict(c.url), c.verdict) << c.url;
}

TEST(ShellCommon, GrantsCheckWindowAndLocalContent) {
  std::vector<Grant> grants{{"main", true, {"app_call", "plugin:app|version"}}};
  EXPECT_TRUE(is_granted(grants, {"main", "vexa-app://localhost/", true}, "app_call"));
  EXPECT_FALSE(is_granted(grants, {"main", "https://evil.example/", false}, "app_call"));
  EXPECT_FALSE(is_granted(grants, {"other", "vexa-app://localhost/", true}, "app_call"));
  EXPECT_FALSE(is_granted(grants, {"main", "vexa-app://localhost/", true}, "plugin:event|emit"));
  EXPECT_FALSE(is_granted(grants, {"main", "vexa-app://localhost/", true}, "App_call"));
}

TEST(ShellCommon, CspHashesJoinScriptAndStyleSources) {
  std::string csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'";
  EXPECT_EQ(csp_with_hashes(csp, {}), csp);
  EXPECT_EQ(csp_with_hashes(csp, {"sha256-abc"}),
            "default-src 'self'; script-src 'self' 'sha256-abc'; style-src 'self' 'unsafe-inline' 'sha256-abc'; "
            "font-src 'self'");
}

TEST(ShellCommon, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/KaTeX_Main.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
  EXPECT_EQ(scheme_base("vexa-asset"), "vexa-asset://localhost/");
}

}  // namespace
}  // namespace vexa::shell
