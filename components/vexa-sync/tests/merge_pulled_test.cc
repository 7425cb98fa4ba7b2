// Pulled rows into a real encrypted store: the three-way write rule (checked by local_seq and
// premium_hash), the one userSettings row, progress resets, and the bookkeeping tables.
#include "vexa/sync/merge_pulled.h"
#include "vexa/sync/repair.h"
#include "vexa/sync/storage/indexes.h"
#include "vexa/sync/storage/sync_tables.h"

#include "vexa/records/canonical.h"
#include "vexa/store/testing/encrypted_store.h"

#include <algorithm>

namespace vexa::sync {
namespace {

using store::testing::parse_object;

// The fixed clock of these tests, in milliseconds. It falls on a whole second, which the repair
// test relies on: its now is 123 ms later, and a moved time must come back as exactly this value.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Each test drives the merge and bookkeeping calls against a real store, then reads the result
// back through row() for parsed rows or through count() and sql() for columns and tables. Tests
// also use sql() to force a state, such as a high attempt count, that would otherwise take many
// calls to reach.
class MergePulledTest : public store::testing::EncryptedStore {
 protected:
  MergePulledTest() : EncryptedStore({"vexa-sync-merge", 11, 5, 7}) {}

  // The default hash of 64 letters a suits tests that ignore it. Tests about hashes pass a
  // different repeated character for each step, so a hash left over from an earlier step cannot
  // pass. The data must be a JSON object, since it is parsed as one.
  PulledRow pulled(std::string kind, std::string id, std::string_view data, std::string hash = std::string(64, 'a')) {
    return PulledRow{std::move(kind), std::move(id), parse_object(data), std::move(hash)};
  }
  // Takes the rows by value and hands that copy on, so whatever the merge does to its rows stays
  // out of the caller's vector. It opens no write frame itself; a test about all-or-nothing
  // behaviour has to wrap the call in run_in_write_frame.
  store::StoreResult<void> merge(std::vector<PulledRow> rows, std::int64_t now = kNow) {
    return merge_pulled_rows(db(), rows, now);
  }
  // Throws when the read fails and when the row is absent, so a caller can use the fields at once
  // and the test ends with the id in its message. The row comes back as a copy: read it again
  // after a merge to see the change.
  store::StoredRow row(std::string_view kind, std::string_view id) {
    auto r = store::get_row(db(), kind, id);
    if (!r || !*r) throw std::runtime_error("no row " + std::string(id));
    return **r;
  }
  // Unlike row(), gives false for an absent row and for a failed read alike, so it can be used to
  // check that a row is gone.
  bool has_row(std::string_view kind, std::string_view id) {
    auto r = store::get_row(db(), kind, id);
    return r && r->has_value();
  }
};

// The cases share one store and build on each other: q2 goes from a kept local change to a backend
// win, and q1 from the first case returns in the equal case. Moving a case changes what the later
// ones start from.
TEST_F(MergePulledTest, ThreeWayWriteRule) {
  // A new row: stored as the backend's version with local_seq 0.
  STORE_ASSERT_OK(merge({pulled("bookmarks", "q1", R"({"questionId":"q1","updatedAt":100})", std::string(64, '1'))}));
  EXPECT_EQ(row("bookmarks", "q1").local_seq, 0);
  EXPECT_EQ(row("bookmarks", "q1").premium_hash, std::string(64, '1'));

  // A local change that the merge keeps over the backend's version: the data stays, the hash
  // moves, and the row takes a new local_seq, so a push window completing around its old one
  // (a merged row of a push reply) cannot leave the backend's version standing.
  STORE_ASSERT_OK(store::put_row(db(), "bookmarks", "q2", json::value(parse_object(R"({"questionId":"q2","updatedAt":500,"v":"mine"})"))));
  // Read before the merge, because the check below needs the number that the local write got, not
  // the one the merge assigns.
  const std::int64_t written = row("bookmarks", "q2").local_seq;
  STORE_ASSERT_OK(merge({pulled("bookmarks", "q2", R"({"questionId":"q2","updatedAt":400,"v":"theirs"})", std::string(64, '2'))}));
  const std::int64_t mine = row("bookmarks", "q2").local_seq;
  EXPECT_GT(mine, written);
  EXPECT_EQ(row("bookmarks", "q2").data.as_object().at("v").as_string(), "mine");
  EXPECT_EQ(row("bookmarks", "q2").premium_hash, std::string(64, '2'));

  // The backend's version wins over a pending local change: its data, the old local_seq.
  STORE_ASSERT_OK(merge({pulled("bookmarks", "q2", R"({"questionId":"q2","updatedAt":900,"v":"theirs"})", std::string(64, '3'))}));
  // Compared with the number from the previous merge, not from the first local write: 900 beats
  // the local 500, so only the data and hash are replaced and the row's number stays where that
  // merge left it.
  EXPECT_EQ(row("bookmarks", "q2").local_seq, mine);
  EXPECT_EQ(row("bookmarks", "q2").data.as_object().at("v").as_string(), "theirs");

  // A merge that equals neither side: a local write, pending push, confirmed with the hash.
  STORE_ASSERT_OK(store::put_row(db(), "flashcardDecks", "d1",
                                 json::value(parse_object(R"({"id":"d1","updatedAt":100,"a":1})"))));
  // The store's counter just before the merge. A merged row that counts as a local write takes the
  // next number, so it must end at exactly one more.
  const std::int64_t seq_before = local_seq();
  STORE_ASSERT_OK(merge({pulled("flashcardDecks", "d1", R"({"id":"d1","updatedAt":100,"b":2})", std::string(64, '4'))}));
  const store::StoredRow merged = row("flashcardDecks", "d1");
  // Both sides carry updatedAt 100, so neither is newer. If the merge settles on one side whole,
  // the pushed-back rule does not apply and the number is not checked. Canonical text has a fixed
  // key order, which is why a stands before id here although it was written last.
  if (records::write_canonical_json(merged.data) != R"({"a":1,"id":"d1","updatedAt":100})" &&
      records::write_canonical_json(merged.data) != R"({"b":2,"id":"d1","updatedAt":100})") {
    EXPECT_EQ(merged.local_seq, seq_before + 1) << "a merge unlike both sides is pushed back";
  }
  // Holds whichever way the tie went: the stored hash is that of the backend's version just seen,
  // even when the data differs from it.
  EXPECT_EQ(merged.premium_hash, std::string(64, '4'));

  // Equal on every side: only the hash and the refusal columns change.
  sql("UPDATE rows SET refused_reason = 'x', attempts = 3 WHERE kind = 'bookmarks' AND id = 'q1'");
  STORE_ASSERT_OK(merge({pulled("bookmarks", "q1", R"({"questionId":"q1","updatedAt":100})", std::string(64, '5'))}));
  // Still 0: a row confirmed with equal data must not turn into a local change, or it would be
  // pushed back for nothing.
  EXPECT_EQ(row("bookmarks", "q1").local_seq, 0);
  EXPECT_EQ(row("bookmarks", "q1").premium_hash, std::string(64, '5'));
  EXPECT_EQ(count("SELECT attempts FROM rows WHERE kind = 'bookmarks' AND id = 'q1'"), 0);

  // A stored row whose data is not an object is overwritten by the pulled row, as a new row
  // would be, and keeps its local_seq (beside a new row in the same batch).
  STORE_ASSERT_OK(store::put_row(db(), "bookmarks", "q4", json::value(json::array{1, 2})));
  // The local write gave the broken row a number of its own, so keeping it can be told apart from
  // the 0 that a new row gets.
  const std::int64_t broken_seq = row("bookmarks", "q4").local_seq;
  STORE_ASSERT_OK(merge({pulled("bookmarks", "q4", R"({"questionId":"q4","updatedAt":7})", std::string(64, '8')),
                         pulled("bookmarks", "q5", R"({"questionId":"q5","updatedAt":7})", std::string(64, '9'))}));
  EXPECT_EQ(records::write_canonical_json(row("bookmarks", "q4").data), R"({"questionId":"q4","updatedAt":7})");
  EXPECT_EQ(row("bookmarks", "q4").local_seq, broken_seq);
  EXPECT_EQ(row("bookmarks", "q4").premium_hash, std::string(64, '8'));
  EXPECT_EQ(row("bookmarks", "q5").premium_hash, std::string(64, '9'));

  // Two versions of one key in a batch: merged first, written once with the later hash.
  STORE_ASSERT_OK(merge({pulled("bookmarks", "q3", R"({"questionId":"q3","updatedAt":1,"v":1})", std::string(64, '6')),
                         pulled("bookmarks", "q3", R"({"questionId":"q3","updatedAt":2,"v":2})", std::string(64, '7'))}));
  // Version 2 has the later updatedAt and also comes last, so data and hash both come from the
  // second entry.
  EXPECT_EQ(row("bookmarks", "q3").data.as_object().at("v").as_int64(), 2);
  EXPECT_EQ(row("bookmarks", "q3").premium_hash, std::string(64, '7'));
}

TEST_F(MergePulledTest, AFullPageOfNewRowsLandsWholeAroundStoredOnes) {
  // New rows are added in groups; stored keys among them still take the merge, and a failure
  // anywhere fails the batch, whose transaction then keeps none of it.
  STORE_ASSERT_OK(store::put_row(db(), "bookmarks", "n40", json::value(parse_object(R"({"questionId":"n40","updatedAt":9})"))));
  std::vector<PulledRow> page;
  // Even numbers become bookmarks and odd ones sessions, 75 of each. So n40 meets the stored
  // bookmark of the same key, while n77, which the trigger refuses, is a session in the middle of
  // the page.
  for (int i = 0; i < 150; ++i) {
    const std::string id = "n" + std::to_string(i);
    // The hash letter runs through a to f by number, so neighbouring rows differ and a hash
    // written to the wrong row of a group shows up: n77 gets f, as 77 % 6 is 5.
    page.push_back(pulled(i % 2 ? "sessions" : "bookmarks", id, R"({"id":")" + id + R"(","updatedAt":)" + std::to_string(i) + "}",
                          std::string(64, static_cast<char>('a' + i % 6))));
  }
  // A row added as new keeps only its text: the failed call leaves its rows so, and the retry
  // reads them back from it.
  const std::vector<PulledRow> sent = page;
  // In SQLite, RAISE(FAIL) stops the statement but keeps the changes it has already made and
  // leaves the transaction open. Rows before n77 may therefore be in the table at that moment, and
  // only the rollback of the write frame can remove them.
  sql("CREATE TEMP TRIGGER refuse AFTER INSERT ON rows WHEN new.id = 'n77' BEGIN SELECT RAISE(FAIL, 'refused n77'); END");
  auto refused = store::run_in_write_frame(db(), [&](store::Connection& c) { return merge_pulled_rows(c, page, kNow); });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("refused n77"), std::string::npos) << refused.error().message;
  // The one left is n40, written before the page.
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE id LIKE 'n%'"), 1);

