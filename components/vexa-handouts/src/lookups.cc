/*
 * Small helpers shared by the handout code: resolving an id to a handout, reading blocks out of a
 * document, making edit stamps and clipping user text. Stamps are whole seconds expressed in
 * milliseconds, and the text and JSON readers answer with an empty result when a member is missing
 * or of another type.
 */
#include "vexa/handouts/lookups.h"

#include "vexa/handouts/storage/handout_rows.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/records/dart_time.h"

#include <cmath>

namespace vexa::handouts {

store::StoreResult<std::optional<FoundHandout>> find_handout(store::Connection& connection, std::string_view id) {
  auto match = storage::match_handout(connection, id);
  // A failing match is indistinguishable from an unknown id.
  if (!match || !*match) return std::optional<FoundHandout>();
  auto list = list_handouts(connection, (*match)->exam_id, std::nullopt);
  if (!list) return std::unexpected(list.error());
  for (HandoutListEntry& entry : *list) {
    // The match alone is not enough: the handout must also appear in the list of its exam, which
    // supplies the entry's title and subject. Otherwise the answer is none.
    if (entry.id != (*match)->handout_id) continue;
    return std::optional<FoundHandout>(FoundHandout{std::move(entry), std::move((*match)->exam_id),
                                                    (*match)->bundle_version, std::move((*match)->exam_code)});
  }
  return std::optional<FoundHandout>();
}

std::span<const json::value> handout_blocks(const json::value& document) {
  const json::value* blocks = base::json_member(document, "blocks");
  if (blocks == nullptr || !blocks->is_array()) return {};
  const json::array& array = blocks->get_array();
  return {array.data(), array.size()};
}

std::string_view block_id_of(const json::value& block) {
  return base::json_text(base::json_member(block, "id")).value_or(std::string_view());
}

std::int64_t floor_second(std::int64_t ms) {
  std::int64_t rem = ms % 1000;
  // The remainder of a negative number is negative in C++, so it is shifted to round down: -1500
  // gives -500, then 500, and the result is -2000.
  if (rem < 0) rem += 1000;
  return ms - rem;
}

std::int64_t next_edit_stamp(const json::value* previous, std::int64_t now) {
  const std::int64_t floor_now = floor_second(now);
  std::int64_t bumped = 0;
  if (auto d = base::json_double(previous); d && std::isfinite(*d)) {
    const std::int64_t prev = floor_second(records::saturating_int64(*d));
    // An edit within the same second still gets a later stamp: previous 5400 and now 5900 give
    // 6000, not 5000. The guard keeps the addition from overflowing.
    bumped = prev > INT64_MAX - 1000 ? INT64_MAX : prev + 1000;
  }
  return std::max(floor_now, bumped);
}

std::optional<std::string> clip_text(const json::value* value, std::size_t limit) {
  return clip_text(base::json_text(value), limit);
}

std::optional<std::string> clip_text(std::optional<std::string_view> text, std::size_t limit) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode_whitespace(*text);
  // Blank text counts as no text, and trimming comes first so that leading white space does not
  // use up the limit.
  if (trimmed.empty()) return std::nullopt;
  return base::truncate_scalars(trimmed, limit);
}

}  // namespace vexa::handouts
