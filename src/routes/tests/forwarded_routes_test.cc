// Routes the backend answers, through the real dispatcher, the account's backend client and the
// fake backend: the reply mapping, credits, the tutor calls, diagrams, delete-account and guided
// quizzes (with their picture links pointed at the installed assets).
#include "forwarded.h"

#include "bundle_gen/bundle_gen.h"
#include "vexa/account/account_files.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/testing/memory_credential_store.h"
#include "vexa/app_account/open_account.h"
#include "vexa/base/base64.h"
#include "vexa/content/content_store.h"
#include "vexa/content/importer.h"
#include "vexa/content/version_store.h"
#include "vexa/quiz/guided.h"
#include "vexa/routes/dispatcher.h"
#include "vexa/store/row_store.h"
#include "vexa/testing/fake_backend.h"
#include "vexa/routes/testing/backend_routes.h"
#include "vexa/tutor/storage/conversations.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace vexa::routes {
namespace {

namespace asio = boost::asio;

// The account the tests act as. Revoking it at the fake backend turns later calls into 401, and
// its id also names the account's folder, its key file and its entries in the content store.
constexpr const char* kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kQuiz = "5a1e0000-0000-4000-8000-00000000000a";

// Throws instead of using a test assertion because it has to return a value; a mistyped literal
// then fails the test with the text in the message.
json::value parse(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v) throw std::runtime_error("bad test JSON: " + std::string(text));
  return *v;
}

// Replies and bodies are compared as written text, so these tests check the order of members as
// well as their values.
std::string text(const json::value& v) { return json::write_json(v); }

class ForwardedRoutes : public testing::BackendRoutes {
 protected:
  // A second account that is only planted on disk and never signed in. Whatever a deletion touches
  // of it is a deletion reaching too far.
  static constexpr const char* kOther = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

  // The balance is fractional on purpose: CreditsAreAWholeNonNegativeBalance expects 12 from it,
  // which shows that the fraction is dropped and not rounded to 13.
  void SetUp() override { start("vexa-forwarded-", R"("credits": 12.9)"); }

