/*
 * Sends one batch of local changes to the server and records what became of each row. push_batch
 * uploads blobs first and lets settle_failed_blobs refuse or trim rows, since rows name their
 * blobs by hash; then it posts ranges of the batch as text from push_request_text. A reply goes
 * through read_push_reply and examine_reply into a PushResults, which apply_push_results writes in
 * one job. Merged rows are applied after that, and the pull cursor moves last.
 */
#include "vexa/sync/push_batch.h"

#include "vexa/account/api_paths.h"
#include "vexa/base/json_access.h"
#include "vexa/base/try.h"
#include "vexa/records/canonical.h"
#include "vexa/store/row_store.h"
#include "vexa/sync/apply.h"
#include "vexa/sync/blob_upload.h"
#include "vexa/sync/reply_readers.h"
#include "vexa/sync/storage/push_tables.h"
#include "vexa/sync/storage/sync_tables.h"

#include <set>

namespace vexa::sync {

namespace asio = boost::asio;
using store::StoreResult;

std::optional<PushRejection> parse_push_rejection(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  auto index = json_as_i64(base::json_member(value, "index"));
  auto reason = base::json_text(base::json_member(value, "reason"));
  if (!index || !reason) return std::nullopt;
  return PushRejection{*index, std::string(*reason)};
}

// Reads leniently: a member that is absent or of the wrong type keeps its default, and a malformed
// rejection is skipped without spoiling the others. If an index occurs twice, the later reason
// replaces the earlier one.
PushReply read_push_reply(const json::value& body) {
  PushReply out;
  if (!body.is_object()) return out;
  if (const json::value* list = base::json_member(body, "rejected"); list != nullptr && list->is_array()) {
    for (const json::value& v : list->get_array()) {
      if (auto r = parse_push_rejection(v)) out.rejected[r->index] = std::move(r->reason);
    }
  }
  if (const json::value* list = base::json_member(body, "merged"); list != nullptr && list->is_array()) {
    out.merged = parse_wire_rows(list->get_array());
  }
  if (const json::value* t = base::json_member(body, "merged_truncated"); t != nullptr && t->is_bool()) {
    out.merged_truncated = t->get_bool();
  }
  out.cursor = json_as_i64(base::json_member(body, "cursor"));
  return out;
}

std::string push_request_text(std::int64_t epoch, std::int64_t cursor, std::span<const Change> rows) {
  // Room for the whole text up front: a row's data is about its canonical size, plus its member
  // names, punctuation and a base hash.
  constexpr std::size_t kRowFraming = 112;
  std::size_t expected = 64;
  // An estimate for the reservation, not a limit. A row of size 200 with a 5-byte kind and a
  // 36-byte id adds 200 + 5 + 36 + 112 = 353 bytes to the initial 64.
  for (const Change& ch : rows) expected += ch.size + ch.kind.size() + ch.id.size() + kRowFraming;
  std::string out;
  out.reserve(expected);
  out += "{\"epoch\":";
  json::write_json_to(out, json::value(epoch));
  out += ",\"cursor\":";
  json::write_json_to(out, json::value(cursor));
  out += ",\"rows\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Change& ch = rows[i];
    if (i > 0) out.push_back(',');
    out += "{\"kind\":";
    json::write_json_string(out, ch.kind);
    out += ",\"id\":";
    json::write_json_string(out, ch.id);
    out += ",\"data\":";
    // Ready JSON text is copied in unchecked, so it must already be one valid JSON value; the tree
    // is serialized only when there is no such text.
    if (ch.data_text.empty()) {
      json::write_json_to(out, ch.data);
    } else {
      out += ch.data_text;
    }
    // The member is left out, not sent as null, when the change has no base hash.
    if (ch.base) {
      out += ",\"base\":";
      json::write_json_string(out, *ch.base);
    }
    out.push_back('}');
  }
  out += "]}";
  return out;
}

