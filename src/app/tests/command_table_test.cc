/*
 * Calls app commands by name through a CommandTable, with JSON arguments, and compares each reply
 * or refusal as exact text. The shared fixture registers the commands over an AppStates that
 * starts without a context, so tests put in a context, a task handle or an update summary and call
 * again to see the answer change. Replies come back through a callback, so the tests wait on a
 * future before looking at the sink or the states. Channel messages and events are read from a
 * recording sink. Further tests cover deep link arguments, capture protection answered from
 * another thread, the return from blocking work to the runtime, and content types by extension.
 */
#include "vexa/account/account_context.h"
#include "vexa/app/command_table.h"

#include "vexa/app/app_states.h"
#include "vexa/app/commands.h"
#include "vexa/app/deep_link.h"
#include "vexa/app/exams.h"
#include "vexa/app/runtime.h"
#include "vexa/app_account/account_store.h"
#include "vexa/content/content_store.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace vexa::app {
namespace {

// Keeps what commands send as JSON text, so tests can compare whole payloads, key order included.
// Each method takes the mutex because commands may send from a runtime thread while the test
// thread reads.
struct RecordingSink : EventSink {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::pair<std::uint64_t, std::string>> messages;
  void emit(std::string_view event, const json::value& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), json::write_json(payload));
  }
  void channel_message(std::uint64_t id, const json::value& data) override {
    std::lock_guard lock(mu);
    messages.emplace_back(id, json::write_json(data));
  }
};

struct Fixture : ::testing::Test {
  Runtime runtime{2, 1};
  AppStates states;
  RecordingSink sink;
  // Built on the runtime's io context, so the runtime has to be declared before it and outlive it.
  CommandTable table{runtime.io()};

  void SetUp() override {
    // The null pointer stands where the capture test below passes its ShellPort, and the empty
    // braces where the route test passes its handler. Commands tested with this fixture therefore
    // run with neither.
    register_app_commands(table, CommandDeps{&states, &runtime.blocking(), nullptr, {}, "0.1.7"});
    register_test_commands(table, TestCommandSettings{}, nullptr);
  }

  // Calls a command and waits for its answer: JSON text, or "!" and the refusal.
  std::string call(std::string_view cmd, std::string_view args_json = "{}", std::string label = "main") {
    // The text must be valid JSON, as the parsed value is dereferenced for the invoke below.
    auto args = json::parse_json(args_json);
    EXPECT_TRUE(args.has_value());
    std::promise<std::string> answer;
    auto fut = answer.get_future();
    CallEnv env;
    env.window_label = std::move(label);
    env.sink = &sink;
    // The callback holds a reference to the local promise, so this method must not return before
    // the answer is in; the get at the end sees to that.
    table.invoke(cmd, *args, std::move(env), [&answer](CommandResult r) {
      // No JSON text starts with an exclamation mark, so a refusal can't be mistaken for a reply
      // that happens to be a string.
      answer.set_value(r ? json::write_json(*r) : "!" + r.error());
    });
    // The time limit reports a late answer together with the command's name, which the get alone
    // could not do.
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready) << cmd;
    return fut.get();
  }
};

TEST_F(Fixture, TableHoldsThe30Commands) {
  for (const char* c : {"app_call", "account_status", "account_sign_in", "account_reauth", "account_cancel_sign_in",
                        "account_retry", "account_sign_out", "keychain_retry", "sync_status", "sync_now",
                        "first_sync", "first_sync_cancel", "exams_list", "exam_download", "update_check",
                        "update_install", "update_pending", "capture_protect", "tutor_turn", "tutor_cancel",
                        "tutor_attachment", "duel_events", "duel_cancel", "audio_load", "audio_play", "audio_pause",
                        "audio_seek", "audio_rate", "audio_stop", "audio_events"}) {
    EXPECT_TRUE(table.contains(c)) << c;
  }
  // The loop only proves that the listed names are present. The total, 30 + 4 = 34, also catches a
  // command that was added without being listed here.
  EXPECT_EQ(table.names().size(), 34u);  // plus the four test commands
}

