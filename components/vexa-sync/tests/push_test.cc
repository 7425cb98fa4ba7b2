// The push side against the fake backend and a real encrypted store: batches and their limits,
// the 413 halving, rejections and merged rows, the pull cursor, blobs (has-checks, uploads and
// their failures) and pictures that cannot be read yet.
#include "vexa/account/api_paths.h"
#include "vexa/base/base64.h"
#include "vexa/records/canonical.h"
#include "vexa/sync/blob_upload.h"
#include "vexa/sync/engine_run.h"
#include "vexa/sync/push_batch.h"
#include "vexa/sync/push_phase.h"
#include "vexa/sync/storage/push_tables.h"
#include "vexa/sync/storage/sync_tables.h"
#include "vexa/sync/testing/sync_fixture.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>

namespace vexa::sync {
namespace {

using testing::parse;

class PushTest : public testing::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    set_sync_value("premium_epoch", 1);
    ctx->pictures = [this](std::string_view store, std::string_view path) -> std::optional<std::string> {
      std::lock_guard g(pictures_mu);
      auto it = pictures.find(std::string(store) + "/" + std::string(path));
      if (it == pictures.end()) return std::nullopt;
      return it->second;
    };
  }

  void put(std::string_view kind, std::string_view id, json::value data) {
    std::string k(kind), i(id);
    job([k, i, data](store::Connection& c) {
      return store::run_in_write_frame(c, [&](store::Connection& conn) -> store::StoreResult<void> {
        auto r = store::put_row(conn, k, i, data);
        if (!r) return std::unexpected(r.error());
        return {};
      });
    });
  }
  void puts(int count, std::string_view prefix = "s") {
    job([count, p = std::string(prefix)](store::Connection& c) {
      return store::run_in_write_frame(c, [&](store::Connection& conn) -> store::StoreResult<void> {
        for (int i = 0; i < count; ++i) {
          const std::string id = p + std::to_string(i);
          auto r = store::put_row(conn, "sessions", id, json::object{{"id", id}, {"updatedAt", i}});
          if (!r) return std::unexpected(r.error());
        }
        return {};
      });
    });
  }
  // A picture in the store and its file reference.
  void picture(std::string_view path, std::string bytes, bool readable = true) {
    const std::string sha = records::sha256_hex(bytes);
    std::string p(path);
    job([p, sha, size = static_cast<std::int64_t>(bytes.size())](store::Connection& c) {
      return store::run_in_write_frame(c, [&](store::Connection& conn) { return upsert_file_ref(conn, "deck", p, sha, size, false); });
    });
    if (readable) {
      std::lock_guard g(pictures_mu);
      pictures["deck/" + p] = std::move(bytes);
    }
  }
  std::vector<std::size_t> pushed_sizes() {
    std::vector<std::size_t> out;
    for (const json::value& r : fake.requests("/v1/premium-sync-push")) {
      auto body = parse(r.as_object().at("body").as_string());
      out.push_back(body.at("rows").as_array().size());
    }
    return out;
  }
  json::value last_push_body() {
    auto all = fake.requests("/v1/premium-sync-push");
    return parse(all.back().as_object().at("body").as_string());
  }
  struct Refused {
    std::optional<std::string> reason;
    std::optional<std::int64_t> retry_at;
    std::int64_t attempts = 0;
    bool operator==(const Refused&) const = default;
  };
  Refused refusal(std::string_view kind, std::string_view id) {
    std::string k(kind), i(id);
    // Read through the engine's own refusal write: the row's columns as the counts see them.
    return job([k, i](store::Connection& c) -> store::StoreResult<Refused> {
      auto stmt = c.prepare_cached("SELECT refused_reason, refusal_retry_at, attempts FROM rows WHERE kind = ?1 AND id = ?2");
      if (!stmt) return std::unexpected(stmt.error());
      if (auto b = (*stmt)->bind_all(std::string_view(k), std::string_view(i)); !b) return std::unexpected(b.error());
      if (auto s = (*stmt)->step_row(); !s) return std::unexpected(s.error());
      Refused r;
      r.reason = (*stmt)->column_optional_text(0).value_or(std::nullopt);
      r.retry_at = (*stmt)->column_optional_int64(1).value_or(std::nullopt);
      r.attempts = (*stmt)->column_int64(2).value_or(-1);
      return r;
    });
  }
  std::string storage_put_path(std::string_view sha) {
    return "/storage/v1/object/upload/sign/vexa-premium-blobs/" + std::string(testing::kUser) + "/" + std::string(sha);
  }
  EngineResult<void> engine() { return run(engine_run(*ctx, counters)); }

  RunCounters counters;
  std::mutex pictures_mu;
  std::map<std::string, std::string> pictures;
};

