// The flashcard routes: body rules, then each card-engine outcome's reply, through the route table
// on a real store; a cram round folds into the day's ledger through the quiz engine.
#include "flashcard_bodies.h"
#include "vexa/cards/testing/flashcard_fixture.h"
#include "vexa/routes/testing/route_harness.h"

namespace vexa::routes {
namespace {

using cards::CardScope;
using cards::testing::card_row;
using cards::testing::deck_row;
using testing::parse;

// A deck is looked at before a folder, and null counts as absent. A body naming neither, or one
// that is not an object, means all cards, but a present and unusable id is refused and never
// widened to all.
TEST(FlashcardBodies, CardScopes) {
  // The longest id taken, with id101 one character beyond it. The limit is tested for decks and
  // folders alike.
  const std::string id100(100, 'Z');
  const std::string id101(101, 'Z');
  struct Case {
    std::string body;
    // No value means the body is refused, which is different from CardScope::all().
    std::optional<CardScope> want;
  };
  const Case cases[] = {
      {"{}", CardScope::all()},
      {"[]", CardScope::all()},
      {"null", CardScope::all()},
      {R"({"deck": null, "folder": null})", CardScope::all()},
      {R"({"deck": "a", "folder": "b"})", CardScope::deck("a")},
      {R"({"deck": null, "folder": "f-1_X"})", CardScope::folder("f-1_X")},
      {R"({"deck": ")" + id100 + R"("})", CardScope::deck(id100)},
      {R"({"folder": ")" + id100 + R"("})", CardScope::folder(id100)},
      {R"({"deck": ")" + id101 + R"("})", std::nullopt},
      {R"({"folder": ")" + id101 + R"("})", std::nullopt},
      {R"({"deck": 5})", std::nullopt},
      {R"({"deck": ""})", std::nullopt},
      {R"({"deck": "a b"})", std::nullopt},
      {R"({"deck": "a/b"})", std::nullopt},
      {R"({"deck": "caf\u00e9"})", std::nullopt},
      {R"({"deck": 5, "folder": "ok"})", std::nullopt},  // "deck" present decides
  };
  for (const Case& c : cases) EXPECT_EQ(parse_card_scope(parse(c.body)), c.want) << c.body;
}

// The error names the first field that fails: [1, 2] has neither an id nor a rating and reports
// "id". A rating has to be an integer in the JSON, so 3.0 is refused as well as 2.5, and the
// number in the last lastReview row is one above the largest signed 64-bit value.
TEST(FlashcardBodies, GradeReasons) {
  const std::string id100(100, 'a');
  const std::pair<std::string, const char*> cases[] = {
      {R"({"rating": 3})", "id"},
      {R"({"id": 5, "rating": 3})", "id"},
      {R"({"id": "", "rating": 3})", "id"},
      {R"({"id": "a b", "rating": 3})", "id"},
      {R"({"id": ")" + std::string(201, 'a') + R"(", "rating": 3})", "id"},
      {R"({"id": "c", "rating": 0})", "rating"},
      {R"({"id": "c", "rating": 5})", "rating"},
      {R"({"id": "c", "rating": 2.5})", "rating"},
      {R"({"id": "c", "rating": 3.0})", "rating"},
      {R"({"id": "c", "rating": "3"})", "rating"},
      {R"({"id": "c", "rating": 3, "lastReview": 1.5})", "lastReview"},
      {R"({"id": "c", "rating": 3, "lastReview": "1"})", "lastReview"},
      {R"({"id": "c", "rating": 3, "lastReview": 9223372036854775808})", "lastReview"},
      {R"([1, 2])", "id"},
  };
  for (const auto& [body, reason] : cases) {
    auto r = parse_grade_request(parse(body));
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), reason) << body;
  }
  // An id of 100 characters is taken, unknown members are ignored, and a null lastReview is read
  // as no value.
  auto ok = parse_grade_request(parse(R"({"id": ")" + id100 + R"(", "rating": 3, "lastReview": null, "tz": "x"})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, id100);
  EXPECT_FALSE(ok->last_review);
}

TEST(FlashcardBodies, CramRounds) {
  // Each object breaks one rule: exactly one of deck and folder, a hyphenated hexadecimal id,
  // whole numbers, answered from 1 to 10000, correct not above answered, and no negative duration.
  // Even 1e3 is refused, because it is not written as an integer.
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
  for (const char* body : bad) EXPECT_FALSE(parse_cram_round_body(parse(body))) << body;
  // This parser checks the round without its scope, so no deckId is needed here; the same body
  // would fail parse_cram_round_body. The duration is the largest unsigned 64-bit value, too big
  // for a signed one, and is cut to a day instead of overflowing or being refused.
  auto round = parse_cram_round(parse(
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 2, "correct": 2, "durationMs": 18446744073709551615})"));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->duration_ms, 86'400'000);
  auto day_long = parse_cram_round(parse(
      R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 2, "correct": 2, "durationMs": 100000000})"));
  ASSERT_TRUE(day_long);
  // 100,000,000 ms is almost 28 hours and fits a signed integer, so this covers the ordinary cut
  // to 24 * 3600 * 1000 = 86,400,000.
  EXPECT_EQ(day_long->duration_ms, 86'400'000);
  // The edges that are taken: 10000 answers, none correct, no time at all.
  auto edges = parse_cram_round(parse(
      R"({"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "answered": 10000, "correct": 0, "durationMs": 0})"));
  // The id is in capitals here, which are accepted as hexadecimal digits too.
  ASSERT_TRUE(edges);
  EXPECT_EQ(edges->answered, 10000);
  EXPECT_EQ(edges->correct, 0);
  EXPECT_EQ(edges->duration_ms, 0);
}

// Writes decks and cards straight into the store with the card engine's own row builders, so the
// routes meet rows of the same shape as the engine's tests use.
class FlashcardRoutes : public testing::RouteHarness {
 protected:
  void put_deck(const std::string& id) { put("flashcardDecks", id, json::write_json(deck_row(id, "Deck " + id))); }
  // The extra argument is JSON text handed to the row builder, such as a lastReview for a card
  // that was already reviewed; order is the card's place in its deck.
  void put_card(const std::string& id, const std::string& deck, std::int64_t order, std::string_view extra = "") {
    put("flashcards", id, json::write_json(card_row(id, deck, order, extra)));
  }
};

TEST_F(FlashcardRoutes, ReviewAndCramPages) {
  put_deck("d");
  for (int i = 0; i < 5; ++i) put_card("c" + std::to_string(i), "d", i);
  EXPECT_EQ(route("local/flashcards/review", R"({"deck": "d"})").body.at("total"), 5);
  // The blank makes this id malformed, hence 400; "gone" on the next check is well formed but
  // names no deck, hence 404.
  EXPECT_EQ(route_text("local/flashcards/review", R"({"deck": "no such"})"),
            R"({"status":400,"body":{"error":"invalid_field","reason":"scope"}})");
  EXPECT_EQ(route_text("local/flashcards/review", R"({"deck": "gone"})"), R"({"status":404,"body":{"error":"not_found"}})");

  // An empty seed or cursor is a new seed from the start; an invalid cursor counts as none.
  RouteReply fresh = route("local/flashcards/cram", R"({"deck": "d", "seed": "", "after": ""})");
  ASSERT_EQ(fresh.status, 200);
  // An empty seed must not be used as it stands: the route makes up one of 16 characters and
  // returns it.
  EXPECT_EQ(fresh.body.at("seed").as_string().size(), 16u);
  // One cursor is in capitals, the other has 31 characters instead of 32. Both leave seen at 0 and
  // deal the whole deck of five again.
  for (const std::string& cursor : {std::string(32, 'A'), std::string(31, 'f')}) {
    RouteReply r = route("local/flashcards/cram", R"({"deck": "d", "seed": "s1", "after": ")" + cursor + "\"}");
    EXPECT_EQ(r.body.at("sitting").at("seen").as_int64(), 0) << cursor;
    EXPECT_EQ(r.body.at("sitting").at("cards").as_array().size(), 5u);
  }
  // Cramming needs a named deck or folder, so even "{}" is not found. A malformed id is 404 here,
  // while the review page answers it with 400.
  for (const char* body : {"{}", R"({"deck": "bad id"})", R"({"deck": "missing"})"}) {
    EXPECT_EQ(route_text("local/flashcards/cram", body), R"({"status":404,"body":{"error":"not_found"}})") << body;
  }
}

TEST_F(FlashcardRoutes, GradeOutcomes) {
  put_deck("d");
  put_card("c1", "d", 0);
  put_card("c2", "d", 1, R"({"lastReview": 1779000000000, "due": null})");
  // The 123 ms are there to show rounding: the reply's times are cut to whole seconds, so
  // lastReview is 1780000000000.
  now_ = 1780000000123;
  // A null lastReview matches a card that was never reviewed, so the grade is taken. The card is
  // due 600,000 ms after the review, ten minutes later, which is why it returns "today".
  EXPECT_EQ(route_text("/api/vexa/flashcards/grade", R"({"id": "c1", "rating": 3, "lastReview": null})"),
            R"({"status":200,"body":{"state":1,"stability":3.2602,"due":1780000600000,"lastReview":1780000000000,)"
            R"("firstReviewedAt":1780000000000,"returns":"today","kind":"ok"}})");
  // The card has a stored lastReview that the request does not mention, so the grade is held back
  // and the reply says the card changed, with status 200.
  EXPECT_EQ(route_text("/api/vexa/flashcards/grade", R"({"id": "c2", "rating": 1})"),
            R"({"status":200,"body":{"changed":true,"current":null}})");
  EXPECT_EQ(route_text("/api/vexa/flashcards/grade", R"({"id": ")" + std::string(100, 'a') + R"(", "rating": 3})"),
            R"({"status":404,"body":{"error":"not_found"}})");
  // No card "c" exists either, yet the reply is 400: the body is checked before the card is looked
  // up.
  EXPECT_EQ(route_text("/api/vexa/flashcards/grade", R"({"id": "c", "rating": 0})"),
            R"({"status":400,"body":{"error":"invalid_field","reason":"rating"}})");
}

TEST_F(FlashcardRoutes, CramRoundsCountOnceInTheDailyLedger) {
  put_deck("d");
  for (int i = 0; i < 5; ++i) put_card("c" + std::to_string(i), "d", i);
  // Sent twice with the same id. The id marks the round, so the repeat is answered like the first
  // but adds nothing to the ledger.
  const std::string body = R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "answered": 5,
                               "correct": 4, "durationMs": 60000, "deckId": "d"})";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(route_text("/api/vexa/flashcards/cram", body), R"({"status":200,"body":{"ok":true}})");
  }
  // Reads the ledger rows back directly, copying their data into a vector so that it can be
  // checked after the job has ended.
  auto ledger = job([](store::Connection& c) -> store::StoreResult<std::vector<json::value>> {
    auto rows = store::rows_of_kind(c, "dailyActivityLedger");
    if (!rows) return std::unexpected(rows.error());
    std::vector<json::value> out;
    for (;;) {
      auto row = rows->next();
      // The result has two levels: an error ends the job with that error, while a good result
      // holding no row marks the end of the list.
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      out.push_back((*row)->data);
    }
    return out;
  });
  ASSERT_TRUE(ledger);
  ASSERT_EQ(ledger->size(), 1u);
  const json::value& day = ledger->front();
  EXPECT_EQ(day.at("questionCount"), 5);
  EXPECT_EQ(day.at("correctCount"), 4);
  EXPECT_EQ(day.at("sessionCount"), 1);  // the repeated report counts once
  EXPECT_EQ(day.at("durationMs"), 60000);

  // One answer more than the deck's five live cards.
  EXPECT_EQ(route_text("/api/vexa/flashcards/cram", R"({"id": "00000000-0000-4000-8000-000000000001", "answered": 6,
                                                      "correct": 0, "durationMs": 5, "deckId": "d"})"),
            R"({"status":400,"body":{"error":"too_many"}})");
  // The body is valid and small enough, so this 404 comes from the missing folder alone.
  EXPECT_EQ(route_text("/api/vexa/flashcards/cram", R"({"id": "00000000-0000-4000-8000-000000000002", "answered": 1,
                                                      "correct": 0, "durationMs": 5, "folderId": "nope"})"),
            R"({"status":404,"body":{"error":"not_found"}})");
  EXPECT_EQ(route_text("/api/vexa/flashcards/cram", "[]"), R"({"status":400,"body":{"error":"invalid_body"}})");
}

// A round counts against the scope's live cards, but never more than the 300 a sitting holds.
TEST_F(FlashcardRoutes, CramRoundsCountAtMost300Cards) {
  // One card more than a sitting holds, so a refusal of 301 answers can only come from the cap of
  // 300 and not from the size of the deck.
  put_deck("big");
  for (int i = 0; i < 301; ++i) put_card("b" + std::to_string(i), "big", i);
  auto round = [&](std::string_view id, int answered) {
    return route_text("/api/vexa/flashcards/cram", R"({"id": ")" + std::string(id) + R"(", "answered": )" +
                                                       std::to_string(answered) +
                                                       R"(, "correct": 0, "durationMs": 5, "deckId": "big"})");
  };
  // Each call has its own id; a reused one would count as a repeat of the same round.
  EXPECT_EQ(round("00000000-0000-4000-8000-000000000301", 301), R"({"status":400,"body":{"error":"too_many"}})");
  EXPECT_EQ(round("00000000-0000-4000-8000-000000000300", 300), R"({"status":200,"body":{"ok":true}})");
}

}  // namespace
}  // namespace vexa::routes
