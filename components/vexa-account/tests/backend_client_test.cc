// The backend client against the fake backend: what a request carries (with and without a device)
// and the event-stream request, whose reply is handed over at its head whatever the status.
#include "vexa/account/backend_client.h"
#include "vexa/account/testing/signed_in_account.h"

#include <gtest/gtest.h>

namespace vexa::account {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

json::value parse(std::string_view text) { return *json::parse_json(text); }

std::vector<std::string> header_names(const json::value& entry) {
  std::vector<std::string> names;
  for (const auto& h : entry.as_object().at("headers").as_array()) names.emplace_back(h.as_array()[0].as_string());
  return names;
}

class BackendClientTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(asio::awaitable<T> task) {
    return account.run(std::move(task));
  }

  vexa::testing::FakeBackend fake;
  testing::SignedInAccount account{fake};
  AccountContext* ctx = &account.ctx();
};

TEST_F(BackendClientTest, RequestsCarryTheirHeadersInOrderAndRepliesKeepTheirStatus) {
  // No device id yet: neither method sends the device header; a body (even {}) makes a POST.
  auto get = run(api_request(*ctx, "/v1/app-config", std::nullopt));
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->status, 200);
  EXPECT_TRUE(get->body.is_object());
  auto post = run(api_request(*ctx, "/v1/list-available-exams", json::value(json::object{})));
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(header_names(fake.requests("/v1/app-config")[0]),
            (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version"}));
  EXPECT_EQ(header_names(fake.requests("/v1/list-available-exams")[0]),
            (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version", "content-type",
                                      "Content-Length"}));
  EXPECT_EQ(fake.requests("/v1/app-config")[0].as_object().at("target").as_string(), "/v1/app-config")
      << "the base's trailing slashes are dropped";

  // Extra headers come between the version and the device.
  auto extra = run(api_get(*ctx, "/v1/app-config", "tok", {{"x-vexa-platform", "windows"}}, std::string("dev-9")));
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->status, 401) << "an unknown token is an ordinary reply";
  EXPECT_EQ(header_names(fake.requests("/v1/app-config")[1]),
            (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version", "x-vexa-platform",
                                      "x-vexa-device"}));

  // An HTML error page keeps its status with body null; a broken body too.
  fake.post("scripts", parse(R"({"path": "/v1/app-config", "status": 502, "text": "<html>bad gateway</html>"})"));
  auto html = run(api_request(*ctx, "/v1/app-config", std::nullopt));
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->status, 502);
  EXPECT_TRUE(html->body.is_null());
  fake.post("scripts", parse(R"({"path": "/v1/app-config", "text": "{\"cut\":", "content_length": 50})"));
  auto cut = run(api_request(*ctx, "/v1/app-config", std::nullopt));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->status, 200);
  EXPECT_TRUE(cut->body.is_null());

  // Signed out: an error before any traffic.
  const std::size_t before = fake.requests().size();
  ctx->with_state([](AccountState& s) { s.session.reset(); });
  auto none = run(api_request(*ctx, "/v1/app-config", std::nullopt));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().is(AccountError::Kind::SessionEnded));
  EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(BackendClientTest, StreamsAnswerAtTheirHeadAndEndAtTheirTimeout) {
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-turn", "headers": {"content-type": "text/event-stream"},
    "chunks": [{"text": "event: delta\ndata: {\"t\":\"Hi\"}\n\n"}, {"text": "never", "wait": "never"}]})"));
  auto stream = run(stream_request(*ctx, 1500ms, "/v1/web-tutor-turn", parse(R"({"q":"x"})")));
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->status(), 200);
  auto first = run(stream->read());
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, "event: delta\ndata: {\"t\":\"Hi\"}\n\n");
  auto cut = run(stream->read());
  ASSERT_FALSE(cut.has_value()) << "a stream still open at its timeout ends with an error";
  EXPECT_EQ(cut.error().kind, net::NetError::Kind::timeout);
  const auto logged = fake.requests("/v1/web-tutor-turn")[0];
  EXPECT_EQ(header_names(logged), (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version",
                                                            "accept", "content-type", "Content-Length"}));
  EXPECT_EQ(logged.as_object().at("body").as_string(), R"({"q":"x"})");

  fake.post("scripts", parse(R"({"path": "/v1/web-pvp-events", "status": 401, "json": {"error": "unauthorized"}})"));
  auto refused = run(stream_request(*ctx, 5s, "/v1/web-pvp-events", json::value(json::object{})));
  ASSERT_TRUE(refused.has_value()) << "an error status is an open response";
  EXPECT_EQ(refused->status(), 401);
  std::string body;
  for (;;) {
    auto piece = run(refused->read());
    ASSERT_TRUE(piece.has_value());
    if (!*piece) break;
    body += **piece;
  }
  EXPECT_EQ(body, R"({"error":"unauthorized"})");
}

}  // namespace
}  // namespace vexa::account
