// The narration requests: the readers of the index and ticket replies (tables), and the requests
// and the episode download against the fake backend (its signed storage links over TLS).
#include "vexa/account/narration.h"

#include "vexa/account/hosted_auth.h"
#include "vexa/account/session.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/testing/fake_backend.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace vexa::account {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// 64 lowercase hex digits, the form the ticket reader accepts; the malformed cases below alter it.
constexpr const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

json::value parse(std::string_view text) { return *json::parse_json(text); }

// A body that does not parse becomes a null value, so the cases can pass an empty string or HTML.
ApiResponse reply(std::uint16_t status, std::string_view body) {
  auto v = json::parse_json(body);
  return {status, v ? *v : json::value(nullptr)};
}

// Keeps "no answer" apart from an empty index, which prints as "[]". Every entry ends with a
// space, so one entry reads "[h 0:4200 ]", with an "s" after the duration when it is stale.
std::string describe(const AudioIndex& index) {
  if (!index) return "no answer";
  std::string out = "[";
  for (const auto& i : *index) out += i.handout_id + ":" + std::to_string(i.duration_ms) + (i.stale ? "s" : "") + " ";
  return out + "]";
}

TEST(NarrationReplies, IndexReplies) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* want;
  };
  // With status 200, anything but a boolean true in enabled means an empty index, even if items
  // are listed; enabled without an items array is no answer. In the long case two entries survive:
  // g1, whose extra url is ignored, and g2, written as an array with the largest signed 64-bit
  // duration. A numeric id, a duration that is zero, negative, fractional or one past that
  // maximum, a null stale and a short array each drop their own entry, not the index.
  const Case cases[] = {
      {404, R"({"enabled":true,"items":[]})", "no answer"},
      {500, R"({"enabled":true,"items":[]})", "no answer"},
      {200, "not json", "[]"},
      {200, R"({"enabled":false,"items":[["a","s",5]]})", "[]"},
      {200, R"({"enabled":"true","items":[]})", "[]"},
      {200, R"({"enabled":true})", "no answer"},
      {200, R"({"enabled":true,"items":null})", "no answer"},
      {200, R"({"enabled":true,"items":[]})", "[]"},
      {200,
       R"({"enabled":true,"items":[{"handoutId":"g1","sha256":"s","durationMs":5,"url":"x"},{"handoutId":5,"sha256":"s","durationMs":5},)"
       R"(["g2","s",9223372036854775807,true],{"handoutId":"z","sha256":"s","durationMs":0},{"handoutId":"n","sha256":"s","durationMs":-1},)"
       R"({"handoutId":"f","sha256":"s","durationMs":1.5},{"handoutId":"st","sha256":"s","durationMs":3,"stale":null},["short","s"],)"
       R"({"handoutId":"big","sha256":"s","durationMs":9223372036854775808}]})",
       "[g1:5 g2:9223372036854775807s ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(describe(parse_audio_index(reply(c.status, c.body))), c.want);
  }
}

TEST(NarrationReplies, TicketReplies) {
  // The size sits exactly on the accepted limit, 25 MiB or 26214400 bytes, and the source hash is
  // left out, which must read as empty.
  const std::string good = std::string(R"({"handoutId":"h 1","sha256":")") + kSha +
                           R"(","url":"https://s.test/a","bytes":26214400,"durationMs":4200,"cues":{"cues":[]},"stale":true})";
  auto t = read_audio_ticket(reply(200, good), "h 1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->bytes, 26'214'400u);
  EXPECT_EQ(t->source_doc_hash, "");

  // Swaps the first occurrence of a fragment in the good ticket. The fragment must occur in it:
  // otherwise find gives npos and replace throws.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string body = good;
    body.replace(body.find(from), from.size(), to);
    return body;
  };
  // Each entry but the last changes one thing in the good ticket, so a refusal points at that
  // rule: an uppercase digest digit, 63 digits, a size one past the limit. "1.0" is refused
  // although it is a whole number, since the size must be written as an integer. A ticket for
  // another handout is refused too.
  const std::string malformed[] = {
      with(kSha, std::string(kSha).replace(0, 1, "A")),
      with(kSha, std::string(kSha).substr(1)),
      with("26214400", "26214401"),
      with("26214400", "0"),
      with("26214400", "-5"),
      with("26214400", "1.0"),
      with("4200", "0"),
      with("4200", "-1"),
      with("4200", "2.5"),
      with(R"("cues":{"cues":[]})", R"("cues":[])"),
      with(R"("cues":{"cues":[]},)", ""),
      with("https://", "http://x"),
      with(R"("h 1")", R"("h 2")"),
      "[]",
  };
  for (const std::string& body : malformed) {
    SCOPED_TRACE(body);
    EXPECT_EQ(read_audio_ticket(reply(200, body), "h 1").error(), (TicketRefusal{TicketRefusal::Kind::message, "malformed"}));
  }
  using K = TicketRefusal::Kind;
  // A 404 means gone unless its body says no_audio, so an unreadable 404 body also counts as gone.
  EXPECT_EQ(read_audio_ticket(reply(404, R"({"error":"no_audio"})"), "h").error().kind, K::no_audio);
  EXPECT_EQ(read_audio_ticket(reply(404, R"({"error":"handout_gone"})"), "h").error().kind, K::gone);
  EXPECT_EQ(read_audio_ticket(reply(404, ""), "h").error().kind, K::gone);
  EXPECT_EQ(read_audio_ticket(reply(429, ""), "h").error().kind, K::busy);
  EXPECT_EQ(read_audio_ticket(reply(503, ""), "h").error().kind, K::busy);
  // The HTML body parses to null, which leaves the status to name the error; a readable code such
  // as device_revoked is passed on unchanged.
  EXPECT_EQ(read_audio_ticket(reply(500, "<html>"), "h").error(), (TicketRefusal{K::message, "http_500"}));
  EXPECT_EQ(read_audio_ticket(reply(409, R"({"error":"device_revoked"})"), "h").error(), (TicketRefusal{K::message, "device_revoked"}));
}

