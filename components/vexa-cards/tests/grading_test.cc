/*
 * Grades cards in a fixture store at fixed times and compares the answer and the stored row with
 * exact values. A test puts decks and cards, sends a JSON body through the grade helper, which
 * turns it into a GradeRequest for grade_flashcard, and gets the outcome back as a GradeView. The
 * lastReview of a request has to match the stored one, or the answer is Changed, so a test that
 * grades a card twice sends the stamp the first grading left. Fuzz is off unless a test asks for
 * it, because most expected due times are exact.
 */
#include "vexa/cards/grading.h"

#include "vexa/cards/testing/flashcard_fixture.h"
#include "vexa/cards/scheduling.h"
#include "vexa/progress/study_day.h"

#include <gtest/gtest.h>

namespace vexa::cards {
namespace {

using testing::parse_object;
using testing::parse_value;

// The 123 ms are there to be dropped: a grading stamps whole seconds, so one made at kNow is
// stored as kReviewAt, and its due time is counted from kReviewAt too.
constexpr std::int64_t kNow = 1780000000123;   // 2026-05-28T20:26:40.123Z
constexpr std::int64_t kReviewAt = 1780000000000;
constexpr std::int64_t kDay = 86400000;

// An outcome flattened for assertions: which one, and the card state it carries.
enum class Kind { Graded, NotFound, Changed };
// The state is empty for NotFound and can be empty for Changed as well, so assert the kind before
// reading the state.
struct GradeView {
  Kind kind = Kind::NotFound;
  std::optional<json::object> state;
};
// An outcome that is neither Graded nor GradeChanged falls through to the default view, NotFound
// without a state.
GradeView view_of(const GradeOutcome& outcome) {
  if (const auto* g = std::get_if<Graded>(&outcome)) return {Kind::Graded, g->state};
  if (const auto* c = std::get_if<GradeChanged>(&outcome)) return {Kind::Changed, c->state};
  return {};
}

class Grading : public testing::FlashcardStore {
 protected:
  // Grades with the body's members as the request (the route layer's own tests check bodies).
  GradeView grade(std::string body, std::int64_t now, bool fuzz = false) {
    const json::object o = parse_object(body);
    GradeRequest request;
    request.id = std::string(o.at("id").as_string());
    request.rating = o.at("rating").as_int64();
    // A null lastReview and an absent one both leave last_review empty, which is how a client says
    // it saw the card as new.
    if (const json::value* last = o.if_contains("lastReview"); last && !last->is_null()) {
      request.last_review = last->as_int64();
    }
    auto outcome = grade_flashcard(db(), request, now, GradeOptions{fuzz});
    EXPECT_TRUE(outcome);
    // A failed store call has already failed the test on the line above; the NotFound view only
    // lets the caller go on without touching an empty outcome.
    return outcome ? view_of(*outcome) : GradeView{};
  }
  // Reads the stored members directly, for cards the test has put itself; the row has to exist.
  json::object card_data(std::string_view id) { return row("flashcards", id)->data.get_object(); }
};

TEST_F(Grading, NewCardRatedGoodWritesTheSyncedRowWithItsStamps) {
  put_deck("d1", "Deck");
  put_card("c1", "d1", 0, R"({"extra": {"kept": true}})");
  // Taken after the fixture's own writes, so that a higher number later can only come from the
  // grading.
  const std::int64_t seq_before = local_seq();

  GradeView reply = grade(R"({"id": "c1", "rating": 3, "lastReview": null, "tz": "x"})", kNow);
  ASSERT_EQ(reply.kind, Kind::Graded);
  // Compared as text, which pins the order of the members and the number formats along with the
  // values.
  EXPECT_EQ(json::write_json(*reply.state),
            R"({"state":1,"stability":3.2602,"due":1780000600000,"lastReview":1780000000000,)"
            R"("firstReviewedAt":1780000000000,"returns":"today","kind":"ok"})");

  auto stored = row("flashcards", "c1");
  ASSERT_TRUE(stored);
  EXPECT_GT(stored->local_seq, seq_before);  // the sync engine will push it
  const json::object& d = stored->data.get_object();
  // The step length of 600000 ms counts from the whole second, not from kNow, so the due time has
  // no stray 123 ms.
  EXPECT_EQ(d.at("due").as_int64(), kReviewAt + 600000);
  EXPECT_EQ(d.at("state").as_int64(), 1);
  EXPECT_EQ(d.at("step").as_int64(), 1);
  EXPECT_EQ(d.at("stability").as_double(), 3.2602);
  EXPECT_EQ(d.at("difficulty").as_double(), 4.884631634813845);
  EXPECT_EQ(d.at("lastReview").as_int64(), kReviewAt);
  EXPECT_EQ(d.at("firstReviewedAt").as_int64(), kReviewAt);
  EXPECT_EQ(d.at("updatedAt").as_int64(), 1000);  // grading leaves updatedAt alone
  EXPECT_TRUE(d.at("extra").is_object());         // unknown members survive

  // Ten minutes later, Good again: same-day stability, graduates to a 4-day review.
  reply = grade(R"({"id": "c1", "rating": 3, "lastReview": 1780000000000})", kNow + 600000);
  // The request had to carry 1780000000000, the lastReview the first grading stored; without it
  // the answer would be Changed.
  ASSERT_EQ(reply.kind, Kind::Graded);
  const json::object& o = *reply.state;
  EXPECT_EQ(o.at("state").as_int64(), 2);
  EXPECT_EQ(o.at("stability").as_double(), 3.536243655619573);
  // The stability of about 3.54 days becomes an interval of 4 whole days, counted from the second
  // review at kReviewAt + 600000.
  EXPECT_EQ(o.at("due").as_int64(), kReviewAt + 600000 + 4 * kDay);
  EXPECT_EQ(o.at("returns").as_string(), "in 4 days");
  EXPECT_EQ(o.at("firstReviewedAt").as_int64(), kReviewAt);
  // The step belongs to the learning states; it is cleared to null when the card graduates to
  // state 2, not removed.
  EXPECT_TRUE(card_data("c1").at("step").is_null());
}

TEST_F(Grading, StaleClientIsAnsweredChangedAndNothingIsWritten) {
  put_deck("d1", "Deck");
  put_card("c1", "d1", 0,
           R"({"state": 2.0, "due": 1780000000000, "lastReview": 1779000000000,
               "firstReviewedAt": 1778000000000, "stability": 12.5})");
  // Read once before the loop, so the comparison after it covers the three stale requests
  // together.
  const std::int64_t seq = local_seq();
  // Three ways to be stale against a stored 1779000000000: lastReview null, absent, and one second
  // too early. The match is exact, with no tolerance for near stamps.
  for (const char* body : {R"({"id": "c1", "rating": 3, "lastReview": null})",
                           R"({"id": "c1", "rating": 3})",
                           R"({"id": "c1", "rating": 3, "lastReview": 1778999999000})"}) {
    GradeView reply = grade(body, kNow);
    ASSERT_EQ(reply.kind, Kind::Changed) << body;
    // The client gets the stored schedule back to catch up with. The float state 2.0 is answered
    // as the integer 2, and a due time already reached reads as "today".
    EXPECT_EQ(json::write_json(*reply.state),
              R"({"state":2,"stability":12.5,"due":1780000000000,)"
              R"("lastReview":1779000000000,"firstReviewedAt":1778000000000,"returns":"today"})")
        << body;
  }
  EXPECT_EQ(local_seq(), seq);

