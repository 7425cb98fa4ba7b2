#include "vexa/sync/merge_pulled.h"

#include "vexa/base/try.h"
#include "vexa/records/canonical.h"
#include "vexa/records/dart_time.h"
#include "vexa/records/kinds.h"
#include "vexa/records/merge.h"
#include "vexa/records/user_settings_merge.h"
#include "vexa/store/row_store.h"
#include "vexa/sync/storage/sync_tables.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace vexa::sync {
namespace {

using store::StoreResult;

// New rows held back to be added together (their texts stay in memory until then).
constexpr std::size_t kNewRowGroup = 128;

store::StoreError merge_failure(std::string message) { return store::StoreError::conversion(std::move(message)); }

// One key of the batch. Rows point into the caller's PulledRows; a row's data is copied only
// when the batch changes it (a later row of the same key merged onto it, a dropped reset).
struct Entry {
  std::string_view kind;
  std::string_view id;  // the local id
  PulledRow* pulled = nullptr;
  std::optional<json::object> changed;
  std::string_view hash;

  const json::object& data() const { return changed ? *changed : pulled->data; }
};

std::string canonical_text(const json::object& o) {
  std::string out;
  records::write_canonical_json(out, o);
  return out;
}

std::string json_text(const json::object& o) {
  std::string out;
  json::write_json_to(out, o);
  return out;
}

// The stored row of a key: whether there is one, and its data when that is an object. A stored
// value that is not an object merges as none, but its row is still there to be overwritten.
struct Stored {
  bool present = false;
  std::optional<json::object> data;
};

StoreResult<Stored> stored_row(store::Connection& c, std::string_view kind, std::string_view id) {
  VEXA_TRY_ASSIGN(auto row, store::get_row(c, kind, id));
  if (!row) return Stored{};
  if (!row->data.is_object()) return Stored{true, std::nullopt};
  return Stored{true, std::move(row->data.as_object())};
}

StoreResult<std::optional<json::object>> stored_object(store::Connection& c, std::string_view kind,
                                                       std::string_view id) {
  VEXA_TRY_ASSIGN(auto stored, stored_row(c, kind, id));
  return std::move(stored.data);
}

// The settings data without a progress reset further ahead than the tolerance.
json::object drop_future_reset(const json::object& pulled, std::int64_t now) {
  json::object data = pulled;
  json::value* row = data.if_contains("row");
  if (row == nullptr || !row->is_object()) return data;
  json::object& r = row->as_object();
  const json::value* reset = r.if_contains("progressResetAt");
  if (reset == nullptr) return data;
  auto t = records::parse_dart_time(*reset);
  if (t && *t > now + kProgressResetToleranceMs) r.stable_erase("progressResetAt");
  return data;
}

}  // namespace

StoreResult<void> write_pulled_row(store::Connection& c, std::string_view kind, std::string_view id,
                                   const json::object* stored, const json::object& merged, const json::object& remote,
                                   std::string_view hash) {
  const std::string merged_text = canonical_text(merged);
  const bool is_remote = merged_text == canonical_text(remote);
  const bool is_stored = stored != nullptr && merged_text == canonical_text(*stored);
  if (is_stored && is_remote) return store::mark_row_pushed(c, kind, id, hash);
  if (is_remote) return store_remote_row(c, kind, id, json_text(merged), hash);
  // The backend holds something else: the row takes a new local sequence number, so the next
  // push sends it even when its old one lies inside a window a push phase is completing (a
  // merged row of a push reply), and its hash (the backend's) no longer matches its content.
  VEXA_TRY(store::put_row(c, kind, id, json::value(merged)));
  return store::mark_row_pushed(c, kind, id, hash);
}

