// The tutor commands against the fake backend: one turn at a time, the checks before any request,
// and a sync run asked for after every turn that was sent.
#include "vexa/app/app_states.h"
#include "vexa/app/command_table.h"
#include "vexa/app/commands.h"
#include "vexa/app/remote_reply.h"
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

// Stands in for the UI's event channel: messages sent to a channel are kept as JSON text in order
// of arrival, and plain events are dropped. The mutex lets the test thread poll while a running
// turn is still delivering.
struct Sink : EventSink {
  std::mutex mu;
  std::map<std::uint64_t, std::vector<std::string>> messages;  // by channel
  void emit(std::string_view, const json::value&) override {}
  void channel_message(std::uint64_t id, const json::value& data) override {
    std::lock_guard lock(mu);
    messages[id].push_back(json::write_json(data));
  }
  // Returns a copy made under the lock, so the caller can compare it while more messages come in.
  // A channel that got nothing yields an empty list.
  std::vector<std::string> of(std::uint64_t id) {
    std::lock_guard lock(mu);
    return messages[id];
  }
};

// For literals known to be valid JSON, since the result is dereferenced without a check.
json::value parse(std::string_view text) { return *json::parse_json(text); }
boost::asio::awaitable<void> nothing() { co_return; }

// Drives the real command table against the fake backend. Members are built in declaration order,
// and this order matters: the account takes the fake, and the table takes the runtime's io.
struct TutorCommands : ::testing::Test {
  vexa::testing::FakeBackend fake;
  SignedInAccount account{fake};
  Runtime runtime{2, 1};
  AppStates states;
  Sink sink;
  CommandTable table{runtime.io()};
  std::atomic<int> syncs{0};
  std::atomic<int> skippable_syncs{0};

  void SetUp() override {
    states.slot.replace(std::make_shared<const AppContext>(AppContext{account.shared(), nullptr}));
    register_app_commands(table, CommandDeps{&states, &runtime.blocking(), nullptr, {}, "0.1.7"});
    // In place of the sync engine: the run that waits its turn is the one a turn asks for.
    // Counted when asked for, not when the detached run gets to start.
    states.run_sync = [this] {
      // This lambda is a plain function and not a coroutine, so the count goes up at the call
      // itself. Inside an awaitable's body it would wait until the coroutine was first resumed,
      // and a test could read the counter too early.
      ++syncs;
      return nothing();
    };
    states.start_sync = [this](boost::asio::any_io_executor) { ++skippable_syncs; };
  }
  // Runs after each test of the fixture, so every one of them also proves that start_sync was left
  // alone.
  void TearDown() override { EXPECT_EQ(skippable_syncs, 0) << "a turn never asks for the run that may be skipped"; }

