// The HTTP client against the fake backend: connection reuse, the exact request headers, the
// reply rules (body limit before reading, status kept when the body breaks, refused header
// values), streams with back-pressure, timeouts, TLS with the test CA and cancellation.
#include "vexa/net/http_client.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

namespace vexa::net {
namespace {

namespace asio = boost::asio;
using testing::FakeBackend;
using namespace std::chrono_literals;

// A runtime for the test: one thread running an io_context.
class Runner {
 public:
  // The guard must exist before the thread starts, or run() could find no work and return at once.
  Runner() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~Runner() {
    // stop() makes run() return even if tasks are still waiting; the join must follow, because
    // destroying a joinable std::thread ends the process and the thread still uses io_.
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    // Blocks the test's thread until the task is done. Calling it on the io_ thread would
    // deadlock, since that thread would wait for work only it can run.
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }
  asio::io_context& io() { return io_; }

 private:
  // Members are built in this order and destroyed in reverse: the guard needs io_, and the thread
  // needs both.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Takes the value without a check, so the text must be valid JSON.
json::value parse(std::string_view text) { return *json::parse_json(text); }

// Without a ca_file the option stays empty, which the TLS test uses for a client that does not
// know the test CA. The 30 s default leaves room for tests that are not about time; a single
// request can set its own timeout.
std::shared_ptr<HttpClient> make_client(std::optional<std::string> ca_file = std::nullopt,
                                        std::chrono::milliseconds timeout = 30s) {
  ClientOptions o;
  o.user_agent = "VEXA-Desktop/9.8.7";
  o.timeout = timeout;
  o.ca_file = std::move(ca_file);
  auto client = HttpClient::create(o);
  EXPECT_TRUE(client.has_value());
  return *client;
}

// Each logged header is a [name, value] array. Order, spelling and duplicates are kept, so
// comparing the result checks all of them.
std::vector<std::pair<std::string, std::string>> logged_headers(const json::value& entry) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : entry.as_object().at("headers").as_array()) {
    out.emplace_back(std::string(h.as_array()[0].as_string()), std::string(h.as_array()[1].as_string()));
  }
  return out;
}

// Each test gets its own backend and runner. The runner is declared last and so destroyed first:
// its thread has ended before the backend goes away. A test scripts the backend, sends through a
// client of its own, then looks at the reply and at the backend's log.
class HttpClientTest : public ::testing::Test {
 protected:
  void script(std::string_view json_text) { fake.post("scripts", parse(json_text)); }
  Request get(std::string path) {
    Request r;
    r.url = fake.api_base() + path;
    return r;
  }
  FakeBackend fake;
  Runner runner;
};

// One script answers the five GETs, which must travel over a single connection; the POST after
// them must not join it.
TEST_F(HttpClientTest, SequentialRequestsShareOneConnectionAndSendHeadersExactly) {
  script(R"({"path": "/t/item", "times": -1, "json": {"b": 1, "a": [true, null]}})");
  auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    Request r = get("/t/item?n=" + std::to_string(i));
    r.headers = {{"authorization", "Bearer tok"}, {"x-vexa-app-version", "9.8.7"}, {"x-vexa-platform", "windows"},
                 {"x-vexa-device", "dev-1"}};
    auto res = runner.run(client->send(std::move(r)));
    ASSERT_TRUE(res.has_value()) << res.error().detail;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"b":1,"a":[true,null]})");
    EXPECT_FALSE(res->body_error);
    EXPECT_EQ(res->header("Content-Type"), "application/json");
  }
  Request post = get("/t/item");
  post.method = "POST";
  post.headers = {{"authorization", "Bearer tok"}, {"x-vexa-app-version", "9.8.7"}, {"content-type", "application/json"}};
  post.body = R"({"k":"v"})";
  ASSERT_TRUE(runner.run(client->send(std::move(post))).has_value());

  json::array log = fake.requests("/t/item");
  ASSERT_EQ(log.size(), 6u);
  // Five equal connection ids collapse into one entry, so a size of 1 proves the reuse.
  std::set<std::int64_t> connections;
  for (std::size_t i = 0; i < 5; ++i) connections.insert(log[i].as_object().at("conn").to_number<std::int64_t>());
  EXPECT_EQ(connections.size(), 1u) << "keep-alive reuses the connection";
  EXPECT_FALSE(connections.contains(log[5].as_object().at("conn").to_number<std::int64_t>()))
      << "a POST opens its own";

  // The client writes Host and User-Agent first, then the caller's headers in the given order. The
  // comparison is of the whole list, so a header that libcurl adds by itself, such as Accept,
  // would fail it.
  const std::vector<std::pair<std::string, std::string>> wanted_get = {
      {"Host", "127.0.0.1:" + std::to_string(fake.api_port())}, {"User-Agent", "VEXA-Desktop/9.8.7"},
      {"authorization", "Bearer tok"}, {"x-vexa-app-version", "9.8.7"}, {"x-vexa-platform", "windows"},
      {"x-vexa-device", "dev-1"}};
  EXPECT_EQ(logged_headers(log[0]), wanted_get);
  // Content-Length comes last and is 9, the byte count of {"k":"v"}.
  const std::vector<std::pair<std::string, std::string>> wanted_post = {
      {"Host", "127.0.0.1:" + std::to_string(fake.api_port())}, {"User-Agent", "VEXA-Desktop/9.8.7"},
      {"authorization", "Bearer tok"}, {"x-vexa-app-version", "9.8.7"}, {"content-type", "application/json"},
      {"Content-Length", "9"}};
  EXPECT_EQ(logged_headers(log[5]), wanted_post);
  EXPECT_EQ(log[5].as_object().at("body").as_string(), R"({"k":"v"})");
}

