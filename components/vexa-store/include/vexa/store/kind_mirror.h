// Mirror tables: a compact derived table of a few members of every synced row of one kind.
//
// Some reads look at a handful of members of thousands of rows whose data is large (a card with
// its texts, a handout mark with its anchor). Reading them from `rows` decrypts every page of
// that data; a mirror keeps one short row per synced row, so the same read touches a few pages.
//
// Invariants, kept by the statements `kind_mirror_schema` gives (run through the extra-index
// hook, so in one transaction at every open):
//   - triggers on `rows` rewrite, add or remove the mirror row in the same transaction as every
//     write of a row of the kind, whoever writes it (local changes, pulled rows, resets);
//   - a row whose data is not JSON is mirrored with `valid` = 0 (readers leave it out), so the
//     mirror always has as many rows as `rows` has of the kind;
//   - at open, a mirror whose count differs from its kind's (missing, or left by a build without
//     the triggers) is emptied and refilled from the rows.
// The tables are derived data: the schema version does not change, and dropping one costs a
// rebuild at the next open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::store {

struct KindMirror {
  std::string_view table;    // the mirror's name, e.g. "card_facts_v1"
  std::string_view kind;     // the synced kind it mirrors
  std::string_view columns;  // column definitions after "id TEXT PRIMARY KEY, valid INTEGER NOT NULL"
  std::string_view names;    // the same columns' names, in order, comma separated
  // SQL expressions giving those columns from a row's data, written with @data for the data
  // (the triggers use the new row's, the rebuild the stored row's).
  std::string_view values;
  // Indexes on the mirror: (name suffix, column list).
  std::vector<std::pair<std::string_view, std::string_view>> indexes;
};

// The statements that create, maintain and refresh the mirror, for the store's extra-index hook.
std::vector<std::string> kind_mirror_schema(const KindMirror& mirror);

}  // namespace vexa::store
