/*
 * Checks the shell's display-free functions by their results alone, with no GTK, EGL or web view.
 * Inputs are literal URIs, paths, messages and extension strings, and the file lookup is a lambda
 * over a set. Where a rule has many cases they sit in a table walked by one loop, which prints the
 * failing input, so a new case is usually one new row. The tests share no state and can run in any
 * order.
 */
#include "vexa/shell/shell_host.h"

#include <gtest/gtest.h>

#include <set>

namespace vexa::shell {
namespace {

TEST(ShellCommon, AppPathLookupOrder) {
  // The transparent std::less<> lets contains take a string_view without building a string.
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
  // Covers each lookup step once or more, and the last two rows the fallback: even a missing
  // script is answered with the start page.
  for (const Case& c : cases) EXPECT_EQ(resolve_app_path(c.request, contains), c.served) << c.request;
}

TEST(ShellCommon, UriPathKeepsEscapesAndDropsQuery) {
  EXPECT_EQ(uri_path("vexa-asset://localhost/img/a.png?x=1"), "/img/a.png");
  // A doubled slash survives here; removing it is left to scheme_request_path.
  EXPECT_EQ(uri_path("vexa-asset://localhost//img/b.png"), "//img/b.png");
  EXPECT_EQ(uri_path("vexa-asset://localhost/a%20b.png"), "/a%20b.png");
  EXPECT_EQ(uri_path("vexa-asset://localhost"), "/");
  // The query follows the host directly, so the path between them is empty and reads as "/".
  EXPECT_EQ(uri_path("vexa-asset://localhost?x=1"), "/");
  EXPECT_EQ(uri_path("vexa-app://localhost/signin?next=%2Fhome#top"), "/signin");
}

TEST(ShellCommon, LocalSchemeResponderPath) {
  EXPECT_EQ(scheme_request_path("vexa-asset://localhost/img/a.png?x=1"), "img/a.png");
  EXPECT_EQ(scheme_request_path("vexa-asset://localhost//img/b.png"), "img/b.png");
  EXPECT_EQ(scheme_request_path("vexa-asset://localhost/a%20b/c.png"), "a%20b/c.png");
  // The root gives an empty string with or without the final slash, because uri_path turns both
  // into "/".
  EXPECT_EQ(scheme_request_path("vexa-blob://localhost/"), "");
  EXPECT_EQ(scheme_request_path("vexa-blob://localhost"), "");
  // Dot segments are not resolved at this stage; the caller receives them as written.
  EXPECT_EQ(scheme_request_path("vexa-blob://localhost/a/../b"), "a/../b");
}

// A local scheme has one host: any other authority names nothing of ours.
TEST(ShellCommon, LocalSchemePathOnlyAtLocalhost) {
  // In path, "" and nullopt are different expectations: the first is the root of the local host,
  // the second a URI that is refused.
  struct Case {
    std::string_view uri;
    std::optional<std::string> path;
  } cases[] = {
      {"vexa-blob://localhost/deck/a/1.webp", "deck/a/1.webp"},
      {"vexa-blob://LocalHost//deck/a/1.webp?v=2", "deck/a/1.webp"},
      {"vexa-blob://localhost", ""},
      {"vexa-blob://localhost?x", ""},
      {"vexa-blob://evil/deck/a/1.webp", std::nullopt},
      {"vexa-blob://localhost.evil/deck/a/1.webp", std::nullopt},
      {"vexa-blob://localhost:80/deck/a/1.webp", std::nullopt},
      {"vexa-blob://user@localhost/deck/a/1.webp", std::nullopt},
      {"vexa-blob:deck/a/1.webp", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(local_scheme_path(c.uri), c.path) << c.uri;
}

// A page's script cannot send the user to the browser: only a click (a user gesture) opens an
// https page outside.
TEST(ShellCommon, NavigationPolicy) {
  using enum NavigationVerdict;
  // Each row is run twice, once per gesture value. The columns differ only for https pages, since
  // app pages are allowed and the other schemes blocked in both.
  struct Case {
    std::string_view url;
    NavigationVerdict clicked;  // with a user gesture
    NavigationVerdict scripted;  // without one
  } cases[] = {
      {"vexa-app://localhost/", allow, allow},
      {"vexa-app://localhost/quiz?x=1", allow, allow},
      {"VEXA-APP://LOCALHOST/", allow, allow},
      {"vexa-app://evil/", block, block},
      {"https://example.org/terms", open_external, block},
      {"HTTPS://example.org/", open_external, block},
      {"http://example.org/", block, block},
      {"http://localhost/", block, block},
      {"mailto:a@b.c", block, block},
      {"vexa://auth/callback?code=1", block, block},
      {"file:///etc/passwd", block, block},
      {"data:text/html,hi", block, block},
      {"about:blank", block, block},
      {"javascript:alert(1)", block, block},
      {"https:", block, block},
      {"", block, block},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(navigation_verdict(c.url, true), c.clicked) << c.url;
    EXPECT_EQ(navigation_verdict(c.url, false), c.scripted) << c.url;
    // Without a gesture only app pages are allowed, so the scripted column doubles as the expected
    // answer of is_app_page.
    EXPECT_EQ(is_app_page(c.url), c.scripted == allow) << c.url;
  }
}

// Every reply of the app scheme carries the policy, not only HTML pages.
TEST(ShellCommon, AppReplyHeadersCarryThePolicy) {
  // The hash is passed without quotes; they are added when it joins the policy, and default-src
  // stays as it was.
  const auto headers = app_reply_headers("default-src 'self'; script-src 'self'; style-src 'self'", {"sha256-x"});
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name, "Content-Security-Policy");
  EXPECT_EQ(headers[0].value, "default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self' 'sha256-x'");
  EXPECT_EQ(headers[1].name, "Cache-Control");
  EXPECT_EQ(headers[1].value, "no-store");
}

// The page's bridge messages; a string cut inside a surrogate pair still arrives.
TEST(ShellCommon, ReadsIpcMessages) {
  auto m = read_ipc_message(R"({"cmd":"app_call","args":{"path":"local/home","body":{"q":"cut \ud83d"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->cmd, "app_call");
  // These three bytes are U+FFFD in UTF-8, the replacement for the lone half; the text before it
  // is kept.
  EXPECT_EQ(m->args.at("body").at("q").as_string(), "cut \xef\xbf\xbd");
  // A message without args is valid and yields an empty object, not null.
  auto bare = read_ipc_message(R"({"cmd":"account_status"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.is_object() && bare->args.as_object().empty());
  // One input per way to fail: an array and a string that parse but are no object, a text cut
  // short, a missing command and a command that is a number.
  for (std::string_view bad : {"[]", "{", "{\"args\":{}}", "{\"cmd\":7}", "\"x\""}) {
    auto refused = read_ipc_message(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("invalid IPC message: ")) << refused.error();
  }
}

TEST(ShellCommon, GrantsCheckWindowAndLocalContent) {
  // The fields are filled by position: window label, local_only, commands. Each refusal below
  // changes one thing from the accepted call: where the content comes from, the window, the
  // command, then only its letter case.
  std::vector<Grant> grants{{"main", true, {"app_call", "plugin:app|version"}}};
  EXPECT_TRUE(is_granted(grants, {"main", "vexa-app://localhost/", true}, "app_call"));
  // It is the false flag that refuses this call; is_granted does not read the URL beside it.
  EXPECT_FALSE(is_granted(grants, {"main", "https://evil.example/", false}, "app_call"));
  EXPECT_FALSE(is_granted(grants, {"other", "vexa-app://localhost/", true}, "app_call"));
  EXPECT_FALSE(is_granted(grants, {"main", "vexa-app://localhost/", true}, "plugin:event|emit"));
  EXPECT_FALSE(is_granted(grants, {"main", "vexa-app://localhost/", true}, "App_call"));
}

TEST(ShellCommon, CspHashesJoinScriptAndStyleSources) {
  // style-src already has a second source and a directive after it, so the hash must land behind
  // 'unsafe-inline' but before the semicolon.
  std::string csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'";
  // With no hashes the policy must come back exactly as given.
  EXPECT_EQ(csp_with_hashes(csp, {}), csp);
  EXPECT_EQ(csp_with_hashes(csp, {"sha256-abc"}),
            "default-src 'self'; script-src 'self' 'sha256-abc'; style-src 'self' 'unsafe-inline' 'sha256-abc'; "
            "font-src 'self'");
}

TEST(ShellCommon, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
  // Also shows that the ".woff" row does not catch ".woff2", as the ending must match to the last
  // character.
  EXPECT_EQ(content_type_for("/assets/KaTeX_Main.woff2"), "font/woff2");
  // No dot in the name, so the generic type is returned.
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
  EXPECT_EQ(scheme_base("vexa-asset"), "vexa-asset://localhost/");
}

TEST(ShellCommon, SoftwareRenderingOnlyWhenEveryDeviceIsSoftware) {
  // Both strings share the render-node extension, so only the software name can decide the
  // outcome.
  const std::string software = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string hardware = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  struct Case {
    std::string_view name;
    std::vector<RenderDevice> devices;
    WebPainting painting;
  } cases[] = {
      {"no devices", {}, WebPainting::cpu},
      {"one software", {{software}}, WebPainting::cpu},
      {"two software", {{software}, {"EGL_MESA_device_software"}}, WebPainting::cpu},
      {"one hardware", {{hardware}}, WebPainting::webkit_default},
      {"hardware without extensions", {{""}}, WebPainting::webkit_default},
      {"mixed", {{software}, {hardware}}, WebPainting::webkit_default},
      {"a longer name is not the extension", {{"EGL_MESA_device_software_x"}}, WebPainting::webkit_default},
  };
  // "no devices" and "hardware without extensions" look alike but differ: an empty list gives cpu,
  // while one device with an empty string counts as hardware.
  for (const Case& c : cases) EXPECT_EQ(choose_web_painting(c.devices), c.painting) << c.name;
}

}  // namespace
}  // namespace vexa::shell