  sql("DROP TRIGGER refuse");
  STORE_ASSERT_OK(store::run_in_write_frame(db(), [&](store::Connection& c) { return merge_pulled_rows(c, page, kNow); }));
  // 150 and not 151, because the pulled n40 lands on the stored row instead of beside it.
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE id LIKE 'n%'"), 150);
  // Checked against the copy taken before the first call, since the rows in page have been through
  // two merges by now.
  for (const PulledRow& p : sent) {
    const store::StoredRow stored = row(p.kind, p.id);
    EXPECT_EQ(stored.premium_hash, p.hash) << p.id;
    // The stored n40 has questionId and the pulled one has id instead, so questionId can only have
    // come from the stored row. Its data and local_seq follow the merge rule, not the new-row rule
    // checked below.
    if (p.id == "n40") {
      EXPECT_TRUE(stored.data.as_object().contains("questionId")) << "the stored row was merged, not replaced";
      continue;
    }
    EXPECT_EQ(records::write_canonical_json(stored.data), records::write_canonical_json(json::value(p.data))) << p.id;
    EXPECT_EQ(stored.local_seq, 0) << p.id;
  }
}

// Everything turns on the reset at 5000: sessions started at 1000 and 4000 fall before it, the one
// started at 9000 after it.
TEST_F(MergePulledTest, UserSettingsIsOneRowAndItsResetFiltersTheBatch) {
  STORE_ASSERT_OK(store::put_row(db(), "sessions", "old", json::value(parse_object(R"({"id":"old","startedAt":1000,"updatedAt":1000})"))));
  STORE_ASSERT_OK(store::put_row(db(), "sessions", "new", json::value(parse_object(R"({"id":"new","startedAt":9000,"updatedAt":9000})"))));
  // The reset comes last in the batch and still filters the sessions before it.
  STORE_ASSERT_OK(merge({pulled("sessions", "pulled-old", R"({"id":"pulled-old","startedAt":4000,"updatedAt":4000})"),
                         pulled("userSettings", "abc",
                                R"({"row":{"progressResetAt":5000,"dailyGoal":20},"versions":[{"fieldName":"progressResetAt","updatedAt":5000},{"fieldName":"dailyGoal","updatedAt":5000}]})")}));
  // The settings row is stored under the id 1, whatever id the backend sent.
  EXPECT_TRUE(has_row("userSettings", "1"));
  EXPECT_FALSE(has_row("userSettings", "abc"));
  EXPECT_FALSE(has_row("sessions", "pulled-old")) << "a pulled session before the reset is not written";
  EXPECT_FALSE(has_row("sessions", "old")) << "stored sessions before a newer reset are pruned";
  EXPECT_TRUE(has_row("sessions", "new"));

  // The same reset again deletes nothing.
  STORE_ASSERT_OK(store::put_row(db(), "sessions", "old2", json::value(parse_object(R"({"id":"old2","startedAt":1000,"updatedAt":1000})"))));
  STORE_ASSERT_OK(merge({pulled("userSettings", "abc",
                                R"({"row":{"progressResetAt":5000,"dailyGoal":20},"versions":[{"fieldName":"progressResetAt","updatedAt":5000},{"fieldName":"dailyGoal","updatedAt":5000}]})")}));
  // It started at 1000, well before the reset, but a reset equal to the stored one is not newer,
  // so no pruning runs.
  EXPECT_TRUE(has_row("sessions", "old2"));
}

TEST_F(MergePulledTest, AProgressResetFarAheadIsDropped) {
  // The margin is one day, 86,400,000 ms, counted from the now given to the merge and inclusive: a
  // reset exactly a day ahead is kept, one millisecond more is dropped. The late value goes first,
  // so the edge value meets a stored row without a reset.
  const std::string over = std::to_string(kNow + 86'400'001);
  const std::string edge = std::to_string(kNow + 86'400'000);
  STORE_ASSERT_OK(merge({pulled("userSettings", "u", R"({"row":{"progressResetAt":)" + over + R"(},"versions":[]})")}));
  // Only the field is dropped; the settings row itself is still written, or row() would throw
  // here.
  EXPECT_FALSE(row("userSettings", "1").data.at_pointer("/row").as_object().contains("progressResetAt"));
  STORE_ASSERT_OK(merge({pulled("userSettings", "u", R"({"row":{"progressResetAt":)" + edge + R"(},"versions":[{"fieldName":"progressResetAt","updatedAt":1}]})")}));
  EXPECT_TRUE(row("userSettings", "1").data.at_pointer("/row").as_object().contains("progressResetAt"));
}

// The row member must be an object, so the number 5 makes the whole call return an error. What the
// store keeps afterwards is not checked here, since this call runs without a write frame.
TEST_F(MergePulledTest, ABadUserSettingsRowFailsTheBatch) {
  auto failed = merge({pulled("bookmarks", "q1", R"({"questionId":"q1"})"), pulled("userSettings", "u", R"({"row":5})")});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("row"), std::string::npos) << failed.error().message;
}

