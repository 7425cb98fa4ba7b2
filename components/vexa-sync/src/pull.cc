/*
 * Brings server rows into the local store page by page. pull_rows starts from the stored epoch and
 * cursor and asks pull_page for one page per turn; the reply text passes through read_rows_reply
 * and then read_pull_reply. Keys of rows that could not be read travel beside the readable rows as
 * set_aside, and both reach apply_pulled_rows together with the page's new cursor.
 */
#include "vexa/sync/pull.h"

#include "vexa/account/api_paths.h"
#include "vexa/base/json_access.h"
#include "vexa/base/try.h"
#include "vexa/sync/apply.h"
#include "vexa/sync/reply_readers.h"

namespace vexa::sync {

namespace asio = boost::asio;

// Epoch, rows and cursor are required and a missing one makes the reply malformed. A missing or
// non-boolean has_more counts as false, and an unreadable server_time leaves the time unset.
EngineResult<PullReply> read_pull_reply(json::value body) {
  if (!body.is_object()) return std::unexpected(EngineError::malformed("pull reply"));
  json::object& o = body.as_object();
  PullReply r;
  auto epoch = json_as_i64(o.if_contains("epoch"));
  if (!epoch) return std::unexpected(EngineError::malformed("epoch"));
  r.epoch = *epoch;
  json::value* rows = o.if_contains("rows");
  if (rows == nullptr || !rows->is_array()) return std::unexpected(EngineError::malformed("rows"));
  auto cursor = json_as_i64(o.if_contains("cursor"));
  if (!cursor) return std::unexpected(EngineError::malformed("cursor"));
  r.cursor = *cursor;
  r.rows = std::move(rows->as_array());
  const json::value* more = o.if_contains("has_more");
  r.has_more = more != nullptr && more->is_bool() && more->as_bool();
  if (auto t = base::json_text(o.if_contains("server_time"))) r.server_time_ms = parse_rfc3339_ms(*t);
  return r;
}

asio::awaitable<EngineResult<PullReply>> pull_page(const EngineClient& client, std::optional<std::int64_t> epoch,
                                                   std::int64_t cursor, std::uint64_t limit,
                                                   const std::vector<std::string_view>* kinds) {
  json::object req;
  req["cursor"] = cursor;
  if (epoch) {
    req["epoch"] = *epoch;
  } else {
    req["epoch"] = nullptr;
  }
  req["limit"] = limit;
  if (kinds != nullptr) {
    json::array names;
    for (std::string_view k : *kinds) names.emplace_back(k);
    req["kinds"] = std::move(names);
  }
  std::string body = json::write_json(json::value(std::move(req)));
  VEXA_CO_TRY_ASSIGN(auto reply,
                     co_await engine_post_for_text(client, account::api::kPremiumSyncPull, std::move(body)));
  auto read = read_rows_reply(reply, "rows");
  if (!read) co_return std::unexpected(EngineError::malformed("pull reply"));
  auto page = read_pull_reply(std::move(read->body));
  // read_pull_reply sees just the parsed body, so the keys of unreadable rows are attached here;
  // otherwise they would be lost before the apply step.
  if (page) page->set_aside = std::move(read->set_aside);
  co_return page;
}

asio::awaitable<EngineResult<void>> pull_rows(const EngineContext& ctx, RunCounters& counters) {
  VEXA_CO_TRY_ASSIGN(auto epoch, co_await read_sync_value(ctx, sync_key::kEpoch));
  VEXA_CO_TRY_ASSIGN(auto cursor, co_await read_sync_value(ctx, sync_key::kPullSeq));
  for (int page = 0; page < kMaxPullPages; ++page) {
    std::optional<std::int64_t> sent_epoch;
    // A stored epoch of 0 stands for none known yet and is sent as null; the first reply then
    // supplies the epoch.
    if (epoch != 0) sent_epoch = epoch;
    VEXA_CO_TRY_ASSIGN(auto reply, co_await pull_page(ctx.client, sent_epoch, cursor, kPullLimit, nullptr));
    if (reply.server_time_ms) ctx.clock->learn(*reply.server_time_ms, ctx.local_now(), ctx.steady_now());
    // Checked before the page is applied, so rows of a different epoch never mix with the stored
    // ones.
    if (epoch != 0 && reply.epoch != epoch) co_return std::unexpected(EngineError::full_resync(reply.epoch));
    if (epoch == 0) {
      epoch = reply.epoch;
      VEXA_CO_TRY(co_await write_sync_value(ctx, sync_key::kEpoch, epoch));
    }
    std::vector<records::WireRow> rows = parse_wire_rows(std::move(reply.rows));
    counters.pulled += rows.size();
    // The page's cursor is stored with its rows: a page is never applied without it.
    VEXA_CO_TRY(co_await apply_pulled_rows(ctx, std::move(rows), SyncValueWrite{sync_key::kPullSeq, reply.cursor},
                                           std::move(reply.set_aside)));
    cursor = reply.cursor;
    // Reaching kMaxPullPages also ends the loop with success; the stored cursor lets a later run
    // go on from there.
    if (!reply.has_more) break;
  }
  co_return EngineResult<void>{};
}

}  // namespace vexa::sync
