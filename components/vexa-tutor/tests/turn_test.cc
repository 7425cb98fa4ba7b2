// Tutor turns against the fake backend's scripted event streams.
#include "vexa/tutor/turn.h"

#include "vexa/account/api_paths.h"
#include "vexa/account/backend_client.h"
#include "vexa/account/testing/signed_in_account.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::tutor {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using account::testing::SignedInAccount;

json::value parse(std::string_view text) { return *json::parse_json(text); }

class TurnTest : public ::testing::Test {
 protected:
  // Scripts the next turn's reply: `members` are the script's own (status, chunks, ...).
  void script(std::string_view members) {
    fake.post("scripts", parse(std::string(R"({"path": "/v1/web-tutor-turn", )") + std::string(members) + "}"));
  }
  // Runs a turn; the messages it sent are in `sent`.
  std::optional<TurnEnd> turn(json::object body, TurnLimits limits = {}) {
    sent.clear();
    return account.run(stream_turn(account.ctx(), std::move(body), [this](json::value m) {
      sent.push_back(json::write_json(m));
    }, limits));
  }
  static std::string end_text(const std::optional<TurnEnd>& end) {
    if (!end) return "(cancelled)";
    const char* kinds[] = {"complete", "signed out", "offline", "refused"};
    std::string text = kinds[static_cast<int>(end->kind)];
    if (end->kind == TurnEnd::Kind::Refused) text += " " + std::to_string(end->backend_status) + " " + end->code;
    return text;
  }

  vexa::testing::FakeBackend fake;
  SignedInAccount account{fake};
  std::vector<std::string> sent;
};

TEST(TurnBody, KeepsTheTurnsMembersInOrderAndMeasuresCompactText) {
  auto body = turn_body(parse(R"({"text":"hi","junk":"x","quizId":null,"selected":false,"action":"send",
                                  "attachments":[],"mode":"chat"})"));
  EXPECT_EQ(json::write_json(body), R"({"action":"send","mode":"chat","text":"hi","attachments":[],"selected":false})");
  EXPECT_EQ(json::write_json(turn_body(parse("[1]"))), "{}");
  // All eleven, whatever order the UI wrote them in.
  EXPECT_EQ(json::write_json(turn_body(parse(R"({"quizId":"q","topicId":"t","freeText":"f","selected":["a"],"zz":1,
      "toolCallId":"tc","attachments":[],"text":"hi","exam":"NLE","mode":"m","conversationId":"c","action":"a"})"))),
            R"({"action":"a","conversationId":"c","mode":"m","exam":"NLE","text":"hi","attachments":[],"toolCallId":"tc",)"
            R"("selected":["a"],"freeText":"f","topicId":"t","quizId":"q"})");

  // {"text":"…"} is 11 bytes around the text: 65,525 bytes of text make a body of 65,536 bytes,
  // the largest that is sent.
  json::object at_limit;
  at_limit["text"] = std::string(65'525, 'a');
  EXPECT_TRUE(turn_body_fits(at_limit));
  at_limit["text"] = std::string(65'526, 'a');
  EXPECT_FALSE(turn_body_fits(at_limit));
  // Members that are not forwarded do not count.
  json::object big;
  big["text"] = "hi";
  big["other"] = std::string(100'000, 'x');
  EXPECT_TRUE(turn_body_fits(turn_body(big)));
}

TEST_F(TurnTest, EventsArriveInOrderWhereverTheChunksAreCut) {
  script(R"("headers": {"content-type": "text/event-stream"}, "chunks": [
    {"text": "event: conversation\r\ndata: {\"id\":\"c1\"}\r"}, {"text": "\n\r\nevent: del"},
    {"text": "ta\ndata: {\"text\":\"Hel\"}\n\n: keep-alive\n\nevent: delta\ndata: {\"text\":\"lo\"}\n"},
    {"text": "\ndata: not json\n\nevent: usage\ndata: 12\n\nevent: tail\ndata: 1\n"}])");
  auto end = turn(turn_body(parse(R"({"text":"Why?","conversationId":"c1","extra":1})")));
  EXPECT_EQ(end_text(end), "complete");
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"event":"conversation","data":{"id":"c1"}})",
                                            R"({"event":"delta","data":{"text":"Hel"}})",
                                            R"({"event":"delta","data":{"text":"lo"}})",
                                            R"({"event":"usage","data":12})"}))
      << "the malformed block is dropped and the unterminated last one never sent";
  const auto logged = fake.requests("/v1/web-tutor-turn").at(0).as_object();
  EXPECT_EQ(logged.at("body").as_string(), R"({"conversationId":"c1","text":"Why?"})");
}

