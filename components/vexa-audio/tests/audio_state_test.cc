/*
 * Tests how player statuses turn into saves, end-of-episode work and messages, and how media
 * controls and the player drive each other. The status tests are pure calls with made-up times,
 * whereas the load and button tests run a real PlayerThread on a virtual output and wait for its
 * callbacks. A generation number ties a status to the load it belongs to, and several tests depend
 * on the two matching or differing.
 */
#include "vexa/audio/audio_state.h"
#include "vexa/audio/media_controls.h"
#include "vexa/audio/testing/recording_media_controls.h"
#include "vexa/audio/testing/virtual_output.h"

#include "test_episodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

namespace vexa::audio {
namespace {

using namespace std::chrono_literals;

// The generation passed here has to equal the status's generation for the work and message
// functions to accept the pair.
LoadedEpisode episode(std::string handout, std::uint64_t generation, std::vector<Cue> cues = {}) {
  return {"account-1", std::move(handout), std::move(cues), std::nullopt, generation};
}

// The duration is fixed at ten minutes, so the positions used below lie inside the episode or
// exactly at its end.
PlayerStatus status(std::uint64_t generation, bool playing, std::int64_t position_ms = 0) {
  PlayerStatus s;
  s.loaded = true;
  s.playing = playing;
  s.position_ms = position_ms;
  s.duration_ms = 600'000;
  s.generation = generation;
  return s;
}

TEST(AudioState, BlockOfTheLastCueAtOrBeforeThePosition) {
  // Two cues share 5000 to settle the tie: the later one in the list has to win. 4999 probes the
  // last millisecond before them.
  const std::vector<Cue> cues = {{0, "first"}, {5000, "second"}, {5000, "third"}};
  EXPECT_EQ(block_at(cues, 4999), "first");
  EXPECT_EQ(block_at(cues, 5000), "third");
  EXPECT_EQ(block_at({{100, "late"}}, 99), std::nullopt);
  EXPECT_EQ(block_at({}, 0), std::nullopt);

  auto loaded = episode("h1", 7, cues);
  auto s = status(7, true, 5000);
  // A rate that is not a number must be left out of the message, not passed on.
  s.rate = std::nanf("");
  const auto m = audio_status_message(s, &loaded);
  EXPECT_EQ(m.handout_id, "h1");
  EXPECT_EQ(m.block, "third");
  EXPECT_EQ(m.rate, std::nullopt);
  const auto none = audio_status_message(status(7, false), nullptr);
  EXPECT_EQ(none.handout_id, std::nullopt);
  EXPECT_EQ(none.block, std::nullopt);
}

TEST(AudioState, SavesWhilePlayingAtMostEveryEightSeconds) {
  // The calls below share this episode, which remembers the last save, so their order and times
  // matter.
  auto loaded = episode("h1", 3);
  const MonoTime t0{};
  // The status after Load saves at once.
  auto w = decide_status_work(status(3, false, 1200), &loaded, t0);
  ASSERT_TRUE(std::holds_alternative<SaveWork>(w));
  EXPECT_EQ(std::get<SaveWork>(w).position_ms, 1200);
  // Playing: nothing until 8 whole seconds have passed since that save.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(decide_status_work(status(3, true), &loaded, t0 + 7999ms)));
  // Exactly 8 seconds already counts as due. This save restarts the interval, so the paused status
  // one second later can be saved only because it is paused.
  EXPECT_TRUE(std::holds_alternative<SaveWork>(decide_status_work(status(3, true), &loaded, t0 + 8s)));
  // A pause saves at once.
  EXPECT_TRUE(std::holds_alternative<SaveWork>(decide_status_work(status(3, false), &loaded, t0 + 9s)));
  // Unloaded: nothing.
  auto unloaded = status(3, false);
  // Paused and 11 seconds after the last save, this status would be due if it were still loaded.
  unloaded.loaded = false;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(decide_status_work(unloaded, &loaded, t0 + 20s)));
}

TEST(AudioState, EndWorkCarriesTheLastCuesBlock) {
  auto loaded = episode("h1", 4, {{0, "a"}, {9000, "z"}});
  auto s = status(4, false, 600'000);
  s.ended = true;
  s.natural_end = true;
  auto w = decide_status_work(s, &loaded, MonoTime{} + 1s);
  ASSERT_TRUE(std::holds_alternative<EndWork>(w));
  EXPECT_TRUE(std::get<EndWork>(w).natural_end);
  EXPECT_EQ(std::get<EndWork>(w).last_block, "z");
  auto bare = episode("h2", 5);
  // The generation must follow the new episode. Otherwise the status would count as stale, yield
  // no EndWork, and std::get would throw.
  s.generation = 5;
  EXPECT_EQ(std::get<EndWork>(decide_status_work(s, &bare, MonoTime{})).last_block, std::nullopt);
}

TEST(AudioState, StaleStatusesNeverSaveOrEndUnderAnotherHandout) {
  // A status published for load 1, handled after load 2 was stored, saves nothing and ends
  // nothing, and is not shown under the new handout.
  auto second = episode("h2", 2, {{0, "b"}});
  auto old = status(1, false, 42'300);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(decide_status_work(old, &second, MonoTime{})));
  old.ended = true;
  old.natural_end = true;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(decide_status_work(old, &second, MonoTime{})));
  const auto m = audio_status_message(old, &second);
  EXPECT_EQ(m.handout_id, std::nullopt);
  EXPECT_EQ(m.block, std::nullopt);
  // A discarded status must not mark the new episode as saved either, or it would delay that
  // episode's own first save.
  EXPECT_FALSE(second.last_saved);
}

TEST(AudioState, OverlappingLoadsCommitInOrderWithThePlayer) {
  auto device = std::make_shared<testing::VirtualOutput>();
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<PlayerStatus> seen;
  // The callback uses the mutex, cv and seen by reference. They are declared before the thread and
  // so outlive it when the test ends.
  auto thread = PlayerThread::start(device, [&](const PlayerStatus& s) {
    std::lock_guard lock(mutex);
    seen.push_back(s);
    cv.notify_all();
  });
  ASSERT_TRUE(thread);
  PlayerHandle player = (*thread)->handle();
  // The lengths differ so that the duration reveals which episode the player holds: 96000 samples
  // are expected to give 2000 ms, and half as many would give 1000.
  auto ep_a = test::tone_episode(48000);
  auto ep_b = test::tone_episode(96000);

  EpisodeSlot slot;
  const auto a = slot.begin_load();  // A starts first and is slow
  const auto b = slot.begin_load();  // B starts later and finishes first
  // Both episodes are built with generation 0. The commit supplies the real one to the callback,
  // which hands it to the player, so slot and player agree on it.
  EXPECT_TRUE(slot.commit_load(b, player, episode("hb", 0), [&](std::uint64_t g) { player.send_load(ep_b, 0, 1.0f, g); }));
  EXPECT_FALSE(slot.commit_load(a, player, episode("ha", 0), [&](std::uint64_t g) { player.send_load(ep_a, 0, 1.0f, g); }));
  EXPECT_FALSE(slot.is_current(a));

  const auto generation = slot.with([](LoadedEpisode* e) { return e ? e->generation : 0; });
  ASSERT_NE(generation, 0u);
  std::unique_lock lock(mutex);
  // Statuses arrive asynchronously, so wait for one that carries the committed generation before
  // looking at the duration.
  ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return !seen.empty() && seen.back().generation == generation; }));
  EXPECT_EQ(seen.back().duration_ms, 2000);  // the player holds B's episode, as the slot does
  EXPECT_EQ(slot.with([](LoadedEpisode* e) { return e->handout_id; }), "hb");
  lock.unlock();

  // Taking empties the slot, so the second take finds nothing.
  auto taken = slot.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->handout_id, "hb");
  EXPECT_FALSE(slot.take());
}