  // Starts a command and returns at once, which lets a test act while a turn is still streaming. A
  // command error comes back with "!" in front; no JSON text starts that way, so it cannot pass
  // for a reply.
  std::future<std::string> start(std::string_view cmd, std::string_view args) {
    // Shared with the callback because the answer may arrive after this function has returned.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto fut = answer->get_future();
    CallEnv env;
    env.sink = &sink;
    table.invoke(cmd, parse(args), std::move(env), [answer](CommandResult r) {
      answer->set_value(r ? json::write_json(*r) : "!" + r.error());
    });
    return fut;
  }
  // Blocks until the command answers, so a turn that is held at a gate has to go through start
  // instead.
  std::string call(std::string_view cmd, std::string_view args) { return start(cmd, args).get(); }
  // A raw-byte call of tutor_attachment with these headers (null: a JSON call).
  std::string attach(std::optional<std::vector<RawHeader>> headers, std::string bytes) {
    std::promise<std::string> answer;
    CallEnv env;
    env.raw_headers = std::move(headers);
    env.raw_body = std::move(bytes);
    table.invoke("tutor_attachment", parse("{}"), std::move(env), [&answer](CommandResult r) {
      answer.set_value(r ? json::write_json(*r) : "!" + r.error());
    });
    return answer.get_future().get();
  }
  // Call it only after an upload has reached the fake: back() needs at least one logged request.
  std::string last_attachment_query() {
    return std::string(fake.requests("/v1/web-tutor-attachment").back().as_object().at("query").as_string());
  }
  // Waits until the channel has `n` messages (a state, not a duration).
  void wait_for_messages(std::uint64_t channel, std::size_t n) {
    while (sink.of(channel).size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(TutorCommands, ANewTurnStopsTheRunningOneWhichAnswersOk) {
  // The first event goes out at once and the second waits for the gate "first", which keeps this
  // turn open while the next one starts.
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-turn", "headers": {"content-type": "text/event-stream"},
    "chunks": [{"text": "data: 1\n\n"}, {"text": "data: 2\n\n", "wait": "first"}]})"));
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-turn", "headers": {"content-type": "text/event-stream"},
    "chunks": [{"text": "event: delta\ndata: 3\n\n"}]})"));
  auto first = start("tutor_turn", R"({"body": {"text": "one"}, "events": "__CHANNEL__:1"})");
  // One message on channel 1 shows that the first turn has its script and is streaming. Without
  // this wait the second turn could start before there was a running one to stop.
  wait_for_messages(1, 1);
  EXPECT_EQ(call("tutor_turn", R"({"body": {"text": "two"}, "events": "__CHANNEL__:2"})"), R"({"ok":true})");
  EXPECT_EQ(first.get(), R"({"ok":true})") << "the stopped turn answers ok";
  // Releases the held chunk only after the first turn has answered; channel 1 must still hold
  // nothing but the event with data 1.
  fake.post("gates/first/open", json::object{});
  // An event without an "event:" line carries the stream format's default name, "message". The
  // index starts at 0 on each channel, as channel 2 shows below.
  EXPECT_EQ(sink.of(1), std::vector<std::string>{R"({"index":0,"message":{"event":"message","data":1}})"});
  EXPECT_EQ(sink.of(2), std::vector<std::string>{R"({"index":0,"message":{"event":"delta","data":3}})"});
  EXPECT_EQ(syncs, 2) << "each turn asks for a sync run";

  // Cancelling with nothing running changes nothing.
  EXPECT_EQ(call("tutor_cancel", "{}"), "null");

  // Cancelling a running turn stops it: it answers ok, sends nothing more, and asks for a sync run.
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-turn", "headers": {"content-type": "text/event-stream"},
    "chunks": [{"text": "data: 4\n\n"}, {"text": "data: 5\n\n", "wait": "third"}]})"));
  auto third = start("tutor_turn", R"({"body": {"text": "three"}, "events": "__CHANNEL__:6"})");
  wait_for_messages(6, 1);
  // The answer is null here too, just as with nothing running, so the caller can't tell from it
  // whether a turn was stopped.
  EXPECT_EQ(call("tutor_cancel", "{}"), "null");
  EXPECT_EQ(third.get(), R"({"ok":true})");
  fake.post("gates/third/open", json::object{});
  EXPECT_EQ(sink.of(6), std::vector<std::string>{R"({"index":0,"message":{"event":"message","data":4}})"});
  // Two turns before and this one make three; neither cancel adds a run of its own.
  EXPECT_EQ(syncs, 3);
}

TEST_F(TutorCommands, HowATurnEndedReachesTheUiWithItsStatus) {
  // Each script is paired with the answer the turn must give. A 401 becomes "signed_out" even
  // though its body says "quota", a 429 keeps the error named in its body, a 500 without JSON
  // falls back to "failed", and a broken stream has status 0 although its response had begun.
  const struct {
    const char* script;
    const char* end;
  } cases[] = {
      {R"({"path": "/v1/web-tutor-turn", "status": 401, "json": {"error": "quota"}})",
       R"({"ok":false,"error":"signed_out","status":401})"},
      {R"({"path": "/v1/web-tutor-turn", "status": 429, "json": {"error": "rate_limited"}})",
       R"({"ok":false,"error":"rate_limited","status":429})"},
      {R"({"path": "/v1/web-tutor-turn", "status": 500, "text": "<html>oops</html>"})",
       R"({"ok":false,"error":"failed","status":500})"},
      // The stream breaks off: the connection closes before the promised length.
      {R"({"path": "/v1/web-tutor-turn", "headers": {"content-type": "text/event-stream"}, "text": "data: 1\n\n",
          "content_length": 100, "close": true})",
       R"({"ok":false,"error":"offline","status":0})"},
  };
  // Raised before each use, so the four cases run on channels 11 to 14 and share none.
  int channel = 10;
  for (const auto& c : cases) {
    fake.post("scripts", parse(c.script));
    EXPECT_EQ(call("tutor_turn", R"({"body": {"text": "x"}, "events": "__CHANNEL__:)" + std::to_string(++channel) + "\"}"),
              c.end)
        << c.script;
  }
  EXPECT_EQ(syncs, 4) << "every turn that was sent asks for a sync run, however it ended";
  // Signed out before any request: no session to send with.
  account.ctx().with_state([](account::AccountState& s) { s.session.reset(); });
  // The same answer as for a 401 from the backend in the first case, so the UI sees one signed-out
  // state whichever side noticed it.
  EXPECT_EQ(call("tutor_turn", R"({"body": {}, "events": "__CHANNEL__:20"})"),
            R"({"ok":false,"error":"signed_out","status":401})");
}

