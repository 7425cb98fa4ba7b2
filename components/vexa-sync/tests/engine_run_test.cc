// The engine against the fake backend and a real encrypted store: pages, epochs, unknown kinds,
// chunks with a bad row, the targeted fetch, the kinds catch-up, and whole sync cycles in which
// another device's rows arrive.
#include "vexa/account/api_paths.h"
#include "vexa/records/canonical.h"
#include "vexa/sync/apply.h"
#include "vexa/sync/engine_run.h"
#include "vexa/sync/fetch_missing.h"
#include "vexa/sync/pull.h"
#include "vexa/sync/storage/report_outbox.h"
#include "vexa/sync/storage/sync_tables.h"
#include "vexa/sync/sync_run.h"
#include "vexa/sync/testing/sync_fixture.h"

namespace vexa::sync {
namespace {

using testing::parse;

class EngineRunTest : public testing::SyncFixture {
 protected:
  EngineResult<void> pull() { return run(pull_rows(*ctx, counters)); }
  void generate(const char* kind, int count) {
    json::object body;
    body["user_id"] = testing::kUser;
    body["generate"] = json::object{{"count", count}, {"kind", kind}, {"bytes", 400}};
    fake.post("sync/rows", body);
  }
  std::int64_t rows_of(std::string_view kind) {
    std::string k(kind);
    return job([k](store::Connection& c) -> store::StoreResult<std::int64_t> {
      auto cursor = store::rows_of_kind(c, k);
      if (!cursor) return std::unexpected(cursor.error());
      std::int64_t n = 0;
      for (;;) {
        auto r = cursor->next();
        if (!r) return std::unexpected(r.error());
        if (!*r) return n;
        ++n;
      }
    });
  }
  RunCounters counters;
};

TEST_F(EngineRunTest, AFreshDeviceAdoptsTheEpochAndPullsEveryPage) {
  now_ms = base::system_now_ms() - 90'000;  // the fake's clock stands 90 s ahead of this one
  generate("sessions", 1001);
  ASSERT_TRUE(pull());
  EXPECT_EQ(counters.pulled, 1001u);
  EXPECT_EQ(rows_of("sessions"), 1001);
  EXPECT_EQ(sync_value("premium_epoch"), 1);
  EXPECT_EQ(sync_value("premium_pull_seq"), 1001);
  const json::array pulls = fake.requests("/v1/premium-sync-pull");
  ASSERT_EQ(pulls.size(), 3u);
  EXPECT_EQ(pulls[0].as_object().at("body").as_string(), R"({"cursor":0,"epoch":null,"limit":500})");
  EXPECT_EQ(pulls[1].as_object().at("body").as_string(), R"({"cursor":500,"epoch":1,"limit":500})");
  EXPECT_TRUE(ctx->clock->known()) << "the server time was learned";
  EXPECT_LT(std::abs(ctx->clock->offset_ms() - (base::system_now_ms() - now_ms.load())), 60'000);
}

TEST_F(EngineRunTest, AnotherEpochStopsThePullBeforeAnythingMoves) {
  now_ms = 1'714'557'600'000 - 90'000;
  set_sync_value("premium_epoch", 12);
  set_sync_value("premium_pull_seq", 40);
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "json": {"epoch": 13, "rows": [{"kind": "sessions",
      "id": "x", "data": {"id": "x"}}], "cursor": 99, "server_time": "2024-05-01T10:00:00Z"}})"));
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EngineError::Kind::FullResyncRequired);
  EXPECT_EQ(r.error().epoch, 13);
  EXPECT_EQ(sync_value("premium_pull_seq"), 40);
  EXPECT_FALSE(row("sessions", "x"));
  EXPECT_TRUE(ctx->clock->known()) << "the clock is learned before the epoch check";
  EXPECT_EQ(engine_now(*ctx->clock, ctx->local_now), 1'714'557'600'000);
}

