// Mirror tables: kept in step with every write of their kind, refilled at open when missing or
// stale, and created all or nothing.
#include "vexa/store/kind_mirror.h"

#include "store_test_support.h"
#include "vexa/store/connection.h"
#include "vexa/store/row_store.h"
#include "vexa/store/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::store {
namespace {

using testing::TempDir;
using testing::test_key;

// An owner counts only when it is a JSON string: the CASE has no ELSE, so {"owner": 7} is mirrored
// as NULL. The size column has no declared type, so SQLite converts nothing and 1, 2.5 and "big"
// keep their own types.
const KindMirror kNotesMirror{
    .table = "note_facts",
    .kind = "notes",
    .columns = "owner TEXT, size",
    .names = "owner, size",
    .values = "CASE WHEN json_type(@data, '$.owner') = 'text' THEN json_extract(@data, '$.owner') END, "
              "json_extract(@data, '$.size')",
    .indexes = {{"owner", "owner"}},
};

// What the mirror must hold: the same expressions over the rows themselves.
constexpr std::string_view kExpected =
    "SELECT id || ' ' || COALESCE(CASE WHEN json_type(data, '$.owner') = 'text' THEN json_extract(data, '$.owner') "
    "END, '-') || ' ' || COALESCE(typeof(json_extract(data, '$.size')) || ':' || json_extract(data, '$.size'), '-') "
    "FROM rows WHERE kind = 'notes' ORDER BY id";
// Prints the mirror in the line format of kExpected, so the two lists compare directly. NULL shows
// as '-', and typeof precedes the size so that the number 1 (integer:1) can't pass for the text
// '1' (text:1).
constexpr std::string_view kMirrored =
    "SELECT id || ' ' || COALESCE(owner, '-') || ' ' || COALESCE(typeof(size) || ':' || size, '-') FROM note_facts "
    "WHERE valid = 1 ORDER BY id";

class KindMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_.path() / "vexa.db", test_key(9), StoreOptions{});
    ASSERT_STORE_OK(opened);
    db_.emplace(std::move(*opened));
    ASSERT_STORE_OK(migrate(*db_));
  }

  // Puts the extra statements after the mirror's own and hands them all over in one call, so that
  // a bad extra statement shows whether the mirror's are undone with it. The views point into
  // `statements`, which has to outlive the call.
  StoreResult<void> create(std::vector<std::string> extra = {}) {
    std::vector<std::string> statements = kind_mirror_schema(kNotesMirror);
    statements.insert(statements.end(), extra.begin(), extra.end());
    std::vector<std::string_view> views(statements.begin(), statements.end());
    return create_extra_indexes(*db_, views);
  }

  // Takes only the first column of each row, with "?" where it has no text, so queries must build
  // one printable column.
  std::vector<std::string> lines(std::string_view sql) {
    std::vector<std::string> out;
    auto s = db_->prepare(sql);
    EXPECT_TRUE(s);
    if (!s) return out;
    while (auto row = s->step()) {
      if (!*row) break;
      out.emplace_back(s->column_text(0).value_or("?"));
    }
    return out;
  }

  void put(std::string_view kind, std::string_view id, std::string_view data) {
    auto parsed = json::parse_json(data);
    ASSERT_TRUE(parsed && parsed->is_object());
    ASSERT_STORE_OK(put_row(*db_, kind, id, parsed->get_object()));
  }

  void expect_in_step(const char* after) {
    EXPECT_EQ(lines(kMirrored), lines(kExpected)) << "after " << after;
  }

  TempDir dir_;
  std::optional<Connection> db_;
};

