/*
 * Finds rows whose timestamps lie too far in the future and pulls those times back to the present.
 * for_each_future_row selects candidates, repairs a parsed copy of each and hands over the ones
 * that changed. repair_future_timestamps writes these copies back, while future_stamped_rows
 * collects just their keys, so both agree on which rows are affected.
 */
#include "vexa/sync/repair.h"

#include "vexa/base/time.h"
#include "vexa/base/try.h"
#include "vexa/records/dart_time.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"
#include "vexa/sync/storage/sync_tables.h"

#include <vector>

namespace vexa::sync {

bool clamp_future_times(json::object& object, std::span<const std::string_view> fields, std::int64_t threshold,
                        std::int64_t replacement) {
  // Taken before the loop, which may overwrite lastReview; the shift of "due" below needs the
  // original value.
  std::optional<std::int64_t> last_review;
  if (const json::value* v = object.if_contains("lastReview")) last_review = records::parse_dart_time(*v);
  bool changed = false;
  for (std::string_view f : fields) {
    json::value* v = object.if_contains(f);
    if (v == nullptr) continue;
    auto t = records::parse_dart_time(*v);
    if (t && *t > threshold) {
      *v = replacement;
      changed = true;
    }
  }
  if (last_review && *last_review > threshold && object.contains("fsrsCardId")) {
    if (json::value* due = object.if_contains("due")) {
      // Keeps the distance between review and due date. With lastReview 9,000,000, due 9,600,000
      // and replacement 1,000,000, due becomes 1,600,000, still 600,000 after the review.
      if (auto d = records::parse_dart_time(*due)) *due = *d + replacement - *last_review;
    }
  }
  return changed;
}

namespace {

// The repair of one row's data: true when a repair field moved.
bool repair_row(std::string_view kind, json::object& data, std::int64_t threshold, std::int64_t replacement) {
  if (kind != records::kUserSettingsKind) return clamp_future_times(data, kRepairFields, threshold, replacement);
  // Built once on first use: the common fields plus one that is clamped just for user settings.
  static const std::vector<std::string_view> settings_fields = [] {
    std::vector<std::string_view> f(kRepairFields.begin(), kRepairFields.end());
    f.push_back("progressResetAt");
    return f;
  }();
  static constexpr std::array<std::string_view, 1> kVersionFields = {"updatedAt"};
  bool changed = false;
  // A settings row nests its times: the fields sit in "row", and each object in "versions" has its
  // own updatedAt. Either part may be missing.
  if (json::value* row = data.if_contains("row"); row != nullptr && row->is_object()) {
    changed = clamp_future_times(row->as_object(), settings_fields, threshold, replacement);
  }
  if (json::value* versions = data.if_contains("versions"); versions != nullptr && versions->is_array()) {
    for (json::value& e : versions->as_array()) {
      if (e.is_object() && clamp_future_times(e.as_object(), kVersionFields, threshold, replacement)) changed = true;
    }
  }
  return changed;
}

// Calls `moved(kind, id, repaired data)` for each row the repair at `now` changes.
template <class F>
store::StoreResult<void> for_each_future_row(store::Connection& c, std::int64_t now, F&& moved) {
  // Times up to the margin past `now` are tolerated, and the addition saturates instead of
  // overflowing. The replacement is `now` cut to a whole second, so 1,234,567 becomes 1,234,000.
  const std::int64_t threshold = base::saturating_add(now, kRepairMarginMs);
  const std::int64_t replacement = base::floor_second(now);
  VEXA_TRY_ASSIGN(auto candidates, select_repair_candidates(c, threshold));
  for (const RowText& r : candidates) {
    auto parsed = json::parse_json(r.data);
    if (!parsed || !parsed->is_object()) continue;
    // Selection only proposes rows; the parsed data decides, and a candidate with nothing to clamp
    // is passed over, as is one that is not a JSON object.
    if (!repair_row(r.kind, parsed->as_object(), threshold, replacement)) continue;
    VEXA_TRY(moved(r.kind, r.id, *parsed));
  }
  return {};
}

}  // namespace

store::StoreResult<std::int64_t> repair_future_timestamps(store::Connection& c, std::int64_t now) {
  // Selection and all the writes run inside one write frame, and a failing put_row stops the walk
  // and returns its error.
  return store::run_in_write_frame(c, [now](store::Connection& conn) -> store::StoreResult<std::int64_t> {
    std::int64_t count = 0;
    VEXA_TRY(for_each_future_row(conn, now, [&](const std::string& kind, const std::string& id,
                                                const json::value& data) -> store::StoreResult<void> {
      VEXA_TRY(store::put_row(conn, kind, id, data));
      ++count;
      return {};
    }));
    return count;
  });
}

store::StoreResult<std::set<records::RowKey>> future_stamped_rows(store::Connection& c, std::int64_t now) {
  std::set<records::RowKey> keys;
  // The repaired copy is ignored, so nothing is written here and the stored rows keep their future
  // times.
  VEXA_TRY(for_each_future_row(c, now, [&](const std::string& kind, const std::string& id,
                                           const json::value&) -> store::StoreResult<void> {
    keys.insert(records::RowKey{kind, id});
    return {};
  }));
  return keys;
}

}  // namespace vexa::sync
