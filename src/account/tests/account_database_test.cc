/*
 * Exercises the opening and quarantining of account databases on real files, with a real secret
 * store in a temporary folder. Most tests follow one path: open a database, release it, wait for
 * its store thread to finish, change the key or the files, then open again and look at what was
 * set aside and what the new database holds. The wait matters because a thread that is still
 * closing could alter the files under test. A marker row tells an old database from a fresh one,
 * and a listing of the folder shows whether a refused opening left anything behind.
 */
#include "vexa/app_account/account_database.h"

#include "vexa/base/json.h"
#include "vexa/store/row_store.h"
#include "vexa/store/schema.h"
#include "vexa/base/ids.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <string>

namespace vexa::app_account {
namespace {
namespace fs = std::filesystem;
using store::StoreError;

// Has to be a UUID text, or open_account_store answers "gone" before it touches key or file.
// Several of the bad ids further down are made from it by a small change.
constexpr std::string_view kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A macro, so that a failure returns from the test body itself. The message is built only on
// failure, so error() is not asked of a result that holds a value.
#define ASSERT_OPEN(result) ASSERT_TRUE(result) << store::describe((result).error())

// A file that cannot be opened reads as an empty string; binary mode keeps the bytes comparable.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every path under `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.insert(entry.path().lexically_relative(root).string());
  }
  return paths;
}

// The set is sorted, so a quarantined database comes before its own "-wal" file; tests rely on
// this when they take the first name as the stem.
std::set<std::string> unreadable_files(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".unreadable-") != std::string::npos) names.insert(name);
  }
  return names;
}

