// Stepping through statements whose rows are (id, text) pairs, and binding a list of ids as one
// JSON array parameter (for `json_each(?)`) (private).
#pragma once

#include "vexa/store/connection.h"
#include "vexa/base/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::store {

// The text columns 0 and 1 of one row; views into the statement, valid until its next step.
struct IdText {
  std::string_view id;
  std::string_view text;
};

// Steps to the next row: its (id, text) pair, nothing at the end, or the store's failure.
inline store::StoreResult<std::optional<IdText>> next_id_text(store::Statement& stmt) {
  auto more = stmt.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<IdText>();
  auto id = stmt.column_text(0);
  if (!id) return std::unexpected(id.error());
  auto text = stmt.column_text(1);
  if (!text) return std::unexpected(text.error());
  return std::optional<IdText>(IdText{*id, *text});
}

// Hands each row's (id, text) pair to `visit`, which returns StoreResult<void>; the first failure
// of a step or of `visit` ends the walk with it.
template <class Visit>
store::StoreResult<void> for_each_id_text(store::Statement& stmt, Visit&& visit) {
  for (;;) {
    auto row = next_id_text(stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    if (store::StoreResult<void> done = visit((*row)->id, (*row)->text); !done) return done;
  }
}

// Binds `ids` as one JSON array text to parameter `index`.
inline store::StoreResult<void> bind_ids(store::Statement& stmt, int index,
                                          const std::vector<std::string>& ids) {
  json::array array;
  for (const std::string& id : ids) array.emplace_back(id);
  return stmt.bind(index, json::write_json(array));
}

}  // namespace vexa::store
