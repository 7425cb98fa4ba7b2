// The tutor commands against the fake backend: one turn at a time, the checks before any request,
// and a sync run asked for after every turn that was sent.
#include "vexa/app/app_states.h"
#include "vexa/app/command_table.h"
#include "vexa/app/commands.h"
#include "vexa/app/runtime.h"

#include "vexa/account/testing/signed_in_account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace vexa::app {
namespace {

using account::testing::SignedInAccount;

struct Sink : EventSink {
  std::mutex mu;
  std::map<std::uint64_t, std::vector<std::string>> messages;  // by channel
  void emit(std::string_view, const json::value&) override {}
  void channel_message(std::uint64_t id, const json::value& data) override {
    std::lock_guard lock(mu);
    messages[id].push_back(json::write_json(data));
  }
  std::vector<std::string> of(std::uint64_t id) {
    std::lock_guard lock(mu);
    return messages[id];
  }
};

json::value parse(std::string_view text) { return *json::parse_json(text); }

struct TutorCommands : ::testing::Test {
  vexa::testing::FakeBackend fake;
  SignedInAccount account{fake};
  Runtime runtime{2, 1};
  AppStates states;
  Sink sink;
  CommandTable table{runtime.io()};
  std::atomic<int> syncs{0};

  void SetUp() override {
    states.slot.replace(std::make_shared<const AppContext>(AppContext{account.shared(), nullptr}));
    states.request_sync = [this] { ++syncs; };
    register_app_commands(table, CommandDeps{&states, &runtime.blocking(), nullptr, {}, "0.1.7"});
  }

  std::future<std::string> start(std::string_view cmd, std::string_view args) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto fut = answer->get_future();
    CallEnv env;
    env.sink = &sink;
    table.invoke(cmd, parse(args), std::move(env), [answer](CommandResult r) {
      answer->set_value(r ? json::write_json(*r) : "!" + r.error());
    });
    return fut;
  }
  std::string call(std::string_view cmd, std::string_view args) { return start(cmd, args).get(); }
  // Waits until the channel has `n` messages (a state, not a duration).
  void wait_for_messages(std::uint64_t channel, std::size_t n) {
    while (sink.of(channel).size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(TutorCommands, ANewTurnStopsTheRunningOneWhichAnswersOk) {
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-turn", "headers": {"content-type": "text/event-stream"},
    "chunks": [{"text": "data: 1\n\n"}, {"text": "data: 2\n\n", "wait": "first"}]})"));
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-turn", "headers": {"content-type": "text/event-stream"},
    "chunks": [{"text": "event: delta\ndata: 3\n\n"}]})"));
  auto first = start("tutor_turn", R"({"body": {"text": "one"}, "events": "__CHANNEL__:1"})");
  wait_for_messages(1, 1);
  EXPECT_EQ(call("tutor_turn", R"({"body": {"text": "two"}, "events": "__CHANNEL__:2"})"), R"({"ok":true})");
  EXPECT_EQ(first.get(), R"({"ok":true})") << "the stopped turn answers ok";
  fake.post("gates/first/open", json::object{});
  EXPECT_EQ(sink.of(1), std::vector<std::string>{R"({"index":0,"message":{"event":"message","data":1}})"});
  EXPECT_EQ(sink.of(2), std::vector<std::string>{R"({"index":0,"message":{"event":"delta","data":3}})"});
  EXPECT_EQ(syncs, 2) << "each turn asks for a sync run";

  // Cancelling with nothing running changes nothing.
  EXPECT_EQ(call("tutor_cancel", "{}"), "null");
}

TEST_F(TutorCommands, ChecksComeBeforeAnyRequest) {
  // 65,525 bytes of text make 65,536 bytes of body: sent. One more byte is refused.
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-turn", "headers": {"content-type": "text/event-stream"},
    "text": ""})"));
  const std::string at_limit = std::string(65'536 - 11, 'a');
  EXPECT_EQ(call("tutor_turn", R"({"body": {"text": ")" + at_limit + R"("}, "events": "__CHANNEL__:3"})"),
            R"({"ok":true})");
  EXPECT_EQ(call("tutor_turn", R"({"body": {"text": ")" + at_limit + R"(a"}, "events": "__CHANNEL__:4"})"),
            R"({"ok":false,"error":"payload_too_large","status":413})");
  EXPECT_EQ(fake.requests("/v1/web-tutor-turn").size(), 1u);
  EXPECT_EQ(syncs, 1) << "a refused turn asks for no sync";

  states.slot.replace(std::make_shared<const AppContext>());
  EXPECT_EQ(call("tutor_turn", R"({"body": {}, "events": "__CHANNEL__:5"})"),
            R"({"ok":false,"error":"keychain_unavailable","status":503})");
  EXPECT_EQ(syncs, 1);
}

}  // namespace
}  // namespace vexa::app