TEST(PushRequest, TheRequestTextCarriesEachRowInItsStoredOrder) {
  std::vector<Change> rows(2);
  rows[0].kind = "handoutInk";
  rows[0].id = "h 1";
  rows[0].data = json::object{{"z", 1}, {"t", "q\"x\u00e9"}, {"n", json::array{1.5, nullptr, true}}};
  rows[0].data.emplace(records::kFilesMember, json::object{{"p.png", records::blob_ref(std::string(64, 'a'))}});
  rows[0].base = std::string(64, 'f');
  rows[1].kind = "sessions";
  rows[1].id = "s\n";
  const std::string files = R"("_files":{"p.png":{"$blob":")" + std::string(64, 'a') + R"("}})";
  EXPECT_EQ(push_request_text(3, -1, rows),
            R"({"epoch":3,"cursor":-1,"rows":[{"kind":"handoutInk","id":"h 1","data":{"z":1,"t":"q\"xé",)"
            R"("n":[1.5,null,true],)" + files + R"(},"base":")" + std::string(64, 'f') +
                R"("},{"kind":"sessions","id":"s\n","data":{}}]})");
  EXPECT_EQ(push_request_text(1, 0, {}), R"({"epoch":1,"cursor":0,"rows":[]})");
}

TEST_F(PushTest, ChangedRowsGoOutInBatchesAndAreConfirmed) {
  puts(600);
  ASSERT_TRUE(engine());
  EXPECT_EQ(pushed_sizes(), (std::vector<std::size_t>{500, 100}));
  EXPECT_EQ(counters.pushed, 600u);
  EXPECT_EQ(sync_value("premium_pushed_seq"), 600);
  EXPECT_EQ(sync_value("premium_baseline"), 1) << "the first push under an epoch is a full scan";
  auto r = row("sessions", "s7");
  EXPECT_EQ(r->premium_hash, records::wire_hash(r->data));
  const json::value body = parse(fake.requests("/v1/premium-sync-push")[0].as_object().at("body").as_string());
  EXPECT_EQ(json::write_json(body.at("rows").as_array()[0]),
            R"({"kind":"sessions","id":"s0","data":{"id":"s0","updatedAt":0}})");
  EXPECT_EQ(body.at("epoch").as_int64(), 1);

  // Nothing new: no request, and a row rewritten with the same content is skipped by its hash.
  put("sessions", "s7", r->data);
  RunCounters again;
  ASSERT_TRUE(run(engine_run(*ctx, again)));
  EXPECT_EQ(pushed_sizes().size(), 2u);
  EXPECT_EQ(again.pushed, 0u);
  EXPECT_EQ(sync_value("premium_pushed_seq"), 601);
}

// A push names each row it carries and a blob is named by its content, so either may reach the
// backend twice: they go out on kept connections, not one new connection (and handshake) each.
TEST_F(PushTest, PushesAndUploadsGoOutOnKeptConnections) {
  put("flashcards", "c1", json::object{{"id", "c1"}, {"deckId", "deck1"}, {"front", "deck1/p0.png deck1/p1.png deck1/p2.png"}});
  for (int i = 0; i < 3; ++i) picture("deck1/p" + std::to_string(i) + ".png", "PNG-bytes-" + std::to_string(i));
  puts(1200);
  fake.control("DELETE", "requests");
  ASSERT_TRUE(engine());
  // The connections the run's requests went out on, by the fake's request log.
  auto connections = [this](std::string_view prefix) {
    std::set<std::int64_t> conns;
    std::size_t requests = 0;
    for (const json::value& e : fake.requests()) {
      if (!e.at("path").as_string().starts_with(prefix)) continue;
      conns.insert(e.at("conn").to_number<std::int64_t>());
      ++requests;
    }
    return std::pair{requests, conns.size()};
  };
  EXPECT_EQ(pushed_sizes().size(), 3u);
  EXPECT_EQ(connections("/v1/"), (std::pair<std::size_t, std::size_t>{11, 1}))
      << "the pull, three pushes and the blob calls on one kept connection";
  EXPECT_EQ(connections("/storage/"), (std::pair<std::size_t, std::size_t>{3, 1})) << "three uploads on one";
}

// Later batches are read and built while a request is out; a request that fails still ends the
// phase there: nothing after it goes out or is confirmed.
TEST_F(PushTest, AFailedRequestStopsTheBatchesAfterIt) {
  puts(1200);
  fake.post("scripts", parse(R"([{"path": "/v1/premium-sync-push", "pass": true},
                                 {"path": "/v1/premium-sync-push", "status": 400, "json": {"error": "invalid_body"}}])"));
  EXPECT_FALSE(engine());
  ASSERT_EQ(pushed_sizes(), (std::vector<std::size_t>{500, 500}));
  EXPECT_EQ(counters.pushed, 500u);
  auto sent_id = [&](std::size_t request, std::size_t at) {
    const json::value body = parse(fake.requests("/v1/premium-sync-push")[request].as_object().at("body").as_string());
    return std::string(body.at("rows").as_array()[at].at("id").as_string());
  };
  EXPECT_TRUE(row("sessions", sent_id(0, 499))->premium_hash);
  EXPECT_FALSE(row("sessions", sent_id(1, 0))->premium_hash);
  auto confirmed = job([](store::Connection& c) -> store::StoreResult<std::int64_t> {
    auto stmt = c.prepare_cached("SELECT count(*) FROM rows WHERE premium_hash IS NOT NULL");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto s = (*stmt)->step_row(); !s) return std::unexpected(s.error());
    return (*stmt)->column_int64(0);
  });
  EXPECT_EQ(confirmed, 500);
}