  // What the content store keeps of this account and of another one: handout documents,
  // narration files, a shared episode and each one's versions in use.
  std::filesystem::path plant_content() {
    // The lambda reads parts_.content when it is called and holds no copy of the pointer, so after
    // a later open() the routes get the store that is current then.
    deps_.content_store = [this] { return std::shared_ptr<const content::ContentStore>(parts_.content); };
    const std::filesystem::path root = parts_.content->root();
    auto key = parts_.content->content_key();  // first: a new key empties the store
    EXPECT_TRUE(key);
    if (!key) return root;
    // Both accounts get the same layout under the same exam, so a removal has to select by account
    // id. The files hold placeholder text, since the tests look only at whether they exist.
    for (const std::string& user : {std::string(kUser), std::string(kOther)}) {
      std::filesystem::create_directories(root / "EX1/handouts/docs" / user);
      std::ofstream(root / "EX1/handouts/docs" / user / "h1.json") << "sealed";
      std::filesystem::create_directories(root / "EX1/handouts/audio" / user);
      std::ofstream(root / "EX1/handouts/audio" / user / "index.json") << "sealed";
    }
    // The shared episode lies directly in the audio folder, beside the accounts' own folders.
    // Clearing the whole audio folder instead of one account's subfolder would take it along and
    // fail expect_only_others_content.
    std::ofstream(root / "EX1/handouts/audio" / (std::string(64, 'a') + ".opus")) << "episode";
    const content::VersionStore versions = content::open_version_store(root, *key);
    // The accounts use different versions of the same exam, 1 and 2, so the record has one entry
    // per account and dropping this account's entry must leave the other one in place.
    EXPECT_TRUE(content::record_versions_in_use(versions, kUser, {{"EX1", 1}}));
    EXPECT_TRUE(content::record_versions_in_use(versions, kOther, {{"EX1", 2}}));
    return root;
  }
  // Of the planted content, this account's is gone and the other account's and the shared episode
  // stay.
  void expect_only_others_content(const std::filesystem::path& root) {
    // Looks for the account's folder itself and not for the file in it, so an emptied folder left
    // behind, with the account's id as its name, counts as a failure too.
    EXPECT_FALSE(std::filesystem::exists(root / "EX1/handouts/docs" / kUser)) << "its handout documents";
    EXPECT_FALSE(std::filesystem::exists(root / "EX1/handouts/audio" / kUser)) << "its narration files";
    EXPECT_TRUE(std::filesystem::exists(root / "EX1/handouts/docs" / kOther / "h1.json"));
    EXPECT_TRUE(std::filesystem::exists(root / "EX1/handouts/audio" / kOther / "index.json"));
    EXPECT_TRUE(std::filesystem::exists(root / "EX1/handouts/audio" / (std::string(64, 'a') + ".opus")));
    auto key = parts_.content->content_key();
    // In a helper, a failed ASSERT returns from the helper only; the calling test goes on after
    // it.
    ASSERT_TRUE(key);
    const content::VersionsInUse in_use = content::load_versions_in_use(content::open_version_store(root, *key));
    // One entry, and it belongs to the other account: together the two checks prove that this
    // account's entry is gone.
    EXPECT_EQ(in_use.size(), 1u);
    EXPECT_TRUE(in_use.contains(kOther)) << "only the other account's versions are still in use";
  }
  // Builds the path of the sealed key file so that tests can look at the disk directly. Asking the
  // secret store through load_or_create_key would create a missing key and so hide its deletion.
  std::filesystem::path db_key(std::string_view id) const {
    return dir_ / "secrets" / (account::database_key_name(id) + ".sealed");
  }
  // The record of removals still to finish, as it is on disk ("" when there is none).
  std::string removal_record() const {
    // A file that cannot be opened yields no characters, so a missing record reads as the empty
    // string. Tests compare the exact bytes, for instance {"accounts":["<id>"]} with no spaces.
    std::ifstream in(dir_ / "deleted-accounts.json");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// The general reply mapping. A 2xx answer with a JSON object passes its body on under status 200,
// so a 201 becomes 200; a 2xx answer with no body or with an array becomes {"ok":true}. A failure
// keeps its status and passes on only an "error" that is a string: with {"error": 5}, no body or
// an HTML page the reply says "failed".
TEST_F(ForwardedRoutes, BackendOutcomesMapToReplies) {
  struct Case {
    const char* script;
    const char* reply;
  } cases[] = {
      {R"({"path": "/v1/announcements", "status": 204})", R"({"status":200,"body":{"ok":true}})"},
      {R"({"path": "/v1/announcements", "status": 201, "json": {"b": 1, "a": [2]}})", R"({"status":200,"body":{"b":1,"a":[2]}})"},
      {R"({"path": "/v1/announcements", "json": [1, 2]})", R"({"status":200,"body":{"ok":true}})"},
      {R"({"path": "/v1/announcements", "status": 422, "json": {"error": "too_long"}})", R"({"status":422,"body":{"error":"too_long"}})"},
      {R"({"path": "/v1/announcements", "status": 422, "json": {"error": 5}})", R"({"status":422,"body":{"error":"failed"}})"},
      {R"({"path": "/v1/announcements", "status": 422})", R"({"status":422,"body":{"error":"failed"}})"},
      {R"({"path": "/v1/announcements", "status": 502, "headers": {"content-type": "text/html"}, "text": "<html>bad gateway</html>"})",
       R"({"status":502,"body":{"error":"failed"}})"},
  };
  for (const Case& c : cases) {
    script(c.script);
    EXPECT_EQ(call_text("local/announcements"), c.reply) << c.script;
  }
  // A scripted answer serves one request. With the scripts used up, the fake answers by itself
  // again, here with an empty list.
  EXPECT_EQ(call_text("local/announcements"), R"({"status":200,"body":{"announcements":[]}})");

  // The session ended at the backend's sign-in service: signed out. No backend at all: offline.
  fake_.post("auth/revoke", parse(std::string(R"({"user_id": ")") + kUser + "\"}"));
  EXPECT_EQ(call("local/announcements").status, 401);
  // Port 1 on the loopback address stands in for a backend that cannot be reached. The reply then
  // is 503 "offline", which callers can tell from the 401 of an ended session.
  open("http://127.0.0.1:1");
  EXPECT_EQ(call_text("local/announcements"), R"({"status":503,"body":{"error":"offline"}})");
}

TEST_F(ForwardedRoutes, CreditsAreAWholeNonNegativeBalance) {
  EXPECT_EQ(call_text("local/credits"), R"({"status":200,"body":{"balance":12}})");
  // The edges of the conversion, without a backend. Missing, negative or non-number balances and a
  // body that is no object give 0, and 0.999 is cut to 0. Numbers above the range of a signed
  // 64-bit integer stop at INT64_MAX: 1e300, and also 18446744073709551615, which is 2^64 - 1 and
  // fits only an unsigned integer. Casting either one directly would not give a usable balance.
  for (auto [body, balance] : std::initializer_list<std::pair<const char*, std::int64_t>>{
           {R"({"balance": -3})", 0}, {R"({"currency": "x"})", 0}, {R"({"balance": "7"})", 0}, {"[]", 0},
           {R"({"balance": 1240})", 1240}, {R"({"balance": 0.999})", 0}, {R"({"balance": 1e300})", INT64_MAX},
           {R"({"balance": 18446744073709551615})", INT64_MAX}, {R"({"balance": -1e300})", 0}}) {
    EXPECT_EQ(credits_balance(parse(body)), balance) << body;
  }
  // The reply is rebuilt from the balance alone: "currency" and "extra" do not reach the caller,
  // and 3.5 becomes 3.
  script(R"({"path": "/v1/ai-credits", "json": {"balance": 3.5, "currency": "credits", "extra": true}})");
  EXPECT_EQ(call_text("local/credits"), R"({"status":200,"body":{"balance":3}})");
  script(R"({"path": "/v1/ai-credits", "status": 429, "json": {"error": "slow_down"}})");
  EXPECT_EQ(call_text("local/credits"), R"({"status":429,"body":{"error":"slow_down"}})");
}

// A saved setting goes out with one background sync run that the reply does not wait for; a
// refused one starts none.
TEST_F(ForwardedRoutes, ASavedSettingStartsOneBackgroundSync) {
  // "blue" is not an accepted theme, so the route answers 400 and the counter checked next must
  // still be at zero.
  EXPECT_EQ(call("/api/vexa/settings", R"({"fields": {"theme": "blue"}})").status, 400);
  EXPECT_EQ(sync_requests_.load(), 0);
  EXPECT_EQ(call_text("/api/vexa/settings", R"({"fields": {"theme": "dark"}})"), R"({"status":200,"body":{"ok":true}})");
  // Two counters tell two kinds of sync apart. sync_requests_ counts background runs that were
  // asked for, sync_runs_ counts runs that a route starts and waits for. Saving a setting may move
  // only the first; the tutor operation below may move only the second.
  EXPECT_EQ(sync_requests_.load(), 1);
  EXPECT_EQ(sync_runs_.load(), 0);
  // A save the store refuses (a full disk) answers "failed" and sends nothing out.
  auto store = parts_.store->account_store(kUser);
  ASSERT_TRUE(store);
  // The triggers make each insert or update on the table fail inside SQLite, which imitates a full
  // disk without filling one. Both are needed because the test does not fix whether a save writes
  // its row by insert or by update.
  ASSERT_TRUE(store::run_store_job(*store, [](store::Connection& c) {
    return c.exec(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON rows BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON rows BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  }));
  EXPECT_EQ(call_text("/api/vexa/settings", R"({"fields": {"theme": "light"}})"),
            R"({"status":500,"body":{"error":"failed"}})");
  // Still one, from the save that worked: the sync is asked for only after the store has accepted
  // the write, so a failed save does not announce a change that is not there.
  EXPECT_EQ(sync_requests_.load(), 1);
}

TEST_F(ForwardedRoutes, TutorCallsForwardTheirMembersInOrder) {
  // The operation: listed members that are present and not null, in the list's order.
  EXPECT_EQ(call_text("/api/vexa/tutor/op", R"({"title": "BP", "op": "rename", "id": null, "other": 1})"),
            R"({"status":200,"body":{"ok":true}})");
  // The request had "title" before "op", a null "id" and an unlisted "other". The body sent is
  // rebuilt from the list, so the order is the list's and the last two are gone.
  EXPECT_EQ(fake_.requests("/v1/web-tutor-op").back().as_object().at("body").as_string(), R"({"op":"rename","title":"BP"})");
  // The run waits for a running cycle instead of being skipped: the backend's changed rows must
  // come down even when a cycle started before the change.
  EXPECT_EQ(sync_runs_.load(), 1) << "a successful operation asks for one sync run";
  EXPECT_EQ(sync_requests_.load(), 0) << "never the run that is skipped while another one runs";
  EXPECT_EQ(call("/api/vexa/tutor/op", R"({"op": "explode"})").status, 400);
  EXPECT_EQ(sync_runs_.load(), 1) << "a refused operation asks for none";
  // The same members in roughly the reverse order. "starred": false must survive: only null and
  // missing members are dropped, so a test for truth in place of null would lose the request to
  // remove a star.
  call("/api/vexa/tutor/op", R"({"ids": ["a"], "starred": false, "title": "T", "id": "i", "op": "star"})");
  EXPECT_EQ(fake_.requests("/v1/web-tutor-op").back().as_object().at("body").as_string(),
            R"({"op":"star","id":"i","ids":["a"],"starred":false,"title":"T"})");

  // The quiz call has a list of its own: conversationId, toolCallId, exam. "x" is not on it and is
  // left out, and the backend's object comes back unchanged.
  script(R"({"path": "/v1/web-tutor-quiz", "json": {"status": "empty"}})");
  EXPECT_EQ(call_text("/api/vexa/tutor/quiz", R"({"exam": "e", "x": 1, "toolCallId": "c", "conversationId": "k"})"),
            R"({"status":200,"body":{"status":"empty"}})");
  EXPECT_EQ(fake_.requests("/v1/web-tutor-quiz").back().as_object().at("body").as_string(),
            R"({"conversationId":"k","toolCallId":"c","exam":"e"})");

  // The conversation: a non-UUID id never reaches the backend; the active exam goes along when
  // it is a UUID.
  EXPECT_EQ(call_text("/api/vexa/tutor/thread", R"({"id": "not-a-uuid"})"), R"({"status":404,"body":{"error":"not_found"}})");
  // The 404 for the malformed id was made locally; without this count it would look the same as a
  // 404 from the backend.
  EXPECT_EQ(count("/v1/web-tutor-conversation"), 0u);
  const std::string conv = "6b1f0000-0000-4000-8000-000000000001";
  EXPECT_EQ(call("local/tutor/conversation", R"({"id": ")" + conv + "\"}").status, 404);
  auto store = parts_.store->account_store(kUser);
  ASSERT_TRUE(store);
  // The active exam is a device setting in the account's local store. It is written directly here,
  // so the next call has to read it from there and append it to the query after the id.
  auto set = store::run_store_job(*store, [](store::Connection& c) {
    return store::set_device_setting(c, "activeExamId", "7d2a0000-0000-4000-8000-000000000002");
  });
  ASSERT_TRUE(set);
  call("/api/vexa/tutor/thread", R"({"id": ")" + conv + "\"}");
  // Only the recorded query matters here. The fake keeps the request whatever it answered, so the
  // status of the call above is not checked.
  EXPECT_EQ(fake_.requests("/v1/web-tutor-conversation").back().as_object().at("query").as_string(),
            "id=" + conv + "&exam=7d2a0000-0000-4000-8000-000000000002");
}

TEST_F(ForwardedRoutes, DiagramsComeBackAsPngDataUrls) {
  // The code is checked trimmed but sent exactly as received.
  RouteReply png = call("/api/vexa/tutor/diagram", R"({"code": "  graph TD; A-->B \n"})");
  ASSERT_EQ(png.status, 200) << text(png.body);
  const std::string src(png.body.as_object().at("src").as_string());
  ASSERT_TRUE(src.starts_with("data:image/png;base64,"));
  // 22 is the length of "data:image/png;base64,", so only the encoded picture is decoded.
  auto bytes = base::base64_decode(std::string_view(src).substr(22));
  ASSERT_TRUE(bytes);
  // The eight bytes every PNG starts with. They contain no zero byte, so comparing with a plain
  // string literal covers all of them.
  EXPECT_TRUE(bytes->starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(fake_.requests("/v1/web-tutor-diagram").back().as_object().at("body").as_string(), R"({"code":"  graph TD; A-->B \n"})");

  const std::string png_b64 = base::base64_encode(*bytes);
  std::string almost = *bytes;  // the signature's last byte changed: not a PNG
  // Index 7 is the last of the eight signature bytes, so a check that looked only at the start,
  // such as the letters PNG, would let this picture through.
  almost[7] = 'x';
  // A null reply means that the picture is accepted and only status 200 is checked. Acceptance
  // needs three things at once: status exactly 200 (a 201 is refused), a content type of
  // image/png, with parameters allowed, and the full PNG signature. A failure of any of them gives
  // 502 "render_failed", and so does a backend 500. A 401 is kept apart as "signed_out", so the
  // caller can ask for a sign-in instead of showing a broken diagram.
  struct Case {
    std::string script;
    const char* reply;
  } cases[] = {
      {R"({"path": "/v1/web-tutor-diagram", "headers": {"content-type": "image/png; x=1"}, "b64": ")" + png_b64 + "\"}",
       nullptr},
      {R"({"path": "/v1/web-tutor-diagram", "headers": {"content-type": "image/jpeg"}, "b64": ")" + png_b64 + "\"}",
       R"({"status":502,"body":{"error":"render_failed"}})"},
      // A type holding a tab is kept; one holding a byte past visible ASCII counts as no type at all.
      {R"({"path": "/v1/web-tutor-diagram", "headers": {"content-type": "image/png;\tx=1"}, "b64": ")" + png_b64 + "\"}",
       nullptr},
      {R"({"path": "/v1/web-tutor-diagram", "headers": {"content-type": "image/png; x=\u00e9"}, "b64": ")" + png_b64 + "\"}",
       R"({"status":502,"body":{"error":"render_failed"}})"},
      {R"({"path": "/v1/web-tutor-diagram", "headers": {"content-type": "image/png"}, "text": "GIF89a..."})",
       R"({"status":502,"body":{"error":"render_failed"}})"},
      {R"({"path": "/v1/web-tutor-diagram", "headers": {"content-type": "image/png"}, "b64": ")" +
           base::base64_encode(almost) + "\"}",
       R"({"status":502,"body":{"error":"render_failed"}})"},
      {R"({"path": "/v1/web-tutor-diagram", "status": 500, "headers": {"content-type": "image/png"}, "b64": ")" + png_b64 + "\"}",
       R"({"status":502,"body":{"error":"render_failed"}})"},
      {R"({"path": "/v1/web-tutor-diagram", "status": 201, "headers": {"content-type": "image/png"}, "b64": ")" + png_b64 + "\"}",
       R"({"status":502,"body":{"error":"render_failed"}})"},
      {R"({"path": "/v1/web-tutor-diagram", "status": 401, "json": {"error": "unauthorized"}})",
       R"({"status":401,"body":{"error":"signed_out"}})"},
  };
  for (const Case& c : cases) {
    script(c.script);
    RouteReply r = call("/api/vexa/tutor/diagram", R"({"code": "x"})");
    if (c.reply == nullptr) {
      EXPECT_EQ(r.status, 200) << c.script;
    } else {
      EXPECT_EQ(write_reply(r), c.reply) << c.script;
    }
  }
  // Blank or missing code: refused before any request.
  const std::size_t before = count("/v1/web-tutor-diagram");
  for (const char* body : {R"({"code": " \t\n "})", R"({"code": 5})", "{}"}) {
    EXPECT_EQ(call_text("/api/vexa/tutor/diagram", body), R"({"status":400,"body":{"error":"invalid_body"}})") << body;
  }
  // One character over the limit of 40,960. The case after it reaches the same 40,961 with one
  // blank and 40,960 letters; measuring the trimmed code would wrongly accept it.
  EXPECT_EQ(call_text("/api/vexa/tutor/diagram", R"({"code": ")" + std::string(40'961, 'x') + "\"}"),
            R"({"status":400,"body":{"error":"invalid_body"}})");
  // The limit counts the code as received: blanks around it count too.
  EXPECT_EQ(call_text("/api/vexa/tutor/diagram", R"({"code": " )" + std::string(40'960, 'x') + "\"}"),
            R"({"status":400,"body":{"error":"invalid_body"}})");
  EXPECT_EQ(count("/v1/web-tutor-diagram"), before);
  // Exactly 40,960 characters still pass, which fixes the limit as inclusive.
  EXPECT_EQ(call("/api/vexa/tutor/diagram", R"({"code": ")" + std::string(40'960, 'x') + "\"}").status, 200);

  // No backend at all: offline. The session ended while the app was away: the token renewal is
  // refused, so the diagram is signed out and nothing is sent.
  open("http://127.0.0.1:1");
  EXPECT_EQ(call_text("/api/vexa/tutor/diagram", R"({"code": "x"})"), R"({"status":503,"body":{"error":"offline"}})");
  open(fake_.api_base());
  const std::size_t sent = count("/v1/web-tutor-diagram");
  fake_.post("auth/revoke", parse(std::string(R"({"user_id": ")") + kUser + "\"}"));
  // The clock the routes see, in milliseconds. It is set from the system clock plus 24 * 3,600,000
  // ms, one day, rather than moved on from its old value. The access token now looks expired, so a
  // renewal is tried before the diagram is sent, and the revoked session makes that renewal fail.
  now_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
         24 * 3'600'000;  // past the token's expiry by the fake's clock
  EXPECT_EQ(call_text("/api/vexa/tutor/diagram", R"({"code": "x"})"), R"({"status":401,"body":{"error":"signed_out"}})");
  EXPECT_EQ(count("/v1/web-tutor-diagram"), sent);
}

