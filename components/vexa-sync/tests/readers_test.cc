// The pure readers of backend replies: server times, integral numbers, row keys, pull replies and
// replies whose rows are read one by one.
#include "vexa/sync/pull.h"
#include "vexa/sync/reply_readers.h"

#include <gtest/gtest.h>

namespace vexa::sync {
namespace {

// Checks the functions that turn backend JSON into typed values, using literal inputs and no store
// or network. Scalars come first, then whole pull replies, then row lists. The last test chains
// the layers: read_rows_reply repairs the text of a reply, read_pull_reply takes its body and
// parse_wire_rows takes the rows of that page. The inputs are built with this helper, which
// dereferences the parser's result unchecked, so its text has to be valid JSON. Malformed text
// goes straight to read_rows_reply as a string.
json::value parse(std::string_view text) { return *json::parse_json(text); }

TEST(ServerTime, Rfc3339ToMilliseconds) {
  // Digits past the millisecond are cut off, so .123456 gives 123, while .5 means 500. Offsets are
  // subtracted: 18:00 at +08:00 and 09:30 at -00:30 both name 10:00 UTC. Times before 1970 are
  // negative. Text without a zone, an impossible day or hour, an empty fraction and trailing text
  // give no value.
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
  // A number counts as integral by its value, not its spelling, so 42.0 passes and 42.5 does not.
  // Values beyond the 64-bit signed range are clamped to the nearer end: 18446744073709551615
  // becomes INT64_MAX. A quoted number is a string and is refused.
  const std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> cases = {
      {"42", 42}, {"42.0", 42}, {"42.5", std::nullopt}, {"-0.0", 0}, {"\"5\"", std::nullopt},
      {"18446744073709551615", INT64_MAX}, {"-1e300", INT64_MIN}, {"null", std::nullopt}};
  for (const auto& [text, want] : cases) {
    json::value v = parse(text);
    EXPECT_EQ(json_as_i64(&v), want) << text;
  }
  // Members other than kind and id are ignored, so a whole row can serve as its own key.
  EXPECT_EQ(parse_row_key(parse(R"({"kind": "sessions", "id": "a", "x": 1})")), (records::RowKey{"sessions", "a"}));
  EXPECT_EQ(parse_row_key(parse(R"({"kind": "sessions", "id": 5})")), std::nullopt);
  EXPECT_EQ(parse_row_key(parse("17")), std::nullopt);
  // The positions are pinned as well as the names, so reordering the kinds fails here. Matching is
  // case-sensitive.
  EXPECT_EQ(kind_index("userSettings"), 0u);
  EXPECT_EQ(kind_index("handoutInk"), 22u);
  EXPECT_EQ(kind_index("HandoutInk"), std::nullopt);
}

TEST(PullReply, RequiredMembersAndTheirForms) {
  // The epoch arrives as 5.0 and still reads as 5, by the same integral rule as above. The absent
  // server_time leaves its field empty without failing the reply.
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
  // Each entry breaks one requirement: an epoch that is a string or a fraction, rows missing or
  // not a list, no cursor, or a top level that is not an object. Leaving out has_more is not what
  // fails them, since a later test reads a page without it.
  for (std::string_view bad : {R"({"epoch": "5", "rows": [], "cursor": 0})", R"({"epoch": 5.5, "rows": [], "cursor": 0})",
                               R"({"epoch": 5, "cursor": 0, "has_more": false})", R"({"epoch": 5, "rows": {}, "cursor": 0})",
                               R"({"epoch": 5, "rows": []})", "[]"}) {
    auto r = read_pull_reply(parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, EngineError::Kind::MalformedReply) << bad;
  }
}

TEST(WireRows, RejectedElementsAreDropped) {
  // Only "a" and "d" survive. The others fall to an unknown kind, a numeric id, an element that is
  // no object, and data that is a list. A null seq does not cost "d" its place.
  auto rows = parse_wire_rows(parse(R"([{"kind": "sessions", "id": "a", "data": {}, "seq": 1},
      {"kind": "laterKind", "id": "b", "data": {}}, {"kind": "sessions", "id": 3, "data": {}}, 7,
      {"kind": "sessions", "id": "c", "data": [], "seq": 2}, {"kind": "bookmarks", "id": "d", "data": {}, "seq": null}])")
                                        .as_array());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "a");
  EXPECT_EQ(rows[1].id, "d");
}