// A kept-alive connection that closes before the reply's first byte: libcurl sends the request
// again on a fresh connection. The server may have carried the first copy out, so only requests
// that may repeat get that second copy; any other goes out on a connection of its own, once, and
// the call ends with an error.
TEST_F(HttpClientTest, ARequestThatMayNotRepeatReachesTheServerOnceWhenItsConnectionCloses) {
  struct Case {
    const char* what;
    const char* method;
    // When empty, the method decides: the cases below expect a GET to be repeated but not a POST
    // or PUT. A value overrides the method either way.
    std::optional<bool> repeatable;
    std::size_t copies;  // requests the server received
    bool answered;
  } cases[] = {
      {"a POST", "POST", std::nullopt, 1, false},
      {"a PUT", "PUT", std::nullopt, 1, false},
      {"a POST that only reads", "POST", true, 2, true},
      {"a GET", "GET", std::nullopt, 2, true},
      {"a GET that must not repeat", "GET", false, 1, false},
  };
  // One client for all cases, so that the connection left by /t/warm is there to be reused.
  auto client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A connection to reuse.
    ASSERT_TRUE(runner.run(client->send(get("/t/warm"))).has_value());
    const std::int64_t warm = fake.requests("/t/warm").back().as_object().at("conn").to_number<std::int64_t>();
    // The first copy meets the drop, and a second copy would meet the answer queued behind it. The
    // number of logged requests therefore tells whether the client sent again.
    script(R"({"path": "/t/once", "drop": true})");
    script(R"({"path": "/t/once", "json": {"ok": true}})");
    Request r = get("/t/once");
    r.method = c.method;
    if (std::string_view(c.method) != "GET") r.body = R"({"a":1})";
    r.repeatable = c.repeatable;
    auto res = runner.run(client->send(std::move(r)));
    json::array log = fake.requests("/t/once");
    EXPECT_EQ(log.size(), c.copies);
    if (c.answered) {
      ASSERT_TRUE(res.has_value());
      EXPECT_EQ(res->status, 200);
      // Without this check the case could pass on a fresh connection and say nothing about a kept
      // one that closes.
      EXPECT_EQ(log[0].as_object().at("conn").to_number<std::int64_t>(), warm) << "the kept connection was reused";
    } else {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().kind, NetError::Kind::connect);
      EXPECT_NE(log[0].as_object().at("conn").to_number<std::int64_t>(), warm) << "a connection of its own";
      // No second copy took the queued answer, so it is removed here; left in place, it could
      // answer the next case's first request instead of the drop.
      fake.control("DELETE", "scripts");
    }
    // The next case counts its copies from an empty log.
    fake.control("DELETE", "requests");
  }
}

