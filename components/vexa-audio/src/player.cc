/*
 * Runs playback on its own thread, driven by a queue of commands. PlayerHandle methods push
 * commands; Player::run takes them one by one, applies each and publishes a status, and while a
 * stream is open it also pumps it and watches for its end. Player's own fields are touched only by
 * that thread and need no lock; others see them through copies in SharedStatus. Load only prepares
 * an episode, Play opens the device, and an open stream_ is what counts as playing. Destroying
 * PlayerThread sends Quit and waits for the thread.
 */
#include "vexa/audio/player.h"

// GCC 12 warns about moved-from std::variant members it cannot see initialised (a known false
// positive with variants of non-trivial types).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "vexa/audio/playback_stream.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace vexa::audio {

using Clock = std::chrono::steady_clock;

float clamp_rate(float rate) {
  // Infinity becomes 1 and not the upper limit; NaN would pass through clamp unchanged.
  if (!std::isfinite(rate)) return 1.0f;
  return std::clamp(rate, 0.75f, 2.0f);
}

// The player's command queue: many senders, one receiver, unbounded. Closed when the player
// thread ends, after which sends are dropped.
class CommandQueue {
 public:
  void push(PlayerCommand c) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;  // dropping `c` here releases a Load's episode
      items_.push_back(std::move(c));
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    ready_.notify_one();
  }

  // The next command, waiting until `deadline` (none: until one comes).
  std::optional<PlayerCommand> pop_until(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and commands pushed before the wait began.
    auto ready = [&] { return !items_.empty(); };
    if (!deadline) {
      ready_.wait(lock, ready);
    } else if (!ready_.wait_until(lock, *deadline, ready)) {
      return std::nullopt;
    }
    PlayerCommand c = std::move(items_.front());
    items_.pop_front();
    return c;
  }

  void close() {
    // Declared outside the locked block, so the dropped commands and the episodes they own are
    // destroyed after the mutex is released.
    std::deque<PlayerCommand> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
    }
  }

  // Kept on the queue so that handles sharing it draw their numbers from one sequence.
  std::atomic<std::uint64_t> generations{0};

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PlayerCommand> items_;
  bool closed_ = false;
};

class SharedStatus {
 public:
  PlayerStatus get() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  void set(const PlayerStatus& s) {
    std::lock_guard lock(mutex_);
    status_ = s;
  }

 private:
  mutable std::mutex mutex_;
  PlayerStatus status_;
};

PlayerHandle::PlayerHandle(std::shared_ptr<CommandQueue> queue, std::shared_ptr<SharedStatus> status)
    : queue_(std::move(queue)), status_(std::move(status)) {}

// fetch_add returns the old value, so the first generation is 1 and 0 is left to mean that nothing
// is loaded.
std::uint64_t PlayerHandle::next_generation() { return queue_->generations.fetch_add(1) + 1; }
void PlayerHandle::send(PlayerCommand command) { queue_->push(std::move(command)); }
void PlayerHandle::send_load(EpisodePtr episode, std::int64_t start_ms, float rate, std::uint64_t generation) {
  send(cmd::Load{std::move(episode), start_ms, rate, generation});
}
void PlayerHandle::send_play() { send(cmd::Play{}); }
void PlayerHandle::send_pause() { send(cmd::Pause{}); }
void PlayerHandle::send_seek(std::int64_t ms) { send(cmd::Seek{ms}); }
void PlayerHandle::send_rate(float rate) { send(cmd::Rate{rate}); }
void PlayerHandle::send_stop() { send(cmd::Stop{}); }
void PlayerHandle::send_device_event(std::uint8_t kind) { send(cmd::DeviceEvent{kind}); }
void PlayerHandle::send_quit() { send(cmd::Quit{}); }
PlayerStatus PlayerHandle::status_snapshot() const { return status_->get(); }

namespace {

// Only a playing stream needs pumping; with nothing playing the thread sleeps until a command
// comes (Quit included), so an idle program does not wake for it.
constexpr auto kPlayingWait = std::chrono::milliseconds(10);
constexpr auto kPublishEvery = std::chrono::milliseconds(100);
constexpr std::int64_t kNaturalEndWindow = 1'440'000;  // 30 s

enum class EndState { NotEnded, Natural, Early };

class Player {
 public:
  Player(std::shared_ptr<CommandQueue> queue, std::shared_ptr<SharedStatus> status,
         std::shared_ptr<AudioOutput> output, StatusNotifier notifier)
      : queue_(std::move(queue)), status_(std::move(status)), output_(std::move(output)),
        notifier_(std::move(notifier)) {}

