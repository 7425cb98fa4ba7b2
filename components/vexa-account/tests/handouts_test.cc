// The handout document reply: its checks, the image links kept, and the error classes; one image
// downloaded from its signed storage link (against the fake backend, over TLS).
#include "vexa/account/handouts.h"

#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace vexa::account {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
json::value parse(std::string_view text) { return *json::parse_json(text); }

TEST(HandoutReply, ChecksEveryRequiredMember) {
  auto ok = read_handout_reply("h1", parse(R"({"id":"h1","hash":"","contentVersion":4,"doc":{"blocks":[]},
    "images":{"images/a.png":"https://s/a","images/x.json":"https://s/x","images/":"https://s/e",
              "other/x.png":"https://s/o","images/b.png":"http://s/b","images/c.png":5},
    "missing":["images/m.png",3]})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->content_version, 4);
  EXPECT_EQ(ok->images, (std::vector<std::pair<std::string, std::string>>{{"images/a.png", "https://s/a"},
                                                                          {"images/x.json", "https://s/x"},
                                                                          {"images/", "https://s/e"}}));
  // The number 3 in the list is skipped, not treated as malformed.
  EXPECT_EQ(ok->missing, (std::vector<std::string>{"images/m.png"}));
  // In turn: another handout's id, a fractional version, blocks that are not an array, no hash,
  // and a reply that is no object. An empty hash passes above; an absent one does not.
  for (std::string_view bad : {R"({"id":"h2","hash":"","contentVersion":4,"doc":{"blocks":[]}})",
                               R"({"id":"h1","hash":"","contentVersion":3.5,"doc":{"blocks":[]}})",
                               R"({"id":"h1","hash":"","contentVersion":4,"doc":{"blocks":{}}})",
                               R"({"id":"h1","contentVersion":4,"doc":{"blocks":[]}})", "null"}) {
    auto r = read_handout_reply("h1", parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), (HandoutFetchError{HandoutFetchError::Kind::failed, "malformed"})) << bad;
  }
}

TEST(HandoutReply, ErrorClasses) {
  using K = HandoutFetchError::Kind;
  // The status alone decides for 429 and 503: a null body and an unrelated error code both give
  // busy.
  EXPECT_EQ(handout_reply_error({429, nullptr}).kind, K::busy);
  EXPECT_EQ(handout_reply_error({503, parse(R"({"error":"x"})")}).kind, K::busy);
  EXPECT_EQ(handout_reply_error({404, parse(R"({"error":"handout_gone"})")}).kind, K::gone);
  // An error member that is present is passed on even when empty. The "http_" plus status form
  // stands in when the body has none, as in the next check.
  EXPECT_EQ(handout_reply_error({404, parse(R"({"error":""})")}), (HandoutFetchError{K::failed, ""}));
  EXPECT_EQ(handout_reply_error({500, nullptr}), (HandoutFetchError{K::failed, "http_500"}));
}

// One picture from its signed storage link over TLS: the refusals that make a new link worth
// asking for, the ones that do not, and the size bound, which lets a picture of exactly 20 MiB in.
TEST(HandoutImage, DownloadOutcomesAndTheSizeBound) {
  using K = ImageDownload::Kind;
  constexpr std::size_t kTwentyMiB = 20 * 1024 * 1024;
  vexa::testing::FakeBackend fake;
  net::ClientOptions options;
  options.user_agent = "VEXA-Desktop/9.9.9";
  // The client must accept the fake backend's certificate, or the TLS downloads below would fail
  // before any reply.
  options.ca_file = fake.ca_file();
  auto http = net::HttpClient::create(options);
  ASSERT_TRUE(http) << http.error();
  // The last argument is null: the download gets by with the signed link, without a session or
  // stored secrets.
  AccountContext ctx(EndpointSet{fake.api_base(), fake.auth_base(), fake.publishable_key(), kRedirectUrl,
                                 fake.site_base() + "/auth/desktop", "9.9.9"},
                     *http, nullptr);
  boost::asio::io_context io;
  const std::string path = "/storage/v1/object/sign/handouts/a.png";
  struct Case {
    const char* name;
    std::string script;  // the storage's reply; empty: none is asked for
    std::string url;
    K want;
    std::size_t size;  // of the bytes kept
  };
  // Left open on purpose: each scripted case appends its own members and the closing brace.
  const std::string p = R"({"path": ")" + path + R"(", )";
  const std::string link = fake.storage_base() + path + "?token=t";
  const Case cases[] = {
      {"exactly the bound", p + R"("text": ")" + std::string(kTwentyMiB, 'a') + R"("})", link, K::bytes, kTwentyMiB},
      {"one byte past the bound", p + R"("text": ")" + std::string(kTwentyMiB + 1, 'a') + R"("})", link, K::refused, 0},
      {"declared past the bound", p + R"("text": "x", "content_length": 20971521, "close": true})", link, K::refused, 0},
      {"401", p + R"("status": 401, "text": "expired"})", link, K::expired, 0},
      {"403", p + R"("status": 403, "text": "expired"})", link, K::expired, 0},
      {"410", p + R"("status": 410, "text": "gone"})", link, K::refused, 0},
      {"500", p + R"("status": 500, "text": "x"})", link, K::transient, 0},
      {"not https", "", "http" + link.substr(5), K::refused, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.script.empty()) fake.post("scripts", *json::parse_json(c.script));
    // The fake's request log grows across the cases, so each one compares against the count before
    // it.
    const std::size_t before = fake.requests(path).size();
    auto done = boost::asio::co_spawn(io, download_handout_image(ctx, c.url), boost::asio::use_future);
    // run() leaves the context stopped once its work is done; without restart() the next case's
    // run() would return at once and get() would wait forever.
    io.restart();
    io.run();
    const ImageDownload got = done.get();
    EXPECT_EQ(got.kind, c.want);
    EXPECT_EQ(got.bytes.size(), c.size);
    // One request per scripted case shows that no failure is retried inside the download; the http
    // link must be refused before anything is sent.
    EXPECT_EQ(fake.requests(path).size() - before, c.script.empty() ? 0u : 1u);
  }
}

}  // namespace
}  // namespace vexa::account
