/*
 * Plays float audio on the system's default output by handing PortAudio a callback that pulls
 * samples from the caller's render source. One output object owns the PortAudio library's lifetime
 * and counts its open streams, and each stream reports back to it when it closes or loses its
 * device. A loss only sets a flag; the next default_output call with no stream open restarts the
 * library, so after a loss that call has to come before open_stream, which does not refresh. The
 * output and the render source must outlive the streams, which hold plain references to them.
 */
#include "vexa/platform/portaudio_output.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vexa::platform {
namespace {

using audio::DeviceErrorCallback;
using audio::DeviceErrorKind;
using audio::OutputConfig;
using audio::RenderSource;
using audio::SampleFormat;

// ALSA prints its probing of every configured PCM to stderr; none of it is ours to show.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

class PortAudioOutput;

class PortAudioStream final : public audio::OutputStream {
 public:
  PortAudioStream(PortAudioOutput& owner, RenderSource& render, DeviceErrorCallback on_error)
      : owner_(owner), render_(render), on_error_(std::move(on_error)) {}
  ~PortAudioStream() override;

  bool open(PaDeviceIndex device, const OutputConfig& config);
  bool start() override { return Pa_StartStream(stream_) == paNoError; }

 private:
  static int on_data(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* self) {
    // The length is in frames, not samples: 256 stereo frames fill 512 interleaved floats. Since
    // the answer is always paContinue, the stream never ends from here.
    static_cast<PortAudioStream*>(self)->render_.render(output, frames);
    return paContinue;
  }
  static void on_finished(void* self);

  PortAudioOutput& owner_;
  RenderSource& render_;
  DeviceErrorCallback on_error_;
  PaStream* stream_ = nullptr;
  // Tells a deliberate close from a loss, since PortAudio calls on_finished for both.
  std::atomic<bool> closing_{false};
};

class PortAudioOutput final : public audio::AudioOutput {
 public:
  // PortAudio starts on the first use, not with the program: probing the sound servers takes a
  // while and is needed only once something plays.
  PortAudioOutput() { snd_lib_error_set_handler(quiet_alsa); }
  ~PortAudioOutput() override {
    if (initialised_) Pa_Terminate();
  }

  std::optional<OutputConfig> default_output() override {
    std::lock_guard lock(mutex_);
    start_once();
    refresh_if_lost();
    const PaDeviceInfo* info = default_device_info();
    if (!info) return std::nullopt;
    OutputConfig c;
    c.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
    // An eight-channel device gives 2, a mono one 1; zero was already ruled out by
    // default_device_info.
    c.channels = static_cast<std::uint16_t>(std::min(info->maxOutputChannels, 2));
    c.format = SampleFormat::F32;
    if (c.sample_rate == 0) return std::nullopt;
    return c;
  }

  std::unique_ptr<audio::OutputStream> open_stream(const OutputConfig& config, RenderSource& render,
                                                   DeviceErrorCallback on_error) override {
    std::lock_guard lock(mutex_);
    start_once();
    if (!initialised_ || config.format != SampleFormat::F32) return nullptr;
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) return nullptr;
    auto s = std::make_unique<PortAudioStream>(*this, render, std::move(on_error));
    if (!s->open(device, config)) return nullptr;
    ++open_streams_;
    return s;
  }

  void stream_closed() {
    std::lock_guard lock(mutex_);
    --open_streams_;
  }
  void device_lost() { lost_.store(true); }

 private:
  void start_once() {
    if (started_) return;
    // Set whatever the outcome, so a failed start is not repeated on each call; callers check
    // initialised_ instead.
    started_ = true;
    initialised_ = Pa_Initialize() == paNoError;
  }

  const PaDeviceInfo* default_device_info() {
    if (!initialised_) return nullptr;
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) return nullptr;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    return info && info->maxOutputChannels > 0 ? info : nullptr;
  }

  // PortAudio reads the device list once; after a loss, read it again while nothing plays.
  void refresh_if_lost() {
    // Terminating PortAudio would close streams still in use, so the flag stays set until a call
    // finds none open.
    if (!lost_.load() || open_streams_ > 0) return;
    if (initialised_) Pa_Terminate();
    initialised_ = Pa_Initialize() == paNoError;
    lost_.store(false);
  }

  std::mutex mutex_;
  bool started_ = false;
  bool initialised_ = false;
  int open_streams_ = 0;
  // Atomic because on_finished sets it without taking mutex_.
  std::atomic<bool> lost_{false};
};

bool PortAudioStream::open(PaDeviceIndex device, const OutputConfig& config) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (!info) return false;
  PaStreamParameters out{};
  out.device = device;
  out.channelCount = config.channels;
  out.sampleFormat = paFloat32;
  out.suggestedLatency = info->defaultHighOutputLatency;
  if (Pa_OpenStream(&stream_, nullptr, &out, config.sample_rate, paFramesPerBufferUnspecified, paNoFlag, on_data,
                    this) != paNoError) {
    // With a null stream the destructor skips stream_closed, which would lock the mutex
    // open_stream still holds and lower a count that was never raised.
    stream_ = nullptr;
    return false;
  }
  Pa_SetStreamFinishedCallback(stream_, on_finished);
  return true;
}

void PortAudioStream::on_finished(void* self) {
  auto* s = static_cast<PortAudioStream*>(self);
  if (s->closing_.load()) return;
  s->owner_.device_lost();
  if (s->on_error_) s->on_error_(DeviceErrorKind::DeviceNotAvailable);
}

PortAudioStream::~PortAudioStream() {
  // Must come before the abort, which itself triggers on_finished and would otherwise be reported
  // as a lost device.
  closing_.store(true);
  if (stream_) {
    // Abort rather than drain: the ring's leftovers are not to be heard after a pause.
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    // Counted down only after the close, so a refresh on another thread cannot terminate PortAudio
    // under this stream.
    owner_.stream_closed();
  }
}

}  // namespace

std::shared_ptr<audio::AudioOutput> make_portaudio_output() { return std::make_shared<PortAudioOutput>(); }

}  // namespace vexa::platform