  void run() {
    while (true) {
      // The deadline is computed afresh on each turn, because a command may have opened or closed
      // the stream.
      const auto deadline = stream_ ? std::optional(Clock::now() + kPlayingWait) : std::nullopt;
      if (auto c = queue_->pop_until(deadline)) {
        // Quit leaves the loop at once, without a final status.
        if (std::holds_alternative<cmd::Quit>(*c)) break;
        std::visit([this](auto& command) { apply(command); }, *c);
        // Published even if the command changed nothing, so a new position or error is seen
        // without waiting for the next interval.
        publish();
      }
      if (stream_) {
        stream_->pump();
        end_check();
        // end_check may just have closed the stream and published, hence the second test of
        // stream_.
        if (stream_ && Clock::now() - last_publish_ >= kPublishEvery) publish();
      }
    }
    stream_.reset();
    episode_.reset();
  }

 private:
  std::int64_t length() const { return episode_ ? playable_length(*episode_) : 0; }
  // Positions are in samples and are capped at the length of the current episode, which is 0 when
  // none is loaded.
  std::int64_t to_position(std::int64_t ms) const { return std::min(ms_to_samples(ms), length()); }

  void open_output() {
    if (!episode_) {
      error_ = open_error_text(OpenError::NoEpisode);
      return;
    }
    // The callback holds a weak reference, so an open device does not keep the queue alive. It
    // only queues an event, which leaves changes to the player's state to the player thread.
    std::weak_ptr<CommandQueue> queue = queue_;
    auto opened = PlaybackStream::open(episode_, position_, rate_, *output_, [queue](DeviceErrorKind kind) {
      if (auto q = queue.lock()) q->push(cmd::DeviceEvent{static_cast<std::uint8_t>(kind)});
    });
    if (opened) {
      stream_ = std::move(*opened);
    } else {
      error_ = open_error_text(opened.error());
    }
  }

  // Keeps the position that was heard, not the one decoded, then closes the stream.
  void release_device() {
    if (!stream_) return;
    position_ = std::min(stream_->play_position(), length());
    stream_.reset();
  }

  void apply(cmd::Load& c) {
    // The old stream is closed without keeping its position, which belongs to the episode being
    // replaced.
    stream_.reset();
    episode_ = std::move(c.episode);
    generation_ = episode_ ? c.generation : 0;
    rate_ = clamp_rate(c.rate);
    // Must come after episode_ is set, since the start is capped at the new episode's length.
    position_ = play_start_ = to_position(c.start_ms);
    end_state_ = EndState::NotEnded;
    error_.reset();
  }
  void apply(cmd::Play&) {
    // Play while already playing is ignored; reopening would interrupt the sound.
    if (!episode_ || stream_) return;
    // Play at the end starts the episode over. Otherwise play_start_ is left alone, so a resume
    // after a pause still counts from the earlier start.
    if (position_ >= length()) position_ = play_start_ = 0;
    end_state_ = EndState::NotEnded;
    error_.reset();
    open_output();
  }
  void apply(cmd::Pause&) { release_device(); }
  void apply(cmd::Seek& c) {
    const bool was_open = stream_ != nullptr;
    // The ring still holds audio from the old position, so the stream is dropped and reopened
    // instead of being moved. A paused player only takes over the new position.
    stream_.reset();
    position_ = play_start_ = to_position(c.ms);
    end_state_ = EndState::NotEnded;
    if (was_open) open_output();
  }
  void apply(cmd::Rate& c) {
    rate_ = clamp_rate(c.rate);
    // The open stream changes speed in place, without a gap.
    if (stream_) stream_->set_rate(rate_);
  }
  void apply(cmd::Stop&) {
    stream_.reset();
    episode_.reset();
    generation_ = 0;
    position_ = 0;
    end_state_ = EndState::NotEnded;
    error_.reset();
  }
  void apply(cmd::DeviceEvent& c) {
    // An event can still be queued when its stream has already been closed; it is then ignored.
    if (!stream_) return;
    switch (static_cast<DeviceErrorKind>(c.kind)) {
      case DeviceErrorKind::DeviceBusy:
      case DeviceErrorKind::RealtimeDenied:
      case DeviceErrorKind::Xrun:
        return;
      case DeviceErrorKind::ConfigInvalidated:
        // Releasing first stores the heard position, from which open_output carries on with the
        // device's present settings. If that fails, the player stays stopped with an error.
        release_device();
        open_output();
        return;
      default:
        // Playback stops at the heard position, so a later Play can resume from there.
        release_device();
        error_ = "device_lost";
        return;
    }
  }
  void apply(cmd::Quit&) {}

