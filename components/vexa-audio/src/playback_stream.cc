/*
 * Carries decoded samples through time stretching and, if the device rate differs, resampling into
 * a ring that the device's renderer empties. open builds the chain, fills the ring and starts the
 * device; after that the owner must keep calling pump to refill it. As audio is queued, pump
 * records marks tying a device frame count to a source position. play_position compares those
 * marks with the frames played, so it reports what is heard, not what has been decoded.
 */
#include "vexa/audio/playback_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexa::audio {
namespace {

float stretch_factor(float rate) {
  // A rate that is zero, negative or not finite plays at normal speed.
  if (!std::isfinite(rate) || rate <= 0) return 1.0f;
  return std::clamp(rate, 0.25f, 4.0f);
}

}  // namespace

std::string_view open_error_text(OpenError e) {
  switch (e) {
    case OpenError::NoEpisode: return "no_episode";
    case OpenError::NoDevice: return "no_device";
    case OpenError::Decoder: return "decoder";
  }
  return "no_device";
}

std::size_t ring_capacity(std::uint32_t device_rate) {
  // Half a second of audio, but at least 16384 samples: 48000 Hz gives 24000, while 16000 Hz gives
  // 16384 instead of 8000.
  return std::max<std::size_t>(device_rate / 2, 16384);
}

PlaybackStream::PlaybackStream(OpusSource source, OutputConfig config)
    : config_(config), source_(std::move(source)), ring_(ring_capacity(config.sample_rate)),
      renderer_(ring_, frames_played_, config.channels, config.format) {
  chunk_.reserve(kChunk);
}

PlaybackStream::~PlaybackStream() {
  // Stop the device before the ring and the counter it reads go away.
  stream_.reset();
}

std::expected<std::unique_ptr<PlaybackStream>, OpenError> PlaybackStream::open(EpisodePtr episode,
                                                                               std::int64_t position, float rate,
                                                                               AudioOutput& output,
                                                                               DeviceErrorCallback on_error) {
  if (!episode) return std::unexpected(OpenError::NoEpisode);
  const auto config = output.default_output();
  if (!config || config->channels == 0 || config->sample_rate == 0) return std::unexpected(OpenError::NoDevice);
  auto source = OpusSource::create(std::move(episode));
  if (!source) return std::unexpected(OpenError::Decoder);
  source->seek(position);
  if (bytes_per_sample(config->format) == 0) return std::unexpected(OpenError::NoDevice);

  // Built on the heap because renderer_ refers to ring_ and frames_played_ inside this object,
  // which therefore must not move.
  std::unique_ptr<PlaybackStream> s(new PlaybackStream(std::move(*source), *config));
  s->stretcher_.set_factor(stretch_factor(rate));
  if (config->sample_rate != static_cast<std::uint32_t>(kSampleRate)) {
    s->resampler_.emplace(static_cast<std::uint32_t>(kSampleRate), config->sample_rate);
  }
  // The source clamps a seek to the episode, so the clock starts from where it really stands, not
  // from the position asked for.
  s->source_clock_ = static_cast<double>(s->source_.playable_position());
  s->rate_ = rate;

  s->stream_ = output.open_stream(*config, s->renderer_, std::move(on_error));
  if (!s->stream_) return std::unexpected(OpenError::NoDevice);
  // Filling the ring before the start gives the first device callback samples to play.
  s->pump();
  if (!s->stream_->start()) return std::unexpected(OpenError::NoDevice);
  return s;
}

void PlaybackStream::push_pending() {
  const std::size_t left = pending_.size() - pending_at_;
  if (left == 0) return;
  // The ring may take only part of this; the rest stays in pending_ from pending_at_ on and goes
  // first next time.
  const std::size_t n = ring_.push(pending_.data() + pending_at_, left);
  pending_at_ += n;
  frames_pushed_ += n;
  if (pending_at_ == pending_.size()) {
    pending_.clear();
    pending_at_ = 0;
  }
}

