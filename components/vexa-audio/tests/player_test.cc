#include "vexa/audio/player.h"
#include "vexa/audio/testing/virtual_output.h"

#include "test_episodes.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace vexa::audio {
namespace {

using testing::VirtualOutput;

// Collects every status the player publishes. Waiting is for states; the deadline only keeps a
// broken player from hanging the suite.
class StatusLog {
 public:
  StatusNotifier notifier() {
    return [this](const PlayerStatus& s) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex_);
      thread_name_ = name;
      all_.push_back(s);
      changed_.notify_all();
    };
  }

  // Waits until a status published from now on satisfies `pred`. With a device, ticks it (as its
  // own thread would) between looks.
  PlayerStatus wait(const std::function<bool(const PlayerStatus&)>& pred, VirtualOutput* device = nullptr,
                    std::size_t tick = 480) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::unique_lock lock(mutex_);
    std::size_t seen = from_;
    while (std::chrono::steady_clock::now() < give_up) {
      for (; seen < all_.size(); ++seen) {
        if (pred(all_[seen])) {
          from_ = seen + 1;
          return all_[seen];
        }
      }
      if (device) {
        lock.unlock();
        device->tick(tick);
        lock.lock();
      }
      changed_.wait_for(lock, std::chrono::milliseconds(device ? 1 : 50));
    }
    ADD_FAILURE() << "the awaited status never came";
    return {};
  }

  std::string thread_name() {
    std::lock_guard lock(mutex_);
    return thread_name_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PlayerStatus> all_;
  std::size_t from_ = 0;
  std::string thread_name_;
};

struct Rig {
  explicit Rig(VirtualOutput::Options o = {}) : device(std::make_shared<VirtualOutput>(o)) {
    auto t = PlayerThread::start(device, log.notifier());
    EXPECT_TRUE(t);
    thread = std::move(*t);
    player = std::make_unique<PlayerHandle>(thread->handle());
  }
  std::uint64_t load(EpisodePtr ep, std::int64_t start_ms = 0, float rate = 1.0f) {
    const auto g = player->next_generation();
    player->send_load(std::move(ep), start_ms, rate, g);
    log.wait([&](const PlayerStatus& s) { return s.generation == g; });
    return g;
  }
  StatusLog log;
  std::shared_ptr<VirtualOutput> device;
  std::unique_ptr<PlayerThread> thread;
  std::unique_ptr<PlayerHandle> player;
};

auto playing(bool p) {
  return [p](const PlayerStatus& s) { return s.playing == p; };
}