StoreResult<void> merge_pulled_rows(store::Connection& c, std::span<PulledRow> rows, std::int64_t now) {
  // 0. Rows an earlier call added as new are read back from their text (write_json reads back to
  // the same value).
  for (PulledRow& row : rows) {
    if (!row.data_text) continue;
    auto data = json::parse_json(*row.data_text);
    if (!data || !data->is_object()) return std::unexpected(merge_failure("a pulled row's text does not read back"));
    row.data = std::move(data->as_object());
    row.data_text.reset();
  }

  // 1. Collapse the batch: one entry per local key, later rows merged onto earlier ones.
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> index;
  for (PulledRow& row : rows) {
    const bool settings = row.kind == records::kUserSettingsKind;
    Entry next{row.kind, settings ? records::kUserSettingsRowId : std::string_view(row.id), &row, std::nullopt,
               row.hash};
    if (settings) next.changed = drop_future_reset(row.data, now);
    const auto key = std::make_pair(next.kind, next.id);
    if (auto found = index.find(key); found != index.end()) {
      Entry& e = entries[found->second];
      auto merged = records::merge_row(row.kind, e.data(), next.data());
      if (!merged) return std::unexpected(merge_failure(merged.error()));
      e.changed = std::move(*merged);
      e.hash = row.hash;
    } else {
      index.emplace(key, entries.size());
      entries.push_back(std::move(next));
    }
  }

  // 2. userSettings first.
  VEXA_TRY_ASSIGN(auto stored_settings, stored_object(c, records::kUserSettingsKind, records::kUserSettingsRowId));
  const std::optional<std::int64_t> old_reset =
      stored_settings ? records::progress_reset_at(&*stored_settings) : std::nullopt;
  std::optional<std::int64_t> reset = old_reset;
  auto settings_at = index.find(std::make_pair(records::kUserSettingsKind, records::kUserSettingsRowId));
  if (settings_at != index.end()) {
    const Entry& incoming = entries[settings_at->second];
    auto tables = records::user_settings_tables(incoming.data());
    if (!tables) return std::unexpected(merge_failure(tables.error()));
    auto through = records::merge_tables(*tables, records::TableMap{});
    if (!through) return std::unexpected(merge_failure(through.error()));
    const json::object remote = records::user_settings_from_tables(*through);
    json::object merged;
    if (stored_settings) {
      auto m = records::merge_row(records::kUserSettingsKind, *stored_settings, incoming.data());
      if (!m) return std::unexpected(merge_failure(m.error()));
      merged = std::move(*m);
    } else {
      merged = remote;
    }
    const json::object* stored_ptr = stored_settings ? &*stored_settings : nullptr;
    if (auto w = write_pulled_row(c, records::kUserSettingsKind, records::kUserSettingsRowId, stored_ptr, merged, remote,
                                  incoming.hash);
        !w) {
      return w;
    }
    reset = records::progress_reset_at(&merged);
  }

  // 3. Every other key, in batch order. New rows are added in groups (keys are distinct within
  // the batch, so no lookup below depends on an earlier key's write).
  std::vector<NewRemoteRow> added;
  added.reserve(std::min<std::size_t>(entries.size(), kNewRowGroup));
  // Texts of new rows that a merge within the batch changed (no pulled row holds them).
  std::deque<std::string> merged_texts;
  auto add_all = [&]() -> StoreResult<void> {
    auto w = insert_new_remote_rows(c, added);
    added.clear();
    merged_texts.clear();
    return w;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.kind == records::kUserSettingsKind) continue;
    VEXA_TRY_ASSIGN(auto stored, stored_row(c, e.kind, e.id));
    if (!stored.data) {
      // A new row, or one whose stored data is not an object: the merge is the backend's version
      // itself. A stored row is overwritten in place (keeping its local_seq); a new one waits
      // for its group.
      auto predates = records::predates_progress_reset(e.kind, e.data(), reset);
      if (!predates) return std::unexpected(merge_failure(predates.error()));
      if (*predates) continue;
      if (stored.present) {
        if (auto w = write_pulled_row(c, e.kind, e.id, nullptr, e.data(), e.data(), e.hash); !w) return w;
        continue;
      }
      if (e.changed) {
        added.push_back({e.kind, e.id, merged_texts.emplace_back(json_text(*e.changed)), e.hash});
      } else {
        // The row is written from its text alone: its object goes, so a long row is held once
        // (as text) while SQLite writes it.
        PulledRow& row = *e.pulled;
        row.data_text = json_text(row.data);
        json::object().swap(row.data);
        added.push_back({e.kind, e.id, *row.data_text, e.hash});
      }
      if (added.size() == kNewRowGroup) {
        if (auto w = add_all(); !w) return w;
      }
      continue;
    }
    auto merged = records::merge_row(e.kind, *stored.data, e.data());
    if (!merged) return std::unexpected(merge_failure(merged.error()));
    auto predates = records::predates_progress_reset(e.kind, *merged, reset);
    if (!predates) return std::unexpected(merge_failure(predates.error()));
    if (*predates) continue;
    if (auto w = write_pulled_row(c, e.kind, e.id, &*stored.data, *merged, e.data(), e.hash); !w) return w;
  }
  if (auto w = add_all(); !w) return w;

  // 4. A reset that moved forward prunes the study rows before it.
  if (reset && (!old_reset || *reset > *old_reset)) {
    for (std::string_view kind : records::RESET_KINDS) {
      std::vector<std::string> doomed;
      VEXA_TRY_ASSIGN(auto cursor, store::rows_of_kind(c, kind));
      for (;;) {
        VEXA_TRY_ASSIGN(auto row, cursor.next());
        if (!row) break;
        if (!row->data.is_object()) continue;
        auto predates = records::predates_progress_reset(kind, row->data.as_object(), reset);
        if (!predates) return std::unexpected(merge_failure(predates.error()));
        if (*predates) doomed.push_back(row->id);
      }
      for (const std::string& id : doomed) {
        if (auto d = delete_row(c, kind, id); !d) return d;
      }
    }
  }
  return {};
}

}  // namespace vexa::sync
