// Two devices of one user against one fake backend: each scenario writes on either side between
// sync rounds, then both devices sync until a round pushes nothing. They must end with the same
// canonical rows, and the fake with what their push forms of those rows say.
#include "vexa/records/canonical.h"
#include "vexa/records/user_settings_merge.h"
#include "vexa/sync/change_collection.h"
#include "vexa/sync/engine_run.h"
#include "vexa/sync/storage/push_tables.h"
#include "vexa/sync/storage/sync_tables.h"
#include "vexa/sync/testing/sync_fixture.h"

#include <functional>
#include <map>

namespace vexa::sync {
namespace {

using testing::kUser;
using testing::parse;

// Runs a table of sync scenarios through one parameterized test: a scenario's play step writes
// rows and may sync part-way, the test body then converges both devices, compares their rows with
// each other and with the backend, and runs the scenario's own check last. Devices reach their
// local store through store jobs, and the fixture drives one engine run at a time to its end. Both
// share one fake backend, credential store, thread pool and test clock, to which each adds its own
// skew. SetUp must have opened the devices before a play step runs, and TearDown releases their
// stores before it joins the pool.
struct Device : testing::TestDevice {
  std::filesystem::path dir;
  // While this is set, sync() returns before it touches the backend or `last`, so the device's
  // writes stay local.
  bool offline = false;
  // In milliseconds, and read afresh at each clock call, so a scenario can set it after SetUp has
  // opened the device.
  std::int64_t skew = 0;  // this device's clock minus the test's
  // Cleared before each attempt in sync(), so after a full reset it counts only the attempt that
  // followed.
  RunCounters last;
  std::map<std::string, std::string> pictures;  // "store/path" -> bytes

  // A store failure becomes an exception, so scenario code can use the result directly.
  template <class F>
  auto job(F f) {
    auto r = store::run_store_job(*handle, std::move(f));
    if (!r) throw std::runtime_error(store::describe(r.error()));
    // A void job has no value to return; compiling the branch out lets the deduced return type
    // become void.
    if constexpr (!std::is_void_v<typename decltype(r)::value_type>) return *r;
  }
  // The closure owns string copies of kind and id, not views of the caller's text. What put_row
  // yields on success is dropped, so the job is a void one.
  void put(std::string_view kind, std::string_view id, const json::value& data) {
    job([k = std::string(kind), i = std::string(id), data](store::Connection& c) {
      return store::run_in_write_frame(c, [&](store::Connection& conn) -> store::StoreResult<void> {
        auto r = store::put_row(conn, k, i, data);
        if (!r) return std::unexpected(r.error());
        return {};
      });
    });
  }
  // A missing row and a row whose data is not an object both come back as nullopt, so a check for
  // a pruned row is simply that this is empty.
  std::optional<json::object> data(std::string_view kind, std::string_view id) {
    auto r = job([k = std::string(kind), i = std::string(id)](store::Connection& c) { return store::get_row(c, k, i); });
    if (!r || !r->data.is_object()) return std::nullopt;
    return r->data.as_object();
  }
  // Every row as (kind, id) -> canonical text, and the push form of each.
  struct Rows {
    std::map<records::RowKey, std::string> canonical;
    std::map<records::RowKey, std::string> outgoing;
  };
  // The file refs are loaded once, ahead of the rows, because build_change needs them for each
  // push form. Only kinds in KNOWN_KINDS are visited.
  Rows rows() {
    return job([](store::Connection& c) -> store::StoreResult<Rows> {
      Rows out;
      auto refs = load_file_refs(c);
      if (!refs) return std::unexpected(refs.error());
      for (std::string_view kind : records::KNOWN_KINDS) {
        auto cursor = store::rows_of_kind(c, kind);
        if (!cursor) return std::unexpected(cursor.error());
        for (;;) {
          // next() has three outcomes: an error, an empty optional at the end of the kind, or a
          // row.
          auto row = cursor->next();
          if (!row) return std::unexpected(row.error());
          if (!*row) break;
          records::RowKey key{(*row)->kind, (*row)->id};
          out.canonical[key] = records::write_canonical_json((*row)->data);
          // Both forms are kept as canonical text, so the test can compare rows as plain strings.
          out.outgoing[key] = records::write_canonical_json(json::value(build_change(**row, *refs).change.data));
        }
      }
      return out;
    });
  }
};

// Declared early because the fixture takes it as its parameter, while its own definition mentions
// the fixture.
struct Scenario;

class Convergence : public ::testing::TestWithParam<Scenario> {
 public:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the string must be writable and is read back as the
    // root only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-converge-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fake.post("seed", parse(std::string(R"({"users": [{"id": ")") + kUser + R"(", "email": "a@x.test"}]})"));
    for (auto [device, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
      device->dir = root / name;
      std::filesystem::create_directories(device->dir);
      device->open(fake, credentials, pool, device->dir, std::string("identity-") + name,
                   [this, device] { return now_ms.load() + device->skew; },
                   [this](auto task) { return run(std::move(task)); });
      // A fatal failure inside a helper ends only that helper, so SetUp has to ask before it goes
      // on to use ctx.
      ASSERT_FALSE(HasFatalFailure());
      device->ctx->pictures = [device](std::string_view store, std::string_view path) -> std::optional<std::string> {
        // The key joins store and path with a slash: "deck" and "deck1/front.png" look up
        // "deck/deck1/front.png".
        auto it = device->pictures.find(std::string(store) + "/" + std::string(path));
        if (it == device->pictures.end()) return std::nullopt;
        return it->second;
      };
    }
  }
  void TearDown() override {
    for (Device* d : {&a, &b}) {
      d->ctx.reset();
      d->handle.reset();
    }
    // The join waits for outstanding pool work, so the directory is removed only when no pool job
    // can still be using its files.
    pool.join();
    // The error_code overload does not report failure by throwing, so a failed clean-up does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    // An io_context stays stopped once run() has run out of work. Without the restart, the second
    // task would never start and get() would wait forever.
    io.restart();
    io.run();
    return done.get();
  }

