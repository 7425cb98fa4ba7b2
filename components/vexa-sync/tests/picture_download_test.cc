// The picture pass against the fake backend: downloads into the sealed store, files already
// present, per-file back-off, rate limits and a changed account.
#include "vexa/sync/picture_download.h"
#include "vexa/sync/storage/picture_refs.h"
#include "vexa/sync/storage/sync_tables.h"
#include "vexa/sync/testing/sync_fixture.h"

#include "vexa/records/canonical.h"
#include "vexa/store/statement_helpers.h"

namespace vexa::sync {
namespace {

using testing::parse;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct RefState {
  std::int64_t pending = 0;
  std::int64_t tries = 0;
  std::int64_t retry_at = 0;
  std::int64_t size = 0;
};

class PictureDownloadTest : public testing::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    std::array<std::uint8_t, 32> key{};
    key.fill(5);
    pictures.emplace(picture_store_at(dir / "pictures", key));
  }

  void pending_ref(std::string store, std::string path, std::string sha) {
    job([=](store::Connection& c) { return upsert_file_ref(c, store, path, sha, 0, true); });
  }
  std::optional<RefState> ref(std::string store, std::string path) {
    return job([=](store::Connection& c) -> store::StoreResult<std::optional<RefState>> {
      auto stmt = c.prepare("SELECT pending, tries, retry_at, size FROM premium_file_refs WHERE store = ?1 AND path = ?2");
      if (!stmt) return std::unexpected(stmt.error());
      if (auto b = stmt->bind_all(std::string_view(store), std::string_view(path)); !b) return std::unexpected(b.error());
      return store::first_row(*stmt, [](store::Statement& s) -> store::StoreResult<RefState> {
        return RefState{*s.column_int64(0), *s.column_int64(1), *s.column_int64(2), *s.column_int64(3)};
      });
    });
  }
  std::int64_t pending_count() {
    return job([](store::Connection& c) { return count_pending_file_refs(c); });
  }
  PicturePassSummary pass(std::vector<std::uint64_t>* progress = nullptr, std::string account_id = testing::kUser,
                          std::optional<FileRefKey> cursor = std::nullopt) {
    PicturePass p{.pictures = &*pictures,
                  .client = ctx->client,
                  .store = *handle,
                  .account_id = std::move(account_id),
                  .cursor = std::move(cursor),
                  .pause = std::nullopt,
                  .page_size = kPicturePage,
                  .progress = [progress](std::uint64_t n) {
                    if (progress) progress->push_back(n);
                  },
                  .blocking = &pool,
                  .now = [this] { return now_ms.load(); }};
    return run(download_pending_pictures(std::move(p)));
  }
  std::size_t downloads() { return fake.requests("/v1/premium-blobs-download").size(); }

  std::optional<PictureStore> pictures;
};

TEST_F(PictureDownloadTest, PendingFilesAreFetchedCheckedAndSealedAndPresentOnesAreNotFetched) {
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) texts.push_back("picture bytes " + std::to_string(i));
  const auto shas = seed_blobs(texts);
  for (int i = 0; i < 10; ++i) pending_ref("deck", "d/p" + std::to_string(i) + ".png", shas[i]);
  // One is here already with the right content: nothing is asked for it.
  ASSERT_TRUE(write_picture(*pictures, "deck", "d/p3.png", bytes_of(texts[3])));
  // Another is there with other bytes (a stale or damaged copy): it is fetched again.
  ASSERT_TRUE(write_picture(*pictures, "deck", "d/p4.png", bytes_of("stale bytes")));

  std::vector<std::uint64_t> progress;
  const PicturePassSummary s = pass(&progress);
  EXPECT_EQ(s.downloaded, 10u);
  EXPECT_EQ(s.processed, 10u);
  EXPECT_EQ(s.failed + s.dropped, 0u);
  EXPECT_FALSE(s.retry_after_secs);
  ASSERT_TRUE(s.cursor);
  EXPECT_EQ(*s.cursor, (FileRefKey{"deck", "d/p9.png"}));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{8, 10}));
  EXPECT_EQ(downloads(), 9u);
  EXPECT_EQ(pending_count(), 0);
  for (int i = 0; i < 10; ++i) {
    auto bytes = read_picture(*pictures, "deck", "d/p" + std::to_string(i) + ".png");
    ASSERT_TRUE(bytes) << i;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), texts[i]);
    EXPECT_EQ(ref("deck", "d/p" + std::to_string(i) + ".png")->size, static_cast<std::int64_t>(texts[i].size()));
  }
  // Their contents are known to the backend from now on.
  const std::string first = shas[0];
  EXPECT_TRUE(job([first](store::Connection& c) -> store::StoreResult<bool> {
    auto stmt = c.prepare("SELECT 1 FROM premium_known_blobs WHERE sha = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(std::string_view(first)); !b) return std::unexpected(b.error());
    return stmt->step();
  }));
}

