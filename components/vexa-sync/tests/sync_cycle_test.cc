// Whole sync cycles and the first sync against the fake backend, for what changes the account or
// the run itself: a revoked device, a 401 and a missing profile; the background loop bringing an
// offline account back; a cycle asked for while one runs; refused rows after an update; and the
// first sync's offline, paused and cancelled ends, its pause between picture batches, its
// rate-limit waits, the cursor it keeps between passes and a sign-out during the pictures.
#include "vexa/sync/first_sync.h"
#include "vexa/sync/picture_store.h"
#include "vexa/sync/storage/picture_refs.h"
#include "vexa/sync/storage/sync_tables.h"
#include "vexa/sync/sync_run.h"
#include "vexa/sync/testing/sync_fixture.h"

#include <boost/asio/detached.hpp>

#include <chrono>
#include <thread>

namespace vexa::sync {
namespace {

using testing::parse;
using State = account::Access::State;
using Clock = std::chrono::steady_clock;

class CycleTest : public testing::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    if (HasFatalFailure()) return;
    host.account = account;
    host.shared = std::make_shared<SyncShared>();
    host.open_database = [this](std::string_view id) -> std::optional<store::StoreHandle> {
      if (id != testing::kUser) return std::nullopt;
      return *handle;
    };
    host.close_database = [] {};
    host.emit = [this](std::string_view event, json::value payload) {
      std::lock_guard g(events_mu);
      events.emplace_back(std::string(event), std::move(payload), Clock::now());
    };
    host.blocking = &pool;
    host.local_now = [this] { return now_ms.load(); };
  }

  std::vector<json::value> events_named(std::string_view name) {
    std::lock_guard g(events_mu);
    std::vector<json::value> out;
    for (auto& [n, p, at] : events)
      if (n == name) out.push_back(p);
    return out;
  }
  State access() { return account->snapshot().access.state; }
  std::size_t requests(std::string_view path) { return fake.requests(path).size(); }
  void script(std::string_view text) { fake.post("scripts", parse(text)); }
  void open_gate(std::string_view gate) { fake.post("gates/" + std::string(gate) + "/open", json::object{}); }
  bool gate_reached(std::string_view gate) {
    return fake.post("wait", parse(R"({"gate_waiting": {"gate": ")" + std::string(gate) +
                                   R"(", "count": 1}, "timeout_ms": 30000})"))
        .at("ok")
        .as_bool();
  }

  SyncHost host;
  std::mutex events_mu;
  std::vector<std::tuple<std::string, json::value, Clock::time_point>> events;
};

TEST_F(CycleTest, FailuresThatChangeTheAccount) {
  // A revoked device: the session is established again and the cycle runs once more, paired.
  const std::size_t registrations = requests("/v1/premium-devices-register");
  script(R"({"path": "/v1/premium-sync-pull", "status": 403, "json": {"error": "device_revoked"}})");
  SyncOutcome revoked = run(run_sync(host));
  EXPECT_EQ(revoked.kind, SyncOutcome::Kind::finished);
  EXPECT_TRUE(revoked.last.ok());
  EXPECT_EQ(access(), State::paired);
  EXPECT_EQ(requests("/v1/premium-devices-register"), registrations + 1);
  ASSERT_EQ(events_named(kAccountStatusEvent).size(), 1u);

  // No profile: the account needs the phone app first.
  script(R"({"path": "/v1/premium-sync-pull", "status": 403, "json": {"error": "no_vexa_profile"}})");
  SyncOutcome gone = run(run_sync(host));
  EXPECT_EQ(gone.kind, SyncOutcome::Kind::access);
  EXPECT_EQ(access(), State::phone_required);
  EXPECT_EQ(json::write_json(sync_status_json(host.shared->status()).at("last")),
            R"({"state":"failed","issue":"account_gone"})");
  EXPECT_EQ(events_named(kAccountStatusEvent).size(), 2u);

  // A 401: the session ends.
  account->set_access(account::Access::paired());
  script(R"({"path": "/v1/premium-sync-pull", "status": 401, "json": {"error": "unauthorized"}})");
  SyncOutcome ended = run(run_sync(host));
  EXPECT_EQ(ended.kind, SyncOutcome::Kind::access);
  EXPECT_TRUE(account::access_eq(account->snapshot().access, account::Access::signed_out("session")));
  EXPECT_EQ(json::write_json(sync_status_json(host.shared->status()).at("last")),
            R"({"state":"failed","issue":"sign_in_again"})");
  EXPECT_EQ(events_named(kAccountStatusEvent).size(), 3u);
}

