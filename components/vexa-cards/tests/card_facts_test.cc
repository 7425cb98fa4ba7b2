// The card mirror gives exactly what the rows give: summaries, study facts and due counts over
// cards as other devices leave them, after edits, deletions and grading.
#include "vexa/cards/review_sitting.h"
#include "vexa/cards/storage/library_rows.h"

#include "vexa/cards/testing/flashcard_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "vexa/base/json.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace vexa::cards {
namespace {

constexpr std::int64_t kNow = 1'780'000'000'000;

std::string text_of(const std::optional<double>& v) { return v ? std::to_string(*v) : "-"; }
std::string text_of(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "-"; }

class CardFactsStore : public testing::FlashcardStore {
 protected:
  // Every read the mirror serves, written out.
  std::string reads() {
    std::ostringstream out;
    const std::vector<std::vector<std::string>> scopes = {{"d1"}, {"d1", "d2", "9"}, many_decks()};
    for (const auto& decks : scopes) {
      auto summaries = load_card_summaries(db(), decks);
      EXPECT_TRUE(summaries);
      if (!summaries) return {};
      for (const CardSummary& s : *summaries) {
        out << s.id << ' ' << s.deck_id << ' ' << s.sort_order << ' ' << s.state << ' ' << s.due_ms << ' '
            << text_of(s.first_reviewed_at) << ' ' << text_of(s.stability) << '\n';
      }
      out << "--\n";
    }
    for (std::optional<std::string_view> deck : {std::optional<std::string_view>(), std::optional<std::string_view>("d1")}) {
      std::vector<std::string> facts;
      auto read = for_each_card_study_facts(db(), deck, [&](CardStudyFacts&& f) {
        facts.push_back(std::string(f.deck_id) + ' ' + text_of(f.state) + ' ' + text_of(f.stability) + ' ' + text_of(f.due_ms) + ' ' +
                        (f.reviewed ? "r" : "n"));
      });
      EXPECT_TRUE(read);
      std::sort(facts.begin(), facts.end());
      for (const std::string& f : facts) out << f << '\n';
      out << "--\n";
    }
    auto due = count_due_cards(db(), kNow);
    EXPECT_TRUE(due);
    out << "due " << due.value_or(-1) << '\n';
    // Review sittings: their cards in study order and the number of candidates.
    for (const CardScope& scope : {CardScope::all(), CardScope::deck("d1")}) {
      auto sitting = build_review_sitting(db(), scope, kNow);
      EXPECT_TRUE(sitting);
      if (!sitting || !*sitting) return {};
      out << json::write_json((**sitting)["total"]) << ' ' << json::write_json((**sitting)["cards"]) << '\n';
    }
    return out.str();
  }

  // More decks than the indexed read takes, so the whole-library form runs.
  static std::vector<std::string> many_decks() {
    std::vector<std::string> ids = {"d1", "d2"};
    for (int i = 0; i < 60; ++i) ids.push_back("x" + std::to_string(i));
    return ids;
  }

  void drop_mirror() {
    sql("DROP TRIGGER card_facts_v2_insert; DROP TRIGGER card_facts_v2_update; DROP TRIGGER card_facts_v2_delete; "
        "DROP TABLE card_facts_v2;");
  }