// The refusal texts are compared word for word, so a change of wording in the table fails here.
// Argument errors name the argument first, then the command, then the cause.
TEST_F(Fixture, RefusalsOfTheTable) {
  EXPECT_EQ(call("no_such_command"), "!command no_such_command not found");
  // Command names are matched with their case: app_call exists, App_Call does not.
  EXPECT_EQ(call("App_Call"), "!command App_Call not found");
  EXPECT_EQ(call("capture_protect", "{}"),
            "!invalid args `on` for command `capture_protect`: command capture_protect missing required key on");
  EXPECT_EQ(call("capture_protect", R"({"on":"yes"})"),
            "!invalid args `on` for command `capture_protect`: invalid type: string, expected a boolean");
  EXPECT_EQ(call("audio_seek", R"({"ms":1500})"), "null");
  // A position is a whole number of milliseconds from 0 (an unsigned 64-bit argument).
  EXPECT_EQ(call("audio_seek", R"({"ms":-5000})"),
            "!invalid args `ms` for command `audio_seek`: invalid value: integer `-5000`, expected u64");
  EXPECT_EQ(call("audio_seek", R"({"ms":1500.5})"),
            "!invalid args `ms` for command `audio_seek`: invalid type: floating point `1500.5`, expected u64");
  // This is 2^63, one more than the largest signed 64-bit number, so the argument has to keep the
  // full unsigned range on its way through the parser.
  EXPECT_EQ(call("audio_seek", R"({"ms":9223372036854775808})"), "null");
  EXPECT_EQ(call("app_call", R"({"path":7,"body":{}})"),
            "!invalid args `path` for command `app_call`: invalid type: integer `7`, expected a string");
  // A channel argument is a string of the form __CHANNEL__:9, with the channel's number after the
  // colon. A plain string is refused before the command runs.
  EXPECT_EQ(call("tutor_turn", R"({"body":{},"events":"x"})"),
            "!invalid args `events` for command `tutor_turn`: expected a channel, found a string");
}

// No context has been put into the slot, so this fixes what each command says before any account
// exists. The form differs by command: some answer an ordinary reply that carries an error, while
// exams_list is refused, which shows as the leading exclamation mark.
TEST_F(Fixture, AnswersWhileSubsystemsAreMissing) {
  // With an empty route handler the command still answers in the usual status and body form, here
  // with 501, rather than refusing.
  EXPECT_EQ(call("app_call", R"({"path":"local/home","body":{}})"),
            R"({"status":501,"body":{"error":"unavailable"}})");
  // Every account command answers the keychain status, an ordinary reply; the sync commands the
  // idle status, and no sync runs.
  const std::string locked = R"({"user":null,"access":{"state":"error","code":"keychain_unavailable"}})";
  for (const char* command : {"account_status", "account_cancel_sign_in", "account_retry", "account_sign_out",
                              "keychain_retry"}) {
    EXPECT_EQ(call(command), locked) << command;
  }
  EXPECT_EQ(call("account_sign_in", R"({"provider":"google"})"), locked);
  // Unlike the sign-in command, this one answers a plain boolean, so a missing account shows as
  // false and not as the keychain status.
  EXPECT_EQ(call("account_reauth", R"({"provider":"google"})"), "false");
  for (const char* command : {"sync_status", "sync_now"}) {
    EXPECT_EQ(call(command), R"({"running":false,"last":null,"changed":false})") << command;
  }
  EXPECT_EQ(call("first_sync_cancel"), "null");
  EXPECT_EQ(call("exams_list"), "!keychain_unavailable");
  EXPECT_EQ(call("update_check"), R"({"available":false,"error":"check_failed"})");
  EXPECT_EQ(call("tutor_attachment"), R"({"status":503,"body":{"error":"keychain_unavailable"}})");
  // The channel is well formed here, so the arguments pass and the answer comes from the command
  // itself.
  EXPECT_EQ(call("tutor_turn", R"({"body":{},"events":"__CHANNEL__:4"})"),
            R"({"ok":false,"error":"keychain_unavailable","status":503})");
}

