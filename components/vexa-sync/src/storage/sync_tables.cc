/*
 * Records the progress of a sync in the local store: keys that are missing, rows that were
 * refused, file references, known blobs and rows received from the remote side. note_missing_row
 * and refuse_row store an attempt count and a retry time that grows with it, and later selections
 * use that time to decide what is due. refresh_refusals and full_reset undo such state and run in
 * a write frame, because their steps belong together. The other functions open no frame, so a
 * caller that needs several writes to hold as one has to supply the transaction.
 */
#include "vexa/sync/storage/sync_tables.h"

#include <array>

#include "vexa/base/try.h"
#include "vexa/store/row_store.h"
#include "vexa/store/statement_helpers.h"
#include "vexa/store/store.h"

#include <algorithm>
#include <tuple>

namespace vexa::sync {
namespace {

using store::StoreResult;

// The first note stores one attempt and the time in ?3. On conflict the expressions see the old
// row, so the second note shifts by 1 and waits 120000 ms, and the third shifts by 2 and waits
// 240000 ms. The shift stops at 10, which is 61440000 ms or about 17 hours.
constexpr std::string_view kNoteMissingSql =
    "INSERT INTO premium_missing_rows (kind, id, attempts, retry_at) VALUES (?1, ?2, 1, ?3) "
    "ON CONFLICT(kind, id) DO UPDATE SET attempts = premium_missing_rows.attempts + 1, "
    "retry_at = ?4 + (60000 << MIN(premium_missing_rows.attempts, 10))";
constexpr std::string_view kClearMissingSql = "DELETE FROM premium_missing_rows WHERE kind = ?1 AND id = ?2";
// The longest overdue rows come first, so when the limit cuts the list, those that came due last
// wait for another call.
constexpr std::string_view kDueMissingSql =
    "SELECT kind, id, attempts FROM premium_missing_rows WHERE retry_at <= ?1 ORDER BY retry_at LIMIT ?2";
constexpr std::string_view kRowAttemptsSql = "SELECT attempts FROM rows WHERE kind = ?1 AND id = ?2";
constexpr std::string_view kRefuseSql =
    "UPDATE rows SET refused_reason = ?3, refusal_retry_at = ?4, attempts = ?5 WHERE kind = ?1 AND id = ?2";
// A retry time of 0 makes the row due at once, and zero attempts start its delays afresh. Rows
// refused as too_large are left out, as their size has not changed.
constexpr std::string_view kRefreshRefusalsSql =
    "UPDATE rows SET refusal_retry_at = 0, attempts = 0 WHERE refused_reason IS NOT NULL AND "
    "refused_reason <> 'too_large'";
// The qualified names read the row as it was before the update, so the old sha is compared with
// the new one although sha is set in the same statement. Unchanged content keeps its tries and
// retry time; new content starts at 0 and is due at once.
constexpr std::string_view kUpsertFileRefSql =
    "INSERT INTO premium_file_refs (store, path, sha, size, pending) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(store, path) DO UPDATE SET sha = excluded.sha, size = excluded.size, pending = excluded.pending, "
    "tries = CASE WHEN premium_file_refs.sha = excluded.sha THEN premium_file_refs.tries ELSE 0 END, "
    "retry_at = CASE WHEN premium_file_refs.sha = excluded.sha THEN premium_file_refs.retry_at ELSE 0 END";
constexpr std::string_view kDeleteFileRefSql = "DELETE FROM premium_file_refs WHERE store = ?1 AND path = ?2";
constexpr std::string_view kRememberBlobSql = "INSERT OR IGNORE INTO premium_known_blobs (sha) VALUES (?1)";
constexpr std::string_view kCountPendingRefsSql = "SELECT count(*) FROM premium_file_refs WHERE pending = 1";
constexpr std::string_view kCountMissingSql = "SELECT count(*) FROM premium_missing_rows";
// Leaves out the rows set by mark_pictures_later, which share the refused_reason column but only
// wait for their pictures.
constexpr std::string_view kCountRefusedSql =
    "SELECT count(*) FROM rows WHERE refused_reason IS NOT NULL AND refused_reason <> 'pictures_later'";
// Forgets what is known about the remote side while data and local_seq stay, so no local content
// is lost. The file references are not touched.
constexpr std::string_view kResetRowsSql =
    "UPDATE rows SET premium_hash = NULL, refused_reason = NULL, refusal_retry_at = NULL, attempts = 0;"
    "DELETE FROM premium_known_blobs;"
    "DELETE FROM premium_missing_rows;";
// A new row gets local_seq 0 and thus lies outside a push window that starts at 0 or later. An
// existing row keeps its own local_seq, so a local change still waiting in the window stays there.
constexpr std::string_view kStoreRemoteRowSql =
    "INSERT INTO rows(kind, id, data, local_seq, premium_hash) VALUES (?1, ?2, ?3, 0, ?4) "
    "ON CONFLICT(kind, id) DO UPDATE SET data = excluded.data, premium_hash = excluded.premium_hash";
constexpr std::string_view kDeleteRowSql = "DELETE FROM rows WHERE kind = ?1 AND id = ?2";
// The rows whose latest repair time lies after ?1 (the expression of the rows_repair_time index,
// word for word, so the query reads one index range), and the userSettings row. No ORDER BY: it
// would make SQLite walk the whole table in key order; the caller sorts the few rows found.
// A text time always passes the comparison and is judged on its parsed value afterwards.
constexpr std::string_view kRepairCandidatesSql =
    "SELECT kind, id, data FROM rows WHERE kind = 'userSettings' OR max("
    "coalesce(json_extract(data, '$.updatedAt'), 0), coalesce(json_extract(data, '$.deletedAt'), 0), "
    "coalesce(json_extract(data, '$.lastReview'), 0), coalesce(json_extract(data, '$.lastShownAt'), 0), "
    "coalesce(json_extract(data, '$.lastReadAt'), 0), coalesce(json_extract(data, '$.clearedAt'), 0)) > ?1";

constexpr std::int64_t kDayMs = 86'400'000;

// count(*) gives one row even for an empty table, so a result row can be required here.
StoreResult<std::int64_t> count_of(store::Connection& c, std::string_view sql) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(sql));
  VEXA_TRY(stmt->step_row());
  return stmt->column_int64(0);
}

}  // namespace