TEST_F(TutorCommands, ChecksComeBeforeAnyRequest) {
  // 65,525 bytes of text make 65,536 bytes of body: sent. One more byte is refused.
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-turn", "headers": {"content-type": "text/event-stream"},
    "text": ""})"));
  // The 11 bytes are {"text":""} written without spaces. The space after the colon in the call
  // below does not count, because the limit applies to the body as it is written out again: 65,525
  // + 11 = 65,536.
  const std::string at_limit = std::string(65'536 - 11, 'a');
  EXPECT_EQ(call("tutor_turn", R"({"body": {"text": ")" + at_limit + R"("}, "events": "__CHANNEL__:3"})"),
            R"({"ok":true})");
  EXPECT_EQ(call("tutor_turn", R"({"body": {"text": ")" + at_limit + R"(a"}, "events": "__CHANNEL__:4"})"),
            R"({"ok":false,"error":"payload_too_large","status":413})");
  // Only the turn at the limit was sent; the one with 65,537 bytes was refused locally.
  EXPECT_EQ(fake.requests("/v1/web-tutor-turn").size(), 1u);
  EXPECT_EQ(syncs, 1) << "a refused turn asks for no sync";

  // A context without an account is what the commands see when the secret store could not be used.
  states.slot.replace(std::make_shared<const AppContext>());
  EXPECT_EQ(call("tutor_turn", R"({"body": {}, "events": "__CHANNEL__:5"})"),
            R"({"ok":false,"error":"keychain_unavailable","status":503})");
  EXPECT_EQ(syncs, 1);
}

TEST_F(TutorCommands, AttachmentsAreCheckedInOrderThenUploaded) {
  using H = std::vector<RawHeader>;
  const H png = {{"x-kind", "image"}, {"x-name", "scan.png"}, {"x-type", "image/png"}};
  // Exactly 10 MiB (10 × 1,048,576 bytes), the largest size accepted; the refusals below add one
  // byte to it.
  const std::string limit(10'485'760, 'p');
  const std::string reply = attach(png, limit);
  // Only the start is compared, as the id is chosen by the backend. The byte count checked next
  // shows that the whole file arrived.
  EXPECT_TRUE(reply.starts_with(R"({"status":200,"body":{"id":")")) << reply.substr(0, 80);
  EXPECT_NE(reply.find(R"("bytes":10485760)"), std::string::npos);
  const auto logged = fake.requests("/v1/web-tutor-attachment").back().as_object();
  std::vector<std::string> names;
  for (const auto& h : logged.at("headers").as_array()) names.emplace_back(h.as_array()[0].as_string());
  // Pins the names, their order and their letter case. The x-kind, x-name and x-type headers of
  // the call are not passed on: kind and name travel in the query instead.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version",
                                             "content-type", "Content-Length"}));
  // Taken after the accepted upload, so an unchanged count after the loop means that no refusal
  // was sent.
  const std::size_t uploads = fake.requests("/v1/web-tutor-attachment").size();

  // Missing headers give 400, a wrong kind or type 415, a wrong size 413. The kind must fit the
  // type, and types are compared with their case, so "image/PNG" fails. An empty file shares the
  // answer of one that is too large. The last row is wrong twice, in type and in size, and its 415
  // shows that the type is checked first.
  const struct {
    std::optional<H> headers;
    std::string bytes;
    const char* reply;
  } refusals[] = {
      {std::nullopt, "x", R"({"status":400,"body":{"error":"bad_file"}})"},
      {png, limit + "p", R"({"status":413,"body":{"error":"file_too_large"}})"},
      {png, "", R"({"status":413,"body":{"error":"file_too_large"}})"},
      {H{{"x-kind", "image"}, {"x-type", "image/PNG"}}, "x", R"({"status":415,"body":{"error":"bad_file"}})"},
      {H{{"x-kind", "image"}, {"x-type", "image/gif"}}, "x", R"({"status":415,"body":{"error":"bad_file"}})"},
      {H{{"x-kind", "pdf"}, {"x-type", "image/png"}}, "x", R"({"status":415,"body":{"error":"bad_file"}})"},
      {H{{"x-type", "application/pdf"}}, "x", R"({"status":415,"body":{"error":"bad_file"}})"},
      {H{{"x-kind", "image"}, {"x-type", "image/bmp"}}, "", R"({"status":415,"body":{"error":"bad_file"}})"},
  };
  for (const auto& r : refusals) EXPECT_EQ(attach(r.headers, r.bytes), r.reply);
  EXPECT_EQ(fake.requests("/v1/web-tutor-attachment").size(), uploads) << "nothing refused reaches the backend";

  // The name: a plus stays a plus, an unencoded "&" ends it, 120 characters at most, never split.
  const struct {
    std::optional<std::string> name;
    std::string query;
  } names_sent[] = {
      {std::nullopt, "kind=pdf&name="},
      {"a%2Bb+c.pdf", "kind=pdf&name=a%2Bb%2Bc.pdf"},
      {"x&y.pdf", "kind=pdf&name=x"},
      {"x%26y.pdf", "kind=pdf&name=x%26y.pdf"},
      {std::string(300, 'z'), "kind=pdf&name=" + std::string(120, 'z')},
      {"caf\xC3\xA9.pdf", "kind=pdf&name="},  // not visible ASCII: as if absent
      {"bad%FF.pdf", "kind=pdf&name=bad%EF%BF%BD.pdf"},  // not UTF-8 once decoded: U+FFFD in its place
  };
  for (const auto& n : names_sent) {
    H headers = {{"x-kind", "pdf"}, {"x-type", "application/pdf"}};
    // No name means that the header is left out altogether, which is not the same as sending it
    // empty.
    if (n.name) headers.push_back({"x-name", *n.name});
    attach(headers, "%PDF");
    EXPECT_EQ(last_attachment_query(), n.query);
  }
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "%C3%A9";  // "é" 150 times
  attach(H{{"x-kind", "pdf"}, {"x-type", "application/pdf"}, {"x-name", long_name}}, "%PDF");
  // The limit counts decoded characters, not bytes or encoded text. Each "é" takes 6 characters
  // when encoded, so 120 of the 150 remain as 720 of the 900 characters.
  EXPECT_EQ(last_attachment_query(), "kind=pdf&name=" + long_name.substr(0, 120 * 6));

  // Every image type goes as an image.
  for (const char* type : {"image/jpeg", "image/webp", "image/heic"}) {
    const std::string r = attach(H{{"x-kind", "image"}, {"x-type", type}}, "x");
    EXPECT_TRUE(r.starts_with(R"({"status":200,)")) << type << " " << r;
  }
  // A success without a body still gives the UI an object to read: status 200 with "ok".
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-attachment", "status": 204})"));
  EXPECT_EQ(attach(png, "x"), R"({"status":200,"body":{"ok":true}})");
  // Only the error name is passed on; "retry" is dropped.
  fake.post("scripts", parse(R"({"path": "/v1/web-tutor-attachment", "status": 429, "json": {"error": "slow_down", "retry": 3}})"));
  EXPECT_EQ(attach(png, "x"), R"({"status":429,"body":{"error":"slow_down"}})");

  // Without a usable secret store nothing is checked further and nothing is sent.
  const std::size_t sent = fake.requests("/v1/web-tutor-attachment").size();
  states.slot.replace(std::make_shared<const AppContext>());
  EXPECT_EQ(attach(png, "x"), R"({"status":503,"body":{"error":"keychain_unavailable"}})");
  // This call would otherwise get 400 for its missing headers, so the 503 shows that the context
  // is looked at first.
  EXPECT_EQ(attach(std::nullopt, ""), R"({"status":503,"body":{"error":"keychain_unavailable"}})");
  EXPECT_EQ(fake.requests("/v1/web-tutor-attachment").size(), sent);
}

