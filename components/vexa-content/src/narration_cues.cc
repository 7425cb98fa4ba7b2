/*
 * Turns the "cues" list of a JSON sheet into block names with start times in milliseconds, sorted
 * by time and without malformed entries.
 */
#include "vexa/content/narration_cues.h"

#include "vexa/base/json_access.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexa::content {
namespace {

// The limits are checked before the cast, which is undefined for NaN and for values outside the
// integer's range. 0.0625 seconds is 62.5 and gives 63.
std::int64_t seconds_to_ms(double t) {
  const double ms = std::round(t * 1000.0);  // halves away from zero
  if (std::isnan(ms)) return 0;
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

}  // namespace

std::vector<NarrationCue> parse_cues(const json::value& sheet) {
  std::vector<NarrationCue> cues;
  const json::value* list = base::json_member(sheet, "cues");
  if (list == nullptr || !list->is_array()) return cues;
  for (const json::value& element : list->get_array()) {
    auto t = base::json_double(base::json_member(element, "t"));
    auto block = base::json_text(base::json_member(element, "block"));
    if (!t || !block) continue;
    const std::int64_t ms = seconds_to_ms(*t);
    // Tested after rounding, so -0.0001 seconds becomes 0 and is kept.
    if (ms < 0) continue;
    cues.push_back({ms, std::string(*block)});
  }
  // A stable sort keeps cues of the same millisecond in sheet order.
  std::stable_sort(cues.begin(), cues.end(), [](const NarrationCue& a, const NarrationCue& b) { return a.t_ms < b.t_ms; });
  return cues;
}

}  // namespace vexa::content
