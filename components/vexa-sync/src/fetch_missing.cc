/*
 * Asks the server again for rows noted as missing and hands what comes back to apply_pulled_rows.
 * Due keys are split by attempt count: those at kGiveUpAttempts are cleared with no request, the
 * rest go out in one post together with the stored epoch. The reply is checked in full before
 * anything from it is written, so a malformed reply or a changed epoch leaves the requested keys
 * in place. A failure at any step ends the call there.
 */
#include "vexa/sync/fetch_missing.h"

#include "vexa/account/api_paths.h"
#include "vexa/base/try.h"
#include "vexa/sync/apply.h"
#include "vexa/sync/reply_readers.h"
#include "vexa/sync/storage/sync_tables.h"

namespace vexa::sync {

namespace asio = boost::asio;

namespace {

// Serves both ways a key is dropped: given up here, or reported missing by the server. The job
// owns the keys, and an empty list still runs a write job.
asio::awaitable<EngineResult<void>> clear_keys(const EngineContext& ctx, std::vector<records::RowKey> keys) {
  auto work = [keys = std::move(keys)](store::Connection& c) { return clear_missing_row(c, keys); };
  co_return co_await write_job(ctx, std::move(work));
}

}  // namespace

asio::awaitable<EngineResult<void>> fetch_missing_rows(const EngineContext& ctx) {
  const std::int64_t now = ctx.now();
  auto select = [now](store::Connection& c) { return select_due_missing_rows(c, now, kMaxDueMissingRows); };
  VEXA_CO_TRY_ASSIGN(auto due, co_await store_job(ctx, std::move(select)));
  if (due.empty()) co_return EngineResult<void>{};

  std::vector<records::RowKey> fetch;
  std::vector<records::RowKey> given_up;
  // The strings are moved out of `due`, which must not be read after this loop.
  for (DueMissingRow& d : due) {
    (d.attempts >= kGiveUpAttempts ? given_up : fetch).push_back({std::move(d.kind), std::move(d.id)});
  }
  // Done before the request, so the given-up keys go even when the post fails or nothing is left
  // to fetch.
  VEXA_CO_TRY(co_await clear_keys(ctx, std::move(given_up)));
  if (fetch.empty()) co_return EngineResult<void>{};

  VEXA_CO_TRY_ASSIGN(auto epoch, co_await read_sync_value(ctx, sync_key::kEpoch));
  json::array keys;
  for (const records::RowKey& k : fetch) {
    json::object o;
    o["kind"] = k.kind;
    o["id"] = k.id;
    keys.emplace_back(std::move(o));
  }
  json::object req;
  req["epoch"] = epoch;
  req["keys"] = std::move(keys);
  std::string request = json::write_json(json::value(std::move(req)));
  VEXA_CO_TRY_ASSIGN(auto reply,
                     co_await engine_post_for_text(ctx.client, account::api::kPremiumSyncFetch, std::move(request)));
  // A row that cannot be read is noted missing again: asked for with a growing delay, then given up.
  auto read = read_rows_reply(reply, "rows");
  if (!read || !read->body.is_object()) co_return std::unexpected(EngineError::malformed("fetch reply"));
  const json::object& body = read->body.as_object();
  std::vector<records::RowKey> missing;
  if (const json::value* m = body.if_contains("missing"); m != nullptr && m->is_array()) {
    // An entry that does not parse as a key is skipped and does not fail the reply.
    for (const json::value& v : m->as_array()) {
      if (auto key = parse_row_key(v)) missing.push_back(std::move(*key));
    }
  }
  auto reply_epoch = json_as_i64(body.if_contains("epoch"));
  if (!reply_epoch) co_return std::unexpected(EngineError::malformed("epoch"));
  const json::value* rows = body.if_contains("rows");
  if (rows == nullptr || !rows->is_array()) co_return std::unexpected(EngineError::malformed("rows"));
  // With stored epoch 4 and reply epoch 5, neither the missing list nor the rows are used; the
  // error carries 5 for the full resync.
  if (*reply_epoch != epoch) co_return std::unexpected(EngineError::full_resync(*reply_epoch));

  VEXA_CO_TRY(co_await clear_keys(ctx, std::move(missing)));
  co_return co_await apply_pulled_rows(ctx, parse_wire_rows(rows->as_array()), std::nullopt, std::move(read->set_aside));
}

}  // namespace vexa::sync
