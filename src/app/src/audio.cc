/*
 * Plays handout narration and stores what follows from it: resume positions, read marks and
 * listening time. Commands send messages to a player thread, whose statuses return through a queue
 * to a single coroutine that informs the page, the media controls and the database. A load takes a
 * ticket, stops the current episode, prepares the new one and commits it to the episode slot; a
 * stop takes the episode out again. A ticker counts listening time in a clock guarded by
 * `clock_mu`. `start_audio` must run first, since the rest works on the state it publishes.
 */
#include "vexa/app/audio.h"

#include "vexa/account/account_context.h"
#include "vexa/app_account/account_store.h"
#include "vexa/audio/episode.h"
#include "vexa/audio/listening.h"
#include "vexa/audio/resume.h"
#include "vexa/audio/storage/audio_progress.h"
#include "vexa/base/completion.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/run_blocking.h"
#include "vexa/base/try.h"
#include "vexa/base/unicode.h"
#include "vexa/content/narration_cues.h"
#include "vexa/handouts/content_documents.h"
#include "vexa/handouts/reading.h"
#include "vexa/progress/listening_time.h"
#include "vexa/progress/settings.h"
#include "vexa/progress/study_day.h"
#include "vexa/store/store.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace vexa::app {

// The status notification queue: the player's notifier pushes (never blocks), the status pump
// pops in order. Closed when the notifier is released (the player thread ended).
class StatusQueue {
 public:
  using Waiter = base::Resumable<std::optional<audio::PlayerStatus>>;

  // A waiter is stored only while the queue is empty, so handing it a status directly can't
  // overtake an older one. It is resumed after the lock is released, so that code run by the
  // resumption can use the queue again.
  void push(const audio::PlayerStatus& status) {
    std::unique_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      if (!waiter_) {
        items_.push_back(status);
        return;
      }
      waiter = std::move(waiter_);
    }
    std::move(*waiter).resume(status);
  }

  // Statuses already queued stay and are still popped in order; later pushes are dropped. A waiter
  // can exist only when nothing is queued, so it gets the end mark at once.
  void close() {
    std::unique_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      waiter = std::move(waiter_);
    }
    if (waiter) std::move(*waiter).resume(std::nullopt);
  }

  // The next status; none once the queue is closed and empty. One waiter at a time.
  asio::awaitable<std::optional<audio::PlayerStatus>> pop() {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<audio::PlayerStatus>)>(
        [this](auto handler) {
          auto waiter = std::make_unique<Waiter>(std::move(handler));
          std::optional<audio::PlayerStatus> ready;
          {
            std::lock_guard lock(mu_);
            if (items_.empty() && !closed_) {
              waiter_ = std::move(waiter);
              return;
            }
            // Items are taken before the closed flag has any say. With two statuses queued at the
            // close, two pops return them and the third returns none, which ends the pump's loop.
            if (!items_.empty()) {
              ready = items_.front();
              items_.pop_front();
            }
          }
          std::move(*waiter).resume(std::move(ready));
        },
        asio::use_awaitable);
  }

 private:
  std::mutex mu_;
  std::deque<audio::PlayerStatus> items_;
  std::unique_ptr<Waiter> waiter_;
  bool closed_ = false;
};

// The media controls and what was last shown on them; main thread only.
struct MainMedia {
  std::unique_ptr<audio::MediaControls> controls;
  // Gets a raw pointer to `controls`. Declared after it, so it is destroyed first, while that
  // pointer is still valid.
  audio::MediaSession session{nullptr};
};

// The reset in the body runs before any member is destroyed, so the other members still exist
// while the thread finishes.
AudioState::~AudioState() {
  thread.reset();  // Quit, then join: an open stream closes before the thread ends
}

