/*
 * Checks the form in which records travel: parsing a row, swapping long texts for blob references
 * and back, and finding or validating the file paths a record names. Small cases pin the edges,
 * and two tests run seeded random text against regular expressions that serve as the reference for
 * hand-written matching. The tests share only the parsing helpers and one constant hash text, so
 * each stands alone.
 */
#include "vexa/records/wire.h"

#include "vexa/records/canonical.h"
#include "vexa/records/externalise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>

namespace vexa::records {
namespace {

using vexa::json::object;
using vexa::json::value;

// A parse failure is recorded and yields a null value, so the empty result is never dereferenced.
value read(std::string_view text) {
  auto v = vexa::json::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : value();
}
object obj(std::string_view text) { return read(text).get_object(); }

// Parentheses matter here: braces would pick the list constructor and make a two-character string.
// Sixty-four lowercase hex digits are enough for the checks below, which look at the shape of a
// hash.
const std::string kSha(64, 'a');

TEST(Wire, ParseWireRow) {
  auto row = parse_wire_row(read(R"({"kind":"flashcards","id":"c1","data":{},"x":1})"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, "flashcards");
  EXPECT_EQ(row->id, "c1");
  EXPECT_EQ(row->seq, 0);
  // A fractional sequence number is cut towards zero, 12.9 to 12.
  EXPECT_EQ(parse_wire_row(read(R"({"kind":"flashcards","id":"c1","data":{},"seq":12.9})"))->seq, 12);
  // An empty id is accepted, and a null seq reads as 0, the same as a missing one.
  EXPECT_EQ(parse_wire_row(read(R"({"kind":"flashcards","id":"","data":{},"seq":null})"))->seq, 0);
  // A number beyond the range is held at INT64_MAX, since a plain cast of such a double is
  // undefined in C++.
  EXPECT_EQ(parse_wire_row(read(R"({"kind":"flashcards","id":"c","data":{},"seq":1e300})"))->seq, INT64_MAX);
  // Each of these breaks one rule: seq as text, data as an array, a kind in the wrong case, a
  // numeric id, missing data, and a row that is not an object.
  for (const char* bad : {R"({"kind":"flashcards","id":"c1","data":{},"seq":"12"})",
                          R"({"kind":"flashcards","id":"c1","data":[]})",
                          R"({"kind":"Flashcards","id":"c1","data":{}})",
                          R"({"kind":"flashcards","id":1,"data":{}})",
                          R"({"kind":"flashcards","id":"c1"})", R"([1])"}) {
    EXPECT_FALSE(parse_wire_row(read(bad))) << bad;
  }
}

TEST(Wire, BlobRefs) {
  EXPECT_EQ(blob_ref_sha(value(blob_ref(kSha))), kSha);
  const std::string upper(64, 'A');
  // A reference must be an object with the one member $blob, holding exactly 64 lowercase hex
  // digits. The case with an escaped newline parses to a real line break after a full hash, which
  // a pattern whose end anchor matches before a final newline would let through.
  for (const std::string& bad : {R"({"$blob":")" + upper + R"("})", R"({"$blob":")" + kSha.substr(1) + R"("})",
                                 R"({"$blob":")" + kSha + R"(","x":1})", std::string(R"({"$blob":1})"),
                                 R"({"$blob":")" + kSha + "\\n\"}", std::string(R"("x")")}) {
    EXPECT_FALSE(blob_ref_sha(read(bad))) << bad;
  }
}

TEST(Wire, InternaliseBlobs) {
  const std::string sha = sha256_hex("hello");
  object data = obj(R"({"front":{"$blob":")" + sha + R"("},"_files":{},"n":1})");
  EXPECT_EQ(vexa::json::write_json(internalise_blobs(data, false, {{sha, "hello"}})),
            R"({"front":"hello","n":1})");
  // A reference whose text is not in the map becomes null instead of staying behind as a
  // reference.
  EXPECT_EQ(vexa::json::write_json(internalise_blobs(data, false, {})), R"({"front":null,"n":1})");
  // In place (a pulled row's own data): the other members keep their order around "_files".
  EXPECT_EQ(vexa::json::write_json(internalise_blobs(obj(R"({"a":1,"_files":{},"front":{"$blob":")" + sha + R"("},"z":2})"),
                                                     false, {{sha, "hello"}})),
            R"({"a":1,"front":"hello","z":2})");
  object row = obj(R"({"avatarSha":{"$blob":")" + sha + R"("},"deep":{"a":{"$blob":")" + sha + R"("}}})");
  // With the flag set, avatarSha receives the hash itself and needs no text from the map. Without
  // it the member is treated like any other reference, and the empty map turns it into null.
  EXPECT_EQ(internalise_blobs(row, true, {}).at("avatarSha").as_string(), sha);
  EXPECT_TRUE(internalise_blobs(row, false, {}).at("avatarSha").is_null());
  EXPECT_EQ(internalise_blobs(row, true, {}).at("deep"), row.at("deep"));  // nested refs stay
}

TEST(Wire, ExternaliseLongTexts) {
  // The threshold is inclusive: a text of exactly that length stays in place, and one character
  // more moves it out.
  const std::string long_text(kExternaliseThreshold + 1, 'x');
  const std::string edge(kExternaliseThreshold, 'y');
  object data;
  data.emplace("long", long_text);
  data.emplace("edge", edge);
  data.emplace("n", 1);
  BlobTexts moved;
  object out = externalise_texts(data, moved);
  EXPECT_EQ(blob_ref_sha(out.at("long")), sha256_hex(long_text));
  EXPECT_EQ(out.at("edge").as_string(), edge);
  ASSERT_EQ(moved.size(), 1u);
  // The moved texts are keyed by the hash left in the reference, so they can be passed straight
  // back to restore the original data.
  EXPECT_EQ(internalise_blobs(out, false, moved), data);
}

TEST(Wire, ReferencedFiles) {
  // The duplicate a.png is listed once and the result is sorted. Paths under d2 do not belong to
  // this owner, and the uppercase PNG is no match. A match ends at the extension, so d1/pic.pngx
  // still yields d1/pic.png.
  auto files = referenced_files(
      "flashcards", obj(R"({"deckId":"d1","front":"![](d1/a.png) and d1/b.jpeg d1/a.png","back":"d2/c.png","n":"d1/x.PNG see d1/pic.pngx"})"));
  ASSERT_TRUE(files);
  EXPECT_EQ(files->first, FileStore::Deck);
  EXPECT_EQ(files->second, (std::vector<std::string>{"d1/a.png", "d1/b.jpeg", "d1/pic.png"}));
  // An owner with a space is not a valid id, so nothing is searched for even though the text
  // contains it.
  EXPECT_FALSE(referenced_files("flashcards", obj(R"({"deckId":"d 1","front":"d 1/a.png"})")));
  EXPECT_FALSE(referenced_files("flashcards", obj(R"({"front":"d1/a.png"})")));
  EXPECT_FALSE(referenced_files("flashcards", obj(R"({"deckId":"d1","front":"nothing"})")));
  EXPECT_FALSE(referenced_files("bookmarks", obj(R"({"id":"d1","front":"d1/a.png"})")));
  // Attachments take their owner from id and may name a PDF; the same data under a quiz finds
  // nothing.
  EXPECT_EQ(referenced_files("tutorAttachments", obj(R"({"id":"a1","file":"a1/doc.pdf"})"))->second,
            std::vector<std::string>{"a1/doc.pdf"});
  EXPECT_FALSE(referenced_files("aiQuizzes", obj(R"({"id":"a1","file":"a1/doc.pdf"})")));
  // The greedy stem stops at 80 characters only with a dot right after it.
  const std::string stem81(81, 's');
  EXPECT_FALSE(referenced_files("aiQuizzes", obj(R"({"id":"q","t":"q/)" + stem81 + R"(.png"})")));
  // The search has no left boundary, so q/a.jpg is found inside xq/a.jpg.
  EXPECT_EQ(referenced_files("aiQuizzes", obj(R"({"id":"q","t":"xq/a.jpg,q/b.webp"})"))->second,
            (std::vector<std::string>{"q/a.jpg", "q/b.webp"}));
}

// The path search as a regular expression built per row, the slow and obvious way.
std::vector<std::string> regex_paths(const std::string& owner, const std::string& text, bool attachment) {
  // The owner goes into the pattern unescaped, so it must not contain characters with a meaning in
  // a regular expression; d1 has none.
  const std::regex re(owner + "/[A-Za-z0-9_-]{1,80}\\.(?:" +
                      (attachment ? "pdf|webp|jpe?g|png|gif|heic" : "webp|jpe?g|png|gif|heic") + ")");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  // Sorting comes first because unique removes only neighbouring duplicates. It also gives the
  // order referenced_files returns.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(Wire, ReferencedFilesMatchTheSearchPattern) {
  std::mt19937 rng(5);
  // Repeated pieces make full paths likely enough to occur, and near misses such as jpe, PNG or a
  // split d and 1 probe the edges of a match.
  const char* pieces[] = {"d1", "d1", "/", "/", "a", "b_", "-", ".", ".", "png", "jpeg", "jpg", "jpe",
                          "pdf", "PNG", "webp", "gif", "heic", " ", "x", "(", "\n", "d", "1"};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int n = static_cast<int>(rng() % 16); n > 0; --n) text += pieces[rng() % std::size(pieces)];
    // Adds, in about a quarter of the texts, a stem of 70 to 89 characters, so lengths fall on
    // both sides of the limit of 80.
    if (rng() % 4 == 0) text += "d1/" + std::string(70 + rng() % 20, 's') + ".png";
    for (bool attachment : {false, true}) {
      object data;
      data.emplace(attachment ? "id" : "deckId", "d1");
      data.emplace("t", text);
      auto got = referenced_files(attachment ? "tutorAttachments" : "flashcards", data);
      const auto want = regex_paths("d1", text, attachment);
      // No result stands for an empty list, which is what the reference gives when nothing
      // matches.
      EXPECT_EQ(got ? got->second : std::vector<std::string>{}, want) << text;
    }
  }
}