// Both times are passed because the statement picks one: the first for a new key, the plain now
// for a repeated one, whose delay the SQL works out. The loop stops at the first error and does
// not undo the keys before it.
StoreResult<void> note_missing_row(store::Connection& c, std::span<const records::RowKey> keys, std::int64_t now) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kNoteMissingSql));
  for (const records::RowKey& k : keys) {
    if (auto r = store::run_with(*stmt, std::string_view(k.kind), std::string_view(k.id), now + kMissingRowBaseDelayMs,
                                 now);
        !r) {
      return r;
    }
  }
  return {};
}

StoreResult<void> clear_missing_row(store::Connection& c, std::span<const records::RowKey> keys) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kClearMissingSql));
  for (const records::RowKey& k : keys) {
    if (auto r = store::run_with(*stmt, std::string_view(k.kind), std::string_view(k.id)); !r) return r;
  }
  return {};
}

StoreResult<std::vector<DueMissingRow>> select_due_missing_rows(store::Connection& c, std::int64_t now,
                                                                std::int64_t limit) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kDueMissingSql));
  VEXA_TRY(stmt->bind_all(now, limit));
  std::vector<DueMissingRow> out;
  VEXA_TRY(store::for_each_row(*stmt, [&](store::Statement& s) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto kind, s.column_text(0));
    VEXA_TRY_ASSIGN(auto id, s.column_text(1));
    VEXA_TRY_ASSIGN(auto attempts, s.column_int64(2));
    out.push_back({std::string(kind), std::string(id), attempts});
    return {};
  }));
  return out;
}

