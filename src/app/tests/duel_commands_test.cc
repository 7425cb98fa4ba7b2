// The duel's stream commands against the fake backend: checks before any request, streams under
// their tokens, a newer stream replacing an older one, and cancelling.
#include "vexa/app/app_states.h"
#include "vexa/app/command_table.h"
#include "vexa/app/commands.h"
#include "vexa/app/duel_commands.h"
#include "vexa/app/runtime.h"

#include "vexa/account/testing/signed_in_account.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace vexa::app {
namespace {

using account::testing::SignedInAccount;

constexpr const char* kMatch = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Groups messages by channel number, so streams running at the same time can be checked apart.
// Plain events are dropped, as no test here looks at them.
struct Sink : EventSink {
  std::mutex mu;
  std::map<std::uint64_t, std::vector<std::string>> messages;
  void emit(std::string_view, const json::value&) override {}
  void channel_message(std::uint64_t id, const json::value& data) override {
    std::lock_guard lock(mu);
    messages[id].push_back(json::write_json(data));
  }
  std::size_t count(std::uint64_t id) {
    std::lock_guard lock(mu);
    // Indexing creates an empty list for a channel that has sent nothing yet, so the count is 0
    // and needs no separate lookup.
    return messages[id].size();
  }
};

// For valid JSON only, as the result is dereferenced unchecked.
json::value parse(std::string_view text) { return *json::parse_json(text); }
std::string text(const json::value& v) { return json::write_json(v); }

struct DuelCommands : ::testing::Test {
  vexa::testing::FakeBackend fake;
  // Built on the fake backend, which therefore has to be declared first.
  SignedInAccount account{fake};
  Runtime runtime{2, 1};
  AppStates states;
  Sink sink;
  CommandTable table{runtime.io()};

