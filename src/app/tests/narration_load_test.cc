// Loading a handout's narration against the fake backend: the first load fetches a ticket and
// downloads, the next one is served from the narration cache without a request, a digest that
// does not match writes nothing, an older copy stands in when the backend cannot be reached, and
// "no_audio" wins over a cached copy. The local index route lists what the refresh stored.
#include "signed_in_account.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/account/session.h"
#include "vexa/app/exams.h"
#include "vexa/app_account/open_account.h"
#include "vexa/content/importer.h"
#include "vexa/content/narration.h"
#include "vexa/vault/sealed_file.h"

namespace vexa::app {
namespace {

class NarrationLoad : public testing::SignedInAccountTest {
 protected:
  void SetUp() override {
    SignedInAccountTest::SetUp();
    episode_ = std::string(3000, 'e');
    fake_.post("seed", parse(R"({"narration": [{"handout_id": "h0", "exam_code": "TEST", "text": ")" + episode_ +
                             R"(", "durationMs": 4200, "cues": {"cues": [{"t": 1, "block": "b1"}]}}]})"));
  }

  content::NarrationDeps deps() { return {parts_.account.get(), parts_.content.get(), *db_, &blocking_}; }

  std::expected<content::LoadedAudio, std::string> load(std::string handout = "h0") {
    return run(content::load_handout_audio(deps(), std::string(kUser), std::move(handout), {}));
  }
  std::size_t tickets() { return fake_.requests("/v1/app-handout-audio").size(); }

  std::string episode_;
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
