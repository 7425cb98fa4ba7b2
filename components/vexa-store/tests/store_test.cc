// The store thread and its job protocol: opening, the job frame, lifetime and Gone, key handling.
#include "vexa/store/store.h"

#include "store_test_support.h"
#include "vexa/store/integrity_check.h"
#include "vexa/store/row_store.h"
#include "vexa/store/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <pthread.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <new>

namespace vexa::store {
namespace {

using testing::TempDir;
using testing::test_key;

class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(testing::wait_for_store_threads_to_end()); }

  std::filesystem::path db_path() const { return dir_.path() / "accounts" / "u1" / "vexa.db"; }
  StoreHandle open(StoreOptions options = {}) {
    auto handle = open_store(db_path(), key_, options);
    EXPECT_TRUE(handle) << describe(handle.error());
    return *handle;
  }

  TempDir dir_;
  std::array<std::uint8_t, 32> key_ = test_key(1);
};

TEST_F(StoreTest, OpensIntoNewFolderAndRunsJobsOnTheStoreThread) {
  StoreHandle store = open();
  EXPECT_EQ(store.path(), db_path());
  auto seen = run_store_job(store, [](Connection& c) -> StoreResult<std::pair<std::string, std::int64_t>> {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    auto version = read_user_version(c);
    if (!version) return std::unexpected(version.error());
    return std::pair{std::string(name), *version};
  });
  ASSERT_STORE_OK(seen);
  EXPECT_EQ(seen->first, "vexa-store");
  EXPECT_EQ(seen->second, kSchemaVersion);
}

TEST_F(StoreTest, LogIsCopiedBackWhileIdleNotInsideBackToBackCommits) {
  StoreHandle store = open();
  auto frames_after = [&](int rows) -> StoreResult<int> {
    auto written = run_write_job(store, [rows](Connection& c) -> StoreResult<int> {
      if (auto made = c.exec("CREATE TABLE IF NOT EXISTS t(v BLOB)"); !made) {
        return std::unexpected(made.error());
      }
      auto insert = c.prepare("INSERT INTO t(v) VALUES (zeroblob(3000))");
      if (!insert) return std::unexpected(insert.error());
      for (int i = 0; i < rows; ++i) {
        if (auto ran = insert->run(); !ran) return std::unexpected(ran.error());
        if (auto reset = insert->reset(); !reset) return std::unexpected(reset.error());
      }
      return 0;
    });
    if (!written) return written;
    return run_store_job(store, [](Connection& c) -> StoreResult<int> { return c.wal_frames(); });
  };
  // Jobs with no pause between them leave the log to grow (up to the commit-time limit)...
  auto grown = frames_after(200);
  ASSERT_STORE_OK(grown);
  auto grown_more = frames_after(200);
  ASSERT_STORE_OK(grown_more);
  EXPECT_GT(*grown_more, *grown);
  // ...and a pause lets the store thread copy it back, so the next writer starts it over.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto restarted = frames_after(1);
  ASSERT_STORE_OK(restarted);
  EXPECT_LT(*restarted, 10);
}