TEST(RemoteReply, BackendOutcomesBecomeReplies) {
  using account::AccountError;
  // An empty text stands for a response without a body and becomes a default JSON value, as parse
  // would fail on it.
  auto reply = [](std::uint16_t status, std::string_view body) {
    return json::write_json(remote_reply(account::ApiResponse{status, body.empty() ? json::value() : parse(body)}));
  };
  // Any of these 2xx statuses turns into 200, and the body is kept only when it is an object: the
  // 204 and the array below both become {"ok":true}.
  EXPECT_EQ(reply(201, R"({"id":"x"})"), R"({"status":200,"body":{"id":"x"}})");
  EXPECT_EQ(reply(204, ""), R"({"status":200,"body":{"ok":true}})");
  EXPECT_EQ(reply(200, "[1]"), R"({"status":200,"body":{"ok":true}})");
  // A failure keeps its status but only the "error" field of its body; with no body, as in the 502
  // below, the error is "failed".
  EXPECT_EQ(reply(422, R"({"error":"bad_title","field":"t"})"), R"({"status":422,"body":{"error":"bad_title"}})");
  EXPECT_EQ(reply(502, ""), R"({"status":502,"body":{"error":"failed"}})");
  // Account errors carry no backend response, so the status is made up here: 503 when offline, 401
  // when the session has ended, and 500 for a configuration error, whose text "x" is not shown.
  EXPECT_EQ(json::write_json(remote_reply(std::unexpected(AccountError::offline()))),
            R"({"status":503,"body":{"error":"offline"}})");
  EXPECT_EQ(json::write_json(remote_reply(std::unexpected(AccountError::session_ended()))),
            R"({"status":401,"body":{"error":"signed_out"}})");
  EXPECT_EQ(json::write_json(remote_reply(std::unexpected(AccountError::config("x")))),
            R"({"status":500,"body":{"error":"failed"}})");
}

}  // namespace
}  // namespace vexa::app
