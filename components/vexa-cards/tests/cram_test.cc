#include "vexa/cards/cram.h"

#include "vexa/cards/testing/flashcard_fixture.h"
#include "vexa/cards/flashcard_routes.h"

#include <gtest/gtest.h>

#include <set>

namespace vexa::cards {
namespace {

using testing::parse_value;

constexpr std::int64_t kNow = 1780000000123;

class Cram : public testing::FlashcardStore {
 protected:
  quiz::StudyReply page(std::string body) { return flashcards_cram_route(db(), parse_value(body)); }

  quiz::StudyReply record(std::string body, std::int64_t now = kNow) {
    return flashcard_cram_round_route(db(), parse_value(body), [now] { return now; }, ledger_);
  }

  std::int64_t count(std::string_view sql) {
    auto st = db().prepare(sql);
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->step_row());
    return *st->column_int64(0);
  }

  // Records the ledger calls instead of the quiz engine's ledger.
  std::vector<std::pair<std::string, std::int64_t>> ledger_calls_;
  DailyLedgerUpdate ledger_ = [this](store::Connection&, std::string_view date, std::int64_t epoch,
                                     std::int64_t) -> store::StoreResult<void> {
    ledger_calls_.emplace_back(std::string(date), epoch);
    return {};
  };
};

TEST_F(Cram, PagesThroughEveryCardOnceInSeedOrder) {
  put_folder("f", "Folder", std::nullopt);
  put_deck("d1", "One", "f");
  put_deck("d2", "Two", "f");
  ASSERT_STORE_OK(db().exec("BEGIN"));
  for (int i = 0; i < 700; ++i) put_card("c" + std::to_string(i), i % 2 ? "d1" : "d2", i);
  ASSERT_STORE_OK(db().exec("COMMIT"));

  std::set<std::string> shown;
  std::vector<std::string> order;
  std::string after;
  const std::pair<std::int64_t, std::int64_t> expect[] = {{0, 400}, {300, 100}, {600, 0}};
  for (const auto& [seen, left] : expect) {
    quiz::StudyReply reply = page(R"({"folder": "f", "seed": "abc123", "after": ")" + after + "\"}");
    ASSERT_EQ(reply.status, 200);
    const json::value& s = reply.body.at("sitting");
    EXPECT_EQ(s.at("total").as_int64(), 700);
    EXPECT_EQ(s.at("seen").as_int64(), seen);
    EXPECT_EQ(s.at("left").as_int64(), left);
    EXPECT_EQ(reply.body.at("seed").as_string(), "abc123");
    std::string last_key;
    for (const auto& c : s.at("cards").as_array()) {
      const std::string id(c.at("id").as_string());
      EXPECT_TRUE(shown.insert(id).second) << "repeated " << id;
      const std::string key = cram_order_key("abc123", id);
      EXPECT_LT(last_key, key);
      last_key = key;
      order.push_back(id);
    }
    EXPECT_EQ(s.at("nextAfter").as_string(), last_key);
    after = last_key;
  }
  EXPECT_EQ(shown.size(), 700u);
  quiz::StudyReply end = page(R"({"folder": "f", "seed": "abc123", "after": ")" + after + "\"}");
  EXPECT_TRUE(end.body.at("sitting").at("cards").as_array().empty());
  EXPECT_TRUE(end.body.at("sitting").at("nextAfter").is_null());
  EXPECT_EQ(end.body.at("sitting").at("seen").as_int64(), 700);

  // Same seed, same order; another seed, another order.
  quiz::StudyReply again = page(R"({"folder": "f", "seed": "abc123"})");
  EXPECT_EQ(again.body.at("sitting").at("cards").as_array()[0].at("id").as_string(), order[0]);
  quiz::StudyReply other = page(R"({"folder": "f", "seed": "zzz"})");
  EXPECT_NE(other.body.at("sitting").at("cards").as_array()[0].at("id").as_string(), order[0]);
}

TEST_F(Cram, SeedAndCursorRules) {
  put_deck("d", "Deck");
  for (int i = 0; i < 5; ++i) put_card("c" + std::to_string(i), "d", i);
  quiz::StudyReply fresh = page(R"({"deck": "d", "seed": "", "after": ""})");
  ASSERT_EQ(fresh.status, 200);
  const std::string seed(fresh.body.at("seed").as_string());
  EXPECT_EQ(seed.size(), 16u);
  EXPECT_EQ(seed[12], '4');
  EXPECT_TRUE(is_cram_seed(seed));
  EXPECT_EQ(fresh.body.at("passingPercent").as_int64(), 70);
  EXPECT_EQ(fresh.body.at("direction").as_string(), "forward");

  const std::string upper(32, 'A');
  const std::string short_cursor(31, 'f');
  for (const std::string& cursor : {upper, short_cursor}) {
    quiz::StudyReply r = page(R"({"deck": "d", "seed": "s1", "after": ")" + cursor + "\"}");
    EXPECT_EQ(r.body.at("sitting").at("seen").as_int64(), 0) << cursor;
    EXPECT_EQ(r.body.at("sitting").at("cards").as_array().size(), 5u);
  }
  EXPECT_FALSE(is_cram_seed(std::string(33, 'a')));
  EXPECT_FALSE(is_cram_seed("a-b"));
  EXPECT_EQ(page(R"({})").status, 404);
  EXPECT_EQ(page(R"({"deck": "bad id"})").status, 404);
  EXPECT_EQ(page(R"({"deck": "missing"})").status, 404);
}