// The database holds decrypted nothing, but its folders and files are still the user's alone:
// folders 0700 and files 0600 whatever the umask (an older file is tightened on open), and no
// shared-memory index beside the database (it would hold checksums of plaintext pages).
TEST_F(StoreTest, FilesAreTheOwnersAloneAndNoIndexIsShared) {
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  const mode_t old_umask = ::umask(0);
  {
    StoreHandle store = open();
    auto written = run_write_job(store, [](Connection& c) { return put_row(c, "sessions", "a", vexa::json::object{{"n", 1}}); });
    ASSERT_STORE_OK(written);
    EXPECT_EQ(mode(dir_.path() / "accounts"), 0700u);
    EXPECT_EQ(mode(db_path().parent_path()), 0700u);
    EXPECT_EQ(mode(db_path()), 0600u);
    EXPECT_EQ(mode(db_path().string() + "-wal"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(db_path().string() + "-shm"));
  }
  ASSERT_TRUE(testing::wait_for_store_threads_to_end());
  // A database and folder left by an earlier version with wider modes and a stale index.
  ASSERT_EQ(::chmod(db_path().c_str(), 0644), 0);
  ASSERT_EQ(::chmod(db_path().parent_path().c_str(), 0755), 0);
  std::ofstream(db_path().string() + "-shm") << std::string(32768, '\0');
  {
    StoreHandle store = open();
    EXPECT_EQ(mode(db_path()), 0600u);
    EXPECT_EQ(mode(db_path().parent_path()), 0700u);
    EXPECT_FALSE(std::filesystem::exists(db_path().string() + "-shm"));
  }
  ::umask(old_umask);
}

// Shutdown: a process that lets go of its store and exits still runs every queued job and closes
// the database first (so the log is copied back), within a bounded wait.
TEST_F(StoreTest, ExitWaitsForQueuedJobsAndTheClose) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      auto store = open_store(db_path(), key_);
      if (!store) _exit(2);
      auto pad = std::make_shared<const std::string>(2000, 'x');
      for (std::int64_t i = 1; i <= 200; ++i) {
        bool queued = store->submit([i, pad](Connection& c) {
          (void)run_in_write_frame(c, [&](Connection& conn) {
            return put_row(conn, "sessions", std::to_string(i), vexa::json::object{{"n", i}, {"pad", *pad}});
          });
        });
        if (!queued) _exit(3);
      }
    }  // the last handle goes
    std::exit(0);  // static destructors and exit handlers run as in a program's normal end
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(db_path().string() + "-wal")) << "the database was not closed";

  StoreHandle store = open();
  auto count = run_store_job(store, [](Connection& c) -> StoreResult<std::int64_t> {
    auto statement = c.prepare("SELECT count(*) FROM rows WHERE kind = 'sessions'");
    if (!statement) return std::unexpected(statement.error());
    if (auto row = statement->step_row(); !row) return std::unexpected(row.error());
    return statement->column_int64(0);
  });
  ASSERT_STORE_OK(count);
  EXPECT_EQ(*count, 200);
}

TEST_F(StoreTest, OpenFailuresAreSqlErrors) {
  // A parent that is a file cannot become a folder; a path with a NUL cannot be opened.
  std::ofstream(dir_.path() / "file") << "x";
  auto under_file = open_store(dir_.path() / "file" / "vexa.db", key_);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind, StoreError::Kind::Sql);
  EXPECT_NE(under_file.error().message.find("database folder"), std::string::npos);

  auto with_nul = open_store(dir_.path() / std::string("a\0b", 3), key_);
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().kind, StoreError::Kind::Sql);
}