void PlaybackStream::pump() {
  const std::int64_t length = playable_length(source_.episode());
  while (true) {
    push_pending();
    if (pending() > 0) return;  // the ring is full
    // Waits until a fair amount of room is free, so that refills come in larger steps.
    if (ring_.free_slots() < kRefillBelow || exhausted_) return;

    // The resampler works on full chunks; without it a single sample is enough to go on.
    const std::size_t needed = resampler_ ? kChunk : 1;
    while (stretched_.size() - stretched_at_ < needed) {
      chunk_.clear();
      source_.read(chunk_, kChunk);
      if (rate_ == 1.0f) {
        stretched_.insert(stretched_.end(), chunk_.begin(), chunk_.end());
      } else {
        stretcher_.process(chunk_, stretched_);
      }
      // Checked after the stretcher has run, so the empty chunk at the end reaches it too and
      // anything it still gives out is played.
      if (chunk_.empty()) break;
    }
    const std::size_t available = stretched_.size() - stretched_at_;
    if (available == 0) {
      // Reached only when the source and the stretched buffer are both empty; no more audio is
      // produced from here on.
      exhausted_ = true;
      return;
    }

    std::size_t n = 0;
    block_.clear();
    if (!resampler_) {
      block_.assign(stretched_.begin() + static_cast<std::ptrdiff_t>(stretched_at_), stretched_.end());
      n = available;
      stretched_.clear();
      stretched_at_ = 0;
    } else {
      // Only the end of the episode gives fewer than a full chunk: pad it with silence, but let
      // the position advance by the real samples only.
      n = std::min(available, kChunk);
      chunk_.assign(stretched_.begin() + static_cast<std::ptrdiff_t>(stretched_at_),
                    stretched_.begin() + static_cast<std::ptrdiff_t>(stretched_at_ + n));
      chunk_.resize(kChunk, 0.0f);
      stretched_.erase(stretched_.begin(), stretched_.begin() + static_cast<std::ptrdiff_t>(stretched_at_ + n));
      stretched_at_ = 0;
      resampler_->process(chunk_, block_);
    }

    // Stretched samples are turned back into source time: 1000 of them at rate 1.5 cover 1500
    // source samples.
    source_clock_ += static_cast<double>(n) * static_cast<double>(rate_);
    if (!block_.empty()) {
      pending_.insert(pending_.end(), block_.begin(), block_.end());
      const std::int64_t reached = std::clamp<std::int64_t>(static_cast<std::int64_t>(source_clock_), 0, length);
      // pending_ was empty before this block, so the sum is the exact frame count at which the
      // block's last frame has been played. The rate is kept with it because set_rate may change
      // rate_ while the block is still queued.
      marks_.push_back({frames_pushed_ + block_.size(), reached, rate_});
      // Marks already passed are dropped from the front, but at least two stay, so play_position
      // keeps one to measure from.
      const std::uint64_t played = frames_played();
      while (marks_.size() >= 3 && marks_[1].frame < played) marks_.pop_front();
    }
  }
}

std::int64_t PlaybackStream::play_position() const {
  if (marks_.empty()) return source_.playable_position();
  const std::uint64_t p = frames_played();
  const PositionMark* mark = &marks_.back();
  for (const auto& m : marks_) {
    if (m.frame >= p) {
      mark = &m;
      break;
    }
  }
  // Counts back from the first mark not yet passed. With 22050 frames ahead at 44100 Hz and rate
  // 1, the lag is 24000 source samples, so a mark at 48000 gives 24000. If every mark has been
  // passed, the last one's position stands.
  const double ahead = mark->frame > p ? static_cast<double>(mark->frame - p) : 0.0;
  const double lag_d = static_cast<double>(mark->rate) * ahead * static_cast<double>(kSampleRate) /
                       static_cast<double>(config_.sample_rate);
  std::int64_t lag = 0;
  // Casting NaN or a value beyond the 64-bit range to an integer is undefined, so both are handled
  // before the cast.
  if (lag_d != lag_d) {
    lag = 0;
  } else if (lag_d >= 9.2e18) {
    lag = std::numeric_limits<std::int64_t>::max();
  } else {
    lag = static_cast<std::int64_t>(lag_d);
  }
  const std::int64_t at = mark->position - lag;
  return at > 0 ? at : 0;
}

void PlaybackStream::set_rate(float rate) {
  // Affects audio not yet stretched; what is already in the ring plays on at its old speed.
  rate_ = rate;
  stretcher_.set_factor(stretch_factor(rate));
}

bool PlaybackStream::finished() const {
  // Running out of source is not enough: the last frames must also have left pending_ and been
  // taken from the ring, or the tail would be cut off.
  return exhausted_ && pending() == 0 && frames_played() >= frames_pushed_;
}

}  // namespace vexa::audio