// Sets or clears the immutable flag of a folder; false where the file system has none.
bool set_immutable(const std::filesystem::path& p, bool on) {
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // The flags are read first and only one bit is changed, because the set call replaces the
    // whole set and would otherwise clear the folder's other attributes.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// The conditions are tested in the order a request meets them: the exact confirmation word, a
// recent sign-in, a backend that can be reached, and a 2xx from it. Only after all four may
// anything local go, and then the folder, the key, the content and the sign-in all go.
TEST_F(ForwardedRoutes, DeleteAccountNeedsConfirmationAFreshSignInAndTheBackend) {
  ASSERT_EQ(call("local/announcements").status, 200);  // opens the account's database
  ASSERT_TRUE(std::filesystem::exists(account_folder() / "vexa.db"));

  // The word is compared exactly, so a capital letter is enough to refuse it.
  EXPECT_EQ(call_text("/api/vexa/delete-account", R"({"confirm": "Confirm"})"), R"({"status":400,"body":{"error":"invalid_body"}})");
  EXPECT_EQ(call_text("/api/vexa/delete-account", "{}"), R"({"status":400,"body":{"error":"invalid_body"}})");
  // Moves the clock on by 11 minutes, 660,000 ms, which makes the sign-in too old for a deletion.
  // The session itself still holds; the route asks for a new sign-in and does not contact the
  // backend.
  now_ += 11 * 60'000;
  EXPECT_EQ(call_text("/api/vexa/delete-account", R"({"confirm": "confirm"})"), R"({"status":403,"body":{"error":"reauth_required"}})");
  EXPECT_EQ(count("/v1/delete-account"), 0u);

  open("http://127.0.0.1:1");  // signed in just now, no backend
  EXPECT_EQ(call_text("/api/vexa/delete-account", R"({"confirm": "confirm"})"), R"({"status":503,"body":{"error":"offline"}})");
  EXPECT_TRUE(std::filesystem::exists(account_folder() / "vexa.db")) << "nothing local changes";
  // 503 and not 401: the route still has an account to call for and fails only at the connection.
  EXPECT_EQ(call("local/announcements").status, 503) << "still signed in";
  EXPECT_EQ(removal_record(), "");

  open(fake_.api_base());
  // Planted after open(), because the helper writes through the content store in parts_, which has
  // to be the one of the current start.
  const std::filesystem::path content_root = plant_content();
  ASSERT_TRUE(std::filesystem::exists(db_key(kUser)));
  // The backend refuses the deletion or fails it, or its answer is lost:
  // without a 2xx nothing of the account here goes, it stays signed in, nothing is noted for a later
  // start, and the reply names what happened. Also when a deletion the backend accepted is on the
  // record already (its removal not finished): a failed call changes nothing of it.
  const std::string deleted = std::string(R"({"accounts":[")") + kUser + R"("]})";
  // The status is passed on as it came, with the backend's "error" when that is a string and
  // "failed" otherwise. The redirect is not followed and comes back as 302; following it could
  // turn a refusal into some other page's 200. A dropped connection reads as 503 "offline",
  // because nobody here can know whether the backend acted.
  struct Refusal {
    const char* script;
    const char* reply;
  } refusals[] = {
      {R"({"path": "/v1/delete-account", "status": 400, "json": {"error": "invalid_body"}})", R"({"status":400,"body":{"error":"invalid_body"}})"},
      {R"({"path": "/v1/delete-account", "status": 403, "json": {"error": "reauth_required"}})", R"({"status":403,"body":{"error":"reauth_required"}})"},
      {R"({"path": "/v1/delete-account", "status": 409, "json": {"error": 7}})", R"({"status":409,"body":{"error":"failed"}})"},
      {R"({"path": "/v1/delete-account", "status": 401, "json": {"error": "unauthorized"}})", R"({"status":401,"body":{"error":"unauthorized"}})"},
      {R"({"path": "/v1/delete-account", "status": 500, "json": {"error": "boom"}})", R"({"status":500,"body":{"error":"boom"}})"},
      {R"({"path": "/v1/delete-account", "status": 503, "headers": {"content-type": "text/html"}, "text": "<html>down</html>"})",
       R"({"status":503,"body":{"error":"failed"}})"},
      {R"({"path": "/v1/delete-account", "status": 302, "headers": {"location": "/v1/elsewhere"}})", R"({"status":302,"body":{"error":"failed"}})"},
      // The connection closes before a byte of the answer (the black-box suite has the backend act
      // first).
      {R"({"path": "/v1/delete-account", "drop": true})", R"({"status":503,"body":{"error":"offline"}})"},
  };
  for (const Refusal& r : refusals) {
    for (const bool on_record : {false, true}) {
      // Each round sets the record up anew, since the round before may have left one: first
      // absent, then present with this account in it.
      std::filesystem::remove(dir_ / "deleted-accounts.json");
      if (on_record) std::ofstream(dir_ / "deleted-accounts.json") << deleted;
      script(r.script);
      EXPECT_EQ(call_text("/api/vexa/delete-account", R"({"confirm": "confirm"})"), r.reply) << r.script;
      EXPECT_TRUE(std::filesystem::exists(account_folder() / "vexa.db")) << r.script;
      EXPECT_TRUE(std::filesystem::exists(db_key(kUser))) << r.script;
      EXPECT_TRUE(std::filesystem::exists(content_root / "EX1/handouts/docs" / kUser / "h1.json")) << r.script;
      EXPECT_EQ(removal_record(), on_record ? deleted : "") << on_record << " " << r.script;
      EXPECT_TRUE(parts_.account->snapshot().user.has_value()) << "still signed in: " << r.script;
    }
  }
  // The last round ended with a record on disk. Without this the real deletion below would not
  // start from a state with nothing noted.
  std::filesystem::remove(dir_ / "deleted-accounts.json");
  // Eight refusals, each run with and without a record, make 16 requests. The dropped one is the
  // delicate case: its script is used up by the first request, so an automatic second try would
  // reach the fake's own handler and delete the account.
  EXPECT_EQ(count("/v1/delete-account"), 2 * std::size(refusals)) << "each asked once, none retried into the real deletion";
  // No script is left, so the fake deletes the account for real. The reply has no "localFiles"
  // member, which appears only when something had to stay on disk.
  EXPECT_EQ(call_text("/api/vexa/delete-account", R"({"confirm": "confirm"})"), R"({"status":200,"body":{"ok":true}})");
  EXPECT_FALSE(std::filesystem::exists(account_folder()));
  EXPECT_FALSE(std::filesystem::exists(db_key(kUser))) << "the database's key goes with it";
  expect_only_others_content(content_root);
  EXPECT_EQ(removal_record(), "") << "nothing is left to finish";
  EXPECT_EQ(call_text("local/announcements"), R"({"status":401,"body":{"error":"signed_out"}})");
  EXPECT_FALSE(parts_.account->snapshot().user.has_value());
  // Asks the fake for its state, because the 200 alone would not show that the deletion had
  // happened on the other side.
  const json::value state = fake_.get("state");
  for (const json::value& user : state.as_object().at("users").as_array()) {
    EXPECT_NE(user.as_object().at("id").as_string(), kUser) << "the backend deleted the account";
  }
}

// Keeps the entries of a folder from being removed (or added) while it lives: the immutable flag
// where the file system has one, else a folder without write permission (which holds for any
// user but root).
class Stuck {
 public:
  // The immutable flag is tried first because it also binds root. Taking away the write permission
  // is the fallback, and its error is ignored since the probe below finds out whether either way
  // worked.
  explicit Stuck(std::filesystem::path folder) : folder_(std::move(folder)) {
    immutable_ = set_immutable(folder_, true);
    if (!immutable_) {
      std::error_code ec;
      std::filesystem::permissions(folder_, kWrite, std::filesystem::perm_options::remove, ec);
    }
    const std::filesystem::path probe = folder_ / ".probe";
    // The probe decides by experiment: if a file can still be created, the folder is not held. The
    // temporary stream closes at the end of the statement, and the probe file is then removed so
    // that it does not remain among the entries under test.
    held_ = !std::ofstream(probe).is_open();
    if (!held_) std::filesystem::remove(probe);
  }
  ~Stuck() { release(); }
  // What the probe found at construction. Tests must ask this before relying on the folder and
  // skip themselves when it is false, for instance as root on a file system without the flag.
  bool held() const { return held_; }
  // Undoes both ways of holding the folder. Clearing immutable_ lets the destructor run after an
  // explicit release without touching the flag a second time.
  void release() {
    if (immutable_) set_immutable(folder_, false);
    std::error_code ec;
    std::filesystem::permissions(folder_, kWrite, std::filesystem::perm_options::add, ec);
    immutable_ = false;
  }

 private:
  static constexpr auto kWrite = std::filesystem::perms::owner_write;
  std::filesystem::path folder_;
  bool immutable_ = false;
  bool held_ = false;
};

// A file of the account's folder that will not go: the deletion stands and says that files stay
// for now; the next start that can remove them does, and touches nothing of another account.
TEST_F(ForwardedRoutes, AnUnremovableFileIsRemovedAtTheNextStart) {
  // Any forwarded call opens the account's database, so there is a real folder and key to delete.
  ASSERT_EQ(call("local/announcements").status, 200);
  const std::filesystem::path content_root = plant_content();
  std::filesystem::create_directories(dir_ / "accounts" / kOther);
  std::ofstream(dir_ / "accounts" / kOther / "vexa.db") << "another account";
  // Creates the other account's key, so that its survival can be checked at the end.
  ASSERT_TRUE(parts_.store->secrets()->load_or_create_key(account::database_key_name(kOther)));
  std::filesystem::create_directories(account_folder() / "pictures");
  std::ofstream(account_folder() / "pictures" / "p1") << "picture";
  {
    // Holds only the "pictures" subfolder, so everything else of the account can still be removed.
    // The block matters: its end releases the folder, which makes the later start the first one
    // able to finish.
    Stuck stuck(account_folder() / "pictures");
    if (!stuck.held()) GTEST_SKIP() << "no way to keep a file from being removed here";
    // Still a success, because the backend has deleted the account and that cannot be taken back.
    // "localFiles":"next_start" tells the caller that something is left here for now.
    EXPECT_EQ(call_text("/api/vexa/delete-account", R"({"confirm": "confirm"})"),
              R"({"status":200,"body":{"ok":true,"localFiles":"next_start"}})");
    EXPECT_TRUE(std::filesystem::exists(account_folder() / "pictures" / "p1"));
    EXPECT_FALSE(std::filesystem::exists(db_key(kUser))) << "what stays cannot be read";
    expect_only_others_content(content_root);
    // The record is what carries the unfinished work across a restart; without it no later start
    // would know that this folder belongs to a deleted account.
    EXPECT_EQ(removal_record(), std::string(R"({"accounts":[")") + kUser + R"("]})");
    EXPECT_EQ(call("local/announcements").status, 401) << "the account is gone at the backend and signed out here";

    // A start that fails to finish must keep the record. Dropping it after one try would leave the
    // picture on disk for good.
    open(fake_.api_base(), false);  // a start while the file still cannot go
    EXPECT_TRUE(std::filesystem::exists(account_folder() / "pictures" / "p1"));
    EXPECT_EQ(removal_record(), std::string(R"({"accounts":[")") + kUser + R"("]})") << "kept for the start after";
  }
  // The folder has been released, so this start can finish: the account's folder goes, then
  // nothing is left to note. The checks after it show that working through the record stayed with
  // the one listed account.
  open(fake_.api_base(), false);
  EXPECT_FALSE(std::filesystem::exists(account_folder()));
  EXPECT_EQ(removal_record(), "");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "accounts" / kOther / "vexa.db"));
  EXPECT_TRUE(std::filesystem::exists(db_key(kOther)));
  expect_only_others_content(content_root);
}

// A database key that will not go: the account's folder and its content-store files go all the
// same, and the key goes at the next start.
TEST_F(ForwardedRoutes, AKeyThatWouldNotGoIsDeletedAtTheNextStart) {
  ASSERT_EQ(call("local/announcements").status, 200);
  const std::filesystem::path content_root = plant_content();
  // Has to come before the secrets folder is held, since no key file can be added to it after
  // that.
  ASSERT_TRUE(parts_.store->secrets()->load_or_create_key(account::database_key_name(kOther)));
  {
    // This time the whole secrets folder is held. The failure of one step must not stop the
    // others: the account's folder and content are gone below although its key is still there.
    Stuck stuck(dir_ / "secrets");
    if (!stuck.held()) GTEST_SKIP() << "no way to keep a file from being removed here";
    EXPECT_EQ(call_text("/api/vexa/delete-account", R"({"confirm": "confirm"})"),
              R"({"status":200,"body":{"ok":true,"localFiles":"next_start"}})");
    EXPECT_TRUE(std::filesystem::exists(db_key(kUser)));
    EXPECT_FALSE(std::filesystem::exists(account_folder()));
    expect_only_others_content(content_root);
    EXPECT_EQ(removal_record(), std::string(R"({"accounts":[")") + kUser + R"("]})");
  }
  // The folder is already gone at this start, so the record has to lead to the key by the
  // account's id alone.
  open(fake_.api_base(), false);
  EXPECT_FALSE(std::filesystem::exists(db_key(kUser)));
  EXPECT_TRUE(std::filesystem::exists(db_key(kOther)));
  EXPECT_EQ(removal_record(), "");
}

// Gives the fake backend an exam "GQ" and a guided quiz on it for the signed-in account. Nothing
// is installed on the device until a test calls install_locally, because whether the exam is
// installed decides if picture links are rewritten.
class GuidedQuizzes : public ForwardedRoutes {
 protected:
  void SetUp() override {
    ForwardedRoutes::SetUp();
    // A failed ASSERT in the base class's SetUp returns only from that function, so without this
    // check the seeding would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    vexa::testing::BundleSpec spec;
    spec.code = "GQ";
    spec.exam_id = "exam-GQ";
    const std::string zip = vexa::testing::generate_bundle(spec).zip();
    json::object exam;
    exam["code"] = "GQ";
    exam["id"] = "exam-GQ";
    exam["bundles"] = parse(R"([{"version": 1, "b64": ")" + base::base64_encode(zip) + "\"}]");
    json::object seed;
    seed["exams"] = json::array{exam};
    // The quiz refers to the exam by its code and picks three of its questions, so both go out in
    // the same seed request.
    seed["guided"] = parse(std::string(R"([{"user_id": ")") + kUser + R"(", "exam_code": "GQ", "id": ")" + kQuiz +
                           R"(", "question_ids": ["q0", "q1", "q4"], "guided": {"phase": "pre"}}])");
    fake_.post("seed", seed);
    // Kept so that install_locally imports the same bytes that the backend offers.
    bundle_ = zip;
  }
  void install_locally() {
    const std::filesystem::path file = dir_ / "gq.zip";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the import reads it.
    std::ofstream(file, std::ios::binary) << bundle_;
    auto store = parts_.store->account_store(kUser);
    ASSERT_TRUE(store);
    ASSERT_TRUE(content::import_bundle_file(*store, file, "GQ", 1));
  }
  std::string bundle_;
};