TEST(Wire, StorePaths) {
  EXPECT_TRUE(is_store_path(FileStore::Deck, "d1/x.png"));
  EXPECT_TRUE(is_store_path(FileStore::Attachment, "a1/doc.pdf"));
  EXPECT_FALSE(is_store_path(FileStore::Quiz, "a1/doc.pdf"));
  const std::string owner101(101, 'o'), stem81(81, 's');
  // Here the whole text must be a path, unlike the search: d1/x.jpgg fails though a valid path
  // starts it. Two cases exceed a length limit by one, 101 for the owner and 81 for the stem.
  for (const std::string& bad : {std::string("../x.png"), std::string("d1/x.png/"), std::string("d1/.png"),
                                 owner101 + "/x.png", "d1/" + stem81 + ".png", std::string("d1/x.png\n"),
                                 std::string("d1/x.PNG"), std::string("d1/x.jpgg")}) {
    EXPECT_FALSE(is_store_path(FileStore::Deck, bad)) << bad;
  }
  // Exactly 100 and 80 characters are still accepted.
  EXPECT_TRUE(is_image_path(std::string(100, 'o') + "/" + std::string(80, 's') + ".heic"));
  EXPECT_FALSE(is_image_path("a/b.pdf"));
  EXPECT_EQ(file_store_name(FileStore::Avatar), "avatar");
  EXPECT_EQ(file_store_from_name("attachment"), FileStore::Attachment);
}

