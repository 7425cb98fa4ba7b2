// The loops every storage unit writes around a prepared statement: walking its rows, reading the
// first one, and running a write statement once per record.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace vexa::store {

// Steps through every row, handing the statement to `read` for each. `read` returns
// StoreResult<void>; the first failure of a step or of `read` ends the walk with it.
template <class Read>
StoreResult<void> for_each_row(Statement& statement, Read&& read) {
  for (;;) {
    auto more = statement.step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (StoreResult<void> done = read(statement); !done) return done;
  }
}

// Steps once: nothing when the statement has no row, else what `read` makes of the row. `read`
// returns StoreResult<T>.
template <class Read>
auto first_row(Statement& statement, Read&& read)
    -> StoreResult<std::optional<typename std::invoke_result_t<Read&, Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Read&, Statement&>::value_type;
  auto more = statement.step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<T>();
  auto value = read(statement);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// One run of a statement that returns no rows, for statements prepared once and run for many
// records: binds the arguments to parameters 1, 2, ..., runs it to its end and resets it.
template <class... Args>
StoreResult<void> run_with(Statement& statement, const Args&... args) {
  if (auto bound = statement.bind_all(args...); !bound) return bound;
  if (auto ran = statement.run(); !ran) return ran;
  return statement.reset();
}

}  // namespace vexa::store
