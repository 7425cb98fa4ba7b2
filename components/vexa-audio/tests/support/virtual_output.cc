/*
 * Stands in for an audio device that has no clock of its own: frames are produced when tick calls
 * the open stream's render source on the caller's thread. The caller owns the stream, while the
 * device keeps a bare pointer to it that the stream's destructor clears. One mutex in the device
 * guards both sides. Frames flow once open_stream and then start have succeeded.
 */
#include "vexa/audio/testing/virtual_output.h"

#include <cstring>

namespace vexa::audio::testing {

class VirtualOutput::Stream final : public OutputStream {
 public:
  Stream(VirtualOutput& owner, RenderSource& render, DeviceErrorCallback on_error)
      : owner(owner), render(render), on_error(std::move(on_error)) {}
  // Waits on the device mutex, so a tick in progress finishes before the stream goes away. The
  // device must outlive its stream.
  ~Stream() override {
    std::lock_guard lock(owner.mutex_);
    if (owner.stream_ == this) owner.stream_ = nullptr;
  }
  bool start() override {
    std::lock_guard lock(owner.mutex_);
    if (owner.options_.fail_start) return false;
    started = true;
    return true;
  }

  VirtualOutput& owner;
  RenderSource& render;
  DeviceErrorCallback on_error;
  bool started = false;
};

VirtualOutput::VirtualOutput() : VirtualOutput(Options{}) {}
VirtualOutput::VirtualOutput(Options options) : options_(options) {}
VirtualOutput::~VirtualOutput() = default;

std::optional<OutputConfig> VirtualOutput::default_output() {
  std::lock_guard lock(mutex_);
  if (!options_.present) return std::nullopt;
  return OutputConfig{options_.sample_rate, options_.channels, options_.format};
}

std::unique_ptr<OutputStream> VirtualOutput::open_stream(const OutputConfig& config, RenderSource& render,
                                                         DeviceErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  // One stream at a time: the old one must be destroyed before another can open. Failed attempts
  // are not counted in opened_.
  if (options_.fail_open || stream_ != nullptr) return nullptr;
  auto s = std::make_unique<Stream>(*this, render, std::move(on_error));
  stream_ = s.get();
  stream_config_ = config;
  ++opened_;
  return s;
}

std::size_t VirtualOutput::tick(std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (!stream_ || !stream_->started) return 0;
  const std::size_t frame_bytes = bytes_per_sample(stream_config_.format) * stream_config_.channels;
  scratch_.assign(frames * frame_bytes, 0xA5);  // poison: every byte must be written
  // Runs with the mutex held, so the render source must not call back into this device or it would
  // deadlock.
  stream_->render.render(scratch_.data(), frames);
  capture_.insert(capture_.end(), scratch_.begin(), scratch_.end());
  frames_ += frames;
  return frames;
}

bool VirtualOutput::inject_error(DeviceErrorKind kind) {
  // The callback is copied under the lock and called after it is released, so it may use the
  // device or destroy the stream.
  DeviceErrorCallback cb;
  {
    std::lock_guard lock(mutex_);
    if (!stream_) return false;
    cb = stream_->on_error;
  }
  cb(kind);
  return true;
}

void VirtualOutput::set_options(Options options) {
  std::lock_guard lock(mutex_);
  // An open stream keeps the format it was opened with; fail_start still applies to a later start.
  options_ = options;
}

bool VirtualOutput::running() const {
  std::lock_guard lock(mutex_);
  return stream_ != nullptr && stream_->started;
}

int VirtualOutput::streams_opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::size_t VirtualOutput::frames_rendered() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<std::uint8_t> VirtualOutput::captured_bytes() const {
  std::lock_guard lock(mutex_);
  return capture_;
}

std::vector<float> VirtualOutput::captured_f32() const {
  std::lock_guard lock(mutex_);
  std::vector<float> out(capture_.size() / sizeof(float));
  std::memcpy(out.data(), capture_.data(), out.size() * sizeof(float));
  return out;
}

void VirtualOutput::clear_capture() {
  std::lock_guard lock(mutex_);
  capture_.clear();
  frames_ = 0;
}

}  // namespace vexa::audio::testing