  void put_mixed_cards() {
    put_deck("d1", "One");
    put_deck("d2", "Two");
    put_card("c1", "d1", 2);
    put_card("c2", "d1", 1, R"({"state": 2, "due": 1779990000000, "stability": 30.5, "firstReviewedAt": 5})");
    put_card("c3", "d1", 3, R"({"state": 2.0, "due": 1779990000000.7, "firstReviewedAt": 5})");
    put_card("c4", "d2", 0, R"({"state": 3, "due": "soon", "firstReviewedAt": "yesterday", "stability": "x"})");
    put_card("c5", "d2", 4, R"({"deletedAt": 1700000000000})");
    put_card("c6", "d1", 5, R"({"state": 18446744073709551615, "due": -3.5, "firstReviewedAt": 1})");
    put_card("c7", "d1", 6, R"({"sortOrder": 1.5, "state": 1, "due": 1780000000001, "firstReviewedAt": 1})");
    put(records::kFlashcardsKind, "c8", R"({"id": "c8", "deckId": 9, "sortOrder": 1, "state": 1})");
    put(records::kFlashcardsKind, "c9", R"({"id": "c9", "sortOrder": 1, "state": 2, "due": 1})");
    // Due ties (kept in card id order), a never-reviewed card that is also review due (listed once),
    // learning cards due later than now and review cards due after the study day.
    put_card("c10", "d2", 1, R"({"state": 2, "due": 1779990000000, "firstReviewedAt": 5})");
    put_card("c11", "d2", 2, R"({"state": 2, "due": 1000})");
    put_card("c12", "d2", 3, R"({"state": 1, "due": 1780000000000, "firstReviewedAt": 5})");
    put_card("c13", "d1", 4, R"({"state": 3, "due": 1779000000000, "firstReviewedAt": 5.5})");
    put_card("c14", "d1", 7, R"({"state": 2, "due": 1790000000000, "firstReviewedAt": 5})");
    put_card("c15", "d2", 1, R"({"state": 1, "due": 1780000000000.9, "firstReviewedAt": 5})");
  }
};

// The statements run on a connection that name an index, recorded as SQLite starts them.
class IndexUse {
 public:
  explicit IndexUse(store::Connection& db) : db_(db) { sqlite3_trace_v2(db_.raw(), SQLITE_TRACE_STMT, &IndexUse::seen, this); }
  ~IndexUse() { sqlite3_trace_v2(db_.raw(), 0, nullptr, nullptr); }
  int runs(std::string_view index) const {
    const std::string named = "INDEXED BY " + std::string(index);
    return static_cast<int>(std::count_if(texts_.begin(), texts_.end(),
                                          [&](const std::string& t) { return t.find(named) != std::string::npos; }));
  }

 private:
  static int seen(unsigned, void* self, void* stmt, void*) {
    static_cast<IndexUse*>(self)->texts_.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  store::Connection& db_;
  std::vector<std::string> texts_;
};

TEST_F(CardFactsStore, MirrorReadsEqualTheRowsReads) {
  put_mixed_cards();
  std::string mirrored;
  {
    IndexUse use(db());
    mirrored = reads();
    EXPECT_EQ(use.runs("card_facts_v2_deck_due"), 3);  // the due count and each sitting's total
    EXPECT_EQ(use.runs("card_facts_v2_due"), 4);       // each sitting's learning and review cards
    EXPECT_EQ(use.runs("card_facts_v2_fresh"), 2);
  }
  EXPECT_NE(mirrored.find("c2 d1 1 2"), std::string::npos) << mirrored;
  EXPECT_NE(mirrored.find(R"("id":"c13")"), std::string::npos) << mirrored;
  drop_mirror();
  EXPECT_EQ(reads(), mirrored);
}

TEST_F(CardFactsStore, MirrorStaysEqualAfterEditsDeletionsAndARebuild) {
  put_mixed_cards();
  put_card("c1", "d2", 9, R"({"state": 2, "due": 1, "firstReviewedAt": 3})");       // moved and graded
  put_card("c2", "d1", 1, R"({"deletedAt": 1780000000000})");                        // deleted
  put_card("c5", "d2", 4);                                                            // restored
  sql("DELETE FROM rows WHERE kind = 'flashcards' AND id = 'c3'");                    // removed by a reset
  sql("UPDATE rows SET data = json_set(data, '$.deckId', 'd1') WHERE kind = 'flashcards' AND id = 'c8'");
  const std::string mirrored = reads();

  // A mirror that lost rows is refilled at the next open.
  sql("DELETE FROM card_facts_v2 WHERE id IN ('c1', 'c4')");
  std::vector<std::string_view> statements(storage_indexes().begin(), storage_indexes().end());
  STORE_ASSERT_OK(store::create_extra_indexes(db(), statements));
  EXPECT_EQ(reads(), mirrored);

  drop_mirror();
  EXPECT_EQ(reads(), mirrored);
}

}  // namespace
}  // namespace vexa::cards