TEST_F(StoreTest, FailedWriteJobLeavesNothing) {
  StoreHandle store = open();
  auto failed = run_write_job(store, [](Connection& c) -> StoreResult<void> {
    if (auto put = put_row(c, "bookmarks", "q1", vexa::json::object{{"on", true}}); !put) {
      return std::unexpected(put.error());
    }
    if (auto set = set_device_setting(c, "activeExamId", "e1"); !set) return set;
    return std::unexpected(StoreError::conversion("work failed"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "work failed");

  // A failing statement inside the frame is rolled back the same way.
  auto bad_sql = run_write_job(store, [](Connection& c) -> StoreResult<void> {
    if (auto set = set_device_setting(c, "k", "v"); !set) return set;
    return c.exec("INSERT INTO no_such_table VALUES (1)");
  });
  ASSERT_FALSE(bad_sql);
  EXPECT_EQ(bad_sql.error().kind, StoreError::Kind::Sql);
  EXPECT_EQ(bad_sql.error().code, 1);  // SQLITE_ERROR

  // A COMMIT that fails is the job's result, never a success, and its work is gone.
  auto refused = run_write_job(store, [](Connection& c) -> StoreResult<void> {
    sqlite3_commit_hook(c.raw(), [](void*) { return 1; }, nullptr);
    return set_device_setting(c, "activeExamId", "e3");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreError::Kind::Sql);
  EXPECT_EQ(refused.error().extended_code, SQLITE_CONSTRAINT_COMMITHOOK);

  auto after = run_store_job(store, [](Connection& c) -> StoreResult<bool> {
    sqlite3_commit_hook(c.raw(), nullptr, nullptr);
    auto row = get_row(c, "bookmarks", "q1");
    auto seq = get_sync_value(c, "local_seq");
    auto setting = get_device_setting(c, "activeExamId");
    auto other = get_device_setting(c, "k");
    if (!row || !seq || !setting || !other) return std::unexpected(StoreError::conversion("read"));
    return !*row && !*seq && !*setting && !*other && !c.in_transaction();
  });
  ASSERT_STORE_OK(after);
  EXPECT_TRUE(*after);
}

TEST_F(StoreTest, JobsQueuedBeforeTheLastHandleDropsStillRun) {
  std::optional<StoreHandle> store = open();
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> ran{0};
  std::vector<int> order;
  // The first job holds the thread so that the others queue up behind it.
  ASSERT_TRUE(store->submit([opened](Connection&) { opened.wait(); }));
  StoreHandle clone = *store;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clone.submit([&, i](Connection& c) {
      order.push_back(i);
      ASSERT_TRUE(set_sync_value(c, "n", i));
      ++ran;
    }));
  }
  store.reset();
  { StoreHandle last = std::move(clone); }  // the last handle is gone; the queue is not
  EXPECT_EQ(testing::store_threads_running(), 1);
  gate.set_value();
  ASSERT_TRUE(testing::wait_for_store_threads_to_end());
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(StoreTest, JobCannotWaitForItsOwnStore) {
  StoreHandle store = open();
  auto nested = run_store_job(store, [&](Connection&) {
    return run_store_job(store, [](Connection&) -> StoreResult<int> { return 1; });
  });
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind, StoreError::Kind::Sql);
  // The store still serves jobs afterwards.
  EXPECT_STORE_OK(run_store_job(store, [](Connection&) -> StoreResult<int> { return 2; }));
}

TEST_F(StoreTest, JobQueuedAfterTheThreadEndedIsGone) {
  StoreHandle store = open();
  // A job that throws ends the store thread; its caller gets no reply.
  auto thrown = run_store_job(store, [](Connection& c) -> StoreResult<int> {
    (void)c.exec("BEGIN IMMEDIATE");
    (void)set_device_setting(c, "half", "written");
    throw std::runtime_error("fault inside a job");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, StoreError::Kind::Gone);
  ASSERT_TRUE(testing::wait_for_store_threads_to_end());

  bool ran = false;
  auto later = run_store_job(store, [&](Connection&) -> StoreResult<int> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, StoreError::Kind::Gone);
  EXPECT_FALSE(ran);

  // The thrown job's open transaction was rolled back before the connection closed.
  StoreHandle reopened = open();
  auto setting = run_store_job(reopened, [](Connection& c) { return get_device_setting(c, "half"); });
  ASSERT_STORE_OK(setting);
  EXPECT_FALSE(*setting);
}

TEST_F(StoreTest, SeedFixesTheGeneratorAndTheOsSeedsItOtherwise) {
  auto draw = [](const StoreHandle& store) {
    return run_store_job(store, [](Connection& c) -> StoreResult<std::uint64_t> { return c.rng()(); });
  };
  std::uint64_t seeded_a, seeded_b;
  {
    StoreHandle store = open({.seed = 42});
    seeded_a = draw(store).value();
  }
  {
    StoreHandle store = open({.seed = 42});
    seeded_b = draw(store).value();
    EXPECT_EQ(seeded_a, seeded_b);
    EXPECT_EQ(seeded_a, std::mt19937_64(42)());
  }
  // Two stores at once (a database has one store at a time: each holds its file's lock).
  StoreHandle first = open();
  auto second = open_store(dir_.path() / "other" / "vexa.db", key_);
  ASSERT_STORE_OK(second);
  EXPECT_NE(draw(first).value(), draw(*second).value());
}

TEST_F(StoreTest, DifferentKeyIsWrongKeyAndLeavesTheFileAsItWas) {
  {
    StoreHandle store = open();
    ASSERT_STORE_OK(run_write_job(store, [](Connection& c) -> StoreResult<void> {
      return set_device_setting(c, "activeExamId", "exam-secret-text");
    }));
  }
  ASSERT_TRUE(testing::wait_for_store_threads_to_end());
  auto before = testing::file_bytes(db_path());
  ASSERT_FALSE(before.empty());

  auto wrong = open_store(db_path(), test_key(2));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, StoreError::Kind::WrongKey);
  ASSERT_TRUE(testing::wait_for_store_threads_to_end());
  EXPECT_EQ(testing::file_bytes(db_path()), before);

  // The right key still opens it.
  StoreHandle again = open();
  auto value = run_store_job(again, [](Connection& c) { return get_device_setting(c, "activeExamId"); });
  ASSERT_STORE_OK(value);
  EXPECT_EQ(*value, "exam-secret-text");
}

TEST_F(StoreTest, KillDuringAStreamOfJobsKeepsEveryCommittedJob) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Commits one row per job (large enough to spill into overflow pages and checkpoints) and
    // reports each committed number.
    close(pipe_fds[0]);
    auto store = open_store(db_path(), key_);
    if (!store) _exit(2);
    const std::string pad(3000, 'x');
    for (std::int64_t i = 1;; ++i) {
      auto done = run_write_job(*store, [&](Connection& c) {
        return put_row(c, "sessions", std::to_string(i), vexa::json::object{{"n", i}, {"pad", pad}});
      });
      if (!done || write(pipe_fds[1], &i, sizeof i) != sizeof i) _exit(3);
    }
  }
  close(pipe_fds[1]);
  std::int64_t last = 0, n = 0;
  while (last < 600 && read(pipe_fds[0], &n, sizeof n) == sizeof n) last = n;
  kill(child, SIGKILL);
  while (read(pipe_fds[0], &n, sizeof n) == sizeof n) last = n;  // committed before the kill
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended early with " << WEXITSTATUS(status);
  ASSERT_GE(last, 600);

  StoreHandle store = open();
  auto check = run_store_job(store, [](Connection& c) -> StoreResult<std::pair<std::string, std::int64_t>> {
    auto verdict = integrity_check(c);
    if (!verdict) return std::unexpected(verdict.error());
    auto count = c.prepare("SELECT count(*) FROM rows WHERE local_seq = CAST(id AS INTEGER)");
    if (!count) return std::unexpected(count.error());
    if (auto row = count->step_row(); !row) return std::unexpected(row.error());
    return std::pair{*verdict, count->column_int64(0).value()};
  });
  ASSERT_STORE_OK(check);
  EXPECT_EQ(check->first, "ok");
  EXPECT_GE(check->second, last);
  auto counter = run_store_job(store, [](Connection& c) { return get_sync_value(c, "local_seq"); });
  ASSERT_STORE_OK(counter);
  EXPECT_EQ(counter->value_or(0), check->second);
}

