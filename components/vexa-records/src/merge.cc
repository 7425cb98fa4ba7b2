/*
 * Combines two copies of a record into one by a rule chosen from the record's kind. merge_row
 * turns user settings into tables and merges those, and hands other kinds to merge_by_rule, which
 * picks the strategy. The simple strategies choose a winner by time, rank or deletion, with
 * canonical JSON text as the tie-break, and latest_wins is the building block they share with the
 * flashcard and handout merges. Those merges then overwrite single members of the chosen record
 * with values worked out from both copies. Ledger rows are instead grouped by key and their
 * counters combined.
 */
#include "vexa/records/merge.h"

#include "vexa/base/try.h"
#include "vexa/base/unicode.h"

#include "vexa/records/canonical.h"
#include "vexa/records/dart_time.h"
#include "vexa/records/kinds.h"
#include "vexa/records/user_settings_merge.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace vexa::records {
namespace {

using vexa::json::array;
using vexa::json::object;
using vexa::json::value;

// An absent, null or unreadable time gives the fallback. Callers pass -1, so even a time of 0
// beats a record that has no time.
std::int64_t time_or(const object& record, std::string_view member, std::int64_t fallback) {
  const value* v = record.if_contains(member);
  if (!v) return fallback;
  return parse_dart_time(*v).value_or(fallback);
}

std::string canonical_text(const object& o, const std::optional<MemberFilter>& filter) {
  std::string text;
  if (filter) {
    write_canonical_members(text, o, filter->names, filter->keep_listed);
  } else {
    write_canonical_json(text, o);
  }
  return text;
}

// True when the second record wins the canonical-text tie-break.
bool second_text_greater(const object& first, const object& second,
                         const std::optional<MemberFilter>& filter = std::nullopt) {
  return dart_compare(canonical_text(first, filter), canonical_text(second, filter)) < 0;
}

std::string canonical_text(const object& o) {
  std::string text;
  write_canonical_json(text, o);
  return text;
}

// A non-null deletedAt is enough; the value need not be a readable time.
bool is_deleted(const object& record) {
  const value* v = record.if_contains("deletedAt");
  return v && !v->is_null();
}

// 64-bit FNV-1a, written as "x" and 16 hex digits: 17 characters and the terminator fit the
// buffer. Stroke ids come from it and are matched between copies, so a change here would stop
// copies from finding each other's strokes.
std::string fnv1a_key(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) {
    // The cast keeps bytes above 0x7f from being sign-extended where char is signed, which would
    // flip the upper bits of the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  char buf[20];
  std::snprintf(buf, sizeof buf, "x%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool is_erased(const object& stroke) {
  const value* e = stroke.if_contains("e");
  return e && e->is_number();
}

// The stroke must have a string "i", which parse_strokes_json puts on each stroke it returns. The
// view points into the stroke and lasts only while that member is unchanged.
std::string_view stroke_id(const object& stroke) {
  const auto& s = stroke.at("i").get_string();
  return {s.data(), s.size()};
}

std::int64_t whole_number_or_zero(const object& o, std::string_view name) {
  const value* v = o.if_contains(name);
  return (v && v->is_number()) ? saturating_int64(*v) : 0;
}

constexpr std::array<std::string_view, 1> kStrokesMember = {"strokesJson"};
constexpr std::array<std::string_view, 3> kStrokeMarks = {"a", "e", "i"};

}  // namespace

object add_missing_members(const object& winner, const object& loser) {
  object out(winner);
  for (const auto& m : loser) {
    // A null in the winner counts as present. Winner {a: null} and loser {a: 1, b: 2} give {a:
    // null, b: 2}.
    if (!out.contains(m.key())) out.emplace(m.key(), m.value());
  }
  return out;
}

// The filter limits only the text compared when the times are equal; the result still takes
// members from both records in full. If the compared texts are equal too, the first record wins.
object latest_wins(const object& first, const object& second, std::string_view time_member,
                   std::optional<MemberFilter> filter) {
  const std::int64_t t1 = time_or(first, time_member, -1);
  const std::int64_t t2 = time_or(second, time_member, -1);
  bool second_wins;
  if (t1 != t2) {
    second_wins = t2 > t1;
  } else {
    second_wins = second_text_greater(first, second, filter);
  }
  return second_wins ? add_missing_members(second, first) : add_missing_members(first, second);
}

value later_updated_at(const object& first, const object& second) {
  const std::int64_t t1 = time_or(first, "updatedAt", -1);
  const std::int64_t t2 = time_or(second, "updatedAt", -1);
  // The stored value is returned, not the parsed time, so its original form is kept. On equal
  // times the first record's value is used, and null stands in when the chosen record has none.
  const object& chosen = t1 < t2 ? second : first;
  const value* v = chosen.if_contains("updatedAt");
  return v ? *v : value();
}

int status_rank(const object& record) {
  const value* v = record.if_contains("status");
  if (!v || !v->is_string()) return 0;
  const auto& s = v->get_string();
  if (s == "complete") return 2;
  if (s == "failed") return 1;
  return 0;
}

object status_rank_wins(const object& first, const object& second) {
  const int r1 = status_rank(first);
  const int r2 = status_rank(second);
  bool second_wins;
  if (r1 != r2) {
    second_wins = r2 > r1;
  } else {
    const std::string text1 = canonical_text(first);
    const std::string text2 = canonical_text(second);
    const std::size_t len1 = base::utf16_length(text1);
    const std::size_t len2 = base::utf16_length(text2);
    // At equal rank the longer canonical text wins, measured in UTF-16 units and not in bytes; at
    // equal length the greater text wins.
    second_wins = len1 != len2 ? len2 > len1 : dart_compare(text1, text2) < 0;
  }
  return second_wins ? add_missing_members(second, first) : add_missing_members(first, second);
}

// Content and review state are decided separately. If one copy has updatedAt 200 and lastReview
// 50, and the other 100 and 80, the card keeps the first copy's content and takes the second
// copy's FSRS fields.
object merge_flashcard(const object& first, const object& second) {
  object edited = latest_wins(first, second, "updatedAt", MemberFilter{FSRS_FIELDS, false});
  const object reviewed = latest_wins(first, second, "lastReview", MemberFilter{FSRS_FIELDS, true});
  for (std::string_view field : FSRS_FIELDS) {
    // reviewed already holds the members of both copies, so a field missing here is missing from
    // edited as well and nothing stale stays behind.
    if (const value* v = reviewed.if_contains(field)) edited.insert_or_assign(field, *v);
  }
  return edited;
}

object deletion_wins(const object& first, const object& second) {
  const bool d1 = is_deleted(first);
  const bool d2 = is_deleted(second);
  // A deleted copy beats a live one whatever their times, and is returned as it is, without
  // members filled in from the live copy.
  if (d1 != d2) return d1 ? first : second;
  return latest_wins(first, second, "updatedAt");
}

// Folds both lists into one row per key, so duplicates within one list are combined too. A key or
// counter that is neither a number nor null where one is needed makes the whole merge fail.
std::expected<std::vector<object>, std::string> merge_ledger(std::span<const object> first,
                                                             std::span<const object> second,
                                                             std::string_view kind) {
  static constexpr std::array<std::string_view, 0> kNoKeys{};
  const auto keys = kind_key_fields(kind).value_or(std::span<const std::string_view>(kNoKeys));
  std::vector<std::pair<std::string, object>> merged;
  std::unordered_map<std::string, std::size_t> by_id;
  auto fold = [&](const object& record) -> std::expected<void, std::string> {
    VEXA_TRY_ASSIGN(auto id, ledger_key_text(record, keys));
    // merged.size() is the position the record takes if its key is new. On a repeated key the
    // emplace changes nothing and gives the position of the row already kept.
    auto [it, inserted] = by_id.emplace(id, merged.size());
    if (inserted) {
      merged.emplace_back(std::move(id), record);
      return {};
    }
    object& copy = merged[it->second].second;
    if (!copy.contains("epoch")) {
      if (const value* epoch = record.if_contains("epoch")) copy.emplace("epoch", *epoch);
    }
    for (std::string_view counter : LEDGER_COUNTERS) {
      VEXA_TRY_ASSIGN(auto a, number_field(copy, counter));
      VEXA_TRY_ASSIGN(auto b, number_field(record, counter));
      // The maximum, not the sum: 5 and 8 give 8. Merging the same copy in again therefore changes
      // nothing. A counter missing on both sides is written as 0.
      copy.insert_or_assign(counter, std::max(a.value_or(0), b.value_or(0)));
    }
    VEXA_TRY_ASSIGN(auto a, number_field(copy, "studyMs"));
    VEXA_TRY_ASSIGN(auto b, number_field(record, "studyMs"));
    const std::int64_t study = std::max(a.value_or(0), b.value_or(0));
    if (study < 1) {
      // A study time below 1 is stored as no member at all, so a merged row has one form for
      // absent and zero.
      copy.stable_erase("studyMs");
    } else {
      copy.insert_or_assign("studyMs", study);
    }
    return {};
  };
  for (const object& record : first) {
    VEXA_TRY(fold(record));
  }
  for (const object& record : second) {
    VEXA_TRY(fold(record));
  }
  // Keys are unique by now, so the output order depends on the keys alone and not on which list a
  // row came from.
  std::stable_sort(merged.begin(), merged.end(), [](const auto& x, const auto& y) {
    return dart_compare(x.first, y.first) < 0;
  });
  std::vector<object> out;
  out.reserve(merged.size());
  for (auto& entry : merged) out.push_back(std::move(entry.second));
  return out;
}

// Text that is missing, unparsable or not an array gives no ids, and items that are not strings
// are skipped. Order and duplicates are left for the caller to settle.
std::vector<std::string> read_block_ids(const object& record) {
  std::vector<std::string> ids;
  const value* v = record.if_contains("readBlocksJson");
  if (!v || !v->is_string()) return ids;
  const auto& text = v->get_string();
  auto parsed = parse_json_text(std::string_view(text.data(), text.size()));
  if (!parsed || !parsed->is_array()) return ids;
  for (const value& item : parsed->get_array()) {
    if (item.is_string()) ids.emplace_back(item.get_string().data(), item.get_string().size());
  }
  return ids;
}

object merge_handout_reading(const object& first, const object& second) {
  const std::int64_t c1 = time_or(first, "clearedAt", -1);
  const std::int64_t c2 = time_or(second, "clearedAt", -1);
  // With different clear times the later clear wins and the read blocks are not united, so blocks
  // read before the clear do not come back through the union. Only members the winner lacks are
  // taken from the other copy.
  if (c1 != c2) return c2 > c1 ? add_missing_members(second, first) : add_missing_members(first, second);