TEST_F(EngineRunTest, EveryServerTimeIsLearnedHoweverFarFromTheLocalClock) {
  // The local clock: 2024-05-01T10:00:00Z. Whatever the reply's time, the engine's clock reads it.
  struct Case {
    const char* what;
    const char* server_time;
    std::int64_t offset;
  } cases[] = {
      {"three hours ahead", "2024-05-01T13:00:00Z", 3 * 3'600'000},
      {"23 h 30 min behind", "2024-04-30T10:30:00Z", -(23 * 3'600'000 + 1'800'000)},
      {"a day and a second ahead", "2024-05-02T10:00:01Z", 86'401'000},
      {"a day and a second behind", "2024-04-30T09:59:59Z", -86'401'000},
      {"24 h 30 min ahead", "2024-05-02T10:30:00Z", 24 * 3'600'000 + 1'800'000},
      {"ten years ahead", "2034-05-01T10:00:00Z", 315'532'800'000},
      {"a reply dated 2001", "2001-01-01T00:00:00Z", 978'307'200'000 - 1'714'557'600'000},
  };
  for (const Case& c : cases) {
    now_ms = 1'714'557'600'000;
    ctx->clock = std::make_shared<ServerClock>();
    json::object script;
    script["path"] = "/v1/premium-sync-pull";
    script["json"] = json::object{{"epoch", 1}, {"rows", json::array{}}, {"cursor", 0}, {"server_time", c.server_time}};
    fake.post("scripts", script);
    ASSERT_TRUE(pull()) << c.what;
    EXPECT_TRUE(ctx->clock->known()) << c.what;
    EXPECT_EQ(ctx->clock->offset_ms(), c.offset) << c.what;
    EXPECT_EQ(engine_now(*ctx->clock, ctx->local_now), 1'714'557'600'000 + c.offset) << c.what;
    now_ms = 1'714'557'600'000 + 5'000;
    EXPECT_EQ(engine_now(*ctx->clock, ctx->local_now), 1'714'557'605'000 + c.offset) << c.what << ": the clock runs on";
  }
  // Each page teaches the clock: the last page's time is the one kept.
  now_ms = 1'714'557'600'000;
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "json": {"epoch": 1, "rows": [], "cursor": 0,
      "has_more": true, "server_time": "2001-01-01T00:00:00Z"}})"));
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "json": {"epoch": 1, "rows": [], "cursor": 0,
      "server_time": "2024-04-30T09:30:00Z"}})"));
  ASSERT_TRUE(pull());
  EXPECT_EQ(ctx->clock->offset_ms(), -(24 * 3'600'000 + 1'800'000));
}

TEST_F(EngineRunTest, APulledProgressResetIsMeasuredAgainstTheEngineClock) {
  // A reset is kept up to a day after the engine's time (the backend's), whatever this device's
  // own clock says; a kept reset prunes the sessions started at or before it.
  const std::int64_t local = 1'714'557'600'000;
  const std::int64_t day = 86'400'000;
  const std::int64_t skew = 24 * 3'600'000 + 1'800'000;
  struct Case {
    const char* what;
    std::int64_t offset;  // the backend's clock minus the local one
    std::int64_t reset;   // after the engine's time
    bool kept;
  } cases[] = {
      {"this clock 24 h 30 min behind, a reset made just now", skew, 0, true},
      {"this clock 24 h 30 min behind, a reset a day ahead", skew, day, true},
      {"this clock 24 h 30 min behind, a reset a day and 1 ms ahead", skew, day + 1, false},
      {"this clock 24 h 30 min ahead, a reset a day ahead", -skew, day, true},
      {"this clock 24 h 30 min ahead, a reset a day and 1 ms ahead", -skew, day + 1, false},
      {"this clock 23 h 30 min behind, a reset made just now", skew - 3'600'000, 0, true},
  };
  for (const Case& c : cases) {
    job([](store::Connection& conn) { return conn.exec("DELETE FROM rows"); });
    now_ms = local;
    ctx->clock->learn(local + c.offset, local, 0);
    const std::int64_t reset = local + c.offset + c.reset;
    job([reset](store::Connection& conn) {
      return store::put_row(conn, "sessions", "before", json::object{{"id", "before"}, {"startedAt", reset - 1000}});
    });
    std::vector<records::WireRow> rows;
    rows.push_back(*records::parse_wire_row(parse(R"({"kind": "userSettings", "id": "u", "data": {"row": {"progressResetAt": )" +
                                                  std::to_string(reset) + R"(}, "versions": []}})")));
    ASSERT_TRUE(run(apply_pulled_rows(*ctx, std::move(rows)))) << c.what;
    auto settings = row("userSettings", "1");
    ASSERT_TRUE(settings) << c.what;
    const json::value* kept = settings->data.at_pointer("/row").as_object().if_contains("progressResetAt");
    EXPECT_EQ(kept != nullptr, c.kept) << c.what;
    if (kept != nullptr) {
      EXPECT_EQ(kept->as_int64(), reset) << c.what;
    }
    EXPECT_EQ(row("sessions", "before").has_value(), !c.kept) << c.what << ": pruned only by a kept reset";
  }
}

TEST_F(EngineRunTest, UnknownKindsAreSkippedAndTheCursorStillMoves) {
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "json": {"epoch": 4, "cursor": 77, "has_more": false,
      "rows": [{"kind": "sessions", "id": "a", "data": {"id": "a"}, "seq": 1},
               {"kind": "kindFromTheFuture", "id": "b", "data": {}, "seq": 2},
               {"kind": "bookmarks", "id": "c", "data": {"questionId": "c"}, "seq": 3}]}})"));
  ASSERT_TRUE(pull());
  EXPECT_EQ(counters.pulled, 2u);
  EXPECT_EQ(sync_value("premium_pull_seq"), 77);
  EXPECT_EQ(sync_value("premium_epoch"), 4);
  EXPECT_TRUE(row("sessions", "a"));
  EXPECT_TRUE(row("bookmarks", "c"));
}