TEST_F(StoreTest, UnencryptedStoreIsPlainSqlite) {
  StoreHandle store = open({.unencrypted = true});
  ASSERT_STORE_OK(run_write_job(store, [](Connection& c) -> StoreResult<void> {
    return set_device_setting(c, "k", "v");
  }));
  auto header = run_store_job(store, [](Connection&) -> StoreResult<int> { return 0; });
  ASSERT_STORE_OK(header);
  auto bytes = testing::file_bytes(db_path());
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_EQ(std::string(bytes.data(), 15), "SQLite format 3");
}

TEST(ConnectionTest, StatementsReportMisuseAndCachedOnesComeBackClean) {
  TempDir dir;
  auto c = Connection::open(dir.path() / "c.db", test_key(5), {});
  ASSERT_STORE_OK(c);
  ASSERT_STORE_OK(c->exec("CREATE TABLE t(k TEXT PRIMARY KEY, v INTEGER); INSERT INTO t VALUES ('a', 1);"));
  {
    auto s = c->prepare("SELECT v FROM t WHERE k = ?1");
    ASSERT_STORE_OK(s);
    EXPECT_FALSE(s->bind_all(std::string_view("a"), std::int64_t{2}));  // one parameter, two given
    ASSERT_STORE_OK(s->bind_all(std::string_view("zz")));
    auto none = s->step_row();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "query returned no rows");
    ASSERT_STORE_OK(s->reset());
    ASSERT_STORE_OK(s->bind_all(std::string_view("a")));
    ASSERT_STORE_OK(s->step_row());
    EXPECT_FALSE(s->column_text(0));  // an integer is not text
    EXPECT_EQ(s->column_int64(0).value(), 1);
  }
  auto read = [&](std::string_view key) -> std::optional<std::int64_t> {
    auto s = c->prepare_cached("SELECT v FROM t WHERE k = ?1");
    EXPECT_TRUE(s);
    if (!(*s)->bind_all(key)) return std::nullopt;
    auto row = (*s)->step();
    if (!row || !*row) return std::nullopt;
    return (*s)->column_int64(0).value();
  };
  {
    // A lease still out: the same text is prepared afresh rather than shared.
    auto held = c->prepare_cached("SELECT v FROM t WHERE k = ?1");
    ASSERT_STORE_OK(held);
    ASSERT_STORE_OK((*held)->bind_all(std::string_view("a")));
    ASSERT_TRUE((*held)->step().value());
    EXPECT_EQ(read("a"), 1);
  }
  // Released leases are reset (a statement left mid-row sees later writes) and unbound (the
  // parameter reads as NULL again).
  ASSERT_STORE_OK(c->exec("BEGIN IMMEDIATE; UPDATE t SET v = 5; COMMIT;"));
  EXPECT_EQ(read("a"), 5);
  {
    auto s = c->prepare_cached("SELECT v FROM t WHERE k = ?1");
    ASSERT_STORE_OK(s);
    EXPECT_FALSE((*s)->step().value());
  }
  // A schema change after caching is picked up.
  ASSERT_STORE_OK(c->exec("ALTER TABLE t ADD COLUMN w TEXT; INSERT INTO t VALUES ('b', 7, 'x');"));
  EXPECT_EQ(read("b"), 7);
}