TEST_F(TurnTest, AnEventPastItsLimitEndsTheTurnAsFailed) {
  // 1.5 MiB in one event: the events before it arrive, the turn ends refused "failed" with the
  // stream's status, and nothing after it is read.
  const std::string big = "event: delta\ndata: \"" + std::string(1'536 * 1024, 'a') + "\"\n\n";
  json::object s;
  s["path"] = "/v1/web-tutor-turn";
  s["headers"] = json::object{{"content-type", "text/event-stream"}};
  s["chunks"] = json::array{json::object{{"text", "event: delta\ndata: {\"text\":\"Hi\"}\n\n"}},
                            json::object{{"text", big}}, json::object{{"text", "event: usage\ndata: 1\n\n"}}};
  fake.post("scripts", s);
  auto end = turn(turn_body(parse(R"({"text":"Why?"})")));
  EXPECT_EQ(end_text(end), "refused 200 failed");
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"event":"delta","data":{"text":"Hi"}})"}));

  // The whole reply is bounded too: past it the turn ends as a stream that broke off.
  script(R"("headers": {"content-type": "text/event-stream"}, "chunks": [{"text": "data: 1\n\n"},
    {"text": "data: [2222222222222222222222222222222222222222222222222222222222]\n\n"}, {"text": "data: 3\n\n"}])");
  TurnLimits small;
  small.max_body_bytes = 40;
  EXPECT_EQ(end_text(turn(turn_body(parse(R"({"text":"Why?"})")), small)), "offline");
}

TEST_F(TurnTest, RepliesThatAreNotTheStreamEndWithTheirStatus) {
  struct Case {
    const char* script;
    const char* end;
  } cases[] = {
      {R"("status": 401, "json": {"error": "quota"})", "signed out"},
      {R"("status": 429, "json": {"error": "rate_limited", "retry": 3})",
       "refused 429 rate_limited"},
      {R"("status": 500, "text": "<html>oops</html>")", "refused 500 failed"},
      {R"("status": 204)", "refused 204 failed"},
      {R"("headers": {"content-type": "text/event-stream"}, "text": "")", "complete"},
  };
  for (const auto& c : cases) {
    script(c.script);
    EXPECT_EQ(end_text(turn(turn_body(parse(R"({"text":"x"})")))), c.end) << c.script;
    EXPECT_TRUE(sent.empty()) << c.script;
  }
  account.ctx().with_state([](account::AccountState& s) { s.session.reset(); });
  const auto before = fake.requests("/v1/web-tutor-turn").size();
  EXPECT_EQ(end_text(turn(json::object{})), "signed out");
  EXPECT_EQ(fake.requests("/v1/web-tutor-turn").size(), before) << "nothing reaches the backend";
}

