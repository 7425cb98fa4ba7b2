// Loading a handout's narration against the fake backend: the first load fetches a ticket and
// downloads, the next one is served from the narration cache without a request, a digest that
// does not match writes nothing, an older copy stands in when the backend cannot be reached, and
// "no_audio" wins over a cached copy. The local index route lists what the refresh stored.
#include "vexa/account/hosted_auth.h"
#include "vexa/account/session.h"
#include "vexa/app/exams.h"
#include "vexa/app_account/open_account.h"
#include "vexa/content/importer.h"
#include "vexa/content/narration.h"
#include "vexa/headless/test_credential_store.h"
#include "vexa/testing/fake_backend.h"
#include "vexa/vault/sealed_file.h"

#include "bundle_gen/bundle_gen.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace vexa::app {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
constexpr std::string_view kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

json::value parse(std::string_view text) { return *json::parse_json(text); }

class NarrationLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vexa-narration-load-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    episode_ = std::string(3000, 'e');
    fake_.post("seed", parse(std::string(R"({"users": [{"id": ")") + std::string(kUser) + R"(", "email": "a@x.test"}],
      "exams": [{"code": "TEST", "id": "exam-TEST", "name": "Test"}],
      "narration": [{"handout_id": "h0", "exam_code": "TEST", "text": ")" + episode_ + R"(", "durationMs": 4200,
                     "cues": {"cues": [{"t": 1, "block": "b1"}]}}]})"));
    auto token = fake_.post("auth/session", parse(std::string(R"({"user_id": ")") + std::string(kUser) + "\"}"));

    headless::TestFileCredentialStore credentials(dir_ / "keyring");
    app_account::OpenAccountOptions options;
    options.data_folder = dir_;
    options.store_options.seed = 5;
    app_account::EndpointSet endpoints{fake_.api_base(), fake_.auth_base(), fake_.publishable_key(),
                                       std::string(account::kRedirectUrl), fake_.site_base() + "/auth/desktop", "9.9.9"};
    options.endpoints = endpoints;
    net::ClientOptions http;
    http.user_agent = "VEXA-Desktop/9.9.9";
    http.ca_file = fake_.ca_file();
    options.http = *net::HttpClient::create(http);
    auto parts = app_account::open_account(credentials, options);
    ASSERT_TRUE(parts);
    parts_ = *parts;
    auto session = account::read_token_reply(token, 0);
    ASSERT_TRUE(session);
    parts_.account->install_session(*session, account::Access::paired(), std::nullopt);
    ASSERT_EQ(run(account::establish_session(*parts_.account)).access.state, account::Access::paired().state);

    db_ = parts_.store->account_store(kUser);
    ASSERT_TRUE(db_);
    const fs::path zip = dir_ / "bundle.zip";
    const std::string bytes = vexa::testing::generate_bundle({}).zip();
    std::ofstream(zip, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(content::import_bundle_file(*db_, zip, "TEST", 1));
  }
  void TearDown() override {
    db_.reset();
    parts_ = {};
    blocking_.join();
    fs::remove_all(dir_);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto done = asio::co_spawn(io_, std::move(task), asio::use_future);
    io_.restart();
    io_.run();
    return done.get();
  }

  content::NarrationDeps deps() { return {parts_.account.get(), parts_.content.get(), *db_, &blocking_}; }

  std::expected<content::LoadedAudio, std::string> load(std::string handout = "h0") {
    return run(content::load_handout_audio(deps(), std::string(kUser), std::move(handout), {}));
  }
  std::size_t tickets() { return fake_.requests("/v1/app-handout-audio").size(); }

  vexa::testing::FakeBackend fake_;
  fs::path dir_;
  std::string episode_;
  app_account::AccountParts parts_;
  std::optional<store::StoreHandle> db_;
  asio::io_context io_;
  asio::thread_pool blocking_{2};
};

