// Replies, body readers, validators and the route table.
#include "vexa/base/ids.h"
#include "vexa/progress/study_day.h"
#include "vexa/routes/body_readers.h"
#include "vexa/routes/dispatcher.h"
#include "backend_reply.h"
#include "vexa/routes/route_reply.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vexa::routes {
namespace {

// Checks the routes' plain functions by direct calls on literal JSON, with no store, network or
// event loop involved. Replies are compared as whole strings, so member order and spacing count as
// part of the contract, while readers and validators are probed on both sides of their limits. The
// route table test walks every entry and then looks up single paths. `parse` dereferences its
// result at once, so each literal passed to it must be valid JSON.
json::value parse(std::string_view text) { return *json::parse_json(text); }

TEST(RouteReply, WritesStatusThenBodyAndNothingElseInErrors) {
  const struct {
    RouteReply reply;
    const char* text;
  } cases[] = {
      {error_reply(404, "not_found"), R"({"status":404,"body":{"error":"not_found"}})"},
      {invalid_field_reply("picks"), R"({"status":400,"body":{"error":"invalid_field","reason":"picks"}})"},
      {ok_reply(), R"({"status":200,"body":{"ok":true}})"},
      {unavailable_reply(), R"({"status":501,"body":{"error":"unavailable"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_reply(c.reply), c.text);
    // The IPC answer is built from a moved reply: that form must write the same text.
    RouteReply moved = c.reply;
    // `c` is const, so the move takes from a copy and the table entry stays intact.
    EXPECT_EQ(json::write_json(reply_json(std::move(moved))), c.text);
  }
}

TEST(BodyReaders, BodyStrKeepsOneTo64Bytes) {
  const std::string b64(64, 'b');
  // "long" is 65 bytes, one past the limit, and "max" is exactly 64.
  const json::value body = parse(R"({"empty":"","n":5,"ok":"x","long":")" + std::string(65, 'a') + R"(","max":")" +
                                 b64 + R"("})");
  EXPECT_EQ(body_str(body, "ok"), "x");
  EXPECT_EQ(body_str(body, "max"), b64);
  EXPECT_EQ(body_str(body, "long"), std::nullopt);
  EXPECT_EQ(body_str(body, "empty"), std::nullopt);
  EXPECT_EQ(body_str(body, "n"), std::nullopt);
  EXPECT_EQ(body_str(body, "missing"), std::nullopt);
  // The same 65-byte member that `body_str` turns down comes back whole here: this reader does not
  // apply the 64-byte cap.
  EXPECT_EQ(body_text_any(body, "long")->size(), 65u);
}

TEST(BodyReaders, ABodyThatIsNotAnObjectHasNoMembers) {
  // The scalars are picked to tempt a reader that looks at the body itself: 3 is an integer, true
  // a boolean, and "ok" equals the name being looked up.
  for (const char* text : {"[]", "3", "null", R"("ok")", "true"}) {
    const json::value body = parse(text);
    EXPECT_EQ(body_str(body, "ok"), std::nullopt) << text;
    EXPECT_EQ(body_bool(body, "ok"), std::nullopt) << text;
    EXPECT_EQ(body_int(body, "ok"), std::nullopt) << text;
  }
}

TEST(BodyReaders, IntegersAndBooleansOnlyOfTheirJsonType) {
  const json::value body = parse(
      R"({"i":-7,"big":9223372036854775807,"over":9223372036854775808,"f":1.5,"e":1e3,"t":true,"s":"true","z":0})");
  // "over" is INT64_MAX + 1, so it must come back empty rather than wrap or clamp. 1e3 is a whole
  // number in value, yet its exponent form is refused like 1.5.
  EXPECT_EQ(body_int(body, "i"), -7);
  EXPECT_EQ(body_int(body, "big"), INT64_MAX);
  EXPECT_EQ(body_int(body, "over"), std::nullopt);
  EXPECT_EQ(body_int(body, "f"), std::nullopt);
  EXPECT_EQ(body_int(body, "e"), std::nullopt);
  EXPECT_EQ(body_bool(body, "t"), true);
  EXPECT_EQ(body_bool(body, "s"), std::nullopt);
  // Neither 0 nor the text "true" is coerced to a boolean.
  EXPECT_EQ(body_bool(body, "z"), std::nullopt);
}