// Gives each test its own backend, seeded with one user, one exam and one narrated handout, and a
// context that holds a session but no device until pair() runs. Members are destroyed in reverse
// order, so the context goes before the credentials and the backend it was built from.
class NarrationRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    episode_ = std::string(1000, 'x');
    // The repeating alphabet exposes lost or swapped pieces: the pieces cut at 0, 400 and 800
    // start with a, k and u. Plain letters also need no escaping inside the JSON scripts.
    for (std::size_t i = 0; i < episode_.size(); ++i) episode_[i] = static_cast<char>('a' + i % 26);
    // The ids hold a space and an ampersand so that the requests have to encode them.
    fake.post("seed", parse(std::string(R"({"users": [{"id": ")") + kUser + R"(", "email": "a@x.test"}],
      "exams": [{"code": "NX", "id": "exam nx&1", "name": "NX"}],
      "narration": [{"handout_id": "h 0", "exam_code": "NX", "text": ")" + episode_ + R"(", "durationMs": 4200,
                     "cues": {"cues": [{"t": 1, "block": "b1"}]}}]})"));
    auto session = read_token_reply(fake.post("auth/session", parse(std::string(R"({"user_id": ")") + kUser + "\"}")), 0);
    ASSERT_TRUE(session);
    // The process id keeps test processes running side by side out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("vexa-narration-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto secrets = open_secret_store(dir, credentials, "vexa-narration-test");
    ASSERT_TRUE(secrets);
    net::ClientOptions o;
    o.user_agent = "VEXA-Desktop/9.9.9";
    o.ca_file = fake.ca_file();
    auto http = net::HttpClient::create(o);
    ASSERT_TRUE(http);
    EndpointSet endpoints{fake.api_base(), fake.auth_base(), fake.publishable_key(), kRedirectUrl,
                          fake.site_base() + "/auth/desktop", "9.9.9"};
    ctx = std::make_shared<AccountContext>(endpoints, *http, std::make_shared<const SecretStore>(std::move(*secrets)));
    // Installing the session as paired is not enough for the narration requests: until pair() has
    // run, a ticket request still ends in not_paired.
    ctx->install_session(*session, Access::paired(), std::nullopt);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Drives one coroutine to its end on the test's thread. restart() is needed because the previous
  // run() left the context stopped; get() hands over the result or rethrows what the coroutine
  // threw.
  template <typename T>
  T run(asio::awaitable<T> task) {
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    io.restart();
    io.run();
    return done.get();
  }

  void pair() { ASSERT_EQ(run(establish_session(*ctx)).access.state, Access::paired().state); }

  std::string episode_;
  vexa::testing::FakeBackend fake;
  testing::MemoryCredentialStore credentials;
  std::filesystem::path dir;
  std::shared_ptr<AccountContext> ctx;
  asio::io_context io;
};

