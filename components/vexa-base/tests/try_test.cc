/*
 * Pins down how the VEXA_TRY macros pass on values and errors in functions that return
 * std::expected. Small helpers succeed or fail on demand, other functions chain them through the
 * macros, and the tests look at what comes out. A trail of the steps that ran and an error that
 * counts its copies show what the result alone cannot. The coroutine forms run to completion
 * inside one helper.
 */
#include "vexa/base/try.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vexa::base {
namespace {

namespace asio = boost::asio;

// An error that tells whether it was passed up by move or by copy.
struct Error {
  std::string text;
  int copies = 0;
  Error(std::string t) : text(std::move(t)) {}
  // Only copy construction raises the count. A move or an assignment takes the other's count as it
  // is, so 0 at the end means the error was never copy-constructed on its way up.
  Error(const Error& other) : text(other.text), copies(other.copies + 1) {}
  Error(Error&&) = default;
  Error& operator=(const Error&) = default;
  Error& operator=(Error&&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// The step is recorded before the outcome is decided, so a failing step appears in the trail too.
Result<void> check(bool ok, std::vector<std::string>& trail, const char* step) {
  trail.emplace_back(step);
  if (!ok) return std::unexpected(Error("failed at " + std::string(step)));
  return {};
}

Result<int> number(bool ok, int n) {
  if (!ok) return std::unexpected(Error("no number"));
  return n;
}

Result<std::unique_ptr<int>> boxed(bool ok, int n) {
  if (!ok) return std::unexpected(Error("no box"));
  return std::make_unique<int>(n);
}

Result<int> void_steps(bool first, bool second, std::vector<std::string>& trail) {
  VEXA_TRY(check(first, trail, "first"));
  VEXA_TRY(check(second, trail, "second"));
  return 7;
}

TEST(Try, VoidResultsPassOnTheFirstErrorAndStopThere) {
  std::vector<std::string> trail;
  auto ok = void_steps(true, true, trail);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  EXPECT_EQ(trail, (std::vector<std::string>{"first", "second"}));

  trail.clear();
  auto failed = void_steps(false, true, trail);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "failed at first");
  EXPECT_EQ(failed.error().copies, 0);  // a temporary's error moves up
  EXPECT_EQ(trail, (std::vector<std::string>{"first"}));
}

Result<std::string> sum_text(bool first, bool second) {
  VEXA_TRY_ASSIGN(auto a, number(first, 2));
  VEXA_TRY_ASSIGN(int b, number(second, 3));
  int total = 0;
  // The 0 in total must be replaced: 2 and 3 go through number as 5, which the caller expects as
  // the text "5".
  VEXA_TRY_ASSIGN(total, number(true, a + b));  // into an existing variable
  return std::to_string(total);
}

TEST(Try, AssignGivesTheValueOrPassesTheError) {
  EXPECT_EQ(sum_text(true, true).value_or(""), "5");
  auto failed = sum_text(true, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "no number");
}

Result<int> unbox(bool ok) {
  VEXA_TRY_ASSIGN(std::unique_ptr<int> box, boxed(ok, 41));
  // The first box has to arrive by move, as a unique_ptr cannot be copied; 41 + 1 then gives the
  // expected 42.
  VEXA_TRY_ASSIGN(auto again, boxed(true, *box + 1));
  return *again;
}

TEST(Try, AssignMovesAMoveOnlyValue) {
  EXPECT_EQ(unbox(true).value_or(0), 42);
  ASSERT_FALSE(unbox(false).has_value());
  EXPECT_EQ(unbox(false).error().text, "no box");
}

// A named result stays usable: its error is copied, not moved out of it.
Result<void> from_named(const Result<int>& held, Result<int>& kept) {
  VEXA_TRY(held);
  VEXA_TRY_ASSIGN(int value, kept);
  EXPECT_EQ(value, 9);
  return {};
}

TEST(Try, ANamedResultIsLeftIntact) {
  Result<int> failed = std::unexpected(Error("held"));
  Result<int> fine = 9;
  auto passed = from_named(failed, fine);
  ASSERT_FALSE(passed.has_value());
  EXPECT_EQ(passed.error().text, "held");
  // The one copy is taken out of the const result; later moves do not add to the count.
  EXPECT_EQ(passed.error().copies, 1);
  EXPECT_EQ(failed.error().text, "held");

  EXPECT_TRUE(from_named(fine, fine).has_value());
  EXPECT_EQ(*fine, 9);
}

asio::awaitable<Result<int>> co_number(bool ok, int n) { co_return number(ok, n); }

asio::awaitable<Result<int>> co_steps(bool first, bool second, std::vector<std::string>& trail) {
  VEXA_CO_TRY(check(first, trail, "first"));
  VEXA_CO_TRY_ASSIGN(auto n, co_await co_number(second, 20));
  VEXA_CO_TRY_ASSIGN(auto box, boxed(true, n + 1));
  co_return *box;
}

// The handler stores into out by reference, which works because io.run() returns only after the
// coroutine and its handler have finished. The "not run" error comes back if no result was ever
// stored.
Result<int> run(bool first, bool second, std::vector<std::string>& trail) {
  asio::io_context io;
  Result<int> out = std::unexpected(Error("not run"));
  asio::co_spawn(io, co_steps(first, second, trail), [&](std::exception_ptr e, Result<int> r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  io.run();
  return out;
}

TEST(Try, CoroutineFormsReturnWithCoReturn) {
  std::vector<std::string> trail;
  EXPECT_EQ(run(true, true, trail).value_or(0), 21);

  auto first = run(false, true, trail);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text, "failed at first");

  auto second = run(true, false, trail);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, "no number");
}

}  // namespace
}  // namespace vexa::base
