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
      if (auto d = records::parse_dart_time(*due)) *due = *d + replacement - *last_review;
    }
  }
  return changed;
}

store::StoreResult<std::int64_t> repair_future_timestamps(store::Connection& c, std::int64_t now) {
  return store::run_in_write_frame(c, [now](store::Connection& conn) -> store::StoreResult<std::int64_t> {
    const std::int64_t threshold = base::saturating_add(now, kRepairMarginMs);
    const std::int64_t replacement = base::floor_second(now);
    VEXA_TRY_ASSIGN(auto candidates, select_repair_candidates(conn, threshold));
    std::vector<std::string_view> settings_fields(kRepairFields.begin(), kRepairFields.end());
    settings_fields.push_back("progressResetAt");
    static constexpr std::array<std::string_view, 1> kVersionFields = {"updatedAt"};
    std::int64_t count = 0;
    for (const RowText& r : candidates) {
      auto parsed = json::parse_json(r.data);
      if (!parsed || !parsed->is_object()) continue;
      json::object& data = parsed->as_object();
      bool changed = false;
      if (r.kind != records::kUserSettingsKind) {
        changed = clamp_future_times(data, kRepairFields, threshold, replacement);
      } else {
        if (json::value* row = data.if_contains("row"); row != nullptr && row->is_object()) {
          changed = clamp_future_times(row->as_object(), settings_fields, threshold, replacement);
        }
        if (json::value* versions = data.if_contains("versions"); versions != nullptr && versions->is_array()) {
          for (json::value& e : versions->as_array()) {
            if (e.is_object() && clamp_future_times(e.as_object(), kVersionFields, threshold, replacement)) {
              changed = true;
            }
          }
        }
      }
      if (!changed) continue;
      VEXA_TRY(store::put_row(conn, r.kind, r.id, *parsed));
      ++count;
    }
    return count;
  });
}

}  // namespace vexa::sync
