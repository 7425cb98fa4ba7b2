/*
 * Finds the keys of the rows a push has to consider and serves the file and blob tables that go
 * with it. collect_change_keys returns either every key or the rows changed since
 * premium_pushed_seq plus the refused rows whose retry time has come, along with the local_seq
 * that bounds the window. It reads premium_pushed_seq but does not advance it, so the same window
 * comes back until that value is moved. A row put off by mark_pictures_later returns through the
 * retry time stored there.
 */
#include "vexa/sync/storage/push_tables.h"

#include "vexa/base/try.h"
#include "vexa/store/row_store.h"
#include "vexa/store/statement_helpers.h"

#include <unordered_map>
#include <unordered_set>

namespace vexa::sync {
namespace {

using store::StoreResult;

constexpr std::string_view kAllKeysSql = "SELECT kind, id FROM rows ORDER BY kind, id";
constexpr std::string_view kWindowKeysSql =
    "SELECT kind, id FROM rows WHERE local_seq > ?1 AND local_seq <= ?2 ORDER BY local_seq";
// A large window is read in two passes that stay in the indexes: the rowids in local_seq order
// (rows_local_seq holds them), then every (kind, id) with its rowid from the key index. The
// plain query reads each row's record for its key, that is the whole table again for a window
// that covers much of it.
constexpr std::string_view kWindowRowidsSql =
    "SELECT rowid FROM rows WHERE local_seq > ?1 AND local_seq <= ?2 ORDER BY local_seq";
constexpr std::string_view kLastRowidSql = "SELECT max(rowid) FROM rows";
constexpr std::string_view kKeysWithRowidsSql = "SELECT rowid, kind, id FROM rows";
// The two passes pay off from this many rows in the window and an eighth of the table on.
constexpr std::size_t kKeyIndexWindow = 4096;
// A refusal with a NULL retry time never comes due here. Such a row is found again only by a full
// scan or when its local_seq lies in the window.
constexpr std::string_view kDueRefusalsSql =
    "SELECT kind, id FROM rows WHERE refused_reason IS NOT NULL AND refusal_retry_at IS NOT NULL\n"
    "AND refusal_retry_at <= ?1 ORDER BY refusal_retry_at";
constexpr std::string_view kFileRefsSql = "SELECT store, path, sha, size FROM premium_file_refs";
constexpr std::string_view kKnownBlobSql = "SELECT 1 FROM premium_known_blobs WHERE sha = ?1";
constexpr std::string_view kForgetBlobSql = "DELETE FROM premium_known_blobs WHERE sha = ?1";
constexpr std::string_view kPicturesLaterSql =
    "UPDATE rows SET refused_reason = ?3, refusal_retry_at = ?4 WHERE kind = ?1 AND id = ?2";
constexpr std::string_view kPicturesLaterReason = "pictures_later";

// The factor makes the order of the two parts count, so that ("a", "b") and ("b", "a") do not
// collide by design. KeyEq settles any collision that remains.
struct KeyHash {
  std::size_t operator()(const records::RowKey& k) const noexcept {
    return std::hash<std::string>()(k.kind) * 31 + std::hash<std::string>()(k.id);
  }
};
struct KeyEq {
  bool operator()(const records::RowKey& a, const records::RowKey& b) const noexcept {
    return a.kind == b.kind && a.id == b.id;
  }
};

// Adds to out without clearing it, which lets collect_change_keys put due refusals behind the
// window. The statement must select kind and id as its first two columns.
StoreResult<void> append_keys(store::Statement& s, std::vector<records::RowKey>& out) {
  return store::for_each_row(s, [&](store::Statement& st) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto kind, st.column_text(0));
    VEXA_TRY_ASSIGN(auto id, st.column_text(1));
    out.push_back({std::string(kind), std::string(id)});
    return {};
  });
}

// The keys of the rows whose local_seq lies in (pushed, local_seq], in local_seq order.
StoreResult<void> window_keys(store::Connection& c, std::int64_t pushed, std::int64_t local_seq,
                              std::vector<records::RowKey>& out) {
  // A window of a few rows (the usual run) takes the plain query.
  const bool large = pushed < local_seq && static_cast<std::uint64_t>(local_seq) - static_cast<std::uint64_t>(pushed) >=
                                               kKeyIndexWindow;
  std::vector<std::int64_t> rowids;
  // The span of sequence numbers is an upper bound for the rows in the window, as the numbers are
  // distinct. From 1000 to 5000 there are at most 4000 rows, so the rowids are not even read; from
  // 100 to 5000 there may be 4900, and they are.
  if (large) {
    VEXA_TRY_ASSIGN(auto ids, c.prepare_cached(kWindowRowidsSql));
    VEXA_TRY(ids->bind_all(pushed, local_seq));
    VEXA_TRY(store::for_each_row(*ids, [&](store::Statement& st) -> StoreResult<void> {
      VEXA_TRY_ASSIGN(auto id, st.column_int64(0));
      rowids.push_back(id);
      return {};
    }));
  }
  // The highest rowid stands in for the size of the table without counting it. Deleted rows can
  // make it too high, which only favours the plain query; both ways give the same keys.
  std::int64_t last_rowid = 0;
  if (large && rowids.size() >= kKeyIndexWindow) {
    VEXA_TRY_ASSIGN(auto last, c.prepare_cached(kLastRowidSql));
    VEXA_TRY(last->step_row());
    last_rowid = last->column_int64(0).value_or(0);
  }
  // With 5000 rowids the product is 40000, so a highest rowid of 39000 takes the two passes and
  // one of 50000 takes the plain query.
  if (!large || rowids.size() < kKeyIndexWindow || static_cast<std::int64_t>(rowids.size()) * 8 < last_rowid) {
    VEXA_TRY_ASSIGN(auto window, c.prepare_cached(kWindowKeysSql));
    VEXA_TRY(window->bind_all(pushed, local_seq));
    return append_keys(*window, out);
  }
  // Maps each rowid to its position in local_seq order. The second pass has no ORDER BY, so this
  // is what puts the keys back in sequence.
  std::unordered_map<std::int64_t, std::size_t> place;
  place.reserve(rowids.size());
  for (std::size_t i = 0; i < rowids.size(); ++i) place.emplace(rowids[i], i);
  std::vector<records::RowKey> keys(rowids.size());
  std::vector<bool> found(rowids.size(), false);
  VEXA_TRY_ASSIGN(auto all, c.prepare_cached(kKeysWithRowidsSql));
  VEXA_TRY(store::for_each_row(*all, [&](store::Statement& st) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto id, st.column_int64(0));
    auto at = place.find(id);
    // Rows outside the window are passed over before their text is read or copied.
    if (at == place.end()) return {};
    VEXA_TRY_ASSIGN(auto kind, st.column_text(1));
    VEXA_TRY_ASSIGN(auto row_id, st.column_text(2));
    keys[at->second] = records::RowKey{std::string(kind), std::string(row_id)};
    found[at->second] = true;
    return {};
  }));
  out.reserve(out.size() + keys.size());
  // A position that the second pass did not fill is dropped, so that no empty key gets into the
  // result.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (found[i]) out.push_back(std::move(keys[i]));
  }
  return {};
}

}  // namespace