// Id and index are written even when they hold their defaults, while members that were not given
// are left out instead of sent as null. A time zone name of 64 characters is sent and one of 65 is
// dropped whole; a shortened name would be a wrong zone.
TEST(GuidedBodies, AnswerAndFinishBodiesKeepTheirOrder) {
  quiz::GuidedAnswerRequest answer;
  answer.picks = std::vector<std::string>{"a"};
  answer.index = 2;
  answer.id = "q";
  EXPECT_EQ(text(quiz::guided_answer_body(answer)), R"({"id":"q","index":2,"picks":["a"]})");
  EXPECT_EQ(text(quiz::guided_answer_body(quiz::GuidedAnswerRequest{})), R"({"id":"","index":0})");
  EXPECT_EQ(text(quiz::guided_finish_body("q", std::string(64, 'Z'))), R"({"id":"q","tz":")" + std::string(64, 'Z') + "\"}");
  EXPECT_EQ(text(quiz::guided_finish_body("q", std::string(65, 'Z'))), R"({"id":"q"})");
  EXPECT_EQ(text(quiz::guided_finish_body("q", std::nullopt)), R"({"id":"q"})");
}

TEST(GuidedBodies, AQuizIdGoesIntoTheQueryOnlyAsIdCharacters) {
  EXPECT_EQ(quiz::guided_quiz_path("0f8fad5b-d9cb-469f-a165-70867728950e"),
            std::optional<std::string>("/v1/web-quiz?id=0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_EQ(quiz::guided_quiz_path("quiz_7"), std::optional<std::string>("/v1/web-quiz?id=quiz_7"));
  // Each id would change the request or is no id: empty, a second query parameter, a fragment, a
  // path, a blank, a percent escape, 129 characters, a line break. They are refused and not
  // escaped, so the function returns no path at all.
  for (std::string id : {std::string(), std::string("a&user_id=other"), std::string("a#b"), std::string("../admin"),
                         std::string("a b"), std::string("a%26b"), std::string(129, 'a'), std::string("a\nb")}) {
    EXPECT_EQ(quiz::guided_quiz_path(id), std::nullopt) << id;
  }
}

TEST_F(GuidedQuizzes, AnIdThatIsNotOneReachesNoBackend) {
  // An io_context whose run() has returned for lack of work stays stopped, and another run() would
  // return at once. Restarting is harmless if it was not stopped.
  io_.restart();
  // Calls the fetch directly, without a route in front, so that its own check of the id has to
  // answer. The result is an ordinary outcome with status 404 and not an error, which lets callers
  // treat it like an unknown quiz.
  auto done = boost::asio::co_spawn(io_, quiz::fetch_guided_quiz(*parts_.account, "x&id=" + std::string(kQuiz), {}),
                                    boost::asio::use_future);
  io_.run();
  auto outcome = done.get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 404);
  EXPECT_EQ(count("/v1/web-quiz"), 0u);
}

TEST(GuidedAssetUrls, SignedLinksBecomeLocalAssetLinks) {
  // The token contains a slash, so the file name has to be taken from the path before the question
  // mark; the last slash of the whole link would give "def".
  const std::string signed_url = "https://st.example.test/storage/v1/object/sign/vexa-content-assets/GQ/q1.webp?token=abc/def";
  // Only the last segment of the path is used, and the exam code comes from the argument. So
  // /vexa-content-assets/q2.png becomes GQ/q2.png, and a ".." earlier in the path has no effect. A
  // link stays as it was when that segment is empty or contains "..", even in a..b.png, or when it
  // points at another bucket such as the narration.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {signed_url, "vexa-asset://localhost/GQ/q1.webp"},
      {"/storage/v1/object/sign/vexa-content-assets/q2.png", "vexa-asset://localhost/GQ/q2.png"},
      {"https://h/storage/v1/object/sign/vexa-content-assets/GQ/img/?token=a/b", "https://h/storage/v1/object/sign/vexa-content-assets/GQ/img/?token=a/b"},
      {"https://h/storage/v1/object/sign/vexa-content-assets/GQ/..?token=a", "https://h/storage/v1/object/sign/vexa-content-assets/GQ/..?token=a"},
      {"https://h/storage/v1/object/sign/vexa-content-assets/../GQ/q3.png", "vexa-asset://localhost/GQ/q3.png"},
      {"https://h/storage/v1/object/sign/vexa-content-assets/GQ/a..b.png", "https://h/storage/v1/object/sign/vexa-content-assets/GQ/a..b.png"},
      {"https://h/storage/v1/object/sign/vexa-content-assets/GQ/?token=a", "https://h/storage/v1/object/sign/vexa-content-assets/GQ/?token=a"},
      {"https://h/storage/v1/object/sign/vexa-narration/GQ/q1.opus", "https://h/storage/v1/object/sign/vexa-narration/GQ/q1.opus"},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) {
    json::value v(c.in);
    quiz::localize_asset_urls(v, "GQ");
    EXPECT_EQ(v.as_string(), c.out) << c.in;
  }
  // Depth first through arrays and objects; member names and other values untouched.
  json::value nested = parse(R"({")" + signed_url + R"(": 1, "items": [{"stemImages": [")" + signed_url +
                             R"(", null, 3]}], "n": 2.5})");
  // The same link stands once as a member name and once as a value. Only the value may change;
  // rewriting a name would break whoever looks the member up.
  quiz::localize_asset_urls(nested, "GQ");
  EXPECT_EQ(text(nested), R"({")" + signed_url +
                              R"(":1,"items":[{"stemImages":["vexa-asset://localhost/GQ/q1.webp",null,3]}],"n":2.5})");
}