// With an account client, account_status answers the account's own status, and follows it.
TEST_F(Fixture, AccountStatusAnswersTheAccountSnapshot) {
  auto account = std::make_shared<account::AccountContext>(account::EndpointSet{}, nullptr, nullptr);
  auto ctx = std::make_shared<AppContext>();
  ctx->account = account;
  // The table was registered before this context existed. The next call still sees it, because the
  // commands reach the context through the slot at call time and don't keep one from registration.
  states.slot.replace(ctx);
  EXPECT_EQ(call("account_status"), R"({"user":null,"access":{"state":"signed_out","reason":null}})");
  // The quote inside the email checks that it is escaped in the reply, and the absent name has to
  // appear as null instead of being left out.
  account->install_session(account::AuthSession{account::User{"u-1", "a\"b@x.invalid", std::nullopt, "apple"}, "a", "r", 0},
                           account::Access::paired(), 1);
  EXPECT_EQ(call("account_status"),
            R"({"user":{"id":"u-1","email":"a\"b@x.invalid","name":null,"provider":"apple"},"access":{"state":"paired"}})");
  // Changing the access leaves the user in place: the next answer still carries u-1, now beside
  // signed_out and its reason.
  account->set_access(account::Access::signed_out("session"));
  EXPECT_EQ(call("account_status"),
            R"({"user":{"id":"u-1","email":"a\"b@x.invalid","name":null,"provider":"apple"},"access":{"state":"signed_out","reason":"session"}})");
  // A context rebuilt without an account client answers the keychain status again.
  states.slot.replace(std::make_shared<AppContext>());
  EXPECT_EQ(call("account_status"), R"({"user":null,"access":{"state":"error","code":"keychain_unavailable"}})");
}

// The exam commands work for the signed-in user only: signed out, both refuse at once.
TEST_F(Fixture, ExamCommandsRefuseWhileSignedOut) {
  auto ctx = std::make_shared<AppContext>();
  ctx->account = std::make_shared<account::AccountContext>(account::EndpointSet{}, nullptr, nullptr);
  // Store and content are both present, so the refusal can be put down to the missing user and not
  // to an absent part of the context.
  ctx->store = std::make_shared<app_account::AccountStore>(std::filesystem::path("/nonexistent"), nullptr);
  ctx->content = std::make_shared<content::ContentStore>(std::filesystem::path("/nonexistent/bundles"), nullptr);
  states.slot.replace(ctx);
  EXPECT_EQ(call("exams_list"), "!signed_out");
  EXPECT_EQ(call("exam_download", R"({"code":"EX1"})"), "!signed_out");
}

TEST_F(Fixture, RouteSeamAnswersTheRouteReply) {
  // A second table on the same runtime and states, since the handler is handed over at
  // registration and the fixture's table was registered without one.
  CommandTable routed{runtime.io()};
  register_app_commands(routed, CommandDeps{&states, &runtime.blocking(), nullptr,
                                            [](std::string path, json::value body, CallEnv) -> asio::awaitable<json::value> {
                                              // The handler is a coroutine without captures that
                                              // takes its arguments by value, so they live in its
                                              // own frame and nothing dangles if it is suspended.
                                              json::object b;
                                              b["path"] = path;
                                              b["echo"] = std::move(body);
                                              co_return route_reply(200, std::move(b));
                                            },
                                            "0.1.7"});
  std::promise<std::string> answer;
  CallEnv env;
  routed.invoke("app_call", *json::parse_json(R"({"path":"local/x","body":{"b":1,"a":2}})"), env,
                [&](CommandResult r) { answer.set_value(json::write_json(*r)); });
  // The body keeps b before a, as it was sent: object keys stay in their order through parsing,
  // the handler and writing, and are not sorted.
  EXPECT_EQ(answer.get_future().get(), R"({"status":200,"body":{"path":"local/x","echo":{"b":1,"a":2}}})");
}

TEST_F(Fixture, ChannelMessagesAreNumberedInOrderAndEnd) {
  // The command answers with its message count, but the sink gets one more entry: 100 messages
  // with index 0 to 99, then the end marker with index 100.
  EXPECT_EQ(call("test:channel", R"({"count":100,"events":"__CHANNEL__:9"})"), "100");
  std::lock_guard lock(sink.mu);
  // There is no waiting after the reply, so the end marker must reach the sink before the command
  // answers. ASSERT stops the test here if the size is wrong, which keeps the indexing below
  // within range.
  ASSERT_EQ(sink.messages.size(), 101u);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(sink.messages[i].first, 9u);
    EXPECT_EQ(sink.messages[i].second,
              R"({"index":)" + std::to_string(i) + R"(,"message":{"n":)" + std::to_string(i) + "}}");
  }
  EXPECT_EQ(sink.messages[100].second, R"({"index":100,"end":true})");
}