TEST_F(EngineRunTest, ACursorThatCannotBeStoredFailsThePullAndKeepsItsPageApplied) {
  // The page's transaction fails on its cursor; its rows are then applied one by one, and the
  // bookkeeping transaction that carries the cursor fails again: the pull ends with the store's
  // error and the next run asks for the same page.
  generate("sessions", 3);
  set_sync_value("premium_epoch", 1);
  set_sync_value("premium_pull_seq", 0);
  job([](store::Connection& c) {
    return c.exec("CREATE TRIGGER no_cursor BEFORE UPDATE ON sync_state WHEN new.key = 'premium_pull_seq' "
                  "BEGIN SELECT RAISE(ABORT, 'no cursor'); END");
  });
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EngineError::Kind::StoreFailure);
  EXPECT_EQ(rows_of("sessions"), 3);
  EXPECT_EQ(sync_value("premium_pull_seq"), 0);
  auto missing = job([](store::Connection& c) { return select_due_missing_rows(c, INT64_MAX, 500); });
  EXPECT_TRUE(missing.empty());
}

TEST_F(EngineRunTest, ABadRowInAChunkLeavesTheOthersAppliedAndAMissingBlobWaits) {
  // A userSettings row whose row is not an object fails the chunk, then fails alone and is noted
  // missing under its wire id; the other rows of the chunk are applied one by one.
  const std::string sha = seed_blobs({"a long explanation"})[0];
  std::vector<records::WireRow> rows;
  for (auto text : {R"({"kind": "bookmarks", "id": "ok1", "data": {"questionId": "ok1"}})",
                    R"({"kind": "userSettings", "id": "bad", "data": {"row": 5}})",
                    R"({"kind": "aiQuizzes", "id": "quiz1", "data": {"id": "quiz1", "_files": {"quiz1/p.png": {"$blob": "1111111111111111111111111111111111111111111111111111111111111111"},
                        "quiz2/p.png": {"$blob": "3333333333333333333333333333333333333333333333333333333333333333"},
                        "quiz1/p.PNG": {"$blob": "4444444444444444444444444444444444444444444444444444444444444444"}}}})",
                    R"({"kind": "bookmarks", "id": "gone", "data": {"questionId": "gone", "note": {"$blob": "2222222222222222222222222222222222222222222222222222222222222222"}}})"}) {
    rows.push_back(*records::parse_wire_row(parse(text)));
  }
  rows.push_back(*records::parse_wire_row(parse(std::string(R"({"kind": "bookmarks", "id": "long", "data": {"questionId": "long", "note": {"$blob": ")") + sha + R"("}}})")));
  // ok1 was missing before: applied on its own, it is no longer asked for.
  job([](store::Connection& c) {
    return store::run_in_write_frame(c, [](store::Connection& conn) {
      return note_missing_row(conn, std::vector<records::RowKey>{{"bookmarks", "ok1"}}, 0);
    });
  });
  ASSERT_TRUE(run(apply_pulled_rows(*ctx, std::move(rows))));
  EXPECT_TRUE(row("bookmarks", "ok1"));
  EXPECT_EQ(row("bookmarks", "long")->data.as_object().at("note").as_string(), "a long explanation");
  // The stored hash is that of the row as it came, blob reference and all: the backend's own hash
  // of it, so the row is not taken for a local change.
  const auto long_row = row("bookmarks", "long");
  ASSERT_TRUE(long_row.has_value());
  EXPECT_EQ(long_row->premium_hash, records::sha256_hex(R"({"note":{"$blob":")" + sha + R"("},"questionId":"long"})"));
  EXPECT_FALSE(row("aiQuizzes", "quiz1")->data.as_object().contains("_files"));
  EXPECT_FALSE(row("bookmarks", "gone"));
  auto due = job([](store::Connection& c) { return select_due_missing_rows(c, INT64_MAX, 500); });
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].attempts, 1);
  std::vector<std::string> ids = {due[0].id, due[1].id};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"bad", "gone"}));
  auto pending = job([](store::Connection& c) { return count_pending_file_refs(c); });
  EXPECT_EQ(pending, 1) << "only the quiz's own store path";
  EXPECT_EQ(sync_value("premium_probe"), 0);

  // A chunk of which no row applies leaves its time in "premium_probe", unless it is one row.
  auto bad = [](const char* id) { return *records::parse_wire_row(parse(std::string(R"({"kind": "userSettings", "id": ")") + id + R"(", "data": {"row": 5}})")); };
  ASSERT_TRUE(run(apply_pulled_rows(*ctx, {bad("one")})));
  EXPECT_EQ(sync_value("premium_probe"), 0);
  ASSERT_TRUE(run(apply_pulled_rows(*ctx, {bad("one"), bad("two")})));
  EXPECT_EQ(sync_value("premium_probe"), ctx->now());
}