  // One sync of a device as the sync run does it: a new epoch at the backend resets and retries.
  void sync(Device& d) {
    if (d.offline) return;
    // A refused attempt is followed by a full reset to the epoch named in the error, then by
    // another try. Three refusals in a row fail the test.
    for (int attempt = 0; attempt < 3; ++attempt) {
      d.last = {};
      auto r = run(engine_run(*d.ctx, d.last));
      if (r) return;
      // Any other error kind is a test failure, not a reason to retry.
      ASSERT_EQ(r.error().kind, EngineError::Kind::FullResyncRequired) << describe(r.error());
      d.job([epoch = r.error().epoch](store::Connection& c) { return full_reset(c, epoch); });
    }
    FAIL() << "the epoch kept moving";
  }
  // Device a goes first, so what b pushes in one round can reach a no earlier than the next.
  void round() {
    sync(a);
    sync(b);
  }
  // Rounds until one pushes nothing on either side.
  void converge() {
    // The limit catches two devices that keep answering each other's merges with new pushes.
    for (int i = 0; i < 5; ++i) {
      round();
      // A fatal failure in sync() returns only from sync(), so it is checked here before the
      // counters are read.
      if (::testing::Test::HasFatalFailure()) return;
      if (a.last.pushed == 0 && b.last.pushed == 0) return;
    }
    FAIL() << "still pushing after five rounds";
  }
  // Posts rows straight to the backend under a third device name, so a and b can get them only by
  // syncing.
  void seed_as_phone(const json::value& rows) {
    json::object body;
    body["user_id"] = kUser;
    body["device"] = "phone";
    body["rows"] = rows;
    fake.post("sync/rows", body);
  }

