// The row store: local sequence numbers, merged writes, pushed state, counters and settings.
#include "vexa/store/row_store.h"

#include "store_test_support.h"
#include "vexa/store/store.h"

#include <gtest/gtest.h>

namespace vexa::store {
namespace {

using vexa::json::object;
using vexa::json::value;

// Each test gets its own store file in its own temporary directory, so sequence numbers start
// afresh and the exact values 1, 2 and 3 can be expected. The tests reach the database only
// through job().
class RowStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_store(dir_.path() / "vexa.db", testing::test_key(3));
    ASSERT_STORE_OK(store);
    store_.emplace(std::move(*store));
  }
  // The handle has to go first, because the wait expects the store's threads to end. Both happen
  // before dir_ is destroyed, so no thread still uses the file when its directory goes.
  void TearDown() override {
    store_.reset();
    EXPECT_TRUE(testing::wait_for_store_threads_to_end());
  }

  // Runs `work` as a writing job.
  template <class F>
  auto job(F&& work) {
    // The job's result is returned to the caller directly, which is why the lambdas below can
    // capture locals by reference.
    return run_write_job(*store_, std::forward<F>(work));
  }

  // Two things can go wrong here: the job can fail, or it can succeed and find no row. Either one
  // records a test failure and gives back an empty StoredRow, so the caller's comparisons still
  // have something to read.
  StoredRow row(std::string_view kind, std::string_view id) {
    auto found = job([&](Connection& c) { return get_row(c, kind, id); });
    EXPECT_TRUE(found && *found) << (found ? "no row" : describe(found.error()));
    return found && *found ? **found : StoredRow{};
  }
  // nullopt means that the counter has never been set, which is not the same as zero. An error in
  // the job makes value() throw and so fails the test.
  std::optional<std::int64_t> local_seq_counter() {
    return job([](Connection& c) { return get_sync_value(c, "local_seq"); }).value();
  }
  // Raw SQL goes round put_row, so it can set columns that put_row leaves alone and does not move
  // the local_seq counter.
  void exec(std::string sql) {
    ASSERT_STORE_OK(job([&](Connection& c) { return c.exec(sql); }));
  }

  testing::TempDir dir_;
  std::optional<StoreHandle> store_;
};

// Three places must agree after each write: the number put_row returns, the row's own local_seq
// and the stored counter.
TEST_F(RowStoreTest, PutRowStampsEveryWriteWithTheNextSequenceNumber) {
  EXPECT_EQ(local_seq_counter(), std::nullopt);
  const value data = object{{"id", "q1"}, {"on", true}};
  EXPECT_EQ(job([&](Connection& c) { return put_row(c, "bookmarks", "q1", data); }).value(), 1);
  EXPECT_EQ(local_seq_counter(), 1);
  // Unchanged data still takes a new number.
  EXPECT_EQ(job([&](Connection& c) { return put_row(c, "bookmarks", "q1", data); }).value(), 2);
  StoredRow stored = row("bookmarks", "q1");
  EXPECT_EQ(stored.local_seq, 2);
  EXPECT_EQ(stored.data, data);
  EXPECT_EQ(stored.premium_hash, std::nullopt);
  EXPECT_EQ(local_seq_counter(), 2);
  // Stored compactly, members in the value's order.
  auto text = job([](Connection& c) -> StoreResult<std::string> {
    // Reads the column with plain SQL because get_row returns a parsed value, in which extra
    // spaces in the stored text would no longer show.
    auto s = c.prepare("SELECT data FROM rows WHERE kind = 'bookmarks'");
    if (!s) return std::unexpected(s.error());
    if (auto r = s->step_row(); !r) return std::unexpected(r.error());
    return std::string(s->column_text(0).value());
  });
  EXPECT_EQ(text.value(), R"({"id":"q1","on":true})");
}

