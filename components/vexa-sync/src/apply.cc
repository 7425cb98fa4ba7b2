#include "vexa/sync/apply.h"

#include "vexa/base/try.h"
#include "vexa/base/unicode.h"
#include "vexa/records/canonical.h"
#include "vexa/records/externalise.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"
#include "vexa/sync/merge_pulled.h"
#include "vexa/sync/storage/sync_tables.h"

#include <memory>
#include <optional>

namespace vexa::sync {

namespace asio = boost::asio;
using store::StoreResult;

namespace {

struct FileRef {
  std::string store;
  std::string path;
  std::string sha;
};

// The shas a row's texts stand in for: top-level members (of data.row for userSettings, where
// avatarSha is a picture, not a text); "_files" is never looked at.
std::vector<std::string> text_blob_shas(const records::WireRow& row) {
  std::vector<std::string> out;
  const bool settings = row.kind == records::kUserSettingsKind;
  const json::object* members = &row.data;
  if (settings) {
    const json::value* r = row.data.if_contains("row");
    if (r == nullptr || !r->is_object()) return out;
    members = &r->as_object();
  }
  for (const auto& m : *members) {
    if (m.key() == records::kFilesMember || (settings && m.key() == "avatarSha")) continue;
    if (auto sha = records::blob_ref_sha(m.value())) out.push_back(std::move(*sha));
  }
  return out;
}

std::vector<FileRef> file_refs_of(const records::WireRow& row) {
  std::vector<FileRef> out;
  if (row.kind == records::kUserSettingsKind) return out;
  auto store = records::file_store_of(row.kind, row.data);
  if (!store || !store->second.is_string()) return out;
  const json::value* files = row.data.if_contains(records::kFilesMember);
  if (files == nullptr || !files->is_object()) return out;
  const std::string prefix = std::string(store->second.as_string()) + "/";
  for (const auto& f : files->as_object()) {
    std::string_view path = f.key();
    if (!records::is_store_path(store->first, path) || !path.starts_with(prefix)) continue;
    if (auto sha = records::blob_ref_sha(f.value())) {
      out.push_back({std::string(records::file_store_name(store->first)), std::string(path), std::move(*sha)});
    }
  }
  return out;
}

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD. Well-formed text (the usual
// case) is taken as it is, without a copy.
std::string repaired_utf8(std::string bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const base::Decoded d = base::decode_utf8(bytes, pos);
    if (!d.valid) break;
    pos += d.length;
  }
  if (pos == bytes.size()) return bytes;
  std::string out;
  out.reserve(bytes.size() + 16);
  out.append(bytes, 0, pos);
  while (pos < bytes.size()) {
    const base::Decoded d = base::decode_utf8(bytes, pos);
    if (d.valid) {
      out.append(bytes, pos, d.length);
    } else {
      base::append_utf8(out, U'\uFFFD');
    }
    pos += d.length;
  }
  return out;
}

PulledRow prepare(records::WireRow& row, const records::BlobTexts& texts) {
  PulledRow p;
  p.hash = records::wire_hash(row.data);
  if (row.kind == records::kUserSettingsKind) {
    json::value* r = row.data.if_contains("row");
    if (r != nullptr && r->is_object()) *r = records::internalise_blobs(std::move(r->as_object()), true, texts);
    p.data = std::move(row.data);
  } else {
    p.data = records::internalise_blobs(std::move(row.data), false, texts);
  }
  p.kind = std::move(row.kind);
  p.id = std::move(row.id);
  return p;
}

// What a call records once its rows are in: the files they name, the rows it could not deliver,
// and the caller's cursor, if any.
struct Bookkeeping {
  std::vector<FileRef> files;
  std::vector<records::RowKey> missing;
  std::optional<SyncValueWrite> then_store;
};

StoreResult<void> record_refs_and_missing(store::Connection& c, const Bookkeeping& b, std::int64_t now) {
  for (const FileRef& f : b.files) {
    if (auto r = upsert_file_ref(c, f.store, f.path, f.sha, 0, true); !r) return r;
  }
  if (auto r = note_missing_row(c, b.missing, now); !r) return r;
  if (b.then_store) return store::set_sync_value(c, b.then_store->key, b.then_store->value);
  return {};
}

// Job B: each row in a transaction of its own; the failures are noted missing.
StoreResult<void> apply_row_by_row(store::Connection& c, std::vector<PulledRow>& rows,
                                   const std::vector<records::RowKey>& keys, std::int64_t now) {
  std::vector<records::RowKey> failed;
  std::size_t applied = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto one = store::run_in_write_frame(c, [&](store::Connection& conn) -> StoreResult<void> {
      if (auto m = merge_pulled_rows(conn, std::span(&rows[i], 1), now); !m) return m;
      return clear_missing_row(conn, std::span(&keys[i], 1));
    });
    if (one) {
      ++applied;
    } else {
      failed.push_back(keys[i]);
    }
  }
  if (applied == 0 && rows.size() >= 2) {
    auto probe = store::run_in_write_frame(
        c, [&](store::Connection& conn) { return store::set_sync_value(conn, sync_key::kProbe, now); });
    if (!probe) return probe;
  }
  return store::run_in_write_frame(c, [&](store::Connection& conn) { return note_missing_row(conn, failed, now); });
}

// One chunk in one transaction (job A), or row by row when that fails (job B). The last chunk of
// a call also carries the call's bookkeeping: in job A's transaction, so a pulled page's rows,
// files, missing rows and cursor commit together; after job B, in a transaction of its own.
asio::awaitable<EngineResult<void>> apply_chunk(const EngineContext& ctx, std::vector<records::WireRow> chunk,
                                                records::BlobTexts texts,
                                                std::shared_ptr<const Bookkeeping> last) {
  // One time for the chunk, on the engine's clock: a pulled progress reset is measured against
  // the backend's time, as the device that made it saw it, not against this device's own clock.
  const std::int64_t now = ctx.now();
  auto rows = std::make_shared<std::vector<PulledRow>>();
  auto keys = std::make_shared<std::vector<records::RowKey>>();
  rows->reserve(chunk.size());
  keys->reserve(chunk.size());
  for (records::WireRow& w : chunk) {
    keys->push_back({w.kind, w.id});
    rows->push_back(prepare(w, texts));
  }
  chunk.clear();
  // The texts are in the rows now: a long one is not held twice while the chunk is written.
  texts.clear();
  auto job = [rows, keys, last, now](store::Connection& c) -> StoreResult<void> {
    auto at_once = store::run_in_write_frame(c, [&](store::Connection& conn) -> StoreResult<void> {
      if (auto m = merge_pulled_rows(conn, *rows, now); !m) return m;
      if (auto m = clear_missing_row(conn, *keys); !m) return m;
      if (last) return record_refs_and_missing(conn, *last, now);
      return {};
    });
    if (at_once) return at_once;
    if (auto one_by_one = apply_row_by_row(c, *rows, *keys, now); !one_by_one) return one_by_one;
    if (!last) return {};
    return store::run_in_write_frame(
        c, [&](store::Connection& conn) { return record_refs_and_missing(conn, *last, now); });
  };
  co_return co_await store_job(ctx, std::move(job));
}

}  // namespace