  object base = latest_wins(first, second, "lastReadAt", MemberFilter{READING_POSITION_FIELDS, true});

  std::vector<std::string> ids = read_block_ids(first);
  std::vector<std::string> more = read_block_ids(second);
  ids.insert(ids.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  // Sorting puts equal ids side by side, which unique needs, and makes the stored text independent
  // of the order of the copies: [b, a] and [c, a] give [a, b, c].
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return dart_compare(a, b) < 0; });
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  array blocks;
  blocks.reserve(ids.size());
  for (const std::string& id : ids) blocks.emplace_back(vexa::json::string(id));
  base.insert_or_assign("readBlocksJson", vexa::json::string(write_canonical_json(value(std::move(blocks)))));

  const value* v1 = first.if_contains("completedAt");
  const value* v2 = second.if_contains("completedAt");
  const std::optional<std::int64_t> t1 = v1 ? parse_dart_time(*v1) : std::nullopt;
  const std::optional<std::int64_t> t2 = v2 ? parse_dart_time(*v2) : std::nullopt;
  value completed;
  if (t1 && t2) {
    // The earlier completion is kept, so finishing again does not move the date. A time that
    // cannot be read counts as absent, and with none readable the member is written as null.
    completed = *t2 < *t1 ? *v2 : *v1;
  } else if (t1) {
    completed = *v1;
  } else if (t2) {
    completed = *v2;
  }
  base.insert_or_assign("completedAt", std::move(completed));
  // base was chosen by lastReadAt, so its own updatedAt may be the older of the two.
  base.insert_or_assign("updatedAt", later_updated_at(first, second));
  return base;
}