TEST_F(RowStoreTest, PutRowKeepsPushedStateAndMarkRowPushedClearsRefusals) {
  ASSERT_STORE_OK(job([](Connection& c) { return put_row(c, "sessions", "s1", object{{"a", 1}}); }));
  // Plants a state with every pushed and refused column filled, so the next put_row would give
  // itself away by clearing one. Without a WHERE it hits the single row in the table.
  exec("UPDATE rows SET premium_hash = 'h0', refused_reason = 'too_big', refusal_retry_at = 9, "
       "attempts = 3");
  ASSERT_STORE_OK(job([](Connection& c) { return put_row(c, "sessions", "s1", object{{"a", 2}}); }));
  auto state = [&] {
    return job([](Connection& c) -> StoreResult<std::string> {
      // The nullable columns go through coalesce because in SQL one NULL operand of || turns the
      // whole line into NULL.
      auto s = c.prepare(
          "SELECT coalesce(premium_hash, '-') || ' ' || coalesce(refused_reason, '-') || ' ' || "
          "coalesce(refusal_retry_at, '-') || ' ' || attempts || ' ' || local_seq || ' ' || data "
          "FROM rows WHERE kind = 'sessions' AND id = 's1'");
      if (!s) return std::unexpected(s.error());
      if (auto r = s->step_row(); !r) return std::unexpected(r.error());
      return std::string(s->column_text(0).value());
    }).value();
  };
  // h0, too_big, 9 and 3 survive the second put; only local_seq, now 2, and the data have changed.
  EXPECT_EQ(state(), R"(h0 too_big 9 3 2 {"a":2})");

  ASSERT_STORE_OK(job([](Connection& c) { return mark_row_pushed(c, "sessions", "s1", "h2"); }));
  // Marking the row as pushed stores the new hash, empties both refusal columns and sets attempts
  // back to 0. local_seq stays at 2, since confirming a push is not a local change.
  EXPECT_EQ(state(), R"(h2 - - 0 2 {"a":2})");
  // A row that is not there is no error and nothing is created.
  ASSERT_STORE_OK(job([](Connection& c) { return mark_row_pushed(c, "sessions", "gone", "h"); }));
  EXPECT_FALSE(job([](Connection& c) { return get_row(c, "sessions", "gone"); }).value());
}

TEST_F(RowStoreTest, UpsertWritesOnlyWhatTheMergeChanged) {
  auto upsert = [&](const object& data) {
    return job([&](Connection& c) { return upsert_row_merged(c, "bookmarks", "q1", data); });
  };
  // First write stores the data as given.
  const object first = {{"questionId", "q1"}, {"on", true}, {"updatedAt", 1000}};
  ASSERT_STORE_OK(upsert(first));
  EXPECT_EQ(row("bookmarks", "q1").local_seq, 1);
  EXPECT_EQ(row("bookmarks", "q1").data, value(first));

  // The same content with members in another order and 1000 written as 1000.0, the same value
  // again, and an older version that loses the merge: nothing is written.
  ASSERT_STORE_OK(upsert({{"updatedAt", 1000.0}, {"on", true}, {"questionId", "q1"}}));
  ASSERT_STORE_OK(upsert(first));
  ASSERT_STORE_OK(upsert({{"questionId", "q1"}, {"on", true}, {"updatedAt", 500}}));
  // An upsert that changes nothing must leave both the row's number and the counter at 1; a new
  // number would make the row look locally changed.
  EXPECT_EQ(row("bookmarks", "q1").local_seq, 1);
  EXPECT_EQ(local_seq_counter(), 1);
  EXPECT_EQ(row("bookmarks", "q1").data, value(first));

  // New content on a confirmed row: a new number, the backend's hash kept, so it is pushed.
  ASSERT_STORE_OK(job([](Connection& c) { return mark_row_pushed(c, "bookmarks", "q1", "h1"); }));
  ASSERT_STORE_OK(upsert({{"questionId", "q1"}, {"on", false}, {"updatedAt", 2000}}));
  StoredRow stored = row("bookmarks", "q1");
  EXPECT_EQ(stored.local_seq, 2);
  EXPECT_EQ(stored.premium_hash, "h1");
  EXPECT_EQ(stored.data.as_object().at("on"), value(false));

  // The stored record is the merge's first side, so it prevails where nothing else decides: a
  // settings row keeps its own id, and nothing is written.
  const object settings = {{"row", object{{"id", "u1"}, {"dailyGoal", 20}}}, {"versions", vexa::json::array{}}};
  // The counter is shared by all kinds: the two bookmark writes took 1 and 2, so this put takes 3.
  // The merged upsert that follows writes nothing, and the last check therefore still finds 3.
  ASSERT_STORE_OK(job([&](Connection& c) { return put_row(c, "userSettings", "1", settings); }));
  ASSERT_STORE_OK(job([](Connection& c) {
    return upsert_row_merged(c, "userSettings", "1",
                             {{"row", object{{"id", "u2"}, {"dailyGoal", 20}}}, {"versions", vexa::json::array{}}});
  }));
  EXPECT_EQ(row("userSettings", "1").data, value(settings));
  EXPECT_EQ(row("userSettings", "1").local_seq, 3);
}