TEST_F(NarrationRequests, IndexAndTicketNeedADeviceAndCarryThePlatform) {
  // Not registered: no request at all.
  EXPECT_EQ(describe(run(fetch_audio_index(*ctx, "exam nx&1"))), "no answer");
  EXPECT_EQ(run(fetch_audio_ticket(*ctx, "h 0", false)).error(), (TicketRefusal{TicketRefusal::Kind::message, "not_paired"}));
  EXPECT_TRUE(fake.requests("/v1/app-handout-audio-index").empty());

  pair();
  EXPECT_EQ(describe(run(fetch_audio_index(*ctx, "exam nx&1"))), "[h 0:4200 ]");
  const auto logged = fake.requests("/v1/app-handout-audio-index")[0].as_object();
  // The space becomes "+" and the ampersand "%26"; a bare "&" would end the exam value and start
  // another parameter.
  EXPECT_EQ(logged.at("target").as_string(), "/v1/app-handout-audio-index?exam=exam+nx%261");
  std::vector<std::string> names;
  for (const auto& h : logged.at("headers").as_array()) names.emplace_back(h.as_array()[0].as_string());
  // Names are compared with their order and letter case, so adding, renaming or moving a header
  // fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "authorization", "x-vexa-app-version",
                                             "x-vexa-platform", "x-vexa-device"}));

  // The true argument is what adds "&retry=1" to the target.
  auto ticket = run(fetch_audio_ticket(*ctx, "h 0", true));
  ASSERT_TRUE(ticket) << ticket.error().message;
  EXPECT_EQ(fake.requests("/v1/app-handout-audio")[0].as_object().at("target").as_string(),
            "/v1/app-handout-audio?id=h+0&retry=1");
  EXPECT_EQ(ticket->bytes, 1000u);
  EXPECT_EQ(json::write_json(ticket->cues), R"({"cues":[{"t":1,"block":"b1"}]})");
  // "h 9" was never seeded, so the backend does not know it.
  EXPECT_EQ(run(fetch_audio_ticket(*ctx, "h 9", false)).error().kind, TicketRefusal::Kind::gone);
}

TEST_F(NarrationRequests, DownloadReportsProgressAndFailsOnlyOnAStall) {
  pair();
  auto ticket = run(fetch_audio_ticket(*ctx, "h 0", false));
  ASSERT_TRUE(ticket);
  // Scripts are matched by path, so the link is cut from "/storage/" up to the query.
  const std::string path = ticket->url.substr(ticket->url.find("/storage/"), ticket->url.find('?') - ticket->url.find("/storage/"));

  // The whole episode, in pieces, with progress after each.
  fake.post("scripts", parse(R"({"path": ")" + path + R"(", "chunks": [{"text": ")" + episode_.substr(0, 400) +
                             R"("}, {"text": ")" + episode_.substr(400, 400) + R"("}, {"text": ")" + episode_.substr(800) + R"("}]})"));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto bytes = run(download_episode(*ctx, *ticket, [&](std::uint64_t r, std::uint64_t t) { progress.emplace_back(r, t); }));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), episode_);
  // The number of reports is left open; just the last must show 1000 of 1000. back() on an empty
  // list would be undefined, hence the ASSERT.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{1000, 1000}));

  // A slow transfer is not cut off while bytes keep coming: each piece arrives within the stall
  // limit, the whole takes longer than it.
  fake.post("scripts", parse(R"({"path": ")" + path + R"(", "chunks": [{"text": ")" + episode_.substr(0, 500) +
                             R"("}, {"text": ")" + episode_.substr(500, 250) + R"(", "delay_ms": 1000}, {"text": ")" +
                             episode_.substr(750) + R"(", "delay_ms": 1000}]})"));
  // The two delays add up to 2000 ms, past the 1800 ms limit, but each gap is about 1000 ms. The
  // empty callback shows that progress is optional.
  EXPECT_TRUE(run(download_episode(*ctx, *ticket, {}, 1800ms)));

  struct Case {
    const char* name;
    std::string script;
    DownloadFailure want;
  };
  const std::string p = R"({"path": ")" + path + R"(", )";
  // Status 400 and 403 blame the link, 404 and 410 the file, and other failures count as offline.
  // The ticket announces 1000 bytes: 999 received is an incomplete transfer, 1001 is too large.
  // The announced length of 26214401 is one past 25 MiB and comes with a single byte, so the
  // header has to trigger the refusal.
  const Case cases[] = {
      {"400", p + R"("status": 400, "text": "bad"})", DownloadFailure::link_refused},
      {"403", p + R"("status": 403, "text": "no"})", DownloadFailure::link_refused},
      {"404", p + R"("status": 404, "text": "none"})", DownloadFailure::unavailable},
      {"410", p + R"("status": 410, "text": "gone"})", DownloadFailure::unavailable},
      {"405", p + R"("status": 405, "text": "x"})", DownloadFailure::offline},
      {"500", p + R"("status": 500, "text": "x"})", DownloadFailure::offline},
      {"one byte short", p + R"("text": ")" + episode_.substr(1) + R"("})", DownloadFailure::offline},
      {"one byte more", p + R"("text": ")" + episode_ + R"(x"})", DownloadFailure::too_large},
      {"announced too large", p + R"("text": "x", "content_length": 26214401, "close": true})", DownloadFailure::too_large},
      {"a stall in the body", p + R"("chunks": [{"text": "abc"}, {"text": "d", "wait": "never"}]})", DownloadFailure::offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.post("scripts", parse(c.script));
    // The short stall limit lets the case whose second piece never comes end after about 300 ms.
    auto failed = run(download_episode(*ctx, *ticket, {}, 300ms));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.want);
  }
}

}  // namespace
}  // namespace vexa::account