namespace {

using audio::MonoTime;

// The limit counts Unicode scalars, not bytes, so a cut can't split an encoded character.
constexpr std::size_t kTitleScalars = 200;
constexpr auto kTick = std::chrono::seconds(1);

MonoTime mono_now(const AudioState& a) {
  return a.ports.mono_now ? a.ports.mono_now() : std::chrono::steady_clock::now();
}

std::int64_t wall_now(const AudioState& a) { return a.ports.now_ms ? a.ports.now_ms() : base::system_now_ms(); }

std::string local_date(const AudioState& a, std::int64_t ms) {
  return a.ports.local_date ? a.ports.local_date(ms) : progress::local_date_text(ms);
}

// Drops `fn` when no main-thread poster has been set. Callers capture the shared `media` instead
// of `a`, so a function that runs late still finds its target alive.
void post_main(AudioState& a, std::function<void()> fn) {
  if (a.post_main && a.media) a.post_main(std::move(fn));
}

// The account client, account store (and engine client, with the sync engine): none while the
// secret store is unusable.
std::shared_ptr<const AppContext> account_handles(AppStates& states) {
  // The caller keeps the returned pointer across its suspensions, so the context it started with
  // stays alive even if the slot is given another one meanwhile.
  auto ctx = states.slot.get();
  if (!ctx || !ctx->has_account_client() || !ctx->store) return nullptr;
  return ctx;
}

// The database of `account_id`, opened on the blocking pool.
asio::awaitable<std::optional<store::StoreHandle>> account_database(AudioState& a, const AppContext& ctx,
                                                                    std::string account_id) {
  auto exec = co_await asio::this_coro::executor;
  auto open = [store = ctx.store, id = std::move(account_id)] { return store->account_store(id); };
  co_return co_await base::run_blocking(*a.blocking, exec, std::move(open));
}

// Runs `work(Connection&) -> StoreResult<T>` in a write frame on the account's store thread and
// resumes on `exec`. A plain function: the operation owns `work` (see run_blocking).
template <class F>
auto write_job(AudioState& a, asio::any_io_executor exec, store::StoreHandle handle, F work) {
  return base::run_blocking(*a.blocking, std::move(exec), [handle = std::move(handle), work = std::move(work)]() mutable {
    return store::run_write_job(handle, std::move(work));
  });
}

// --- Resume positions ---

// Saves (or, without a position, forgets) the resume position of a handout in the account's
// database. `seq` orders the writes: one decided earlier than the last one written is dropped.
asio::awaitable<void> save_position(AppStates& states, AudioState& a, std::uint64_t seq, std::string account_id,
                                    std::string handout_id, std::optional<std::int64_t> position_ms) {
  auto ctx = account_handles(states);
  if (!ctx) co_return;
  auto db = co_await account_database(a, *ctx, std::move(account_id));
  if (!db) co_return;
  const std::int64_t now = wall_now(a);
  // The job refers to `a`, so the caller must keep the audio state alive until this coroutine
  // ends. Suppose the pump decides save 7 and a stop then takes 8: if 8 is written first, 7 is
  // below `written_seq` and is skipped, so the older position can't replace the newer one.
  auto job = [&a, seq, handout_id, position_ms, now](store::Connection& c) -> store::StoreResult<void> {
    std::lock_guard lock(a.written_mu);  // store jobs run one at a time: this orders the writes
    if (seq < a.written_seq) return {};
    a.written_seq = seq;
    return audio::write_audio_progress(c, position_ms, handout_id, now);
  };
  const asio::any_io_executor exec = co_await asio::this_coro::executor;
  (void)co_await write_job(a, exec, *db, std::move(job));
}

// Returns the value after the increment, so concurrent callers get different numbers, and the
// order of the calls is the order in which their saves count.
std::uint64_t next_save(AudioState& a) { return a.save_seq.fetch_add(1) + 1; }

// --- Status messages ---

json::value status_json(const audio::AudioStatusMessage& m) {
  // Every key is written each time; a missing rate or error becomes null instead of leaving its
  // key out.
  json::object o;
  o["handoutId"] = base::json_text_or_null(m.handout_id);
  o["loaded"] = m.loaded;
  o["playing"] = m.playing;
  o["positionMs"] = m.position_ms;
  o["durationMs"] = m.duration_ms;
  if (m.rate) {
    o["rate"] = *m.rate;
  } else {
    o["rate"] = nullptr;
  }
  o["ended"] = m.ended;
  o["naturalEnd"] = m.natural_end;
  if (m.error) {
    o["error"] = *m.error;
  } else {
    o["error"] = nullptr;
  }
  o["block"] = base::json_text_or_null(m.block);
  return o;
}

// --- Media controls ---

void publish_now_playing(AudioState& a, std::string title) {
  post_main(a, [media = a.media, title = std::move(title)] { media->session.set_now_playing(title); });
}

void clear_now_playing(AudioState& a) {
  post_main(a, [media = a.media] { media->session.clear(); });
}

// --- The status pump ---

// Wakes a sleeping listening ticker; the caller holds `clock_mu` and has just changed the clock.
void wake_listening_ticker(AudioState& a) {
  // Clearing the flag does two things: a second call before the ticker sleeps again does nothing,
  // and the ticker can tell this wake-up from a wait that ended for another reason.
  if (!a.ticker_asleep || !a.wake_ticker) return;
  a.ticker_asleep = false;
  a.wake_ticker();
}

// A natural end marks the handout read, reading its document from the content store of the
// context the episode ended under, as the reader does.
asio::awaitable<void> mark_listened(AppStates& states, AudioState& a, std::string account_id, std::string handout_id,
                                    std::optional<std::string> last_block) {
  auto ctx = account_handles(states);
  if (!ctx) co_return;
  auto db = co_await account_database(a, *ctx, account_id);
  if (!db) co_return;
  const std::int64_t now = wall_now(a);
  auto job = [source = handouts::content_documents(ctx->content, account_id), handout_id, last_block,
              now](store::Connection& c) {
    return handouts::mark_read_by_listening(c, handout_id, last_block, now, source);
  };
  const asio::any_io_executor exec = co_await asio::this_coro::executor;
  (void)co_await write_job(a, exec, *db, std::move(job));
}

asio::awaitable<void> pump_one(AppStates& states, const audio::PlayerStatus& s) {
  auto a = states.audio.get();
  if (!a) co_return;
  audio::StatusWork work;
  std::uint64_t seq = 0;
  // The message, the clock and the work are all settled within one visit to the episode slot, so
  // they refer to the same loaded episode. The slow part, the database writes, comes after it.
  a->episode.with([&](audio::LoadedEpisode* loaded) {
    {
      std::lock_guard lock(a->subscriber_mu);
      if (a->subscriber) a->subscriber->send(status_json(audio::audio_status_message(s, loaded)));
    }
    {
      std::lock_guard lock(a->clock_mu);
      a->clock.playing = s.playing;
      if (s.playing) wake_listening_ticker(*a);
    }
    work = audio::decide_status_work(s, loaded, mono_now(*a));
    // Numbered here, inside the slot's callback, and not when the write starts. `stop_playback`
    // takes its number after emptying the slot, so its save counts as newer than any decided here
    // before.
    if (!std::holds_alternative<std::monostate>(work)) seq = next_save(*a);
  });
  // A status with nothing loaded doesn't touch the media controls; `stop_playback` clears them
  // itself.
  if (s.loaded) {
    post_main(*a, [media = a->media, update = audio::playback_update(s)] { media->session.update_playback(update); });
  }
  if (auto* save = std::get_if<audio::SaveWork>(&work)) {
    co_await save_position(states, *a, seq, save->account_id, save->handout_id, save->position_ms);
  } else if (auto* end = std::get_if<audio::EndWork>(&work)) {
    // An episode that ended has no place to resume from, so its position is forgotten. Only a
    // natural end also marks the handout read.
    co_await save_position(states, *a, seq, end->account_id, end->handout_id, std::nullopt);
    if (end->natural_end) co_await mark_listened(states, *a, end->account_id, end->handout_id, end->last_block);
    co_await flush_listening_time(states);
  }
  // Covers a pause, which may bring no end work: the time counted so far is stored now, without
  // waiting for the ticker to ask for a flush. With nothing counted, the flush returns early.
  if (!s.playing) co_await flush_listening_time(states);
}

// Handles one status to its end, database writes included, before popping the next, so effects
// keep the player's order. `states` is held by reference and must outlive this coroutine.
asio::awaitable<void> status_pump(AppStates& states, std::shared_ptr<StatusQueue> queue) {
  while (auto s = co_await queue->pop()) co_await pump_one(states, *s);
}

// Runs on a strand of its own: the wake-up is posted there, so it never races the timer's wait.
asio::awaitable<void> listening_ticker(AppStates& states) {
  auto exec = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(exec);
  if (auto a = states.audio.get()) {
    std::lock_guard lock(a->clock_mu);
    // Holds the timer weakly: once the ticker has ended and its timer is gone, a late wake-up
    // finds nothing to cancel.
    a->wake_ticker = [exec, weak = std::weak_ptr(timer)] {
      asio::post(exec, [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
    };
  }
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    co_await tick_listening_clock(states);
    // With nothing to count the ticker sleeps until something plays or the user is active
    // (`wake_listening_ticker`), so an idle program does not wake every second for it.
    bool sleep = false;
    if (auto a = states.audio.get()) {
      std::lock_guard lock(a->clock_mu);
      // The check and the flag share one hold of `clock_mu`, the lock that callers of
      // `wake_listening_ticker` hold too. A change to the clock therefore comes either before the
      // check, which sees it, or after the flag is set, and then it sends a wake-up.
      sleep = a->ticker_asleep = audio::listening_quiet(a->clock, mono_now(*a));
    }
    if (sleep) {
      // This deadline is never reached in practice, so the wait ends by cancellation. A wake-up
      // sent before the wait begins isn't lost: its cancel is queued on the strand and runs once
      // this coroutine has suspended.
      timer->expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      auto a = states.audio.get();
      if (!a) co_return;
      {
        std::lock_guard lock(a->clock_mu);
        if (a->ticker_asleep) co_return;  // not woken: the runtime is going away
        a->clock.last_tick = mono_now(*a);  // the time asleep counted nothing
      }
      // Restarts the schedule from now. After ten minutes asleep the old `next` would lie 600
      // seconds back, and the loop would run some 600 ticks at once to catch up.
      next = std::chrono::steady_clock::now();
      continue;
    }
    // Ticks missed while the process was suspended come back to back.
    next += kTick;
    // The deadline is absolute, so the time a tick takes doesn't add up: after a tick of 0.2 s the
    // wait is about 0.8 s.
    timer->expires_at(next);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // A wake-up is posted only while `ticker_asleep` is set and is used up by the sleeping wait,
    // so an error here isn't one and the ticker ends.
    if (ec) co_return;
  }
}

// --- audio_load ---

json::value load_failure(std::string_view code) {
  json::object o;
  o["ok"] = false;
  o["error"] = code;
  return o;
}

// What a load resumes from: the handout's saved position and rate, counted from the last progress
// reset, and the block last read in it.
store::StoreResult<audio::ResumeState> read_resume_state(store::Connection& c, std::string_view handout_id) {
  VEXA_TRY_ASSIGN(auto settings, progress::load_user_settings(c));
  VEXA_TRY_ASSIGN(auto last_block, handouts::last_read_block(c, handout_id));
  return audio::load_resume_state(c, handout_id, progress::progress_reset_at(settings), std::move(last_block));
}

asio::awaitable<json::value> audio_load(AppStates& states, std::string handout_id, std::string title, Channel progress) {
  // The checks on the id, the account store and the sign-in come before anything is stopped, so a
  // load they refuse leaves the current episode playing.
  if (!base::is_uuid_text(handout_id)) co_return load_failure("invalid");
  title = base::truncate_scalars(title, kTitleScalars);
  auto ctx = account_handles(states);
  if (!ctx) co_return load_failure("keychain_unavailable");
  auto user = account::account_snapshot(*ctx->account).user;
  if (!user) co_return load_failure("signed_out");
  // Fixed for the whole load: the narration, the resume state and the listening time all use this
  // account, even if another one signs in during the waits below.
  const std::string account_id = user->id;

  auto a = states.audio.get();
  // A later load overtakes this one: only the newest load that began may become the loaded one.
  const audio::EpisodeSlot::Ticket ticket = a ? a->episode.begin_load() : 0;
  co_await stop_playback(states);

  if (!a) co_return load_failure("failed");
  if (!a->ports.load_narration) co_return load_failure("no_audio");
  NarrationProgress on_progress = [progress](std::uint64_t received, std::uint64_t total) mutable {
    json::object m;
    m["received"] = received;
    m["total"] = total;
    progress.send(std::move(m));
  };
  auto narration = co_await a->ports.load_narration(ctx, *a->blocking, account_id, handout_id, std::move(on_progress));
  if (!narration) co_return load_failure(narration.error());

  auto exec = co_await asio::this_coro::executor;
  auto probe = [bytes = std::move(narration->audio)]() mutable { return audio::probe_episode(std::move(bytes)); };
  auto episode = co_await base::run_blocking(*a->blocking, exec, std::move(probe));
  if (!episode) co_return load_failure("invalid_audio");

  std::vector<audio::Cue> cues;
  // Only the player's side needs the parsed cues; the reply returns the cue sheet as it was
  // received.
  for (auto& cue : content::parse_cues(narration->cue_sheet)) cues.push_back({cue.t_ms, std::move(cue.block)});

  auto db = co_await account_database(*a, *ctx, account_id);
  if (!db) co_return load_failure("store_unavailable");
  auto read_resume = [handle = *db, handout_id] {
    return store::run_store_job(handle, [&handout_id](store::Connection& c) { return read_resume_state(c, handout_id); });
  };
  auto resume = co_await base::run_blocking(*a->blocking, exec, std::move(read_resume));
  // An unreadable resume state isn't fatal: the episode loads with the default one. A database
  // that can't be opened, in contrast, has already failed the load above.
  const audio::ResumeState state = resume ? *resume : audio::ResumeState{};

  const std::int64_t duration = audio::duration_ms(**episode);
  const std::int64_t start = audio::start_position(state, cues, duration);
  const float rate = audio::clamp_rate(state.rate);

  // Checked again because the waits above give the audio state time to be removed.
  if (!states.audio.get() || !a->player) co_return load_failure("failed");
  audio::LoadedEpisode loaded{account_id, handout_id, cues, std::nullopt, 0};
  // The player gets its load from inside the commit, together with the generation of that commit.
  // An overtaken load thus sends nothing, and `stop_playback` can match a status to its episode by
  // that number.
  const bool committed = a->episode.commit_load(ticket, *a->player, std::move(loaded), [&](std::uint64_t generation) {
    a->player->send_load(*episode, start, rate, generation);
  });
  if (!committed) co_return load_failure("failed");
  {
    // From here listening counts for this account. The ticker may be asleep after a quiet spell,
    // so it is woken under the same lock.
    std::lock_guard lock(a->clock_mu);
    audio::note_active_handout(a->clock, account_id, mono_now(*a));
    wake_listening_ticker(*a);
  }
  publish_now_playing(*a, title);

  json::object reply;
  reply["ok"] = true;
  reply["durationMs"] = duration;
  reply["cues"] = narration->cue_sheet;
  // Start and rate are the values sent to the player, after the clamp, so the page shows what is
  // really used.
  reply["startMs"] = start;
  reply["rate"] = static_cast<double>(rate);
  reply["stale"] = false;
  reply["examCode"] = narration->exam_code;
  co_return reply;
}

// --- audio_rate ---

asio::awaitable<void> audio_rate(AppStates& states, float rate) {
  auto a = states.audio.get();
  if (!a) co_return;
  // The player gets the new rate first, so it changes even when saving is impossible. It is saved
  // to the account of the loaded episode, and not at all when nothing is loaded.
  if (a->player) a->player->send_rate(rate);
  auto account_id = a->episode.with(
      [](audio::LoadedEpisode* e) { return e ? std::optional<std::string>(e->account_id) : std::nullopt; });
  if (!account_id) co_return;
  auto ctx = account_handles(states);
  if (!ctx) co_return;
  auto db = co_await account_database(*a, *ctx, *account_id);
  if (!db) co_return;
  auto job = [rate](store::Connection& c) { return audio::save_playback_rate(c, rate); };
  const asio::any_io_executor exec = co_await asio::this_coro::executor;
  (void)co_await write_job(*a, exec, *db, std::move(job));
}

template <typename T>
CommandResult refuse_with(const std::expected<T, std::string>& e) {
  // Call only with a failed `e`: reading the error of one that holds a value is undefined.
  return std::unexpected(e.error());
}

// Without a player the message is dropped, and the calling command still answers null.
void send_to_player(AppStates* states, const std::function<void(audio::PlayerHandle&)>& send) {
  if (auto a = states->audio.get(); a && a->player) send(*a->player);
}

}  // namespace

// --- Set-up ---

void start_audio(AppStates& states, AudioPorts ports, asio::io_context& io, asio::thread_pool& blocking) {
  auto a = std::make_shared<AudioState>();
  a->ports = std::move(ports);
  a->io = &io;
  a->blocking = &blocking;
  a->media = std::make_shared<MainMedia>();
  auto queue = std::make_shared<StatusQueue>();
  a->statuses = queue;
  if (a->ports.output) {
    if (auto output = a->ports.output()) {
      // The notifier owns the queue's sending side: when the player thread ends and releases it,
      // the queue closes and the pump ends.
      struct Closer {
        std::shared_ptr<StatusQueue> q;
        ~Closer() { q->close(); }
      };
      // Shared because the notifier may be copied; the queue closes when the last copy is
      // released, not the first.
      auto closer = std::shared_ptr<Closer>(new Closer{queue});
      auto started = audio::PlayerThread::start(std::move(output), [closer](const audio::PlayerStatus& s) {
        closer->q->push(s);
      });
      if (started) {
        a->player = (*started)->handle();
        a->thread = std::move(*started);
      }
    }
  }
  // With no output, or a player that failed to start, nothing would ever push. Closing the queue
  // lets the pump spawned next end at once instead of waiting forever.
  if (!a->thread) queue->close();
  asio::co_spawn(io, status_pump(states, queue), asio::detached);
  // Read before `a` is moved into `states` on the next line, after which it is empty.
  const bool ticker = a->ports.listening_ticker;
  states.audio.set(std::move(a));
  if (ticker) asio::co_spawn(asio::make_strand(io), listening_ticker(states), asio::detached);
}

void set_audio_main_thread(AppStates& states, PostMain post) {
  if (auto a = states.audio.get()) a->post_main = std::move(post);
}

void bind_media_controls(AppStates& states) {
  auto a = states.audio.get();
  if (!a || !a->ports.media_controls) return;
  AppStates* st = &states;
  // Looks the audio state up at each event instead of holding it, so the controls don't keep it
  // alive and an event without a player does nothing. `states` itself must outlive the controls.
  auto controls = a->ports.media_controls([st](const audio::MediaEvent& event) {
    auto state = st->audio.get();
    if (state && state->player) audio::handle_media_event(event, *state->player);
  });
  if (!controls) return;
  a->media->controls = std::move(controls);
  a->media->session = audio::MediaSession(a->media->controls.get());
  a->media->controls->set_playback(audio::MediaPlayback::Stopped, std::chrono::microseconds(0));
}

void drop_media_controls(AppStates& states) {
  auto a = states.audio.get();
  if (!a) return;
  // The session lets go of its raw pointer before the controls are destroyed. Updates posted
  // earlier but run later then meet a session without controls.
  a->media->session = audio::MediaSession(nullptr);
  a->media->controls.reset();
}

// --- Commands ---

void register_audio_commands(CommandTable& table, AppStates* st) {
  table.add_async("audio_load", [st](Args args, CallEnv env) -> asio::awaitable<CommandResult> {
    auto handout = args.text("handoutId");
    if (!handout) co_return refuse_with(handout);
    auto title = args.text("title");
    if (!title) co_return refuse_with(title);
    auto progress = args.channel("progress", env.sink);
    if (!progress) co_return refuse_with(progress);
    co_return co_await audio_load(*st, std::move(*handout), std::move(*title), std::move(*progress));
  });
  table.add_sync("audio_play", [st](const Args&, CallEnv&) -> CommandResult {
    send_to_player(st, [](audio::PlayerHandle& p) { p.send_play(); });
    return json::value(nullptr);
  });
  table.add_sync("audio_pause", [st](const Args&, CallEnv&) -> CommandResult {
    send_to_player(st, [](audio::PlayerHandle& p) { p.send_pause(); });
    return json::value(nullptr);
  });
  table.add_sync("audio_seek", [st](const Args& args, CallEnv&) -> CommandResult {
    // A position is a whole number of milliseconds from 0: anything else is refused, unsent.
    auto ms = args.u64("ms");
    if (!ms) return refuse_with(ms);
    // The player takes a signed position. A value such as 2^63 would turn negative in a plain
    // cast, so it is capped at the largest signed one.
    const auto to = static_cast<std::int64_t>(std::min<std::uint64_t>(*ms, std::numeric_limits<std::int64_t>::max()));
    send_to_player(st, [to](audio::PlayerHandle& p) { p.send_seek(to); });
    return json::value(nullptr);
  });
  table.add_async("audio_rate", [st](Args args, CallEnv) -> asio::awaitable<CommandResult> {
    auto rate = args.f32("rate");
    if (!rate) co_return refuse_with(rate);
    co_await audio_rate(*st, *rate);
    co_return json::value(nullptr);
  });
  table.add_async("audio_stop", [st](Args, CallEnv) -> asio::awaitable<CommandResult> {
    co_await stop_playback(*st);
    co_return json::value(nullptr);
  });
  table.add_sync("audio_events", [st](const Args& args, CallEnv& env) -> CommandResult {
    auto channel = args.channel("events", env.sink);
    if (!channel) return refuse_with(channel);
    auto a = st->audio.get();
    if (!a) return json::value(nullptr);
    const audio::PlayerStatus s = a->player ? a->player->status_snapshot() : audio::PlayerStatus{};
    // The current state goes out before the channel is stored, so a page that subscribes in the
    // middle of an episode needn't wait for the next status. A new subscriber replaces the
    // previous one.
    a->episode.with([&](audio::LoadedEpisode* loaded) { channel->send(status_json(audio::audio_status_message(s, loaded))); });
    std::lock_guard lock(a->subscriber_mu);
    a->subscriber = std::move(*channel);
    return json::value(nullptr);
  });
}

// --- Stop and shutdown ---

asio::awaitable<void> stop_playback(AppStates& states) {
  auto a = states.audio.get();
  if (!a) co_return;
  // Once the slot is empty, the pump finds no episode for the statuses still queued, so they can't
  // save a position for this one.
  std::optional<audio::LoadedEpisode> taken = a->episode.take();
  const std::uint64_t seq = next_save(*a);  // after the take: later than every save the pump decided
  // Read before the stop is sent, while the snapshot can still hold the position to save.
  const audio::PlayerStatus s = a->player ? a->player->status_snapshot() : audio::PlayerStatus{};
  if (a->player) a->player->send_stop();
  {
    std::lock_guard lock(a->clock_mu);
    a->clock.playing = false;
  }
  // A status of another load than the taken one (published before it) is not this episode's.
  if (taken && s.loaded && !s.ended && s.generation == taken->generation) {
    co_await save_position(states, *a, seq, taken->account_id, taken->handout_id, s.position_ms);
  }
  clear_now_playing(*a);
}

asio::awaitable<void> flush_listening_time(AppStates& states) {
  auto a = states.audio.get();
  if (!a) co_return;
  // Held until the write is done, so flushes run one after another. A caller that flushes before
  // an account change thus also waits for a batch the ticker is still writing.
  const base::AsyncMutex::Guard flushing = co_await a->flush_mu.lock();
  audio::ListeningBatch batch;
  {
    std::lock_guard lock(a->clock_mu);
    // The batch is moved out under the lock and written after it is released, so the clock isn't
    // blocked during database work.
    batch = audio::take_listening_batch(a->clock, mono_now(*a));
  }
  if (!batch.account_id || batch.days.empty()) co_return;
  auto ctx = account_handles(states);
  if (!ctx) co_return;
  auto db = co_await account_database(*a, *ctx, *batch.account_id);
  if (!db) co_return;
  const std::int64_t now = wall_now(*a);
  auto job = [days = std::move(batch.days), now, update = a->ports.update_ledger](store::Connection& c) {
    return progress::record_listening_time(c, days, now, update);
  };
  const asio::any_io_executor exec = co_await asio::this_coro::executor;
  (void)co_await write_job(*a, exec, *db, std::move(job));
}

void end_player_thread(AppStates& states) {
  // Waits for the player thread to finish. That releases the notifier, which closes the status
  // queue and so ends the pump; the audio state itself stays in place.
  if (auto a = states.audio.get()) a->thread.reset();
}

asio::awaitable<void> stop_audio(AppStates& states) {
  // Stop comes first: it halts the clock, so the flush that follows stores the listening time up
  // to the stop and nothing is counted after it.
  co_await stop_playback(states);
  co_await flush_listening_time(states);
}

// Takes the same path as a queued status but skips the queue, so the caller can wait until its
// writes are done.
asio::awaitable<void> handle_status(AppStates& states, const audio::PlayerStatus& status) {
  co_await pump_one(states, status);
}

void note_active_handout(AppStates& states, std::string_view account_id) {
  auto a = states.audio.get();
  if (!a) return;
  std::lock_guard lock(a->clock_mu);
  audio::note_active_handout(a->clock, account_id, mono_now(*a));
  wake_listening_ticker(*a);
}

asio::awaitable<void> tick_listening_clock(AppStates& states) {
  auto a = states.audio.get();
  if (!a) co_return;
  bool flush = false;
  {
    std::lock_guard lock(a->clock_mu);
    // The date is worked out anew at each tick, so listening across midnight is split: a tick at
    // 23:59:59 counts for the old day, the next one for the new.
    flush = audio::listening_tick(a->clock, mono_now(*a), local_date(*a, wall_now(*a)));
  }
  // Outside the block above because the flush locks `clock_mu` itself.
  if (flush) co_await flush_listening_time(states);
}

}  // namespace vexa::app
