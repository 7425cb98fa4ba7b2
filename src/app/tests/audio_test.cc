// The audio commands, the status pump, resume positions, listening time and the read mark of a
// natural end against a real account database and content store (signed in through a test
// credential store), a real player thread on the virtual output device and a narration source
// that serves generated episodes.
#include "vexa/app/audio.h"
#include "vexa/audio/listening.h"

#include "vexa/app/runtime.h"
#include "vexa/account/account_context.h"
#include "vexa/app_account/open_account.h"
#include "vexa/audio/storage/audio_progress.h"
#include "vexa/audio/testing/recording_media_controls.h"
#include "vexa/audio/testing/virtual_output.h"
#include "vexa/base/testing/zone_guard.h"
#include "vexa/headless/test_credential_store.h"
#include "vexa/platform/mpris_media_controls.h"
#include "vexa/platform/testing/glib_main_thread.h"
#include "vexa/progress/storage/activity_log.h"
#include "vexa/quiz/projection.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"
#include "vexa/vault/sealed_file.h"
#include "vexa/account/hosted_auth.h"
#include "vexa/app/account_commands.h"
#include "vexa/app/update_commands.h"
#include "vexa/testing/fake_backend.h"

#include "episode_gen.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

namespace vexa::app {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kHandout = "3b241101-e2bb-4255-8caf-4136c566a962";
constexpr std::string_view kOtherHandout = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr std::string_view kNotOggHandout = "9f1c2d3e-4b5a-4c6d-8e7f-a0b1c2d3e4f5";  // its narration is no Ogg file
constexpr std::int64_t kNow = 1'735'689'570'000;  // 2024-12-31 23:59:30 UTC

// kHandout in the account's installed content: exam "EX1" at bundle version 7.
constexpr std::string_view kHandoutContentSql = R"(
INSERT INTO exams(id, code, name, display_order, is_active) VALUES ('e1', 'EX1', 'Exam One', 0, 1);
INSERT INTO bundles_imported(exam_code, version) VALUES ('EX1', 7);
INSERT INTO subjects(id, exam_id, name, display_order, is_active) VALUES ('s1', 'e1', 'Fluids', 1, 1);
INSERT INTO handouts(id, kind, subtopic_id, subject_id, title, doc_path, display_order, is_active) VALUES
  ('3b241101-e2bb-4255-8caf-4136c566a962', 'subtopic', NULL, 's1', 'Fluids', 'EX1/v7/fluids.json', 0, 1);
)";

json::value parse(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v) throw std::runtime_error("bad test JSON");
  return *v;
}

// Episodes are encoded once per length.
const std::vector<std::uint8_t>& episode_bytes(std::int64_t samples) {
  static std::mutex mu;
  static std::map<std::int64_t, std::vector<std::uint8_t>> made;
  std::lock_guard lock(mu);
  auto& bytes = made[samples];
  if (bytes.empty()) {
    episode_gen::EpisodeSpec spec;
    spec.samples = samples;
    spec.bitrate = 6000;
    spec.packets_per_page = 50;
    bytes = episode_gen::make_episode_bytes(spec);
  }
  return bytes;
}

using platform::testing::MainThread;
using platform::testing::playerctl;

class Sink final : public EventSink {
 public:
  void emit(std::string_view, const json::value&) override {}
  void channel_message(std::uint64_t channel, const json::value& data) override {
    std::lock_guard lock(mu);
    if (const json::value* m = data.as_object().if_contains("message")) messages[channel].push_back(*m);
    changed.notify_all();
  }
  std::vector<json::value> of(std::uint64_t channel) {
    std::lock_guard lock(mu);
    return messages[channel];
  }
  std::mutex mu;
  std::condition_variable changed;
  std::map<std::uint64_t, std::vector<json::value>> messages;
};

