// The MPRIS player driven by `playerctl` on the private session bus of scripts/with-test-session,
// wired to a real player thread on a virtual output device.
#include "vexa/platform/mpris_media_controls.h"

#include "vexa/audio/testing/virtual_output.h"
#include "vexa/platform/testing/glib_main_thread.h"

#include "episode_gen.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace vexa::platform {
namespace {

using namespace std::chrono_literals;

using testing::MainThread;
using testing::playerctl;

class Mpris : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("VEXA_IN_TEST_SESSION")) {
      GTEST_SKIP() << "needs the private session bus of scripts/with-test-session";
    }
    if (std::system("command -v playerctl >/dev/null 2>&1") != 0) GTEST_SKIP() << "playerctl is not installed";
    auto t = audio::PlayerThread::start(device_, [this](const audio::PlayerStatus& s) {
      std::lock_guard lock(mutex_);
      last_ = s;
      changed_.notify_all();
    });
    ASSERT_TRUE(t);
    thread_ = std::move(*t);
    player_ = std::make_unique<audio::PlayerHandle>(thread_->handle());
    // CTest may run the other test of this file at the same time on the same bus: wait until it
    // has released the player name (a state, not a duration; the bound only stops a hang).
    for (int i = 0; i < 1200 && !controls_; ++i) {
      main_.run([this] {
        controls_ = MprisMediaControls::create([this](const audio::MediaEvent& e) { audio::handle_media_event(e, *player_); });
      });
      if (!controls_) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(controls_) << "the MPRIS name stayed taken";
  }
  void TearDown() override {
    main_.run([this] { controls_.reset(); });
  }

  audio::PlayerStatus wait(const std::function<bool(const audio::PlayerStatus&)>& pred) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 60s, [&] { return pred(last_); })) << "the awaited status never came";
    return last_;
  }
  auto at(std::int64_t ms) {
    return [ms](const audio::PlayerStatus& s) { return s.position_ms == ms; };
  }

  MainThread main_;
  std::shared_ptr<audio::testing::VirtualOutput> device_ = std::make_shared<audio::testing::VirtualOutput>();
  std::unique_ptr<audio::PlayerThread> thread_;
  std::unique_ptr<audio::PlayerHandle> player_;
  std::unique_ptr<MprisMediaControls> controls_;
  std::mutex mutex_;
  std::condition_variable changed_;
  audio::PlayerStatus last_;
};

TEST_F(Mpris, MetadataAndPlaybackStatus) {
  EXPECT_EQ(playerctl("status"), "Stopped");
  audio::MediaSession session(controls_.get());
  main_.run([&] { session.set_now_playing("Cardiac output"); });
  EXPECT_EQ(playerctl("metadata xesam:title"), "Cardiac output");
  EXPECT_EQ(playerctl("metadata xesam:artist"), "Quillmarch");
  EXPECT_EQ(playerctl("metadata xesam:album"), "VEXA handouts");

  audio::PlayerStatus s;
  s.loaded = true;
  s.playing = true;
  s.position_ms = 12'900;
  main_.run([&] { session.update_playback(audio::playback_update(s)); });
  EXPECT_EQ(playerctl("status"), "Playing");
  // While playing, playerctl extrapolates from the position it read by the time since.
  EXPECT_NEAR(std::atof(playerctl("position").c_str()), 12.9, 0.5);
  s.playing = false;
  main_.run([&] { session.update_playback(audio::playback_update(s)); });
  EXPECT_EQ(playerctl("status"), "Paused");
  EXPECT_EQ(playerctl("position"), "12.900000");
  main_.run([&] { session.clear(); });
  EXPECT_EQ(playerctl("status"), "Stopped");
}

TEST_F(Mpris, MediaKeysDriveThePlayer) {
  episode_gen::EpisodeSpec spec;
  spec.samples = 60 * 48000;
  spec.bitrate = 16000;
  auto ep = audio::probe_episode(episode_gen::make_episode_bytes(spec));
  ASSERT_TRUE(ep);
  player_->send_load(*ep, 10'000, 1.0f, player_->next_generation());
  wait(at(10'000));
  main_.run([&] { controls_->set_now_playing({"Cardiac output", "Quillmarch", "VEXA handouts"}); });

  playerctl("next");
  wait(at(25'000));
  playerctl("previous");
  wait(at(10'000));
  playerctl("position 50");  // SetPosition on the current track
  wait(at(50'000));
  playerctl("position 5-");  // Seek by -5 s
  wait(at(45'000));
  playerctl("position 30+");  // clamped to the end
  wait(at(60'000));
  playerctl("position 20");
  wait(at(20'000));

  playerctl("play");
  wait([](const audio::PlayerStatus& s) { return s.playing; });
  playerctl("stop");  // pauses, keeps the episode
  auto paused = wait([](const audio::PlayerStatus& s) { return !s.playing; });
  EXPECT_TRUE(paused.loaded);
  playerctl("play-pause");
  wait([](const audio::PlayerStatus& s) { return s.playing; });
  playerctl("pause");
  EXPECT_TRUE(wait([](const audio::PlayerStatus& s) { return !s.playing; }).loaded);
}

}  // namespace
}  // namespace vexa::platform