TEST_F(TurnTest, SilenceEndsTheTurnButKeepAliveCommentsDoNot) {
  // Keep-alive comments well inside the silence limit carry the turn to its end...
  script(R"("headers": {"content-type": "text/event-stream"}, "chunks": [
    {"text": "data: 1\n\n"}, {"text": ": ka\n\n", "delay_ms": 100}, {"text": ": ka\n\n", "delay_ms": 100},
    {"text": ": ka\n\n", "delay_ms": 100}, {"text": "data: 2\n\n", "delay_ms": 100}])");
  EXPECT_EQ(end_text(turn({}, {.total = 60s, .idle = 10s})), "complete");
  EXPECT_EQ(sent.size(), 2u);
  // ...silence past the limit ends it as offline, keeping what was delivered...
  script(R"("headers": {"content-type": "text/event-stream"}, "chunks": [{"text": "data: 1\n\n"},
    {"text": "data: 2\n\n", "wait": "never"}])");
  EXPECT_EQ(end_text(turn({}, {.total = 60s, .idle = 300ms})), "offline");
  EXPECT_EQ(sent, std::vector<std::string>{R"({"event":"message","data":1})"});
  // ...and so does the limit of the whole turn, however lively the stream.
  script(R"("headers": {"content-type": "text/event-stream"}, "chunks": [
    {"text": ": ka\n\n", "delay_ms": 200}, {"text": ": ka\n\n", "delay_ms": 200}, {"text": ": ka\n\n", "delay_ms": 200},
    {"text": ": ka\n\n", "delay_ms": 200}, {"text": ": ka\n\n", "delay_ms": 200}, {"text": ": ka\n\n", "wait": "never"}])");
  EXPECT_EQ(end_text(turn({}, {.total = 700ms, .idle = 60s})), "offline");
  fake.post("gates/never/open", json::object{});
}

// A turn's own limit replaces the client's default for its stream: on a client whose requests end
// after 400 ms, a turn that streams for a second still completes.
TEST_F(TurnTest, TheTurnsOwnLimitReplacesTheClientsDefault) {
  net::ClientOptions short_default;
  short_default.timeout = 400ms;
  SignedInAccount quick(fake, short_default);
  fake.post("scripts", parse(R"({"path": "/v1/app-config", "delay_ms": 800, "json": {}})"));
  auto plain = quick.run(account::send(quick.ctx(), account::BackendRequest::get(account::api::kAppConfig)));
  ASSERT_FALSE(plain.has_value()) << "a request without a limit of its own ends at the client's";
  script(R"("headers": {"content-type": "text/event-stream"}, "chunks": [
    {"text": "data: 1\n\n"}, {"text": ": ka\n\n", "delay_ms": 250}, {"text": ": ka\n\n", "delay_ms": 250},
    {"text": ": ka\n\n", "delay_ms": 250}, {"text": "data: 2\n\n", "delay_ms": 250}])");
  auto end = quick.run(stream_turn(quick.ctx(), json::object{}, [this](json::value m) { sent.push_back(json::write_json(m)); }));
  EXPECT_EQ(end_text(end), "complete");
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(TurnTest, ACancelledTurnAnswersNothingAndSendsNothingMore) {
  script(R"("headers": {"content-type": "text/event-stream"}, "chunks": [{"text": "data: 1\n\n"},
    {"text": "data: 2\n\n", "wait": "second"}])");
  asio::cancellation_signal cancel;
  std::optional<std::optional<TurnEnd>> end;
  asio::co_spawn(account.io,
                 stream_turn(account.ctx(), json::object{}, [&](json::value m) {
                   sent.push_back(json::write_json(m));
                   // The first event is in: cancel the turn, then let the second one go.
                   asio::post(account.io, [&] {
                     cancel.emit(asio::cancellation_type::terminal);
                     fake.post("gates/second/open", json::object{});
                   });
                 }),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::optional<TurnEnd> v) {
                   if (!e) end = std::move(v);
                 }));
  account.io.restart();
  account.io.run();
  ASSERT_TRUE(end.has_value()) << "the turn ended without an exception";
  EXPECT_FALSE(end->has_value()) << "a cancelled turn answers nothing";
  EXPECT_EQ(sent, std::vector<std::string>{R"({"event":"message","data":1})"});
}

}  // namespace
}  // namespace vexa::tutor