// A problem with the body leaves the call successful, with the status kept and body_error set,
// while a bad header, in the reply or the request, fails the whole call.
TEST_F(HttpClientTest, RepliesAreCheckedBeforeAndWhileTheBodyIsRead) {
  auto client = make_client();
  // Here `limit` goes into max_body_bytes. An empty body_error means the body must read to its
  // end, and a null `body` means the text is not compared, as a broken body may hold any part of
  // what arrived.
  struct Case {
    const char* script;
    std::uint64_t limit;
    std::optional<NetError::Kind> body_error;
    const char* body;
  };
  // In numbers: the first case declares 5000000 bytes against 1000, the second sends 10 + 10
  // against 15 with no length to warn of it, and the third delivers 6 of 100.
  const Case cases[] = {
      // A declared length above the limit: nothing of the body is read.
      {R"({"path": "/t/c", "text": "0123456789", "content_length": 5000000})", 1000, NetError::Kind::too_large, ""},
      // A chunked body that grows past the limit.
      {R"({"path": "/t/c", "chunks": [{"text": "aaaaaaaaaa"}, {"text": "bbbbbbbbbb"}]})", 15, NetError::Kind::too_large,
       nullptr},
      // A body shorter than its Content-Length: cut short, the status stays.
      {R"({"path": "/t/c", "status": 502, "text": "<html>", "content_length": 100})", 1000, NetError::Kind::read, nullptr},
      // A body that ends when the connection closes.
      {R"({"path": "/t/c", "status": 204, "no_content_length": true})", 1000, std::nullopt, ""},
      {R"({"path": "/t/c", "text": "abc", "no_content_length": true})", 1000, std::nullopt, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    script(c.script);
    Request r = get("/t/c");
    r.max_body_bytes = c.limit;
    auto res = runner.run(client->send(std::move(r)));
    ASSERT_TRUE(res.has_value()) << res.error().detail;
    EXPECT_NE(res->status, 0);
    EXPECT_EQ(res->body_error.has_value(), c.body_error.has_value());
    if (c.body_error && res->body_error) {
      EXPECT_EQ(res->body_error->kind, *c.body_error) << res->body_error->detail;
    }
    if (c.body) {
      EXPECT_EQ(res->body, c.body);
    }
  }

  // Header values from a reply never carry a CR or LF, and folded lines are refused.
  for (const char* bad : {R"({"path": "/t/h", "headers": {"x-note": "a\rb"}, "text": "x"})",
                          R"({"path": "/t/h", "headers": {"x-note": "a\r\n folded"}, "text": "x"})",
                          R"({"path": "/t/h", "headers": {"x-note": "a\nb"}, "text": "x"})"}) {
    SCOPED_TRACE(bad);
    script(bad);
    auto res = runner.run(client->send(get("/t/h")));
    // Unlike a broken body, this leaves no Response at all, so not even the status is handed over.
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind, NetError::Kind::bad_reply) << res.error().detail;
  }
  // ...and a request header that could split the request line is never sent.
  Request r = get("/t/never");
  r.headers = {{"x-vexa-device", "a\r\nx-injected: 1"}};
  auto res = runner.run(client->send(std::move(r)));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, NetError::Kind::invalid_request);
  // The empty log shows that the refusal came before anything reached the server.
  EXPECT_TRUE(fake.requests("/t/never").empty());
}