// Returns strokes that each have a non-empty string "i", which the merge uses as the key. Text
// that is empty, unparsable or not an array gives no strokes.
std::vector<object> parse_strokes_json(std::string_view text) {
  std::vector<object> strokes;
  if (text.empty()) return strokes;
  auto parsed = parse_json_text(text);
  if (!parsed || !parsed->is_array()) return strokes;
  std::unordered_map<std::string, int> derived_seen;
  for (const value& item : parsed->get_array()) {
    if (!item.is_object()) continue;
    const object& stroke = item.get_object();
    std::string key;
    const value* i = stroke.if_contains("i");
    if (i && i->is_string() && !i->get_string().empty()) {
      key.assign(i->get_string().data(), i->get_string().size());
    } else {
      std::string text_form;
      // The id is derived without "a", "e" and "i", so copies of a stroke that differ only in
      // these marks still get the same id.
      write_canonical_members(text_form, stroke, kStrokeMarks, false);
      key = fnv1a_key(text_form);
      int& seen = derived_seen[key];
      // Identical strokes without ids are told apart by position: the first gets the bare hash,
      // the next ones "-1" and "-2". The counter was looked up before the suffix is added, so it
      // stays filed under the bare hash.
      if (seen > 0) key += "-" + std::to_string(seen);
      ++seen;
    }
    const value* e = stroke.if_contains("e");
    if (e && e->is_number()) {
      // An erased stroke is cut down to its id and erase mark. The mark is stored as an int64,
      // which the exact to_number calls in merge_handout_ink rely on.
      object erased;
      erased.emplace("i", vexa::json::string(key));
      erased.emplace("e", saturating_int64(*e));
      strokes.push_back(std::move(erased));
    } else {
      object live(stroke);
      live.insert_or_assign("i", vexa::json::string(key));
      strokes.push_back(std::move(live));
    }
  }
  return strokes;
}