// The owner and hash checks agree with their published patterns, edges and non-ASCII included.
TEST(Wire, OwnerAndHashChecksMatchTheirPatterns) {
  // Braces keep this a pair of variables; with parentheses the compiler would read a function
  // declaration.
  const std::regex owner{std::string(OWNER_PATTERN)}, hash{std::string(HASH_PATTERN)};
  // The text with an embedded NUL needs its length given, or it would end after the first letter.
  std::vector<std::string> cases = {"", "a", "deck-1_A", std::string(100, 'o'), std::string(101, 'o'), "a b", "a/b",
                                    "a.b", "\xc3\xa9", std::string("a\0b", 3), "a\n", kSha, kSha + "0",
                                    kSha.substr(1), std::string(64, 'A'), std::string(63, 'f') + "g"};
  std::mt19937 rng(11);
  const std::string alphabet = "af09AZ_-g./ \n";
  for (int i = 0; i < 2000; ++i) {
    // About a third of the texts get the length of a hash, so the check cannot reject them by
    // length alone and must look at the characters.
    std::string text(rng() % 3 == 0 ? 64 : rng() % 8, 'a');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    cases.push_back(text);
  }
  for (const std::string& text : cases) {
    EXPECT_EQ(is_owner_id(text), std::regex_search(text, owner)) << text;
    EXPECT_EQ(is_hash_text(text), std::regex_search(text, hash)) << text;
  }
}

TEST(Wire, MimeTypes) {
  EXPECT_EQ(mime_for_path("a/b.JPG"), "image/jpeg");
  // Without a usable extension the type falls back to JPEG.
  EXPECT_EQ(mime_for_path("a/b"), "image/jpeg");
  // Only the part after the last dot counts, and its case does not matter.
  EXPECT_EQ(mime_for_path("x.tar.PDF"), "application/pdf");
  EXPECT_EQ(mime_for_path("p.png"), "image/png");
  EXPECT_EQ(mime_for_path("p.Gif"), "image/gif");
  EXPECT_EQ(mime_for_path("p.webp"), "image/webp");
  // A bare name with no dot is itself taken as the extension.
  EXPECT_EQ(mime_for_path("heic"), "image/heic");
}

}  // namespace
}  // namespace vexa::records