// The store thread closes its connection after the last handle is released; tests that look at
// the files afterwards wait for that.
void wait_for_store_threads() {
  // Waits at most about 5 s (500 rounds of 10 ms) and then returns without failing the test.
  for (int i = 0; i < 500; ++i) {
    bool running = false;
    // Linux lists each thread of the process here, with its name in "comm"; the store's threads
    // are recognised by that name alone.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "vexa-store") running = true;
    }
    if (!running) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Gives each test its own data folder and a secret store inside it. The handles a test opens are
// local to its body, so they are released before TearDown runs.
class AccountDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart test processes that run at the same time; a
    // folder left by an earlier run under the same name is cleared first.
    data_ = fs::temp_directory_path() / ("vexa-account-db-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_);
    fs::create_directories(data_);
    // A fixed master key is handed straight to the secret store, so no credential store is needed.
    std::array<std::uint8_t, 32> master;
    master.fill(0x5A);
    secrets_.emplace(data_ / "secrets", master);
  }
  void TearDown() override {
    // Removing the folder while a store thread still closes its database could meet files that
    // come and go.
    wait_for_store_threads();
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  fs::path db() const { return account_database_path(data_, kAccount); }
  // Follows the naming of the secret store: the secret's name plus ".sealed".
  fs::path key_file() const { return data_ / "secrets" / ("db-key-" + std::string(kAccount) + ".sealed"); }

  // Answers -1 when the version cannot be read, which then fails the comparison with
  // kSchemaVersion.
  static std::int64_t version(const store::StoreHandle& handle) {
    auto v = store::run_store_job(handle, [](store::Connection& c) { return store::read_user_version(c); });
    return v ? *v : -1;
  }
  // Leaves a row that only this database has. A failed assertion here returns from the helper, not
  // from the test that called it.
  static void put_marker(const store::StoreHandle& handle) {
    auto written = store::run_write_job(handle, [](store::Connection& c) {
      return c.exec("INSERT INTO device_settings(key, value) VALUES ('marker', 'kept')");
    });
    ASSERT_TRUE(written) << store::describe(written.error());
  }
  // False means no marker, but also a query that failed, so the tests assert first that the
  // database opened.
  static bool has_marker(const store::StoreHandle& handle) {
    auto found = store::run_store_job(handle, [](store::Connection& c) -> store::StoreResult<bool> {
      auto statement = c.prepare("SELECT count(*) FROM device_settings WHERE key = 'marker'");
      if (!statement) return std::unexpected(statement.error());
      if (auto row = statement->step_row(); !row) return std::unexpected(row.error());
      auto n = statement->column_int64(0);
      if (!n) return std::unexpected(n.error());
      return *n == 1;
    });
    return found && *found;
  }

  fs::path data_;
  std::optional<account::SecretStore> secrets_;
};

TEST_F(AccountDatabaseTest, FreshAccountGetsAKeyAndACurrentSchemaDatabaseThatReopensWithIt) {
  {
    auto opened = open_account_store(data_, kAccount, *secrets_);
    ASSERT_OPEN(opened);
    EXPECT_EQ(opened->path(), data_ / "accounts" / std::string(kAccount) / "vexa.db");
    EXPECT_EQ(version(*opened), store::kSchemaVersion);
    put_marker(*opened);
  }
  EXPECT_EQ(fs::file_size(key_file()), 67u);
  // Taken before the second opening, so that a key replaced on the way would show as changed
  // bytes.
  const std::string sealed_key = slurp(key_file());

  auto again = open_account_store(data_, kAccount, *secrets_);
  ASSERT_OPEN(again);
  EXPECT_TRUE(has_marker(*again));
  EXPECT_EQ(slurp(key_file()), sealed_key);  // the same key, not a new one
  EXPECT_TRUE(unreadable_files(db().parent_path()).empty());
}

TEST_F(AccountDatabaseTest, FileThatIsNotADatabaseIsQuarantinedAndANewOneOpens) {
  fs::create_directories(db().parent_path());
  std::ofstream(db(), std::ios::binary) << std::string(4096, '\x7f');  // not a database under any key
  // Without a stored key the opening would create one and set the file aside for that reason; with
  // it, the quarantine has to come from the store's WrongKey answer.
  ASSERT_TRUE(secrets_->load_or_create_key("db-key-" + std::string(kAccount)));  // the key exists already

  const auto unix_seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // The two clock readings enclose the opening, so the stamp in the quarantine name must lie
  // between them, ends included.
  const std::int64_t before = unix_seconds();
  auto opened = open_account_store(data_, kAccount, *secrets_);
  const std::int64_t after = unix_seconds();
  ASSERT_OPEN(opened);
  EXPECT_EQ(version(*opened), store::kSchemaVersion);
  const auto moved = unreadable_files(db().parent_path());
  ASSERT_EQ(moved.size(), 1u) << ::testing::PrintToString(moved);
  EXPECT_EQ(moved.begin()->rfind("vexa.db.unreadable-", 0), 0u);
  // Named with the Unix time of the quarantine in whole seconds.
  const std::int64_t stamp = std::stoll(moved.begin()->substr(std::string("vexa.db.unreadable-").size()));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // The old file is moved, not rewritten: its 4096 bytes are all still there.
  EXPECT_EQ(slurp(db().parent_path() / *moved.begin()), std::string(4096, '\x7f'));
}

TEST_F(AccountDatabaseTest, CrashedDatabaseUnderAnotherKeyIsQuarantinedWithItsLogIntact) {
  // Keyed by file suffix: "" for the database, "-wal" for its log. Both are copied while the
  // handle is open, because a clean close leaves no log behind.
  std::map<std::string, std::string> crashed;
  {
    auto first = open_account_store(data_, kAccount, *secrets_);
    ASSERT_OPEN(first);
    put_marker(*first);
    // A crash now would leave the database with its write-ahead log.
    for (auto suffix : {"", "-wal"}) crashed[suffix] = slurp(db().string() + suffix);
  }
  // The closing thread must be done before the copies are put back, or it could change or remove
  // them.
  wait_for_store_threads();
  // A plain SQLite header means the key plays no part, so another key would open the file and
  // nothing would be quarantined.
  if (crashed[""].rfind("SQLite format 3", 0) == 0) GTEST_SKIP() << "the database file is not encrypted in this build";
  for (const auto& [suffix, content] : crashed) std::ofstream(db().string() + suffix, std::ios::binary) << content;
  // The key has the right length but other bytes, so it loads as an existing key and fails only
  // when the store tries it on the file.
  ASSERT_TRUE(secrets_->write_secret("db-key-" + std::string(kAccount), std::vector<std::uint8_t>(32, 0x11)));

  auto opened = open_account_store(data_, kAccount, *secrets_);
  ASSERT_OPEN(opened);
  EXPECT_FALSE(has_marker(*opened));
  const auto moved = unreadable_files(db().parent_path());
  // Two files, the database and its log: no "-shm" was put back, and quarantine skips what does
  // not exist.
  ASSERT_EQ(moved.size(), 2u) << ::testing::PrintToString(moved);
  const std::string stem = *moved.begin();
  // Equal bytes show that the attempt with the wrong key changed neither the database nor the log
  // before they were moved.
  EXPECT_EQ(slurp(db().parent_path() / stem), crashed[""]);
  EXPECT_EQ(slurp(db().parent_path() / (stem + "-wal")), crashed["-wal"]);
}

TEST_F(AccountDatabaseTest, LostKeyQuarantinesTheOldDatabaseBeforeCreatingANewOne) {
  { ASSERT_OPEN(open_account_store(data_, kAccount, *secrets_)); }
  wait_for_store_threads();
  // With the secret gone, load_or_create_key makes a new key and reports it as created, which
  // triggers the quarantine before the store sees the old file.
  ASSERT_TRUE(secrets_->delete_secret("db-key-" + std::string(kAccount)));

  auto opened = open_account_store(data_, kAccount, *secrets_);
  ASSERT_OPEN(opened);
  EXPECT_EQ(version(*opened), store::kSchemaVersion);
  EXPECT_FALSE(has_marker(*opened));
  EXPECT_EQ(unreadable_files(db().parent_path()).size(), 1u);  // no "-wal"/"-shm" after a clean close
}

TEST_F(AccountDatabaseTest, ReplacedKeyMeetsWrongKeyAndStartsAnEmptyDatabase) {
  {
    auto first = open_account_store(data_, kAccount, *secrets_);
    ASSERT_OPEN(first);
    put_marker(*first);
  }
  wait_for_store_threads();
  if (slurp(db()).rfind("SQLite format 3", 0) == 0) GTEST_SKIP() << "the database file is not encrypted in this build";
  // Unlike a lost key, a replaced one is not reported as created: the first open_store call meets
  // WrongKey, the file is set aside, and the second call starts an empty database.
  ASSERT_TRUE(secrets_->write_secret("db-key-" + std::string(kAccount), std::vector<std::uint8_t>(32, 0x11)));

  auto opened = open_account_store(data_, kAccount, *secrets_);
  ASSERT_OPEN(opened);
  EXPECT_FALSE(has_marker(*opened));
  EXPECT_EQ(unreadable_files(db().parent_path()).size(), 1u);
}

// A database an earlier build wrote, without the storage units' derived tables (opened with no
// extra statements), gains them at its next open as an account store, filled from its rows.
TEST_F(AccountDatabaseTest, DatabaseWithoutTheDerivedTablesGainsThemFilledAtOpen) {
  // Makes the key under the name open_account_store looks up, so the later opening finds the same
  // key and keeps the database.
  auto loaded = secrets_->load_or_create_key("db-key-" + std::string(kAccount));
  ASSERT_TRUE(loaded);
  // Answers the row count, -1 when the table does not exist and -2 when a query failed, so that a
  // missing table is not mistaken for an empty one.
  auto table_rows = [](const store::StoreHandle& handle, const std::string& table) -> std::int64_t {
    auto n = store::run_store_job(handle, [&](store::Connection& c) -> store::StoreResult<std::int64_t> {
      auto known = c.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
      if (!known) return std::unexpected(known.error());
      if (auto b = known->bind_all(table); !b) return std::unexpected(b.error());
      if (auto row = known->step_row(); !row) return std::unexpected(row.error());
      if (known->column_int64(0).value_or(0) == 0) return -1;  // no such table
      // A table name cannot be bound as a parameter, so it is joined into the text; the names come
      // from the fixed lists in this test.
      auto count = c.prepare("SELECT count(*) FROM " + table);
      if (!count) return std::unexpected(count.error());
      if (auto row = count->step_row(); !row) return std::unexpected(row.error());
      return count->column_int64(0);
    });
    return n ? *n : -2;
  };
  // The order matters: rows get the ids r0, r1 and r2 as they are written, and the answer's
  // sessionId "r0" refers to the session in first place.
  const std::pair<const char*, const char*> rows[] = {
      {"sessions", R"({"examId":"exam-1","mode":"practice","startedAt":1700000000000})"},
      {"sessionAnswers", R"({"sessionId":"r0","questionId":"q1","selectedOptionId":"o","isCorrect":true,"answeredAt":1700000001000})"},
      {"flashcards", R"({"deckId":"d1","state":0,"due":1700000000000})"},
  };
  {
    // Opened through the store directly and without options, so the storage units' statements are
    // not passed in.
    auto old = store::open_store(db(), loaded->key.bytes());
    ASSERT_OPEN(old);
    auto written = store::run_write_job(*old, [&](store::Connection& c) -> store::StoreResult<void> {
      int n = 0;
      for (const auto& [kind, data] : rows) {
        auto value = json::parse_json(data);
        if (!value) return std::unexpected(StoreError::conversion("bad JSON"));
        if (auto put = store::put_row(c, kind, "r" + std::to_string(n++), *value); !put) return std::unexpected(put.error());
      }
      return {};
    });
    ASSERT_TRUE(written) << store::describe(written.error());
    // Shows that the tables are absent beforehand; otherwise the counts after the second opening
    // would prove nothing.
    for (const char* table : {"session_facts_v2", "answer_facts_v1", "answer_order_v1", "answer_tally_state_v1", "card_facts_v3"}) {
      EXPECT_EQ(table_rows(*old, table), -1) << table;
    }
  }
  wait_for_store_threads();

  auto opened = open_account_store(data_, kAccount, *secrets_);
  ASSERT_OPEN(opened);
  // One row of each kind went in, so one fact row for each shows that the tables were filled from
  // existing rows and not just created.
  EXPECT_EQ(table_rows(*opened, "session_facts_v2"), 1);
  EXPECT_EQ(table_rows(*opened, "answer_facts_v1"), 1);
  EXPECT_EQ(table_rows(*opened, "answer_order_v1"), 1);
  EXPECT_EQ(table_rows(*opened, "answer_tally_state_v1"), 1);  // stale: its first reader counts
  EXPECT_EQ(table_rows(*opened, "card_facts_v3"), 1);
}

TEST_F(AccountDatabaseTest, IdsThatAreNotUuidTextsOpenNothingAndCreateNothing) {
  // Compared again after the loop: the id is checked before the key is loaded, so a refused id
  // leaves neither a key file nor a folder.
  const auto before = tree(data_);
  // Covers path pieces, an empty text, braces, one character too many or too few, underscores for
  // hyphens, and "g", which is no hex digit.
  const std::string ids[] = {".", "..", "a/b", "", "abc", "../" + std::string(kAccount),
                             std::string(kAccount) + "/..", "{" + std::string(kAccount) + "}",
                             std::string(kAccount) + "0", std::string(kAccount).substr(1),
                             "0f8fad5b_d9cb_469f_a165_70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g",
                             std::string(122, 'a')};
  for (const auto& id : ids) {
    auto opened = open_account_store(data_, id, *secrets_);
    ASSERT_FALSE(opened) << id;
    EXPECT_EQ(opened.error(), StoreError::gone()) << id;
  }
  EXPECT_EQ(tree(data_), before);
  EXPECT_FALSE(fs::exists(data_ / "accounts"));
}

TEST_F(AccountDatabaseTest, UnusableKeyIsGoneAndTouchesNoFile) {
  { ASSERT_OPEN(open_account_store(data_, kAccount, *secrets_)); }
  wait_for_store_threads();
  // A key of 31 bytes instead of 32 is an error, not a missing key: no new one is made, and the
  // opening ends before the step that would set the database aside.
  ASSERT_TRUE(secrets_->write_secret("db-key-" + std::string(kAccount), std::vector<std::uint8_t>(31, 1)));
  // Listed after the key was overwritten, so any difference later comes from the opening itself.
  const auto before = tree(data_);
  const std::string content = slurp(db());

  auto opened = open_account_store(data_, kAccount, *secrets_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), StoreError::gone());
  EXPECT_EQ(tree(data_), before);
  EXPECT_EQ(slurp(db()), content);
}