TEST(RowsReply, RowsThatCannotBeReadAreSetAsideByTheirKeys) {
  // Two hundred nested arrays are well-formed JSON, but deeper than the reader accepts, so this
  // row fails on depth and not on syntax.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The raw string passes its backslashes to the JSON reader untouched. The lone surrogate and the
  // numbers beyond double range make single rows unreadable. The "huge" row hides a bracket and an
  // escaped quote inside a string, which must not end the row early. In the "escaped" row, the
  // member names only become kind and id once their escapes are decoded.
  const std::string text = R"({"epoch": 3, "rows": [{"kind": "sessions", "id": "a", "data": {}, "seq": 1},
      {"kind": "sessions", "id": "deep", "data": {"n": )" + deep + R"(}},
      {"data": {"note": "\ud800"}, "id": "lone", "kind": "bookmarks"},
      {"kind": "bookmarks", "id": "huge", "data": {"n": 1e400}, "note": "a ] in a string, an escaped \" quote"},
      {"\u006bind": "sessions", "i\u0064": "escaped", "data": {"n": -1e999}},
      {"kind": "laterKind", "id": "unknown", "data": {"n": 1e400}},
      {"kind": "sessions", "data": {"n": 1e400}}, 7,
      {"kind": "sessions", "id": "b", "data": {}}], "cursor": 9})";
  auto read = read_rows_reply(text, "rows");
  ASSERT_TRUE(read);
  // Keys come in list order, whichever order the members had in the row. The unreadable rows of an
  // unknown kind or without an id have no usable key, so they are not listed here.
  EXPECT_EQ(read->set_aside, (std::vector<records::RowKey>{{"sessions", "deep"}, {"bookmarks", "lone"},
                                                           {"bookmarks", "huge"}, {"sessions", "escaped"}}));
  // The unreadable rows are cut out and the rest keeps its order. The bare 7 stays, because it is
  // valid JSON; refusing it is left to parse_wire_rows, which is why two rows remain below.
  EXPECT_EQ(json::write_json(read->body),
            R"({"epoch":3,"rows":[{"kind":"sessions","id":"a","data":{},"seq":1},7,{"kind":"sessions","id":"b","data":{}}],"cursor":9})");
  auto page = read_pull_reply(read->body);
  ASSERT_TRUE(page);
  EXPECT_EQ(parse_wire_rows(page->rows).size(), 2u);

  // A reply that reads as a whole is taken as it is.
  auto whole = read_rows_reply(R"({"merged": [{"kind": "sessions", "id": "a", "data": {}}]})", "merged");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->set_aside.empty());
  EXPECT_EQ(whole->body.at("merged").as_array().size(), 1u);
  EXPECT_TRUE(read_rows_reply("[1, 2]", "rows")) << "JSON that is not an object is the caller's to refuse";

  // Anything unreadable outside the list leaves the reply unreadable.
  for (std::string_view bad : {"", "<html><body>Sign in</body></html>", R"({"rejected": [], "merg)",
                               R"({"epoch": 1e400, "rows": [], "cursor": 0})", R"({"epoch": 1, "rows": [{"n": 1e400}, "cursor": 0})",
                               R"({"epoch": 1, "rows": [{"n": 1e400}]} trailing)", R"({"epoch": 1, "cursor": 0, "x": 1e400})",
                               R"({"epoch": 1, "rows": {"n": 1e400}})"}) {
    // Tolerance covers elements of a properly closed list only. A list without its closing
    // bracket, text after the object, an oversized number in another member, and rows given as an
    // object all fail the whole reply.
    EXPECT_FALSE(read_rows_reply(bad, "rows")) << bad;
  }
}

}  // namespace
}  // namespace vexa::sync