object merge_handout_ink(const object& first, const object& second) {
  auto unusable = [](const object& o) {
    const value* s = o.if_contains("strokesJson");
    return s && !s->is_string() && !s->is_null();
  };
  // A strokesJson that is neither text nor null cannot be merged stroke by stroke, so one whole
  // record is chosen instead.
  if (unusable(first) || unusable(second)) return latest_wins(first, second, "updatedAt");

  // strokesJson is left out of the tie-break because it is rebuilt below from both copies.
  object base = latest_wins(first, second, "updatedAt", MemberFilter{kStrokesMember, false});

  std::vector<object> strokes;
  std::unordered_map<std::string, std::size_t> index;
  auto gather = [&](const object& record) {
    const value* s = record.if_contains("strokesJson");
    std::string_view text;
    if (s && s->is_string()) text = std::string_view(s->get_string().data(), s->get_string().size());
    for (object& stroke : parse_strokes_json(text)) {
      std::string id(stroke_id(stroke));
      auto [it, inserted] = index.emplace(id, strokes.size());
      if (inserted) {
        strokes.push_back(std::move(stroke));
        continue;
      }
      object& kept = strokes[it->second];
      const bool kept_erased = is_erased(kept);
      const bool new_erased = is_erased(stroke);
      bool replace;
      if (kept_erased != new_erased) {
        // Erased beats live, so a copy that still has the stroke cannot bring it back.
        replace = new_erased;
      } else {
        std::int64_t ek = 0, en = 0;
        if (kept_erased) {
          ek = kept.at("e").to_number<std::int64_t>();
          en = stroke.at("e").to_number<std::int64_t>();
        }
        if (kept_erased && ek != en) {
          // Of two erasures the one with the greater mark is kept.
          replace = en > ek;
        } else {
          replace = dart_compare(canonical_text(kept), canonical_text(stroke)) < 0;
        }
      }
      // Both strokes have the same id, so the index entry remains right after the swap.
      if (replace) kept = std::move(stroke);
    }
  };
  gather(first);
  gather(second);