// Downloaded texts up to 24 MiB stay in one chunk; one byte more applies the chunk there, so it
// stays applied when a later download fails the call.
TEST_F(EngineRunTest, AChunkIsAppliedEarlyOnlyAboveTwentyFourMebibytes) {
  constexpr std::size_t kHalf = 12'582'912;  // two of them: 25,165,824 bytes, 24 MiB exactly
  struct Case {
    std::size_t second;  // the second text's length
    bool applied;        // the first two rows stay after the third row's failure
  };
  const Case cases[] = {{kHalf, false}, {kHalf + 1, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    const std::string tag = std::to_string(n++);
    const std::vector<std::string> shas =
        seed_blobs({std::string(kHalf, static_cast<char>('a' + 2 * n)), std::string(c.second, static_cast<char>('b' + 2 * n))});
    const std::string broken(64, static_cast<char>('0' + n));
    fake.post("scripts", json::value(json::object{{"path", "/v1/premium-blobs-download"}, {"status", 500},
                                                   {"body", json::object{{"sha256", broken}}},
                                                   {"json", json::object{{"error", "boom"}}}}));
    std::vector<records::WireRow> rows;
    const std::string notes[] = {shas[0], shas[1], broken};
    for (int i = 0; i < 3; ++i) {
      const std::string id = "big" + tag + "-" + std::to_string(i);
      rows.push_back(*records::parse_wire_row(parse(R"({"kind": "bookmarks", "id": ")" + id + R"(", "data": {"questionId": ")" +
                                                    id + R"(", "note": {"$blob": ")" + notes[i] + R"("}}})")));
    }
    EXPECT_FALSE(run(apply_pulled_rows(*ctx, std::move(rows))));
    EXPECT_EQ(row("bookmarks", "big" + tag + "-0").has_value(), c.applied);
    EXPECT_EQ(row("bookmarks", "big" + tag + "-1").has_value(), c.applied);
    EXPECT_FALSE(row("bookmarks", "big" + tag + "-2"));
  }
}

// One row's texts count together: 24 MiB and one byte of them leave the row waiting, asked for
// again later like a row whose text is missing.
TEST_F(EngineRunTest, ARowWhoseTextsPassTwentyFourMebibytesWaits) {
  constexpr std::size_t kHalf = 12'582'912;
  const std::vector<std::string> shas = seed_blobs({std::string(kHalf, 'n'), std::string(kHalf + 1, 'm')});
  std::vector<records::WireRow> rows;
  rows.push_back(*records::parse_wire_row(parse(std::string(R"({"kind": "bookmarks", "id": "wide", "data": {"questionId": "wide", "note": {"$blob": ")") +
                                                shas[0] + R"("}, "more": {"$blob": ")" + shas[1] + R"("}}})")));
  ASSERT_TRUE(run(apply_pulled_rows(*ctx, std::move(rows))));
  EXPECT_FALSE(row("bookmarks", "wide"));
  auto due = job([](store::Connection& c) { return select_due_missing_rows(c, INT64_MAX, 500); });
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, "wide");
}

// Pulled texts come in as UTF-8 whatever their bytes; a settings row's avatar is a picture by its
// sha, never a text to download.
TEST_F(EngineRunTest, PulledTextsAreUtf8AndTheAvatarStaysASha) {
  json::object blobs;
  blobs["user_id"] = testing::kUser;
  blobs["b64"] = json::array{"Yf9i"};  // "a", 0xFF, "b"
  const std::string sha(fake.post("sync/blobs", blobs).as_object().at("shas").as_array()[0].as_string());
  const std::string avatar(64, 'e');  // no such blob at the backend
  std::vector<records::WireRow> rows;
  rows.push_back(*records::parse_wire_row(parse(R"({"kind": "bookmarks", "id": "b1", "data": {"questionId": "b1", "note": {"$blob": ")" + sha + R"("}}})")));
  rows.push_back(*records::parse_wire_row(parse(R"({"kind": "userSettings", "id": "remote", "data": {"row": {"dailyGoal": 30, "avatarSha": {"$blob": ")" + avatar + R"("}},
      "versions": [{"fieldName": "dailyGoal", "updatedAt": 5}, {"fieldName": "avatarSha", "updatedAt": 5}]}})")));
  ASSERT_TRUE(run(apply_pulled_rows(*ctx, std::move(rows))));
  EXPECT_EQ(row("bookmarks", "b1")->data.as_object().at("note").as_string(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(row("userSettings", "1")->data.at_pointer("/row/avatarSha").as_string(), avatar);
  EXPECT_EQ(fake.requests("/v1/premium-blobs-download").size(), 1u) << "the note only";
}

TEST_F(EngineRunTest, TheTargetedFetchAsksForDueRowsOnly) {
  seed_rows(parse(R"([{"kind": "sessions", "id": "here", "data": {"id": "here"}}])"));
  set_sync_value("premium_epoch", 1);
  const std::int64_t now = now_ms.load();
  job([now](store::Connection& c) {
    return store::run_in_write_frame(c, [now](store::Connection& conn) -> store::StoreResult<void> {
      const std::vector<records::RowKey> keys = {{"sessions", "here"}, {"sessions", "nowhere"}};
      if (auto r = note_missing_row(conn, keys, now - 120'000); !r) return r;
      const std::vector<records::RowKey> later = {{"sessions", "later"}};
      if (auto r = note_missing_row(conn, later, now); !r) return r;
      const std::vector<records::RowKey> old = {{"sessions", "old"}};
      for (int i = 0; i < 8; ++i) {
        if (auto r = note_missing_row(conn, old, now - 100'000'000); !r) return r;
      }
      return store::StoreResult<void>{};
    });
  });
  ASSERT_TRUE(run(fetch_missing_rows(*ctx)));
  const json::array asked = fake.requests("/v1/premium-sync-fetch");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].as_object().at("body").as_string(),
            R"({"epoch":1,"keys":[{"kind":"sessions","id":"here"},{"kind":"sessions","id":"nowhere"}]})");
  EXPECT_TRUE(row("sessions", "here"));
  EXPECT_EQ(counters.pulled, 0u);
  auto left = job([](store::Connection& c) { return select_due_missing_rows(c, INT64_MAX, 500); });
  ASSERT_EQ(left.size(), 1u) << "delivered, backend-missing and given-up keys are gone";
  EXPECT_EQ(left[0].id, "later");

  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-fetch", "json": {"epoch": 4, "rows": []}})"));
  now_ms += 10'000'000;
  auto moved = run(fetch_missing_rows(*ctx));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, EngineError::Kind::FullResyncRequired);
  EXPECT_EQ(moved.error().epoch, 4);
}

