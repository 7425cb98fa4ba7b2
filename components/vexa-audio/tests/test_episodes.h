// Generated episodes shared by the audio tests.
#pragma once

#include "vexa/audio/episode.h"

#include "episode_gen.h"

#include <gtest/gtest.h>

namespace vexa::audio::test {

// A failed parse records a test failure but does not stop the test, so callers may receive null.
inline EpisodePtr parsed(const std::vector<episode_gen::Page>& pages) {
  auto e = probe_episode(episode_gen::write_pages(pages));
  EXPECT_TRUE(e.has_value());
  return e ? *e : nullptr;
}

// Length is given in samples: 3 * 48000 yields the 3000 ms episode the player tests expect.
inline EpisodePtr tone_episode(std::int64_t samples, double hz = 440.0, std::int16_t gain_q78 = 0, float amplitude = 0.5f) {
  episode_gen::EpisodeSpec spec;
  spec.samples = samples;
  spec.tone_hz = hz;
  spec.gain_q78 = gain_q78;
  spec.amplitude = amplitude;
  return parsed(episode_gen::make_episode(spec).pages);
}

}  // namespace vexa::audio::test