namespace {

struct FileKey {
  std::string store;
  std::string path;
};
struct Mark {
  std::string kind;
  std::string id;
  std::string hash;
};

// What one reply settles, written in one transaction.
struct PushResults {
  std::vector<std::string> forget;
  std::vector<FileKey> drop_refs;
  std::vector<Mark> marks;
  std::vector<Refusal> refusals;
  std::vector<records::RowKey> later;
};

StoreResult<void> apply_push_results(store::Connection& c, const PushResults& r, std::int64_t now,
                                     std::int64_t later_at) {
  // The first step that fails ends the job with its error, and the lists after it are not written.
  for (const std::string& sha : r.forget) {
    if (auto done = forget_known_blob(c, sha); !done) return done;
  }
  for (const FileKey& f : r.drop_refs) {
    if (auto done = delete_file_ref(c, f.store, f.path); !done) return done;
  }
  for (const Mark& m : r.marks) {
    if (auto done = store::mark_row_pushed(c, m.kind, m.id, m.hash); !done) return done;
  }
  if (auto done = refuse_row(c, r.refusals, now); !done) return done;
  // After the marks: such a row ends confirmed, with attempts 0 and the reason "pictures_later".
  for (const records::RowKey& k : r.later) {
    if (auto done = mark_pictures_later(c, k.kind, k.id, later_at); !done) return done;
  }
  return {};
}

asio::awaitable<EngineResult<void>> refuse(const EngineContext& ctx, std::vector<Refusal> refusals) {
  const std::int64_t now = ctx.now();
  // Jobs are named before they are awaited: g++ 12 mishandles lambdas built inside co_await.
  auto job = [refusals = std::move(refusals), now](store::Connection& c) { return refuse_row(c, refusals, now); };
  co_return co_await write_job(ctx, std::move(job));
}

// Rows whose blobs failed: a failed Text blob withdraws the row; a failed File blob is left out
// of "_files" (the row goes out without it), and a failure that may pass puts the row in `later`.
std::vector<Refusal> settle_failed_blobs(std::vector<Change>& batch, const FailedBlobs& failed,
                                         std::set<records::RowKey>& later) {
  std::vector<Refusal> refused;
  // Without failures the batch stays as it was built, and no hash is computed again.
  if (failed.empty()) return refused;
  std::vector<Change> kept;
  kept.reserve(batch.size());
  for (Change& ch : batch) {
    bool text_failed = false;
    bool file_later = false;
    bool touched = false;
    for (const ChangeBlob& b : ch.blobs) {
      auto f = failed.find(blob_sha(b));
      if (f == failed.end()) continue;
      touched = true;
      if (std::holds_alternative<TextBlob>(b)) text_failed = true;
      // The mapped flag is false for a failure that may pass. A lasting failure still trims the
      // file reference but does not schedule the row for another try.
      if (std::holds_alternative<FileBlob>(b) && !f->second) file_later = true;
    }
    // A failed text blob outweighs file blobs: the row is refused whole, so it is neither trimmed
    // nor put in `later`.
    if (text_failed) {
      refused.push_back({ch.kind, ch.id, "blob_upload"});
      continue;
    }
    if (file_later) later.insert({ch.kind, ch.id});
    if (touched) {
      if (json::value* files = ch.data.if_contains(records::kFilesMember); files != nullptr && files->is_object()) {
        json::object& map = files->get_object();
        for (auto it = map.begin(); it != map.end();) {
          auto sha = records::blob_ref_sha(it->value());
          // Erasing already yields the following entry, so the iterator is advanced only when the
          // entry stays. A value without a blob hash is kept.
          it = sha && failed.contains(*sha) ? map.stable_erase(it) : it + 1;
        }
        // An emptied map is removed altogether, so the row looks like one without files and not
        // like one with an empty "_files".
        if (map.empty()) ch.data.stable_erase(records::kFilesMember);
      }
      std::erase_if(ch.blobs, [&](const ChangeBlob& b) { return failed.contains(blob_sha(b)); });
      std::string canonical;
      records::write_canonical_json(canonical, ch.data);
      // The data has changed, so its hash and size must follow: examine_reply later takes this
      // hash as the mark for the row that was pushed.
      ch.hash = records::sha256_hex(canonical);
      ch.size = canonical.size();
    }
    kept.push_back(std::move(ch));
  }
  batch = std::move(kept);
  return refused;
}

// What a successful reply means for each row of the request.
PushResults examine_reply(std::span<const Change> rows, const PushReply& reply, const std::set<records::RowKey>& later,
                          RunCounters& counters) {
  // Merged rows that could not be read count as merged too. In both cases the server answered with
  // its own form of the row, so the hash of what was sent must not be recorded as confirmed.
  std::set<records::RowKey> merged(reply.merged_unreadable.begin(), reply.merged_unreadable.end());
  for (const records::WireRow& m : reply.merged) merged.insert({m.kind, m.id});
  PushResults r;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Change& ch = rows[i];
    records::RowKey key{ch.kind, ch.id};
    // Rejections are numbered within the request, not the batch. When the request carried batch
    // rows 4 to 7, index 1 means batch row 5; passing the sent span as `rows` makes the numbers
    // agree.
    if (auto rej = reply.rejected.find(static_cast<std::int64_t>(i)); rej != reply.rejected.end()) {
      r.refusals.push_back({ch.kind, ch.id, rej->second});
      // The server lacks a blob this row refers to, so the local notes that it is known there are
      // dropped, along with the file references. Kept notes would go on claiming the blob was
      // uploaded.
      if (rej->second == "blob_missing") {
        for (const ChangeBlob& b : ch.blobs) {
          r.forget.push_back(blob_sha(b));
          if (const auto* f = std::get_if<FileBlob>(&b)) {
            r.drop_refs.push_back({std::string(records::file_store_name(f->store)), f->path});
          }
        }
      }
      continue;
    }
    // Counts the rows that were not rejected, including those the server merged.
    ++counters.pushed;
    if (!merged.contains(key)) r.marks.push_back({ch.kind, ch.id, ch.hash});
    if (later.contains(key)) r.later.push_back(std::move(key));
  }
  return r;
}

}  // namespace

