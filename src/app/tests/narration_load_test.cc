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
#include "vexa/store/row_store.h"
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
    // The imported bundle's version folder, complete, as an install leaves it (after the content
    // key exists: a new key empties the content root).
    ASSERT_TRUE(parts_.content->content_key());
    std::filesystem::create_directories(complete_marker().parent_path());
    std::ofstream(complete_marker()).put('\n');
  }

  std::filesystem::path complete_marker() const { return parts_.content->root() / "TEST" / "v1" / ".complete"; }

  content::NarrationDeps deps() { return {parts_.account.get(), parts_.content.get(), *db_, &blocking_}; }

  std::expected<content::LoadedAudio, std::string> load(std::string handout = "h0") {
    return run(content::load_handout_audio(deps(), std::string(kUser), std::move(handout), {}));
  }
  std::size_t tickets() { return fake_.requests("/v1/app-handout-audio").size(); }

  std::string episode_;
};

TEST_F(NarrationLoad, DownloadsOnceThenServesTheCache) {
  EXPECT_EQ(load("h-unknown").error(), "handout_gone");
  // st1 is the subtopic of handout h1: only a handout's own id plays.
  EXPECT_EQ(load("st1").error(), "handout_gone");
  EXPECT_EQ(tickets(), 0u);

  auto first = load();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(std::string(first->audio.begin(), first->audio.end()), episode_);
  EXPECT_EQ(first->exam_code, "TEST");
  EXPECT_EQ(json::write_json(first->meta.cues), R"({"cues":[{"t":1,"block":"b1"}]})");
  EXPECT_EQ(tickets(), 1u);

  // No narration index is stored yet: the cached meta alone is current.
  auto again = load();
  ASSERT_TRUE(again);
  EXPECT_EQ(tickets(), 1u) << "a current cached copy needs no request";

  // The refreshed index lists the cached digest: still current.
  run(content::refresh_audio_index(deps(), std::string(kUser), "TEST"));
  auto listed = run(content::handout_audio_index(deps(), std::string(kUser)));
  EXPECT_EQ(json::write_json(listed), R"({"h0":{"durationMs":4200,"stale":false}})");
  ASSERT_TRUE(load());
  EXPECT_EQ(tickets(), 1u) << "the index lists the cached digest";

  // The index lists another digest, and the backend cannot be reached: the older copy.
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

// The ticket's retries: a refused link asks once more for a fresh one ("&retry=1"); a device
// the backend no longer knows registers again, once; a second refusal of either kind ends the
// load with its code, and no load asks more than three times.
TEST_F(NarrationLoad, RefusedLinksAndForgottenDevicesAreRetriedOnce) {
  auto ticket = run(account::fetch_audio_ticket(*parts_.account, "h0", false));
  ASSERT_TRUE(ticket);
  const std::string storage = ticket->url.substr(ticket->url.find("/storage/"), ticket->url.find('?') - ticket->url.find("/storage/"));
  auto queries = [&] {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests("/v1/app-handout-audio")) out.emplace_back(r.as_object().at("query").as_string());
    return out;
  };
  auto devices = [&] { return fake_.requests("/v1/premium-devices-register").size(); };

  // The device is forgotten, then the first link is refused: three tickets, the last with a
  // fresh link, and the episode arrives.
  fake_.post("scripts", parse(R"({"path": "/v1/app-handout-audio", "status": 403, "json": {"error": "device_revoked"}})"));
  fake_.post("scripts", parse(R"({"path": ")" + storage + R"(", "status": 403, "text": "expired"})"));
  const std::size_t before = queries().size();
  const std::size_t registered = devices();
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  const std::vector<std::string> asked = queries();
  EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()),
            (std::vector<std::string>{"id=h0", "id=h0", "id=h0&retry=1"}));
  EXPECT_EQ(devices(), registered + 1);

  // A link refused again after a fresh one was asked for: busy (nothing cached to fall back on).
  std::filesystem::remove_all(*content::narration_folder(parts_.content->root(), "TEST", kUser));
  fake_.post("scripts", parse(R"({"path": ")" + storage + R"(", "status": 403, "times": 2, "text": "expired"})"));
  auto episode = content::episode_path(parts_.content->root(), "TEST", ticket->sha256);
  if (episode) std::filesystem::remove(*episode);
  EXPECT_EQ(load().error(), "busy");

  // A device forgotten twice in one load: registered again only once, then the backend's code.
  fake_.post("scripts", parse(R"({"path": "/v1/app-handout-audio", "status": 403, "times": 2,
                                 "json": {"error": "device_revoked"}})"));
  const std::size_t again = devices();
  EXPECT_EQ(load().error(), "device_revoked");
  EXPECT_EQ(devices(), again + 1);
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

  // The exam's folder lost its marker: the exam no longer counts as installed, and its handouts
  // lose their listen badges with the next listing, before any exam list is asked for.
  std::filesystem::remove(complete_marker());
  EXPECT_EQ(json::write_json(run(content::handout_audio_index(deps(), std::string(kUser)))), "{}");
}

// The start-up refresh first records which catalogue exams offer duels (their ids, in catalogue
// order), then refreshes every installed exam, which stores the user's narration index.
TEST_F(NarrationLoad, StartUpRefreshRecordsDuelExamsThenRefreshesEachInstalledExam) {
  fake_.post("seed", parse(R"({"exams": [{"code": "A1", "id": "exam-A1", "name": "A", "pvp_enabled": true},
                                         {"code": "TEST", "id": "exam-TEST", "name": "Test"},
                                         {"code": "C3", "id": "exam-C3", "name": "C", "pvp_enabled": true}]})"));
  auto duel_exams = [this] {
    return store::run_store_job(*db_, [](store::Connection& c) { return store::get_device_setting(c, "duelExams"); });
  };
  ASSERT_EQ(*duel_exams(), std::nullopt);
  run(background_content_refresh({parts_.account, parts_.store, parts_.content}, blocking_));
  EXPECT_EQ(*duel_exams(), "exam-A1,exam-C3");
  EXPECT_EQ(json::write_json(run(content::handout_audio_index(deps(), std::string(kUser)))),
            R"({"h0":{"durationMs":4200,"stale":false}})");
}

// Every installed exam is refreshed, one after another in the byte order of their codes, whatever
// order they were installed in; each asks for its narration index once.
TEST_F(NarrationLoad, StartUpRefreshGoesThroughEveryInstalledExamInCodeOrder) {
  for (const char* code : {"EXB", "EXA", "EXC"}) {
    vexa::testing::BundleSpec spec;
    spec.code = code;
    spec.exam_id = std::string("exam-") + code;
    spec.subjects = 0;
    spec.questions = 0;
    spec.images = 0;
    spec.handouts = 0;
    const std::filesystem::path zip = dir_ / (std::string(code) + ".zip");
    std::ofstream(zip, std::ios::binary) << vexa::testing::generate_bundle(spec).zip();
    ASSERT_TRUE(content::import_bundle_file(*db_, zip, code, 1)) << code;
    const std::filesystem::path marker = parts_.content->root() / code / "v1" / ".complete";
    std::filesystem::create_directories(marker.parent_path());
    std::ofstream(marker).put('\n');
  }
  run(background_content_refresh({parts_.account, parts_.store, parts_.content}, blocking_));
  std::vector<std::string> asked;
  for (const auto& r : fake_.requests("/v1/app-handout-audio-index")) {
    asked.emplace_back(r.as_object().at("query").as_string());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"exam=exam-EXA", "exam=exam-EXB", "exam=exam-EXC", "exam=exam-TEST"}));
}

}  // namespace
}  // namespace vexa::app