  void end_check() {
    if (!stream_->finished()) return;
    stream_.reset();
    const std::int64_t l = length();
    // Set to the exact length, so the next Play sees the episode as finished and begins at 0.
    position_ = l;
    // An end is natural if playback started at least 30 s before it, or in the first half of a
    // short episode. At 48 samples per ms, 100 s is 4,800,000 samples and the threshold 3,360,000,
    // or 70 s; for 40 s it is the midpoint, 20 s.
    const std::int64_t threshold = l - std::min(l / 2, kNaturalEndWindow);
    end_state_ = play_start_ <= threshold ? EndState::Natural : EndState::Early;
    publish();
  }

  void publish() {
    PlayerStatus s;
    // An open stream knows what is being heard; position_ is brought up to date only when the
    // stream closes.
    const std::int64_t position = stream_ ? stream_->play_position() : position_;
    if (episode_) {
      const std::int64_t l = length();
      s.duration_ms = samples_to_ms(l);
      s.position_ms = position < 0 ? 0 : samples_to_ms(std::min(position, l));
    }
    s.loaded = episode_ != nullptr;
    s.playing = stream_ != nullptr;
    s.ended = end_state_ != EndState::NotEnded;
    s.natural_end = end_state_ == EndState::Natural;
    s.rate = rate_;
    s.error = error_;
    s.generation = generation_;
    // Any publish restarts the interval, so the periodic one does not follow right after a
    // command.
    last_publish_ = Clock::now();
    status_->set(s);
    // Runs on the player thread after the shared status is set, so a snapshot taken inside it is
    // current. A slow notifier delays the refilling of the ring.
    if (notifier_) notifier_(s);
  }

  std::shared_ptr<CommandQueue> queue_;
  std::shared_ptr<SharedStatus> status_;
  std::shared_ptr<AudioOutput> output_;
  StatusNotifier notifier_;

  EpisodePtr episode_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<PlaybackStream> stream_;
  std::int64_t position_ = 0;
  // Where the current run began, by load, seek or restart; end_check uses it to tell a natural end
  // from an early one.
  std::int64_t play_start_ = 0;
  float rate_ = 1.0f;
  EndState end_state_ = EndState::NotEnded;
  // A view is enough because the texts stored here are string literals.
  std::optional<std::string_view> error_;
  Clock::time_point last_publish_{};
};

}  // namespace

PlayerThread::PlayerThread(PlayerHandle handle) : handle_(std::move(handle)) {}

std::expected<std::unique_ptr<PlayerThread>, std::string_view> PlayerThread::start(std::shared_ptr<AudioOutput> output,
                                                                                   StatusNotifier notifier) {
  auto queue = std::make_shared<CommandQueue>();
  auto status = std::make_shared<SharedStatus>();
  // Made before the thread, so that a failed start is cleaned up by the ordinary destructor: its
  // Quit is dropped by the closed queue and there is nothing to join.
  std::unique_ptr<PlayerThread> owner(new PlayerThread(PlayerHandle(queue, status)));
  try {
    // The one place the player thread is created.
    owner->thread_ = std::thread([queue, status, output = std::move(output), notifier = std::move(notifier)]() mutable {
      pthread_setname_np(pthread_self(), "vexa-audio");
      {
        // The inner scope destroys the player, with its stream and output reference, before the
        // queue is closed.
        Player player(queue, status, std::move(output), std::move(notifier));
        player.run();
      }
      // From here on sends are dropped, so handles that outlive the thread do not pile up
      // commands.
      queue->close();
    });
  } catch (const std::system_error&) {
    queue->close();
    return std::unexpected(std::string_view("the audio thread could not be started"));
  }
  return owner;
}

PlayerThread::~PlayerThread() {
  // Quit queues behind earlier commands, which are applied first. The join means this must not be
  // destroyed from the notifier, which runs on the thread being waited for.
  handle_.send_quit();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vexa::audio