asio::awaitable<EngineResult<void>> apply_pulled_rows(const EngineContext& ctx, std::vector<records::WireRow> rows,
                                                      std::optional<SyncValueWrite> then_store,
                                                      std::vector<records::RowKey> unreadable) {
  std::vector<records::WireRow> chunk;
  records::BlobTexts cache;
  std::uint64_t bytes = 0;
  auto book = std::make_shared<Bookkeeping>();
  book->then_store = then_store;
  book->missing = std::move(unreadable);
  for (records::WireRow& row : rows) {
    // A row's texts are capped before any is fetched: too many of them, or more bytes in all
    // than the cap (a text named twice counts twice: each member holds its own copy), and the
    // row waits as a row whose blob is missing.
    const std::vector<std::string> shas = text_blob_shas(row);
    bool delivered = shas.size() <= kMaxRowTextBlobs;
    std::uint64_t row_bytes = 0;
    for (const std::string& sha : shas) {
      if (!delivered) break;
      if (auto cached = cache.find(sha); cached != cache.end()) {
        row_bytes += cached->second.size();
        delivered = row_bytes <= kMaxRowBlobBytes;
        continue;
      }
      VEXA_CO_TRY_ASSIGN(auto got, co_await fetch_blob(ctx.client, sha, kMaxRowBlobBytes - row_bytes));
      if (got.kind != BlobFetch::Kind::bytes) {
        delivered = false;
        break;
      }
      std::string text = repaired_utf8(std::move(got.bytes));
      row_bytes += text.size();
      bytes += text.size();
      delivered = row_bytes <= kMaxRowBlobBytes;
      cache.emplace(sha, std::move(text));
    }
    if (!delivered) {
      book->missing.push_back({row.kind, row.id});
      continue;
    }
    for (FileRef& f : file_refs_of(row)) book->files.push_back(std::move(f));
    chunk.push_back(std::move(row));
    if (bytes > kChunkLimitBytes) {
      VEXA_CO_TRY(co_await apply_chunk(ctx, std::move(chunk), std::move(cache), nullptr));
      chunk.clear();
      cache.clear();
      bytes = 0;
    }
  }
  co_return co_await apply_chunk(ctx, std::move(chunk), std::move(cache), std::move(book));
}

}  // namespace vexa::sync