TEST_F(KindMirrorTest, FollowsEveryWriteOfItsKindInTheWritersTransaction) {
  ASSERT_STORE_OK(create());
  put("notes", "a", R"({"owner": "x", "size": 1})");
  put("notes", "b", R"({"owner": 7, "size": "big"})");
  put("other", "a", R"({"owner": "y", "size": 2})");
  expect_in_step("inserts");
  // Counted without the valid filter: the 'other' row shares the id 'a' with a note but must
  // neither add an entry nor replace the note's.
  EXPECT_EQ(lines("SELECT CAST(count(*) AS TEXT) FROM note_facts"), std::vector<std::string>{"2"});

  struct Step {
    const char* name;
    const char* sql;
  };
  // Each step works on what the one before left: a becomes z with 2.5, b gets size 3 and no owner,
  // then owner q and no size. The local_seq update changes no mirrored value, and once a is
  // deleted only b remains.
  const Step steps[] = {
      {"an upsert", "INSERT INTO rows (kind, id, data) VALUES ('notes', 'a', '{\"owner\":\"z\",\"size\":2.5}') "
                    "ON CONFLICT (kind, id) DO UPDATE SET data = excluded.data"},
      {"a replace", "INSERT OR REPLACE INTO rows (kind, id, data) VALUES ('notes', 'b', '{\"size\":3}')"},
      {"an update of data", "UPDATE rows SET data = '{\"owner\":\"q\"}' WHERE kind = 'notes' AND id = 'b'"},
      {"an update of another column", "UPDATE rows SET local_seq = 99 WHERE kind = 'notes'"},
      {"a delete", "DELETE FROM rows WHERE kind = 'notes' AND id = 'a'"},
      {"a delete of another kind", "DELETE FROM rows WHERE kind = 'other'"},
  };
  for (const Step& step : steps) {
    ASSERT_STORE_OK(db_->exec(step.sql));
    expect_in_step(step.name);
  }

  // A write that rolls back takes its mirror row with it.
  ASSERT_STORE_OK(db_->exec("BEGIN IMMEDIATE"));
  put("notes", "c", R"({"owner": "r"})");
  ASSERT_STORE_OK(db_->exec("ROLLBACK"));
  expect_in_step("a rollback");
  // Names the surviving row outright, since comparing two lists alone would also pass if both were
  // empty.
  EXPECT_EQ(lines(kMirrored), (std::vector<std::string>{"b q -"}));
}

TEST_F(KindMirrorTest, IsRefilledAtOpenWhenMissingOrStale) {
  put("notes", "a", R"({"owner": "x", "size": 1})");
  put("notes", "b", R"({"owner": "y"})");
  ASSERT_STORE_OK(create());  // rows written before the mirror existed
  expect_in_step("the first open");

  struct Damage {
    const char* name;
    const char* sql;
  };
  // Each damage is done to the mirror itself, not through rows, and is repaired by create() before
  // the next. The ghost has no row behind it, so a refill has to remove entries as well as add
  // them.
  const Damage damages[] = {
      {"a lost row", "DELETE FROM note_facts WHERE id = 'a'"},
      {"an extra row", "INSERT INTO note_facts (id, valid) VALUES ('ghost', 1)"},
      {"an emptied mirror", "DELETE FROM note_facts"},
  };
  for (const Damage& d : damages) {
    ASSERT_STORE_OK(db_->exec(d.sql));
    ASSERT_STORE_OK(create());
    expect_in_step(d.name);
  }
}

TEST_F(KindMirrorTest, AFailureAtOpenLeavesThePreviousState) {
  put("notes", "a", R"({"owner": "x"})");
  EXPECT_FALSE(create({"CREATE INDEX IF NOT EXISTS broken ON no_such_table(x)"}));
  EXPECT_TRUE(lines("SELECT name FROM sqlite_master WHERE name LIKE 'note_facts%'").empty());
  EXPECT_FALSE(db_->in_transaction());
  put("notes", "b", R"({"owner": "y"})");  // writes go on without the half-made mirror
  // Has to pick up both a, written before the failed attempt, and b, written after it.
  ASSERT_STORE_OK(create());
  expect_in_step("the next open");
}

}  // namespace
}  // namespace vexa::store
