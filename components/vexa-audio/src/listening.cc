/*
 * Adds up listening time per day for one account and tells when it should be handed over.
 * listening_tick credits the time since the previous tick while audio plays or activity is recent,
 * and returns true when a flush is due. take_listening_batch then moves the whole seconds out of
 * the totals and restarts the flush interval.
 */
#include "vexa/audio/listening.h"

#include <algorithm>

namespace vexa::audio {

namespace {
std::int64_t whole_seconds_between(MonoTime from, MonoTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}
}  // namespace

void note_active_handout(ListeningClock& clock, std::string_view account_id, MonoTime now) {
  if (!clock.account_id || *clock.account_id != account_id) {
    // Time gathered under another account is dropped, so it cannot be credited to the new one.
    clock.day_ms.clear();
    clock.account_id = std::string(account_id);
  }
  clock.last_activity = now;
}

bool listening_tick(ListeningClock& clock, MonoTime now, std::string_view today) {
  std::chrono::milliseconds elapsed{0};
  if (clock.last_tick) {
    // The first tick adds nothing, and a long gap between ticks adds at most kMaxTickGap.
    elapsed = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(now - *clock.last_tick),
                         std::chrono::milliseconds(0), kMaxTickGap);
  }
  clock.last_tick = now;
  const bool active =
      clock.last_activity && whole_seconds_between(*clock.last_activity, now) < kActivityWindow.count();
  if ((clock.playing || active) && clock.account_id && !today.empty()) {
    clock.day_ms[std::string(today)] += elapsed.count();
  }
  // The first tick starts the flush interval, and asks for a flush at once if some day already
  // holds time.
  if (!clock.last_flush) {
    clock.last_flush = now;
    return !clock.day_ms.empty();
  }
  return whole_seconds_between(*clock.last_flush, now) >= kFlushEvery.count() && !clock.day_ms.empty();
}

bool listening_quiet(const ListeningClock& clock, MonoTime now) {
  if (clock.playing) return false;
  if (clock.last_activity && whole_seconds_between(*clock.last_activity, now) < kActivityWindow.count()) return false;
  // Remainders under a second do not count, because a batch could not carry them.
  return std::ranges::all_of(clock.day_ms, [](const auto& day) { return day.second < 1000; });
}

ListeningBatch take_listening_batch(ListeningClock& clock, MonoTime now) {
  clock.last_flush = now;
  ListeningBatch batch;
  for (auto& [date, ms] : clock.day_ms) {
    const std::int64_t whole = ms / 1000;
    if (whole >= 1) {
      // A total of 2500 ms sends 2000 and leaves 500 for a later batch.
      batch.days.emplace_back(date, whole * 1000);
      ms -= whole * 1000;
    }
  }
  std::erase_if(clock.day_ms, [](const auto& day) { return day.second <= 0; });
  if (!clock.account_id) {
    batch.days.clear();
    return batch;
  }
  batch.account_id = clock.account_id;
  return batch;
}

}  // namespace vexa::audio
