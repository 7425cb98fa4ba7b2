// The pure readers of backend replies: server times, integral numbers, row keys, pull replies.
#include "vexa/sync/pull.h"
#include "vexa/sync/reply_readers.h"

#include <gtest/gtest.h>

namespace vexa::sync {
namespace {

json::value parse(std::string_view text) { return *json::parse_json(text); }

TEST(ServerTime, Rfc3339ToMilliseconds) {
  const std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> cases = {
      {"2024-05-01T10:00:00.123456Z", 1'714'557'600'123},
      {"2024-05-01T10:00:00Z", 1'714'557'600'000},
      {"2024-05-01t10:00:00.5z", 1'714'557'600'500},
      {"2024-05-01T18:00:00.123+08:00", 1'714'557'600'123},
      {"2024-05-01T09:30:00-00:30", 1'714'557'600'000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-02-30T10:00:00Z", std::nullopt},
      {"2024-05-01T10:00:00", std::nullopt},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"2024-05-01 10:00:00Z junk", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"1714557600", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_rfc3339_ms(text), want) << text;
}

TEST(Readers, IntegralNumbersAndKeys) {
  const std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> cases = {
      {"42", 42}, {"42.0", 42}, {"42.5", std::nullopt}, {"-0.0", 0}, {"\"5\"", std::nullopt},
      {"18446744073709551615", INT64_MAX}, {"-1e300", INT64_MIN}, {"null", std::nullopt}};
  for (const auto& [text, want] : cases) {
    json::value v = parse(text);
    EXPECT_EQ(json_as_i64(&v), want) << text;
  }
  EXPECT_EQ(parse_row_key(parse(R"({"kind": "sessions", "id": "a", "x": 1})")), (records::RowKey{"sessions", "a"}));
  EXPECT_EQ(parse_row_key(parse(R"({"kind": "sessions", "id": 5})")), std::nullopt);
  EXPECT_EQ(parse_row_key(parse("17")), std::nullopt);
  EXPECT_EQ(kind_index("userSettings"), 0u);
  EXPECT_EQ(kind_index("handoutInk"), 22u);
  EXPECT_EQ(kind_index("HandoutInk"), std::nullopt);
}

TEST(PullReply, RequiredMembersAndTheirForms) {
  auto ok = read_pull_reply(parse(R"({"epoch": 5.0, "rows": [], "cursor": 9, "has_more": "yes"})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->epoch, 5);
  EXPECT_EQ(ok->cursor, 9);
  EXPECT_FALSE(ok->has_more) << "a has_more that is not a boolean is false";
  EXPECT_FALSE(ok->server_time_ms);
  auto timed = read_pull_reply(parse(R"({"epoch": 1, "rows": [], "cursor": 0, "has_more": true,
                                         "server_time": "2024-05-01T10:00:00.123456Z"})"));
  ASSERT_TRUE(timed);
  EXPECT_TRUE(timed->has_more);
  EXPECT_EQ(timed->server_time_ms, 1'714'557'600'123);
  for (std::string_view bad : {R"({"epoch": "5", "rows": [], "cursor": 0})", R"({"epoch": 5.5, "rows": [], "cursor": 0})",
                               R"({"epoch": 5, "cursor": 0, "has_more": false})", R"({"epoch": 5, "rows": {}, "cursor": 0})",
                               R"({"epoch": 5, "rows": []})", "[]"}) {
    auto r = read_pull_reply(parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, EngineError::Kind::MalformedReply) << bad;
  }
}

TEST(WireRows, RejectedElementsAreDropped) {
  auto rows = parse_wire_rows(parse(R"([{"kind": "sessions", "id": "a", "data": {}, "seq": 1},
      {"kind": "laterKind", "id": "b", "data": {}}, {"kind": "sessions", "id": 3, "data": {}}, 7,
      {"kind": "sessions", "id": "c", "data": [], "seq": 2}, {"kind": "bookmarks", "id": "d", "data": {}, "seq": null}])")
                                        .as_array());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "a");
  EXPECT_EQ(rows[1].id, "d");
}

}  // namespace
}  // namespace vexa::sync