// An account that went offline is tried again at every wake of the loop; once it is paired
// again the loop says so and runs a cycle at once.
TEST_F(CycleTest, TheLoopBringsAnOfflineAccountBack) {
  account->set_access(account::Access::offline());
  boost::asio::io_context loop_io;
  boost::asio::co_spawn(loop_io, sync_loop([this] { return std::optional<SyncHost>(host); },
                                           std::chrono::milliseconds(20), std::chrono::hours(1)),
                        boost::asio::detached);
  std::thread loop([&] { loop_io.run(); });
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline && !(host.shared->status().last && !host.shared->status().running)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  loop_io.stop();
  loop.join();
  EXPECT_EQ(access(), State::paired);
  ASSERT_TRUE(host.shared->status().last);
  EXPECT_TRUE(host.shared->status().last->ok());
  const auto published = events_named(kAccountStatusEvent);
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(json::write_json(published.front().at("access")), R"({"state":"paired"})");
}

// A cycle asked for while one runs (the sync-now command, the background loop) does not wait:
// it answers at once, and the status still says running.
TEST_F(CycleTest, ACycleAskedForWhileOneRunsIsSkipped) {
  script(R"({"path": "/v1/premium-sync-pull", "wait": "held", "pass": true})");
  boost::asio::io_context other;
  auto held = boost::asio::co_spawn(other, run_sync(host), boost::asio::use_future);
  std::thread t([&] { other.run(); });
  ASSERT_TRUE(gate_reached("held"));
  const std::size_t pulls = requests("/v1/premium-sync-pull");
  run(sync_cycle_task(host));
  EXPECT_TRUE(host.shared->status().running);
  EXPECT_EQ(requests("/v1/premium-sync-pull"), pulls);
  open_gate("held");
  t.join();
  EXPECT_EQ(held.get().kind, SyncOutcome::Kind::finished);
  EXPECT_FALSE(host.shared->status().running);
}

// Rows the backend refused wait out their back-off, except after an update of the program: the
// first cycle of a new version makes them due again (once), "too_large" excepted.
TEST_F(CycleTest, RefusedRowsAreDueAgainOnceAfterAnUpdate) {
  const std::vector<std::string> ids{"q-missing", "q-big", "q-later"};
  for (const std::string& id : ids) {
    job([id](store::Connection& c) {
      json::object data{{"questionId", id}, {"updatedAt", 1'700'000'000'000}};
      return store::put_row(c, "bookmarks", id, json::value(data));
    });
  }
  ASSERT_TRUE(run(run_sync(host)).last.ok());
  // As the backend's refusals leave them: unconfirmed, with a reason and a back-off far ahead
  // ("too_large" never comes back by itself).
  auto refuse = [this](std::string id, std::string reason) {
    job([id, reason](store::Connection& c) -> store::StoreResult<void> {
      auto stmt = c.prepare(
          "UPDATE rows SET premium_hash = NULL, refused_reason = ?1, attempts = 3, refusal_retry_at = CASE WHEN ?1 = "
          "'too_large' THEN NULL ELSE 9000000000000 END WHERE kind = 'bookmarks' AND id = ?2");
      if (!stmt) return std::unexpected(stmt.error());
      if (auto b = stmt->bind_all(std::string_view(reason), std::string_view(id)); !b) return std::unexpected(b.error());
      return stmt->run();
    });
  };
  auto pushes = [this](std::string_view id) {
    std::size_t n = 0;
    for (const auto& r : fake.requests("/v1/premium-sync-push")) {
      n += r.as_object().at("body").as_string().find("\"" + std::string(id) + "\"") != std::string::npos;
    }
    return n;
  };
  refuse("q-missing", "blob_missing");
  refuse("q-big", "too_large");
  ASSERT_TRUE(run(run_sync(host)).last.ok());
  EXPECT_EQ(pushes("q-missing"), 1u) << "waits out its back-off";

  set_sync_value("premium_refusal_build", 1006);  // the last cycles ran an older version
  ASSERT_TRUE(run(run_sync(host)).last.ok());
  EXPECT_EQ(pushes("q-missing"), 2u) << "due again with the new version";
  EXPECT_EQ(pushes("q-big"), 1u);

  refuse("q-later", "blob_missing");
  ASSERT_TRUE(run(run_sync(host)).last.ok());
  EXPECT_EQ(pushes("q-later"), 1u) << "the same version refreshes nothing again";
}

