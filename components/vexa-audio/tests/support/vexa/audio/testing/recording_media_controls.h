// Media controls that record what they were given, for tests.
#pragma once

#include "vexa/audio/media_controls.h"

#include <vector>

namespace vexa::audio::testing {

// Both overrides append in call order and keep repeats, so a test can check the exact sequence.
// Nothing is locked here: calls and reads from different threads need ordering by the test.
class RecordingMediaControls final : public MediaControls {
 public:
  struct Playback {
    MediaPlayback state;
    std::chrono::microseconds position;
  };
  void set_now_playing(const NowPlaying& now_playing) override { now_playing_.push_back(now_playing); }
  void set_playback(MediaPlayback state, std::chrono::microseconds position) override {
    playback_.push_back({state, position});
  }
  std::vector<NowPlaying> now_playing_;
  std::vector<Playback> playback_;
};

}  // namespace vexa::audio::testing