  // These pointers lead into strokes, which must not grow or be reordered from here on.
  std::vector<const object*> live, erased;
  for (const object& stroke : strokes) (is_erased(stroke) ? erased : live).push_back(&stroke);
  std::sort(live.begin(), live.end(), [](const object* x, const object* y) {
    const std::int64_t ax = whole_number_or_zero(*x, "a");
    const std::int64_t ay = whole_number_or_zero(*y, "a");
    // Live strokes go by "a", with a missing or non-numeric one as 0, then by id. Ids are unique
    // here, so the order is fully determined.
    if (ax != ay) return ax < ay;
    return dart_compare(stroke_id(*x), stroke_id(*y)) < 0;
  });
  std::sort(erased.begin(), erased.end(), [](const object* x, const object* y) {
    return dart_compare(stroke_id(*x), stroke_id(*y)) < 0;
  });
  std::string text = "[";
  bool first_item = true;
  for (const auto* group : {&live, &erased}) {
    for (const object* stroke : *group) {
      if (!first_item) text.push_back(',');
      first_item = false;
      write_canonical_json(text, *stroke);
    }
  }
  text.push_back(']');
  base.insert_or_assign("strokesJson", vexa::json::string(text));
  base.insert_or_assign("updatedAt", later_updated_at(first, second));
  return base;
}

std::expected<object, std::string> merge_by_rule(std::string_view kind, const object& first,
                                                 const object& second) {
  const std::optional<MergeStrategy> strategy = kind_strategy(kind);
  // An unknown kind is not merged: the first record is returned, which is the stored one when
  // called from merge_row.
  if (!strategy) return first;
  switch (*strategy) {
    case MergeStrategy::StatusRank: return status_rank_wins(first, second);
    case MergeStrategy::LatestUpdatedAt: return latest_wins(first, second, "updatedAt");
    case MergeStrategy::Flashcard: return merge_flashcard(first, second);
    case MergeStrategy::Ledger: {
      VEXA_TRY_ASSIGN(auto merged, merge_ledger(std::span<const object>(&first, 1),
                                                std::span<const object>(&second, 1), kind));
      // One row from each side folds into a single row only if the keys match; two rows left over
      // mean the records were never copies of each other.
      if (merged.size() != 1) {
        return std::unexpected("mergeRow(" + std::string(kind) +
                               "): rows do not share a key (Bad state: Too many elements)");
      }
      return std::move(merged.front());
    }
    case MergeStrategy::LatestShownAt: return latest_wins(first, second, "lastShownAt");
    case MergeStrategy::DeletionWins: return deletion_wins(first, second);
    case MergeStrategy::HandoutReading: return merge_handout_reading(first, second);
    case MergeStrategy::HandoutInk: return merge_handout_ink(first, second);
  }
  return first;
}

std::expected<object, std::string> merge_row(std::string_view kind, const object& stored,
                                             const object& incoming) {
  if (kind == kUserSettingsKind) {
    VEXA_TRY_ASSIGN(auto t1, user_settings_tables(stored));
    VEXA_TRY_ASSIGN(auto t2, user_settings_tables(incoming));
    VEXA_TRY_ASSIGN(auto merged, merge_tables(t1, t2));
    return user_settings_from_tables(merged);
  }
  return merge_by_rule(kind, stored, incoming);
}

}  // namespace vexa::records