// The first sync, with the user's pictures.
class FirstSyncTest : public CycleTest {
 protected:
  void SetUp() override {
    CycleTest::SetUp();
    if (HasFatalFailure()) return;
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    host.pictures = [this, key](std::string_view) -> std::optional<PictureStore> {
      return picture_store_at(dir / "pictures", key);
    };
  }
  // `count` cards of another device, each naming a picture of its own (`tag` makes another set).
  void seed_pictured_cards(int count, const std::string& tag = "") {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back("picture " + tag + std::to_string(i));
    const std::vector<std::string> shas = seed_blobs(texts);
    json::array rows;
    for (int i = 0; i < count; ++i) {
      char path[32];
      std::snprintf(path, sizeof path, "d1/%sp%02d.png", tag.c_str(), i);
      json::object files;
      files[path] = json::object{{"$blob", shas[i]}};
      const std::string id = "c" + tag + std::to_string(i);
      json::object data{{"id", id}, {"deckId", "d1"}, {"front", "f"}, {"back", "b"},
                        {"updatedAt", 1'700'000'000'000}, {"_files", std::move(files)}};
      rows.push_back(json::object{{"kind", "flashcards"}, {"id", id}, {"data", std::move(data)}});
    }
    seed_rows(rows);
  }
  // A card of another device naming a picture whose content the backend does not have.
  void seed_card_without_its_picture() {
    json::object files;
    files["d9/lost.png"] = json::object{{"$blob", std::string(64, 'a')}};
    json::object data{{"id", "c-lost"}, {"deckId", "d9"}, {"front", "f"}, {"back", "b"},
                      {"updatedAt", 1'700'000'000'000}, {"_files", std::move(files)}};
    seed_rows(json::array{json::object{{"kind", "flashcards"}, {"id", "c-lost"}, {"data", std::move(data)}}});
  }
  PictureStore store_of_host() {
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    return picture_store_at(dir / "pictures", key);
  }
  json::value first(FirstSyncTimings timings = {std::chrono::milliseconds(10), std::chrono::milliseconds(0)}) {
    return run(first_sync(host, {}, {}, timings));
  }
  std::vector<std::pair<json::value, Clock::time_point>> progress() {
    std::lock_guard g(events_mu);
    std::vector<std::pair<json::value, Clock::time_point>> out;
    for (auto& [n, p, at] : events)
      if (n == kFirstRunProgressEvent && p.at("phase") == "pictures") out.emplace_back(p, at);
    return out;
  }
};

TEST_F(FirstSyncTest, OfflineAndPausedEndTheFirstSync) {
  // Offline at the start and still: the account is asked once more, and says offline.
  account->set_access(account::Access::offline());
  script(R"({"path": "/v1/register-desktop-install", "status": 500, "json": {"error": "boom"}})");
  EXPECT_EQ(json::write_json(first()), R"({"result":"offline","pendingPictures":0,"suggestedExam":null})");
  EXPECT_EQ(events_named(kAccountStatusEvent).size(), 1u);
  EXPECT_EQ(access(), State::offline);

  account->set_access(account::Access::paired());
  script(R"({"path": "/v1/premium-sync-pull", "status": 503, "json": {"error": "sync_paused"}})");
  EXPECT_EQ(json::write_json(first()), R"({"result":"paused","pendingPictures":0,"suggestedExam":null})");
}