TEST_F(PushTest, BatchesStopAtTheByteTally) {
  // 20 rows of 78,579 bytes fill a batch to 1,572,860 of 1,572,864; one byte more per row
  // leaves room for 19 only. 19 rows of 78,579 leave 78,647: a row of 78,583 fills the batch to
  // exactly 1,572,864, one of 78,584 starts the next.
  struct Case {
    std::vector<std::pair<int, std::size_t>> rows;  // how many rows of which size, in order
    std::vector<std::size_t> pushed;
  };
  const Case cases[] = {{{{40, 78'579}}, {20, 20}},
                        {{{40, 78'580}}, {19, 19, 2}},
                        {{{19, 78'579}, {1, 78'583}}, {20}},
                        {{{19, 78'579}, {1, 78'584}}, {19, 1}}};
  int n = 0;
  for (const Case& c : cases) {
    fake.control("DELETE", "requests");
    for (const auto& [count, size] : c.rows) {
      for (int i = 0; i < count; ++i) {
        json::object o{{"questionId", "q"}};
        std::size_t left = size - records::canonical_size(o);
        o["a"] = std::string(60'000, 'x');
        left -= 60'000 + 7;
        o["b"] = std::string(left - 7, 'y');
        ASSERT_EQ(records::canonical_size(o), size);
        char id[16];
        std::snprintf(id, sizeof id, "b%d-%03d", n, i + (count == 1 ? 100 : 0));
        put("bookmarks", id, o);
      }
    }
    ASSERT_TRUE(engine());
    EXPECT_EQ(pushed_sizes(), c.pushed) << n;
    ++n;
  }
}

TEST_F(PushTest, TooLargeRequestsAreHalvedInOrder) {
  puts(5);
  set_sync_value("premium_baseline", 1);
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-push", "status": 413, "times": 3, "json": {"error": "payload_too_large"}})"));
  ASSERT_TRUE(engine());
  EXPECT_EQ(pushed_sizes(), (std::vector<std::size_t>{5, 2, 1, 1, 3}));
  EXPECT_EQ(refusal("sessions", "s0"), (Refused{"too_large", std::nullopt, 1})) << "a single row answered 413";
  EXPECT_FALSE(row("sessions", "s0")->premium_hash);
  for (const char* id : {"s1", "s2", "s3", "s4"}) EXPECT_TRUE(row("sessions", id)->premium_hash) << id;
  EXPECT_EQ(counters.pushed, 4u);
  EXPECT_EQ(sync_value("premium_pushed_seq"), 5);
}

TEST_F(PushTest, RejectionsMergedRowsAndTheCursor) {
  puts(4);
  set_sync_value("premium_pull_seq", 3);
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-push", "json": {
      "rejected": [{"index": 7, "reason": "x"}, {"index": 1, "reason": "odd"}, {"index": 2, "reason": "blob_missing"},
                   {"index": 0, "reason": 5}, {"index": 1.0, "reason": "stale"}],
      "merged": [{"kind": "sessions", "id": "s3", "data": {"id": "s3", "updatedAt": 99, "by": "server"}, "seq": 9}],
      "merged_truncated": true, "cursor": 42}})"));
  std::vector<Change> batch;
  auto rows = job([](store::Connection& c) {
    return load_row_texts_for_keys(c, std::vector<records::RowKey>{{"sessions", "s0"}, {"sessions", "s1"}, {"sessions", "s2"}, {"sessions", "s3"}});
  });
  for (const auto& r : rows) {
    auto built = build_change_from_text(r, {});
    ASSERT_TRUE(built);
    batch.push_back(built->change);
  }
  const std::int64_t now = now_ms.load();
  ASSERT_TRUE(run(push_batch(*ctx, batch, counters, 1)));
  EXPECT_EQ(counters.pushed, 2u) << "index 7 is outside the request; a reason that is no text is ignored";
  EXPECT_TRUE(counters.pull_again);
  EXPECT_EQ(row("sessions", "s0")->premium_hash, batch[0].hash);
  EXPECT_EQ(refusal("sessions", "s1"), (Refused{"stale", now + 120'000, 1})) << "the last rejection of an index counts";
  EXPECT_EQ(refusal("sessions", "s2"), (Refused{"blob_missing", now, 1}));
  auto merged = row("sessions", "s3");
  EXPECT_EQ(merged->data.at("by").as_string(), "server") << "the server's row is applied, not marked";
  EXPECT_EQ(merged->premium_hash, records::wire_hash(merged->data));
  EXPECT_EQ(sync_value("premium_pull_seq"), 42) << "the cursor sent was still the stored one";

  // "blob_missing" comes back at once twice, then backs off.
  job([now](store::Connection& c) {
    return store::run_in_write_frame(c, [now](store::Connection& conn) {
      const Refusal r[] = {{"sessions", "s2", "blob_missing"}};
      if (auto a = refuse_row(conn, r, now); !a) return a;
      return refuse_row(conn, r, now);
    });
  });
  EXPECT_EQ(refusal("sessions", "s2"), (Refused{"blob_missing", now + 480'000, 3}));
}

// A pull that moved the cursor while a push was on its way keeps what it read: the push reply's
// cursor counts only while the stored cursor is still the one the push sent.
TEST_F(PushTest, ACursorMovedWhileThePushWasOnItsWayIsKept) {
  puts(1);
  set_sync_value("premium_pull_seq", 3);
  fake.post("scripts", parse(R"({"path": "/v1/premium-sync-push", "wait": "push", "json": {"cursor": 42}})"));
  auto rows = job([](store::Connection& c) { return load_row_texts_for_keys(c, std::vector<records::RowKey>{{"sessions", "s0"}}); });
  ASSERT_EQ(rows.size(), 1u);
  auto built = build_change_from_text(rows[0], {});
  ASSERT_TRUE(built);
  std::vector<Change> batch{built->change};
  auto pushed = std::async(std::launch::async, [&] { return run(push_batch(*ctx, batch, counters, 1)); });
  ASSERT_TRUE(fake.post("wait", parse(R"({"gate_waiting": {"gate": "push", "count": 1}, "timeout_ms": 30000})")).at("ok").as_bool());
  set_sync_value("premium_pull_seq", 20);
  fake.post("gates/push/open", json::object{});
  ASSERT_TRUE(pushed.get());
  EXPECT_EQ(counters.pushed, 1u);
  EXPECT_EQ(sync_value("premium_pull_seq"), 20) << "not the reply's 42";
}

TEST_F(PushTest, ALongTextTravelsAsOneBlobOnce) {
  const std::string text(100'000, 't');
  const std::string sha = records::sha256_hex(text);
  put("tutorMessages", "m1", json::object{{"id", "m1"}, {"text", text}, {"status", "done"}});
  ASSERT_TRUE(engine());
  EXPECT_EQ(fake.requests("/v1/premium-blobs-has").size(), 1u);
  EXPECT_EQ(fake.requests("/v1/premium-blobs-upload").size(), 1u);
  EXPECT_EQ(fake.requests("/v1/premium-blobs-confirm").size(), 1u);
  // Announced by its sha, its length in bytes and the type of a long text, then confirmed by its sha.
  EXPECT_EQ(std::string(fake.requests("/v1/premium-blobs-upload")[0].as_object().at("body").as_string()),
            R"({"sha256":")" + sha + R"(","size_bytes":100000,"content_type":"text/plain"})");
  EXPECT_EQ(std::string(fake.requests("/v1/premium-blobs-confirm")[0].as_object().at("body").as_string()),
            R"({"sha256":")" + sha + R"("})");
  EXPECT_EQ(records::blob_ref_sha(last_push_body().at("rows").as_array()[0].at("data").at("text")), sha);
  auto state = fake.get(std::string("sync/state?user_id=") + testing::kUser);
  EXPECT_EQ(state.at("blobs").as_array(), json::array{json::value(sha)});
  // The same text in another row: known, so nothing is asked or uploaded again.
  put("tutorMessages", "m2", json::object{{"id", "m2"}, {"text", text}, {"status", "done"}});
  ASSERT_TRUE(engine());
  EXPECT_EQ(fake.requests("/v1/premium-blobs-has").size(), 1u);
  EXPECT_EQ(pushed_sizes().size(), 2u);
  EXPECT_TRUE(row("tutorMessages", "m2")->premium_hash);
}

TEST_F(PushTest, UploadFailuresByTheirClass) {
  struct Case {
    const char* name;
    std::string script;  // the scripted replies, as a JSON list; "{put}" stands for the PUT path
    const char* error_code;  // an error of the push, or null
    const char* row_reason;  // the long-text row's refusal afterwards, or null when confirmed
    bool quota = false;
    std::size_t puts = 1;
    bool held = false;  // the backend holds the blob without saying so in its has reply
  };
  const Case cases[] = {
      {"exists", R"([{"path": "/v1/premium-blobs-has", "json": {"present": []}},
                     {"path": "/v1/premium-blobs-upload", "json": {"status": "exists"}}])", nullptr, nullptr, false, 0, true},
      {"put 403", R"([{"path": "{put}", "status": 403, "json": {}}])", nullptr, "blob_upload"},
      {"put 503", R"([{"path": "{put}", "status": 503, "json": {}}])", "blob_put_failed", nullptr},
      {"unsupported", R"([{"path": "/v1/premium-blobs-upload", "status": 400, "json": {"error": "unsupported_content_type"}}])",
       nullptr, "blob_upload", false, 0},
      {"confirm quota", R"([{"path": "/v1/premium-blobs-confirm", "status": 429, "json": {"error": "too_many_blobs"}}])",
       nullptr, "blob_upload", true},
      {"upload 429 other", R"([{"path": "/v1/premium-blobs-upload", "status": 429, "json": {"error": "slow_down"}}])",
       "slow_down", nullptr, false, 0},
      {"upload 400 other", R"([{"path": "/v1/premium-blobs-upload", "status": 400, "json": {"error": "bad_sha"}}])",
       "bad_sha", nullptr, false, 0},
      {"upload 409", R"([{"path": "/v1/premium-blobs-upload", "status": 409, "json": {"error": "busy"}}])", nullptr,
       "blob_upload", false, 0},
      {"put 500", R"([{"path": "{put}", "status": 500, "json": {}}])", "blob_put_failed", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text(70'000, static_cast<char>('a' + n));
    const std::string id = "m" + std::to_string(n++);
    const std::string sha = records::sha256_hex(text);
    std::string script = c.script;
    if (auto at = script.find("{put}"); at != std::string::npos) script.replace(at, 5, storage_put_path(sha));
    fake.control("DELETE", "requests");
    fake.post("scripts", parse(script));
    if (c.held) seed_blobs({text});
    put("tutorMessages", id, json::object{{"id", id}, {"text", text}});
    put("sessions", id, json::object{{"id", id}});
    RunCounters rc;
    auto r = run(engine_run(*ctx, rc));
    EXPECT_EQ(rc.blob_quota_hit, c.quota);
    EXPECT_EQ(fake.requests(storage_put_path(sha)).size(), c.puts);
    if (c.error_code) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().has_code(c.error_code)) << describe(r.error());
      EXPECT_FALSE(row("sessions", id)->premium_hash) << "nothing of the batch was sent";
      fake.control("DELETE", "scripts");
      ASSERT_TRUE(engine()) << "the next run sends it";
      continue;
    }
    ASSERT_TRUE(r) << describe(r.error());
    EXPECT_TRUE(row("sessions", id)->premium_hash) << "the other rows of the batch go out";
    if (c.row_reason) {
      EXPECT_EQ(refusal("tutorMessages", id).reason, c.row_reason);
    } else {
      EXPECT_TRUE(row("tutorMessages", id)->premium_hash);
    }
  }
  fake.post("scripts", parse(R"({"path": "/v1/premium-blobs-upload", "json": {"url": "http://127.0.0.1:1/x"}})"));
  put("tutorMessages", "plain", json::object{{"id", "plain"}, {"text", std::string(70'000, 'z')}});
  auto plain = engine();
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, EngineError::Kind::MalformedReply) << "an unencrypted upload address ends the push";
}

TEST_F(PushTest, PicturesGoUnderFilesAndUnreadableOnesComeBackLater) {
  picture("deck1/shown.png", "PNG-bytes-1");
  picture("deck1/lost.png", "PNG-bytes-2", false);
  put("flashcards", "c1", json::object{{"id", "c1"}, {"deckId", "deck1"}, {"front", "see deck1/shown.png"}});
  put("flashcards", "c2", json::object{{"id", "c2"}, {"deckId", "deck1"}, {"front", "deck1/lost.png and deck1/shown.png"}});
  ASSERT_TRUE(engine());
  const std::int64_t now = ctx->now();  // the engine's clock follows the backend's
  const json::array rows = last_push_body().at("rows").as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(json::write_json(rows[0].at("data").at("_files")),
            R"({"deck1/shown.png":{"$blob":")" + records::sha256_hex("PNG-bytes-1") + R"("}})");
  EXPECT_EQ(json::write_json(rows[1].at("data").at("_files")), json::write_json(rows[0].at("data").at("_files")))
      << "the unreadable picture is left out";
  const json::value upload = parse(fake.requests("/v1/premium-blobs-upload")[0].as_object().at("body").as_string());
  EXPECT_EQ(upload.at("content_type").as_string(), "image/png");
  EXPECT_EQ(upload.at("size_bytes").as_int64(), 11);
  EXPECT_EQ(refusal("flashcards", "c1"), (Refused{}));
  EXPECT_EQ(refusal("flashcards", "c2"), (Refused{"pictures_later", now + 60'000, 0}));
  EXPECT_EQ(job([](store::Connection& c) { return sync_counts(c); }).refused, 0u) << "pictures_later is not a refusal";
  // Due again later: it goes out again, now with the picture once it can be read.
  picture("deck1/lost.png", "PNG-bytes-2");
  job([](store::Connection& c) {
    return store::run_in_write_frame(c, [](store::Connection& conn) { return mark_pictures_later(conn, "flashcards", "c2", 0); });
  });
  ASSERT_TRUE(engine());
  const json::array again = last_push_body().at("rows").as_array();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].at("data").at("_files").as_object().size(), 2u);
  EXPECT_EQ(refusal("flashcards", "c2"), (Refused{}));

  // A picture that meets the blob quota: the card goes out without it and waits an hour.
  picture("deck1/third.png", "PNG-bytes-3");
  put("flashcards", "c3", json::object{{"id", "c3"}, {"deckId", "deck1"}, {"front", "deck1/third.png"}});
  fake.post("scripts", parse(R"({"path": "/v1/premium-blobs-confirm", "status": 429, "json": {"error": "quota_exceeded"}})"));
  RunCounters quota;
  ASSERT_TRUE(run(engine_run(*ctx, quota)));
  EXPECT_TRUE(quota.blob_quota_hit);
  EXPECT_FALSE(last_push_body().at("rows").as_array()[0].at("data").as_object().contains("_files"));
  EXPECT_EQ(refusal("flashcards", "c3"), (Refused{"pictures_later", ctx->now() + 3'600'000, 0}));

  // Pictures the backend refuses in their present form (too large, a type it does not take): the
  // card goes out without them and is not kept back for them.
  const char* refused[] = {R"({"path": "/v1/premium-blobs-upload", "status": 413, "json": {"error": "blob_too_large"}})",
                           R"({"path": "/v1/premium-blobs-upload", "status": 400, "json": {"error": "unsupported_content_type"}})"};
  int n = 4;
  for (const char* script : refused) {
    SCOPED_TRACE(script);
    const std::string path = "deck1/p" + std::to_string(n) + ".png";
    const std::string id = "c" + std::to_string(n);
    picture(path, "PNG-bytes-" + std::to_string(n++));
    put("flashcards", id, json::object{{"id", id}, {"deckId", "deck1"}, {"front", path}});
    fake.post("scripts", parse(script));
    ASSERT_TRUE(engine());
    EXPECT_FALSE(last_push_body().at("rows").as_array()[0].at("data").as_object().contains("_files"));
    EXPECT_EQ(refusal("flashcards", id), (Refused{}));
    EXPECT_TRUE(row("flashcards", id)->premium_hash);
  }

  // A picture whose stored bytes no longer hash to its recorded sha is not uploaded: the card goes
  // out without it and comes back for it later.
  picture("deck1/moved.png", "PNG-bytes-as-recorded");
  {
    std::lock_guard g(pictures_mu);
    pictures["deck/deck1/moved.png"] = "PNG-bytes-changed-since";
  }
  put("flashcards", "c9", json::object{{"id", "c9"}, {"deckId", "deck1"}, {"front", "deck1/moved.png"}});
  const std::size_t uploads = fake.requests("/v1/premium-blobs-upload").size();
  ASSERT_TRUE(engine());
  EXPECT_EQ(fake.requests("/v1/premium-blobs-upload").size(), uploads);
  EXPECT_FALSE(last_push_body().at("rows").as_array()[0].at("data").as_object().contains("_files"));
  EXPECT_EQ(refusal("flashcards", "c9"), (Refused{"pictures_later", ctx->now() + 60'000, 0}));
}

TEST_F(PushTest, HasChecksGoInChunksOf500) {
  // 1,200 pictures the backend already holds, over five cards: three has-checks, no upload.
  json::object seed;
  seed["user_id"] = testing::kUser;
  json::array b64;
  std::vector<std::string> fronts;
  for (int card = 0; card < 5; ++card) {
    std::string front;
    for (int i = 0; i < 240; ++i) {
      const std::string path = "deck1/c" + std::to_string(card) + "p" + std::to_string(i) + ".webp";
      const std::string bytes = "bytes of " + path;
      picture(path, bytes);
      front += path + " ";
      b64.emplace_back(base::base64_encode(bytes));
    }
    put("flashcards", "c" + std::to_string(card), json::object{{"id", "c"}, {"deckId", "deck1"}, {"front", front}});
    fronts.push_back(std::move(front));
  }
  seed["b64"] = std::move(b64);
  fake.post("sync/blobs", seed);
  ASSERT_TRUE(engine());
  std::vector<std::size_t> asked;
  for (const json::value& r : fake.requests("/v1/premium-blobs-has")) {
    asked.push_back(parse(r.as_object().at("body").as_string()).at("sha256s").as_array().size());
  }
  EXPECT_EQ(asked, (std::vector<std::size_t>{500, 500, 200}));
  EXPECT_TRUE(fake.requests("/v1/premium-blobs-upload").empty());
  EXPECT_EQ(counters.pushed, 5u);

  // Every sha the backend named is known from now on: a card changed again asks about none of its
  // 240 pictures and goes out with them all.
  const std::int64_t known = job([](store::Connection& c) -> store::StoreResult<std::int64_t> {
    auto stmt = c.prepare_cached("SELECT count(*) FROM premium_known_blobs");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto s = (*stmt)->step_row(); !s) return std::unexpected(s.error());
    return (*stmt)->column_int64(0);
  });
  EXPECT_EQ(known, 1200);
  put("flashcards", "c0", json::object{{"id", "c"}, {"deckId", "deck1"}, {"front", fronts[0]}, {"back", "again"}});
  ASSERT_TRUE(engine());
  EXPECT_EQ(fake.requests("/v1/premium-blobs-has").size(), 3u);
  EXPECT_TRUE(fake.requests("/v1/premium-blobs-upload").empty());
  EXPECT_EQ(pushed_sizes(), (std::vector<std::size_t>{5, 1}));
  EXPECT_EQ(last_push_body().at("rows").as_array()[0].at("data").at("_files").as_object().size(), 240u);
}

// The signed upload's own headers travel on the PUT, all but a length of its own (in whatever case
// the reply spells it): the PUT's length is always its body's.
TEST_F(PushTest, ThePutCarriesTheUploadReplysHeadersButNeverItsLength) {
  int n = 0;
  for (const char* length_name : {"Content-Length", "content-length", "CONTENT-LENGTH"}) {
    SCOPED_TRACE(length_name);
    const std::string text(70'000, static_cast<char>('k' + n));
    const std::string id = "h" + std::to_string(n++);
    const std::string sha = records::sha256_hex(text);
    // A real signed address for the blob, taken from the backend ahead of the push; the push's own
    // upload request then gets it back with extra headers.
    json::object ask{{"sha256", sha}, {"size_bytes", 70'000}, {"content_type", "text/plain"}};
    auto signed_reply = run(engine_post(ctx->client, account::api::kPremiumBlobsUpload, json::value(std::move(ask))));
    ASSERT_TRUE(signed_reply) << describe(signed_reply.error());
    json::object headers;
    headers[length_name] = "5";
    headers["x-upsert"] = "true";
    headers["x-attempt"] = 2;  // not a string: left out
    headers["content-type"] = "text/plain";
    json::object reply{{"url", signed_reply->at("url")}, {"headers", std::move(headers)}};
    fake.post("scripts", json::object{{"path", "/v1/premium-blobs-upload"}, {"json", std::move(reply)}});
    fake.control("DELETE", "requests");
    put("tutorMessages", id, json::object{{"id", id}, {"text", text}});
    ASSERT_TRUE(engine());
    const json::array sent = fake.requests(storage_put_path(sha));
    ASSERT_EQ(sent.size(), 1u);
    std::multimap<std::string, std::string> got;  // lower-case name -> value
    for (const json::value& h : sent[0].as_object().at("headers").as_array()) {
      std::string name(h.as_array()[0].as_string());
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      got.emplace(std::move(name), std::string(h.as_array()[1].as_string()));
    }
    auto values = [&](const std::string& name) {
      std::vector<std::string> out;
      for (auto [it, end] = got.equal_range(name); it != end; ++it) out.push_back(it->second);
      return out;
    };
    EXPECT_EQ(values("content-length"), (std::vector<std::string>{"70000"}));
    EXPECT_EQ(values("x-upsert"), (std::vector<std::string>{"true"}));
    EXPECT_EQ(values("content-type"), (std::vector<std::string>{"text/plain"}));
    EXPECT_TRUE(values("x-attempt").empty());
    EXPECT_TRUE(values("authorization").empty() && values("x-vexa-device").empty()) << "the address grants the upload";
    EXPECT_TRUE(row("tutorMessages", id)->premium_hash) << "the stored bytes hash to the sha";
  }
}

TEST_F(PushTest, DryRunCountsAndEpochZeroDoesNothing) {
  puts(3);
  put("bookmarks", "big", json::object{{"questionId", "big"}, {"a", std::string(65'000, 'a')}, {"b", std::string(65'000, 'b')},
                                       {"c", std::string(65'000, 'c')}, {"d", std::string(65'000, 'd')}, {"e", std::string(65'000, 'e')}});
  ctx->push_mode = PushMode::dry_run;
  ASSERT_TRUE(engine());
  EXPECT_EQ(counters.would_push, 4u) << "three changed rows and the too-large one";
  EXPECT_TRUE(pushed_sizes().empty());
  EXPECT_EQ(refusal("bookmarks", "big"), (Refused{}));
  EXPECT_EQ(sync_value("premium_pushed_seq"), 0);
  EXPECT_EQ(sync_value("premium_baseline"), 0);

  ctx->push_mode = PushMode::normal;
  RunCounters none;
  auto phase = run(push_phase(*ctx, none, 0));
  ASSERT_TRUE(phase);
  EXPECT_FALSE(phase->ran);
  ASSERT_TRUE(engine());
  EXPECT_EQ(refusal("bookmarks", "big"), (Refused{"too_large", std::nullopt, 1}));
  EXPECT_EQ(pushed_sizes(), (std::vector<std::size_t>{3}));
}

// A push after a pull that failed before any page of its run read the backend's time never
// repairs with a time an earlier run read (this computer's clock may have been set since): it
// sends fresh edits with their stamps as they are, holds back (unsent, its window kept) a row
// stamped ahead of the backend's time as last read and carried on the monotonic clock, and sends
// nothing while no time was ever read. A run whose pull reads the time repairs what was held.
TEST_F(PushTest, APushAfterAFailedPullStampsByNoClockItsRunDidNotRead) {
  const std::int64_t t = 1'714'557'600'000;  // 2024-05-01T10:00:00Z
  const std::int64_t day = 86'400'000;
  std::atomic<std::int64_t> steady{0};
  ctx->steady_now = [&steady] { return steady.load(); };
  auto fail_pull = [this] {
    fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "status": 500, "json": {"error": "boom"}})"));
  };
  auto page = [this](const std::string& server_time, bool more) {
    fake.post("scripts", parse(R"({"path": "/v1/premium-sync-pull", "json": {"epoch": 1, "rows": [], "cursor": 0,
        "has_more": )" + std::string(more ? "true" : "false") + R"(, "server_time": ")" + server_time + "\"}}"));
  };
  auto session = [this](const char* id, std::int64_t at) { put("sessions", id, json::object{{"id", id}, {"updatedAt", at}}); };
  auto stamp = [this](const char* id) { return row("sessions", id)->data.at("updatedAt").as_int64(); };
  // (id, updatedAt) of each row of the last push request.
  auto last_pushed = [this] {
    std::vector<std::pair<std::string, std::int64_t>> out;
    const json::value body = last_push_body();
    for (const json::value& r : body.at("rows").as_array()) {
      out.emplace_back(r.at("id").as_string(), r.at("data").at("updatedAt").as_int64());
    }
    return out;
  };
  using Pushed = std::vector<std::pair<std::string, std::int64_t>>;

  // No server time read since the program started: nothing goes out.
  now_ms = t;
  session("fresh", t);
  fail_pull();
  auto failed = engine();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(EngineError::Kind::Http)) << "the run ends with the pull's error";
  EXPECT_TRUE(pushed_sizes().empty());

  // An earlier run read the backend's time; 70 s later this computer's clock has been set back a
  // day. A fresh edit follows a stored stamp, so it is stamped after the time read (but not after
  // the backend's time now); another row was written by a clock a day ahead.
  ctx->clock->learn(t, t, 0);
  steady = 70'000;
  now_ms = t - day + 70'000;
  session("edit", t + 65'000);
  session("ahead", t + day);
  fail_pull();
  ASSERT_FALSE(engine());
  EXPECT_EQ(last_pushed(), (Pushed{{"edit", t + 65'000}, {"fresh", t}})) << "sent as stamped, not moved to yesterday";
  EXPECT_EQ(stamp("edit"), t + 65'000);
  EXPECT_EQ(stamp("ahead"), t + day) << "held back as it is";
  EXPECT_EQ(sync_value("premium_pushed_seq"), 0) << "the held row's window is collected again";
  EXPECT_EQ(sync_value("premium_baseline"), 0);

  // A run whose pull reads the time repairs the held row and sends it; the others are confirmed.
  steady = 80'000;
  now_ms = t - day + 80'000;
  page("2024-05-01T10:01:20Z", false);
  ASSERT_TRUE(engine());
  EXPECT_EQ(last_pushed(), (Pushed{{"ahead", t + 80'000}}));
  EXPECT_EQ(sync_value("premium_pushed_seq"), row("sessions", "ahead")->local_seq);
  EXPECT_EQ(sync_value("premium_baseline"), 1);

  // A page of the run read the time before a later page failed: the repair runs with that time.
  steady = 90'000;
  now_ms = t - day + 90'000;
  session("later", t + day);
  page("2024-05-01T10:01:30Z", true);
  fail_pull();
  ASSERT_FALSE(engine());
  EXPECT_EQ(last_pushed(), (Pushed{{"later", t + 90'000}}));
  EXPECT_EQ(sync_value("premium_pushed_seq"), row("sessions", "later")->local_seq);
}

}  // namespace
}  // namespace vexa::sync
