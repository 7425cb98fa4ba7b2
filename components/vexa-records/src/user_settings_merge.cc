/*
 * Merges two copies of a user's settings member by member, using a time per field to pick the
 * winner. user_settings_tables turns a record into a map holding the settings row and its version
 * entries, merge_tables combines two such maps, and user_settings_from_tables builds a record
 * again. Device-local names are dropped from both sides before anything is compared, so they reach
 * neither the merged row nor its versions. The closing functions read the progress reset time from
 * a settings record and judge whether rows of other kinds are older than it.
 */
#include "vexa/records/user_settings_merge.h"

#include "vexa/base/try.h"
#include "vexa/records/canonical.h"
#include "vexa/records/dart_time.h"
#include "vexa/records/kinds.h"

#include <algorithm>
#include <unordered_map>

namespace vexa::records {
namespace {

using vexa::json::array;
using vexa::json::object;
using vexa::json::value;

bool is_device_local(std::string_view name) {
  return std::find(DEVICE_LOCAL_SETTINGS.begin(), DEVICE_LOCAL_SETTINGS.end(), name) !=
         DEVICE_LOCAL_SETTINGS.end();
}

std::string_view view_of(const vexa::json::string& s) { return {s.data(), s.size()}; }

// A version entry naming a device-local setting by a string fieldName.
bool names_device_local(const object& entry) {
  const value* name = entry.if_contains("fieldName");
  return name && name->is_string() && is_device_local(view_of(name->get_string()));
}

// The pointer leads into the caller's map and is good only while that map lives unchanged. Rows
// after the first are ignored.
const object* first_row(const TableMap& tables) {
  auto it = tables.find(kSettingsTable);
  if (it == tables.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

// An absent table gives a shared empty list, so callers can loop without a check.
const std::vector<object>& versions_of(const TableMap& tables) {
  static const std::vector<object> kNone;
  auto it = tables.find(kFieldVersionsTable);
  return it == tables.end() ? kNone : it->second;
}

// A reset time read from a row: -1 when missing or unreadable.
std::int64_t reset_time(const object& row) {
  const value* v = row.if_contains("progressResetAt");
  return v ? parse_dart_time(*v).value_or(-1) : -1;
}

// Anything but a number counts as -1, so a streak of 0 beats a null or a string.
double number_or_minus_one(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
    case boost::json::kind::double_: return v.get_double();
    default: return -1;
  }
}

// A missing or unreadable time becomes 0, the same as merge_tables assumes for a field without an
// entry, so the two cases tie.
std::int64_t entry_time(const object& entry) {
  const value* v = entry.if_contains("updatedAt");
  return v ? parse_dart_time(*v).value_or(0) : 0;
}

}  // namespace

std::expected<TableMap, std::string> user_settings_tables(const object& record) {
  const value* row = record.if_contains("row");
  if (!row || !row->is_object()) return std::unexpected("userSettings: row is not an object");
  TableMap tables;
  tables[std::string(kSettingsTable)].push_back(row->get_object());
  // The subscript creates the versions table even when the record has no list, so a successful
  // result holds both tables.
  std::vector<object>& versions = tables[std::string(kFieldVersionsTable)];
  const value* list = record.if_contains("versions");
  if (list && !list->is_null()) {
    if (!list->is_array()) return std::unexpected("userSettings: versions is not an array");
    for (const value& entry : list->get_array()) {
      if (!entry.is_object()) return std::unexpected("userSettings: version is not an object");
      versions.push_back(entry.get_object());
    }
  }
  return tables;
}

// Searches first and rebuilds only on a hit; otherwise the result is a plain copy of the input.
TableMap strip_device_local(const TableMap& tables) {
  bool found = false;
  if (auto it = tables.find(kSettingsTable); it != tables.end()) {
    for (const object& row : it->second) {
      for (std::string_view name : DEVICE_LOCAL_SETTINGS) found = found || row.contains(name);
    }
  }
  for (const object& entry : versions_of(tables)) found = found || names_device_local(entry);
  if (!found) return tables;

  TableMap out;
  for (const auto& [name, rows] : tables) {
    // Creating the table before filtering keeps its name in the result even if no entry survives.
    std::vector<object>& target = out[name];
    if (name == kSettingsTable) {
      for (const object& row : rows) {
        object kept;
        for (const auto& m : row) {
          if (!is_device_local(std::string_view(m.key().data(), m.key().size()))) {
            kept.emplace(m.key(), m.value());
          }
        }
        target.push_back(std::move(kept));
      }
    } else if (name == kFieldVersionsTable) {
      for (const object& entry : rows) {
        if (!names_device_local(entry)) target.push_back(entry);
      }
    } else {
      target = rows;
    }
  }
  return out;
}

// A missing or null name gives an empty optional, which the callers skip; any other non-string is
// an error that stops them.
std::expected<std::optional<std::string>, std::string> string_field(const value* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected("expected a string for fieldName");
  return std::optional<std::string>(std::string(view_of(v->get_string())));
}

// For a repeated name the last entry counts, even with a smaller time: a at 5 followed by a at 3
// gives 3.
std::expected<std::map<std::string, std::int64_t, std::less<>>, std::string> field_version_map(
    const std::vector<object>& entries) {
  std::map<std::string, std::int64_t, std::less<>> out;
  for (const object& entry : entries) {
    VEXA_TRY_ASSIGN(auto name, string_field(entry.if_contains("fieldName")));
    if (!name) continue;
    out[std::move(*name)] = entry_time(entry);
  }
  return out;
}

// Keeps the largest time per name across both sides: a at 5 in the first, a at 9 and b at 2 in the
// second give a at 9 and b at 2. by_name holds each name's index in latest. Entries are rebuilt
// from name and time, so their other members are not carried over.
std::expected<std::vector<object>, std::string> merge_field_versions(const TableMap& first,
                                                                     const TableMap& second) {
  std::vector<std::pair<std::string, std::int64_t>> latest;
  std::unordered_map<std::string, std::size_t> by_name;
  for (const TableMap* side : {&first, &second}) {
    for (const object& entry : versions_of(*side)) {
      VEXA_TRY_ASSIGN(auto name, string_field(entry.if_contains("fieldName")));
      if (!name) continue;
      const std::int64_t t = entry_time(entry);
      // The key is a copy, so the name is still whole when it moves into latest, and latest.size()
      // is the index it gets there.
      auto [it, inserted] = by_name.emplace(*name, latest.size());
      if (inserted) {
        latest.emplace_back(std::move(*name), t);
      } else {
        latest[it->second].second = std::max(latest[it->second].second, t);
      }
    }
  }
  std::sort(latest.begin(), latest.end(),
            [](const auto& a, const auto& b) { return dart_compare(a.first, b.first) < 0; });
  std::vector<object> out;
  out.reserve(latest.size());
  for (auto& [name, t] : latest) {
    object entry;
    entry.emplace("fieldName", vexa::json::string(name));
    entry.emplace("updatedAt", t);
    out.push_back(std::move(entry));
  }
  return out;
}

// With a row on both sides, visit settles each member; with one row, that row is taken whole; with
// none, the result is an empty map.
std::expected<TableMap, std::string> merge_tables(const TableMap& first_in,
                                                  const TableMap& second_in) {
  // These copies must stay alive to the end, because r1 and r2 point into them.
  const TableMap first = strip_device_local(first_in);
  const TableMap second = strip_device_local(second_in);
  const object* r1 = first_row(first);
  const object* r2 = first_row(second);

  object merged;
  if (r1 && r2) {
    VEXA_TRY_ASSIGN(auto v1, field_version_map(versions_of(first)));
    VEXA_TRY_ASSIGN(auto v2, field_version_map(versions_of(second)));
    // Starting from r1, visit has to write only where r2 supplies the value. The loops below walk
    // r1 and r2 themselves, so writing to merged does not disturb them.
    merged = *r1;
    auto version_of = [](const auto& map, std::string_view name) -> std::int64_t {
      auto it = map.find(name);
      return it == map.end() ? 0 : it->second;
    };
    const std::int64_t reset1 = reset_time(*r1);
    const std::int64_t reset2 = reset_time(*r2);
    auto visit = [&](std::string_view name) {
      // The id is never taken from r2.
      if (name == "id") return;
      const value* a = r1->if_contains(name);
      const value* b = r2->if_contains(name);
      // A member found on one side is kept whatever the versions say; absence does not count as a
      // deletion.
      if (!a || !b) {
        if (b) merged.insert_or_assign(name, *b);  // r1's own members are already there
        return;
      }
      const value* chosen = a;
      if (name == "progressResetAt") {
        if (reset2 > reset1) chosen = b;
      } else if (name == "longestStreak") {
        // The side with the later reset supplies the streak even if it is smaller: resets 100 and
        // 200 with streaks 30 and 2 give 2. At equal resets, or with none on either side, the
        // larger number wins.
        if (reset1 != reset2) {
          if (reset2 > reset1) chosen = b;
        } else if (number_or_minus_one(*b) > number_or_minus_one(*a)) {
          chosen = b;
        }
      } else {
        const std::int64_t t1 = version_of(v1, name);
        const std::int64_t t2 = version_of(v2, name);
        if (t1 != t2) {
          if (t2 > t1) chosen = b;
        } else if (dart_compare(write_canonical_json(*a), write_canonical_json(*b)) < 0) {
          chosen = b;
        }
      }
      if (chosen != a) merged.insert_or_assign(name, *chosen);
    };
    for (const auto& m : *r1) visit(std::string_view(m.key().data(), m.key().size()));
    for (const auto& m : *r2) {
      if (!r1->contains(m.key())) visit(std::string_view(m.key().data(), m.key().size()));
    }
  } else if (r1 || r2) {
    merged = r1 ? *r1 : *r2;
  }

  // Runs even when neither side has a row, so a fieldName of the wrong type still fails the merge.
  VEXA_TRY_ASSIGN(auto versions, merge_field_versions(first, second));

  TableMap out;
  if (r1 || r2) {
    out[std::string(kSettingsTable)].push_back(std::move(merged));
    out[std::string(kFieldVersionsTable)] = std::move(versions);
  }
  return out;
}

object user_settings_from_tables(const TableMap& tables) {
  object record;
  const object* row = first_row(tables);
  // A missing row is written as an empty object, not null, because user_settings_tables refuses a
  // row that is not an object.
  record.emplace("row", row ? *row : object());
  array versions;
  for (const object& entry : versions_of(tables)) versions.emplace_back(entry);
  record.emplace("versions", std::move(versions));
  return record;
}

std::optional<std::int64_t> progress_reset_at(const object* record) {
  if (!record) return std::nullopt;
  const value* row = record->if_contains("row");
  if (!row || !row->is_object()) return std::nullopt;
  const value* v = row->get_object().if_contains("progressResetAt");
  return v ? parse_dart_time(*v) : std::nullopt;
}

// Without a reset, or for a kind outside RESET_KINDS, the answer is false and data is not read.
std::expected<bool, std::string> predates_progress_reset(std::string_view kind,
                                                         const object& data,
                                                         std::optional<std::int64_t> reset) {
  if (!reset) return false;
  if (std::find(RESET_KINDS.begin(), RESET_KINDS.end(), kind) == RESET_KINDS.end()) return false;
  return row_predates_reset(kind, data, *reset);
}

// The boundary depends on the kind: with a reset of 500, a session started at 500 predates it, but
// a ledger row with epoch 500 does not. A missing time counts as 0 and so predates any positive
// reset.
std::expected<bool, std::string> row_predates_reset(std::string_view kind, const object& data,
                                                    std::int64_t reset) {
  auto time_of = [&](std::string_view member) -> std::optional<std::int64_t> {
    const value* v = data.if_contains(member);
    return v ? parse_dart_time(*v) : std::nullopt;
  };
  if (kind == kSessionsKind) return time_of("startedAt").value_or(0) <= reset;
  if (kind == kSessionAnswersKind) {
    std::optional<std::int64_t> t = time_of("answeredAt");
    // updatedAt stands in when answeredAt is missing or cannot be parsed.
    if (!t) t = time_of("updatedAt");
    return t.value_or(0) <= reset;
  }
  if (kind == kDailyActivityLedgerKind) {
    VEXA_TRY_ASSIGN(auto epoch, number_field(data, "epoch"));
    return epoch.value_or(0) < reset;
  }
  return false;
}

}  // namespace vexa::records