TEST_F(NarrationLoad, DownloadsOnceThenServesTheCache) {
  EXPECT_EQ(load("h-unknown").error(), "handout_gone");
  EXPECT_EQ(tickets(), 0u);

  auto first = load();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(std::string(first->audio.begin(), first->audio.end()), episode_);
  EXPECT_EQ(first->exam_code, "TEST");
  EXPECT_EQ(json::write_json(first->meta.cues), R"({"cues":[{"t":1,"block":"b1"}]})");
  EXPECT_EQ(tickets(), 1u);

  auto again = load();
  ASSERT_TRUE(again);
  EXPECT_EQ(tickets(), 1u) << "a current cached copy needs no request";

  // The refreshed index lists another digest, and the backend cannot be reached: the older copy.
  run(content::refresh_audio_index(deps(), std::string(kUser), "TEST"));
  auto listed = run(content::handout_audio_index(deps(), std::string(kUser)));
  EXPECT_EQ(json::write_json(listed), R"({"h0":{"durationMs":4200,"stale":false}})");
  auto key = parts_.content->content_key();
  ASSERT_TRUE(key);
  const std::string index = R"([{"handoutId":"h0","sha256":")" + std::string(64, 'f') + R"(","durationMs":5,"stale":false}])";
  ASSERT_TRUE(vault::write_sealed(key->bytes(), *content::narration_folder(parts_.content->root(), "TEST", kUser) / "index.json",
                                  std::span(reinterpret_cast<const std::uint8_t*>(index.data()), index.size())));
  fake_.post("scripts", parse(R"({"path": "/v1/app-handout-audio", "status": 503, "json": {"error": "down"}})"));
  auto stale = load();
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_EQ(std::string(stale->audio.begin(), stale->audio.end()), episode_);

  // "no_audio" wins over a cached copy.
  fake_.post("scripts", parse(R"({"path": "/v1/app-handout-audio", "status": 404, "json": {"error": "no_audio"}})"));
  EXPECT_EQ(load().error(), "no_audio");
}

TEST_F(NarrationLoad, ADigestThatDoesNotMatchWritesNothing) {
  auto ticket = run(account::fetch_audio_ticket(*parts_.account, "h0", false));
  ASSERT_TRUE(ticket);
  const std::string path = ticket->url.substr(ticket->url.find("/storage/"), ticket->url.find('?') - ticket->url.find("/storage/"));
  fake_.post("scripts", parse(R"({"path": ")" + path + R"(", "text": ")" + std::string(3000, 'x') + R"("})"));
  EXPECT_EQ(load().error(), "failed");
  auto key = parts_.content->content_key();
  ASSERT_TRUE(key);
  EXPECT_FALSE(content::episode_exists(parts_.content->root(), "TEST", ticket->sha256));
  EXPECT_FALSE(content::read_audio_meta(parts_.content->root(), key->bytes(), "TEST", kUser, "h0"));
}

// An exam's handout refresh (after its download, and in the background at start-up) stores the
// user's narration index, which the handout screens then read; a failed request keeps it.
TEST_F(NarrationLoad, ExamRefreshStoresTheNarrationIndex) {
  const ContentRefs refs{parts_.account, parts_.store, parts_.content};
  EXPECT_EQ(json::write_json(run(content::handout_audio_index(deps(), std::string(kUser)))), "{}");
  run(refresh_exam_handouts(refs, blocking_, "TEST"));
  const std::string listed = R"({"h0":{"durationMs":4200,"stale":false}})";
  EXPECT_EQ(json::write_json(run(content::handout_audio_index(deps(), std::string(kUser)))), listed);
  fake_.post("scripts", parse(R"({"path": "/v1/app-handout-audio-index", "status": 503, "json": {"error": "down"}})"));
  run(refresh_exam_handouts(refs, blocking_, "TEST"));
  EXPECT_EQ(json::write_json(run(content::handout_audio_index(deps(), std::string(kUser)))), listed);
}

}  // namespace
}  // namespace vexa::app