TEST(Player, LoadClampsStartAndRate) {
  Rig rig;
  auto ep = test::tone_episode(3 * 48000);
  struct Case {
    std::int64_t start_ms;
    float rate;
    std::int64_t want_ms;
    float want_rate;
  };
  for (const Case c : {Case{1500, 1.25f, 1500, 1.25f}, Case{99'000, std::nanf(""), 3000, 1.0f}, Case{-10, 3.0f, 0, 2.0f},
                       Case{0, 0.5f, 0, 0.75f}, Case{0, INFINITY, 0, 1.0f}}) {
    const auto g = rig.load(ep, c.start_ms, c.rate);
    const auto s = rig.player->status_snapshot();
    EXPECT_EQ(s.generation, g);
    EXPECT_TRUE(s.loaded);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(s.duration_ms, 3000);
    EXPECT_EQ(s.position_ms, c.want_ms);
    EXPECT_EQ(s.rate, c.want_rate);
  }
  EXPECT_EQ(rig.log.thread_name(), "vexa-audio");
  // Rate while loaded follows the same rule.
  rig.player->send_rate(0.1f);
  EXPECT_EQ(rig.log.wait([](const PlayerStatus& s) { return s.rate == 0.75f; }).rate, 0.75f);
}

TEST(Player, PlaysToANaturalEndAndReplaysFromTheStart) {
  Rig rig;
  auto ep = test::tone_episode(3 * 48000);
  rig.load(ep);
  rig.player->send_play();
  rig.log.wait(playing(true));
  const auto end = rig.log.wait([](const PlayerStatus& s) { return s.ended; }, rig.device.get());
  EXPECT_FALSE(end.playing);
  EXPECT_TRUE(end.natural_end);
  EXPECT_EQ(end.position_ms, 3000);
  EXPECT_FALSE(rig.device->running());
  // Every sample was heard before the end was reported.
  EXPECT_GE(rig.device->frames_rendered(), 3u * 48000);

  // A Play after the end replays from 0 and clears `ended`.
  rig.player->send_play();
  const auto again = rig.log.wait(playing(true));
  EXPECT_FALSE(again.ended);
  EXPECT_LT(again.position_ms, 100);
  // A Load while playing closes the stream: the new episode waits for a Play.
  rig.load(ep);
  EXPECT_FALSE(rig.player->status_snapshot().playing);
}

TEST(Player, ALongEpisodeIsListenedToTheEndFromItsLastThirtySeconds) {
  Rig rig;
  auto ep = test::tone_episode(61 * 48000);  // over a minute: the threshold is 30 s before the end
  for (auto [start_ms, natural] : {std::pair{31'000, true}, {31'001, false}}) {
    rig.load(ep, start_ms);
    rig.player->send_play();
    const auto end = rig.log.wait([](const PlayerStatus& s) { return s.ended; }, rig.device.get(), 4800);
    EXPECT_EQ(end.natural_end, natural) << start_ms;
  }
}

TEST(Player, AnEndReachedBySeekingNearItIsEarly) {
  Rig rig;
  auto ep = test::tone_episode(3 * 48000);  // under a minute: the threshold is half the length
  rig.load(ep);
  rig.player->send_play();
  rig.log.wait(playing(true));
  rig.player->send_seek(1600);  // began after 1.5 s
  const auto end = rig.log.wait([](const PlayerStatus& s) { return s.ended; }, rig.device.get());
  EXPECT_FALSE(end.natural_end);
  // A Play after that end replays from the start: listened through, it is a natural end.
  rig.player->send_play();
  EXPECT_TRUE(rig.log.wait([](const PlayerStatus& s) { return s.ended; }, rig.device.get()).natural_end);

  rig.load(ep, 1500);  // began exactly at the threshold
  rig.player->send_play();
  EXPECT_TRUE(rig.log.wait([](const PlayerStatus& s) { return s.ended; }, rig.device.get()).natural_end);

  // A pause begins no new stretch: paused past the threshold and resumed, it still began at 0.
  rig.load(ep);
  rig.player->send_play();
  rig.log.wait([](const PlayerStatus& s) { return s.position_ms >= 2000; }, rig.device.get());
  rig.player->send_pause();
  EXPECT_GE(rig.log.wait(playing(false)).position_ms, 2000);
  rig.player->send_play();
  EXPECT_TRUE(rig.log.wait([](const PlayerStatus& s) { return s.ended; }, rig.device.get()).natural_end);
}

TEST(Player, SeekKeepsTheTransportState) {
  Rig rig;
  auto ep = test::tone_episode(5 * 48000);
  rig.load(ep);
  rig.player->send_seek(2000);
  auto s = rig.log.wait([](const PlayerStatus& x) { return x.position_ms == 2000; });
  EXPECT_FALSE(s.playing);
  rig.player->send_seek(-5000);
  s = rig.log.wait([](const PlayerStatus& x) { return x.position_ms == 0; });
  EXPECT_FALSE(s.playing);

  rig.player->send_play();
  rig.log.wait(playing(true));
  const int opened = rig.device->streams_opened();
  rig.player->send_seek(4000);
  s = rig.log.wait([](const PlayerStatus& x) { return x.position_ms >= 4000; });
  EXPECT_TRUE(s.playing);
  EXPECT_EQ(rig.device->streams_opened(), opened + 1);
}

TEST(Player, PauseKeepsThePositionThatWasHeard) {
  Rig rig;
  auto ep = test::tone_episode(10 * 48000);
  rig.load(ep, 1000);
  rig.player->send_play();
  rig.log.wait(playing(true));
  // The ring holds about half a second; only 100 ms of it are heard before the pause.
  rig.device->tick(4800);
  rig.player->send_pause();
  const auto s = rig.log.wait(playing(false));
  EXPECT_EQ(s.position_ms, 1100);
  EXPECT_FALSE(rig.device->running());
  // Playing again resumes there.
  rig.player->send_play();
  EXPECT_EQ(rig.log.wait(playing(true)).position_ms, 1100);
}

TEST(Player, DeviceEvents) {
  Rig rig;
  auto ep = test::tone_episode(10 * 48000);
  rig.load(ep);
  rig.player->send_play();
  rig.log.wait(playing(true));

  // A busy device, a refused real-time priority and underruns are ignored; a changed
  // configuration rebuilds the stream without an error.
  // (A Rate command after each event marks the status that follows it.)
  PlayerStatus s;
  float rate = 1.0f;
  for (DeviceErrorKind kind : {DeviceErrorKind::Xrun, DeviceErrorKind::DeviceBusy, DeviceErrorKind::RealtimeDenied}) {
    ASSERT_TRUE(rig.device->inject_error(kind));
    rate += 0.25f;
    rig.player->send_rate(rate);
    s = rig.log.wait([rate](const PlayerStatus& st) { return st.rate == rate; });
    EXPECT_TRUE(s.playing) << static_cast<int>(kind);
    EXPECT_FALSE(s.error) << static_cast<int>(kind);
  }
  const int opened = rig.device->streams_opened();
  ASSERT_TRUE(rig.device->inject_error(DeviceErrorKind::ConfigInvalidated));
  s = rig.log.wait([&](const PlayerStatus&) { return rig.device->streams_opened() == opened + 1; });
  EXPECT_TRUE(s.playing);
  EXPECT_FALSE(s.error);

  // A lost device pauses with "device_lost"; a later Play tries again and clears it.
  ASSERT_TRUE(rig.device->inject_error(DeviceErrorKind::DeviceNotAvailable));
  s = rig.log.wait(playing(false));
  EXPECT_EQ(s.error, "device_lost");
  // While paused every kind is ignored (a changed configuration does not start playing), and a
  // seek keeps the error.
  rig.player->send_device_event(2);
  rig.player->send_device_event(8);
  rig.player->send_seek(1000);
  s = rig.log.wait([](const PlayerStatus& st) { return st.position_ms == 1000; });
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.error, "device_lost");
  rig.player->send_play();
  s = rig.log.wait(playing(true));
  EXPECT_FALSE(s.error);
}