// What the screen is told for each way the sync run can end; the "data" step is announced first.
TEST_F(FirstSyncTest, EachEndOfTheRunGivesItsResult) {
  struct Case {
    const char* name;
    std::vector<std::string> scripts;
    std::optional<account::Access> access;  // set before the call
    const char* result;
  };
  const Case cases[] = {
      {"a failed run", {R"({"path": "/v1/premium-sync-pull", "status": 500, "json": {"error": "boom"}})"}, std::nullopt, "error"},
      {"an update floor", {R"({"path": "/v1/premium-sync-pull", "status": 426, "json": {"error": "update_required"}})"},
       std::nullopt, "gate"},
      {"a paused account", {}, account::Access::paused(), "paused"},
      {"revoked again after pairing anew",
       {R"({"path": "/v1/premium-sync-pull", "status": 403, "times": 2, "json": {"error": "device_revoked"}})"},
       std::nullopt, "error"},
      {"no catalogue", {R"({"path": "/v1/list-available-exams", "status": 500, "json": {"error": "boom"}})"}, std::nullopt, "ok"},
      // Connections lost before any reply: the backend is unreachable, not failing.
      {"a run that loses its connection", {R"({"path": "/v1/premium-sync-pull", "drop": true, "times": -1})"},
       std::nullopt, "offline"},
      {"a catalogue that cannot be reached", {R"({"path": "/v1/list-available-exams", "drop": true, "times": -1})"},
       std::nullopt, "offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account->set_access(c.access.value_or(account::Access::paired()));
    for (const std::string& text : c.scripts) script(text);
    {
      std::lock_guard g(events_mu);
      events.clear();
    }
    EXPECT_EQ(json::write_json(first()),
              R"({"result":")" + std::string(c.result) + R"(","pendingPictures":0,"suggestedExam":null})");
    const auto steps = events_named(kFirstRunProgressEvent);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(json::write_json(steps.front()), R"({"phase":"data","done":0,"total":0})");
    EXPECT_EQ(steps.size(), 1u) << "no pictures: no pictures step";
    fake.control("DELETE", "scripts");
  }
}

// The pictures step counts on from the total the sync run's own picture pass started with, and
// an old cancel does not stop a new first sync.
TEST_F(FirstSyncTest, PicturesCountOnFromTheSyncRunsTotal) {
  seed_pictured_cards(16);
  // The cycle's pass: the first batch is here already, the second is rate-limited.
  const PictureStore pictures = store_of_host();
  for (int i = 0; i < 8; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "d1/p%02d.png", i);
    const std::string bytes = "picture " + std::to_string(i);
    ASSERT_TRUE(write_picture(pictures, "deck", path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
  script(R"({"path": "/v1/premium-blobs-download", "status": 429, "times": 8, "json": {"error": "rate_limited"}})");
  host.shared->first_sync_cancelled().store(true);
  const json::value reply = first();
  EXPECT_EQ(json::write_json(reply), R"({"result":"ok","pendingPictures":0,"suggestedExam":null})");
  const auto batches = progress();
  ASSERT_GE(batches.size(), 2u);
  EXPECT_EQ(json::write_json(batches[batches.size() - 2].first), R"({"phase":"pictures","done":8,"total":16})");
  EXPECT_EQ(json::write_json(batches.back().first), R"({"phase":"pictures","done":16,"total":16})");
}

// A picture that is not due yet ends the pictures step (the reply still counts it); two whole
// batches without a connection end the first sync as offline.
TEST_F(FirstSyncTest, PicturesThatCannotComeNowEndThePicturesStep) {
  seed_card_without_its_picture();
  EXPECT_EQ(json::write_json(first()), R"({"result":"ok","pendingPictures":1,"suggestedExam":null})");

  seed_pictured_cards(16);
  script(R"({"path": "/v1/premium-blobs-download", "times": 32, "json": {"url": "https://127.0.0.1:1/gone"}})");
  EXPECT_EQ(json::write_json(first()), R"({"result":"offline","pendingPictures":0,"suggestedExam":null})");
}

// The first sync's picture passes wait after every batch, so the first run never floods the
// backend: two batches are at least one pause apart.
TEST_F(FirstSyncTest, PicturePassesPauseBetweenBatches) {
  seed_pictured_cards(16);
  // The cycle's own picture step finds no connection for two whole batches and leaves all 16.
  script(R"({"path": "/v1/premium-blobs-download", "times": 16, "json": {"url": "https://127.0.0.1:1/gone"}})");
  constexpr auto kPause = std::chrono::milliseconds(400);
  const json::value reply = first({std::chrono::milliseconds(10), kPause});
  EXPECT_EQ(json::write_json(reply.at("pendingPictures")), "0");
  // The cycle's two offline batches, then the first sync's count and one event per batch.
  const auto batches = progress();
  ASSERT_EQ(batches.size(), 5u);
  EXPECT_EQ(json::write_json(batches[2].first), R"({"phase":"pictures","done":0,"total":16})");
  EXPECT_EQ(json::write_json(batches[3].first), R"({"phase":"pictures","done":8,"total":16})");
  EXPECT_EQ(json::write_json(batches[4].first), R"({"phase":"pictures","done":16,"total":16})");
  EXPECT_GE(batches[4].second - batches[3].second, kPause);
}

// Files whose download failed are left for a later run: the next pass starts after them, so the
// first sync ends instead of asking for them again and again.
TEST_F(FirstSyncTest, FailedPicturesAreNotAskedForAgainByTheNextPass) {
  seed_pictured_cards(3);
  // The cycle's picture step and the first pass both fail; the backend would answer a third time.
  script(R"({"path": "/v1/premium-blobs-download", "status": 500, "times": 6, "json": {"error": "boom"}})");
  EXPECT_EQ(json::write_json(first()), R"({"result":"ok","pendingPictures":3,"suggestedExam":null})");
  EXPECT_EQ(requests("/v1/premium-blobs-download"), 6u);
}

// The session ended (or another user signed in) while the pictures came: the next batch is not
// fetched for the old user, and the screen goes back to the account screens.
TEST_F(FirstSyncTest, ASignOutDuringThePicturesGivesGate) {
  seed_pictured_cards(16);
  // The cycle's own picture step finds no connection for two whole batches and leaves all 16.
  script(R"({"path": "/v1/premium-blobs-download", "times": 16, "json": {"url": "https://127.0.0.1:1/gone"}})");
  // The fourth pictures event is the first pass's first batch (after the cycle's two and the
  // first sync's count): the session ends right then.
  auto seen = std::make_shared<int>(0);
  host.emit = [this, seen](std::string_view event, json::value payload) {
    if (event == kFirstRunProgressEvent && payload.at("phase") == "pictures" && ++*seen == 4) {
      account->with_state([](account::AccountState& s) { s.session.reset(); });
    }
  };
  EXPECT_EQ(json::write_json(first()), R"({"result":"gate","pendingPictures":0,"suggestedExam":null})");
  EXPECT_EQ(requests("/v1/premium-blobs-download"), 24u) << "16 for the cycle, 8 for the first batch";
}

// A rate limit's wait is at least one step (a retry-after of 0 included) and at most 120.
TEST_F(FirstSyncTest, ARateLimitWaitsOneToAHundredTwentySteps) {
  struct Case {
    const char* retry_after;
    std::chrono::milliseconds step;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;  // 0: no upper bound
  };
  const Case cases[] = {
      {"0", std::chrono::milliseconds(500), std::chrono::milliseconds(500), std::chrono::milliseconds(0)},
      // 120 steps of 20 ms; 600 would take 12 s.
      {"600", std::chrono::milliseconds(20), std::chrono::milliseconds(2400), std::chrono::milliseconds(8000)},
  };
  int set = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after);
    seed_pictured_cards(3, "s" + std::to_string(set++));
    // Limited for the cycle's picture step and the first pass; the pass after the wait goes through.
    script(std::string(R"({"path": "/v1/premium-blobs-download", "status": 429, "times": 6, "headers": {"retry-after": ")") +
           c.retry_after + R"("}, "json": {"error": "rate_limited"}})");
    {
      std::lock_guard g(events_mu);
      events.clear();
    }
    EXPECT_EQ(json::write_json(first({c.step, std::chrono::milliseconds(0)})),
              R"({"result":"ok","pendingPictures":0,"suggestedExam":null})");
    // The cycle's batch, the count, the limited batch, then the batch after the wait.
    const auto batches = progress();
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(json::write_json(batches[2].first), R"({"phase":"pictures","done":0,"total":3})");
    EXPECT_EQ(json::write_json(batches[3].first), R"({"phase":"pictures","done":3,"total":3})");
    const auto waited = batches[3].second - batches[2].second;
    EXPECT_GE(waited, c.at_least);
    if (c.below.count() > 0) {
      EXPECT_LT(waited, c.below);
    }
  }
}

// While the first sync waits out a rate limit, a background run may name more pictures: the
// pictures step still never counts past the total it announced.
TEST_F(FirstSyncTest, PicturesNamedDuringAWaitDoNotCountPastTheTotal) {
  seed_pictured_cards(3);
  const std::vector<std::string> later = seed_blobs({"later 0", "later 1"});
  // Limited for the cycle's picture step and the first pass; the pass after the wait goes through.
  script(R"({"path": "/v1/premium-blobs-download", "status": 429, "times": 6, "headers": {"retry-after": "1"},
             "json": {"error": "rate_limited"}})");
  // The third pictures event is the first pass's limited batch: two more files become pending.
  auto seen = std::make_shared<int>(0);
  host.emit = [this, seen, later](std::string_view event, json::value payload) {
    if (event == kFirstRunProgressEvent && payload.at("phase") == "pictures" && ++*seen == 3) {
      job([&later](store::Connection& c) -> store::StoreResult<void> {
        for (int i = 0; i < 2; ++i) {
          const std::string path = "d1/q" + std::to_string(i) + ".png";
          if (auto up = upsert_file_ref(c, "deck", path, later[i], 0, true); !up) return up;
        }
        return {};
      });
    }
    std::lock_guard g(events_mu);
    events.emplace_back(std::string(event), std::move(payload), Clock::now());
  };
  EXPECT_EQ(json::write_json(first()), R"({"result":"ok","pendingPictures":0,"suggestedExam":null})");
  const auto batches = progress();
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(json::write_json(batches[1].first), R"({"phase":"pictures","done":0,"total":3})");
  EXPECT_EQ(json::write_json(batches[3].first), R"({"phase":"pictures","done":3,"total":3})") << "five files in that batch";
}

// Cancelling during a rate-limit wait ends the wait at its next step; the reply is still built.
TEST_F(FirstSyncTest, CancelEndsTheWaitAndStillReplies) {
  seed_pictured_cards(3);
  // Three limited downloads for the cycle's picture step, three for the first pass.
  script(R"({"path": "/v1/premium-blobs-download", "status": 429, "times": 6, "headers": {"retry-after": "120"},
             "json": {"error": "rate_limited"}})");
  // The third pictures event is the first pass's limited batch (after the cycle's own batch and
  // the first sync's count): the user leaves the pictures to the background during the wait.
  auto seen = std::make_shared<int>(0);
  host.emit = [this, seen](std::string_view event, json::value payload) {
    if (event == kFirstRunProgressEvent && payload.at("phase") == "pictures" && ++*seen == 3) {
      host.shared->first_sync_cancelled().store(true);
    }
    std::lock_guard g(events_mu);
    events.emplace_back(std::string(event), std::move(payload), Clock::now());
  };
  const auto started = Clock::now();
  const json::value reply = first({std::chrono::milliseconds(100), std::chrono::milliseconds(0)});
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(6)) << "120 steps of the wait would take 12 s";
  EXPECT_EQ(reply.at("result"), "ok");
  EXPECT_EQ(reply.at("pendingPictures"), 3);
}

}  // namespace
}  // namespace vexa::sync