// Goes through the bookkeeping in one store: missing rows, refusals, file refs, then the counts
// and the full reset. The last two depend on what the earlier parts leave behind.
TEST_F(MergePulledTest, MissingRowsBackOffAndRefusalsAndReset) {
  const std::vector<records::RowKey> key = {{"sessions", "a"}};
  for (int i = 0; i < 3; ++i) STORE_ASSERT_OK(note_missing_row(db(), key, kNow));
  EXPECT_EQ(count("SELECT attempts FROM premium_missing_rows"), 3);
  // A missing row waits one minute, doubled for each earlier attempt: the third note gives 60,000
  // * 2 * 2 = 240,000 ms.
  EXPECT_EQ(count("SELECT retry_at FROM premium_missing_rows"), kNow + 240'000);
  // Set to 10 so that the next note is the eleventh, where ten doublings give 60,000 * 1024 =
  // 61,440,000 ms. The twelfth shows that the wait stops growing there while attempts still count
  // up.
  sql("UPDATE premium_missing_rows SET attempts = 10");
  STORE_ASSERT_OK(note_missing_row(db(), key, kNow));
  EXPECT_EQ(count("SELECT retry_at FROM premium_missing_rows"), kNow + 61'440'000);
  STORE_ASSERT_OK(note_missing_row(db(), key, kNow));
  EXPECT_EQ(count("SELECT attempts FROM premium_missing_rows"), 12);
  EXPECT_EQ(count("SELECT retry_at FROM premium_missing_rows"), kNow + 61'440'000);
  // Asked at exactly the retry time: a row is due from that moment on, not only after it.
  auto due = select_due_missing_rows(db(), kNow + 61'440'000, 500);
  ASSERT_TRUE(due);
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ((*due)[0].attempts, 12);

  STORE_ASSERT_OK(store::put_row(db(), "sessions", "r", json::value(parse_object(R"({"id":"r"})"))));
  const std::vector<Refusal> blob = {{"sessions", "r", "blob_missing"}};
  STORE_ASSERT_OK(refuse_row(db(), blob, kNow));
  // The first refusal for a missing blob may be retried at once.
  EXPECT_EQ(count("SELECT refusal_retry_at FROM rows WHERE id = 'r'"), kNow);
  STORE_ASSERT_OK(refuse_row(db(), blob, kNow));
  STORE_ASSERT_OK(refuse_row(db(), blob, kNow));
  // By the third refusal the wait is 120,000 * 4 = 480,000 ms, the same as the general schedule
  // below gives for two stored attempts.
  EXPECT_EQ(count("SELECT refusal_retry_at FROM rows WHERE id = 'r'"), kNow + 480'000);
  const std::vector<Refusal> large = {{"sessions", "r", "too_large"}};
  STORE_ASSERT_OK(refuse_row(db(), large, kNow));
  // A row that is too large gets no retry time at all, since waiting would not make it smaller;
  // the attempt is counted all the same.
  EXPECT_EQ(count("SELECT refusal_retry_at IS NULL FROM rows WHERE id = 'r'"), 1);
  EXPECT_EQ(count("SELECT attempts FROM rows WHERE id = 'r'"), 4);
  // Any other reason backs off 2 minutes doubled per attempt: the tenth waits 61,440,000 ms, from
  // the eleventh on a day.
  STORE_ASSERT_OK(store::put_row(db(), "sessions", "o", json::value(parse_object(R"({"id":"o"})"))));
  // Pairs of the attempts stored before the call and the wait it must give. With 9 stored, 120,000
  // * 512 = 61,440,000 ms; with 10, doubling would give 122,880,000, which is above a day, so the
  // day applies.
  const std::pair<std::int64_t, std::int64_t> backoff[] = {
      {0, 120'000}, {1, 240'000}, {9, 61'440'000}, {10, 86'400'000}, {11, 86'400'000}, {40, 86'400'000}};
  for (const auto& [stored, delay] : backoff) {
    // Overwrites the count left by the round before, so each pair stands alone.
    sql("UPDATE rows SET attempts = " + std::to_string(stored) + " WHERE id = 'o'");
    STORE_ASSERT_OK(refuse_row(db(), std::vector<Refusal>{{"sessions", "o", "odd"}}, kNow));
    EXPECT_EQ(count("SELECT refusal_retry_at FROM rows WHERE id = 'o'"), kNow + delay) << stored;
    EXPECT_EQ(count("SELECT attempts FROM rows WHERE id = 'o'"), stored + 1) << stored;
  }
  // Takes row o out of the refused ones, so that r is the only one counted below. Its attempts
  // stay at 41, which the check after the full reset also expects to be cleared.
  sql("UPDATE rows SET refused_reason = NULL, refusal_retry_at = NULL WHERE id = 'o'");

  STORE_ASSERT_OK(upsert_file_ref(db(), "deck", "d/p.png", "s1", 0, true));
  // Stands for two failed downloads. The same content hash must keep that count, while a new hash
  // is a different file with no failures yet and starts from 0.
  sql("UPDATE premium_file_refs SET tries = 2");
  STORE_ASSERT_OK(upsert_file_ref(db(), "deck", "d/p.png", "s1", 0, true));
  EXPECT_EQ(count("SELECT tries FROM premium_file_refs"), 2);
  STORE_ASSERT_OK(upsert_file_ref(db(), "deck", "d/p.png", "s2", 0, true));
  EXPECT_EQ(count("SELECT tries FROM premium_file_refs"), 0);

  auto counts = sync_counts(db());
  ASSERT_TRUE(counts);
  // At this point there is one missing row, one refused row and one pending file.
  EXPECT_EQ(*counts, (SyncCounts{1, 1, 1}));
  STORE_ASSERT_OK(store::set_sync_value(db(), "premium_kinds_version", 5));
  // Gives each cursor a value other than 0, so that the zeros found after the reset are its work.
  for (std::string_view cursor : {"premium_pull_seq", "premium_pushed_seq", "premium_baseline", "premium_catch_up_seq"}) {
    STORE_ASSERT_OK(store::set_sync_value(db(), cursor, 3));
  }
  STORE_ASSERT_OK(remember_known_blob(db(), std::string(64, 'a')));
  STORE_ASSERT_OK(full_reset(db(), 7));
  // The second argument of the reset becomes the stored epoch, while the kinds version keeps its
  // value.
  EXPECT_EQ(count("SELECT value FROM sync_state WHERE key = 'premium_epoch'"), 7);
  EXPECT_EQ(count("SELECT value FROM sync_state WHERE key = 'premium_kinds_version'"), 5);
  // Counting to 4 proves that the keys are still there with value 0; a reset that deleted them
  // would give 0.
  EXPECT_EQ(count("SELECT count(*) FROM sync_state WHERE key IN ('premium_pull_seq', 'premium_pushed_seq', "
                  "'premium_baseline', 'premium_catch_up_seq') AND value = 0"),
            4);
  EXPECT_EQ(count("SELECT count(*) FROM premium_missing_rows"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM premium_known_blobs"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE refused_reason IS NOT NULL OR premium_hash IS NOT NULL OR "
                  "refusal_retry_at IS NOT NULL OR attempts <> 0"),
            0);
  // File refs outlive the reset.
  EXPECT_EQ(count("SELECT count(*) FROM premium_file_refs"), 1);
}

// Times up to 60,000 ms ahead of now are tolerated; one millisecond more is moved back to now cut
// down to the whole second, here from kNow + 123 to kNow.
TEST_F(MergePulledTest, FutureTimesAreMovedBackAndCardsKeepTheirInterval) {
  const std::int64_t now = kNow + 123;
  STORE_ASSERT_OK(store::put_row(db(), "bookmarks", "ahead", json::value(parse_object(
      R"({"questionId":"ahead","updatedAt":)" + std::to_string(now + 60'001) + "}"))));
  STORE_ASSERT_OK(store::put_row(db(), "bookmarks", "edge", json::value(parse_object(
      R"({"questionId":"edge","updatedAt":)" + std::to_string(now + 60'000) + "}"))));
  // A row taken for one late time keeps another that stands exactly at the margin.
  STORE_ASSERT_OK(store::put_row(db(), "bookmarks", "both", json::value(parse_object(
      R"({"questionId":"both","updatedAt":)" + std::to_string(now + 60'000) + R"(,"deletedAt":)" +
      std::to_string(now + 60'001) + "}"))));
  // The settings row: its reset time and each field's version time count too.
  const std::string late = std::to_string(now + 60'001);
  STORE_ASSERT_OK(store::put_row(db(), "userSettings", "1", json::value(parse_object(
      R"({"row":{"progressResetAt":)" + late + R"(,"dailyGoal":20},"versions":[{"fieldName":"dailyGoal","updatedAt":)" +
      late + "}]}"))));
  // The review lies an hour ahead and the card is due a day after it. Moving both times to now
  // would wipe out that day, so they have to move together.
  const std::int64_t review = now + 3'600'000;
  STORE_ASSERT_OK(store::put_row(db(), "flashcards", "c", json::value(parse_object(
      R"({"id":"c","fsrsCardId":1,"lastReview":)" + std::to_string(review) + R"(,"due":)" +
      std::to_string(review + 86'400'000) + "}"))));
  const std::int64_t seq = local_seq();
  auto repaired = repair_future_timestamps(db(), now);
  ASSERT_TRUE(repaired);
  // The four are ahead, both, the settings row and the card; edge stays untouched. Each repaired
  // row takes one new local_seq even if several of its times moved, as the settings row shows.
  EXPECT_EQ(*repaired, 4);
  EXPECT_EQ(local_seq(), seq + 4);
  EXPECT_EQ(row("bookmarks", "ahead").data.as_object().at("updatedAt").as_int64(), kNow);
  EXPECT_EQ(row("bookmarks", "edge").data.as_object().at("updatedAt").as_int64(), now + 60'000);
  const json::object both = row("bookmarks", "both").data.as_object();
  EXPECT_EQ(both.at("updatedAt").as_int64(), now + 60'000);
  EXPECT_EQ(both.at("deletedAt").as_int64(), kNow);
  const json::value settings = row("userSettings", "1").data;
  EXPECT_EQ(settings.at_pointer("/row/progressResetAt").as_int64(), kNow);
  EXPECT_EQ(settings.at_pointer("/row/dailyGoal").as_int64(), 20);
  EXPECT_EQ(settings.at_pointer("/versions/0/updatedAt").as_int64(), kNow);
  const json::object card = row("flashcards", "c").data.as_object();
  // Only the distance is checked: one day, as before the repair.
  EXPECT_EQ(card.at("due").as_int64() - card.at("lastReview").as_int64(), 86'400'000);
}

// The index may change how candidates are found but not which ones, nor their order. The same
// query runs without the index, after it is built over existing rows, and after further writes
// with it in place.
TEST_F(MergePulledTest, RepairCandidatesAreTheSameWithTheTimeIndex) {
  const std::int64_t t = kNow;
  // The threshold itself is not late, but half a millisecond past it is, so times must not be cut
  // to integers. A time that is text or an object is a candidate too, in line with SQLite's
  // ordering, where text ranks above numbers; null, true and absent times are not.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"late-updated", R"({"updatedAt":)" + std::to_string(t + 1) + "}"},
      {"late-review-real", R"({"updatedAt":1,"lastReview":)" + std::to_string(t) + ".5}"},
      {"late-cleared", R"({"clearedAt":)" + std::to_string(t + 9) + "}"},
      {"late-deleted", R"({"deletedAt":)" + std::to_string(t + 2) + "}"},
      {"late-shown", R"({"lastShownAt":)" + std::to_string(t + 3) + "}"},
      {"late-read", R"({"lastReadAt":)" + std::to_string(t + 4) + "}"},
      {"text-time", R"({"updatedAt":"2020-01-01T00:00:00Z"})"},
      {"object-time", R"({"updatedAt":{"x":1}})"},
      {"at-threshold", R"({"updatedAt":)" + std::to_string(t) + "}"},
      {"past", R"({"updatedAt":5,"lastReview":6,"clearedAt":true})"},
      {"no-times", R"({"x":"y"})"},
      {"null-time", R"({"updatedAt":null})"},
  };
  // Each case also as a long row (a note of a long text, as a pulled blob brings it), and written
  // both before the index exists and after.
  const std::string long_note = std::string(300'000, 'n');
  // Writes every case twice under the prefix, short and with the long note, which must not affect
  // the choice. The long object is copied first, because the short one is moved into the store.
  const auto put_all = [&](std::string_view prefix) {
    for (const auto& [id, data] : rows) {
      json::object small = parse_object(data);
      json::object big = small;
      big["note"] = long_note;
      STORE_ASSERT_OK(store::put_row(db(), "bookmarks", std::string(prefix) + id, json::value(std::move(small))));
      STORE_ASSERT_OK(store::put_row(db(), "bookmarks", std::string(prefix) + "long-" + id, json::value(std::move(big))));
    }
  };
  put_all("old-");
  STORE_ASSERT_OK(store::put_row(db(), "userSettings", "1", json::value(parse_object(R"({"row":{}})"))));
  // Keeps the order in which the query returns the rows, so the comparisons below check order as
  // well as content.
  const auto keys = [&] {
    auto found = select_repair_candidates(db(), t);
    if (!found) throw std::runtime_error("candidates");
    std::vector<std::string> out;
    for (const RowText& r : *found) out.push_back(r.kind + "/" + r.id);
    return out;
  };
  const std::vector<std::string> late = {"late-cleared", "late-deleted", "late-read", "late-review-real",
                                         "late-shown",   "late-updated", "object-time", "text-time"};
  // Eight late ids, short and long, make 16 keys for each prefix, plus the settings row: 17 for
  // one prefix, 33 for two.
  const auto expected = [&](std::vector<std::string_view> prefixes) {
    std::vector<std::string> out;
    for (std::string_view prefix : prefixes) {
      for (const std::string& id : late) {
        out.push_back("bookmarks/" + std::string(prefix) + id);
        out.push_back("bookmarks/" + std::string(prefix) + "long-" + id);
      }
    }
    // Sorting is needed because the short and long keys interleave: old-object-time comes after
    // every old-long- key. The settings row is added last, as its kind sorts after bookmarks, and
    // it is expected although it holds no times.
    std::ranges::sort(out);
    out.push_back("userSettings/1");
    return out;
  };
  EXPECT_EQ(keys(), expected({"old-"}));
  STORE_ASSERT_OK(store::create_extra_indexes(db(), storage_indexes()));
  // Nothing was written in between, so this compares the query with and without the index over the
  // same rows.
  EXPECT_EQ(keys(), expected({"old-"}));
  // These rows enter the index one write at a time, where the old ones were taken in when it was
  // built.
  put_all("new-");
  EXPECT_EQ(keys(), expected({"new-", "old-"}));
}

}  // namespace
}  // namespace vexa::sync
