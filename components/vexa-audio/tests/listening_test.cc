/*
 * Checks how listening time is gathered per day for one account and handed over in batches. Time
 * points are passed in, so nothing waits on a real clock. note_active_handout sets the account and
 * the last activity, listening_tick adds the time since the previous tick and tells whether a
 * flush is due, and take_listening_batch removes the whole seconds from the same ListeningClock.
 */
#include "vexa/audio/listening.h"

#include <gtest/gtest.h>

namespace vexa::audio {
namespace {

using namespace std::chrono_literals;

// Far enough from zero that the cases can subtract up to 60 s from it.
const MonoTime t0{std::chrono::seconds(1000)};

// What one tick adds to today's count and whether it asks for a flush, from a clock that last
// ticked `since_tick` ago.
TEST(ListeningClock, EachTickCountsAtMostTwoSecondsWhilePlayingOrActive) {
  struct Case {
    const char* what;
    bool playing;
    std::optional<std::chrono::milliseconds> activity_ago;
    bool has_account;
    std::chrono::milliseconds since_tick;
    std::int64_t added;
  } cases[] = {
      {"playing, one second", true, std::nullopt, true, 1000ms, 1000},
      {"playing, a 10 s gap adds 2 s", true, std::nullopt, true, 10s, 2000},
      {"playing, a 1.5 s gap", true, std::nullopt, true, 1500ms, 1500},
      {"active 59.9 s ago", false, 59'900ms, true, 1s, 1000},
      {"active 60 s ago", false, 60s, true, 1s, 0},
      {"neither playing nor active", false, std::nullopt, true, 1s, 0},
      {"playing but no account noted", true, std::nullopt, false, 1s, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListeningClock clock;
    clock.playing = c.playing;
    if (c.has_account) clock.account_id = "u1";
    if (c.activity_ago) clock.last_activity = t0 - *c.activity_ago;
    clock.last_tick = t0 - c.since_tick;
    clock.last_flush = t0;
    listening_tick(clock, t0, "2025-03-04");
    // Looks the day up without creating it, so a day that was never written counts as 0.
    const std::int64_t today = clock.day_ms.contains("2025-03-04") ? clock.day_ms.at("2025-03-04") : 0;
    EXPECT_EQ(today, c.added);
    // The tick time moves on even when nothing was added; otherwise an idle stretch would be
    // credited once playback starts.
    EXPECT_EQ(clock.last_tick, t0);
  }
  // The very first tick has nothing to measure from.
  ListeningClock first;
  first.playing = true;
  first.account_id = "u1";
  listening_tick(first, t0, "2025-03-04");
  EXPECT_EQ(first.day_ms["2025-03-04"], 0);
}

TEST(ListeningClock, FlushIsDueAtTheFirstTickThenEveryMinute) {
  ListeningClock clock;
  clock.account_id = "u1";
  // First tick: due only when something waits.
  EXPECT_FALSE(listening_tick(clock, t0, "2025-03-04"));
  // The minute is measured from this first tick even though no flush was due.
  EXPECT_EQ(clock.last_flush, t0);
  ListeningClock waiting;
  waiting.account_id = "u1";
  waiting.day_ms["2025-03-04"] = 500;
  EXPECT_TRUE(listening_tick(waiting, t0, "2025-03-04"));

  clock.day_ms["2025-03-04"] = 4000;
  EXPECT_FALSE(listening_tick(clock, t0 + 59'999ms, "2025-03-04"));
  EXPECT_TRUE(listening_tick(clock, t0 + 60s, "2025-03-04"));
  clock.day_ms.clear();
  // A minute has passed again, but with nothing waiting there is no flush.
  EXPECT_FALSE(listening_tick(clock, t0 + 120s, "2025-03-04"));
}

TEST(ListeningClock, FlushTakesWholeSecondsAndAnotherAccountDropsTheRest) {
  ListeningClock clock;
  note_active_handout(clock, "u1", t0);
  // Covers three outcomes: 999 ms is under a second and stays whole, 125,700 splits into 125,000
  // taken and 700 left, and 3,000 leaves nothing, so its day disappears from the map. The batch
  // lists the days in date order.
  clock.day_ms = {{"2025-03-05", 999}, {"2025-03-04", 125'700}, {"2025-03-06", 3000}};
  const ListeningBatch batch = take_listening_batch(clock, t0 + 5s);
  EXPECT_EQ(batch.account_id, "u1");
  const std::vector<std::pair<std::string, std::int64_t>> days = {{"2025-03-04", 125'000}, {"2025-03-06", 3000}};
  EXPECT_EQ(batch.days, days);
  const std::map<std::string, std::int64_t> left = {{"2025-03-04", 700}, {"2025-03-05", 999}};
  EXPECT_EQ(clock.day_ms, left);
  EXPECT_EQ(clock.last_flush, t0 + 5s);

  // The same account keeps its time; another one starts from nothing.
  note_active_handout(clock, "u1", t0 + 6s);
  EXPECT_EQ(clock.day_ms, left);
  EXPECT_EQ(clock.last_activity, t0 + 6s);
  note_active_handout(clock, "u2", t0 + 7s);
  // Time gathered for "u1" must not be credited to "u2".
  EXPECT_TRUE(clock.day_ms.empty());
  EXPECT_EQ(clock.account_id, "u2");

  // With no account the whole seconds are taken out and dropped.
  ListeningClock nobody;
  nobody.day_ms["2025-03-04"] = 2500;
  const ListeningBatch dropped = take_listening_batch(nobody, t0);
  EXPECT_FALSE(dropped.account_id);
  EXPECT_TRUE(dropped.days.empty());
  EXPECT_EQ(nobody.day_ms["2025-03-04"], 500);
}

}  // namespace
}  // namespace vexa::audio