TEST(ConnectionTest, LongTextsAreBoundWholeAndReadWithoutACopyPerFunction) {
  TempDir dir;
  auto c = Connection::open(dir.path() / "c.db", test_key(5), {});
  ASSERT_STORE_OK(c);
  // Six json_extract calls over the bound text, as a row's expression index runs them.
  ASSERT_STORE_OK(c->exec(
      "CREATE TABLE t(k TEXT PRIMARY KEY, v TEXT);"
      "CREATE INDEX t_times ON t(max(coalesce(json_extract(v, '$.a'), 0), coalesce(json_extract(v, '$.b'), 0), "
      "coalesce(json_extract(v, '$.c'), 0), coalesce(json_extract(v, '$.d'), 0), coalesce(json_extract(v, '$.e'), 0), "
      "coalesce(json_extract(v, '$.f'), 0))) WHERE k <> 'plain';"));
  const auto json_of = [](std::size_t length) {
    std::string text = R"({"a":1,"n":")";
    text.append(length - text.size() - 2, 'n');
    return text + "\"}";
  };
  const std::string long_text = json_of(1u << 20);
  // A view that ends inside a longer buffer: only its own bytes are bound.
  const std::string padded = json_of(5000) + "tail";
  const std::string with_nul = std::string(5000, 'x') + '\0' + "after";
  struct Case {
    std::string key;
    std::string_view text;
  };
  const std::string short_text = json_of(4095);
  const std::string at_length = json_of(4096);
  const Case cases[] = {{"short", short_text},
                        {"at-length", at_length},
                        {"long", long_text},
                        {"view", std::string_view(padded).substr(0, padded.size() - 4)},
                        {"plain", with_nul}};
  for (const Case& k : cases) {
    const std::int64_t before = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    auto insert = c->prepare("INSERT INTO t VALUES (?1, ?2)");
    ASSERT_STORE_OK(insert);
    ASSERT_STORE_OK(insert->bind_all(std::string_view(k.key), k.text));
    ASSERT_STORE_OK(insert->run());
    // About four times the text (as bound, in the record, in the pages, one parse); with a copy
    // per function it was ten.
    if (k.key == "long") {
      EXPECT_LT(sqlite3_memory_highwater(0) - before, 6 * static_cast<std::int64_t>(k.text.size()));
    }
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    auto read = c->prepare("SELECT v, length(CAST(v AS BLOB)), iif(k = 'plain', 0, json_extract(v, '$.a')) FROM t WHERE k = ?1");
    ASSERT_STORE_OK(read);
    ASSERT_STORE_OK(read->bind_all(std::string_view(k.key)));
    ASSERT_STORE_OK(read->step_row());
    EXPECT_EQ(read->column_int64(1).value(), static_cast<std::int64_t>(k.text.size()));
    if (k.key != "plain") {
      EXPECT_EQ(read->column_text(0).value(), k.text);
      EXPECT_EQ(read->column_int64(2).value(), 1);
    }
  }
  // A failed bind of a long text frees what was handed over (the sanitizer builds watch this).
  auto insert = c->prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_STORE_OK(insert);
  EXPECT_FALSE(insert->bind(3, std::string_view(long_text)));
}