asio::awaitable<EngineResult<void>> push_batch(const EngineContext& ctx, std::vector<Change> batch,
                                               RunCounters& counters, std::int64_t epoch) {
  // 1.-3. Blobs first; rows whose blobs failed are withdrawn or trimmed.
  std::set<records::RowKey> later;
  // With no blobs in the batch the blob phase is skipped and `later` stays empty.
  if (std::ranges::any_of(batch, [](const Change& ch) { return !ch.blobs.empty(); })) {
    VEXA_CO_TRY_ASSIGN(auto failed, co_await blob_phase(ctx, batch, counters));
    std::vector<Refusal> refused = settle_failed_blobs(batch, failed, later);
    // Refusals are stored before the first request, so a store failure here ends the call with no
    // row sent.
    if (!refused.empty()) {
      auto r = co_await refuse(ctx, std::move(refused));
      if (!r) co_return r;
    }
  }

  // 4. Requests from a stack of [begin, end) ranges; a 413 splits a range into its two halves.
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, batch.size()}};
  while (!stack.empty()) {
    const auto [begin, end] = stack.back();
    stack.pop_back();
    const std::size_t n = end - begin;
    // The range is empty when the batch was empty or settle_failed_blobs refused all its rows; no
    // request is sent then.
    if (n == 0) continue;
    const std::span<const Change> rows(batch.data() + begin, n);
    // Read again for each request, because the reply to the previous one may have moved the stored
    // cursor.
    VEXA_CO_TRY_ASSIGN(auto cursor, co_await read_sync_value(ctx, sync_key::kPullSeq));
    auto reply =
        co_await engine_post_for_text(ctx.client, account::api::kPremiumSyncPush, push_request_text(epoch, cursor, rows));
    if (!reply) {
      // Other errors end the whole batch. Results already recorded for earlier ranges stay, and
      // the ranges left on the stack are not sent.
      if (!reply.error().is_refusal(RefusalClass::too_large)) co_return std::unexpected(std::move(reply.error()));
      if (n > 1) {
        const std::size_t half = n / 2;
        // The second half goes on the stack first so that the first half is popped next and rows
        // keep their order. Five rows at begin 0 split into [0, 2) and [2, 5).
        stack.emplace_back(begin + half, end);
        stack.emplace_back(begin, begin + half);
        continue;
      }
      // A single row cannot be split further, so it is refused by itself and the remaining ranges
      // still go out.
      std::vector<Refusal> single;
      single.push_back(Refusal{rows[0].kind, rows[0].id, std::string("too_large")});
      auto r = co_await refuse(ctx, std::move(single));
      if (!r) co_return r;
      continue;
    }
    auto read = read_rows_reply(*reply, "merged");
    if (!read || !read->body.is_object()) co_return std::unexpected(EngineError::malformed("push reply"));
    PushReply parsed = read_push_reply(read->body);
    parsed.merged_unreadable = std::move(read->set_aside);
    // Shared ownership lets the job hold the results while it runs without copying the lists into
    // the lambda.
    auto results = std::make_shared<PushResults>(examine_reply(rows, parsed, later, counters));
    const std::int64_t now = ctx.now();
    const std::int64_t later_at = now + (counters.blob_quota_hit ? kPicturesLaterQuotaMs : kPicturesLaterMs);
    auto record = [results, now, later_at](store::Connection& c) { return apply_push_results(c, *results, now, later_at); };
    auto recorded = co_await write_job(ctx, std::move(record));
    if (!recorded) co_return recorded;
    if (!parsed.merged.empty() || !parsed.merged_unreadable.empty()) {
      // No cursor is passed: these rows answer the push and say nothing about how far pulling has
      // come. The marks are already stored by now.
      auto applied =
          co_await apply_pulled_rows(ctx, std::move(parsed.merged), std::nullopt, std::move(parsed.merged_unreadable));
      if (!applied) co_return applied;
    }
    if (parsed.merged_truncated) counters.pull_again = true;
    if (parsed.cursor) {
      const std::int64_t sent = cursor;
      const std::int64_t received = *parsed.cursor;
      // Moves the pull cursor only if it still has the value sent with the request. With 40 sent
      // and 47 received, a stored 40 becomes 47, but a stored 45 stays, because something else
      // moved it in the meantime. The comparison and the write share one job, and a missing value
      // counts as 0.
      auto advance = [sent, received](store::Connection& c) -> StoreResult<void> {
        VEXA_TRY_ASSIGN(auto current, store::get_sync_value(c, sync_key::kPullSeq));
        if (current.value_or(0) != sent) return {};
        return store::set_sync_value(c, sync_key::kPullSeq, received);
      };
      auto moved = co_await write_job(ctx, std::move(advance));
      if (!moved) co_return moved;
    }
  }
  co_return EngineResult<void>{};
}

}  // namespace vexa::sync