TEST(Validators, Table) {
  EXPECT_TRUE(base::is_uuid_text("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  // Still 36 characters long, so only the check of the dash positions can reject it; the next one
  // is a digit short.
  EXPECT_FALSE(base::is_uuid_text("0f8fad5bd-9cb-469f-a165-70867728950e"));  // "-" at 9
  EXPECT_FALSE(base::is_uuid_text("0f8fad5b-d9cb-469f-a165-70867728950"));
  // An empty id contains no bad character, so this check alone lets it through; `valid_item_id` is
  // what refuses it.
  EXPECT_FALSE(base::has_invalid_id_char(""));
  EXPECT_FALSE(valid_item_id(""));
  EXPECT_TRUE(valid_item_id(std::string(100, 'a')));
  EXPECT_FALSE(valid_item_id(std::string(101, 'a')));
  EXPECT_TRUE(base::has_invalid_id_char("a/b"));
  EXPECT_FALSE(base::has_invalid_id_char("A-z_09"));
  EXPECT_EQ(test_or_deck("deck"), "deck");
  EXPECT_EQ(test_or_deck("Deck"), std::nullopt);
  EXPECT_EQ(quiz_mode_of("mock"), "mock");
  EXPECT_EQ(quiz_mode_of("guided"), std::nullopt);
  EXPECT_EQ(progress::local_date_text(0).size(), 10u);
}

TEST(RouteTable, ListsEveryPathOnceWithBothKinds) {
  std::set<std::string_view> seen;
  int reads = 0;
  int mutations = 0;
  for (const RouteEntry& e : route_table()) {
    // `insert` reports false for a path already in the set, which catches duplicates.
    EXPECT_TRUE(seen.insert(e.path).second) << e.path;
    if (e.path.starts_with("local/")) ++reads;
    else if (e.path.starts_with("/api/vexa/")) ++mutations;
    else ADD_FAILURE() << e.path;
  }
  // Exact totals: adding or removing a route means updating these numbers too.
  EXPECT_EQ(reads, 31);
  EXPECT_EQ(mutations, 31);
  EXPECT_NE(find_route("local/quiz"), nullptr);
  // Lookup is by exact text: neither a trailing slash nor letter case is normalised, and a miss
  // gives null.
  EXPECT_EQ(find_route("local/quiz/"), nullptr);
  EXPECT_EQ(find_route("Local/quiz"), nullptr);
}

TEST(BackendReply, MapsClientOutcomes) {
  using account::AccountError;
  using account::ApiResponse;
  EXPECT_EQ(write_reply(backend_reply(std::unexpected(AccountError::offline()))),
            R"({"status":503,"body":{"error":"offline"}})");
  EXPECT_EQ(write_reply(backend_reply(std::unexpected(AccountError::session_ended()))),
            R"({"status":401,"body":{"error":"signed_out"}})");
  // The detail text "redirect url" does not reach the reply, just the general "failed".
  EXPECT_EQ(write_reply(backend_reply(std::unexpected(AccountError::config("redirect url")))),
            R"({"status":500,"body":{"error":"failed"}})");
  // "b" stays ahead of "a": a successful body passes through in its own member order.
  EXPECT_EQ(write_reply(backend_reply(ApiResponse{200, parse(R"({"b":1,"a":2})")})),
            R"({"status":200,"body":{"b":1,"a":2}})");
  // A 204 has no body to pass on, so it becomes the usual 200 with "ok".
  EXPECT_EQ(write_reply(backend_reply(ApiResponse{204, nullptr})), R"({"status":200,"body":{"ok":true}})");
  EXPECT_EQ(write_reply(backend_reply(ApiResponse{409, parse(R"({"error":"quiz_over"})")})),
            R"({"status":409,"body":{"error":"quiz_over"}})");
  // An error body that is not an object is replaced by "failed", but the backend's status 502 is
  // kept.
  EXPECT_EQ(write_reply(backend_reply(ApiResponse{502, parse("[1]")})), R"({"status":502,"body":{"error":"failed"}})");
}

}  // namespace
}  // namespace vexa::routes
