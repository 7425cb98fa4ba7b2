/*
 * Checks the readers, editors and reply builders of the card library against exact values. The
 * first tests call plain functions on parsed JSON: ids, edit stamps, small readers, stable JSON
 * text, folder parents and listing items. The later ones, built on the FlashcardStore fixture,
 * write rows into a test database, have a folder tree or detail built from it, and compare the
 * result. Many comparisons are made on the written JSON text, so member order, nulls and number
 * spelling count as much as the values. A store call is checked for success before its result is
 * opened, and a detail is opened a second time because it may be absent.
 */
#include "vexa/cards/library.h"

#include "vexa/cards/testing/flashcard_fixture.h"
#include "vexa/cards/folders.h"
#include "vexa/cards/library_details.h"
#include "vexa/cards/library_items.h"

#include <gtest/gtest.h>

namespace vexa::cards {
namespace {

using testing::parse_object;
using testing::parse_value;

// Accepted ids consist of ASCII letters, digits, hyphen and underscore, 1 to 100 characters long.
// Dots are refused along with slashes, so neither ".." nor "v1.2" passes. The length limit is
// pinned from both sides: 100 characters are read, 101 are not.
TEST(LibraryRecords, ReadLibraryId) {
  for (const char* ok : {"a", "Ab-9_z", "0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    json::value v = ok;
    EXPECT_EQ(read_library_id(&v), std::optional<std::string>(ok));
  }
  json::value hundred(std::string(100, 'x'));
  EXPECT_TRUE(read_library_id(&hundred));
  // These are JSON texts, not ids, hence the inner quotes: the first is an empty string, while the
  // last two are a number and a null that must be refused for their type. The escape in the
  // accented sample turns into a non-ASCII letter when parsed.
  for (const char* bad : {"\"\"", "\"a b\"", "\"a/b\"", "\"..\"", "\"v1.2\"", "\"caf\\u00e9\"", "5", "null"}) {
    json::value v = parse_value(bad);
    EXPECT_FALSE(read_library_id(&v)) << bad;
  }
  json::value long_id(std::string(101, 'x'));
  EXPECT_FALSE(read_library_id(&long_id));
  // A null pointer stands for a member that is not there and has to be answered with no id instead
  // of being dereferenced.
  EXPECT_FALSE(read_library_id(nullptr));
}

// An edit must move updatedAt forward even when the clock is behind the stored stamp, and the
// stamp written is a whole second. The clock value is passed in as the last argument, which makes
// the results exact.
TEST(LibraryRecords, EditStamps) {
  const std::int64_t s = 1780000000000;
  json::object deck = parse_object(R"({"title": "T", "updatedAt": 1780000000999, "deletedAt": 5, "x": 1})");
  // The clock says 1000, far behind the stored 1780000000999, so the new stamp comes from the
  // stored one: 1780000001000, the next whole second. Replaced members keep their place, the
  // unknown member x survives, and the new y goes to the end.
  json::object edited = edit_library_row("flashcardDecks", deck, {{"title", "New"}, {"y", 2}}, 1000);
  EXPECT_EQ(json::write_json(edited), R"({"title":"New","updatedAt":1780000001000,"deletedAt":null,"x":1,"y":2})");
  // With no stored stamp, or one that is unreadable text, the clock alone decides: s + 456
  // milliseconds is cut down to the whole second s.
  EXPECT_EQ(edit_library_row("flashcardDecks", parse_object("{}"), {}, s + 456).at("updatedAt").as_int64(), s);
  EXPECT_EQ(edit_library_row("flashcardDecks", parse_object(R"({"updatedAt": "x"})"), {}, s + 456)
                .at("updatedAt")
                .as_int64(),
            s);
  // Editing a deck above cleared its deletedAt, but editing a card leaves the mark as it was. The
  // kind passed as the first argument makes the difference, so the two must not be treated alike.
  json::object card = parse_object(R"({"deletedAt": 7, "updatedAt": 1})");
  EXPECT_EQ(edit_library_row("flashcards", card, {}, s).at("deletedAt").as_int64(), 7);
  // A stamp another device wrote as a date text is read as the time it names.
  EXPECT_EQ(edit_library_row("flashcardDecks", parse_object(R"({"updatedAt": "2026-05-28T20:26:40.999Z"})"), {}, 1000)
                .at("updatedAt")
                .as_int64(),
            1780000001000);
}

TEST(LibraryRecords, SmallReaders) {
  EXPECT_EQ(questions_version(""), "e3b0c44298fc1c149afbf4c8996fb924");
  // Elements that are not objects are dropped, so the 1 disappears and one question remains. The
  // result also tells "no array" from "empty array": an object or broken text gives nothing, while
  // "[]" gives a list with no entries.
  auto qs = parse_questions_json(R"([1, {"a": 1}])");
  ASSERT_TRUE(qs);
  EXPECT_EQ(qs->size(), 1u);
  EXPECT_FALSE(parse_questions_json("{}"));
  EXPECT_FALSE(parse_questions_json("not json"));
  EXPECT_TRUE(parse_questions_json("[]")->empty());
  // The count has to be a JSON integer that fits a signed 64-bit number. A negative one passes
  // unchanged, whereas 2.5 is not rounded but read as 0, and so is 18446744073709551615, which
  // lies above the signed range.
  EXPECT_EQ(read_attempt_count(parse_object(R"({"attemptCount": 3})")), 3);
  EXPECT_EQ(read_attempt_count(parse_object(R"({"attemptCount": -2})")), -2);
  EXPECT_EQ(read_attempt_count(parse_object(R"({"attemptCount": 2.5})")), 0);
  EXPECT_EQ(read_attempt_count(parse_object(R"({"attemptCount": 18446744073709551615})")), 0);
  // The three escaped bytes are U+2003, a wide Unicode space, so trimming has to go beyond ASCII
  // blanks. What is left, "general", is brought to the spelling "General", the same name an empty
  // subject gets.
  EXPECT_EQ(subject_display_name("  general \xE2\x80\x83"), "General");
  EXPECT_EQ(subject_display_name(""), "General");
  EXPECT_EQ(subject_display_name("\t Pharmacology  "), "Pharmacology");
}

// The text the published-copy fingerprints hash: numbers by value, keys in UTF-16 order, no
// white space.
TEST(LibraryRecords, StableJsonText) {
  // Each pair is a JSON text and its stable form. Equal numbers must come out alike, so 2 and 2.0
  // both give 2 and negative zero loses its sign. The largest unsigned 64-bit value is kept in
  // full, although 1e20, written with an exponent, is clamped to the signed maximum. Key sorting
  // reaches into nested objects, while arrays keep their order. In strings the control character
  // stays escaped, but the accented letter is written as plain UTF-8.
  const std::pair<const char*, std::string> cases[] = {
      {"2", "2"},
      {"2.0", "2"},
      {"-0.0", "0"},
      {"1E2", "100"},
      {"0.25", "0.25"},
      {"-2.5", "-2.5"},
      {"1e21", "1e21"},
      {"1e20", "9223372036854775807"},  // whole and below 1e21: a 64-bit integer, clamped
      {"-1e20", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {R"([ 1 , { "x" : [ ] } , null , true ])", R"([1,{"x":[]},null,true])"},
      {R"({"b": 1, "a": {"d": [2.0, -0.0], "c": null}, "B": true, "": "x", "aa": 0.5})",
       R"({"":"x","B":true,"a":{"c":null,"d":[2,0]},"aa":0.5,"b":1})"},
      // U+FFFD against U+1F600: the surrogate pair (D83D ...) sorts first, unlike the UTF-8 bytes.
      {R"({"\uFFFD": 1, "\uD83D\uDE00": 2})", "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBF\xBD\":1}"},
      {R"("a\u0001\t/\u00e9\"\\")", R"("a\u0001\t/)" "\xC3\xA9" R"(\"\\")"},
  };
  for (const auto& [json_text, stable] : cases) EXPECT_EQ(stable_json_text(parse_value(json_text)), stable) << json_text;
}

// Parent links come from stored rows and may form loops or point nowhere. Resolving them must
// leave links that can be followed upwards to an end, and give an entry to each folder passed in,
// since at() throws on an absent key.
TEST(FolderTree, ResolveParents) {
  using Links = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // P and Q name each other, so both become top level; S names itself and T a folder that is not
  // in the list, so they do too. R hangs below the loop without being part of it and keeps P, and
  // U keeps R.
  auto kept = resolve_folder_parents(Links{{"P", "Q"}, {"Q", "P"}, {"R", "P"}, {"S", "S"}, {"T", "missing"},
                                           {"U", "R"}});
  EXPECT_FALSE(kept.at("P"));
  EXPECT_FALSE(kept.at("Q"));
  EXPECT_EQ(kept.at("R"), "P");
  EXPECT_FALSE(kept.at("S"));
  EXPECT_FALSE(kept.at("T"));
  EXPECT_EQ(kept.at("U"), "R");
  // A folder that leads into a loop keeps its parent, also when the walk starts from it.
  auto lead_in = resolve_folder_parents(Links{{"A", "B"}, {"B", "C"}, {"C", "B"}});
  EXPECT_EQ(lead_in.at("A"), "B");
  EXPECT_FALSE(lead_in.at("B"));
  EXPECT_FALSE(lead_in.at("C"));

  // A chain of 1000 nested folders keeps every link.
  Links chain;
  // Folder f0 has no parent and each later one names the folder before it, which makes f999 the
  // deepest. A limit on depth, or a long walk mistaken for a loop, would cut a link in this chain.
  for (int i = 0; i < 1000; ++i) {
    chain.emplace_back("f" + std::to_string(i), i ? std::optional<std::string>("f" + std::to_string(i - 1)) : std::nullopt);
  }
  auto deep = resolve_folder_parents(chain);
  EXPECT_EQ(deep.at("f999"), "f998");
  EXPECT_FALSE(deep.at("f0"));
}

// TEST_F takes the fixture class as the suite name, so this empty subclass gives the folder tests
// a name of their own while they use the shared store helpers.
class FolderTreeStore : public testing::FlashcardStore {};

// The rows mix valid folders with ones the tree must leave out or correct: z has the kind "Test",
// which is not the exact word "test", and gone carries a deletion mark.
TEST_F(FolderTreeStore, KindsParentsAndOrder) {
  put_folder("b", "Alpha", std::nullopt, "test");
  put_folder("a", "alpha", std::nullopt, "test");
  put_folder("c", "beta", "x-deck", "test");  // a test folder under a deck folder: top level
  put_folder("x-deck", "", std::nullopt, "deck");
  put_folder("y", "Child", "x-deck", "deck");
  put_folder("z", "Odd", std::nullopt, "Test");
  put_folder("gone", "Gone", std::nullopt, "deck", R"({"deletedAt": 9999})");
  // The dead sets are loaded first because the tree takes them as an argument. Both loads must
  // succeed before they are dereferenced.
  auto dead = load_dead_sets(db());
  ASSERT_STORE_OK(dead);
  auto tree = load_folder_tree(db(), *dead);
  ASSERT_STORE_OK(tree);
  std::vector<std::string> order;
  for (const FolderNode& f : *tree) order.push_back(f.id);
  // The list is flat and sorted by name without regard to case, ties going to the id: the empty
  // name, then alpha with a before b, then beta and Child. The folder y stands after c by its
  // name, not directly below its parent x-deck. The indexes 3 and 4 further down rely on this
  // order.
  EXPECT_EQ(order, (std::vector<std::string>{"x-deck", "a", "b", "c", "y"}));
  EXPECT_FALSE((*tree)[3].parent_id);
  EXPECT_EQ((*tree)[4].parent_id, "x-deck");
  EXPECT_EQ(json::write_json(folder_json((*tree)[4])),
            R"({"id":"y","parentId":"x-deck","kind":"deck","name":"Child","createdAt":5})");
}

// Listing items read every member defensively: a folder of the other kind is no folder, isNew only
// when JSON true, times and versions cut to whole numbers, the figures of a test as whole JSON
// integers, and pointsPossible summed over the item points (single 1, sata its correct options,
// select_n its N or else its correct options, at least 1 each).
TEST(ListingItems, MembersAndFigures) {
  const FolderKinds folders{{"ft", "test"}, {"fd", "deck"}};
  // The figures reappear as cardCount 7, mastery 1, 1, 2 and 3, and due 2. The four mastery groups
  // add up to the 7 cards, and due is counted apart from them.
  const DeckStudyCounts counts{7, 1, 1, 2, 3, 2};
  // Here most members are of a wrong type or form. The deck names the test folder ft, so its
  // folderId becomes null; the text "true" does not make it new; 1.7e12 is written out as a whole
  // number, and version 3.9 becomes 3. A listing id without a version still yields a published
  // object, with a null version.
  EXPECT_EQ(json::write_json(deck_listing_item("d1", parse_object(R"({"title": "T", "subjectId": 5, "subjectName": "  ",
                "topicName": "Beta", "isNew": "true", "createdAt": 1.7e12, "updatedAt": "x", "folderId": "ft",
                "examCode": "NLE", "sourceListingId": "L", "sourceVersion": 3.9, "publishedListingId": "P"})"),
                                               folders, counts)),
            R"({"id":"d1","title":"T","subjectId":null,"subjectName":"General","topicName":"Beta","isNew":false,)"
            R"("createdAt":1700000000000,"updatedAt":null,"folderId":null,"examCode":"NLE","sourceListingId":"L",)"
            R"("sourceVersion":3,"published":{"listingId":"P","version":null},"cardCount":7,)"
            R"("mastery":{"new":1,"learning":1,"almost":2,"mastered":3},"due":2})");
  // The counterpart has a folder of the right kind and a real true. An unreadable createdAt falls
  // back to 0, whereas an unreadable updatedAt in the deck before it became null, so the two times
  // do not share a fallback.
  EXPECT_EQ(json::write_json(deck_listing_item("d2", parse_object(R"({"title": 5, "subjectId": "s", "subjectName": "Cardio",
                "isNew": true, "createdAt": "x", "updatedAt": 5, "folderId": "fd", "examCode": 3,
                "publishedListingId": "P", "publishedVersion": 2})"), folders, DeckStudyCounts{})),
            R"({"id":"d2","title":"","subjectId":"s","subjectName":"Cardio","topicName":"","isNew":true,)"
            R"("createdAt":0,"updatedAt":5,"folderId":"fd","examCode":null,"sourceListingId":null,)"
            R"("sourceVersion":null,"published":{"listingId":"P","version":2},"cardCount":0,)"
            R"("mastery":{"new":0,"learning":0,"almost":0,"mastered":0},"due":0})");

  // A test type in capitals counts as a quiz, and fd is a deck folder, so the test loses it.
  // Figures must be JSON integers: 2.5 attempts give 0, and a best score of 7.0 gives null even
  // though its value is whole.
  const json::object odd = parse_object(
      R"({"testType": "MOCK_EXAM", "questionCount": 3, "attemptCount": 2.5, "bestCorrect": 7.0, "folderId": "fd",)"
      R"( "isNew": false})");
  const std::string shared = R"("subjectId":null,"subjectName":"General","topicName":"","isNew":false,"createdAt":0,)"
                             R"("updatedAt":null,"folderId":null,"examCode":null,"sourceListingId":null,)"
                             R"("sourceVersion":null,"published":null,)";
  // The last argument carries the questions text. An empty optional means there is none, and
  // pointsPossible is then null rather than 0.
  EXPECT_EQ(json::write_json(test_listing_item("t1", odd, folders, std::optional<std::string_view>())),
            R"({"id":"t1","title":"",)" + shared +
                R"("testType":"quiz","questionCount":3,"pointsPossible":null,"attemptCount":0,"bestCorrect":null})");
  // The first six items are worth 1, 3, 2, 2, 1 and 1, which makes 10, and the last two bring the
  // total to 12. In the second item the text "true" does not count as a correct option. The third
  // is worth its N of 2 despite three correct options. "SATA" in capitals is scored as a single
  // choice, and the sata item without a correct option still gets the minimum of 1.
  constexpr std::string_view kItems = R"([
      {"options": [{"is_correct": true}, {"is_correct": false}]},
      {"type": "sata", "options": [{"is_correct": true}, {"is_correct": true}, {"is_correct": true}, {"is_correct": "true"}]},
      {"type": "select_n", "select_n": 2, "options": [{"is_correct": true}, {"is_correct": true}, {"is_correct": true}]},
      {"type": "select_n", "options": [{"is_correct": true}, {"is_correct": true}, {"is_correct": false}]},
      {"type": "SATA", "options": [{"is_correct": true}, {"is_correct": true}]},
      {"type": "sata", "options": [{"is_correct": false}]},
      {"type": "select_n", "select_n": 2.9, "options": [{"is_correct": true}]},
      5])";
  // Integers pass through without a range check, so a question count of -2 is listed as it is. The
  // folder ft is a test folder and is kept this time.
  const json::object scored = parse_object(
      R"({"testType": "mock_exam", "questionCount": -2, "attemptCount": 4, "bestCorrect": 7, "folderId": "ft"})");
  EXPECT_EQ(json::write_json(test_listing_item("t2", scored, folders, std::optional<std::string_view>(kItems))),
            R"({"id":"t2","title":"","subjectId":null,"subjectName":"General","topicName":"","isNew":false,)"
            R"("createdAt":0,"updatedAt":null,"folderId":"ft","examCode":null,"sourceListingId":null,)"
            R"("sourceVersion":null,"published":null,"testType":"mock_exam","questionCount":-2,"pointsPossible":12,)"
            R"("attemptCount":4,"bestCorrect":7})");
}

class TestDetailStore : public testing::FlashcardStore {};

// The label style is the first "letter" or "number" among the items; other values are passed over,
// and a test without one is lettered.
TEST_F(TestDetailStore, LabelStyleOfTheFirstItemThatHasOne) {
  // The questions are a JSON text stored inside a JSON string, hence the double escaping. In the
  // first case "roman" is skipped and "number" wins over the later "letter". In the second,
  // "Number" with a capital does not match, which leaves the lettered default.
  struct Case {
    const char* row;
    const char* style;
    std::size_t items;
  } cases[] = {
      {R"({"title": "T", "questionsJson": "[{\"stem\": \"a\"}, {\"label_style\": \"roman\"}, {\"label_style\": \"number\"}, {\"label_style\": \"letter\"}]"})",
       "number", 4},
      {R"({"title": "T", "questionsJson": "[{\"stem\": \"a\"}, {\"label_style\": \"Number\"}]"})", "letter", 2},
      {R"({"title": "T"})", "letter", 0},
  };
  for (const Case& c : cases) {
    // Each round writes the same id, so the row of the previous case is replaced and the detail is
    // built from the current one.
    put(records::kAiQuizzesKind, "t", c.row);
    auto detail = build_test_detail(db(), "t");
    ASSERT_STORE_OK(detail);
    ASSERT_TRUE(*detail) << c.row;
    EXPECT_EQ((**detail).at("labelStyle"), json::value(c.style)) << c.row;
    EXPECT_EQ((**detail).at("items").as_array().size(), c.items) << c.row;
  }
}

// The test fingerprint hashes title, test type and the questions' stable form, so a copy
// published from another device matches whatever its JSON spelling; Republish is offered unless
// the row's listing is set and its hash is the fingerprint byte for byte. Digests worked out from
// the hashed texts, e.g. "T" U+0001 "quiz" U+0001 [{"options":[{"n":0,"text":"a"}],"select_n":2,"stem":"S"}].
TEST_F(TestDetailStore, FingerprintAndPublishedCopy) {
  // The digests are fixed text and not computed here, so a change to the hashed form, such as the
  // separators or the key order, shows up as a failure. Such a change would also stop hashes
  // already stored from matching.
  constexpr std::string_view kQuiz = "sha256:718a0c4dccdeac6ac2b6d0629a1ea3061ec60bf3a8826db4af85b9780db96a61";
  constexpr std::string_view kMock = "sha256:afc587bd749988410426b8bb6d19b73eec9d4a55115867412f091ecc62348f0f";
  constexpr std::string_view kTextB = "sha256:e8f59545927350c3b46f21ecb7f9aadcc91fdf1a6cea97b4f78eaef869095d61";
  constexpr std::string_view kRaw = "sha256:75f0423ed78ef850f8e064997e75c176f71b9288c5eedeb0b85693e681310581";  // "not json"
  constexpr std::string_view kEmpty = "sha256:88bc9fa6fd7058c06dd486456c9623724a89f31875072da1ed8cb6df5f7e8073";  // "[]"
  constexpr std::string_view kUntitled = "sha256:c09a2fe417d6deeeab7e2b7f09893b83ed5d9bc5d321a3c14ea01720736c586c";
  const std::string upper_quiz = "sha256:718A0C4DCCDEAC6AC2B6D0629A1EA3061EC60BF3A8826DB4AF85B9780DB96A61";
  constexpr std::string_view kQuestions = R"([{"stem":"S","select_n":2,"options":[{"text":"a","n":0}]}])";
  struct Case {
    const char* name;
    std::optional<std::string> questions;  // none: no questionsJson member
    std::string extra;                      // members over title "T", listing "L1" and the kQuiz hash
    std::string_view fingerprint;
    bool current;
  };
  // Respelled numbers, white space and key order leave the fingerprint alone; a changed option
  // text or test type alters it. A listing id of 0 counts as set and only null as unset. Questions
  // that are no JSON still have a fingerprint, and a stored hash equal to it is current. A row
  // without questions has the fingerprint of "[]", which differs from the stored kQuiz hash.
  const Case cases[] = {
      {"as written", std::string(kQuestions), "", kQuiz, true},
      {"2.0 and -0.0 with white space", R"([ {"stem": "S", "select_n": 2.0, "options": [ {"text": "a", "n": -0.0} ] } ])", "",
       kQuiz, true},
      {"other key order", R"([{"options":[{"n":0,"text":"a"}],"select_n":2,"stem":"S"}])", "", kQuiz, true},
      {"an option's text changed", R"([{"stem":"S","select_n":2,"options":[{"text":"b","n":0}]}])", "", kTextB, false},
      {"a mock exam", std::string(kQuestions), R"({"testType": "mock_exam"})", kMock, false},
      {"a mock exam in capitals is a quiz", std::string(kQuestions), R"({"testType": "MOCK_EXAM"})", kQuiz, true},
      {"listing null", std::string(kQuestions), R"({"publishedListingId": null})", kQuiz, false},
      {"a listing id of another type", std::string(kQuestions), R"({"publishedListingId": 0})", kQuiz, true},
      {"hash in capitals", std::string(kQuestions), R"({"publishedContentHash": ")" + upper_quiz + R"("})", kQuiz, false},
      {"questions that are no JSON", "not json", R"({"publishedContentHash": ")" + std::string(kRaw) + R"("})", kRaw, true},
      {"no questions", std::nullopt, "", kEmpty, false},
      {"no title", "[]", R"({"title": 5})", kUntitled, false},
  };
  for (const Case& c : cases) {
    json::object data = parse_object(R"({"title": "T", "publishedListingId": "L1", "updatedAt": 1000})");
    // The stored hash starts out as kQuiz and the overrides are applied last, so a case may
    // replace the hash, the listing id, the title or the test type. Applied earlier, a hash
    // override would be overwritten by this line.
    data["publishedContentHash"] = kQuiz;
    if (c.questions) data["questionsJson"] = *c.questions;
    testing::apply_overrides(data, c.extra);
    put(records::kAiQuizzesKind, "t", data);
    auto detail = build_test_detail(db(), "t");
    ASSERT_STORE_OK(detail);
    ASSERT_TRUE(*detail) << c.name;
    EXPECT_EQ((**detail).at("fingerprint"), json::value(c.fingerprint)) << c.name;
    EXPECT_EQ((**detail).at("publishedCurrent"), json::value(c.current)) << c.name;
  }
}

class DeckDetailStore : public testing::FlashcardStore {};

// At most 5000 cards are listed and looked at for pictures, and a deck of more is never the
// published copy, even when the stored hash is the fingerprint of the cards it lists. Digests of
// "D" alone and of "D" followed by 5000 cards U+0002 front U+0001 "B" U+0001 "normal" U+0001
// U+0001 U+0001 (the first card's front "d/p0.png", the others "F").
TEST_F(DeckDetailStore, FiveThousandCardsAtMost) {
  const std::string empty = "sha256:3f39d5c348e5b79d06e842c114e6cc571583bbf44e4b0ebfda1a01ec05745d43";
  const std::string full = "sha256:e5a4af12ac4d9347a9f42cddb8a657b318343486e13be2a1781690c3b74b820e";
  // The steps build on one another, with 0, 5000 and then 5001 cards in the same deck. The last
  // two share one hash because the listed cards are the same, so the change from current to not
  // current comes from the extra card alone.
  const struct {
    int cards;
    std::string hash;
    std::size_t listed;
    const char* last;
    bool current;
  } steps[] = {{0, empty, 0, "", true}, {5000, full, 5000, "c4999", true}, {5001, full, 5000, "c4999", false}};
  int made = 0;
  for (const auto& step : steps) {
    // One transaction around the inserts spares a commit for each of the thousands of cards. It
    // has to be closed before the detail is built.
    sql("BEGIN");
    put_deck("d", "D", std::nullopt, R"({"publishedListingId": "L1", "publishedContentHash": ")" + step.hash + R"("})");
    // The counter made lives outside the outer loop, so a step adds just the missing cards: none,
    // then c0 to c4999, then c5000. That last card names d/late.png, a picture that must not show
    // up among the links because the card lies past the limit.
    for (; made < step.cards; ++made) {
      const char* front = made == 0 ? "d/p0.png" : made == 5000 ? "d/late.png" : "F";
      put_card("c" + std::to_string(made), "d", made, R"({"front": ")" + std::string(front) + R"("})");
    }
    sql("COMMIT");
    auto detail = build_deck_detail(db(), "d", 1'780'000'000'000);
    ASSERT_STORE_OK(detail);
    ASSERT_TRUE(*detail);
    const json::array& cards = (**detail).at("cards").as_array();
    ASSERT_EQ(cards.size(), step.listed) << step.cards;
    // Calling back() on an empty array is undefined, and the first step lists no cards.
    if (!cards.empty()) {
      EXPECT_EQ(cards.back().at("id"), json::value(step.last)) << step.cards;
    }
    EXPECT_EQ(json::write_json((**detail).at("images")),
              step.cards ? R"({"d/p0.png":"vexa-blob://localhost/deck/d/p0.png"})" : "{}")
        << step.cards;
    // The count covers the whole deck and is not capped: the third step reports 5001 cards while
    // listing 5000.
    EXPECT_EQ((**detail).at("deck").at("cardCount"), json::value(step.cards)) << step.cards;
    EXPECT_EQ((**detail).at("publishedCurrent"), json::value(step.current)) << step.cards;
  }
}

// The deck detail's cards read member by member: the order (sortOrder as a whole number, ties by
// id), each member's fallback, texts with escapes, and the picture links of exactly the cards that
// name a picture of this deck, also when the stored text spells the path with an escaped slash.
TEST_F(DeckDetailStore, CardsMembersAndPictureLinks) {
  put_deck("d", "Deck");
  put_card("q", "d", 2);
  // The state 2.0 is not a JSON integer and falls back to 1, the unreadable due becomes 0 and the
  // unreadable lastReview null, and "Occlusion" with a capital is a normal card. The integer
  // stability 3 is written as 3.0.
  put_card("r", "d", 1, R"({"state": 2.0, "stability": 3, "due": "soon", "lastReview": "x", "cardType": "Occlusion",
                            "front": "<img src=\"d/p1.png\">"})");
  // Shares sort order 1 with r and comes first by id. The fraction of due is cut off, and the
  // oversized updatedAt is clamped to 9223372036854775807.
  put_card("p", "d", 1, R"({"cardType": "occlusion", "occlusionImagePath": "d/p2.png", "occlusionMaskJson": "[]",
                            "step": 2, "difficulty": 5.5, "due": 1780000000000.9, "updatedAt": 99999999999999999999})");
  // A sortOrder of 1.5 reads as 0 and is not cut to 1, which puts s first; with 1 it would follow
  // p and r. The picture it mentions belongs to deck e and so gets no link.
  put_card("s", "d", 0, R"({"sortOrder": 1.5, "front": "see e/x.png", "back": "line\n\"two\" caf\u00e9"})");
  put_card("t", "d", 3, R"({"back": "d/p3.png"})");
  // Rewrites the stored text directly so that the path holds an escaped slash. A plain search of
  // the raw row for "d/p3.png" would miss it, yet the parsed value is the same. The card has to be
  // stored before this runs.
  sql(R"(UPDATE rows SET data = replace(data, 'd/p3.png', 'd\/p3.png') WHERE kind = 'flashcards' AND id = 't')");
  // Neither this deleted card nor the card of deck e may appear among the cards, and their
  // pictures must stay out of the links.
  put_card("gone", "d", 0, R"({"deletedAt": 5, "front": "d/p4.png"})");
  put_card("other", "e", 0, R"({"front": "e/x.png"})");

