// Writing routes over a store that refuses writes: a failed job is 500 "failed" (never a success,
// never "not found" or "not local"), and a job that fails part-way keeps none of its writes.
#include "vexa/routes/testing/route_harness.h"

#include "vexa/cards/testing/flashcard_fixture.h"

namespace vexa::routes {
namespace {

using cards::testing::card_row;
using cards::testing::deck_row;

constexpr std::string_view kFailed = R"({"status":500,"body":{"error":"failed"}})";

class StoreFailures : public testing::RouteHarness {
 protected:
  void SetUp() override {
    RouteHarness::SetUp();
    import();
    put("flashcardDecks", "d", json::write_json(deck_row("d", "Deck d")));
    put("flashcards", "c1", json::write_json(card_row("c1", "d", 0)));
    put("sessions", "s-done", R"({"id":"s-done","examId":"exam-TEST","finished":true,"updatedAt":1717000000000})");
  }

  // Every later statement that changes `table` is refused, as a full disk would refuse it.
  void refuse_writes(std::string_view table) {
    std::string sql;
    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
      sql += "CREATE TRIGGER refuse_" + std::string(op) + "_" + std::string(table) + " BEFORE " + op + " ON " +
             std::string(table) + " BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
    }
    ASSERT_TRUE(job([&](store::Connection& c) { return c.exec(sql); }));
  }

  std::int64_t count(std::string sql) {
    auto n = job([&](store::Connection& c) -> store::StoreResult<std::int64_t> {
      auto stmt = c.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto step = stmt->step_row(); !step) return std::unexpected(step.error());
      return stmt->column_int64(0);
    });
    EXPECT_TRUE(n);
    return n ? *n : -1;
  }

  std::string start_practice() {
    RouteReply r = route("/api/vexa/quiz/start", R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":2})");
    EXPECT_EQ(r.status, 200);
    return r.status == 200 ? std::string(r.body.at("id").as_string()) : std::string();
  }
};

TEST_F(StoreFailures, EveryWritingRouteAnswersFailedAndChangesNothing) {
  const std::string running = start_practice();
  // Another device's quiz that could be resumed here: a question of a second exam whose ids are UUIDs.
  vexa::testing::BundleSpec uuids;
  uuids.code = "UU";
  uuids.exam_id = "exam-UU";
  uuids.content_ids = vexa::testing::ContentIds::Uuid;
  import(uuids);
  put("inProgressSession", "phone-1",
      R"({"sessionId":"phone-1","examId":"exam-UU","mode":"mistakes","scopeId":"__all__","claimDeviceId":"phone-lane",
          "updatedAt":1717000000000,"deletedAt":null,"payloadJson":"{\"questions\":[{\"id\":\"00000000-0000-4000-8004-000000000000\",\"options\":[]}],\"answers\":[]}"})");
  for (const char* table : {"rows", "device_settings", "quiz_sessions", "activity_log"}) refuse_writes(table);
  const std::int64_t rows_before = count("SELECT count(*) FROM rows");
  const std::string id_body = R"({"id":")" + running + R"("})";
  const std::pair<const char*, std::string> cases[] = {
      {"/api/vexa/bookmark", R"({"questionId":"q1","on":true})"},
      {"/api/vexa/session-star", R"({"id":"s-done","on":true})"},
      {"/api/vexa/quiz/start", R"({"mode":"random","examId":"exam-TEST","subjectId":"s1","length":2})"},
      {"/api/vexa/quiz/answer", R"({"id":")" + running + R"(","index":0,"flagged":true})"},
      {"/api/vexa/quiz/finish", id_body},
      {"/api/vexa/quiz/abandon", id_body},
      {"/api/vexa/quiz/resume", R"({"sessionId":"phone-1"})"},
      {"/api/vexa/flashcards/grade", R"({"id":"c1","rating":3})"},
      {"/api/vexa/flashcards/cram",
       R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","answered":1,"correct":1,"durationMs":5,"deckId":"d"})"},
      {"/api/vexa/settings", R"({"fields":{"theme":"dark"}})"},
      {"/api/vexa/library/op", R"({"op":"folder.create","kind":"deck","name":"F"})"},
      {"local/first-run-done", "{}"},
      {"local/setup-done", "{}"},
      {"local/active-exam", R"({"exam":"exam-TEST"})"},
  };
  for (const auto& [path, body] : cases) EXPECT_EQ(route_text(path, body), kFailed) << path;
  EXPECT_EQ(count("SELECT count(*) FROM rows"), rows_before);
  EXPECT_EQ(count("SELECT count(*) FROM device_settings WHERE key IN ('firstRunDone','setupDone')"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM quiz_sessions"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM quiz_sessions WHERE status = 'active'"), 1);
  EXPECT_EQ(route_text("local/first-run"), R"({"status":200,"body":{"done":false}})");
}