  std::filesystem::path root;
  vexa::testing::FakeBackend fake;
  account::testing::MemoryCredentialStore credentials;
  boost::asio::thread_pool pool{2};
  boost::asio::io_context io;
  // Declared after the backend, credentials, pool and io_context they work with, so they are
  // destroyed before them.
  Device a, b;
  // Moves only when a scenario assigns it, so stamps computed from it in play still match in
  // check.
  std::atomic<std::int64_t> now_ms{1'700'000'000'000};
};

// `play` runs before the final convergence and `check` after the general comparisons. A scenario
// without a check leaves it empty, and the test asks before calling it. The name becomes part of
// the test's name, so it may hold only letters, digits and underscores.
struct Scenario {
  const char* name;
  std::function<void(Convergence&, Device& a, Device& b)> play;
  std::function<void(Convergence&, Device& a, Device& b)> check = {};
};

// Builds a settings row with one field and that field's own version. For example, ("dailyGoal",
// 30, 10) gives row {"dailyGoal": 30} and versions [{"fieldName": "dailyGoal", "updatedAt": 10}].
json::value settings(std::string_view field, json::value value, std::int64_t at) {
  json::object row;
  row[field] = std::move(value);
  json::object version;
  version["fieldName"] = field;
  version["updatedAt"] = at;
  return json::object{{"row", std::move(row)}, {"versions", json::array{version}}};
}

// The strokes are JSON text held in a string field, not a nested array. The handout and surface
// are fixed, in line with the row id "h1 1" that the scenario uses.
json::value ink(std::string_view strokes, std::int64_t at) {
  return json::object{{"handoutId", "h1"}, {"surfaceId", "1"}, {"strokesJson", strokes}, {"updatedAt", at}};
}

// The skewed-clock scenarios use 24 * kHour + kHour / 2, which is 88,200,000 ms or 24 hours 30
// minutes.
constexpr std::int64_t kHour = 3'600'000;

// A deck renamed on a device whose clock runs `skew` ahead, synced, then renamed on the other
// device ten seconds later: the later rename is the one kept, once the first device's stamp has
// been moved back to the backend's time.
Scenario rename_from_a_clock_ahead(const char* name, std::int64_t skew) {
  return {name,
          [skew](Convergence& t, Device& a, Device& b) {
            t.now_ms = base::system_now_ms();  // the backend's time
            a.skew = skew;
            // With the 24h30 skew this stamp is now + 88,200,000 and the later rename's is now +
            // 10,000, so comparing the raw stamps would keep the wrong name.
            a.put("flashcardDecks", "d1", json::object{{"id", "d1"}, {"name", "Ahead"}, {"updatedAt", t.now_ms + skew}});
            // Only a syncs here, so b makes its rename without having seen a's.
            t.sync(a);
            b.put("flashcardDecks", "d1", json::object{{"id", "d1"}, {"name", "Later"}, {"updatedAt", t.now_ms + 10'000}});
          },
          [](Convergence& t, Device& a, Device& b) {
            for (Device* d : {&a, &b}) EXPECT_EQ(d->data("flashcardDecks", "d1")->at("name").as_string(), "Later");
            // The exact stamp shows that b's row was taken as written, not merely its name.
            EXPECT_EQ(a.data("flashcardDecks", "d1")->at("updatedAt").as_int64(), t.now_ms + 10'000);
          }};
}

// A progress reset made on the phone, by the backend's time, reaches two devices, one of them
// with a clock `skew` behind: both keep it and prune the sessions started before it.
Scenario reset_seen_by_a_clock_behind(const char* name, std::int64_t skew) {
  return {name,
          [skew](Convergence& t, Device& a, Device& b) {
            // Rounded down to a whole second: 1,700,000,000,789 would become 1,700,000,000,000.
            t.now_ms = base::system_now_ms() / 1000 * 1000;
            b.skew = -skew;
            // One session starts a minute before the reset and the other a second after it, so the
            // cut has to fall between them.
            a.put("sessions", "old", json::object{{"id", "old"}, {"startedAt", t.now_ms - 60'000}});
            a.put("sessions", "new", json::object{{"id", "new"}, {"startedAt", t.now_ms + 1'000}});
            // Both devices hold both sessions before the reset exists. To b's clock the reset will
            // then lie 24h30 in the future.
            t.converge();
            const std::int64_t now = t.now_ms;
            t.seed_as_phone(json::array{json::object{{"kind", "userSettings"}, {"id", "1"},
                                                     {"data", settings("progressResetAt", now, now)}}});
          },
          [](Convergence& t, Device& a, Device& b) {
            for (Device* d : {&a, &b}) {
              const json::value* reset = d->data("userSettings", "1")->at("row").as_object().if_contains("progressResetAt");
              ASSERT_TRUE(reset) << "the reset is kept";
              EXPECT_EQ(reset->as_int64(), t.now_ms);
              EXPECT_FALSE(d->data("sessions", "old")) << "pruned by the reset";
              EXPECT_TRUE(d->data("sessions", "new"));
            }
          }};
}

const Scenario kScenarios[] = {
    {"three_kinds",
     [](Convergence&, Device& a, Device& b) {
       // No row is written on both sides, so this needs no merge, only that rows travel in both
       // directions.
       a.put("sessions", "s1", parse(R"({"id": "s1", "startedAt": 5, "updatedAt": 5})"));
       a.put("flashcardDecks", "d1", parse(R"({"id": "d1", "name": "Pharmacology", "updatedAt": 5})"));
       b.put("bookmarks", "q1", parse(R"({"questionId": "q1", "updatedAt": 7})"));
     },
     [](Convergence&, Device& a, Device& b) {
       EXPECT_EQ(b.data("flashcardDecks", "d1")->at("name").as_string(), "Pharmacology");
       EXPECT_TRUE(a.data("bookmarks", "q1"));
     }},
    {"settings_fields",
     [](Convergence&, Device& a, Device& b) {
       // Both sides write the same row but different fields. Keeping the newer row whole would
       // lose dailyGoal, so the check asks for both values.
       a.put("userSettings", "1", settings("dailyGoal", 30, 10));
       b.put("userSettings", "1", settings("theme", "dark", 20));
     },
     [](Convergence&, Device& a, Device&) {
       auto s = a.data("userSettings", "1");
       EXPECT_EQ(s->at("row").at("dailyGoal").as_int64(), 30);
       EXPECT_EQ(s->at("row").at("theme").as_string(), "dark");
     }},
    {"deleted_deck",
     [](Convergence& t, Device& a, Device& b) {
       a.put("flashcardDecks", "d1", parse(R"({"id": "d1", "name": "Old", "updatedAt": 5})"));
       t.converge();
       // A deletion is a newer version of the row that carries deletedAt. The row stays in the
       // store, which is why the check reads the field instead of expecting no row.
       b.put("flashcardDecks", "d1", parse(R"({"id": "d1", "name": "Old", "updatedAt": 9, "deletedAt": 9})"));
     },
     [](Convergence&, Device& a, Device&) { EXPECT_EQ(a.data("flashcardDecks", "d1")->at("deletedAt").as_int64(), 9); }},
    {"long_tutor_message",
     [](Convergence&, Device& a, Device&) {
       a.put("tutorMessages", "m1",
             json::object{{"id", "m1"}, {"conversationId", "c1"}, {"status", "done"}, {"text", std::string(100'000, 'x')}});
     },
     [](Convergence& t, Device&, Device& b) {
       EXPECT_EQ(b.data("tutorMessages", "m1")->at("text").as_string().size(), 100'000u);
       // Exactly one upload over all the rounds: the text must not be sent again once the backend
       // has it.
       EXPECT_EQ(t.fake.requests("/v1/premium-blobs-upload").size(), 1u);
     }},
    {"picture_on_a_card",
     [](Convergence&, Device& a, Device&) {
       const std::string bytes = "\x89PNG picture bytes";
       a.pictures["deck/deck1/front.png"] = bytes;
       // The picture needs three things on a: its bytes in `pictures`, a file ref with their hash
       // and size, and a card whose text names the path.
       a.job([sha = records::sha256_hex(bytes), n = bytes.size()](store::Connection& c) {
         return store::run_in_write_frame(c, [&](store::Connection& conn) {
           return upsert_file_ref(conn, "deck", "deck1/front.png", sha, static_cast<std::int64_t>(n), false);
         });
       });
       a.put("flashcards", "c1", parse(R"({"id": "c1", "deckId": "deck1", "front": "look: deck1/front.png", "updatedAt": 3})"));
     },
     [](Convergence& t, Device&, Device& b) {
       const std::string bytes = "\x89PNG picture bytes";
       auto refs = b.job([](store::Connection& c) { return load_file_refs(c); });
       ASSERT_EQ(refs.count({"deck", "deck1/front.png"}), 1u);
       EXPECT_EQ(refs.at({"deck", "deck1/front.png"}).sha, records::sha256_hex(bytes));
       // Fetched from the backend with b's own client, since sync gives b the ref and not an entry
       // in `pictures`.
       auto got = t.run(fetch_blob(b.ctx->client, records::sha256_hex(bytes)));
       ASSERT_TRUE(got);
       EXPECT_EQ(got->bytes, bytes) << "the other device gets the same bytes";
     }},
    {"progress_reset",
     [](Convergence& t, Device& a, Device& b) {
       a.put("sessions", "old", parse(R"({"id": "old", "startedAt": 1000, "updatedAt": 1000})"));
       b.put("sessions", "new", parse(R"({"id": "new", "startedAt": 5000, "updatedAt": 5000})"));
       // The old session must already be on both devices and at the backend, so that the reset at
       // 2000 has to remove it rather than just stop it from spreading.
       t.converge();
       json::value reset = settings("progressResetAt", 2000, 2000);
       t.seed_as_phone(json::array{json::object{{"kind", "userSettings"}, {"id", "1"}, {"data", reset}}});
     },
     [](Convergence&, Device& a, Device& b) {
       for (Device* d : {&a, &b}) {
         EXPECT_FALSE(d->data("sessions", "old")) << "pruned by the newer reset";
         EXPECT_TRUE(d->data("sessions", "new"));
       }
     }},
    {"epoch_bump",
     [](Convergence& t, Device& a, Device& b) {
       a.put("sessions", "s1", parse(R"({"id": "s1", "startedAt": 5, "updatedAt": 5})"));
       t.converge();
       t.fake.post("sync/epoch", json::object{{"user_id", kUser}});
       // Written after the bump and not yet pushed, so it has to survive the full reset that the
       // new epoch forces on b.
       b.put("sessions", "s2", parse(R"({"id": "s2", "startedAt": 6, "updatedAt": 6})"));
     },
     [](Convergence& t, Device& a, Device&) {
       EXPECT_TRUE(a.data("sessions", "s2"));
       EXPECT_EQ(t.fake.get(std::string("sync/state?user_id=") + kUser).at("epoch").as_int64(), 2);
     }},
    {"ink_both_sides",
     [](Convergence& t, Device& a, Device& b) {
       a.put("handoutInk", "h1 1", ink(R"([{"i":"s1","p":[1,2]}])", 10));
       t.converge();
       // Both sides extend the shared stroke s1: a adds s2 at 20 and b adds s3 at 30. Taking the
       // newer row whole would drop s2.
       a.put("handoutInk", "h1 1", ink(R"([{"i":"s1","p":[1,2]},{"i":"s2","p":[3,4]}])", 20));
       b.put("handoutInk", "h1 1", ink(R"([{"i":"s1","p":[1,2]},{"i":"s3","p":[5,6]}])", 30));
     },
     [](Convergence&, Device& a, Device&) {
       const std::string strokes(a.data("handoutInk", "h1 1")->at("strokesJson").as_string());
       for (const char* id : {"s1", "s2", "s3"}) EXPECT_NE(strokes.find(id), std::string::npos) << id;
     }},
    {"offline_for_a_round",
     [](Convergence& t, Device& a, Device& b) {
       b.offline = true;
       a.put("sessions", "s1", parse(R"({"id": "s1", "startedAt": 5, "updatedAt": 5})"));
       b.put("sessions", "s2", parse(R"({"id": "s2", "startedAt": 6, "updatedAt": 6})"));
       b.put("flashcardDecks", "d1", parse(R"({"id": "d1", "name": "Offline", "updatedAt": 50})"));
       a.put("flashcardDecks", "d1", parse(R"({"id": "d1", "name": "Online", "updatedAt": 40})"));
       // Only a syncs in this round, so "Online" (40) reaches the backend first. b's "Offline"
       // (50) arrives later and must win by its stamp.
       t.round();
       b.offline = false;
     },
     [](Convergence&, Device& a, Device&) { EXPECT_EQ(a.data("flashcardDecks", "d1")->at("name").as_string(), "Offline"); }},
    {"scripted_413s",
     [](Convergence& t, Device& a, Device&) {
       for (int i = 0; i < 12; ++i) {
         const std::string id = "s" + std::to_string(i);
         a.put("sessions", id, json::object{{"id", id}, {"startedAt", 10 + i}, {"updatedAt", 10 + i}});
       }
       // The first two pushes are refused as too large. The check looks for s11, the last row
       // written, to see that the tail of the batch still arrives.
       t.fake.post("scripts", parse(R"({"path": "/v1/premium-sync-push", "status": 413, "times": 2, "json": {}})"));
     },
     [](Convergence&, Device&, Device& b) { EXPECT_TRUE(b.data("sessions", "s11")); }},
    rename_from_a_clock_ahead("rename_from_a_clock_24h30_ahead", 24 * kHour + kHour / 2),
    reset_seen_by_a_clock_behind("reset_seen_by_a_clock_24h30_behind", 24 * kHour + kHour / 2),
};

TEST_P(Convergence, EndsWithTheSameRowsEverywhere) {
  const Scenario& s = GetParam();
  s.play(*this, a, b);
  ASSERT_FALSE(HasFatalFailure());
  converge();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(a.last.pushed, 0u);
  EXPECT_EQ(b.last.pushed, 0u);

  const Device::Rows ra = a.rows();
  const Device::Rows rb = b.rows();
  EXPECT_EQ(ra.canonical, rb.canonical);
  // Two empty stores would also compare equal.
  EXPECT_FALSE(ra.canonical.empty());
  // The fake holds each row in its push form; rows it holds beyond that predate a progress reset.
  const json::value state = fake.get(std::string("sync/state?user_id=") + kUser);
  // Stays empty when the scenario has no settings row.
  std::optional<std::int64_t> reset;
  if (auto s = a.data("userSettings", "1")) reset = records::progress_reset_at(&*s);
  std::size_t held = 0;
  for (const json::value& r : state.at("rows").as_array()) {
    records::RowKey key{std::string(r.at("kind").as_string()), std::string(r.at("id").as_string())};
    const std::string text = records::write_canonical_json(r.at("data"));
    auto mine = ra.outgoing.find(key);
    if (mine == ra.outgoing.end()) {
      // A row for which the cut-off gives no answer counts as a failure, not as an allowed extra.
      EXPECT_TRUE(records::predates_progress_reset(key.kind, r.at("data").as_object(), reset).value_or(false))
          << key.kind << " " << key.id;
      continue;
    }
    ++held;
    EXPECT_EQ(mine->second, text) << key.kind << " " << key.id;
  }
  // The loop goes from backend to device; this count covers the other direction, since a device
  // row missing at the backend would leave `held` short.
  EXPECT_EQ(held, ra.outgoing.size()) << "every device row is at the backend";
  if (s.check) s.check(*this, a, b);
}

INSTANTIATE_TEST_SUITE_P(TwoDevices, Convergence, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::sync