TEST_F(HttpClientTest, TimeoutBeforeTheHeadFailsAndDuringTheBodyKeepsTheStatus) {
  auto client = make_client(std::nullopt, 30s);
  // The head is held at a gate that never opens.
  script(R"({"path": "/t/slow", "wait": "never"})");
  Request before = get("/t/slow");
  // Overrides the client's 30 s, so the test does not wait that long for a head that never comes.
  before.timeout = 400ms;
  auto res = runner.run(client->send(std::move(before)));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, NetError::Kind::timeout);

  // The head arrives at once; the rest of the body never does.
  script(R"({"path": "/t/body", "status": 200, "chunks": [{"text": "{\"par"}, {"text": "tial\"}", "wait": "never"}]})");
  Request during = get("/t/body");
  // Must be long enough for the head and first chunk to arrive; if it ran out before the head, the
  // call would fail as in the first half.
  during.timeout = 2s;
  res = runner.run(client->send(std::move(during)));
  ASSERT_TRUE(res.has_value()) << res.error().detail;
  EXPECT_EQ(res->status, 200);
  ASSERT_TRUE(res->body_error);
  EXPECT_EQ(res->body_error->kind, NetError::Kind::timeout);
}

// Both chunks wait at gates, so the test decides when each may leave the server and can tell the
// head's arrival from the body's.
TEST_F(HttpClientTest, StreamsHandOverTheHeadFirstThenEachPiece) {
  auto client = make_client();
  script(R"({"path": "/t/events", "headers": {"content-type": "text/event-stream"},
             "chunks": [{"text": "data: 1\n\n", "wait": "one"}, {"text": "data: 2\n\n", "wait": "two"}]})");
  Request r = get("/t/events");
  r.method = "POST";
  r.headers = {{"accept", "text/event-stream"}, {"content-type", "application/json"}};
  r.body = "{}";
  // Gate "one" is still closed here, so this returns only if the stream opens on the head alone.
  auto opened = runner.run(client->open_stream(std::move(r)));
  ASSERT_TRUE(opened.has_value()) << opened.error().detail;
  Stream stream = std::move(*opened);
  EXPECT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.header("Content-Type"), "text/event-stream");

  std::string seen;
  fake.post("gates/one/open", json::object{});
  auto piece = runner.run(stream.read());
  // Two layers: the outer one is empty on an error, the inner one at the normal end of the body.
  ASSERT_TRUE(piece.has_value() && piece->has_value());
  seen += **piece;
  fake.post("gates/two/open", json::object{});
  // Pieces need not match the server's chunks, so the test joins whatever arrives and compares the
  // total.
  for (;;) {
    piece = runner.run(stream.read());
    ASSERT_TRUE(piece.has_value()) << piece.error().detail;
    if (!*piece) break;
    seen += **piece;
  }
  EXPECT_EQ(seen, "data: 1\n\ndata: 2\n\n");
  auto again = runner.run(stream.read());
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value()) << "the end is answered again";
  const auto headers = logged_headers(fake.requests("/t/events")[0]);
  // Index 2, because Host and User-Agent come before the caller's headers.
  EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"accept", "text/event-stream"}));
}

TEST_F(HttpClientTest, ADroppedStreamClosesItsConnection) {
  auto client = make_client();
  script(R"({"path": "/t/drop", "chunks": [{"text": "a"}, {"text": "b", "wait": "never"}]})");
  {
    // The stream lives inside `held` and is destroyed at the end of this block, without having
    // been read.
    auto held = runner.run(client->open_stream(get("/t/drop")));
    ASSERT_TRUE(held.has_value());
    // Once the server waits at the gate, the reply is certainly unfinished when the stream is
    // dropped.
    ASSERT_TRUE(fake.wait(parse(R"({"gate_waiting": {"gate": "never", "count": 1}})")));
  }
  // The gate stays closed, so the server cannot finish the reply; the count falls to 0 because the
  // client closes the connection instead of keeping it for reuse.
  EXPECT_TRUE(fake.wait(parse(R"({"connections_open": 0})")));
}

