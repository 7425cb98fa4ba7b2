// The audio output on Linux: PortAudio over ALSA, whose default device reaches the desktop's
// sound server (PipeWire or PulseAudio through their ALSA plugins).
//
// The default device is PortAudio's default output; its mix format is its default sample rate,
// up to two channels and 32-bit float samples (PortAudio and the sound server convert from
// there). Streams use the host's default buffer size. A stream that ends without being stopped
// (the device went away) is reported as "device not available"; the list of devices is read
// afresh before the next stream after such a loss.
#pragma once

#include "vexa/audio/audio_output.h"

#include <memory>

namespace vexa::platform {

std::shared_ptr<audio::AudioOutput> make_portaudio_output();

}  // namespace vexa::platform