// Raises the attempt count of each row by one and derives the next retry time from the reason and
// the new count. A refusal whose row does not exist updates nothing.
StoreResult<void> refuse_row(store::Connection& c, std::span<const Refusal> refusals, std::int64_t now) {
  for (const Refusal& r : refusals) {
    std::int64_t old = 0;
    // A count that cannot be read is taken as 0, so the refusal is still recorded, as a first
    // attempt.
    if (auto read = c.prepare_cached(kRowAttemptsSql)) {
      if ((*read)->bind_all(std::string_view(r.kind), std::string_view(r.id)) && (*read)->step().value_or(false)) {
        old = (*read)->column_int64(0).value_or(0);
      }
    }
    const std::int64_t n = old + 1;
    std::optional<std::int64_t> retry_at;
    // With no retry time the due query never selects the row, so time alone does not bring it
    // back.
    if (r.reason == "too_large") {
      retry_at = std::nullopt;
    } else if (r.reason == "blob_missing" && n <= 2) {
      // The first two refusals for a missing blob are due again at once. From the third on, the
      // growing delay below applies.
      retry_at = now;
    } else {
      // The delay is the base times 2 to the power n: twice the base for a first refusal, eight
      // times for a third. The clamp keeps the factor at 2048 or less, so the shift cannot run
      // away with a high count, and the result is capped at one day.
      const std::int64_t k = std::clamp<std::int64_t>(n, 0, 11);
      retry_at = now + std::min<std::int64_t>(kMissingRowBaseDelayMs << k, kDayMs);
    }
    VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kRefuseSql));
    if (auto done = store::run_with(*stmt, std::string_view(r.kind), std::string_view(r.id),
                                    std::string_view(r.reason), retry_at, n);
        !done) {
      return done;
    }
  }
  return {};
}

// Does its work once per version. Any difference counts, a lower number too, and a value that was
// never stored is read as 0, so version 0 does nothing on a new store.
StoreResult<void> refresh_refusals(store::Connection& c, std::int64_t version) {
  VEXA_TRY_ASSIGN(auto stored, store::get_sync_value(c, "premium_refusal_build"));
  if (stored.value_or(0) == version) return {};
  return store::run_in_write_frame(c, [&](store::Connection& conn) -> StoreResult<void> {
    // The version is written only after the update went through; stored first, a failed update
    // could pass for a finished one and not be repeated.
    if (auto r = conn.exec(kRefreshRefusalsSql); !r) return r;
    return store::set_sync_value(conn, "premium_refusal_build", version);
  });
}

StoreResult<void> upsert_file_ref(store::Connection& c, std::string_view store, std::string_view path,
                                  std::string_view sha, std::int64_t size, bool pending) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kUpsertFileRefSql));
  return store::run_with(*stmt, store, path, sha, size, std::int64_t{pending ? 1 : 0});
}

StoreResult<void> delete_file_ref(store::Connection& c, std::string_view store, std::string_view path) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kDeleteFileRefSql));
  return store::run_with(*stmt, store, path);
}

StoreResult<void> remember_known_blob(store::Connection& c, std::string_view sha) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kRememberBlobSql));
  return store::run_with(*stmt, sha);
}

StoreResult<std::int64_t> count_pending_file_refs(store::Connection& c) { return count_of(c, kCountPendingRefsSql); }

StoreResult<SyncCounts> sync_counts(store::Connection& c) {
  VEXA_TRY_ASSIGN(auto missing, count_of(c, kCountMissingSql));
  VEXA_TRY_ASSIGN(auto pending, count_pending_file_refs(c));
  VEXA_TRY_ASSIGN(auto refused, count_of(c, kCountRefusedSql));
  return SyncCounts{static_cast<std::uint64_t>(missing), static_cast<std::uint64_t>(pending),
                    static_cast<std::uint64_t>(refused)};
}

// With premium_pushed_seq back at 0, the next window of collect_change_keys begins at the first
// local change again. The epoch, the counters and the row state change in one frame, so a new
// epoch is not left beside old counters.
StoreResult<void> full_reset(store::Connection& c, std::int64_t epoch) {
  return store::run_in_write_frame(c, [&](store::Connection& conn) -> StoreResult<void> {
    if (auto r = store::set_sync_value(conn, "premium_epoch", epoch); !r) return r;
    for (std::string_view key : {"premium_pull_seq", "premium_pushed_seq", "premium_baseline", "premium_catch_up_seq"}) {
      if (auto r = store::set_sync_value(conn, key, 0); !r) return r;
    }
    return conn.exec(kResetRowsSql);
  });
}