TEST_F(Fixture, CancelCommandsAbortOnce) {
  int aborted = 0;
  // The handle wraps a function to run on abort. The first cancel runs it and the second finds
  // nothing left to abort, yet both answer null, so callers may cancel freely.
  states.tutor_turns.running = TaskHandle{[&] { ++aborted; }};
  EXPECT_EQ(call("tutor_cancel"), "null");
  EXPECT_EQ(call("tutor_cancel"), "null");
  EXPECT_EQ(aborted, 1);

  int a = 0, b = 0;
  states.duel_streams.streams["a"] = DuelStreams::Entry{1, TaskHandle{[&] { ++a; }}};
  states.duel_streams.streams["b"] = DuelStreams::Entry{2, TaskHandle{[&] { ++b; }}};
  // An unknown token is no error and touches no stream. Of the two entries, cancelling a then
  // aborts and removes only that one, which leaves 2 - 1 = 1.
  EXPECT_EQ(call("duel_cancel", R"({"token":"zzz"})"), "null");
  EXPECT_EQ(call("duel_cancel", R"({"token":"a"})"), "null");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(states.duel_streams.streams.size(), 1u);
}

TEST_F(Fixture, UpdatePendingAnswersTheStoredSummary) {
  EXPECT_EQ(call("update_pending"), "null");
  // The summary is written straight into the shared state, with no update check involved. The
  // current version in the answer is the 0.1.7 given at registration, and absent notes are written
  // as null.
  states.pending.update = UpdateInfo{"0.2.0", std::nullopt};
  EXPECT_EQ(call("update_pending"), R"({"version":"0.2.0","current":"0.1.7","notes":null})");
  states.pending.update = UpdateInfo{"0.2.0", "Faster quizzes"};
  EXPECT_EQ(call("update_pending"), R"({"version":"0.2.0","current":"0.1.7","notes":"Faster quizzes"})");
}

TEST_F(Fixture, CaptureProtectNeedsAWindow) {
  // An empty label means the call came from no window. The refusal comes even though the argument
  // is valid.
  EXPECT_EQ(call("capture_protect", R"({"on":true})", ""), "!current webview is not a WebviewWindow");
}

TEST_F(Fixture, EmitGoesToTheSink) {
  // The payload reaches the sink unchanged, and it has to be there before the command answers, as
  // the test reads the events without waiting.
  EXPECT_EQ(call("test:emit", R"({"event":"account-status","payload":{"user":null}})"), "null");
  std::lock_guard lock(sink.mu);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "account-status");
  EXPECT_EQ(sink.events[0].second, R"({"user":null})");
}

// The scheme is compared without regard to case, but the URL is returned as it was given. Exactly
// one argument is accepted. A bare scheme, a longer scheme that merely begins with vexa, and a URL
// with a space are turned down.
TEST(DeepLink, OnlyOneVexaUrlArgument) {
  std::vector<std::string> schemes{"vexa"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> url;
  } cases[] = {
      {{"vexa://auth/callback?code=abc&state=1"}, "vexa://auth/callback?code=abc&state=1"},
      {{"VEXA://auth/callback"}, "VEXA://auth/callback"},
      {{}, std::nullopt},
      {{"vexa://auth/callback", "extra"}, std::nullopt},
      {{"https://example.org/"}, std::nullopt},
      {{"vexa:"}, std::nullopt},
      {{"vexa-app://localhost/"}, std::nullopt},
      {{"vexa://auth/call back"}, std::nullopt},
      {{"--flag"}, std::nullopt},
  };
  // The failure message checks for an empty list first, because one case has no arguments to
  // print.
  for (const Case& c : cases) EXPECT_EQ(deep_link_from_args(c.args, schemes), c.url) << (c.args.empty() ? "" : c.args[0]);
}

}  // namespace
}  // namespace vexa::app