TEST(ConnectionTest, BorrowedTextsAreWrittenWithoutACopyAndReleasedWithTheLease) {
  TempDir dir;
  auto c = Connection::open(dir.path() / "c.db", test_key(5), {});
  ASSERT_STORE_OK(c);
  ASSERT_STORE_OK(c->exec(
      "CREATE TABLE t(k TEXT PRIMARY KEY, v TEXT, a INTEGER GENERATED ALWAYS AS (iif(k = 'plain', 0, json_extract(v, '$.a'))));"
      "CREATE INDEX t_a ON t(a);"));
  constexpr const char* kInsert = "INSERT INTO t(k, v) VALUES (?1, ?2)";
  const std::string long_text = R"({"a":1,"n":")" + std::string(1u << 20, 'n') + "\"}";
  const std::string with_nul = std::string(5000, 'x') + '\0' + "after";
  const std::string short_text = R"({"a":1})";
  struct Case {
    std::string_view key;
    const std::string& bound;
  };
  for (const auto& [key, bound] : {Case{"long", long_text}, Case{"short", short_text}, Case{"plain", with_nul}}) {
    SCOPED_TRACE(key);
    const std::int64_t before = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    {
      auto insert = c->prepare_cached(kInsert);
      ASSERT_STORE_OK(insert);
      ASSERT_STORE_OK((*insert)->bind(1, key));
      ASSERT_STORE_OK((*insert)->bind_borrowed(2, bound));
      ASSERT_STORE_OK((*insert)->run());
    }
    // The record, its pages and one parse: the bound text itself is not copied.
    if (key == "long") EXPECT_LT(sqlite3_memory_highwater(0) - before, 7 * static_cast<std::int64_t>(bound.size()) / 2);
    auto read = c->prepare("SELECT v, length(CAST(v AS BLOB)) FROM t WHERE k = ?1");
    ASSERT_STORE_OK(read);
    ASSERT_STORE_OK(read->bind_all(key));
    ASSERT_STORE_OK(read->step_row());
    EXPECT_EQ(read->column_int64(1).value(), static_cast<std::int64_t>(bound.size()));
    if (key != "plain") EXPECT_EQ(read->column_text(0).value(), bound);
  }
  // A released lease lets go of what it borrowed: the next lease of the statement binds NULL
  // where nothing is bound again (the address sanitizer build catches a read of a freed text).
  {
    std::string gone = long_text;
    auto insert = c->prepare_cached(kInsert);
    ASSERT_STORE_OK(insert);
    ASSERT_STORE_OK((*insert)->bind_borrowed(2, gone));
  }
  auto insert = c->prepare_cached(kInsert);
  ASSERT_STORE_OK(insert);
  ASSERT_STORE_OK((*insert)->bind(1, std::string_view("after-release")));
  ASSERT_STORE_OK((*insert)->run());
  auto read = c->prepare("SELECT v IS NULL FROM t WHERE k = 'after-release'");
  ASSERT_STORE_OK(read);
  ASSERT_STORE_OK(read->step_row());
  EXPECT_EQ(read->column_int64(0).value(), 1);
}

TEST(KeyStatementTest, HoldsTheRawKeyPragmaAndIsZeroedWhenReleased) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  key[31] = 0xfe;
  alignas(KeyStatement) unsigned char storage[sizeof(KeyStatement)];
  auto* statement = new (storage) KeyStatement(key);
  EXPECT_EQ(statement->text(),
            "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f"
            "101112131415161718191a1b1c1d1efe'\";");
  EXPECT_EQ(std::strlen(statement->c_str()), statement->text().size());
  statement->~KeyStatement();
  // Every byte of the object (the whole text buffer and its length) is zero after release.
  for (std::size_t i = 0; i < sizeof storage; ++i) ASSERT_EQ(storage[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace vexa::store