TEST_F(GuidedQuizzes, StartAnswerFinishAndAbandonGoThroughTheBackend) {
  // Without the installed exam the links would stay signed, as
  // UninstalledExamsKeepTheirSignedLinks shows.
  install_locally();
  RouteReply view = call("local/quiz", std::string(R"({"id": ")") + kQuiz + "\"}");
  ASSERT_EQ(view.status, 200) << text(view.body);
  const json::object& v = view.body.as_object();
  EXPECT_FALSE(v.contains("access"));
  EXPECT_EQ(v.at("mode").as_string(), "guided");
  const std::string body_text = text(view.body);
  // The fake sends signed links. None may remain anywhere in the view, and the next line makes
  // sure that they were turned into local ones and not just removed.
  EXPECT_EQ(body_text.find("/storage/v1/object/sign/"), std::string::npos) << body_text;
  EXPECT_NE(body_text.find("vexa-asset://localhost/GQ/img0.png"), std::string::npos) << body_text;
  // Members keep the backend's order; only "access" goes.
  script(std::string(R"({"path": "/v1/web-quiz", "json": {"z": 1, "access": {"state": "ok"}, "exam": {"code": "GQ"},
    "items": [{"img": "https://h/storage/v1/object/sign/vexa-content-assets/GQ/q1.webp?token=t"}], "a": null}})"));
  EXPECT_EQ(call_text("local/quiz", std::string(R"({"id": ")") + kQuiz + "\"}"),
            R"({"status":200,"body":{"z":1,"exam":{"code":"GQ"},"items":[{"img":"vexa-asset://localhost/GQ/q1.webp"}],"a":null}})");
  // Viewing the quiz has noted its exam code. The answer route relies on this, since an answer is
  // sent with the quiz id alone and the code is needed to build local links in the reply.
  EXPECT_EQ(quiz::lookup_guided_quiz(kQuiz), std::optional<std::string>("GQ"));

  // The answer forwards its members in their own order, whatever the request's.
  RouteReply answered = call("/api/vexa/quiz/answer", std::string(R"({"picks": ["q0-o0"], "id": ")") + kQuiz +
                                                          R"(", "index": 0, "submit": true})");
  ASSERT_EQ(answered.status, 200) << text(answered.body);
  // The request came as picks, id, index, submit and goes out as id, index, picks, submit.
  EXPECT_EQ(fake_.requests("/v1/web-quiz-answer").back().as_object().at("body").as_string(),
            std::string(R"({"id":")") + kQuiz + R"(","index":0,"picks":["q0-o0"],"submit":true})");
  EXPECT_EQ(text(answered.body).find("/storage/v1/object/sign/"), std::string::npos) << text(answered.body);

  // Finishing: a 65-byte zone is left out; success asks for one sync run, failure for none.
  const int before = sync_runs_.load();
  RouteReply done = call("/api/vexa/quiz/finish", std::string(R"({"id": ")") + kQuiz + R"(", "tz": ")" +
                                                      std::string(65, 'Z') + "\"}");
  ASSERT_EQ(done.status, 200) << text(done.body);
  EXPECT_EQ(fake_.requests("/v1/web-quiz-finish").back().as_object().at("body").as_string(),
            std::string(R"({"id":")") + kQuiz + "\"}");
  EXPECT_EQ(sync_runs_.load(), before + 1);
  // The quiz is finished by now, so the fake refuses to abandon it, and its 409 and error name
  // come through unchanged.
  EXPECT_EQ(call_text("/api/vexa/quiz/abandon", std::string(R"({"id": ")") + kQuiz + "\"}"),
            R"({"status":409,"body":{"error":"finished"}})");
  script(R"({"path": "/v1/web-quiz-finish", "status": 409, "json": {"error": "finished"}})");
  EXPECT_EQ(call("/api/vexa/quiz/finish", std::string(R"({"id": ")") + kQuiz + R"(", "tz": "Asia/Manila"})").status, 409);
  // Even for a refused finish the zone was sent, since "Asia/Manila" is well within 64 characters.
  EXPECT_EQ(fake_.requests("/v1/web-quiz-finish").back().as_object().at("body").as_string(),
            std::string(R"({"id":")") + kQuiz + R"(","tz":"Asia/Manila"})");
  EXPECT_EQ(sync_runs_.load(), before + 1);
  EXPECT_EQ(sync_requests_.load(), 0);
}

TEST_F(GuidedQuizzes, UninstalledExamsKeepTheirSignedLinks) {
  // A quiz id of its own. lookup_guided_quiz takes nothing but an id, so what it knows is not tied
  // to one fixture, and a record of kQuiz from another test could otherwise make the check below
  // fail.
  const char* other = "5a1e0000-0000-4000-8000-00000000000b";
  fake_.post("seed", parse(std::string(R"({"guided": [{"user_id": ")") + kUser + R"(", "exam_code": "GQ", "id": ")" +
                           other + R"(", "question_ids": ["q0"]}]})"));
  RouteReply view = call("local/quiz", std::string(R"({"id": ")") + other + "\"}");
  ASSERT_EQ(view.status, 200);
  EXPECT_FALSE(view.body.as_object().contains("access"));
  EXPECT_NE(text(view.body).find("/storage/v1/object/sign/vexa-content-assets/GQ/"), std::string::npos);
  // Viewing a quiz whose exam is not installed leaves no record, so its answers are not rewritten
  // either. Local links would point at files that do not exist.
  EXPECT_FALSE(quiz::lookup_guided_quiz(other));
  // An answer of a quiz that was never recorded comes back as the backend sent it.
  script(R"({"path": "/v1/web-quiz-answer", "json": {"item": {"img": "https://h/storage/v1/object/sign/vexa-content-assets/GQ/x.png?t=1"}}})");
  EXPECT_EQ(call_text("/api/vexa/quiz/answer", std::string(R"({"id": ")") + other + R"(", "index": 0})"),
            R"({"status":200,"body":{"item":{"img":"https://h/storage/v1/object/sign/vexa-content-assets/GQ/x.png?t=1"}}})");
  // Two ways to the same reply: a malformed id, and a well-formed one that no quiz has. The caller
  // cannot tell them apart.
  EXPECT_EQ(call_text("local/quiz", R"({"id": "not-a-uuid"})"), R"({"status":404,"body":{"error":"not_found"}})");
  EXPECT_EQ(call_text("local/quiz", R"({"id": "5a1e0000-0000-4000-8000-0000000000ff"})"),
            R"({"status":404,"body":{"error":"not_found"}})");
}


// The tutor's routes over local study data: the home with its exam, the question beside a
// question-help chat, and asking about a question (stored, synced, then confirmed).
class TutorRoutes : public ForwardedRoutes {
 protected:
  void SetUp() override {
    ForwardedRoutes::SetUp();
    auto store = parts_.store->account_store(kUser);
    ASSERT_TRUE(store);
    store_ = *store;
    const std::filesystem::path file = dir_ / "test.zip";
    std::ofstream(file, std::ios::binary) << vexa::testing::generate_bundle({}).zip();
    ASSERT_TRUE(content::import_bundle_file(*store_, file, "TEST", 1));
    // A past session of three questions, one answered (wrong), two left blank.
    put("sessions", "past-1", R"({"id":"past-1","examId":"exam-TEST","mode":"practice","startedAt":1000,"finished":true})");
    put("sessionAnswers", "a0",
        R"({"id":"a0","sessionId":"past-1","questionId":"q0","orderIndex":0,"selectedOptionId":"q0-o2",)"
        R"("isCorrect":false,"answeredAt":2000,"snapshotStem":"Stem zero","snapshotExplanation":"Because"})");
    // The digit serves as row id, question number and position alike; for "1" the row is a1 with
    // questionId q1 and orderIndex 1.
    for (const char* n : {"1", "2"}) {
      put("sessionAnswers", std::string("a") + n,
          std::string(R"({"id":"a)") + n + R"(","sessionId":"past-1","questionId":"q)" + n + R"(","orderIndex":)" + n + "}");
    }
    // The sync run stands in for a push: the backend learns the question's conversation only
    // while `reachable_`.
    deps_.run_sync = [this] { return pretend_push(this); };
  }
  void TearDown() override {
    // The handle is given up first, so the fixture does not keep the account's database open while
    // the base class takes everything down.
    store_.reset();
    ForwardedRoutes::TearDown();
  }

  // Static, with the fixture as a parameter: a coroutine copies its parameters into its own frame,
  // while the captures of a lambda coroutine would be gone once the lambda is. The run is counted
  // before reachable_ is checked, so a failed push counts as a run as well.
  static asio::awaitable<void> pretend_push(TutorRoutes* self) {
    ++self->sync_runs_;
    if (!self->reachable_) co_return;
    auto id = store::run_store_job(*self->store_, [](store::Connection& c) {
      return tutor::storage::conversation_of_question(c, "q:q0");
    });
    // Two levels: the job may fail, and the question may have no conversation yet. Only a stored
    // id is passed to the backend, which can confirm it from then on.
    if (id && *id) {
      self->fake_.post("seed", parse(R"({"conversations": [{"id": ")" + **id + R"(", "user_id": ")" + kUser + "\"}]}"));
    }
  }

  void put(std::string_view kind, std::string_view id, std::string_view data) {
    ASSERT_TRUE(store::run_store_job(*store_, [&](store::Connection& c) { return store::put_row(c, kind, id, parse(data)); }));
  }
  // Gives nothing both when the job fails and when there is no such row, so callers that
  // dereference the result need to know that the row exists.
  std::optional<store::StoredRow> row(std::string_view kind, std::string_view id) {
    auto got = store::run_store_job(*store_, [&](store::Connection& c) { return store::get_row(c, kind, id); });
    return got && *got ? std::optional(**got) : std::nullopt;
  }
  void set_active_exam(std::string_view id) {
    ASSERT_TRUE(store::run_store_job(*store_, [&](store::Connection& c) { return store::set_device_setting(c, "activeExamId", id); }));
  }

  std::optional<store::StoreHandle> store_;
  bool reachable_ = true;
  // Hides the base class's counter of the same name. The run_sync set in SetUp counts here, so
  // tests of this class must read this one.
  int sync_runs_ = 0;
};

TEST_F(TutorRoutes, HomeNamesTheActiveExamWhenItIsAUuid) {
  const std::string exam = "7d2a0000-0000-4000-8000-000000000002";
  // The order of the cases matters, since the setting stays in the store: the case with no setting
  // can only come first. "exam-TEST" is a valid exam id locally but no UUID, so it is not sent and
  // the reply says null.
  struct Case {
    std::optional<std::string> setting;
    std::string query;
    std::string exam_id;
  } cases[] = {
      {std::nullopt, "", "null"},
      {"exam-TEST", "", "null"},
      {exam, "exam=" + exam, "\"" + exam + "\""},
  };
  for (const Case& c : cases) {
    if (c.setting) set_active_exam(*c.setting);
    RouteReply reply = call("local/tutor");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(fake_.requests("/v1/web-tutor").back().as_object().at("query").as_string(), c.query);
    EXPECT_EQ(text(reply.body.as_object().at("examId")), c.exam_id);
    EXPECT_TRUE(reply.body.as_object().contains("conversations"));
  }
  // On a failure only the status and "error" are kept; the "examId" in the backend's error body is
  // not passed on.
  script(R"({"path": "/v1/web-tutor", "status": 500, "json": {"error": "boom", "examId": "x"}})");
  EXPECT_EQ(call_text("local/tutor"), R"({"status":500,"body":{"error":"boom"}})");
}

TEST_F(TutorRoutes, AskQuestionShowsTheQuestionAndWhereToGoBack) {
  // The position arrives as text, and a leading plus sign is accepted: "+0" is position 0, the
  // question answered wrongly.
  RouteReply shown = call("local/ask/question", R"({"from": "session", "src": "past-1", "i": "+0"})");
  ASSERT_EQ(shown.status, 200);
  const json::object& body = shown.body.as_object();
  EXPECT_EQ(body.begin()->key(), "question");
  EXPECT_EQ(text(body.at("back")), R"("/quiz/session/past-1")");
  // The single selectedOptionId of the stored answer comes out as a list with one pick.
  EXPECT_EQ(text(body.at("question").at("picks")), R"(["q0-o2"])");
  EXPECT_EQ(text(body.at("question").at("stem")), R"("Stem zero")");

  // A blank answer cannot be shown; the reply still says where to go back.
  EXPECT_EQ(call_text("local/ask/question", R"({"from": "session", "src": "past-1", "i": "1"})"),
            R"({"status":200,"body":{"question":null,"back":"/quiz/session/past-1"}})");
  // q0 counts as a mistake because of its wrong answer in past-1. Here "src" is a question id and
  // not a session id, and the way back leads to the mistakes review.
  RouteReply mistake = call("local/ask/question", R"({"from": "mistake", "src": "q0", "i": "0"})");
  ASSERT_EQ(mistake.status, 200);
  EXPECT_EQ(text(mistake.body.at("back")), R"("/review/mistakes?q=q0")");
  // The two escaped bytes are the UTF-8 form of the middle dot between subject and subtopic.
  EXPECT_EQ(text(mistake.body.at("question").at("where")), "\"Subject 0 \xC2\xB7 Subtopic 0\"");
  // Position out of range, negative, with trailing letters, or a number where text is expected;
  // then an id with a slash, which would end up in the "back" path; then an unknown origin. All
  // give the same 404, with no "back" to follow.
  for (const char* refused : {R"({"from": "session", "src": "past-1", "i": "300"})",
                              R"({"from": "session", "src": "past-1", "i": "-1"})",
                              R"({"from": "session", "src": "past-1", "i": "7a"})",
                              R"({"from": "session", "src": "past-1", "i": 7})",
                              R"({"from": "session", "src": "past/1", "i": "0"})",
                              R"({"from": "elsewhere", "src": "past-1", "i": "0"})"}) {
    EXPECT_EQ(call_text("local/ask/question", refused), R"({"status":404,"body":{"error":"not_found"}})") << refused;
  }
  // A question id is at most 64 characters.
  EXPECT_EQ(call_text("local/ask/question", R"({"from": "mistake", "src": ")" + std::string(65, 'q') + R"(", "i": "0"})"),
            R"({"status":404,"body":{"error":"not_found"}})");
}

TEST_F(TutorRoutes, AskStoresOneConversationThenConfirmsItOnTheBackend) {
  const std::string ask = R"({"source": "session", "sessionId": "past-1", "index": 0})";

  // Offline at first: the conversation stays stored for a later push.
  reachable_ = false;
  // The fake backend itself still runs; only the push is held back, so it does not know the new
  // conversation. The caller is told "offline", but the conversation is already stored.
  EXPECT_EQ(call_text("/api/vexa/tutor/ask", ask), R"({"status":503,"body":{"error":"offline"}})");
  EXPECT_EQ(sync_runs_, 1);
  auto stored = store::run_store_job(*store_, [](store::Connection& c) { return tutor::storage::conversation_of_question(c, "q:q0"); });
  ASSERT_TRUE(stored && *stored);
  const std::string id = **stored;
  // The row's local sequence number serves as a mark: if it is the same after the second ask, the
  // row was not written again.
  const std::int64_t seq = row("tutorConversations", id)->local_seq;

  // Asking again finds it (nothing new written) and, once pushed, the backend confirms it.
  reachable_ = true;
  EXPECT_EQ(call_text("/api/vexa/tutor/ask", ask), R"({"status":200,"body":{"conversationId":")" + id + "\"}}");
  EXPECT_EQ(row("tutorConversations", id)->local_seq, seq);
  // No active exam is set in this test, so the confirmation query holds the id alone.
  EXPECT_EQ(fake_.requests("/v1/web-tutor-conversation").back().as_object().at("query").as_string(), "id=" + id);
  EXPECT_EQ(sync_runs_, 2);

  // The conversation exists on both sides by now, so this 429 can only come from the confirmation
  // step, and its status and error go through to the caller.
  script(R"({"path": "/v1/web-tutor-conversation", "status": 429, "json": {"error": "slow_down"}})");
  EXPECT_EQ(call_text("/api/vexa/tutor/ask", ask), R"({"status":429,"body":{"error":"slow_down"}})");

  // Nothing to ask about: no sync run, no backend call.
  const std::size_t confirmations = count("/v1/web-tutor-conversation");
  EXPECT_EQ(call_text("/api/vexa/tutor/ask", R"({"source": "session", "sessionId": "past-1", "index": 1})"),
            R"({"status":404,"body":{"error":"not_found"}})");
  // Three runs from the three asks so far, including the one that ended in 429. Position 1 is a
  // blank answer, so this ask stops before anything is stored or synced.
  EXPECT_EQ(sync_runs_, 3);
  EXPECT_EQ(count("/v1/web-tutor-conversation"), confirmations);
  // A position written as 2.0 is not taken as an integer, 300 and -1 are out of range, a session
  // needs "sessionId" and not "quizId", and the mistake names nothing but its question. Each is
  // refused as a bad "source" before any lookup, hence 400 and not the 404 above.
  for (const char* refused : {R"({"source": "quiz", "quizId": "k", "index": 2.0})",
                              R"({"source": "quiz", "quizId": "k", "index": 300})",
                              R"({"source": "quiz", "quizId": "k", "index": -1})",
                              R"({"source": "session", "quizId": "past-1", "index": 0})",
                              R"({"source": "mistake", "questionId": "q0"})"}) {
    EXPECT_EQ(call_text("/api/vexa/tutor/ask", refused), R"({"status":400,"body":{"error":"invalid_field","reason":"source"}})")
        << refused;
  }
  // A past session's id is at most 160 characters.
  EXPECT_EQ(call_text("/api/vexa/tutor/ask", R"({"source": "session", "sessionId": ")" + std::string(161, 'p') + R"(", "index": 0})"),
            R"({"status":400,"body":{"error":"invalid_field","reason":"source"}})");
}

}  // namespace
}  // namespace vexa::routes
