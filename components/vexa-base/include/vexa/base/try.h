// Passing a std::expected error up to the caller in one line.
//
//   VEXA_TRY(statement.bind_all(id));                  // expected<void, E> or a value not needed
//   VEXA_TRY_ASSIGN(auto rows, read_rows(connection)); // on success, the value moves into `rows`
//   VEXA_TRY_ASSIGN(std::string text, read_text(path));
//
// On an error the enclosing function returns `std::unexpected(error)` with the error unchanged
// (moved when the expression gave a temporary, copied when it named an lvalue), so its error
// type must be the one of the expression; where they differ, convert by hand. The coroutine
// forms VEXA_CO_TRY and VEXA_CO_TRY_ASSIGN do the same with `co_return`.
//
// The result is held in a variable of the expression's own type (a reference when it named an
// lvalue), never a temporary bound to a reference, which coroutine frames handle poorly.
//
// VEXA_TRY_ASSIGN declares a hidden variable in the enclosing block, next to `lhs`: write it as
// a statement of its own, never as the body of an unbraced `if` or loop.
#pragma once

#include <expected>
#include <utility>

#define VEXA_TRY_CONCAT_INNER_(a, b) a##b
#define VEXA_TRY_CONCAT_(a, b) VEXA_TRY_CONCAT_INNER_(a, b)
#define VEXA_TRY_NAME_ VEXA_TRY_CONCAT_(vexa_try_result_, __COUNTER__)

#define VEXA_TRY_IMPL_(result, ret, ...)                                                       \
  do {                                                                                         \
    decltype(auto) result = (__VA_ARGS__);                                                     \
    if (!result) ret ::std::unexpected(::std::forward<decltype(result)>(result).error());      \
  } while (false)

#define VEXA_TRY_ASSIGN_IMPL_(result, ret, lhs, ...)                                           \
  decltype(auto) result = (__VA_ARGS__);                                                       \
  if (!result) ret ::std::unexpected(::std::forward<decltype(result)>(result).error());        \
  lhs = *::std::forward<decltype(result)>(result)

#define VEXA_TRY(...) VEXA_TRY_IMPL_(VEXA_TRY_NAME_, return, __VA_ARGS__)
#define VEXA_TRY_ASSIGN(lhs, ...) VEXA_TRY_ASSIGN_IMPL_(VEXA_TRY_NAME_, return, lhs, __VA_ARGS__)
#define VEXA_CO_TRY(...) VEXA_TRY_IMPL_(VEXA_TRY_NAME_, co_return, __VA_ARGS__)
#define VEXA_CO_TRY_ASSIGN(lhs, ...) VEXA_TRY_ASSIGN_IMPL_(VEXA_TRY_NAME_, co_return, lhs, __VA_ARGS__)