class Audio : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-audio-app-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    headless::TestFileCredentialStore credentials(dir_ / "keyring");
    app_account::OpenAccountOptions options;
    options.data_folder = dir_;
    options.store_options.seed = 5;
    options.host.now_ms = [this] { return now_.load(); };
    account::EndpointSet endpoints;
    endpoints.api_base = "http://127.0.0.1:1";
    account::AuthSession session{account::User{std::string(kUser), "test@vexa.invalid", "Test User", "google"},
                                 "test-access-token", "", INT64_MAX};
    if (fake_) {
      // The account talks to a fake backend that knows the user and issued the session.
      fake_->post("seed", parse(R"({"users": [{"id": ")" + std::string(kUser) + R"(", "email": "a@x.test"}]})"));
      auto token = fake_->post("auth/session", parse(R"({"user_id": ")" + std::string(kUser) + "\"}"));
      auto issued = account::read_token_reply(token, 0);
      ASSERT_TRUE(issued);
      session = *issued;
      endpoints = account::EndpointSet{fake_->api_base(), fake_->auth_base(), fake_->publishable_key(),
                                           std::string(account::kRedirectUrl), fake_->site_base() + "/auth/desktop", "9.9.9"};
      net::ClientOptions http;
      http.user_agent = "VEXA-Desktop/9.9.9";
      http.ca_file = fake_->ca_file();
      options.http = *net::HttpClient::create(http);
    }
    options.endpoints = endpoints;
    auto parts = app_account::open_account(credentials, options);
    ASSERT_TRUE(parts);
    session_ = session;
    parts->account->install_session(std::move(session), account::Access::paired(), now_.load());
    auto ctx = std::make_shared<AppContext>();
    ctx->account = parts->account;
    ctx->store = parts->store;
    ctx->content = parts->content;
    store_ = parts->store;
    content_ = parts->content;
    context_ = ctx;
    states_.slot.replace(ctx);

    AudioPorts ports;
    ports.output = [this] { return device_; };
    ports.load_narration = [this](std::shared_ptr<const AppContext>, asio::thread_pool&, std::string, std::string handout,
                                  NarrationProgress progress) -> asio::awaitable<std::expected<Narration, std::string>> {
      ++loads_;
      if (handout == kOtherHandout) co_return std::unexpected(std::string("offline"));
      if (handout == kNotOggHandout) {
        co_return Narration{std::vector<std::uint8_t>(4096, 0x4f), cue_sheet_, "NCLEX"};
      }
      progress(400, 1000);
      progress(1000, 1000);
      co_return Narration{episode_bytes(episode_samples_), cue_sheet_, "NCLEX"};
    };
    ports.update_ledger = [this](store::Connection& c, std::string_view date, std::int64_t epoch, std::int64_t now) {
      if (at_flush_) at_flush_(c);
      return quiz::update_daily_ledger(c, date, epoch, now);
    };
    ports.now_ms = [this] {
      if (hold_next_clock_read_.exchange(false)) {
        clock_read_held_ = true;
        clock_read_released_.wait();
      }
      return now_.load();
    };
    ports.mono_now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(mono_.load())); };
    ports.listening_ticker = ticker_;
    ports.media_controls = [](std::function<void(const audio::MediaEvent&)> on_event) -> std::unique_ptr<audio::MediaControls> {
      return platform::MprisMediaControls::create(std::move(on_event));
    };
    start_audio(states_, std::move(ports), runtime_.io(), runtime_.blocking());
    register_audio_commands(table_, &states_);
  }

  void TearDown() override {
    at_flush_ = nullptr;  // a test that ended early may have left one reading its own locals
    release_clock_read();  // a test that ended early may have left a save waiting
    run(stop_audio(states_));
    end_player_thread(states_);
    runtime_.stop();
    states_.audio.set(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(runtime_.io(), std::move(task), asio::use_future).get();
  }
  void run(asio::awaitable<void> task) { asio::co_spawn(runtime_.io(), std::move(task), asio::use_future).get(); }

  // The answer as JSON text, or "!" and the refusal.
  std::string call(std::string_view cmd, std::string_view args = "{}") {
    std::promise<CommandResult> answer;
    auto got = answer.get_future();
    CallEnv env;
    env.sink = &sink_;
    table_.invoke(cmd, parse(args), std::move(env), [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    auto r = got.get();
    return r ? json::write_json(*r) : "!" + r.error();
  }

  std::string load(std::string_view handout = kHandout, std::string_view title = "Fluids") {
    return call("audio_load", R"({"handoutId":")" + std::string(handout) + R"(","title":")" + std::string(title) +
                                  R"(","progress":"__CHANNEL__:7"})");
  }

  // The reply's member as JSON text.
  static std::string member(const std::string& reply, std::string_view key) {
    const json::value v = parse(reply);
    const json::value* m = v.as_object().if_contains(key);
    return m ? json::write_json(*m) : "<none>";
  }

  store::StoreHandle db() { return *store_->account_store(kUser); }

  template <class F>
  auto job(F f) {
    return store::run_write_job(db(), std::move(f));
  }

  std::optional<std::int64_t> saved(std::string_view handout = kHandout) {
    auto got = store::run_store_job(db(), [handout](store::Connection& c) {
      return audio::saved_audio_position(c, handout, 0);
    });
    return got ? *got : std::nullopt;
  }

  std::optional<std::string> setting(std::string_view key) {
    auto got = store::run_store_job(db(), [key](store::Connection& c) { return store::get_device_setting(c, key); });
    return got ? *got : std::nullopt;
  }

  // kHandout installed with `doc` as its document, sealed into the content store's bundle folder.
  void install_handout(std::string_view doc) {
    ASSERT_TRUE(job([](store::Connection& c) { return c.exec(kHandoutContentSql); }));
    auto key = content_->content_key();
    ASSERT_TRUE(key);
    ASSERT_TRUE(vault::write_sealed(key->bytes(), content_->root() / "EX1" / "v7" / "fluids.json",
                                    std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size())));
  }

  // The handout's reading row.
  std::optional<json::object> reading(std::string_view handout = kHandout) {
    auto got = store::run_store_job(db(), [handout](store::Connection& c) {
      return store::get_row(c, records::kHandoutReadingKind, handout);
    });
    if (!got || !*got || !(*got)->data.is_object()) return std::nullopt;
    return (*got)->data.get_object();
  }

  std::int64_t study_ms(std::string_view date) {
    auto got = store::run_store_job(db(), [date](store::Connection& c) { return progress::day_study_ms(c, date, 0); });
    return got ? *got : -1;
  }

  // Waits until `pred` holds (statuses arrive on the player thread's own schedule).
  template <class P>
  bool wait_until(P pred) {
    for (int i = 0; i < 4000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return pred();
  }

  audio::PlayerStatus status() { return states_.audio.get()->player->status_snapshot(); }

  // An episode that plays, with two seconds of listening on the clock, at `position`.
  void play_two_seconds_then_seek(std::int64_t position) {
    load();
    call("audio_play");
    ASSERT_TRUE(wait_until([&] { return status().playing; }));
    ASSERT_TRUE(wait_until([&] {
      auto a = states_.audio.get();
      std::lock_guard lock(a->clock_mu);
      return a->clock.playing;
    }));
    for (int i = 0; i < 3; ++i) {
      if (i > 0) advance(1s);
      run(tick_listening_clock(states_));
    }
    call("audio_seek", R"({"ms":)" + std::to_string(position) + "}");
    ASSERT_TRUE(wait_until([&] { return status().position_ms == position; }));
  }

  void release_clock_read() {
    if (!clock_read_let_go_.exchange(true)) release_clock_read_.set_value();
  }

  void advance(std::chrono::milliseconds d) {
    mono_ += d.count();
    now_ += d.count();
  }

  base::testing::ZoneGuard zone_{"UTC"};
  std::unique_ptr<vexa::testing::FakeBackend> fake_;  // set by a test's constructor that needs a backend
  bool ticker_ = false;  // set by a test's constructor that runs the real listening ticker
  std::filesystem::path dir_;
  std::atomic<std::int64_t> now_{kNow};
  std::atomic<std::int64_t> mono_{1'000'000};
  std::shared_ptr<audio::testing::VirtualOutput> device_ = std::make_shared<audio::testing::VirtualOutput>();
  std::int64_t episode_samples_ = 600'000 * 48;  // 10 min
  json::value cue_sheet_ = parse(R"({"cues":[{"t":0,"block":"b0"},{"t":120,"block":"b2"},{"t":60,"block":"b1"},{"t":120.5,"block":"b2"}]})");
  std::atomic<int> loads_{0};
  Runtime runtime_{2, 2};
  AppStates states_;
  Sink sink_;
  CommandTable table_{runtime_.io()};
  std::shared_ptr<app_account::AccountStore> store_;
  std::shared_ptr<content::ContentStore> content_;
  std::shared_ptr<const AppContext> context_;  // the context the fixture signed in with
  account::AuthSession session_;
  // Runs inside the write of logged listening time, on the same connection (nothing else runs).
  std::function<void(store::Connection&)> at_flush_;
  // The next read of the wall clock (each save reads it between deciding and writing) waits there
  // until the test releases it.
  std::atomic<bool> hold_next_clock_read_{false};
  std::atomic<bool> clock_read_held_{false};
  std::atomic<bool> clock_read_let_go_{false};
  std::promise<void> release_clock_read_;
  std::shared_future<void> clock_read_released_ = release_clock_read_.get_future().share();
};