TEST(Player, OpenFailuresLeaveThePlayerPaused) {
  VirtualOutput::Options none;
  none.present = false;
  Rig rig(none);
  // Play with nothing loaded does nothing, but still publishes.
  rig.player->send_play();
  auto s = rig.log.wait([](const PlayerStatus&) { return true; });
  EXPECT_FALSE(s.loaded);
  EXPECT_FALSE(s.error);

  rig.load(test::tone_episode(48000), 500);
  rig.player->send_play();
  s = rig.log.wait([](const PlayerStatus& x) { return x.error.has_value(); });
  EXPECT_EQ(s.error, "no_device");
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.position_ms, 500);

  VirtualOutput::Options i24;
  i24.format = SampleFormat::I24;
  rig.device->set_options(i24);
  rig.player->send_play();
  EXPECT_EQ(rig.log.wait([](const PlayerStatus& x) { return x.error.has_value(); }).error, "no_device");
}

TEST(Player, StopEmptiesThePlayerAndQuitClosesTheStream) {
  Rig rig;
  auto ep = test::tone_episode(5 * 48000);
  rig.load(ep);
  rig.player->send_play();
  rig.log.wait(playing(true));
  rig.player->send_stop();
  auto s = rig.log.wait([](const PlayerStatus& x) { return !x.loaded; });
  EXPECT_EQ(s, PlayerStatus{});
  EXPECT_FALSE(rig.device->running());

  rig.load(ep);
  rig.player->send_play();
  rig.log.wait(playing(true));
  EXPECT_TRUE(rig.device->running());
  PlayerHandle kept = *rig.player;
  rig.thread.reset();  // Quit while playing
  EXPECT_FALSE(rig.device->running());
  // The thread is gone: sends are dropped and a Load releases its episode.
  std::weak_ptr<const Episode> weak = ep;
  kept.send_load(std::move(ep), 0, 1.0f, kept.next_generation());
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vexa::audio
