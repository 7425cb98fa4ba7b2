// Change collection: what a stored row becomes on the wire (pure), and which rows a push phase
// collects (against a real encrypted store).
#include "vexa/records/canonical.h"
#include "vexa/sync/change_collection.h"
#include "vexa/sync/push_batch.h"
#include "vexa/sync/storage/push_tables.h"
#include "vexa/sync/storage/sync_tables.h"
#include "vexa/sync/testing/sync_fixture.h"

namespace vexa::sync {
namespace {

using testing::parse;

// Without a premium_hash the row counts as never confirmed by the backend.
store::StoredRow stored(std::string kind, std::string id, json::value data,
                        std::optional<std::string> premium_hash = std::nullopt) {
  return store::StoredRow{std::move(kind), std::move(id), std::move(data), 1, std::move(premium_hash)};
}

// A bookmarks row whose canonical size is exactly `size` (top-level strings of at most 65,536
// bytes each, so nothing moves to a blob).
json::object row_of_size(std::size_t size) {
  json::object o;
  o["questionId"] = "q";
  // The object {"questionId":"q"} takes 18 bytes. For a size of 262,144 that leaves 262,126,
  // filled by three strings of 65,536 bytes and one of 65,486, each with 8 bytes of overhead.
  const std::size_t base = records::canonical_size(o);
  std::size_t left = size - base;
  for (int i = 0; left > 0; ++i) {
    const std::string key = "p" + std::to_string(i);
    const std::size_t overhead = key.size() + 6;  // ,"key":""
    // The subtraction is unsigned, so what is left must be at least the overhead of one more
    // member; the sizes used below meet this.
    const std::size_t n = std::min<std::size_t>(kInlineStringLimit, left - overhead);
    o[key] = std::string(n, 'x');
    left -= n + overhead;
  }
  return o;
}

// Covers the three rewrites of string members: over the limit they become blob references, zero
// bytes are removed, and nested strings are left where they are.
TEST(ChangeCollection, LongStringsBecomeTextBlobsAndZeroBytesGo) {
  const std::string at_limit(65'536, 'a');
  const std::string above(65'537, 'b');
  json::object data;
  data["questionId"] = "q1";
  data["inline"] = at_limit;
  data["first"] = above;
  data["again"] = above;
  // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
  data["zeros"] = std::string("a\0b\0", 4);
  // Stored it has 30,000 + 1 + 35,536 = 65,537 bytes, one over the limit; without the zero byte it
  // has 65,536 and stays inline.
  data["zeros_at_limit"] = std::string(30'000, 'c') + '\0' + std::string(35'536, 'c');
  data["nested"] = json::object{{"deep", above}};
  BuiltChange built = build_change(stored("bookmarks", "q1", data), {});
  ASSERT_EQ(built.outcome, BuiltChange::Outcome::change);
  const Change& ch = built.change;
  const std::string sha = records::sha256_hex(above);
  EXPECT_EQ(ch.data.at("inline").as_string(), at_limit) << "65,536 bytes stay inline";
  EXPECT_EQ(records::blob_ref_sha(ch.data.at("first")), sha);
  EXPECT_EQ(records::blob_ref_sha(ch.data.at("again")), sha);
  EXPECT_EQ(ch.data.at("zeros").as_string(), "ab");
  EXPECT_EQ(ch.data.at("zeros_at_limit").as_string(), std::string(65'536, 'c')) << "the limit counts the bytes sent";
  EXPECT_EQ(ch.data.at("nested").at("deep").as_string(), above) << "only top-level members move";
  ASSERT_EQ(ch.blobs.size(), 1u) << "one blob for two members with the same text";
  EXPECT_EQ(std::get<TextBlob>(ch.blobs[0]).body, above);
  // Hash and size are taken over the data as sent, with references in place of the long texts.
  EXPECT_EQ(ch.hash, records::wire_hash(ch.data));
  EXPECT_EQ(ch.size, records::canonical_size(ch.data));
  std::vector<std::string> order;
  for (const auto& m : ch.data) order.emplace_back(m.key());
  // Members are replaced in place, so the stored order of the keys survives.
  EXPECT_EQ(order, (std::vector<std::string>{"questionId", "inline", "first", "again", "zeros", "zeros_at_limit", "nested"}));
}

TEST(ChangeCollection, OutcomesOfRows) {
  // The two ledger rows differ only in deviceId, which alone decides that web-1 is skipped and
  // phone-7 goes out.
  const json::value ledger_web = parse(R"({"date": "2024-05-01", "deviceId": "web-1", "epoch": 0})");
  const json::value ledger_phone = parse(R"({"date": "2024-05-01", "deviceId": "phone-7", "epoch": 0})");
  const json::value plain = parse(R"({"id": "s1", "updatedAt": 5})");
  struct Case {
    const char* name;
    store::StoredRow row;
    BuiltChange::Outcome outcome;
  };
  // The stored hash decides between unchanged and change: equal to the row's wire hash means
  // nothing to send, while none at all or a different one means a change. The size limit is
  // inclusive, so 262,144 bytes pass and one more is too large.
  const Case cases[] = {
      {"data not an object", stored("sessions", "s1", json::value(5)), BuiltChange::Outcome::skip},
      {"web ledger", stored("dailyActivityLedger", "x", ledger_web), BuiltChange::Outcome::skip},
      {"phone ledger", stored("dailyActivityLedger", "x", ledger_phone), BuiltChange::Outcome::change},
      {"never confirmed", stored("sessions", "s1", plain), BuiltChange::Outcome::change},
      {"confirmed as is", stored("sessions", "s1", plain, records::wire_hash(plain)), BuiltChange::Outcome::unchanged},
      {"confirmed before a change", stored("sessions", "s1", plain, std::string(64, '0')), BuiltChange::Outcome::change},
      {"262,144 bytes", stored("bookmarks", "q", row_of_size(262'144)), BuiltChange::Outcome::change},
      {"262,145 bytes", stored("bookmarks", "q", row_of_size(262'145)), BuiltChange::Outcome::too_large},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_change(c.row, {}).outcome, c.outcome) << c.name;
  }
  // Checks the helper itself, as the two size cases prove the limit only if their rows have
  // exactly the stated sizes.
  EXPECT_EQ(records::canonical_size(row_of_size(262'145)), 262'145u);
}

TEST(ChangeCollection, FilesBaseAndAvatar) {
  // Pictures named in a card's text go under "_files" when they have a file reference.
  std::string text;
  FileRefMap refs;
  // Each path gets a sha of its own, so counting paths here is the same as counting distinct shas.
  for (int i = 0; i < 300; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "deck1/p%03d.png", i);
    text += std::string(path) + " ";
    refs[{"deck", path}] = {records::sha256_hex(path), 10};
  }
  // Leaves p001 to p299. The first 256 of them are p001 to p256, which is why p299 is expected to
  // be missing.
  refs.erase({"deck", "deck1/p000.png"});
  json::object card;
  card["id"] = "c1";
  card["deckId"] = "deck1";
  card["front"] = text;
  // A stored "_files" must be replaced by the built one; as_object() below would fail on this
  // string.
  card["_files"] = "stale";
  BuiltChange built = build_change(stored("flashcards", "c1", card), refs);
  ASSERT_EQ(built.outcome, BuiltChange::Outcome::change);
  const json::object& files = built.change.data.at("_files").as_object();
  EXPECT_EQ(files.size(), kMaxBlobsPerRow) << "the first 256 distinct shas only";
  EXPECT_FALSE(files.contains("deck1/p000.png")) << "a path without a file reference is left out";
  EXPECT_TRUE(files.contains("deck1/p001.png"));
  EXPECT_FALSE(files.contains("deck1/p299.png"));
  ASSERT_EQ(built.change.blobs.size(), kMaxBlobsPerRow);
  const FileBlob& first = std::get<FileBlob>(built.change.blobs[0]);
  // Blobs follow the order of the paths in the text, and p000 has no reference, so p001 comes
  // first.
  EXPECT_EQ(first.path, "deck1/p001.png");
  EXPECT_EQ(first.size, 10u);
  EXPECT_EQ(first.store, records::FileStore::Deck);

  // Once 256 distinct shas are in, a path whose sha is already among them still goes out.
  FileRefMap full;
  std::string named;
  // 258 paths but 257 distinct shas, since q257 reuses the sha of q000. q000 to q255 fill the 256
  // places, q256 is dropped, and q257 needs no new blob. "_files" thus names 257 paths for 256
  // blobs.
  for (int i = 0; i < 258; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "deck1/q%03d.png", i);
    named += std::string(path) + " ";
    full[{"deck", path}] = {records::sha256_hex(i == 257 ? "deck1/q000.png" : path), 10};
  }
  card["front"] = named;
  BuiltChange shared = build_change(stored("flashcards", "c2", card), full);
  const json::object& shared_files = shared.change.data.at("_files").as_object();
  EXPECT_TRUE(shared_files.contains("deck1/q255.png"));
  EXPECT_FALSE(shared_files.contains("deck1/q256.png")) << "a 257th distinct sha";
  EXPECT_TRUE(shared_files.contains("deck1/q257.png")) << "the sha of q000 is in already";
  EXPECT_EQ(shared.change.blobs.size(), kMaxBlobsPerRow);

  // handoutInk carries the last confirmed hash; other kinds never do.
  const json::value ink = parse(R"({"handoutId": "h1", "surfaceId": "1", "strokes": "[]"})");
  // The base is the hash last confirmed, passed on unchanged. An ink row never confirmed has none,
  // and neither has a sessions row even with a stored hash.
  EXPECT_EQ(build_change(stored("handoutInk", "h1 1", ink, std::string(64, 'a')), {}).change.base, std::string(64, 'a'));
  EXPECT_FALSE(build_change(stored("handoutInk", "h1 1", ink), {}).change.base);
  EXPECT_FALSE(build_change(stored("sessions", "s", parse(R"({"id": "s"})"), std::string(64, 'a')), {}).change.base);

  // userSettings: the avatar sha travels as a reference, with no blob and no "_files".
  const std::string sha(64, 'c');
  json::value settings = parse(R"({"row": {"dailyGoal": 20, "avatarSha": ")" + sha + R"("}, "versions": []})");
  BuiltChange s = build_change(stored("userSettings", "1", settings), refs);
  // The reference is made inside "row", although long strings are only moved at the top level.
  EXPECT_EQ(records::blob_ref_sha(s.change.data.at("row").at("avatarSha")), sha);
  EXPECT_TRUE(s.change.blobs.empty());
  EXPECT_FALSE(s.change.data.contains("_files"));
  // A value that does not look like a sha stays as it is: this one is too short, and the next has
  // 64 characters but 'g' is not a hex digit.
  json::value upper = parse(R"({"row": {"avatarSha": "ABC"}, "versions": []})");
  EXPECT_EQ(build_change(stored("userSettings", "1", upper), refs).change.data, upper.as_object());
  json::value not_hex = parse(R"({"row": {"avatarSha": ")" + std::string(64, 'g') + R"("}, "versions": []})");
  EXPECT_EQ(build_change(stored("userSettings", "1", not_hex), refs).change.data, not_hex.as_object());
}

// build_change_from_text must agree with build_change on the parsed row, so the latter supplies
// the expected values. The difference allowed is that an untouched row may carry its stored text
// instead of data.
TEST(ChangeCollection, TheStoredTextGivesTheSameChange) {
  const std::string long_text(65'537, 'b');
  const std::string card = R"({"id":"c1","deckId":"deck1","front":"see deck1/p001.png"})";
  FileRefMap refs;
  refs[{"deck", "deck1/p001.png"}] = {records::sha256_hex("p1"), 10};
  // Holds numbers that JSON can spell in several ways (1.0, 1e21, -0) and nested keys out of
  // order, so the hash and size must come from the canonical form and not from the bytes as
  // stored.
  const std::string plain = R"({"id":"s1","updatedAt":1700000600000,"score":1.0,"big":1e21,"z":-0,"nested":{"b":[1,{"d":2,"c":3}],"a":"x"}})";
  struct Case {
    const char* name;
    const char* kind;
    std::string text;
    std::optional<std::string> premium_hash;
    bool as_stored;  // the Change carries the stored text itself
  };
  const Case cases[] = {
      {"plain row", "sessions", plain, std::nullopt, true},
      {"spaces, escapes, unicode", "sessions", " { \"b\" : \"tab\\t\\\"q\\\" \xc3\xa9\" , \"a\" : [ ] } ", std::nullopt, true},
      {"confirmed as is", "sessions", plain, records::wire_hash(parse(plain)), true},
      {"ink with a base", "handoutInk", R"({"handoutId":"h1","surfaceId":"1","strokes":"[]"})", std::string(64, 'a'), true},
      {"zero byte", "bookmarks", R"({"questionId":"q","t":"a\u0000b"})", std::nullopt, false},
      {"escaped key", "bookmarks", R"({"question\u0049d":"q"})", std::nullopt, false},
      {"long string", "bookmarks", R"({"questionId":"q","t":")" + long_text + "\"}", std::nullopt, false},
      {"card with a picture", "flashcards", card, std::nullopt, false},
      {"settings", "userSettings", R"({"row":{"avatarSha":")" + std::string(64, 'c') + R"("},"versions":[]})", std::nullopt, false},
      {"web ledger", "dailyActivityLedger", R"({"date":"2024-05-01","deviceId":"web-1"})", std::nullopt, false},
      {"data not an object", "sessions", "[5]", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto from_text = build_change_from_text(store::StoredRowText{c.kind, "x", c.text, 1, c.premium_hash}, refs);
    // Skipped rows must succeed as well: skipping is an outcome, not an error.
    ASSERT_TRUE(from_text) << c.name;
    const BuiltChange expected = build_change(stored(c.kind, "x", parse(c.text), c.premium_hash), refs);
    const Change& got = from_text->change;
    EXPECT_EQ(from_text->outcome, expected.outcome) << c.name;
    // Without a change there is nothing to send, so as_stored is not checked for the confirmed
    // row, the web ledger or the array.
    if (expected.outcome != BuiltChange::Outcome::change) continue;
    EXPECT_EQ(got.hash, expected.change.hash) << c.name;
    EXPECT_EQ(got.size, expected.change.size) << c.name;
    EXPECT_EQ(got.base, expected.change.base) << c.name;
    EXPECT_EQ(got.blobs.size(), expected.change.blobs.size()) << c.name;
    EXPECT_EQ(got.data_text.empty(), !c.as_stored) << c.name;
    // What goes out: the stored text as it is, or the data that build_change makes.
    std::vector<Change> one{got}, other{expected.change};
    // Both requests are parsed before comparing, because the stored text may have other spacing
    // than the data written out.
    EXPECT_EQ(parse(push_request_text(1, 0, one)), parse(push_request_text(1, 0, other))) << c.name;
    if (c.as_stored) {
      // The row's text must appear in the request byte for byte, spaces and escapes included.
      EXPECT_NE(push_request_text(1, 0, one).find(c.text), std::string::npos) << c.name;
    }
  }
  // Text cut off in the middle gives an error, not the skip that valid JSON of the wrong type
  // gets.
  auto unreadable = build_change_from_text(store::StoredRowText{"sessions", "x", R"({"id":)", 1, std::nullopt}, refs);
  EXPECT_FALSE(unreadable) << "a row whose text is not JSON fails as reading it would";
}

TEST(ChangeCollection, KeysOfKnownKindsInKindOrder) {
  // The unknown kind "mystery" is dropped. Within a kind the incoming order stays, so sessions "b"
  // remains ahead of "a": the sort is by kind only.
  std::vector<records::RowKey> keys = {{"sessions", "b"}, {"mystery", "x"}, {"userSettings", "1"},
                                       {"sessions", "a"}, {"handoutInk", "h 1"}, {"bookmarks", "q"}};
  EXPECT_EQ(order_change_keys(keys), (std::vector<records::RowKey>{{"userSettings", "1"}, {"bookmarks", "q"},
                                                                   {"sessions", "b"}, {"sessions", "a"},
                                                                   {"handoutInk", "h 1"}}));
  // Keys already in kind order keep it; unknown kinds still leave.
  std::vector<records::RowKey> ordered = {{"userSettings", "1"}, {"sessions", "b"}, {"mystery", "x"},
                                          {"sessions", "a"}, {"handoutInk", "h 1"}, {"mystery", "y"}};
  EXPECT_EQ(order_change_keys(ordered), (std::vector<records::RowKey>{{"userSettings", "1"}, {"sessions", "b"},
                                                                      {"sessions", "a"}, {"handoutInk", "h 1"}}));
}

class CollectTest : public testing::SyncFixture {};

TEST_F(CollectTest, TheWindowThenDueRefusalsEachOnce) {
  job([](store::Connection& c) {
    return store::run_in_write_frame(c, [](store::Connection& conn) -> store::StoreResult<void> {
      // Written in this order, the five rows get local_seq 1 to 5.
      for (const char* id : {"old", "refused-due", "refused-later", "new", "too-large"}) {
        if (auto r = store::put_row(conn, "sessions", id, json::object{{"id", id}}); !r) return std::unexpected(r.error());
      }
      // Puts "old" (1) behind the pushed mark, so the window holds rows 2 to 5 and "old" can only
      // come back through its refusal.
      if (auto r = store::set_sync_value(conn, "premium_pushed_seq", 1); !r) return r;
      // "refused-due" is both in the window and due, and must be listed once, at its place in the
      // window. "old" follows after the window.
      const Refusal due[] = {{"sessions", "refused-due", "odd"}, {"sessions", "old", "odd"}};
      if (auto r = refuse_row(conn, due, 0); !r) return r;  // due at 120,000
      // Refused at 10,000,000, so it is not yet due at 200,000; it is still listed because its row
      // lies in the window.
      const Refusal later[] = {{"sessions", "refused-later", "odd"}};
      if (auto r = refuse_row(conn, later, 10'000'000); !r) return r;
      const Refusal never[] = {{"sessions", "too-large", "too_large"}};
      return refuse_row(conn, never, 0);
    });
  });
  auto window = job([](store::Connection& c) { return collect_change_keys(c, 200'000, false); });
  EXPECT_EQ(window.local_seq, 5);
  EXPECT_EQ(window.keys, (std::vector<records::RowKey>{{"sessions", "refused-due"}, {"sessions", "refused-later"},
                                                       {"sessions", "new"}, {"sessions", "too-large"},
                                                       {"sessions", "old"}}));
  // A refusal is due from its time on, to the millisecond.
  auto at_due = job([](store::Connection& c) { return collect_change_keys(c, 120'000, false); });
  EXPECT_EQ(at_due.keys, window.keys);
  // One millisecond earlier "old" is gone, while "refused-due" stays because the window lists it
  // whatever its due time.
  auto before_due = job([](store::Connection& c) { return collect_change_keys(c, 119'999, false); });
  EXPECT_EQ(before_due.keys, (std::vector<records::RowKey>{{"sessions", "refused-due"}, {"sessions", "refused-later"},
                                                           {"sessions", "new"}, {"sessions", "too-large"}}));
  // With true as the last argument the pushed mark is ignored, so "old" comes from the scan itself
  // and "new" sorts first by id.
  auto all = job([](store::Connection& c) { return collect_change_keys(c, 200'000, true); });
  EXPECT_EQ(all.keys.size(), 5u);
  EXPECT_EQ(all.keys.front().id, "new") << "a full scan walks (kind, id) order";
}

TEST_F(CollectTest, ALargeWindowKeepsLocalSeqOrder) {
  // Enough rows for the window to be read through the indexes; rows written again move to the
  // end of the local_seq order while keeping their place in the table.
  constexpr int kRows = 5000;
  const auto name = [](int i) { return "s" + std::to_string(i); };
  job([&](store::Connection& c) {
    return store::run_in_write_frame(c, [&](store::Connection& conn) -> store::StoreResult<void> {
      for (int i = 0; i < kRows; ++i) {
        if (auto r = store::put_row(conn, "sessions", name(i), json::object{{"i", i}}); !r) return std::unexpected(r.error());
      }
      // The first writes took local_seq 1 to 5,000, so these three take 5,001 to 5,003 in the
      // order given here, which is neither id order nor table order.
      for (int i : {10, 5, 4000}) {
        if (auto r = store::put_row(conn, "sessions", name(i), json::object{{"i", -i}}); !r) return std::unexpected(r.error());
      }
      // s0 and s1 have local_seq 1 and 2 and fall outside the window. s0 returns through its due
      // refusal; s1 has none and must not appear.
      if (auto r = store::set_sync_value(conn, "premium_pushed_seq", 2); !r) return r;
      const Refusal due[] = {{"sessions", "s0", "odd"}, {"sessions", "s7", "odd"}};
      return refuse_row(conn, due, 0);
    });
  });
  std::vector<records::RowKey> expected;
  // Starts at s2, the first row past the mark, and leaves out the rewritten rows, which belong at
  // the end.
  for (int i = 2; i < kRows; ++i) {
    if (i != 5 && i != 10 && i != 4000) expected.push_back({"sessions", name(i)});
  }
  for (int i : {10, 5, 4000, 0}) expected.push_back({"sessions", name(i)});  // s7 is in the window already
  auto window = job([](store::Connection& c) { return collect_change_keys(c, 200'000, false); });
  // 5,000 inserts and three rewrites each took a number of their own; the refusals took none.
  EXPECT_EQ(window.local_seq, kRows + 3);
  EXPECT_EQ(window.keys, expected);
}

}  // namespace
}  // namespace vexa::sync
