// The port to the operating system's audio output: the default output device, its mix format,
// and output streams that pull interleaved frames from a render callback on the device's thread.
//
// Backends live outside the component (platform/audio-output: PortAudio; the tests' virtual
// device in tests/support). The component supplies the render callback (`RenderSource`): it takes
// no lock and allocates nothing, so a backend may call it from a real-time thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vexa::audio {

// Device sample formats. Those the pipeline cannot write (24-bit and 64-bit integers, DSD) are
// listed so that a backend can report them; opening on them fails with "no_device".
enum class SampleFormat { F32, F64, I16, U16, I8, U8, I32, U32, I24, I64, U64, Dsd };

std::size_t bytes_per_sample(SampleFormat f);  // 0 for the formats the pipeline cannot write

struct OutputConfig {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  SampleFormat format = SampleFormat::F32;
};

// What a backend reports about a running stream. The numbers are part of the player's command
// protocol (the DeviceEvent payload).
enum class DeviceErrorKind : std::uint8_t {
  DeviceBusy = 0,
  RouteChanged = 1,
  DeviceNotAvailable = 2,
  HostUnavailable = 3,
  InvalidArgument = 4,
  PermissionDenied = 5,
  RealtimeDenied = 6,
  ResourceLimit = 7,
  ConfigInvalidated = 8,
  ConfigUnsupported = 9,
  Unsupported = 10,
  Xrun = 11,
  Backend = 12,
  Other = 13,
};

// Fills `frames` interleaved frames of the stream's format and channel count. Called on the
// device's thread; must not block, lock or allocate.
class RenderSource {
 public:
  virtual ~RenderSource() = default;
  virtual void render(void* interleaved, std::size_t frames) noexcept = 0;
};

// An open output stream. Destroying it stops the device and guarantees that `render` is no
// longer running or going to run.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual bool start() = 0;
};

using DeviceErrorCallback = std::function<void(DeviceErrorKind)>;

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // The default output device's mix format; none when there is no device or it cannot be read.
  virtual std::optional<OutputConfig> default_output() = 0;
  // Builds a stream on the default device with `config`; null on failure. `render` must outlive
  // the stream. `on_error` may be called on any thread while the stream exists.
  virtual std::unique_ptr<OutputStream> open_stream(const OutputConfig& config, RenderSource& render,
                                                    DeviceErrorCallback on_error) = 0;
};

}  // namespace vexa::audio