TEST_F(Cram, RecordingARound) {
  put("userSettings", "1", R"({"row": {"progressResetAt": 1700000000000}})");
  put_deck("d", "Deck");
  for (int i = 0; i < 20; ++i) put_card("c" + std::to_string(i), "d", i);
  const std::string round = R"({"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "answered": 20,
                                 "correct": 12, "durationMs": 90000000, "deckId": "d", "tz": 1})";
  // 01:30 local on the 29th: logged under the calendar date, not the study day.
  const std::int64_t after_midnight = 1780018200000;
  quiz::StudyReply ok = record(round, after_midnight);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(json::write_json(ok.body), R"({"ok":true})");
  EXPECT_EQ(count("SELECT count(*) FROM activity_log"), 1);
  EXPECT_EQ(count("SELECT duration_ms FROM activity_log"), 86400000);
  EXPECT_EQ(count("SELECT ledger_epoch FROM activity_log"), 1700000000000);
  EXPECT_EQ(count("SELECT count(*) FROM activity_log WHERE local_date = '2026-05-29' AND kind = 'cram'"), 1);
  ASSERT_EQ(ledger_calls_.size(), 1u);
  EXPECT_EQ(ledger_calls_[0], (std::pair<std::string, std::int64_t>{"2026-05-29", 1700000000000}));

  // The same round again: answered 200 and nothing more is logged.
  EXPECT_EQ(record(round).status, 200);
  EXPECT_EQ(count("SELECT count(*) FROM activity_log"), 1);
  EXPECT_EQ(ledger_calls_[1].first, "2026-05-29");  // the stored day is recomputed

  quiz::StudyReply too_many = record(R"({"id": "00000000-0000-4000-8000-000000000001", "answered": 21,
                                      "correct": 0, "durationMs": 5, "deckId": "d"})");
  EXPECT_EQ(too_many.status, 400);
  EXPECT_EQ(json::write_json(too_many.body), R"({"error":"too_many"})");
  EXPECT_EQ(count("SELECT count(*) FROM activity_log"), 1);

  quiz::StudyReply missing = record(R"({"id": "00000000-0000-4000-8000-000000000002", "answered": 1,
                                     "correct": 0, "durationMs": 5, "folderId": "nope"})");
  EXPECT_EQ(missing.status, 404);
}

TEST_F(Cram, RecordedRoundCountsInTheDailyLedger) {
  put_deck("d", "Deck");
  for (int i = 0; i < 5; ++i) put_card("c" + std::to_string(i), "d", i);
  const std::string body = R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 5,
                               "correct": 4, "durationMs": 60000, "deckId": "d"})";
  for (int i = 0; i < 2; ++i) {
    quiz::StudyReply r = flashcard_cram_round_route(db(), parse_value(body), [] { return kNow; });
    ASSERT_EQ(r.status, 200) << json::write_json(r.body);
  }
  auto stmt = db().prepare(
      "SELECT json_extract(data, '$.questionCount'), json_extract(data, '$.correctCount'), "
      "json_extract(data, '$.sessionCount'), json_extract(data, '$.durationMs') FROM rows "
      "WHERE kind = 'dailyActivityLedger'");
  ASSERT_STORE_OK(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->column_int64(0), 5);
  EXPECT_EQ(*stmt->column_int64(1), 4);
  EXPECT_EQ(*stmt->column_int64(2), 1);  // the repeated report counts once
  EXPECT_EQ(*stmt->column_int64(3), 60000);
  EXPECT_FALSE(*stmt->step());
}

TEST_F(Cram, RoundBodyChecks) {
  const char* bad[] = {
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 1, "correct": 0, "durationMs": 1, "deckId": "d", "folderId": "f"})",
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 1, "correct": 0, "durationMs": 1})",
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 1, "correct": 0, "durationMs": 1, "deckId": "a b"})",
      R"({"id": "0f8fad5bd9cb469fa16570867728950e", "answered": 1, "correct": 0, "durationMs": 1, "deckId": "d"})",
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950g", "answered": 1, "correct": 0, "durationMs": 1, "deckId": "d"})",
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 0, "correct": 0, "durationMs": 1, "deckId": "d"})",
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 10001, "correct": 0, "durationMs": 1, "deckId": "d"})",
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 3.0, "correct": 0, "durationMs": 1, "deckId": "d"})",
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 2, "correct": 3, "durationMs": 1, "deckId": "d"})",
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 2, "correct": 1, "durationMs": -1, "deckId": "d"})",
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 2, "correct": 1, "durationMs": 1e3, "deckId": "d"})",
      R"([])",
  };
  for (const char* body : bad) {
    quiz::StudyReply r = record(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(json::write_json(r.body), R"({"error":"invalid_body"})") << body;
  }
  auto round = parse_cram_round(parse_value(
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 2, "correct": 2, "durationMs": 18446744073709551615})"));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->duration_ms, kMaxCramDurationMs);
}

}  // namespace
}  // namespace vexa::cards
