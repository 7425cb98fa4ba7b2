#include "vexa/sync/storage/picture_refs.h"

#include "vexa/store/statement_helpers.h"

namespace vexa::sync {
namespace {

using store::StoreResult;

constexpr std::string_view kSelectPendingSql =
    "SELECT store, path, sha FROM premium_file_refs WHERE pending = 1 AND retry_at <= ?1 "
    "AND (?2 = 0 OR (store, path) > (?3, ?4)) ORDER BY store, path LIMIT ?5";
constexpr std::string_view kTriesSql = "SELECT tries FROM premium_file_refs WHERE store = ?1 AND path = ?2";
constexpr std::string_view kBackoffSql =
    "UPDATE premium_file_refs SET tries = ?3, retry_at = ?4 WHERE store = ?1 AND path = ?2";
constexpr std::string_view kMarkPendingSql = "UPDATE premium_file_refs SET pending = 1 WHERE store = ?1 AND path = ?2";

}  // namespace

StoreResult<std::vector<PendingFileRef>> select_pending_file_refs(store::Connection& c, std::int64_t now,
                                                                   const std::optional<FileRefKey>& after,
                                                                   std::int64_t limit) {
  auto stmt = c.prepare_cached(kSelectPendingSql);
  if (!stmt) return std::unexpected(stmt.error());
  const std::string_view after_store = after ? std::string_view(after->store) : std::string_view();
  const std::string_view after_path = after ? std::string_view(after->path) : std::string_view();
  if (auto b = (*stmt)->bind_all(now, std::int64_t{after ? 1 : 0}, after_store, after_path, limit); !b) {
    return std::unexpected(b.error());
  }
  std::vector<PendingFileRef> out;
  auto walked = store::for_each_row(**stmt, [&](store::Statement& s) -> StoreResult<void> {
    auto st = s.column_text(0);
    auto path = s.column_text(1);
    auto sha = s.column_text(2);
    if (!st) return std::unexpected(st.error());
    if (!path) return std::unexpected(path.error());
    if (!sha) return std::unexpected(sha.error());
    out.push_back({std::string(*st), std::string(*path), std::string(*sha)});
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

StoreResult<std::optional<std::int64_t>> file_ref_tries(store::Connection& c, std::string_view store,
                                                         std::string_view path) {
  auto stmt = c.prepare_cached(kTriesSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(store, path); !b) return std::unexpected(b.error());
  return store::first_row(**stmt, [](store::Statement& s) { return s.column_int64(0); });
}

StoreResult<void> set_file_ref_backoff(store::Connection& c, std::string_view store, std::string_view path,
                                       std::int64_t tries, std::int64_t retry_at) {
  auto stmt = c.prepare_cached(kBackoffSql);
  if (!stmt) return std::unexpected(stmt.error());
  return store::run_with(**stmt, store, path, tries, retry_at);
}

StoreResult<void> mark_file_ref_pending(store::Connection& c, std::string_view store, std::string_view path) {
  auto stmt = c.prepare_cached(kMarkPendingSql);
  if (!stmt) return std::unexpected(stmt.error());
  return store::run_with(**stmt, store, path);
}

}  // namespace vexa::sync