TEST_F(Audio, LoadRefusalsAndTheReply) {
  EXPECT_EQ(load("3b241101-e2bb-4255-8caf-4136c566a96"), R"({"ok":false,"error":"invalid"})");
  EXPECT_EQ(load("3b2411011-e2b-4255-8caf-4136c566a962"), R"({"ok":false,"error":"invalid"})");
  EXPECT_EQ(loads_.load(), 0);
  EXPECT_EQ(load(kOtherHandout), R"({"ok":false,"error":"offline"})");
  EXPECT_EQ(load(kNotOggHandout), R"({"ok":false,"error":"invalid_audio"})");

  // Signed in, but the secret store is unusable: no account handles, whoever is signed in.
  states_.slot.replace(std::make_shared<AppContext>(AppContext{nullptr, store_, content_}));
  EXPECT_EQ(load(), R"({"ok":false,"error":"keychain_unavailable"})");
  states_.slot.replace(context_);
  // Nobody signed in.
  context_->account->with_state([](account::AccountState& s) { s.session.reset(); });
  EXPECT_EQ(load(), R"({"ok":false,"error":"signed_out"})");
  context_->account->install_session(session_, account::Access::paired(), now_.load());
  EXPECT_EQ(loads_.load(), 2);

  // Upper-case hex is UUID text; the reply carries the cue sheet as the narration gave it.
  std::string upper(kHandout);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string reply = load(upper);
  EXPECT_EQ(reply, R"({"ok":true,"durationMs":600000,"cues":)" + json::write_json(cue_sheet_) +
                       R"(,"startMs":0,"rate":1.0,"stale":false,"examCode":"NCLEX"})");
  EXPECT_EQ(sink_.of(7).size(), 2u);
  EXPECT_EQ(json::write_json(sink_.of(7)[0]), R"({"received":400,"total":1000})");

  // A load is a sign of activity in a handout: the next seconds count as listening time, though
  // nothing plays.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) advance(1s);
    run(tick_listening_clock(states_));
  }
  run(flush_listening_time(states_));
  EXPECT_EQ(study_ms("2024-12-31"), 2000);
}