TEST_F(RowStoreTest, MergeFailureIsSqlWithTheMergeMessageAndWritesNothing) {
  // put_row does not check the shape of the data, so a record whose "row" is text can be planted.
  // The incoming record is well formed, which means the failure has to come from the stored side.
  const object stored = {{"row", "not an object"}, {"versions", vexa::json::array{}}};
  ASSERT_STORE_OK(job([&](Connection& c) { return put_row(c, "userSettings", "1", stored); }));
  auto failed = job([](Connection& c) {
    return upsert_row_merged(c, "userSettings", "1",
                             {{"row", object{{"dailyGoal", 20}}}, {"versions", vexa::json::array{}}});
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), StoreError::conversion("userSettings: row is not an object"));
  EXPECT_EQ(row("userSettings", "1").data, value(stored));
  // The 1 was taken by put_row; the failed merge must not use up a number.
  EXPECT_EQ(local_seq_counter(), 1);
}

TEST_F(RowStoreTest, UpsertReplacesAStoredValueThatIsNotAnObject) {
  // Here the stored value as a whole is an array, unlike the test above, where an object has a bad
  // member. There is nothing to merge with, so the new data is stored as given and takes number 2.
  ASSERT_STORE_OK(job([](Connection& c) { return put_row(c, "aiQuizzes", "x", vexa::json::array{}); }));
  const object data = {{"id", "x"}, {"title", "T"}};
  ASSERT_STORE_OK(job([&](Connection& c) { return upsert_row_merged(c, "aiQuizzes", "x", data); }));
  StoredRow stored = row("aiQuizzes", "x");
  EXPECT_EQ(stored.data, value(data));
  EXPECT_EQ(stored.local_seq, 2);
}

TEST_F(RowStoreTest, InvalidStoredJsonIsJsonAndStaysInPlace) {
  // SQLite's JSON functions (the deleted_at column) refuse broken syntax at insert time, but they
  // do not check UTF-8: text with a stray byte inside a string is stored, and the reader refuses.
  exec("INSERT INTO rows(kind, id, data, local_seq) VALUES ('flashcards', 'a', '{\"ok\":1}', 1), "
       "('flashcards', 'b', CAST(X'7B2261223A2280227D' AS TEXT), 2), "
       "('flashcards', 'c', '{\"ok\":3}', 3)");
  auto read = job([](Connection& c) { return get_row(c, "flashcards", "b"); });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, StoreError::Kind::Json);

  // The upsert has to read the stored row before it can merge, so it meets the same Json error and
  // must not overwrite the bad text. The counter is still unset afterwards because the rows came
  // in by raw SQL.
  auto upsert = job([](Connection& c) { return upsert_row_merged(c, "flashcards", "b", {{"x", 1}}); });
  ASSERT_FALSE(upsert);
  EXPECT_EQ(upsert.error().kind, StoreError::Kind::Json);
  EXPECT_EQ(local_seq_counter(), std::nullopt);

  // A listing ends at the first bad row and reads no further.
  auto listed = job([](Connection& c) -> StoreResult<std::vector<std::string>> {
    auto rows = rows_of_kind(c, "flashcards");
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> seen;
    // next() has three outcomes: an error, an empty optional at the end, or a row. After the error
    // it is called once more, and must then report the end.
    while (true) {
      auto next = rows->next();
      if (!next) {
        seen.push_back(to_string(next.error().kind));
        auto after = rows->next();
        seen.push_back(after && !*after ? "end" : "more");
        return seen;
      }
      if (!*next) return seen;
      seen.push_back((*next)->id);
    }
  });
  ASSERT_STORE_OK(listed);
  // Row a is read, b gives the error, and c, though valid, is not reached.
  EXPECT_EQ(*listed, (std::vector<std::string>{"a", "Json", "end"}));
}

