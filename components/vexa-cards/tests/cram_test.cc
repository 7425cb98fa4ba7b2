/*
 * Tests cramming from both ends: build_cram_sitting pages through a scope's cards in an order
 * fixed by a seed, and record_cram_round logs a finished round in activity_log. The fixture wraps
 * both calls and passes a ledger callback that notes its arguments, so a test can see which day
 * was to be recomputed. Each page's nextAfter is the cursor for the next one, so a walk must keep
 * the same seed and pass the cursors on in turn.
 */
#include "vexa/cards/cram.h"

#include "vexa/cards/testing/flashcard_fixture.h"
#include "vexa/progress/study_day.h"

#include <gtest/gtest.h>

#include <set>

namespace vexa::cards {
namespace {

using testing::parse_value;

constexpr std::int64_t kNow = 1780000000123;

class Cram : public testing::FlashcardStore {
 protected:
  // The page of a scope after a cursor; nothing for a missing or dead deck or folder.
  std::optional<json::value> page(CardScope scope, const std::string& seed,
                                  std::optional<std::string> after = std::nullopt) {
    auto sitting = build_cram_sitting(db(), scope, seed, after);
    // A store error fails the test here, while an empty inner optional is an ordinary answer and
    // is handed back as nullopt.
    EXPECT_TRUE(sitting);
    if (!sitting || !*sitting) return std::nullopt;
    return json::value(std::move(**sitting));
  }

  // Records a round of the scope at `now`, under the calendar date of `now`.
  CramOutcome record(CardScope scope, CramRound round, std::int64_t now = kNow) {
    auto outcome = record_cram_round(db(), scope, round, progress::local_date_text(now), now, ledger_);
    EXPECT_TRUE(outcome);
    // On a store error the test has already failed above; NotFound merely gives the caller a
    // value.
    return outcome ? *outcome : CramOutcome::NotFound;
  }

  // Reads the first column of the first row, so it serves any single-integer query, such as a
  // stored duration, as well as counts.
  std::int64_t count(std::string_view sql) {
    auto st = db().prepare(sql);
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->step_row());
    return *st->column_int64(0);
  }