// The due query: due from retry_at on, the 500 earliest per run, and no request when every due
// entry is given up.
TEST_F(EngineRunTest, TheTargetedFetchTakesTheEarliest500DueRows) {
  set_sync_value("premium_epoch", 1);
  const std::int64_t now = now_ms.load();
  auto note = [this](std::vector<std::pair<std::string, std::int64_t>> at, int times = 1) {
    job([at, times](store::Connection& c) {
      return store::run_in_write_frame(c, [&](store::Connection& conn) -> store::StoreResult<void> {
        for (const auto& [id, t] : at) {
          const std::vector<records::RowKey> key = {{"sessions", id}};
          for (int i = 0; i < times; ++i) {
            if (auto r = note_missing_row(conn, key, t); !r) return r;
          }
        }
        return store::StoreResult<void>{};
      });
    });
  };
  auto asked_ids = [this] {
    std::vector<std::string> ids;
    const json::array asked = fake.requests("/v1/premium-sync-fetch");
    if (asked.empty()) return ids;
    const json::value body = parse(asked.back().as_object().at("body").as_string());
    for (const json::value& k : body.at("keys").as_array()) ids.emplace_back(k.at("id").as_string());
    return ids;
  };
  // A first note waits 60,000 ms: due exactly now, and one millisecond later.
  note({{"due-now", now - 60'000}, {"due-later", now - 59'999}});
  ASSERT_TRUE(run(fetch_missing_rows(*ctx)));
  EXPECT_EQ(asked_ids(), std::vector<std::string>{"due-now"});

  // 501 due entries, the later ids the earlier ones: one request with the 500 earliest in order.
  std::vector<std::pair<std::string, std::int64_t>> many;
  std::vector<std::string> expected;
  for (int i = 0; i < 501; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "r%03d", i);
    many.emplace_back(id, now - 10'000'000 - 1'000 * i);
  }
  for (int i = 500; i >= 1; --i) expected.push_back(many[static_cast<std::size_t>(i)].first);
  note(many);
  fake.control("DELETE", "requests");
  ASSERT_TRUE(run(fetch_missing_rows(*ctx)));
  EXPECT_EQ(asked_ids(), expected);
  auto left = job([](store::Connection& c) { return select_due_missing_rows(c, INT64_MAX, 1000); });
  ASSERT_EQ(left.size(), 2u) << "the latest of the 501, and the one not due";

  // Only given-up entries due: they go, and nothing is asked.
  job([](store::Connection& c) {
    return store::run_in_write_frame(c, [](store::Connection& conn) {
      return clear_missing_row(conn, std::vector<records::RowKey>{{"sessions", "due-later"}, {"sessions", "r000"},
                                                                   {"sessions", "due-now"}});
    });
  });
  note({{"spent", now - 100'000'000}}, 8);
  fake.control("DELETE", "requests");
  ASSERT_TRUE(run(fetch_missing_rows(*ctx)));
  EXPECT_TRUE(fake.requests("/v1/premium-sync-fetch").empty());
  EXPECT_TRUE(job([](store::Connection& c) { return select_due_missing_rows(c, INT64_MAX, 1000); }).empty());
}

TEST_F(EngineRunTest, TheKindsCatchUpKeepsItsPlaceUntilTheBackendHasNoMore) {
  set_sync_value("premium_epoch", 1);
  set_sync_value("premium_kinds_version", 4);
  generate("handoutInk", 501);
  generate("sessions", 3);
  // Stopped at the page limit with more to come: version and cursor stay.
  ASSERT_TRUE(run(catch_up_kinds(*ctx, counters, false, 1)));
  EXPECT_EQ(sync_value("premium_kinds_version"), 4);
  EXPECT_EQ(sync_value("premium_catch_up_seq"), 500);
  EXPECT_EQ(rows_of("handoutInk"), 500);
  const json::array first = fake.requests("/v1/premium-sync-pull");
  EXPECT_EQ(first[0].as_object().at("body").as_string(),
            R"({"cursor":0,"epoch":1,"limit":500,"kinds":["handoutInk"]})");
  // The next run goes on from there and ends the catch-up.
  ASSERT_TRUE(run(catch_up_kinds(*ctx, counters, false, kMaxPullPages)));
  EXPECT_EQ(rows_of("handoutInk"), 501);
  EXPECT_EQ(rows_of("sessions"), 0);
  EXPECT_EQ(sync_value("premium_kinds_version"), KINDS_VERSION);
  EXPECT_EQ(sync_value("premium_catch_up_seq"), 0);
  EXPECT_EQ(counters.pulled, 501u);
}

