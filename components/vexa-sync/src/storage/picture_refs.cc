/*
 * Keeps the retry state of the file references in premium_file_refs. A caller pages through the
 * pending ones that are due, reads the tries of one that failed and stores a higher count with a
 * later retry time. The delay itself is worked out by the caller; the code here stores what it is
 * given.
 */
#include "vexa/sync/storage/picture_refs.h"

#include "vexa/base/try.h"
#include "vexa/store/statement_helpers.h"

namespace vexa::sync {
namespace {

using store::StoreResult;

// The row comparison continues strictly after the last key of the previous page, so rows that
// leave the result between pages shift nothing, as they would with an offset. After ("a", "x")
// come ("a", "y") and then ("b", "c"). A ?2 of 0 switches the comparison off for the first page.
constexpr std::string_view kSelectPendingSql =
    "SELECT store, path, sha FROM premium_file_refs WHERE pending = 1 AND retry_at <= ?1 "
    "AND (?2 = 0 OR (store, path) > (?3, ?4)) ORDER BY store, path LIMIT ?5";
constexpr std::string_view kTriesSql = "SELECT tries FROM premium_file_refs WHERE store = ?1 AND path = ?2";
constexpr std::string_view kBackoffSql =
    "UPDATE premium_file_refs SET tries = ?3, retry_at = ?4 WHERE store = ?1 AND path = ?2";
// Leaves tries and retry_at alone, so a reference with a retry time in the future is still not
// selected until that time comes.
constexpr std::string_view kMarkPendingSql = "UPDATE premium_file_refs SET pending = 1 WHERE store = ?1 AND path = ?2";

}  // namespace

StoreResult<std::vector<PendingFileRef>> select_pending_file_refs(store::Connection& c, std::int64_t now,
                                                                   const std::optional<FileRefKey>& after,
                                                                   std::int64_t limit) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kSelectPendingSql));
  const std::string_view after_store = after ? std::string_view(after->store) : std::string_view();
  const std::string_view after_path = after ? std::string_view(after->path) : std::string_view();
  VEXA_TRY(stmt->bind_all(now, std::int64_t{after ? 1 : 0}, after_store, after_path, limit));
  std::vector<PendingFileRef> out;
  VEXA_TRY(store::for_each_row(*stmt, [&](store::Statement& s) -> StoreResult<void> {
    VEXA_TRY_ASSIGN(auto st, s.column_text(0));
    VEXA_TRY_ASSIGN(auto path, s.column_text(1));
    VEXA_TRY_ASSIGN(auto sha, s.column_text(2));
    out.push_back({std::string(st), std::string(path), std::string(sha)});
    return {};
  }));
  return out;
}

StoreResult<std::optional<std::int64_t>> file_ref_tries(store::Connection& c, std::string_view store,
                                                         std::string_view path) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kTriesSql));
  VEXA_TRY(stmt->bind_all(store, path));
  return store::first_row(*stmt, [](store::Statement& s) { return s.column_int64(0); });
}

// The pending flag is not touched, so the reference comes up again once retry_at is reached. A key
// without a row updates nothing and is no error.
StoreResult<void> set_file_ref_backoff(store::Connection& c, std::string_view store, std::string_view path,
                                       std::int64_t tries, std::int64_t retry_at) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kBackoffSql));
  return store::run_with(*stmt, store, path, tries, retry_at);
}

StoreResult<void> mark_file_ref_pending(store::Connection& c, std::string_view store, std::string_view path) {
  VEXA_TRY_ASSIGN(auto stmt, c.prepare_cached(kMarkPendingSql));
  return store::run_with(*stmt, store, path);
}

}  // namespace vexa::sync