namespace vexa::app {
namespace {

// Answers each capture change from a new thread, to show that the command copes with a callback
// from outside the runtime. The destructor joins these threads, so none outlives the port.
struct ThreadPort : ShellPort {
  std::vector<std::pair<std::string, bool>> applied;
  // The answering thread may finish the call before emplace_back returns: the lock keeps the
  // destructor's join from reading the vector while it still grows.
  std::mutex mu;
  std::vector<std::thread> threads;
  ~ThreadPort() override {
    std::lock_guard lock(mu);
    for (auto& t : threads) t.join();
  }
  void set_capture_protection(std::string label, bool on,
                              std::function<void(std::expected<void, std::string>)> done) override {
    std::lock_guard lock(mu);
    applied.emplace_back(label, on);
    // An empty braced value is the success case of the expected type, so the change is reported as
    // applied.
    threads.emplace_back([done = std::move(done)] { done({}); });
  }
  void quit() override {}
  void open_in_browser(std::string, std::function<void(bool)> done) override { done(false); }
  void present_main() override {}
};

TEST(CaptureProtect, AnswersOnceTheChangeIsApplied) {
  Runtime runtime{2, 1};
  AppStates states;
  // Declared after the runtime and so destroyed before it: threads still inside their callback are
  // joined while the runtime exists.
  ThreadPort port;
  CommandTable table{runtime.io()};
  register_app_commands(table, CommandDeps{&states, &runtime.blocking(), &port, {}, "0.1.7"});
  // Each round waits for its answer before the next begins, so the recorded changes have a fixed
  // order, false and then true.
  for (bool on : {false, true}) {
    std::promise<std::string> answer;
    CallEnv env;
    env.window_label = "main";
    table.invoke("capture_protect", *json::parse_json(on ? R"({"on":true})" : R"({"on":false})"), env,
                 [&](CommandResult r) { answer.set_value(r ? json::write_json(*r) : "!" + r.error()); });
    EXPECT_EQ(answer.get_future().get(), "null");
  }
  ASSERT_EQ(port.applied.size(), 2u);
  EXPECT_FALSE(port.applied[0].second);
  EXPECT_TRUE(port.applied[1].second);
}

}  // namespace
}  // namespace vexa::app

namespace vexa::app {
namespace {

// The blocking function must run on a thread other than the coroutine's, and the code after the
// await must be back on a thread of the runtime.
TEST(Runtime, BlockingWorkResumesOnTheRuntime) {
  Runtime runtime{2, 1};
  std::promise<std::pair<int, bool>> result;
  asio::co_spawn(
      runtime.io(),
      [&]() -> asio::awaitable<void> {
        // Taken before the await, since the coroutine may resume on a different thread of the
        // runtime.
        auto caller = std::this_thread::get_id();
        auto exec = co_await asio::this_coro::executor;
        std::thread::id worker;
        int v = co_await run_blocking(runtime.blocking(), exec, [&worker] {
          worker = std::this_thread::get_id();
          return 42;
        });
        // Both halves are needed: the first shows that the work left the calling thread, the
        // second that the coroutine did not simply carry on where the work ran.
        result.set_value({v, worker != caller && runtime.io().get_executor().running_in_this_thread()});
      },
      asio::detached);
  // Blocks until the coroutine has set the result, which also keeps the locals it refers to alive
  // until then.
  auto [v, hopped] = result.get_future().get();
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(hopped);
}

// The text after the last dot decides, so a.b.jpg is a JPEG and figure.png.txt is not a PNG. A
// name without a dot is looked up whole, which is why png alone gives image/png while figure falls
// back to the general type.
TEST(AssetScheme, ContentTypeFollowsTheExtensionInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"figure.png", "image/png"},    {"figure.PNG", "image/png"},     {"a.b.jpg", "image/jpeg"},
      {"photo.JPEG", "image/jpeg"},   {"anim.gif", "image/gif"},       {"pic.webp", "image/webp"},
      {"chart.SVG", "image/svg+xml"}, {"figure", "application/octet-stream"},
      {"png", "image/png"},           {"figure.png.txt", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

}  // namespace
}  // namespace vexa::app
