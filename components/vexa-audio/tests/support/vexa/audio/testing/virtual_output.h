// A virtual output device for tests: a configurable mix format, driven tick by tick by the test
// (each tick renders frames through the open stream's callback, as a device thread would),
// capturing every frame it renders, and able to fail or to report stream errors on demand.
#pragma once

#include "vexa/audio/audio_output.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace vexa::audio::testing {

class VirtualOutput final : public AudioOutput {
 public:
  struct Options {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 1;
    SampleFormat format = SampleFormat::F32;
    bool present = true;      // false: no default device
    bool fail_open = false;   // building a stream fails
    bool fail_start = false;  // starting a stream fails
  };

  VirtualOutput();
  explicit VirtualOutput(Options options);
  ~VirtualOutput() override;

  std::optional<OutputConfig> default_output() override;
  std::unique_ptr<OutputStream> open_stream(const OutputConfig& config, RenderSource& render,
                                            DeviceErrorCallback on_error) override;

  // Renders `frames` frames through the started stream and captures them; returns the frames
  // rendered (0 when no stream is running).
  std::size_t tick(std::size_t frames);
  // Reports a stream error through the open stream's error callback; false when none is open.
  bool inject_error(DeviceErrorKind kind);
  void set_options(Options options);

  bool running() const;
  int streams_opened() const;
  std::size_t frames_rendered() const;
  // The captured frames as raw interleaved bytes, and (for F32) as samples.
  std::vector<std::uint8_t> captured_bytes() const;
  std::vector<float> captured_f32() const;
  void clear_capture();

 private:
  class Stream;
  friend class Stream;

  mutable std::mutex mutex_;
  Options options_;
  Stream* stream_ = nullptr;
  OutputConfig stream_config_;
  int opened_ = 0;
  std::size_t frames_ = 0;
  std::vector<std::uint8_t> capture_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace vexa::audio::testing
