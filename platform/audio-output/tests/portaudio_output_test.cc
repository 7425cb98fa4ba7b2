// Real-time smoke test: an episode played through PortAudio into a PipeWire null sink on the
// private session of scripts/with-test-session. Skipped, with the reason, where no such sink
// can be made.
#include "vexa/platform/portaudio_output.h"

#include "vexa/audio/playback_stream.h"

#include "episode_gen.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable. Passing it to posix_spawnp hands the
// children the session's bus address and runtime folder.
extern char** environ;

namespace vexa::platform {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Starts a program found on PATH with its output discarded, and returns 0 on failure, since
// posix_spawnp reports an error number rather than setting a pid. The caller owns the child and
// must reap it.
pid_t spawn(const char* program) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(program), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

class PortAudioSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("XDG_RUNTIME_DIR") ||
        !std::getenv("VEXA_IN_TEST_SESSION")) {
      GTEST_SKIP() << "needs the private session of scripts/with-test-session (a session bus and a runtime folder)";
    }
    // A server that already answers is used as it is. started_ then stays empty, so TearDown stops
    // nothing it did not start.
    if (!run("pactl info")) {
      for (const char* p : {"pipewire", "wireplumber", "pipewire-pulse"}) {
        const pid_t pid = spawn(p);
        if (pid == 0) GTEST_SKIP() << "cannot start " << p << " (install scripts/deps/apt-audio.txt)";
        started_.push_back(pid);
      }
      // Wait for the sound server to answer (a state, not a duration; the bound only stops a hang).
      bool up = false;
      // At most 400 tries with 50 ms pauses, so about 20 s plus the time pactl itself takes.
      for (int i = 0; i < 400 && !up; ++i) {
        up = run("pactl info");
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!up) GTEST_SKIP() << "PipeWire did not come up on the private session";
    }
    if (!run("pactl load-module module-null-sink sink_name=vexa_null") || !run("pactl set-default-sink vexa_null")) {
      GTEST_SKIP() << "cannot make a PipeWire null sink";
    }
  }

  void TearDown() override {
    // Runs even when SetUp skipped, so daemons started before a failed step are stopped too.
    // Clients go before the server they depend on, and waitpid leaves no zombies behind.
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
      kill(*it, SIGTERM);
      waitpid(*it, nullptr, 0);
    }
  }

  std::vector<pid_t> started_;
};

TEST_F(PortAudioSmoke, PlaysAnEpisodeInRealTimeIntoANullSink) {
  auto output = make_portaudio_output();
  const auto config = output->default_output();
  if (!config) GTEST_SKIP() << "PortAudio sees no default output device (pipewire-alsa missing?)";
  EXPECT_GE(config->channels, 1);

  episode_gen::EpisodeSpec spec;
  spec.samples = 48000;  // 1 s
  auto episode = audio::probe_episode(episode_gen::make_episode_bytes(spec));
  ASSERT_TRUE(episode);
  std::atomic<int> errors{0};
  // The callback holds a reference to errors, which is declared before the stream and therefore
  // outlives it.
  auto stream = audio::PlaybackStream::open(*episode, 0, 1.0f, *output, [&](audio::DeviceErrorKind) { ++errors; });
  ASSERT_TRUE(stream) << audio::open_error_text(stream.error());
  auto& s = **stream;
  // The player's loop: pump about every 10 ms until the device has played everything.
  for (int i = 0; i < 3000 && !s.finished(); ++i) {
    s.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(s.finished()) << "the device stopped consuming samples";
  EXPECT_EQ(s.frames_played(), s.frames_pushed());
  // Pushed frames are counted at the device's rate, so they equal the episode's 48000 samples only
  // when the rates match. The play position below is checked at any rate.
  if (config->sample_rate == 48000) {
    EXPECT_EQ(s.frames_pushed(), 48000u);
  }
  EXPECT_EQ(s.play_position(), 48000);
  EXPECT_EQ(errors.load(), 0);
}

}  // namespace
}  // namespace vexa::platform
