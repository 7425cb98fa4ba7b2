/*
 * Turns player statuses into messages and saving work, and keeps a record of the last episode
 * committed. A status describes an episode only when both carry the same generation; otherwise the
 * message has no handout or block, and no work results. EpisodeSlot gives out tickets in
 * begin_load, and commit_load stores and sends an episode only if no later load has begun
 * meanwhile.
 */
#include "vexa/audio/audio_state.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vexa::audio {

std::optional<std::string> block_at(const std::vector<Cue>& cues, std::int64_t position_ms) {
  // Cues must be sorted by t. With cues at 0 and 5000, position 4999 gives the first block and
  // 5000 the second; a position before the first cue gives none.
  auto after = std::upper_bound(cues.begin(), cues.end(), position_ms,
                                [](std::int64_t p, const Cue& c) { return p < c.t; });
  if (after == cues.begin()) return std::nullopt;
  return std::prev(after)->block;
}

namespace {
bool describes(const PlayerStatus& status, const LoadedEpisode* loaded) {
  return loaded != nullptr && status.generation == loaded->generation;
}
}  // namespace

AudioStatusMessage audio_status_message(const PlayerStatus& status, const LoadedEpisode* loaded) {
  AudioStatusMessage m;
  const LoadedEpisode* mine = describes(status, loaded) ? loaded : nullptr;
  if (mine) {
    m.handout_id = mine->handout_id;
    m.block = block_at(mine->cues, status.position_ms);
  }
  m.loaded = status.loaded;
  m.playing = status.playing;
  m.position_ms = status.position_ms;
  m.duration_ms = status.duration_ms;
  if (std::isfinite(status.rate)) m.rate = static_cast<double>(status.rate);
  m.ended = status.ended;
  m.natural_end = status.natural_end;
  m.error = status.error;
  return m;
}

StatusWork decide_status_work(const PlayerStatus& status, LoadedEpisode* loaded, MonoTime now) {
  if (!describes(status, loaded)) return {};
  if (status.ended) {
    loaded->last_saved = now;
    EndWork end{loaded->account_id, loaded->handout_id, status.natural_end, std::nullopt};
    if (!loaded->cues.empty()) end.last_block = loaded->cues.back().block;
    return end;
  }
  if (!status.loaded) return {};
  // While playing, saves are spaced by kSaveEvery. A paused status, or one with no earlier save,
  // is saved at once.
  if (status.playing && loaded->last_saved &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *loaded->last_saved) < kSaveEvery) {
    return {};
  }
  loaded->last_saved = now;
  return SaveWork{loaded->account_id, loaded->handout_id, status.position_ms};
}

EpisodeSlot::Ticket EpisodeSlot::begin_load() {
  std::lock_guard lock(mutex_);
  return ++last_begun_;
}

bool EpisodeSlot::is_current(Ticket ticket) const {
  std::lock_guard lock(mutex_);
  return ticket == last_begun_;
}

bool EpisodeSlot::commit_load(Ticket ticket, PlayerHandle& player, LoadedEpisode episode,
                              const std::function<void(std::uint64_t)>& send_load) {
  std::lock_guard lock(mutex_);
  if (ticket != last_begun_) return false;
  // The episode is stored before the load is sent, so a status with the new generation finds its
  // match. send_load runs under the mutex and must not call back into this slot.
  episode.generation = player.next_generation();
  episode_ = std::move(episode);
  send_load(episode_->generation);
  return true;
}

std::optional<LoadedEpisode> EpisodeSlot::take() {
  std::lock_guard lock(mutex_);
  // A plain move would leave the optional engaged with a moved-from episode.
  return std::exchange(episode_, std::nullopt);
}

}  // namespace vexa::audio