TEST_F(HttpClientTest, CancellingTheAwaitingTaskAnswersAtOnceAndClosesTheConnection) {
  auto client = make_client();
  script(R"({"path": "/t/held", "wait": "held"})");
  // Declared before the task starts, as the signal must outlive the operation bound to its slot.
  asio::cancellation_signal signal;
  std::promise<std::expected<Response, NetError>> done;
  // The handler runs on the runner's thread and passes the result to the test through the promise.
  asio::co_spawn(runner.io(), client->send(get("/t/held")),
                 asio::bind_cancellation_slot(signal.slot(), [&done](std::exception_ptr, std::expected<Response, NetError> r) {
                   done.set_value(std::move(r));
                 }));
  // Cancelling before this point could hit a request that was never sent, and would not test one
  // in flight.
  ASSERT_TRUE(fake.wait(parse(R"({"gate_waiting": {"gate": "held", "count": 1}})")));
  // Posted, because a cancellation_signal is not thread-safe: it has to be emitted on the thread
  // that runs the task.
  asio::post(runner.io(), [&signal] { signal.emit(asio::cancellation_type::terminal); });
  // Gate "held" is never opened, so only the cancellation can end this wait.
  auto res = done.get_future().get();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, NetError::Kind::cancelled);
  EXPECT_TRUE(fake.wait(parse(R"({"connections_open": 0})")));
}

TEST_F(HttpClientTest, StoppingEndsTheThreadAndAnswersEveryRequestCancelled) {
  // The client stays alive (a parked task holds it), but once stopped its thread posts nothing
  // more: what was running ends cancelled, and so does any later request, at once.
  auto client = make_client();
  script(R"({"path": "/t/held", "wait": "held"})");
  // Not runner.run, which would block here: the test's thread has to go on and call stop() while
  // the request hangs.
  auto held = asio::co_spawn(runner.io(), client->send(get("/t/held")), asio::use_future);
  ASSERT_TRUE(fake.wait(parse(R"({"gate_waiting": {"gate": "held", "count": 1}})")));
  client->stop();
  auto res = held.get();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, NetError::Kind::cancelled);
  EXPECT_TRUE(fake.wait(parse(R"({"connections_open": 0})")));
  // This path is held at no gate, so the error comes from the stopped client and not from a slow
  // reply.
  auto later = runner.run(client->send(get("/__test/health")));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().kind, NetError::Kind::cancelled);
  // A second stop must return as well, with the thread already ended.
  client->stop();
}

TEST_F(HttpClientTest, TlsTrustsTheGivenCaOnlyAndConnectFailuresAreErrors) {
  Request r;
  r.url = fake.storage_base() + "/__test/health";
  auto trusted = make_client(fake.ca_file());
  // Passed without a move, since the second client sends the same request.
  auto res = runner.run(trusted->send(r));
  ASSERT_TRUE(res.has_value()) << res.error().detail;
  EXPECT_EQ(res->status, 200);

  // Same server, but the test CA is not among the certificates this client knows. The failed TLS
  // handshake is reported as a connect error, like the refused port below.
  auto system_only = make_client();
  res = runner.run(system_only->send(r));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, NetError::Kind::connect);

  Request closed;
  closed.url = "http://127.0.0.1:1/v1/app-config";
  res = runner.run(system_only->send(closed));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, NetError::Kind::connect);

  Request other;
  // libcurl can read file URLs itself, so the client has to refuse the scheme before libcurl sees
  // it.
  other.url = "file:///etc/passwd";
  res = runner.run(system_only->send(other));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, NetError::Kind::invalid_request);
}

}  // namespace
}  // namespace vexa::net