TEST_F(RowStoreTest, DeletedAtFollowsTheDataAndKindsKeepIdsApart) {
  // Both rows have the id "1" and differ only in kind, so the second put must not replace the
  // first. Each result is checked because the job can return just one error.
  ASSERT_STORE_OK(job([](Connection& c) -> StoreResult<void> {
    if (auto a = put_row(c, "flashcardDecks", "1", object{{"deletedAt", 1700000000000}}); !a) {
      return std::unexpected(a.error());
    }
    if (auto b = put_row(c, "flashcards", "1", object{{"front", "x"}}); !b) {
      return std::unexpected(b.error());
    }
    return {};
  }));
  auto seen = job([](Connection& c) -> StoreResult<std::vector<std::string>> {
    // Nothing here writes deleted_at; SQLite derives it from the data. In byte order 'D' sorts
    // before 's', so flashcardDecks comes ahead of flashcards.
    auto s = c.prepare("SELECT kind || ':' || coalesce(deleted_at, 'live') FROM rows ORDER BY kind");
    if (!s) return std::unexpected(s.error());
    std::vector<std::string> out;
    while (s->step().value()) out.emplace_back(s->column_text(0).value());
    return out;
  });
  ASSERT_STORE_OK(seen);
  EXPECT_EQ(*seen, (std::vector<std::string>{"flashcardDecks:1700000000000", "flashcards:live"}));
}

TEST_F(RowStoreTest, SyncValuesAndDeviceSettingsAreAbsentUntilSet) {
  EXPECT_EQ(job([](Connection& c) { return get_sync_value(c, "premium_pull_seq"); }).value(),
            std::nullopt);
  // Zero is a real stored value, distinct from the nullopt seen above, and setting the key again
  // replaces it.
  ASSERT_STORE_OK(job([](Connection& c) { return set_sync_value(c, "premium_pull_seq", 0); }));
  ASSERT_STORE_OK(job([](Connection& c) { return set_sync_value(c, "premium_pull_seq", 41); }));
  EXPECT_EQ(job([](Connection& c) { return get_sync_value(c, "premium_pull_seq"); }).value(), 41);

  auto setting = [&](std::string_view key) {
    return job([&](Connection& c) { return get_device_setting(c, key); }).value();
  };
  // Clearing a key that was never set succeeds and leaves no row.
  ASSERT_STORE_OK(job([](Connection& c) { return set_device_setting(c, "never", std::nullopt); }));
  EXPECT_EQ(setting("never"), std::nullopt);

  ASSERT_STORE_OK(job([](Connection& c) { return set_device_setting(c, "activeExamId", "e1"); }));
  ASSERT_STORE_OK(job([](Connection& c) { return set_device_setting(c, "activeExamId", "e2"); }));
  EXPECT_EQ(setting("activeExamId"), "e2");
  // An empty string is a setting like any other and is read back as "". Only nullopt clears the
  // key.
  ASSERT_STORE_OK(job([](Connection& c) { return set_device_setting(c, "activeExamId", ""); }));
  EXPECT_EQ(setting("activeExamId"), "");
  ASSERT_STORE_OK(
      job([](Connection& c) { return set_device_setting(c, "activeExamId", std::nullopt); }));
  EXPECT_EQ(setting("activeExamId"), std::nullopt);
}

}  // namespace
}  // namespace vexa::store