  // Records the ledger calls instead of the quiz engine's ledger.
  std::vector<std::pair<std::string, std::int64_t>> ledger_calls_;
  progress::DailyLedgerUpdate ledger_ = [this](store::Connection&, std::string_view date, std::int64_t epoch,
                                     std::int64_t) -> store::StoreResult<void> {
    // The date is copied because a string_view does not own its text. Returning success lets the
    // recording carry on.
    ledger_calls_.emplace_back(std::string(date), epoch);
    return {};
  };
};

TEST_F(Cram, PagesThroughEveryCardOnceInSeedOrder) {
  put_folder("f", "Folder", std::nullopt);
  put_deck("d1", "One", "f");
  put_deck("d2", "Two", "f");
  // One transaction around the inserts avoids a commit for each of the 700 cards.
  ASSERT_STORE_OK(db().exec("BEGIN"));
  // Odd cards go to d1 and even ones to d2, so the folder's pages have to draw on both decks.
  for (int i = 0; i < 700; ++i) put_card("c" + std::to_string(i), i % 2 ? "d1" : "d2", i);
  ASSERT_STORE_OK(db().exec("COMMIT"));

  std::set<std::string> shown;
  std::vector<std::string> order;
  std::string after;
  // With pages of 300, 700 cards split into 300, 300 and 100. seen counts the cards before the
  // page and left those after it: on the second page 300 + 300 + 100 = 700.
  const std::pair<std::int64_t, std::int64_t> expect[] = {{0, 400}, {300, 100}, {600, 0}};
  for (const auto& [seen, left] : expect) {
    auto reply = page(CardScope::folder("f"), "abc123", after.empty() ? std::nullopt : std::optional(after));
    ASSERT_TRUE(reply);
    const json::value& s = reply->at("sitting");
    EXPECT_EQ(s.at("total").as_int64(), 700);
    EXPECT_EQ(s.at("seen").as_int64(), seen);
    EXPECT_EQ(s.at("left").as_int64(), left);
    EXPECT_EQ(reply->at("seed").as_string(), "abc123");
    std::string last_key;
    for (const auto& c : s.at("cards").as_array()) {
      const std::string id(c.at("id").as_string());
      EXPECT_TRUE(shown.insert(id).second) << "repeated " << id;
      const std::string key = cram_order_key("abc123", id);
      // Keys must rise strictly within a page, because the last one becomes the cursor.
      EXPECT_LT(last_key, key);
      last_key = key;
      order.push_back(id);
    }
    // Even the last full walk step, with left at 0, returns a cursor; only the empty page after it
    // has a null nextAfter.
    EXPECT_EQ(s.at("nextAfter").as_string(), last_key);
    after = last_key;
  }
  EXPECT_EQ(shown.size(), 700u);
  auto end = page(CardScope::folder("f"), "abc123", after);
  EXPECT_TRUE(end->at("sitting").at("cards").as_array().empty());
  EXPECT_TRUE(end->at("sitting").at("nextAfter").is_null());
  EXPECT_EQ(end->at("sitting").at("seen").as_int64(), 700);

  // Same seed, same order; another seed, another order.
  auto again = page(CardScope::folder("f"), "abc123");
  EXPECT_EQ(again->at("sitting").at("cards").as_array()[0].at("id").as_string(), order[0]);
  auto other = page(CardScope::folder("f"), "zzz");
  EXPECT_NE(other->at("sitting").at("cards").as_array()[0].at("id").as_string(), order[0]);
}

TEST_F(Cram, NewSeedsAndTheirRules) {
  put_deck("d", "Deck");
  for (int i = 0; i < 5; ++i) put_card("c" + std::to_string(i), "d", i);
  const std::string seed = cram_seed(std::nullopt, db().rng());
  EXPECT_EQ(seed.size(), 16u);
  // Index 12 is where a version 4 UUID written without hyphens has its version digit.
  EXPECT_EQ(seed[12], '4');
  EXPECT_TRUE(is_cram_seed(seed));
  EXPECT_EQ(cram_seed("given1", db().rng()), "given1");
  // A seed that breaks the rules is replaced by a new one rather than refused.
  EXPECT_NE(cram_seed("a-b", db().rng()), "a-b");
  auto fresh = page(CardScope::deck("d"), seed);
  ASSERT_TRUE(fresh);
  // No settings row exists yet, so these are the defaults; the next page picks up the stored
  // values.
  EXPECT_EQ(fresh->at("passingPercent").as_int64(), 70);
  EXPECT_EQ(fresh->at("direction").as_string(), "forward");
  put("userSettings", "1", R"({"row": {"passingPercent": 85, "flashcardDirection": "reverse"}})");
  auto set = page(CardScope::deck("d"), seed);
  EXPECT_EQ(set->at("passingPercent").as_int64(), 85);
  EXPECT_EQ(set->at("direction").as_string(), "reverse");
  // The order key: the first 16 bytes of SHA-256 over the seed and the card id, in lower-case hex.
  EXPECT_EQ(cram_order_key("abc123", "c0"), "674f202b41f2da906f24c887917e76ce");
  EXPECT_EQ(cram_order_key("seed", "c1"), "e4d04d0f6804748ad09e315e6f51c424");
  // A seed may have up to 32 letters or digits of either case, while a cursor must have exactly 32
  // characters.
  EXPECT_TRUE(is_cram_seed(std::string(32, 'Z')));
  EXPECT_FALSE(is_cram_seed(std::string(33, 'a')));
  EXPECT_FALSE(is_cram_seed("a-b"));
  EXPECT_TRUE(is_cram_cursor(std::string(32, 'f')));
  EXPECT_FALSE(is_cram_cursor(std::string(32, 'A')));
  EXPECT_FALSE(is_cram_cursor(std::string(31, 'f')));
  EXPECT_FALSE(page(CardScope::deck("missing"), seed));
}

TEST_F(Cram, RecordingARound) {
  // This reset time comes back below as the ledger epoch, both in the logged row and in the ledger
  // call.
  put("userSettings", "1", R"({"row": {"progressResetAt": 1700000000000}})");
  put_deck("d", "Deck");
  for (int i = 0; i < 20; ++i) put_card("c" + std::to_string(i), "d", i);
  // A duration over a day was cut to one day by the route.
  const CramRound round{"0F8FAD5B-D9CB-469F-A165-70867728950E", 20, 12, kMaxCramDurationMs};
  // 01:30 local on the 29th: logged under the calendar date, not the study day.
  const std::int64_t after_midnight = 1780018200000;
  EXPECT_EQ(record(CardScope::deck("d"), round, after_midnight), CramOutcome::Recorded);
  EXPECT_EQ(count("SELECT count(*) FROM activity_log"), 1);
  // 24 * 60 * 60 * 1000 ms: the one-day maximum is stored unchanged.
  EXPECT_EQ(count("SELECT duration_ms FROM activity_log"), 86400000);
  EXPECT_EQ(count("SELECT ledger_epoch FROM activity_log"), 1700000000000);
  EXPECT_EQ(count("SELECT count(*) FROM activity_log WHERE local_date = '2026-05-29' AND kind = 'cram'"), 1);
  ASSERT_EQ(ledger_calls_.size(), 1u);
  EXPECT_EQ(ledger_calls_[0], (std::pair<std::string, std::int64_t>{"2026-05-29", 1700000000000}));

  // The same round again: recorded again and nothing more is logged.
  EXPECT_EQ(record(CardScope::deck("d"), round), CramOutcome::Recorded);
  EXPECT_EQ(count("SELECT count(*) FROM activity_log"), 1);
  // The repeat came at kNow, about five hours before the first call and so still on the 28th, yet
  // the ledger is given the 29th.
  EXPECT_EQ(ledger_calls_[1].first, "2026-05-29");  // the stored day is recomputed

  // The deck has 20 cards, so 21 answers are refused and no row is added.
  EXPECT_EQ(record(CardScope::deck("d"), CramRound{"00000000-0000-4000-8000-000000000001", 21, 0, 5}),
            CramOutcome::TooMany);
  EXPECT_EQ(count("SELECT count(*) FROM activity_log"), 1);

  EXPECT_EQ(record(CardScope::folder("nope"), CramRound{"00000000-0000-4000-8000-000000000002", 1, 0, 5}),
            CramOutcome::NotFound);
}

// A round reports at most one page: 300 answers of a 301-card deck are recorded, 301 are too many.
TEST_F(Cram, RoundsOfAtMostOnePage) {
  put_deck("big", "Big");
  ASSERT_STORE_OK(db().exec("BEGIN"));
  for (int i = 0; i < 301; ++i) put_card("c" + std::to_string(i), "big", i);
  ASSERT_STORE_OK(db().exec("COMMIT"));
  // The deck really holds 301 cards, so its size cannot be the reason for this refusal; the page
  // limit is.
  EXPECT_EQ(record(CardScope::deck("big"), CramRound{"00000000-0000-4000-8000-000000000003", 301, 0, 5}),
            CramOutcome::TooMany);
  EXPECT_EQ(record(CardScope::deck("big"), CramRound{"00000000-0000-4000-8000-000000000004", 300, 0, 5}),
            CramOutcome::Recorded);
  // Only the accepted round left a row.
  EXPECT_EQ(count("SELECT count(*) FROM activity_log"), 1);
}

}  // namespace
}  // namespace vexa::cards