  // With a null due there is no full schedule to hand back: the answer is still Changed, but its
  // state is empty.
  put_card("c2", "d1", 1, R"({"lastReview": 1779000000000, "due": null})");
  GradeView without_state = grade(R"({"id": "c2", "rating": 1})", kNow);
  EXPECT_EQ(without_state.kind, Kind::Changed);
  EXPECT_FALSE(without_state.state);

  // Graded elsewhere while the client saw it new; and a stored card missing its state and first
  // review, which read as 1 and as its lastReview.
  GradeView never_reviewed = grade(R"({"id": "c3", "rating": 3, "lastReview": 1779000000000})", kNow);
  // An unknown card is NotFound even though the request names a lastReview; existence is settled
  // before staleness.
  EXPECT_EQ(never_reviewed.kind, Kind::NotFound);
  put_card("c3", "d1", 2);
  never_reviewed = grade(R"({"id": "c3", "rating": 3, "lastReview": 1779000000000})", kNow);
  // The mismatch counts in the other direction too: the client names a review that the stored card
  // has never had.
  EXPECT_EQ(never_reviewed.kind, Kind::Changed);
  EXPECT_FALSE(never_reviewed.state);
  put_card("c4", "d1", 3, R"({"state": null, "lastReview": 1779000000000, "due": 1780000000000, "stability": 4})");
  const std::int64_t before = local_seq();
  GradeView defaults = grade(R"({"id": "c4", "rating": 3})", kNow);
  ASSERT_EQ(defaults.kind, Kind::Changed);
  // The stability stored as the integer 4 is answered as 4.0, so clients get a float whichever way
  // it was stored.
  EXPECT_EQ(json::write_json(*defaults.state),
            R"({"state":1,"stability":4.0,"due":1780000000000,"lastReview":1779000000000,)"
            R"("firstReviewedAt":1779000000000,"returns":"today"})");
  EXPECT_EQ(local_seq(), before);
}

// Whole 24-hour periods decide the same day: Hard a second short of a day after the last review
// takes the same-day factor (10 x 0.4345...), a full day later the long-term formula.
TEST_F(Grading, ElapsedDaysAreWhole24HourPeriods) {
  put_deck("d1", "Deck");
  const std::int64_t last = kReviewAt - kDay;
  // With stamps cut to seconds, the first case lies 86,399,000 ms after the last review, which is
  // zero whole days, and the second exactly 86,400,000 ms, which is one.
  const std::pair<std::int64_t, double> cases[] = {{kNow - 1000, 4.345770768872511}, {kNow, 10.637840371690267}};
  int n = 0;
  for (const auto& [now, stability] : cases) {
    const std::string id = "c" + std::to_string(n++);
    put_card(id, "d1", n,
             R"({"state": 2, "step": null, "stability": 10.0, "difficulty": 5.0, "lastReview": )" + std::to_string(last) +
                 R"(, "firstReviewedAt": )" + std::to_string(last) + "}");
    GradeView reply = grade(R"({"id": ")" + id + R"(", "rating": 2, "lastReview": )" + std::to_string(last) + "}", now);
    ASSERT_EQ(reply.kind, Kind::Graded);
    EXPECT_EQ(card_data(id).at("stability").as_double(), stability) << now - last;
  }
}

// lastReview doubles as the token that exposes a stale client. If two gradings shared a stamp, a
// client that knew only the first would still match after the second, so the stamp has to move on
// each time.
TEST_F(Grading, SecondGradingInTheSameSecondMovesLastReviewOnByOneSecond) {
  put_deck("d1", "Deck");
  put_card("c1", "d1", 0);
  ASSERT_EQ(grade(R"({"id": "c1", "rating": 1})", kNow).kind, Kind::Graded);
  GradeView again = grade(R"({"id": "c1", "rating": 2, "lastReview": 1780000000000})", kNow);
  ASSERT_EQ(again.kind, Kind::Graded);
  EXPECT_EQ(again.state->at("lastReview").as_int64(), kReviewAt + 1000);
  // A clock behind the stored stamp still moves it forward.
  GradeView behind =
      grade(R"({"id": "c1", "rating": 2, "lastReview": 1780000001000})", kNow - 3600000);
  EXPECT_EQ(behind.state->at("lastReview").as_int64(), kReviewAt + 2000);
}

TEST_F(Grading, StateRulesOfTheSchedule) {
  put_deck("d1", "Deck");
  // One row of the table: the stored card, the rating, and the state, step and interval expected
  // after one grading.
  struct Case {
    const char* card;
    std::int64_t rating;
    std::int64_t state;
    const char* step;  // JSON of the stored step afterwards
    // In milliseconds from kReviewAt; -1 means the interval is not fixed here but follows from the
    // stability the grading stored.
    std::int64_t interval;
  };
  const std::int64_t last = kReviewAt - 5 * kDay;
  // Hard on step 0 waits 330000 ms, midway between the 60000 of Again and the 600000 of step 1.
  // Hard on a later step repeats that step, and a step past the end of the list graduates the
  // card.
  const Case cases[] = {
      {R"({"state": 1, "step": 0})", 2, 1, "0", 330000},
      {R"({"state": 1, "step": 1, "stability": 3.0, "difficulty": 5.0})", 2, 1, "1", 600000},
      {R"({"state": 1, "step": 5, "stability": 3.0, "difficulty": 5.0})", 2, 2, "null", -1},
      {R"({"state": 1, "step": null})", 1, 1, "0", 60000},
      {R"({"state": 2.0, "step": 0})", 3, 1, "1", 600000},  // a float state counts as learning
      {R"({"state": 3, "step": 0, "stability": 2.0, "difficulty": 6.0})", 2, 3, "0", 900000},
      {R"({"state": 3, "step": 0, "stability": 2.0, "difficulty": 6.0})", 3, 2, "null", -1},
      {R"({"state": 2, "step": 7, "stability": 20.0, "difficulty": 5.0})", 3, 2, "7", -1},
      {R"({"state": 2, "stability": 20.0, "difficulty": 5.0})", 1, 3, "0", 600000},
      {R"({"state": 3, "step": 1, "stability": 2.0, "difficulty": 6.0})", 2, 2, "null", -1},  // past its step
      {R"({"state": 3, "step": 0, "stability": 2.0, "difficulty": 6.0})", 4, 2, "null", -1},
      {R"({"state": 1, "step": 2, "stability": 3.0, "difficulty": 5.0})", 2, 2, "null", -1},
      {R"({"state": 1, "step": -1})", 2, 1, "0", 330000},  // a negative step is the first one
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "c" + std::to_string(n++);
    json::object overrides = parse_object(c.card);
    // A stability marks a card that has been reviewed. Such a card gets a lastReview, and its
    // request must carry the same value or it would be answered Changed; the others are graded as
    // new and send none.
    const bool reviewed = overrides.contains("stability");
    if (reviewed) {
      overrides["lastReview"] = last;
      overrides["firstReviewedAt"] = last;
    }
    put_card(id, "d1", n, json::write_json(overrides));
    std::string body = R"({"id": ")" + id + R"(", "rating": )" + std::to_string(c.rating);
    if (reviewed) body += R"(, "lastReview": )" + std::to_string(last);
    body += "}";
    GradeView reply = grade(body, kNow);
    ASSERT_EQ(reply.kind, Kind::Graded) << c.card;
    const json::object data = card_data(id);
    EXPECT_EQ(data.at("state").as_int64(), c.state) << c.card;
    // Compared as JSON text so that null and a number fit one column. A review card graded Good
    // keeps even a meaningless step, as the row with step 7 shows.
    EXPECT_EQ(json::write_json(data.at("step")), c.step) << c.card;
    const std::int64_t interval = data.at("due").as_int64() - kReviewAt;
    if (c.interval >= 0) {
      EXPECT_EQ(interval, c.interval) << c.card;
    } else {
      // Exact because grade leaves fuzz off; with fuzz the due time could differ from the plain
      // interval.
      EXPECT_EQ(interval, review_interval_ms(data.at("stability").as_double())) << c.card;
    }
  }
}

TEST_F(Grading, DueIsCappedAtTheExamDayStart) {
  put("userSettings", "1", R"({"row": {"targetExamDate": "2026-06-04"}, "versions": []})");
  put_deck("d1", "Deck");
  // Last reviewed 30 days before kReviewAt with a stability of 30, so the plain interval would run
  // well past the exam a week ahead.
  put_card("c1", "d1", 0,
           R"({"state": 2, "step": null, "stability": 30.0, "difficulty": 5.0,
               "lastReview": 1777408000000, "firstReviewedAt": 1777408000000})");
  // Fuzz is on here to show that it cannot push the due time beyond the cap.
  GradeView reply = grade(R"({"id": "c1", "rating": 3, "lastReview": 1777408000000})", kNow, true);
  ASSERT_EQ(reply.kind, Kind::Graded);
  EXPECT_EQ(reply.state->at("due").as_int64(), progress::local_day_start_ms("2026-06-04"));
  // Calendar days are counted, not 24-hour periods: the start of the exam day is less than seven
  // full days away, yet the answer says 7.
  EXPECT_EQ(reply.state->at("returns").as_string(), "in 7 days");
}