// With full_scan the keys come in kind and id order instead of local_seq order, and neither the
// window nor the due refusals are read. The returned local_seq is read before the keys; a row
// numbered above it falls into a later window.
StoreResult<ChangeKeys> collect_change_keys(store::Connection& c, std::int64_t now, bool full_scan) {
  ChangeKeys out;
  VEXA_TRY_ASSIGN(auto local_seq, store::get_sync_value(c, "local_seq"));
  out.local_seq = local_seq.value_or(0);
  if (full_scan) {
    VEXA_TRY_ASSIGN(auto all, c.prepare_cached(kAllKeysSql));
    VEXA_TRY(append_keys(*all, out.keys));
    return out;
  }
  // A value that was never stored counts as 0, so the first window takes in every row with a
  // local_seq from 1 up to the current one. Rows at 0 stay outside.
  VEXA_TRY_ASSIGN(auto pushed, store::get_sync_value(c, "premium_pushed_seq"));
  VEXA_TRY(window_keys(c, pushed.value_or(0), out.local_seq, out.keys));
  const std::size_t in_window = out.keys.size();
  VEXA_TRY_ASSIGN(auto due, c.prepare_cached(kDueRefusalsSql));
  VEXA_TRY(due->bind_all(now));
  VEXA_TRY(append_keys(*due, out.keys));
  if (out.keys.size() == in_window) return out;  // local_seq values are distinct: no duplicates
  // A refused row that was also changed is in both parts. The first place wins: window A, B and
  // due B, C give A, B, C.
  std::unordered_set<records::RowKey, KeyHash, KeyEq> seen;
  std::vector<records::RowKey> unique;
  unique.reserve(out.keys.size());
  for (records::RowKey& k : out.keys) {
    // The set receives its own copy of the key, so moving k afterwards leaves the set intact.
    if (seen.insert(k).second) unique.push_back(std::move(k));
  }
  out.keys = std::move(unique);
  return out;
}

StoreResult<FileRefMap> load_file_refs(store::Connection& c) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kFileRefsSql));
  FileRefMap out;
  VEXA_TRY(store::for_each_row(*stmt, [&](store::Statement& s) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto st, s.column_text(0));
    VEXA_TRY_ASSIGN(auto path, s.column_text(1));
    VEXA_TRY_ASSIGN(auto sha, s.column_text(2));
    // An unreadable size becomes 0, and so does a negative one below, since the cast alone would
    // turn -1 into the largest 64-bit value.
    const std::int64_t size = s.column_int64(3).value_or(0);
    out.insert_or_assign({std::string(st), std::string(path)},
                         FileRefEntry{std::string(sha), size < 0 ? 0u : static_cast<std::uint64_t>(size)});
    return {};
  }));
  return out;
}

// Runs one lookup per sha on a single cached statement. A sha that is listed twice appears once in
// the result.
StoreResult<std::set<std::string, std::less<>>> known_blobs_among(store::Connection& c,
                                                                  std::span<const std::string> shas) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kKnownBlobSql));
  std::set<std::string, std::less<>> out;
  for (const std::string& sha : shas) {
    VEXA_TRY(stmt->bind_all(std::string_view(sha)));
    VEXA_TRY_ASSIGN(auto row, stmt->step());
    if (row) out.insert(sha);
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // sha depends on this.
    VEXA_TRY(stmt->reset());
  }
  return out;
}

StoreResult<void> forget_known_blob(store::Connection& c, std::string_view sha) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kForgetBlobSql));
  return store::run_with(*stmt, sha);
}

// Replaces any earlier refusal reason but leaves attempts as it was, so waiting for pictures does
// not lengthen the delays that refuse_row derives from that count.
StoreResult<void> mark_pictures_later(store::Connection& c, std::string_view kind, std::string_view id,
                                      std::int64_t retry_at) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kPicturesLaterSql));
  return store::run_with(*stmt, kind, id, kPicturesLaterReason, retry_at);
}

}  // namespace vexa::sync