  auto detail = build_deck_detail(db(), "d", 1'780'000'000'000);
  ASSERT_STORE_OK(detail);
  ASSERT_TRUE(*detail);
  const std::string rest = R"("occlusionGroupId":null,"occlusionImagePath":null,"occlusionMaskJson":null,"targetMaskId":null,)";
  EXPECT_EQ(json::write_json((**detail).at("cards")),
            "["
            R"({"id":"s","front":"see e/x.png","back":"line\n\"two\" caf)" "\xc3\xa9" R"(","sortOrder":0,"cardType":"normal",)" + rest +
            R"("state":1,"step":0,"stability":null,"difficulty":null,"due":1000,"lastReview":null,"firstReviewedAt":null,"updatedAt":1000},)"
            R"({"id":"p","front":"F","back":"B","sortOrder":1,"cardType":"occlusion","occlusionGroupId":null,)"
            R"("occlusionImagePath":"d/p2.png","occlusionMaskJson":"[]","targetMaskId":null,"state":1,"step":2,"stability":null,)"
            R"("difficulty":5.5,"due":1780000000000,"lastReview":null,"firstReviewedAt":null,"updatedAt":9223372036854775807},)"
            R"({"id":"r","front":"<img src=\"d/p1.png\">","back":"B","sortOrder":1,"cardType":"normal",)" + rest +
            R"("state":1,"step":0,"stability":3.0,"difficulty":null,"due":0,"lastReview":null,"firstReviewedAt":null,"updatedAt":1000},)"
            R"({"id":"q","front":"F","back":"B","sortOrder":2,"cardType":"normal",)" + rest +
            R"("state":1,"step":0,"stability":null,"difficulty":null,"due":1000,"lastReview":null,"firstReviewedAt":null,"updatedAt":1000},)"
            R"({"id":"t","front":"F","back":"d/p3.png","sortOrder":3,"cardType":"normal",)" + rest +
            R"("state":1,"step":0,"stability":null,"difficulty":null,"due":1000,"lastReview":null,"firstReviewedAt":null,"updatedAt":1000}])");
  // The links follow the order of the listed cards, p, r and t, and not the order of the file
  // names.
  EXPECT_EQ(json::write_json((**detail).at("images")),
            R"({"d/p2.png":"vexa-blob://localhost/deck/d/p2.png","d/p1.png":"vexa-blob://localhost/deck/d/p1.png",)"
            R"("d/p3.png":"vexa-blob://localhost/deck/d/p3.png"})");
}

}  // namespace
}  // namespace vexa::cards
