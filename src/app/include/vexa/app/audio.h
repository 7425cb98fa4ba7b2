// The application side of narrated episodes: the shared `AudioState` (player handle, the one
// status subscriber, the loaded episode, the listening clock), the seven audio commands, the
// status pump, the media controls' wiring and the stop sequence that runs before sign-out,
// account and secret-store retries and at exit. The records these keep belong to their
// components, which the commands and the pump call in store jobs: resume positions and the rate
// (vexa-audio), listening time and the ledger (vexa-progress), the read mark of a handout heard
// to its end (vexa-handouts).
//
// Threads and locks: the commands, the status pump and the listening ticker run on the runtime;
// database work runs on the account's store thread (reached through the blocking pool); the
// media controls live on the main thread and are reached only by posted closures. The state's
// three locks (`subscriber`, `episode`, `clock`) are held for a copy or an update only, never
// across a wait; when two are held together the `episode` lock comes first.
//
// Stale work: every Load carries a generation and every player status names the generation it
// describes, so a status published for an earlier load is shown without a handout and never saves
// or ends anything; resume-position writes carry a sequence number taken when they were decided,
// and a write decided earlier never overwrites one decided later.
#pragma once

#include "vexa/app/app_states.h"
#include "vexa/app/command_table.h"
#include "vexa/audio/audio_output.h"
#include "vexa/audio/audio_state.h"
#include "vexa/audio/media_controls.h"
#include "vexa/audio/player.h"
#include "vexa/base/async_mutex.h"
#include "vexa/base/clock.h"
#include "vexa/progress/ledger.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexa::app {

// A handout's narration as the content store serves it.
struct Narration {
  std::vector<std::uint8_t> audio;  // the Ogg Opus file
  json::value cue_sheet;            // the meta's cue sheet, as the backend sent it
  std::string exam_code;
};
using NarrationProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;
// Gets the narration of a handout for the signed-in user: the narration or an error code for the
// user interface ("offline", "no_audio", "handout_gone", ...).
using LoadNarrationFn = std::function<asio::awaitable<std::expected<Narration, std::string>>(
    std::shared_ptr<const AppContext> ctx, asio::thread_pool& blocking, std::string user_id, std::string handout_id,
    NarrationProgress progress)>;
// Binds the operating system's media controls on the main thread; null when there are none.
using MediaControlsFactory =
    std::function<std::unique_ptr<audio::MediaControls>(std::function<void(const audio::MediaEvent&)> on_event)>;

// What the program plugs into the audio side.
struct AudioPorts {
  std::function<std::shared_ptr<audio::AudioOutput>()> output;  // none: no player; commands are dropped
  LoadNarrationFn load_narration;                               // none: loads answer "no_audio"
  progress::DailyLedgerUpdate update_ledger;                    // after listening time is logged
  MediaControlsFactory media_controls;
  base::Clock now_ms = base::system_now_ms;                     // database times
  std::function<std::string(std::int64_t)> local_date;          // "%Y-%m-%d" of an instant
  std::function<audio::MonoTime()> mono_now;                    // the monotonic clock
  bool listening_ticker = true;  // tests tick the clock themselves (`tick_listening_clock`)
};

// Closures for the main thread (the media controls live there).
using PostMain = std::function<void(std::function<void()>)>;

class StatusQueue;
struct MainMedia;

class AudioState {
 public:
  AudioState() = default;
  ~AudioState();  // sends Quit to the player and waits for its thread
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;

  AudioPorts ports;
  std::unique_ptr<audio::PlayerThread> thread;
  std::optional<audio::PlayerHandle> player;  // none when the player thread could not start

  std::mutex subscriber_mu;
  std::optional<Channel> subscriber;
  audio::EpisodeSlot episode;
  std::mutex clock_mu;
  audio::ListeningClock clock;
  // Whether the listening ticker sleeps until something plays or the user is active, and what
  // wakes it (both guarded by `clock_mu`; the wake posts to the ticker's strand).
  bool ticker_asleep = false;
  std::function<void()> wake_ticker;
  // Flushes of listening time run one at a time, the write included: a flush that finds the time
  // taken by another (the pump's, on the stop's own status) returns only once that one is written.
  base::AsyncMutex flush_mu;

  // Resume-position writes in the order they were decided.
  std::atomic<std::uint64_t> save_seq{0};
  std::mutex written_mu;
  std::uint64_t written_seq = 0;

  asio::io_context* io = nullptr;
  asio::thread_pool* blocking = nullptr;
  PostMain post_main;                 // none: no main thread (headless); media closures are dropped
  std::shared_ptr<MainMedia> media;   // touched only on the main thread
  std::shared_ptr<StatusQueue> statuses;
};

// The audio side's set-up: the player thread "vexa-audio", the status pump and the listening
// ticker; registers the state in `states.audio`.
void start_audio(AppStates& states, AudioPorts ports, asio::io_context& io, asio::thread_pool& blocking);

// Lets the audio side post closures to the main thread (the window program's set-up).
void set_audio_main_thread(AppStates& states, PostMain post_main);
// On the main thread, once the window exists: binds the media controls (none when the factory
// gives none).
void bind_media_controls(AppStates& states);

// On the main thread: releases the media controls (the program's end, tests).
void drop_media_controls(AppStates& states);

// audio_load, audio_play, audio_pause, audio_seek, audio_rate, audio_stop, audio_events.
void register_audio_commands(CommandTable& table, AppStates* states);

// Stops playback, saving the position into the episode's account; never fails.
asio::awaitable<void> stop_playback(AppStates& states);
// Writes the whole seconds of listening time the clock holds; returns once they, and those of a
// flush running when it began, are written (or failed).
asio::awaitable<void> flush_listening_time(AppStates& states);
// Ends the player thread (Quit, then join), before the runtime stops: no status is published
// into a runtime that is going away.
void end_player_thread(AppStates& states);
// The stop sequence: `stop_playback`, then `flush_listening_time`.
asio::awaitable<void> stop_audio(AppStates& states);
// The user is active in a handout of `account_id` (the route "local/handout-active").
void note_active_handout(AppStates& states, std::string_view account_id);
// What the status pump does with one player status: the subscriber's message, the clock's
// playing flag, the save or end work it calls for, the media controls' update.
asio::awaitable<void> handle_status(AppStates& states, const audio::PlayerStatus& status);
// One tick of the listening ticker (the ticker runs it every second); flushes when due.
asio::awaitable<void> tick_listening_clock(AppStates& states);

}  // namespace vexa::app