TEST_F(EngineRunTest, NoCatchUpAtVersionZeroOnAFreshDeviceOrOnceAtVersionFive) {
  // Version 0 on a device with an epoch and any version on a fresh device ask for nothing and
  // record version 5; a stored 5 writes neither key.
  struct Case {
    std::int64_t version;
    bool fresh;
    std::int64_t version_after, cursor_after;
  };
  const Case cases[] = {{0, false, 5, 0}, {4, true, 5, 0}, {5, false, 5, 7}};
  set_sync_value("premium_epoch", 1);
  generate("handoutInk", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << c.version << " fresh " << c.fresh);
    set_sync_value("premium_kinds_version", c.version);
    set_sync_value("premium_catch_up_seq", 7);
    fake.control("DELETE", "requests");
    ASSERT_TRUE(run(catch_up_kinds(*ctx, counters, c.fresh)));
    EXPECT_TRUE(fake.requests("/v1/premium-sync-pull").empty());
    EXPECT_EQ(sync_value("premium_kinds_version"), c.version_after);
    EXPECT_EQ(sync_value("premium_catch_up_seq"), c.cursor_after);
  }
}

// A whole cycle as the application runs it.
class SyncCycleTest : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    host.account = account;
    host.shared = std::make_shared<SyncShared>();
    host.open_database = [this](std::string_view id) -> std::optional<store::StoreHandle> {
      if (id != testing::kUser) return std::nullopt;
      return *handle;
    };
    host.close_database = [] {};
    host.emit = [this](std::string_view event, json::value payload) {
      std::lock_guard g(events_mu);
      events.emplace_back(std::string(event), std::move(payload));
    };
    host.blocking = &pool;
    host.local_now = [this] { return now_ms.load(); };
  }
  std::vector<json::value> events_named(std::string_view name) {
    std::lock_guard g(events_mu);
    std::vector<json::value> out;
    for (auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }
  SyncHost host;
  std::mutex events_mu;
  std::vector<std::pair<std::string, json::value>> events;
};

TEST_F(SyncCycleTest, AnotherDevicesRowsArriveAndTheStatusSaysChanged) {
  seed_rows(parse(R"([{"kind": "flashcardDecks", "id": "d1", "data": {"id": "d1", "name": "Pharmacology", "updatedAt": 5}},
                      {"kind": "userSettings", "id": "remote-id", "data": {"row": {"dailyGoal": 40},
                        "versions": [{"fieldName": "dailyGoal", "updatedAt": 5}]}}])"));
  SyncOutcome first = run(run_sync(host));
  ASSERT_EQ(first.kind, SyncOutcome::Kind::finished);
  ASSERT_TRUE(first.last.ok()) << issue_word(first.last.failure.issue);
  EXPECT_EQ(first.last.pulled, 2u);
  EXPECT_EQ(row("flashcardDecks", "d1")->data.as_object().at("name").as_string(), "Pharmacology");
  EXPECT_EQ(row("userSettings", "1")->data.at_pointer("/row/dailyGoal").as_int64(), 40);
  EXPECT_EQ(sync_value("premium_kinds_version"), KINDS_VERSION);
  const auto statuses = events_named(kSyncStatusEvent);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(json::write_json(statuses[0]), R"({"running":true,"last":null,"changed":false})");
  EXPECT_EQ(json::write_json(statuses[1]),
            R"({"running":false,"last":{"state":"ok","pulled":2,"pushed":0,"would_push":0,"refused":0,"unavailable":0,"pending_pictures":0},"changed":true})");

  // Nothing new: changed goes back to false.
  SyncOutcome second = run(run_sync(host));
  ASSERT_EQ(second.kind, SyncOutcome::Kind::finished);
  EXPECT_EQ(second.last.pulled, 0u);
  EXPECT_FALSE(host.shared->status().changed);

  // A new epoch at the backend: the device resets and pulls everything again in one cycle.
  json::object bump;
  bump["user_id"] = testing::kUser;
  fake.post("sync/epoch", bump);
  SyncOutcome third = run(run_sync(host));
  ASSERT_TRUE(third.last.ok());
  EXPECT_EQ(sync_value("premium_epoch"), 2);
  EXPECT_EQ(third.last.pulled, 2u);

  // A cycle without its database, then one that sends the account to the update screen: both
  // say how they failed and leave changed as the last finished cycle set it.
  const auto open = host.open_database;
  host.open_database = [](std::string_view) -> std::optional<store::StoreHandle> { return std::nullopt; };
  run(run_sync(host));
  EXPECT_EQ(json::write_json(sync_status_json(host.shared->status())),
            R"({"running":false,"last":{"state":"failed","issue":"transient"},"changed":true})");
  host.open_database = open;
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "status": 426,
      "json": {"error": "update_required", "min_version": "0.9.0"}})"));
  ASSERT_EQ(run(run_sync(host)).kind, SyncOutcome::Kind::access);
  EXPECT_EQ(json::write_json(sync_status_json(host.shared->status())),
            R"({"running":false,"last":{"state":"failed","issue":"update_required","min_version":"0.9.0"},"changed":true})");

  // The reset when the account goes away: it takes the database away only while it holds the
  // sync lock, so never from under a running cycle.
  std::vector<bool> closed_under_lock;
  host.close_database = [&] { closed_under_lock.push_back(!host.shared->lock().try_lock().has_value()); };
  run(update_sync_status(host));
  EXPECT_EQ(closed_under_lock, std::vector<bool>{true});
  EXPECT_EQ(json::write_json(sync_status_json(host.shared->status())), R"({"running":false,"last":null,"changed":false})");
  EXPECT_EQ(json::write_json(events_named(kSyncStatusEvent).back()), R"({"running":false,"last":null,"changed":false})");
}