TEST_F(PictureDownloadTest, FailuresBackOffPerFileAndAMissingFileIsForgottenOnItsFifthFailure) {
  const std::string unknown(64, 'a');
  pending_ref("pictures", "d/x.png", unknown);  // no such store: forgotten at once
  pending_ref("deck", "d/missing.png", unknown);
  const std::int64_t minute = 60'000;
  const std::int64_t expected_backoff[] = {30 * minute, 60 * minute, 120 * minute, 240 * minute};
  for (int round = 0; round < 4; ++round) {
    const PicturePassSummary s = pass();
    EXPECT_EQ(s.failed, 1u) << round;
    EXPECT_EQ(s.dropped, round == 0 ? 1u : 0u) << round;
    auto state = ref("deck", "d/missing.png");
    ASSERT_TRUE(state) << round;
    EXPECT_EQ(state->tries, round + 1);
    EXPECT_EQ(state->retry_at - now_ms.load(), expected_backoff[round]) << round;
    EXPECT_EQ(state->pending, 1);
    // Not due before its time.
    EXPECT_EQ(pass().processed, 0u);
    now_ms += expected_backoff[round];
  }
  EXPECT_FALSE(ref("pictures", "d/x.png"));
  pass();
  EXPECT_FALSE(ref("deck", "d/missing.png")) << "the fifth missing reply forgets the file";

  // A link that is not https fails without back-off; unavailable content backs off.
  const auto shas = seed_blobs({"kept bytes"});
  pending_ref("deck", "d/plain.png", shas[0]);
  fake.post("scripts", parse(R"({"path": "/v1/premium-blobs-download", "json": {"url": "http://127.0.0.1/x"}})"));
  EXPECT_EQ(pass().failed, 1u);
  EXPECT_EQ(ref("deck", "d/plain.png")->tries, 0);
  fake.post("scripts", parse(R"({"path": "/v1/premium-blobs-download", "status": 403, "json": {"error": "blob_corrupt"}})"));
  EXPECT_EQ(pass().failed, 1u);
  EXPECT_EQ(ref("deck", "d/plain.png")->tries, 1);
}

// A file the backend cannot deliver in its present form is never forgotten: its back-off doubles
// from 30 minutes up to 64 hours, reached at the eighth failure, and stays there.
TEST_F(PictureDownloadTest, AnUnavailableFileBacksOffUpTo64HoursAndIsKept) {
  const auto shas = seed_blobs({"corrupt at the backend"});
  pending_ref("deck", "d/bad.png", shas[0]);
  fake.post("scripts", parse(R"({"path": "/v1/premium-blobs-download", "status": 403, "times": 10,
                                 "json": {"error": "blob_corrupt"}})"));
  const std::int64_t minute = 60'000;
  const std::int64_t expected_backoff[] = {30 * minute,  60 * minute,   120 * minute,  240 * minute, 480 * minute,
                                           960 * minute, 1920 * minute, 3840 * minute, 3840 * minute, 3840 * minute};
  for (int round = 0; round < 10; ++round) {
    EXPECT_EQ(pass().failed, 1u) << round;
    auto state = ref("deck", "d/bad.png");
    ASSERT_TRUE(state) << round;
    EXPECT_EQ(state->tries, round + 1);
    EXPECT_EQ(state->retry_at - now_ms.load(), expected_backoff[round]) << round;
    now_ms += expected_backoff[round];
  }
}

// A stored file found damaged is marked to come down again: pending, with its back-off kept.
TEST_F(PictureDownloadTest, MarkingAFileForDownloadKeepsItsBackOff) {
  job([](store::Connection& c) -> store::StoreResult<void> {
    if (auto r = upsert_file_ref(c, "deck", "d/kept.png", std::string(64, 'f'), 12, false); !r) return r;
    if (auto r = set_file_ref_backoff(c, "deck", "d/kept.png", 3, 12'345); !r) return r;
    return mark_file_ref_pending(c, "deck", "d/kept.png");
  });
  auto state = ref("deck", "d/kept.png");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->pending, 1);
  EXPECT_EQ(state->tries, 3);
  EXPECT_EQ(state->retry_at, 12'345);
  EXPECT_EQ(state->size, 12);
}

// A pass given a cursor starts after it, and only pending refs are taken.
TEST_F(PictureDownloadTest, APassStartsAfterItsCursorAndTakesOnlyPendingRefs) {
  std::vector<std::string> texts = {"bytes a", "bytes b", "bytes c", "bytes d"};
  const auto shas = seed_blobs(texts);
  for (int i = 0; i < 3; ++i) pending_ref("deck", "d/" + std::string(1, static_cast<char>('a' + i)) + ".png", shas[i]);
  job([&](store::Connection& c) { return upsert_file_ref(c, "deck", "d/d.png", shas[3], 7, false); });
  const PicturePassSummary s = pass(nullptr, testing::kUser, FileRefKey{"deck", "d/a.png"});
  EXPECT_EQ(s.processed, 2u);
  EXPECT_EQ(s.downloaded, 2u);
  ASSERT_TRUE(s.cursor);
  EXPECT_EQ(*s.cursor, (FileRefKey{"deck", "d/c.png"}));
  EXPECT_EQ(downloads(), 2u);
  EXPECT_EQ(ref("deck", "d/a.png")->pending, 1) << "before the cursor: left for a later pass";
  EXPECT_FALSE(read_picture(*pictures, "deck", "d/d.png")) << "not pending: never fetched";
}

TEST_F(PictureDownloadTest, ARateLimitEndsThePassAfterItsBatchWithTheCursorBeforeIt) {
  // Three batches: the first is here already, the second is rate-limited, the third waits.
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back("bytes " + std::to_string(i));
  const auto shas = seed_blobs(texts);
  for (int i = 0; i < 20; ++i) {
    char path[16];
    std::snprintf(path, sizeof path, "d/p%02d.png", i);
    pending_ref("deck", path, shas[i]);
    if (i < 8) {
      ASSERT_TRUE(write_picture(*pictures, "deck", path, bytes_of(texts[i])));  // the first batch needs no request
    }
  }
  fake.post("scripts", parse(R"({"path": "/v1/premium-blobs-download", "status": 429, "times": 8,
                                 "headers": {"retry-after": "120"}, "json": {"error": "rate_limited"}})"));
  const PicturePassSummary s = pass();
  EXPECT_EQ(s.retry_after_secs, 120u);
  EXPECT_EQ(s.processed, 8u);
  ASSERT_TRUE(s.cursor);
  EXPECT_EQ(*s.cursor, (FileRefKey{"deck", "d/p07.png"}));
  EXPECT_EQ(s.failed, 8u);
  EXPECT_EQ(ref("deck", "d/p08.png")->tries, 0) << "a rate limit is no failure of the file";
  EXPECT_EQ(pending_count(), 12);
  EXPECT_EQ(downloads(), 8u) << "the batch after the limited one is not asked for";

  // A 429 that names no time asks for 60 seconds.
  fake.post("scripts", parse(R"({"path": "/v1/premium-blobs-download", "status": 429, "times": 2,
                                 "json": {"error": "rate_limited"}})"));
  EXPECT_EQ(pass().retry_after_secs, 60u);
}

// Several limited files in one batch: the pass asks for the longest of their waits, whatever
// their order, a limit without seconds counting as 60.
TEST_F(PictureDownloadTest, ALimitedBatchAsksForItsLongestWait) {
  const auto shas = seed_blobs({"first bytes", "second bytes"});
  pending_ref("deck", "d/a.png", shas[0]);
  pending_ref("deck", "d/b.png", shas[1]);
  struct Case {
    const char* first;   // retry-after of d/a.png's limit; "" names no time
    const char* second;  // of d/b.png's
    std::uint64_t wait;
  };
  const Case cases[] = {{"120", "30", 120}, {"30", "120", 120}, {"", "5", 60}, {"7", "", 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    const std::pair<const std::string*, const char*> limits[] = {{&shas[0], c.first}, {&shas[1], c.second}};
    for (const auto& [sha, secs] : limits) {
      json::object script{{"path", "/v1/premium-blobs-download"}, {"status", 429},
                          {"body", json::object{{"sha256", *sha}}}, {"json", json::object{{"error", "rate_limited"}}}};
      if (*secs != '\0') script["headers"] = json::object{{"retry-after", secs}};
      fake.post("scripts", json::value(std::move(script)));
    }
    const PicturePassSummary s = pass();
    EXPECT_EQ(s.retry_after_secs, c.wait);
    EXPECT_EQ(s.processed, 0u);
    EXPECT_EQ(pending_count(), 2);
  }
}

// A link nobody answers is a download without a reply: offline. One such batch lets the pass go
// on; the second whole batch in a row ends it, leaving the files pending without a back-off.
TEST_F(PictureDownloadTest, TwoWholeBatchesWithoutAConnectionEndThePass) {
  std::vector<std::string> texts;
  for (int i = 0; i < 32; ++i) texts.push_back("offline bytes " + std::to_string(i));
  const auto shas = seed_blobs(texts);
  for (int i = 0; i < 32; ++i) pending_ref("deck", "d/p" + std::to_string(10 + i) + ".png", shas[i]);
  const char* dead_link = R"({"path": "/v1/premium-blobs-download", "times": 8, "json": {"url": "https://127.0.0.1:1/gone"}})";

  // Batch 1 offline, batch 2 through: the count starts again, and the pass reaches the end.
  fake.post("scripts", parse(dead_link));
  PicturePassSummary s = pass();
  EXPECT_FALSE(s.offline);
  EXPECT_EQ(s.processed, 32u);
  EXPECT_EQ(s.downloaded, 24u);
  EXPECT_EQ(pending_count(), 8);
  EXPECT_EQ(ref("deck", "d/p10.png")->tries, 0) << "no back-off for a lost connection";

  // Two whole batches offline in a row: the pass stops after them.
  for (int i = 0; i < 16; ++i) pending_ref("deck", "d/q" + std::to_string(10 + i) + ".png", std::string(64, 'b'));
  fake.post("scripts", parse(dead_link));
  fake.post("scripts", parse(dead_link));
  const std::size_t before = downloads();
  s = pass();
  EXPECT_TRUE(s.offline);
  EXPECT_EQ(s.processed, 16u);
  EXPECT_EQ(downloads() - before, 16u) << "the third batch was never asked for";
  EXPECT_EQ(pending_count(), 24);
}

// Only batches in a row count: offline, through, offline again goes on to the end.
TEST_F(PictureDownloadTest, ABatchThatGoesThroughStartsTheOfflineCountAgain) {
  std::vector<std::string> texts;
  for (int i = 0; i < 32; ++i) texts.push_back("flaky bytes " + std::to_string(i));
  const auto shas = seed_blobs(texts);
  for (int i = 0; i < 32; ++i) {
    const std::string path = "d/p" + std::to_string(10 + i) + ".png";
    pending_ref("deck", path, shas[i]);
    if (i >= 8 && i < 16) {
      ASSERT_TRUE(write_picture(*pictures, "deck", path, bytes_of(texts[i])));  // batch 2: here already
    }
  }
  const char* dead_link = R"({"path": "/v1/premium-blobs-download", "times": 8, "json": {"url": "https://127.0.0.1:1/gone"}})";
  fake.post("scripts", parse(dead_link));  // batch 1
  fake.post("scripts", parse(dead_link));  // batch 3
  const PicturePassSummary s = pass();
  EXPECT_FALSE(s.offline);
  EXPECT_EQ(s.processed, 32u);
  EXPECT_EQ(s.downloaded, 16u);
  EXPECT_EQ(pending_count(), 16);
}

TEST_F(PictureDownloadTest, AnotherSignedInUserEndsThePassBeforeAnyDownload) {
  const auto shas = seed_blobs({"bytes"});
  pending_ref("deck", "d/p.png", shas[0]);
  const PicturePassSummary s = pass(nullptr, "00000000-0000-4000-8000-000000000000");
  EXPECT_TRUE(s.account_changed);
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(pending_count(), 1);
}

}  // namespace
}  // namespace vexa::sync