// Overwrites the data and hash of an existing row, unlike insert_new_remote_rows, which takes new
// keys only. The refusal columns of an existing row stay as they are.
StoreResult<void> store_remote_row(store::Connection& c, std::string_view kind, std::string_view id,
                                   std::string_view data_json, std::string_view hash) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kStoreRemoteRowSql));
  return store::run_with(*stmt, kind, id, data_json, hash);
}

// Several rows per statement: every trigger on `rows` (one per mirrored kind) runs as a
// sub-program whose frame SQLite sets up once per statement run, so one row per statement paid
// for a frame per trigger (several KB each, zeroed) with every row. A plain INSERT OR FAIL needs no
// statement journal (an upsert's DO UPDATE would); a failure fails the caller's job, whose
// transaction rolls back whole.
StoreResult<void> insert_new_remote_rows(store::Connection& c, std::span<const NewRemoteRow> rows) {
  // The sizes run from large to small and end in 1, so no remainder is left over. 150 rows become
  // two groups of 64, two of 8 and six of 1.
  static constexpr std::size_t kGroups[] = {64, 8, 1};
  // Built once and then constant, so that prepare_cached is asked for the same three texts on
  // every call.
  static const std::array<std::string, std::size(kGroups)> statements = [] {
    std::array<std::string, std::size(kGroups)> out;
    for (std::size_t g = 0; g < std::size(kGroups); ++g) {
      out[g] = "INSERT OR FAIL INTO rows(kind, id, data, local_seq, premium_hash) VALUES ";
      for (std::size_t i = 0; i < kGroups[g]; ++i) out[g] += i == 0 ? "(?, ?, ?, 0, ?)" : ", (?, ?, ?, 0, ?)";
    }
    return out;
  }();
  std::size_t at = 0;
  for (std::size_t g = 0; g < std::size(kGroups); ++g) {
    const std::size_t size = kGroups[g];
    // at never passes rows.size(), because it grows only while a whole group is left; the unsigned
    // difference therefore cannot wrap.
    if (rows.size() - at < size) continue;
    VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(statements[g]));
    for (; rows.size() - at >= size; at += size) {
      // The numbering runs on across the group: row i, counted from 0, takes parameters 4i + 1 to
      // 4i + 4, and a group of 64 uses 256. The order of the binds has to follow the column list.
      int param = 0;
      for (const NewRemoteRow& row : rows.subspan(at, size)) {
        for (std::string_view text : {row.kind, row.id}) {
          if (auto b = stmt->bind(++param, text); !b) return b;
        }
        if (auto b = stmt->bind_borrowed(++param, row.data_json); !b) return b;
        if (auto b = stmt->bind(++param, row.hash); !b) return b;
      }
      // A key that is already in the table fails the statement, and with OR FAIL the rows before
      // it in the group remain until the transaction is rolled back. Callers must not go on and
      // commit after an error.
      if (auto r = stmt->run(); !r) return r;
      if (auto r = stmt->reset(); !r) return r;
    }
  }
  return {};
}

StoreResult<void> delete_row(store::Connection& c, std::string_view kind, std::string_view id) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kDeleteRowSql));
  return store::run_with(*stmt, kind, id);
}

// The result may hold more than the rows wanted, since userSettings is returned whatever its times
// are. In the SQL each absent time becomes 0, because max() with several arguments yields NULL as
// soon as one of them is NULL, and the row would be missed.
StoreResult<std::vector<RowText>> select_repair_candidates(store::Connection& c, std::int64_t threshold) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kRepairCandidatesSql));
  VEXA_TRY(stmt->bind_all(threshold));
  std::vector<RowText> out;
  VEXA_TRY(store::for_each_row(*stmt, [&](store::Statement& s) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto kind, s.column_text(0));
    VEXA_TRY_ASSIGN(auto id, s.column_text(1));
    VEXA_TRY_ASSIGN(auto data, s.column_text(2));
    out.push_back({std::string(kind), std::string(id), std::string(data)});
    return {};
  }));
  // Key order, as a walk of the table gives it (std::string compares bytes as memcmp does).
  std::ranges::sort(out, [](const RowText& a, const RowText& b) { return std::tie(a.kind, a.id) < std::tie(b.kind, b.id); });
  return out;
}

}  // namespace vexa::sync