// The first write of each of these jobs succeeds and a later one is refused: the first is undone.
TEST_F(StoreFailures, AJobThatFailsPartWayKeepsNoneOfItsWrites) {
  refuse_writes("rows");
  // The device setting is written before the synced code is refused.
  EXPECT_EQ(route_text("local/active-exam", R"({"exam":"exam-TEST"})"), kFailed);
  EXPECT_EQ(count("SELECT count(*) FROM device_settings WHERE key = 'activeExamId'"), 0);
  // The session is stored before its synced in-progress row is refused.
  EXPECT_EQ(route_text("/api/vexa/quiz/start", R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":2})"),
            kFailed);
  EXPECT_EQ(count("SELECT count(*) FROM quiz_sessions"), 0);
}

// A library operation that changes several rows is all or nothing: a move of two decks whose
// second row is refused leaves the first deck where it was, at the top level.
TEST_F(StoreFailures, ALibraryMoveThatFailsPartWayMovesNothing) {
  put("libraryFolders", "f", json::write_json(cards::testing::folder_row("f", "Folder f", std::nullopt)));
  put("flashcardDecks", "d2", json::write_json(deck_row("d2", "Deck d2")));
  ASSERT_TRUE(job([](store::Connection& c) {
    return c.exec(
        "CREATE TRIGGER refuse_d2_insert BEFORE INSERT ON rows WHEN NEW.id = 'd2' BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
        "CREATE TRIGGER refuse_d2_update BEFORE UPDATE ON rows WHEN NEW.id = 'd2' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  }));
  EXPECT_EQ(route_text("/api/vexa/library/op", R"({"op":"item.move","kind":"deck","ids":["d","d2"],"folderId":"f"})"),
            kFailed);
  EXPECT_TRUE(row("flashcardDecks", "d")->at("folderId").is_null());
  EXPECT_TRUE(row("flashcardDecks", "d2")->at("folderId").is_null());
}

// A start mirrors its session into the synced rows before it saves the session itself: when the
// save is refused, no in-progress row is left for a sync to carry to the other devices.
TEST_F(StoreFailures, AStartWhoseSessionCannotBeSavedLeavesNoSyncedRow) {
  refuse_writes("quiz_sessions");
  const std::int64_t rows_before = count("SELECT count(*) FROM rows");
  EXPECT_EQ(route_text("/api/vexa/quiz/start", R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":2})"),
            kFailed);
  EXPECT_EQ(count("SELECT count(*) FROM rows"), rows_before);
  EXPECT_EQ(count("SELECT count(*) FROM quiz_sessions"), 0);
}

TEST_F(StoreFailures, AResetWhoseQuizCannotBeStoppedKeepsTheProgress) {
  start_practice();
  refuse_writes("quiz_sessions");
  signed_in_at(now_);
  EXPECT_EQ(route_text("/api/vexa/settings", R"({"reset_progress":true})"), kFailed);
  EXPECT_FALSE(row("userSettings", "1"));
}

}  // namespace
}  // namespace vexa::routes