// After a run that went through, the synced exam choice may move this device's active exam: a
// run that pulled nothing reports changed then. The adoption is one write transaction; when it
// fails, nothing of it stays and the run is still ok with changed false. A failed run adopts nothing.
TEST_F(SyncCycleTest, AnAdoptedExamMakesARunThatPulledNothingChanged) {
  enum class Adopt { moves, stays, fails };
  std::atomic<Adopt> next{Adopt::moves};
  std::atomic<int> calls{0};
  host.adopt_exam = [&](store::Connection& c) -> store::StoreResult<bool> {
    const int n = ++calls;
    if (!c.in_transaction()) return std::unexpected(store::StoreError::conversion("outside a transaction"));
    if (next == Adopt::stays) return false;
    if (auto set = store::set_device_setting(c, "activeExamId", "exam-" + std::to_string(n)); !set) {
      return std::unexpected(set.error());
    }
    if (next == Adopt::fails) return std::unexpected(store::StoreError::conversion("refused"));
    return true;
  };
  auto active = [&] {
    return job([](store::Connection& c) { return store::get_device_setting(c, "activeExamId"); }).value_or("none");
  };
  struct Step {
    Adopt adopt;
    bool changed;
    const char* active;
  };
  const Step steps[] = {{Adopt::moves, true, "exam-1"}, {Adopt::fails, false, "exam-1"}, {Adopt::stays, false, "exam-1"}};
  for (const Step& step : steps) {
    next = step.adopt;
    // The last run pushes a local change: rows that went out are no news for this device's screens.
    if (step.adopt == Adopt::stays) {
      job([](store::Connection& c) {
        return store::run_in_write_frame(c, [](store::Connection& conn) -> store::StoreResult<void> {
          auto r = store::put_row(conn, "bookmarks", "b1", json::object{{"id", "b1"}, {"updatedAt", 9}});
          if (!r) return std::unexpected(r.error());
          return {};
        });
      });
    }
    SyncOutcome out = run(run_sync(host));
    ASSERT_EQ(out.kind, SyncOutcome::Kind::finished);
    ASSERT_TRUE(out.last.ok()) << issue_word(out.last.failure.issue);
    EXPECT_EQ(out.last.pulled, 0u);
    EXPECT_EQ(out.last.pushed, step.adopt == Adopt::stays ? 1u : 0u);
    EXPECT_EQ(host.shared->status().changed, step.changed) << static_cast<int>(step.adopt);
    EXPECT_EQ(active(), step.active) << static_cast<int>(step.adopt);
  }
  EXPECT_EQ(events_named(kSyncStatusEvent).back().as_object().at("changed"), false);

  // A failed run adopts nothing, and still sends the reports queued meanwhile.
  json::object report{{"question_id", "q1"}, {"exam_id", "e1"}, {"content_version", 1}, {"reason", "other"}};
  const std::string text = json::write_json(json::value(report));
  job([&text](store::Connection& c) {
    return store::run_in_write_frame(c, [&text](store::Connection& conn) {
      return insert_outbox_report(conn, "11111111-1111-4111-8111-111111111111", text, 1, account::api::kReportQuestion);
    });
  });
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "status": 503, "json": {"error": "sync_paused"}})"));
  next = Adopt::moves;
  const int before = calls;
  SyncOutcome paused = run(run_sync(host));
  EXPECT_FALSE(paused.last.ok());
  EXPECT_EQ(calls, before) << "no adoption after a failed run";
  EXPECT_FALSE(host.shared->status().changed);
  EXPECT_EQ(fake.requests(account::api::kReportQuestion).size(), 1u) << "queued reports go out after a failed run too";
  EXPECT_TRUE(job([](store::Connection& c) { return select_outbox_reports(c, 10); }).empty());
}