TEST_F(Audio, ResumeRules) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> saved;
    std::int64_t saved_at;
    std::optional<std::string> last_block;
    std::int64_t reset_at;
    std::int64_t start;
  };
  const Case cases[] = {
      {"saved well before the end", 596'999, kNow, std::nullopt, 0, 596'999},
      {"saved within 3 s of the end", 597'000, kNow, "b1", 0, 0},
      {"no saved position: the last block's first cue", std::nullopt, 0, "b2", 0, 120'000},
      {"a last block no cue names", std::nullopt, 0, "b9", 0, 0},
      {"saved 0 after the reset ignores the last block", 0, kNow, "b1", kNow - 1, 0},
      {"saved before the reset is ignored", 50'000, kNow - 10, "b1", kNow - 1, 60'000},
      {"saved at the moment of the reset counts", 50'000, kNow - 1, "b1", kNow - 1, 50'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    call("audio_stop");  // the previous case's episode saves its place before this case writes
    auto written = job([&](store::Connection& conn) -> store::StoreResult<void> {
      if (auto r = audio::write_audio_progress(conn, c.saved, kHandout, c.saved_at); !r) return r;
      json::object row;
      row["progressResetAt"] = c.reset_at;
      json::object settings;
      settings["row"] = std::move(row);
      settings["versions"] = json::array();
      if (auto r = store::put_row(conn, records::kUserSettingsKind, records::kUserSettingsRowId, settings); !r) {
        return std::unexpected(r.error());
      }
      json::object reading;
      if (c.last_block) reading["lastBlockId"] = *c.last_block;
      if (auto r = store::put_row(conn, "handoutReading", kHandout, reading); !r) return std::unexpected(r.error());
      return {};
    });
    ASSERT_TRUE(written);
    EXPECT_EQ(member(load(), "startMs"), std::to_string(c.start));
  }

  // A stored speed that cannot be read fails the whole resume read: the load starts from the
  // beginning at 1.0, though a place of 50,000 ms (after the reset) and a last block are stored.
  call("audio_stop");
  ASSERT_TRUE(job([](store::Connection& conn) -> store::StoreResult<void> {
    if (auto r = audio::write_audio_progress(conn, 50'000, kHandout, kNow); !r) return r;
    return conn.exec("ALTER TABLE device_settings RENAME TO device_settings_away");
  }));
  const std::string unreadable = load();
  EXPECT_EQ(member(unreadable, "startMs"), "0");
  EXPECT_EQ(member(unreadable, "rate"), "1.0");
  call("audio_stop");
  ASSERT_TRUE(job([](store::Connection& c) { return c.exec("ALTER TABLE device_settings_away RENAME TO device_settings"); }));
}

TEST_F(Audio, RateIsStoredPerAccountAndClampedOnLoad) {
  // Nothing loaded: the player's rate changes, nothing is stored.
  EXPECT_EQ(call("audio_rate", R"({"rate":1.3})"), "null");
  EXPECT_EQ(setting("handoutAudioRate"), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return status().rate == 1.3f; }));

  load();
  EXPECT_EQ(call("audio_rate", R"({"rate":1.3})"), "null");
  EXPECT_EQ(setting("handoutAudioRate"), "1.3");
  EXPECT_EQ(call("audio_rate", R"({"rate":5})"), "null");
  EXPECT_EQ(setting("handoutAudioRate"), "2");
  EXPECT_EQ(call("audio_rate", R"({"rate":0.75})"), "null");
  EXPECT_EQ(setting("handoutAudioRate"), "0.75");

  for (auto [stored, in_effect] : {std::pair{"0.5", "0.75"}, {"3", "2.0"}, {"NaN", "1.0"}, {"fast", "1.0"}, {"1.5x", "1.0"}, {"1.25", "1.25"}}) {
    SCOPED_TRACE(stored);
    ASSERT_TRUE(job([s = std::string(stored)](store::Connection& c) {
      return store::set_device_setting(c, "handoutAudioRate", std::string_view(s));
    }));
    EXPECT_EQ(member(load(), "rate"), in_effect);
  }
}

TEST_F(Audio, SavePolicyWhilePlayingPausingAndStopping) {
  ASSERT_TRUE(job([](store::Connection& c) { return audio::write_audio_progress(c, 30'000, kHandout, kNow); }));
  EXPECT_EQ(member(load(), "startMs"), "30000");
  // The status after Load saves the start at once.
  ASSERT_TRUE(wait_until([&] { return status().loaded; }));
  call("audio_play");
  ASSERT_TRUE(wait_until([&] { return status().playing; }));
  ASSERT_TRUE(wait_until([&] { return saved() == 30'000; }));

  // While playing, the first status at least 8 s after the last save saves again.
  device_->tick(48'000);
  ASSERT_TRUE(wait_until([&] { device_->tick(480); return status().position_ms > 30'500; }));
  EXPECT_EQ(saved(), 30'000);
  advance(8s);
  ASSERT_TRUE(wait_until([&] { device_->tick(480); return saved() > 30'500; }));

  // Pause saves the heard position at once; a seek while paused saves the new position.
  call("audio_pause");
  ASSERT_TRUE(wait_until([&] { return !status().playing; }));
  const std::int64_t paused = status().position_ms;
  ASSERT_TRUE(wait_until([&] { return saved() == paused; }));
  call("audio_seek", R"({"ms":42300})");
  ASSERT_TRUE(wait_until([&] { return saved() == 42'300; }));

  // Stop saves the last published position; the next load starts there.
  EXPECT_EQ(call("audio_stop"), "null");
  EXPECT_EQ(saved(), 42'300);
  EXPECT_EQ(member(load(), "startMs"), "42300");

  // Loading another handout stops the one that plays and saves its place first, also when that
  // load then fails.
  call("audio_play");
  ASSERT_TRUE(wait_until([&] { device_->tick(480); return status().playing && status().position_ms > 43'000; }));
  const std::int64_t heard = status().position_ms;
  EXPECT_EQ(load(kOtherHandout), R"({"ok":false,"error":"offline"})");
  EXPECT_EQ(saved(), heard);
  EXPECT_TRUE(wait_until([&] { return !status().loaded && !status().playing; }));
}

TEST_F(Audio, SeekTakesAWholeNonNegativeNumberOfMilliseconds) {
  load();
  ASSERT_TRUE(wait_until([&] { return status().loaded; }));
  EXPECT_EQ(call("audio_seek", R"({"ms":1500})"), "null");
  ASSERT_TRUE(wait_until([&] { return status().position_ms == 1500; }));
  for (const char* refused : {R"({"ms":-1})", R"({"ms":1500.5})", R"({"ms":"2000"})", "{}"}) {
    EXPECT_EQ(call("audio_seek", refused).substr(0, 1), "!") << refused;
  }
  // A command sent after the refusals: once the player has taken it, nothing before it moved
  // the position.
  EXPECT_EQ(call("audio_rate", R"({"rate":1.5})"), "null");
  ASSERT_TRUE(wait_until([&] { return status().rate == 1.5f; }));
  EXPECT_EQ(status().position_ms, 1500);
}

// Closing the window while an episode plays: the exit runs the stop sequence to its end, so the
// position and the whole seconds listened are in the database before the process goes.
TEST_F(Audio, TheExitSavesThePositionAndTheListeningTime) {
  play_two_seconds_then_seek(42'300);
  asio::co_spawn(runtime_.io(), shutdown_audio(states_), asio::use_future).get();
  // The player takes the stop on its own thread: its status follows once it has.
  EXPECT_TRUE(wait_until([&] { return !status().loaded; }));
  EXPECT_EQ(saved(), 42'300);
  EXPECT_EQ(study_ms("2024-12-31"), 2000);
}

// Sign-out, an account retry, a keychain retry and an update install are each a stop sequence
// first, whatever they end in: the episode that plays stops, and its position and the listening
// time are in the account's database before the account, the secret store or the program changes.
class AudioWithBackend : public Audio {
 protected:
  AudioWithBackend() { fake_ = std::make_unique<vexa::testing::FakeBackend>(); }
};

TEST_F(AudioWithBackend, AccountChangesAndAnUpdateInstallSaveThePlaceFirst) {
  CommandDeps deps{&states_, &runtime_.blocking(), nullptr, {}, "9.9.9"};
  // The keychain retry reopens the context the fixture signed in with; what the audio state
  // looked like at that moment is kept.
  struct AtReopen {
    bool clock_playing = true;
    bool episode_loaded = true;
  };
  std::optional<AtReopen> at_reopen;
  deps.open_context = [this, &at_reopen]() -> std::shared_ptr<const AppContext> {
    auto a = states_.audio.get();
    AtReopen seen;
    {
      std::lock_guard lock(a->clock_mu);
      seen.clock_playing = a->clock.playing;
    }
    seen.episode_loaded = a->episode.with([](const audio::LoadedEpisode* e) { return e != nullptr; });
    at_reopen = seen;
    return context_;
  };
  register_account_commands(table_, deps);
  register_update_commands(table_, deps);

  account::AccountContext& account = *context_->account;
  auto signed_in = [&account] { return account::account_snapshot(account).user.has_value(); };
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    std::int64_t position;
    std::function<void()> prepare;
    std::function<bool()> effect_seen;  // the path's own work has begun (none: not observable)
    const char* access_after;           // the reply's access ("": not checked)
  };
  const Case cases[] = {
      {"update install: before its first step", "update_install", R"({"progress":"__CHANNEL__:11"})", 41'300,
       [this] {
         std::lock_guard lock(states_.pending.mu);
         states_.pending.update = update::Release{"9.9.10", std::nullopt, "https://updates.invalid/p.tar.zst", ""};
       },
       [this] { return !sink_.of(11).empty(); }, ""},
      {"account retry that pairs again", "account_retry", "{}", 42'300, nullptr, nullptr, R"({"state":"paired"})"},
      {"sign-out: while still signed in", "account_sign_out", "{}", 43'300, nullptr, [&] { return !signed_in(); },
       R"({"state":"signed_out","reason":"signed_out"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account.install_session(session_, account::Access::paired(), now_.load());
    if (c.prepare) c.prepare();
    const std::int64_t listened = study_ms("2024-12-31");
    struct AtFlush {
      std::int64_t listened = 0;
      bool effect_seen = false;
    };
    std::optional<AtFlush> at_flush;
    at_flush_ = [&](store::Connection& conn) {
      if (at_flush) return;
      AtFlush seen;
      auto day = progress::day_study_ms(conn, "2024-12-31", 0);
      seen.listened = day ? *day : -1;
      seen.effect_seen = c.effect_seen && c.effect_seen();
      at_flush = seen;
    };
    play_two_seconds_then_seek(c.position);
    const std::string reply = call(c.command, c.args);
    if (*c.access_after) EXPECT_EQ(member(reply, "access"), c.access_after) << reply;
    EXPECT_TRUE(wait_until([&] { return !status().loaded; })) << "the player was stopped";
    ASSERT_TRUE(at_flush) << "the listening time was written";
    EXPECT_EQ(at_flush->listened, listened + 2000);
    EXPECT_FALSE(at_flush->effect_seen) << "both were written before the path's own work began";
    at_flush_ = nullptr;
    EXPECT_EQ(saved(), c.position);
    EXPECT_EQ(study_ms("2024-12-31"), listened + 2000);
  }
  EXPECT_EQ(member(json::write_json(sink_.of(11).at(0)), "phase"), R"("syncing")");

  // A keychain retry runs only while the secret store is unusable, when no account database can
  // be reached and the stop has nowhere to save: it still stops the episode before the context
  // is reopened.
  account.install_session(session_, account::Access::paired(), now_.load());
  play_two_seconds_then_seek(44'300);
  states_.slot.replace(std::make_shared<AppContext>());
  call("keychain_retry");
  ASSERT_TRUE(at_reopen);
  EXPECT_FALSE(at_reopen->clock_playing);
  EXPECT_FALSE(at_reopen->episode_loaded);
  EXPECT_TRUE(wait_until([&] { return !status().loaded; }));
}

TEST_F(Audio, NaturalEndMarksReadForgetsThePositionAndFlushesListening) {
  episode_samples_ = 3 * 48'000;
  cue_sheet_ = parse(R"({"cues":[{"t":0,"block":"intro"},{"t":2,"block":"close"}]})");
  install_handout(R"({"hash":"d1","blocks":[{"type":"para","id":"intro","h":"h1"},{"type":"para","id":"close","h":"h2"}]})");
  std::uint64_t events = 9;
  EXPECT_EQ(call("audio_events", R"({"events":"__CHANNEL__:9"})"), "null");
  ASSERT_EQ(sink_.of(events).size(), 1u);
  EXPECT_EQ(member(json::write_json(sink_.of(events)[0]), "handoutId"), "null");

  load();
  call("audio_play");
  ASSERT_TRUE(wait_until([&] { return status().playing; }));
  // Two seconds of listening while the clock knows the player plays.
  ASSERT_TRUE(wait_until([&] {
    auto a = states_.audio.get();
    std::lock_guard lock(a->clock_mu);
    return a->clock.playing;
  }));
  for (int i = 0; i < 3; ++i) {
    if (i > 0) advance(1s);
    run(tick_listening_clock(states_));
  }
  ASSERT_TRUE(wait_until([&] { device_->tick(4800); return status().ended; }));
  EXPECT_TRUE(status().natural_end);
  // Marked read at the block of the last cue, in the document the content store holds.
  ASSERT_TRUE(wait_until([&] { return reading().has_value(); }));
  EXPECT_EQ(reading()->at("lastBlockId"), json::value("close"));
  EXPECT_FALSE(reading()->at("completedAt").is_null());
  EXPECT_EQ(saved(), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return study_ms("2024-12-31") == 2000; }));

  const auto messages = sink_.of(events);
  const std::string last = json::write_json(messages.back());
  EXPECT_EQ(member(last, "ended"), "true");
  EXPECT_EQ(member(last, "naturalEnd"), "true");
  EXPECT_EQ(member(last, "handoutId"), "\"" + std::string(kHandout) + "\"");
  EXPECT_EQ(member(last, "block"), "\"close\"");
  // Stopping after the end saves nothing.
  call("audio_stop");
  EXPECT_EQ(saved(), std::nullopt);
}

// An end reached by seeking near it forgets the position but does not count as listened.
TEST_F(Audio, AnEarlyEndDoesNotMarkTheHandoutRead) {
  episode_samples_ = 3 * 48'000;  // under a minute: listening must begin in the first half
  cue_sheet_ = parse(R"({"cues":[{"t":0,"block":"intro"},{"t":2,"block":"close"}]})");
  install_handout(R"({"hash":"d1","blocks":[{"type":"para","id":"intro","h":"h1"},{"type":"para","id":"close","h":"h2"}]})");
  load();
  call("audio_seek", R"({"ms":2000})");
  ASSERT_TRUE(wait_until([&] { return saved() == 2000; }));
  call("audio_play");
  ASSERT_TRUE(wait_until([&] { device_->tick(4800); return status().ended; }));
  EXPECT_FALSE(status().natural_end);
  // The pump takes statuses in order: once the seek after the end has been saved, the end's
  // work is done.
  call("audio_seek", R"({"ms":500})");
  ASSERT_TRUE(wait_until([&] { return saved() == 500; }));
  EXPECT_EQ(reading(), std::nullopt);
}

// A pause writes the whole seconds listened at once, without waiting for the minute's flush.
TEST_F(Audio, APauseWritesTheListeningTime) {
  episode_samples_ = 3 * 48'000;
  load();
  call("audio_play");
  ASSERT_TRUE(wait_until([&] {
    auto a = states_.audio.get();
    std::lock_guard lock(a->clock_mu);
    return a->clock.playing;
  }));
  run(tick_listening_clock(states_));  // the first tick starts the minute between flushes
  for (int i = 0; i < 3; ++i) {
    advance(1s);
    run(tick_listening_clock(states_));
  }
  EXPECT_EQ(study_ms("2024-12-31"), 0);
  call("audio_pause");
  EXPECT_TRUE(wait_until([&] { return study_ms("2024-12-31") == 3000; }));
}

TEST_F(Audio, ListeningTimeIsSplitAtLocalMidnight) {
  note_active_handout(states_, kUser);
  for (int i = 0; i <= 60; ++i) {
    run(tick_listening_clock(states_));
    if (i < 60) advance(1s);
    if (i == 10) note_active_handout(states_, kUser);  // keeps the activity window open
  }
  run(flush_listening_time(states_));
  EXPECT_EQ(study_ms("2024-12-31"), 29'000);
  EXPECT_EQ(study_ms("2025-01-01"), 31'000);
}

// The real ticker sleeps while there is nothing to count (an idle program must not wake every
// second for it), wakes for activity or playback and sleeps again once the activity window has
// closed and no whole second waits for a flush.
class AudioWithTicker : public Audio {
 protected:
  AudioWithTicker() { ticker_ = true; }
  bool asleep() {
    auto a = states_.audio.get();
    std::lock_guard lock(a->clock_mu);
    return a->ticker_asleep;
  }
};

TEST_F(AudioWithTicker, SleepsWithNothingToCountAndWakesForActivityAndPlayback) {
  ASSERT_TRUE(wait_until([&] { return asleep(); }));
  note_active_handout(states_, kUser);
  ASSERT_TRUE(wait_until([&] { return !asleep(); }));
  advance(61s);  // the activity window closes; the next tick flushes what it counted
  ASSERT_TRUE(wait_until([&] { return asleep(); }));
  load();
  call("audio_play");
  ASSERT_TRUE(wait_until([&] { return status().playing; }));
  ASSERT_TRUE(wait_until([&] { return !asleep(); }));
  call("audio_pause");
  ASSERT_TRUE(wait_until([&] { return !status().playing; }));
  advance(61s);
  EXPECT_TRUE(wait_until([&] { return asleep(); }));
}

TEST(ListeningClock, QuietOnlyWithNothingToCountOrFlush) {
  const audio::MonoTime t0{std::chrono::seconds(1000)};
  struct Case {
    const char* what;
    bool playing;
    std::optional<std::chrono::seconds> activity_ago;
    std::int64_t unflushed_ms;
    bool quiet;
  } cases[] = {
      {"fresh clock", false, std::nullopt, 0, true},
      {"playing", true, std::nullopt, 0, false},
      {"active a moment ago", false, 59s, 0, false},
      {"activity window closed", false, 60s, 0, true},
      {"a remainder below a second", false, 120s, 999, true},
      {"a whole second to flush", false, 120s, 1000, false},
  };
  for (const Case& c : cases) {
    audio::ListeningClock clock;
    clock.playing = c.playing;
    if (c.activity_ago) clock.last_activity = t0 - *c.activity_ago;
    if (c.unflushed_ms) clock.day_ms["2025-01-01"] = c.unflushed_ms;
    EXPECT_EQ(audio::listening_quiet(clock, t0), c.quiet) << c.what;
  }
}

TEST_F(Audio, StaleStatusesNeverSaveUnderAnotherHandout) {
  load();
  ASSERT_TRUE(wait_until([&] { return saved() == 0; }));
  // A status of the first load that the pump handles after the second load was stored: it
  // shows no handout and saves nothing.
  audio::PlayerStatus old = status();
  old.position_ms = 99'000;
  ASSERT_TRUE(job([](store::Connection& c) { return audio::write_audio_progress(c, std::nullopt, kHandout, kNow); }));
  load();
  ASSERT_TRUE(wait_until([&] { return saved() == 0; }));
  EXPECT_EQ(call("audio_events", R"({"events":"__CHANNEL__:11"})"), "null");
  run(handle_status(states_, old));
  EXPECT_EQ(saved(), 0);
  // The stale status's message, found by its position: the player's own statuses of the second
  // load may arrive before or after it.
  const auto messages = sink_.of(11);
  const auto stale = std::find_if(messages.rbegin(), messages.rend(), [](const json::value& m) {
    return member(json::write_json(m), "positionMs") == "99000";
  });
  ASSERT_NE(stale, messages.rend());
  EXPECT_EQ(member(json::write_json(*stale), "handoutId"), "null");
}

// The pump decided a save, and the stop decided its own after it, but the pump's reaches the store
// thread last: the older position is dropped and the stop's stays.
TEST_F(Audio, ASaveDecidedBeforeTheStopNeverOverwritesTheStopsSave) {
  load();
  ASSERT_TRUE(wait_until([&] { return saved() == 0; }));
  EXPECT_EQ(call("audio_events", R"({"events":"__CHANNEL__:13"})"), "null");
  hold_next_clock_read_ = true;
  call("audio_seek", R"({"ms":20000})");
  // The seek's save waits, holding one of the runtime's two threads; the stop runs on the other.
  ASSERT_TRUE(wait_until([&] { return clock_read_held_.load(); }));
  call("audio_seek", R"({"ms":30000})");
  ASSERT_TRUE(wait_until([&] { return status().position_ms == 30'000; }));
  EXPECT_EQ(call("audio_stop"), "null");
  EXPECT_EQ(saved(), 30'000);
  release_clock_read();
  // The pump takes the next status once the held one's work is done: the second seek, after the
  // stop took the episode (no handout, nothing saved).
  ASSERT_TRUE(wait_until([&] {
    for (const json::value& m : sink_.of(13)) {
      const std::string text = json::write_json(m);
      if (member(text, "positionMs") == "30000") return member(text, "handoutId") == "null";
    }
    return false;
  }));
  EXPECT_EQ(saved(), 30'000);
}

// What the media overlay shows, without a session bus: controls that record what reaches them,
// and a main thread that runs each posted closure at once, in posting order.
TEST_F(Audio, TheMediaOverlayFollowsTheLoadedEpisode) {
  episode_samples_ = 3 * 48'000;
  using Recording = audio::testing::RecordingMediaControls;
  struct Forward final : audio::MediaControls {
    explicit Forward(std::shared_ptr<Recording> r) : r(std::move(r)) {}
    void set_now_playing(const audio::NowPlaying& n) override { r->set_now_playing(n); }
    void set_playback(audio::MediaPlayback state, std::chrono::microseconds at) override { r->set_playback(state, at); }
    std::shared_ptr<Recording> r;
  };
  auto controls = std::make_shared<Recording>();
  auto main_mu = std::make_shared<std::mutex>();
  states_.audio.get()->ports.media_controls = [controls](std::function<void(const audio::MediaEvent&)>) {
    return std::unique_ptr<audio::MediaControls>(new Forward(controls));
  };
  set_audio_main_thread(states_, [main_mu](std::function<void()> fn) {
    std::lock_guard lock(*main_mu);
    fn();
  });
  bind_media_controls(states_);
  struct Release {
    AppStates& states;
    ~Release() {
      drop_media_controls(states);
      set_audio_main_thread(states, {});
    }
  } release{states_};
  auto shown = [&] {
    std::lock_guard lock(*main_mu);
    return *controls;
  };
  auto last_state = [&] {
    const Recording r = shown();
    return r.playback_.empty() ? std::optional<audio::MediaPlayback>() : r.playback_.back().state;
  };

  // The title is cut to its first 200 characters (here the 200th is a two-byte one); the reply
  // does not change.
  const std::string title = std::string(199, 'a') + "\xC3\xA9" + std::string(50, 'b');
  EXPECT_EQ(member(load(kHandout, title), "ok"), "true");
  ASSERT_EQ(shown().now_playing_.size(), 1u);
  EXPECT_EQ(shown().now_playing_[0].title, std::string(199, 'a') + "\xC3\xA9");
  EXPECT_EQ(shown().now_playing_[0].artist, "Quillmarch");
  EXPECT_EQ(shown().now_playing_[0].album, "VEXA handouts");

  call("audio_play");
  ASSERT_TRUE(wait_until([&] { device_->tick(480); return status().position_ms > 1500; }));
  ASSERT_TRUE(wait_until([&] { return last_state() == audio::MediaPlayback::Playing; }));
  call("audio_pause");
  ASSERT_TRUE(wait_until([&] { return last_state() == audio::MediaPlayback::Paused; }));

  // Stop shows stopped; a status of the empty player handled after it (whatever position it
  // carries) does not bring a paused overlay back.
  call("audio_stop");
  EXPECT_EQ(last_state(), audio::MediaPlayback::Stopped);
  const std::size_t updates = shown().playback_.size();
  ASSERT_TRUE(wait_until([&] { return !status().loaded; }));
  audio::PlayerStatus empty = status();
  empty.position_ms = 5'000;
  run(handle_status(states_, empty));
  EXPECT_EQ(shown().playback_.size(), updates);
  EXPECT_EQ(last_state(), audio::MediaPlayback::Stopped);
}

TEST_F(Audio, MediaKeysThroughPlayerctl) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("VEXA_IN_TEST_SESSION")) {
    GTEST_SKIP() << "needs the private session bus of scripts/with-test-session";
  }
  if (std::system("command -v playerctl >/dev/null 2>&1") != 0) GTEST_SKIP() << "playerctl is not installed";
  MainThread main;
  set_audio_main_thread(states_, [&main](std::function<void()> fn) { main.post(std::move(fn)); });
  main.run([&] { bind_media_controls(states_); });
  // The controls belong to the main thread: release them there, also when an assertion ends the
  // test early (the tear-down would otherwise post to a main loop that no longer exists).
  struct Release {
    MainThread& main;
    AppStates& states;
    ~Release() {
      main.run([this] { drop_media_controls(states); });
      set_audio_main_thread(states, {});
    }
  } release{main, states_};
  load(kHandout, "Fluids and electrolytes");
  ASSERT_TRUE(wait_until([&] { return playerctl("metadata title") == "Fluids and electrolytes"; }));
  EXPECT_EQ(playerctl("metadata artist"), "Quillmarch");
  call("audio_seek", R"({"ms":10000})");
  ASSERT_TRUE(wait_until([&] { return status().position_ms == 10'000; }));
  playerctl("next");
  ASSERT_TRUE(wait_until([&] { return status().position_ms == 25'000; })) << status().position_ms;
  playerctl("previous");
  playerctl("previous");
  ASSERT_TRUE(wait_until([&] { return status().position_ms == 0; })) << status().position_ms;
  playerctl("play");
  ASSERT_TRUE(wait_until([&] { return status().playing; }));
  ASSERT_TRUE(wait_until([&] { return playerctl("status") == "Playing"; }));
  playerctl("stop");  // pauses; the episode stays loaded
  ASSERT_TRUE(wait_until([&] { return !status().playing; }));
  EXPECT_TRUE(status().loaded);
  ASSERT_TRUE(wait_until([&] { return playerctl("status") == "Paused"; }));
  call("audio_stop");
  ASSERT_TRUE(wait_until([&] { return playerctl("status") == "Stopped"; }));
}

}  // namespace
}  // namespace vexa::app