// A new key that cannot be written (here: a file stands where the secrets folder goes) opens no
// database: one keyed with a key that was never stored could not be opened again.
TEST_F(AccountDatabaseTest, KeyThatCannotBeStoredIsGoneAndCreatesNothing) {
  // This works only while the secrets folder does not exist yet, so no secret may be stored
  // earlier in this test.
  std::ofstream(data_ / "secrets") << "in the way";
  const auto before = tree(data_);
  auto opened = open_account_store(data_, kAccount, *secrets_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), StoreError::gone());
  EXPECT_EQ(tree(data_), before);
}

TEST_F(AccountDatabaseTest, QuarantineMovesOnlyExistingFilesAndNeverOverwritesAnEarlierOne) {
  const fs::path folder = data_ / "q";
  fs::create_directories(folder);
  const fs::path path = folder / "vexa.db";
  std::ofstream(path) << "first";
  // The overload with a given time makes the quarantine names predictable.
  quarantine_store_files(path, 1700000000);
  EXPECT_EQ(unreadable_files(folder), std::set<std::string>{"vexa.db.unreadable-1700000000"});

  std::ofstream(path) << "second";
  std::ofstream(fs::path(path.string() + "-shm")) << "shm";
  // A rollback journal goes with its database: left behind, it would meet the fresh database.
  std::ofstream(fs::path(path.string() + "-journal")) << "journal";
  quarantine_store_files(path, 1700000000);  // the same second again
  // The name ending in 1700000000 is taken, so the whole group moves on to 1700000001. One number
  // serves all files of a quarantine, which keeps a database and its companions together; there
  // was no "-wal" file, so none appears.
  EXPECT_EQ(unreadable_files(folder),
            (std::set<std::string>{"vexa.db.unreadable-1700000000", "vexa.db.unreadable-1700000001",
                                   "vexa.db.unreadable-1700000001-shm", "vexa.db.unreadable-1700000001-journal"}));
  EXPECT_FALSE(fs::exists(path.string() + "-journal"));
  EXPECT_EQ(slurp(folder / "vexa.db.unreadable-1700000000"), "first");
  EXPECT_EQ(slurp(folder / "vexa.db.unreadable-1700000001"), "second");

  std::ofstream(path) << "third";
  quarantine_store_files(path, -5);  // a clock before 1970 counts as 0
  EXPECT_TRUE(fs::exists(folder / "vexa.db.unreadable-0"));
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace vexa::app_account
