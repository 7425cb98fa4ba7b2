/*
 * Applies one rating to one flashcard. Inside a single write frame it loads the card, refuses it
 * when the card or its deck is gone, and compares the lastReview the caller saw with the stored
 * one. Only then does it run the scheduler, limit the new due time by the exam day and write the
 * card back. The answer is the new card state, a not-found result, or a changed result that
 * carries the stored state when there is one.
 */
#include "vexa/cards/grading.h"

#include "vexa/base/time.h"
#include "vexa/progress/settings.h"
#include "vexa/progress/settings.h"
#include "vexa/base/json_access.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"
#include "vexa/cards/card_scope.h"
#include "vexa/cards/library.h"
#include "vexa/cards/scheduling.h"
#include "vexa/progress/study_day.h"

#include <cmath>

namespace vexa::cards {
namespace {

// JSON has no NaN or infinity, so such a number is stored as null.
json::value number_or_null(double d) {
  if (std::isfinite(d)) return d;
  return nullptr;
}

}  // namespace

store::StoreResult<GradeOutcome> grade_flashcard(store::Connection& connection,
                                                  const GradeRequest& request, std::int64_t now_ms,
                                                  GradeOptions options) {
  return store::run_in_write_frame(connection, [&](Connection& c) -> StoreResult<GradeOutcome> {
    auto loaded = load_undeleted_card(c, request.id);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return GradeNotFound{};
    json::object& card = **loaded;

    // A card of a dead deck cannot be graded, even when the card row itself is not deleted.
    const std::string deck_id = std::string(base::json_text(card.if_contains("deckId")).value_or(""));
    auto dead = load_dead_sets(c);
    if (!dead) return std::unexpected(dead.error());
    if (dead->decks.contains(deck_id)) return GradeNotFound{};

    const auto stored = base::json_i64(card.if_contains("lastReview"));
    // This catches a grade based on an outdated view, such as the same request sent twice: the
    // first one moved lastReview on. A card never reviewed has no stored value and matches only a
    // request without one.
    if (stored != request.last_review) {
      GradeChanged changed;
      const auto due = base::json_i64(card.if_contains("due"));
      if (stored && due) {
        const json::value* stability = card.if_contains("stability");
        changed.state = card_state_json(
            base::json_i64(card.if_contains("state")).value_or(1),
            base::json_double(stability).value_or(0.0), *due, *stored,
            base::json_i64(card.if_contains("firstReviewedAt")).value_or(*stored), now_ms);
      }
      return changed;
    }

    auto settings = progress::load_user_settings(c);
    if (!settings) return std::unexpected(settings.error());
    const auto exam_date = progress::target_exam_date_setting(*settings);
    const progress::StudyDayWindow window = progress::study_day_window(
        now_ms, exam_date ? std::optional<std::string_view>(*exam_date) : std::nullopt);

    // lastReview moves forward a whole second even when this clock is behind the stored one.
    const std::int64_t review_at = base::next_stamp(stored, now_ms);

    ScheduleInput in;
    in.state = 1;
    if (const json::value* v = card.if_contains("state")) {
      // A state outside 1 to 3, or one that is not an integer, is treated as 1.
      if (auto s = base::json_integer(v); s && *s >= 1 && *s <= 3) in.state = *s;
    }
    if (const json::value* v = card.if_contains("step")) in.step = base::json_integer(v);
    if (const json::value* v = card.if_contains("stability")) in.stability = base::json_double(v);
    if (const json::value* v = card.if_contains("difficulty")) in.difficulty = base::json_double(v);
    if (in.state == kLearning && !in.step) in.step = 0;
    in.last_review_ms = stored;
    in.review_at_ms = review_at;
    in.rating = request.rating;

    const ScheduleOutcome out = schedule_review(in);
    std::int64_t interval = out.interval_ms;
    if (out.fuzzable && options.fuzz) interval = fuzz_interval_ms(interval, unit_double(c.rng()()));

    std::int64_t due = review_at + interval;
    // The limit comes after the fuzz, so fuzz cannot carry the card past the start of the exam
    // day. Rounding down to the second afterwards can only make it earlier.
    if (window.exam_day_start_ms) due = std::min(due, *window.exam_day_start_ms);
    due = base::floor_second(due);
    // Set by the first grade and carried along unchanged by later ones.
    const std::int64_t first_reviewed_at =
        base::json_i64(card.if_contains("firstReviewedAt")).value_or(review_at);

    card["due"] = due;
    card["state"] = out.state;
    if (out.step) {
      card["step"] = *out.step;
    } else {
      // The card object still holds the old step, so it has to be overwritten when the new state
      // has none.
      card["step"] = nullptr;
    }
    card["stability"] = number_or_null(out.stability);
    card["difficulty"] = number_or_null(out.difficulty);
    card["lastReview"] = review_at;
    card["firstReviewedAt"] = first_reviewed_at;
    if (auto w = store::upsert_row_merged(c, records::kFlashcardsKind, request.id, card); !w) {
      return std::unexpected(w.error());
    }
    json::object state =
        card_state_json(out.state, out.stability, due, review_at, first_reviewed_at, now_ms);
    state["kind"] = "ok";
    return Graded{std::move(state)};
  });
}

}  // namespace vexa::cards