TEST_F(SyncCycleTest, FailuresBecomeTheStatusAndOnlySomeChangeTheAccount) {
  // The backend keeps moving epochs: a third reset in one cycle is a transient failure.
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "status": 409, "times": 3,
      "json": {"error": "full_resync_required", "epoch": 9}})"));
  SyncOutcome moving = run(run_sync(host));
  ASSERT_EQ(moving.kind, SyncOutcome::Kind::finished);
  EXPECT_EQ(moving.last.failure.issue, SyncIssue::transient);
  EXPECT_EQ(fake.requests("/v1/premium-sync-pull").size(), 3u);

  // Paused: the status says so and the account stays paired.
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "status": 503, "json": {"error": "sync_paused"},
      "headers": {"retry-after": "600"}})"));
  run(run_sync(host));
  EXPECT_EQ(json::write_json(sync_status_json(host.shared->status())),
            R"({"running":false,"last":{"state":"failed","issue":"paused","retry_after_secs":600},"changed":false})");
  EXPECT_EQ(account->snapshot().access.state, account::Access::State::paired);

  // A passing failure of the sign-in service during a sync never signs the user out.
  account->with_state([](account::AccountState& s) { s.session->expires_at = 0; });
  fake.post("scripts", parse(R"({"path": "/auth/v1/token", "status": 503, "json": {"msg": "try later"}})"));
  SyncOutcome auth = run(run_sync(host));
  ASSERT_EQ(auth.kind, SyncOutcome::Kind::finished);
  EXPECT_EQ(auth.last.failure.issue, SyncIssue::transient);
  EXPECT_EQ(account->snapshot().access.state, account::Access::State::paired);
  ASSERT_TRUE(account->snapshot().user);

  // An update floor: the account goes to update_required with the backend's version.
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "status": 426, "json": {"error": "update_required"}})"));
  SyncOutcome update = run(run_sync(host));
  ASSERT_EQ(update.kind, SyncOutcome::Kind::access);
  EXPECT_EQ(update.access.state, account::Access::State::update_required);
  EXPECT_EQ(update.access.text, "");
  EXPECT_FALSE(events_named(kAccountStatusEvent).empty());

  // Not paired: no run, the status untouched.
  const SyncStatus before = host.shared->status();
  SyncOutcome idle = run(run_sync(host));
  EXPECT_EQ(idle.kind, SyncOutcome::Kind::access);
  EXPECT_EQ(host.shared->status(), before);
}

// The status as the web UI reads it: keys in a fixed order, "state" first in "last", the
// counts each under its own key, and the optional members of a failure left out when absent.
TEST(SyncStatusJson, KeysInOrderAndOptionalMembersLeftOut) {
  SyncLast ok;
  ok.pulled = 1;
  ok.pushed = 2;
  ok.would_push = 3;
  ok.refused = 4;
  ok.unavailable = 5;
  ok.pending_pictures = 6;
  const std::vector<std::pair<SyncStatus, std::string>> cases = {
      {SyncStatus{}, R"({"running":false,"last":null,"changed":false})"},
      {SyncStatus{false, ok, true},
       R"({"running":false,"last":{"state":"ok","pulled":1,"pushed":2,"would_push":3,"refused":4,"unavailable":5,"pending_pictures":6},"changed":true})"},
      {SyncStatus{true, SyncLast::failed(ClassifiedError{SyncIssue::update_required, "0.3.0", std::nullopt}), false},
       R"({"running":true,"last":{"state":"failed","issue":"update_required","min_version":"0.3.0"},"changed":false})"},
      {SyncStatus{false, SyncLast::failed(ClassifiedError{SyncIssue::offline, "1.0.0", 30}), true},
       R"({"running":false,"last":{"state":"failed","issue":"offline","min_version":"1.0.0","retry_after_secs":30},"changed":true})"},
      {SyncStatus{false, SyncLast::failed(SyncIssue::device_revoked), false},
       R"({"running":false,"last":{"state":"failed","issue":"device_revoked"},"changed":false})"},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(json::write_json(sync_status_json(status)), want);
}

TEST(SyncRunRules, VersionNumbersAndPushModes) {
  EXPECT_EQ(app_version_number("0.1.7"), 1007);
  EXPECT_EQ(app_version_number("1.2.3-beta.4"), 1002003);
  EXPECT_EQ(app_version_number("2"), 2000000);
  EXPECT_EQ(app_version_number("x.5"), 5000);
  SyncShared shared;
  EXPECT_EQ(choose_push_mode("off", shared), PushMode::off);
  EXPECT_EQ(choose_push_mode("Off", shared), PushMode::normal);
  EXPECT_EQ(choose_push_mode("DRYRUN", shared), PushMode::normal);
  EXPECT_EQ(choose_push_mode("dryrun", shared), PushMode::dry_run);
  EXPECT_EQ(choose_push_mode("dryrun", shared), PushMode::off) << "only the first dry-run cycle counts";
  EXPECT_EQ(choose_push_mode(std::nullopt, shared), PushMode::normal);
}

}  // namespace
}  // namespace vexa::sync