TEST_F(Grading, FuzzStaysInsideItsSpan) {
  put_deck("d1", "Deck");
  const std::int64_t last = kReviewAt - 10 * kDay;
  for (int i = 0; i < 20; ++i) {
    const std::string id = "f" + std::to_string(i);
    put_card(id, "d1", i,
             R"({"state": 2, "stability": 10.0, "difficulty": 5.0, "lastReview": )" +
                 std::to_string(last) + "}");
    GradeView reply = grade(R"({"id": ")" + id + R"(", "rating": 3, "lastReview": )" +
                                     std::to_string(last) + "}",
                                 kNow, /*fuzz=*/true);
    const double s = reply.state->at("stability").as_double();
    // The span is taken around the interval of the stability just stored, so the bounds follow the
    // schedule and no day count is written down here.
    const FuzzSpan span = fuzz_span(review_interval_ms(s) / kDay);
    // Integer division drops the part of a day, so with the upper bound of hi + 1 a due time just
    // short of hi + 2 days still passes.
    const std::int64_t days = (reply.state->at("due").as_int64() - kReviewAt) / kDay;
    EXPECT_GE(days, span.lo);
    EXPECT_LE(days, span.hi + 1);
  }
}

TEST_F(Grading, MissingDeletedAndDeadDeckCardsAreNotFound) {
  put_deck("live", "Live");
  put_deck("gone", "Gone", std::nullopt, R"({"deletedAt": 2000})");
  // The card itself is not deleted. Its deck is, at 2000, later than the 1000 the fixture stamps
  // on cards; a card edited after 2000 would bring the deck back to life.
  put_card("c-dead-deck", "gone", 0);
  put_card("c-deleted", "live", 1, R"({"deletedAt": 5000})");
  for (const char* id : {"c-dead-deck", "c-deleted", "nope"}) {
    GradeView reply = grade(std::string(R"({"id": ")") + id + R"(", "rating": 3})", kNow);
    EXPECT_EQ(reply.kind, Kind::NotFound) << id;
  }
}

}  // namespace
}  // namespace vexa::cards