  void SetUp() override {
    states.slot.replace(std::make_shared<const AppContext>(AppContext{account.shared(), nullptr}));
    register_app_commands(table, CommandDeps{&states, &runtime.blocking(), nullptr, {}, "0.1.7"});
  }
  // Returns at once with a future instead of waiting, so a test can cancel or replace a stream
  // while it is still running.
  std::future<std::string> start(std::string_view cmd, const std::string& args) {
    // The callback shares ownership of the promise because this method returns long before a held
    // stream answers; a local promise would be gone by then.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto fut = answer->get_future();
    CallEnv env;
    env.sink = &sink;
    table.invoke(cmd, parse(args), std::move(env), [answer](CommandResult r) {
      answer->set_value(r ? json::write_json(*r) : "!" + r.error());
    });
    return fut;
  }
  // The extra text goes inside the body after match_id, so it must bring its own leading comma.
  // With token t, channel 1 and an extra of since 4, the body holds token, match_id and since, and
  // events is __CHANNEL__:1.
  std::future<std::string> stream(std::string_view token, int channel, std::string extra = "") {
    return start("duel_events", std::string(R"({"body": {"token": ")") + std::string(token) + R"(", "match_id": ")" +
                                    kMatch + "\"" + extra + R"(}, "events": "__CHANNEL__:)" + std::to_string(channel) + "\"}");
  }
  // A stream that sends one event, then holds until the gate opens.
  void script_held_stream(std::string_view gate) {
    const std::string head = R"({"path": "/v1/web-pvp-events", "headers": {"content-type": "text/event-stream"},
      "chunks": [{"text": "event: sync\ndata: {\"cursor\":\"0\"}\n\n"}, {"text": "data: 2\n\n", "wait": ")";
    // The gate's name is joined into the JSON as it stands, so it must need no escaping. Each test
    // gives its streams separate gates, so one can be released without the others.
    fake.post("scripts", parse(head + std::string(gate) + "\"}]}"));
  }
  // Lets a test go on only once a stream is known to be under way. Without it a cancel or a
  // replacement could arrive before the stream has sent its first event.
  void wait_for_messages(std::uint64_t channel, std::size_t n) {
    while (sink.count(channel) < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::size_t registered(const std::string& token) {
    // The registry has its own mutex, needed here because streams add and remove their entries
    // while the test thread looks.
    std::lock_guard lock(states.duel_streams.mu);
    return states.duel_streams.streams.count(token);
  }
};

// A token needs 1 to 64 characters and match_id the hyphenated UUID form in either case. Breaking
// either rule refuses the whole body, whereas a since that is too long or not a string is just
// left out. The token is not part of what is sent to the backend.
TEST(DuelStreamBody, TokenMatchAndSinceRules) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // The longest token that passes; the case that adds one more t makes 65 and is refused. The same
  // limit shows for since, where 64 characters are sent on and 65 are dropped.
  const std::string t64(64, 't');
  const struct {
    std::string body;
    const char* sent;  // nullptr: invalid_body
  } cases[] = {
      {R"({"token":"a","match_id":")" + uuid + R"("})", R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {R"({"token":"a","match_id":")" + upper + R"("})", R"({"match_id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})"},
      {R"({"token":"a","match_id":"{)" + uuid.substr(0, 34) + R"(}"})", nullptr},
      {R"({"token":"a","match_id":"0f8fad5bd9cb469fa16570867728950e"})", nullptr},
      {R"({"token":"a","match_id":")" + uuid.substr(1) + R"("})", nullptr},
      {R"({"token":")" + t64 + R"(","match_id":")" + uuid + R"("})", R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {R"({"token":")" + t64 + R"(t","match_id":")" + uuid + R"("})", nullptr},
      {R"({"token":"","match_id":")" + uuid + R"("})", nullptr},
      {R"({"token":5,"match_id":")" + uuid + R"("})", nullptr},
      {R"({"match_id":")" + uuid + R"("})", nullptr},
      {R"(["a"])", nullptr},
      {R"({"token":"a","match_id":")" + uuid + R"(","since":")" + std::string(64, 's') + R"("})",
       R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e","since":"ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss"})"},
      {R"({"token":"a","match_id":")" + uuid + R"(","since":")" + std::string(65, 's') + R"("})",
       R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {R"({"token":"a","match_id":")" + uuid + R"(","since":12})", R"({"match_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
  };
  for (const auto& c : cases) {
    auto request = parse_duel_stream_request(parse(c.body));
    if (c.sent == nullptr) {
      EXPECT_FALSE(request) << c.body;
    } else {
      // ASSERT and not EXPECT, because the next line dereferences the request.
      ASSERT_TRUE(request) << c.body;
      EXPECT_EQ(text(community::duel_stream_body(*request)), c.sent);
    }
  }
}

TEST_F(DuelCommands, StreamsForwardEventsAndEndByTheBackend) {
  fake.post("scripts", parse(R"({"path": "/v1/web-pvp-events", "headers": {"content-type": "text/event-stream"},
    "chunks": [{"text": "event: done\ndata: {\"cursor\":\"5\"}\n\n"}]})"));
  // The stream's command answers only when the stream is over, so waiting here also means that all
  // its messages are in the sink.
  EXPECT_EQ(stream("t", 1, R"(, "since": "4")").get(), R"({"ok":true})");
  // The event's data arrives as parsed JSON and not as a string. The list holds exactly one
  // message: the end is told by the command's answer, with no closing message on the channel.
  EXPECT_EQ(sink.messages[1], std::vector<std::string>{R"({"index":0,"message":{"event":"done","data":{"cursor":"5"}}})"});
  const auto logged = fake.requests("/v1/web-pvp-events").back().as_object();
  EXPECT_EQ(json::write_json(logged.at("body_json")), std::string(R"({"match_id":")") + kMatch + R"(","since":"4"})");
  EXPECT_EQ(registered("t"), 0u) << "an ended stream leaves the registry";

  // An error code in the backend's JSON is handed on as it is, but the cases below show two
  // limits: a 401 becomes signed_out whatever its body says, and a 502 without JSON becomes
  // failed.
  fake.post("scripts", parse(R"({"path": "/v1/web-pvp-events", "status": 409, "json": {"error": "match_over"}})"));
  EXPECT_EQ(stream("t", 2).get(), R"({"ok":false,"error":"match_over"})");

  const struct {
    const char* script;
    const char* end;
  } ends[] = {
      {R"({"path": "/v1/web-pvp-events", "status": 401, "json": {"error": "match_over"}})", R"({"ok":false,"error":"signed_out"})"},
      {R"({"path": "/v1/web-pvp-events", "status": 502, "text": "<html>bad gateway</html>"})", R"({"ok":false,"error":"failed"})"},
      // The stream breaks off: the connection closes before the promised length.
      {R"({"path": "/v1/web-pvp-events", "headers": {"content-type": "text/event-stream"}, "text": "data: 1\n\n",
          "content_length": 100, "close": true})",
       R"({"ok":false,"error":"offline"})"},
  };
  // Counts up before use, so the cases run on channels 11, 12 and 13, apart from the two used
  // above. The token t can be used again each time because the stream before it has ended.
  int channel = 10;
  for (const auto& e : ends) {
    fake.post("scripts", parse(e.script));
    EXPECT_EQ(stream("t", ++channel).get(), e.end) << e.script;
  }
}

// Invalid bodies and a missing account are answered without contacting the backend; the empty
// request log at the end proves it for all three calls.
TEST_F(DuelCommands, ChecksComeBeforeAnyRequest) {
  EXPECT_EQ(start("duel_events", R"({"body": {"token": "", "match_id": "x"}, "events": "__CHANNEL__:1"})").get(),
            R"({"ok":false,"error":"invalid_body"})");
  EXPECT_EQ(start("duel_events", R"({"body": [], "events": "__CHANNEL__:1"})").get(),
            R"({"ok":false,"error":"invalid_body"})");
  // The body sent next is valid, so with the account taken away only the missing context can cause
  // the refusal.
  states.slot.replace(std::make_shared<const AppContext>());
  EXPECT_EQ(stream("t", 1).get(), R"({"ok":false,"error":"keychain_unavailable"})");
  EXPECT_TRUE(fake.requests("/v1/web-pvp-events").empty());
}

TEST_F(DuelCommands, ANewerStreamReplacesTheOlderOneAndStaysCancellable) {
  // Neither of these two gates is opened until the end of the test, so the streams can't finish by
  // themselves and their answers must come from being stopped.
  script_held_stream("first");
  script_held_stream("second");
  auto first = stream("t", 1);
  wait_for_messages(1, 1);
  // Uses the same token on another channel. Starting it is enough to abort the older stream, with
  // no cancel command.
  auto second = stream("t", 2);
  EXPECT_EQ(first.get(), R"({"ok":false,"error":"aborted"})");
  // The older stream has ended and removed its own entry only: the newer one is still listed.
  EXPECT_EQ(registered("t"), 1u);
  wait_for_messages(2, 1);
  // The token must now lead to the newer stream. If the older one had removed the entry on its way
  // out, this cancel would find nothing and the second stream would go on waiting.
  EXPECT_EQ(start("duel_cancel", R"({"token": "t"})").get(), "null");
  EXPECT_EQ(second.get(), R"({"ok":false,"error":"aborted"})");
  EXPECT_EQ(registered("t"), 0u);
  EXPECT_EQ(sink.count(2), 1u) << "nothing is sent after the stop";

  // Streams of other tokens are untouched, and an unknown token changes nothing.
  script_held_stream("third");
  auto third = stream("u", 3);
  wait_for_messages(3, 1);
  // The token t has no stream any more, so this cancel finds nothing, and the stream under u stays
  // listed.
  EXPECT_EQ(start("duel_cancel", R"({"token": "t"})").get(), "null");
  EXPECT_EQ(registered("u"), 1u);
  // Releases the last chunk, after which the backend ends the stream. The answer is therefore ok
  // and not aborted.
  fake.post("gates/third/open", json::object{});
  EXPECT_EQ(third.get(), R"({"ok":true})");
  // Opens the gates of the two aborted streams as well, so that no scripted chunk is left waiting
  // when the test ends.
  for (const char* gate : {"first", "second"}) fake.post(std::string("gates/") + gate + "/open", json::object{});
}

}  // namespace
}  // namespace vexa::app