TEST(MediaControls, ButtonsBecomePlayerCommands) {
  auto device = std::make_shared<testing::VirtualOutput>();
  std::mutex mutex;
  std::condition_variable cv;
  PlayerStatus last;
  int count = 0;
  auto thread = PlayerThread::start(device, [&](const PlayerStatus& s) {
    std::lock_guard lock(mutex);
    last = s;
    ++count;
    cv.notify_all();
  });
  ASSERT_TRUE(thread);
  PlayerHandle player = (*thread)->handle();
  // The predicate sees just the latest status, and intermediate ones can be missed. It should
  // therefore describe a state that lasts until the next command.
  auto settle = [&](auto pred) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return pred(last); }));
    return last;
  };
  // Nothing loaded: a seek button clamps to [0, 0].
  handle_media_event(MediaPress{MediaButton::Next}, player);
  EXPECT_EQ(settle([](const PlayerStatus&) { return true; }).position_ms, 0);

  // 60 * 48000 samples make a 60,000 ms episode, which is the upper end the seeks below can reach.
  player.send_load(test::tone_episode(60 * 48000), 10'000, 1.0f, player.next_generation());
  settle([](const PlayerStatus& s) { return s.loaded && s.position_ms == 10'000; });
  // Next and Previous are expected to move 15 seconds: 10,000 to 25,000 and back.
  handle_media_event(MediaPress{MediaButton::Next}, player);
  settle([](const PlayerStatus& s) { return s.position_ms == 25'000; });
  handle_media_event(MediaPress{MediaButton::Previous}, player);
  settle([](const PlayerStatus& s) { return s.position_ms == 10'000; });
  handle_media_event(MediaPress{MediaButton::Rewind}, player);
  settle([](const PlayerStatus& s) { return s.position_ms == 0; });
  handle_media_event(MediaSetPosition{50'000}, player);
  settle([](const PlayerStatus& s) { return s.position_ms == 50'000; });
  // From 50,000 this must land on 60,000, the end of the episode, just as Rewind above went from
  // 10,000 to the start.
  handle_media_event(MediaPress{MediaButton::FastForward}, player);
  settle([](const PlayerStatus& s) { return s.position_ms == 60'000; });
  handle_media_event(MediaSeekBy{-30'000}, player);
  settle([](const PlayerStatus& s) { return s.position_ms == 30'000; });
  handle_media_event(MediaPress{MediaButton::PlayPause}, player);
  settle([](const PlayerStatus& s) { return s.playing; });
  // The toggle follows the status: playing, it pauses; paused, it plays again.
  handle_media_event(MediaPress{MediaButton::PlayPause}, player);
  EXPECT_TRUE(settle([](const PlayerStatus& s) { return !s.playing; }).loaded);
  handle_media_event(MediaPress{MediaButton::PlayPause}, player);
  settle([](const PlayerStatus& s) { return s.playing; });
  handle_media_event(MediaPress{MediaButton::Stop}, player);  // pauses; stays loaded
  const auto paused = settle([](const PlayerStatus& s) { return !s.playing; });
  EXPECT_TRUE(paused.loaded);
  // The position still equals the last seek target, although the episode was set playing twice
  // since then.
  EXPECT_EQ(paused.position_ms, 30'000);
}

TEST(MediaControls, SessionForwardsOncePerSecondAndOnEveryFlagChange) {
  testing::RecordingMediaControls controls;
  MediaSession session(&controls);
  session.set_now_playing("Cardiac output");
  ASSERT_EQ(controls.now_playing_.size(), 1u);
  EXPECT_EQ(controls.now_playing_[0].artist, "Quillmarch");
  EXPECT_EQ(controls.now_playing_[0].album, "VEXA handouts");

  auto at = [](std::int64_t ms, bool playing) {
    PlayerStatus s;
    s.loaded = true;
    s.playing = playing;
    s.position_ms = ms;
    return playback_update(s);
  };
  // 12,300 and 12,900 both fall in second 12, so one update is forwarded. 13,000 opens second 13,
  // and 13,900 stays in it, leaving the changed flag as the sole reason for the third.
  session.update_playback(at(12'300, true));
  session.update_playback(at(12'900, true));  // same second, same flag
  EXPECT_EQ(controls.playback_.size(), 1u);
  session.update_playback(at(13'000, true));  // the next second
  EXPECT_EQ(controls.playback_.size(), 2u);
  session.update_playback(at(13'900, false));  // a pause reaches it at once
  // An assertion that stops the test, because the next lines index element 2.
  ASSERT_EQ(controls.playback_.size(), 3u);
  EXPECT_EQ(controls.playback_[2].state, MediaPlayback::Paused);
  // The forwarded position keeps its full precision: 13,900 ms become 13,900,000 microseconds, not
  // a rounded second.
  EXPECT_EQ(controls.playback_[2].position, std::chrono::microseconds(13'900'000));
  // A new episode whose first update matches the last one still shows.
  session.set_now_playing("Next handout");
  session.update_playback(at(13'900, false));
  EXPECT_EQ(controls.playback_.size(), 4u);
  session.clear();
  EXPECT_EQ(controls.playback_.back().state, MediaPlayback::Stopped);
}

}  // namespace
}  // namespace vexa::audio
