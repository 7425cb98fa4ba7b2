/*
 * Fills a device's interleaved buffer from a ring of mono float samples. The constructor picks one
 * writer and one silence filler for the sample format, so render needs no format switch while the
 * device waits. render takes what the ring has, repeats each sample across the channels and pads
 * the rest with silence. It then adds the real frames to a shared counter, from which the playback
 * position is worked out.
 */
#include "vexa/audio/device_renderer.h"

#include <cmath>
#include <cstring>

namespace vexa::audio {

// Zero marks a format that cannot be written; PlaybackStream::open refuses it before a renderer is
// built.
std::size_t bytes_per_sample(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32: return 4;
    case SampleFormat::F64: return 8;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I32:
    case SampleFormat::U32: return 4;
    case SampleFormat::I24:
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::Dsd: return 0;
  }
  return 0;
}

std::int16_t to_i16(float s) {
  const float v = s * 32768.0f;
  // The comparison is negated so that NaN lands here too and becomes 0. Clipping is needed at the
  // top because 1.0 scales to 32768, one past the largest value; 0.5 gives 16384.
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;
  if (v >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(v);  // truncates toward zero
}

std::int8_t to_i8(float s) {
  const float v = s * 128.0f;
  if (!(v > -128.0f)) return v != v ? 0 : -128;
  if (v >= 127.0f) return 127;
  return static_cast<std::int8_t>(v);
}

std::int32_t to_i32(float s) {
  const float v = s * 2147483648.0f;
  if (v != v) return 0;
  // 2147483520 is the largest float below 2^31, so anything above it would overflow the cast.
  if (v > 2147483520.0f) return 2147483647;
  if (v < -2147483648.0f) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

namespace {

template <typename T>
T convert(float s);
template <> float convert<float>(float s) { return s; }
template <> double convert<double>(float s) { return s; }
template <> std::int16_t convert<std::int16_t>(float s) { return to_i16(s); }
template <> std::uint16_t convert<std::uint16_t>(float s) {
  // Flipping the top bit shifts the signed range to the unsigned one: -32768 becomes 0, 0 becomes
  // 32768 and 32767 becomes 65535.
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(s)) ^ 0x8000u);
}
template <> std::int8_t convert<std::int8_t>(float s) { return to_i8(s); }
template <> std::uint8_t convert<std::uint8_t>(float s) { return static_cast<std::uint8_t>(to_i8(s) + 128); }
template <> std::int32_t convert<std::int32_t>(float s) { return to_i32(s); }
template <> std::uint32_t convert<std::uint32_t>(float s) {
  return static_cast<std::uint32_t>(to_i32(s)) ^ 0x80000000u;
}

template <typename T>
T silence_value() {
  // Unsigned formats rest at mid-scale; a fill of zeros would be the negative extreme, not
  // silence.
  if constexpr (std::is_same_v<T, std::uint16_t>) return 32768;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return 128;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return 2147483648u;
  else return T{};
}

template <typename T>
void write_frames(const float* samples, std::size_t n, void* out, std::size_t first_frame, std::uint16_t channels) {
  // Offsets count frames, not single values: with 2 channels, frame 10 starts at element 20.
  T* o = static_cast<T*>(out) + first_frame * channels;
  for (std::size_t i = 0; i < n; ++i) {
    const T v = convert<T>(samples[i]);
    for (std::uint16_t c = 0; c < channels; ++c) *o++ = v;
  }
}

template <typename T>
void write_silence(void* out, std::size_t first_frame, std::size_t frames, std::uint16_t channels) {
  T* o = static_cast<T*>(out) + first_frame * channels;
  const T v = silence_value<T>();
  for (std::size_t i = 0; i < frames * channels; ++i) o[i] = v;
}

}  // namespace

DeviceRenderer::DeviceRenderer(SpscRing& ring, std::atomic<std::uint64_t>& frames_played, std::uint16_t channels,
                               SampleFormat format)
    : ring_(ring), frames_played_(frames_played), channels_(channels) {
  switch (format) {
    case SampleFormat::F64: write_ = write_frames<double>; silence_ = write_silence<double>; break;
    case SampleFormat::I16: write_ = write_frames<std::int16_t>; silence_ = write_silence<std::int16_t>; break;
    case SampleFormat::U16: write_ = write_frames<std::uint16_t>; silence_ = write_silence<std::uint16_t>; break;
    case SampleFormat::I8: write_ = write_frames<std::int8_t>; silence_ = write_silence<std::int8_t>; break;
    case SampleFormat::U8: write_ = write_frames<std::uint8_t>; silence_ = write_silence<std::uint8_t>; break;
    case SampleFormat::I32: write_ = write_frames<std::int32_t>; silence_ = write_silence<std::int32_t>; break;
    case SampleFormat::U32: write_ = write_frames<std::uint32_t>; silence_ = write_silence<std::uint32_t>; break;
    // F32 is served here. A format of size zero would also be written as float, so it has to be
    // refused beforehand.
    default: write_ = write_frames<float>; silence_ = write_silence<float>; break;
  }
}

void DeviceRenderer::render(void* interleaved, std::size_t frames) noexcept {
  std::size_t done = 0;
  const std::size_t taken = ring_.consume(frames, [&](const float* p, std::size_t n) {
    // The ring may deliver its samples in several pieces; done carries the frame offset from one
    // piece to the next.
    write_(p, n, interleaved, done, channels_);
    done += n;
  });
  if (taken < frames) silence_(interleaved, taken, frames - taken, channels_);
  // Padding is not counted, so an underrun holds the reported position still instead of running
  // ahead of the audio.
  frames_played_.fetch_add(taken, std::memory_order_release);
}

}  // namespace vexa::audio
