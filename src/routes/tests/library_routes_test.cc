// The library routes through the route table on a real encrypted store: operations and their
// replies, the screen and the details, own-test attempts, pictures, and the faults mended on the
// way (long card ids, saturating stamps, select-n worth, impossible exam dates, folder deletion
// that agrees with the liveness rules).
#include "vexa/base/base64.h"
#include "vexa/cards/library.h"
#include "vexa/cards/storage/library_rows.h"
#include "vexa/cards/testing/flashcard_fixture.h"
#include "vexa/records/canonical.h"
#include "vexa/routes/testing/route_harness.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <tuple>

namespace vexa::routes {
// Declared by hand, and outside the unnamed namespace below: inside it this would name a different
// function, local to this file, and the call would not link. The signature has to stay the same as
// that of the definition.
std::optional<std::string_view> sniff_image_type(std::string_view bytes);
namespace {

using cards::testing::card_row;
using cards::testing::deck_row;
using cards::testing::folder_row;
using testing::parse;

// Standard base64 with padding, written apart from base64_decode so that the decoder can be
// checked against it. For "a", byte 0x61 shifted up 16 bits yields the groups 24 and 16, that is Y
// and Q, and two padding signs complete "YQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Comparing i + 3 with the size, and not i with size - 3, matters for inputs under three bytes,
  // where the unsigned subtraction would wrap round to a huge number.
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to an unsigned byte comes first because char may be signed: 0x89, the first byte of
    // a PNG, would otherwise widen to a negative number and spoil the bits above its own.
    const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                   std::uint8_t(bytes[i + 2]);
    // Takes the 24 bits six at a time, from shifts 18, 12, 6 and 0. The counter must be signed,
    // since the loop ends when it reaches -6.
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  // One or two bytes may be left. They are placed at the top of the 24 bits and the missing ones
  // stay zero, which keeps the output canonical; the decoder refuses leftover bits that are set.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // Two bytes fill three characters and one byte fills two, so the third place is a padding sign
    // when a single byte was left.
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The eight-byte PNG signature followed by filler up to the wanted size. It passes for a PNG by
// its leading bytes only and holds no image data; png_of(8) is the bare signature.
std::string png_of(std::size_t size) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes.resize(size, 'p');
  return bytes;
}

// Shared helpers for the route tests. Operations go through the route table like a client's, while
// put_many and put_row write straight to the store, for rows that no operation would make, such as
// synced or damaged ones.
class LibraryRoutes : public testing::RouteHarness {
 protected:
  RouteReply op(std::string_view body) { return route("/api/vexa/library/op", body); }
  // Gives status and body as one text, so a test can compare the whole reply and notice an extra
  // member.
  std::string op_text(std::string_view body) { return route_text("/api/vexa/library/op", body); }
  // For operations that make something and answer with its id. The check cannot be fatal in a
  // function that returns a value, so a refusal is reported with both the request and the reply.
  std::string created(std::string_view body) {
    RouteReply r = op(body);
    EXPECT_EQ(r.status, 200) << body << " " << json::write_json(r.body);
    return std::string(r.body.at("id").as_string());
  }
  // Many rows in one transaction.
  void put_many(std::string_view kind, const std::vector<json::object>& rows) {
    auto done = store::run_write_job(*store_, [&](store::Connection& c) -> store::StoreResult<void> {
      for (const json::object& row : rows) {
        // The row is stored under its own id member, so the key and the content cannot disagree.
        // The first error ends the job and becomes its result.
        auto r = store::put_row(c, kind, row.at("id").as_string(), row);
        if (!r) return std::unexpected(r.error());
      }
      return {};
    });
    // A failed ASSERT leaves this helper only. The test that called it is marked as failed but
    // runs on.
    ASSERT_TRUE(done);
  }
  void put_row(std::string_view kind, const json::object& row) { put_many(kind, {row}); }
  // Without a body it asks for the screen with no shelf and no selection.
  json::value screen(std::string_view body = "{}") {
    RouteReply r = route("local/library", body);
    EXPECT_EQ(r.status, 200);
    return r.body;
  }
  // Keeps the order of the reply, so comparing with a vector checks the sorting as well as the
  // content.
  std::vector<std::string> listed(const json::value& s, std::string_view list) {
    std::vector<std::string> ids;
    for (const auto& item : s.at("index").at(list).as_array()) ids.emplace_back(item.at("id").as_string());
    return ids;
  }
};

TEST_F(LibraryRoutes, EmptyLibraryScreen) {
  // The unknown shelf "Decks", with a capital, and the impossible id "a b" do not make the request
  // fail. The screen is answered as if nothing were selected.
  EXPECT_EQ(route_text("local/library", R"({"shelf": "Decks", "sel": "a b"})"),
            R"({"status":200,"body":{"index":{"folders":[],"tests":[],"decks":[],"exams":[]},"examId":null,)"
            R"("test":null,"deck":null}})");
}

TEST_F(LibraryRoutes, DecksCardsAndTheScreen) {
  // Blanks inside the name are folded too; the screen further down must show "Cardio drugs".
  const std::string folder = created(R"({"op": "folder.create", "kind": "deck", "name": "  Cardio \t  drugs "})");
  // The general subject drops the id sent with it, which the screen later shows as a null
  // subjectId. A null testType counts as absent.
  const std::string deck = created(R"({"op": "deck.create", "title": "Beta blockers", "subjectName": " general ",
      "subjectId": "0f8fad5b-d9cb-469f-a165-70867728950e", "folderId": ")" + folder + R"(", "testType": null})");
  EXPECT_EQ(op_text(R"({"op": "deck.create", "title": "x", "subjectName": "S", "testType": "exam"})"),
            R"({"status":400,"body":{"error":"invalid_body"}})");
  // The folder exists but holds decks. For a test it is treated as not there, so the answer is 404
  // and not a fault in the body.
  EXPECT_EQ(op_text(R"({"op": "test.create", "title": "x", "subjectName": "S", "folderId": ")" + folder + R"("})"),
            R"({"status":404,"body":{"error":"not_found"}})");
  // An exam code is 1 to 32 id characters, a subject name at most 120 units once trimmed, and
  // every listed id must be one: one past any of them refuses the whole body.
  const std::string code32 = "NLE_2024-abcdefghijklmnopqrstuvw";
  const std::string name120(120, 's');
  // The code grows to 33 characters and the name to 121 units. The last body names the real deck
  // before a bad id, and the cards created next need that deck, so deleting the good id before
  // refusing would show up there.
  for (const std::string& refused :
       {std::string(R"({"op": "test.create", "title": "x", "subjectName": "S", "examCode": "NLE.2024"})"),
        R"({"op": "test.create", "title": "x", "subjectName": "S", "examCode": ")" + code32 + R"(x"})",
        R"({"op": "test.create", "title": "x", "subjectName": ")" + name120 + R"(s"})",
        R"({"op": "item.delete", "kind": "deck", "ids": [")" + deck + R"(", "a/b"]})"}) {
    EXPECT_EQ(op_text(refused), R"({"status":400,"body":{"error":"invalid_body"}})") << refused;
  }
  // The spaces around the 120 letters are trimmed before counting, so this body sits exactly on
  // both limits and is accepted.
  const std::string coded =
      created(R"({"op": "test.create", "title": "x", "subjectName": " )" + name120 + R"( ", "examCode": ")" + code32 + R"("})");
  EXPECT_EQ(row("aiQuizzes", coded)->at("examCode"), json::value(code32));
  EXPECT_EQ(row("aiQuizzes", coded)->at("subjectName"), json::value(name120));

  // One side is enough for a card, and null stands for an empty side. The id starts with the
  // deck's id and the card's place in the deck, here c0 and then c1.
  const std::string c0 = created(R"({"op": "card.create", "deckId": ")" + deck + R"(", "front": "Q0", "back": null})");
  EXPECT_TRUE(c0.starts_with(deck + "-c0-")) << c0;
  const std::string c1 = created(R"({"op": "card.create", "deckId": ")" + deck + R"(", "back": "A1"})");
  EXPECT_TRUE(c1.starts_with(deck + "-c1-")) << c1;
  // The body is well formed, so it gets past the parser. It is refused afterwards because both
  // sides are blank, hence "invalid" with a reason and not "invalid_body".
  EXPECT_EQ(op_text(R"({"op": "card.create", "deckId": ")" + deck + R"(", "front": " \t", "back": ""})"),
            R"({"status":400,"body":{"error":"invalid","reason":"empty"}})");
  // A member the operation does not know is ignored, whatever its type. Only the first 26
  // characters are compared because the reply goes on with an id that cannot be foretold. This
  // makes the third card of the deck.
  EXPECT_EQ(op_text(R"({"op": "card.create", "deckId": ")" + deck + R"(", "front": "x", "back": "y", "images": 5})")
                .substr(0, 26),
            R"({"status":200,"body":{"ok")");

  auto card = row("flashcards", c0);
  ASSERT_TRUE(card);
  // For this first card the number is its due stamp times 1000: 1718000000000 becomes
  // 1718000000000000.
  EXPECT_EQ(card->at("fsrsCardId"), 1'718'000'000'000'000 + 0);
  EXPECT_EQ(card->at("due"), 1'718'000'000'000);
  const std::int64_t stored_at = card->at("updatedAt").as_int64();

  // An edit based on the stored stamp wins once; the same edit again is stale.
  now_ += 400;
  // Built once and sent twice, so the second sending carries a base stamp that the first has
  // already outdated.
  const std::string update = R"({"op": "card.update", "id": ")" + c0 + R"(", "front": "Q0'", "back": "A0",
      "baseUpdatedAt": )" + std::to_string(stored_at) + "}";
  EXPECT_EQ(op(update).status, 200);
  // The clock moved by only 400, yet the stamp rises by 1000 over the stored one. Had it stayed
  // the same, the repeated edit would still match its base and win again.
  EXPECT_EQ(row("flashcards", c0)->at("updatedAt"), stored_at + 1000);
  EXPECT_EQ(op_text(update), R"({"status":409,"body":{"error":"changed"}})");

  const json::value s = screen(R"({"shelf": "decks", "sel": ")" + deck + R"("})");
  ASSERT_EQ(s.at("index").at("decks").as_array().size(), 1u);
  const json::value& item = s.at("index").at("decks").at(0);
  EXPECT_EQ(item.at("title"), "Beta blockers");
  EXPECT_EQ(item.at("subjectName"), "General");
  EXPECT_TRUE(item.at("subjectId").is_null());
  EXPECT_EQ(item.at("folderId"), json::value(folder));
  // The two numbered cards and the one with the unknown member. The blank card was refused and
  // left no row behind.
  EXPECT_EQ(item.at("cardCount"), 3);
  EXPECT_EQ(json::write_json(item.at("mastery")), R"({"new":3,"learning":0,"almost":0,"mastered":0})");
  EXPECT_EQ(item.at("due"), 3);
  EXPECT_EQ(s.at("index").at("folders").at(0).at("name"), "Cardio drugs");
  const json::value& detail = s.at("deck");
  ASSERT_TRUE(detail.is_object());
  ASSERT_EQ(detail.at("cards").as_array().size(), 3u);
  EXPECT_EQ(detail.at("cards").at(0).at("front"), "Q0'");
  EXPECT_EQ(detail.at("cards").at(1).at("front"), "");
  EXPECT_FALSE(detail.at("publishedCurrent").as_bool());
  // The shelf decides which kind the selection is looked up in: a deck's id on the tests shelf
  // selects nothing.
  EXPECT_TRUE(screen(R"({"shelf": "tests", "sel": ")" + deck + R"("})").at("test").is_null());

  EXPECT_EQ(op_text(R"({"op": "card.delete", "id": ")" + c1 + R"("})"), R"({"status":200,"body":{"ok":true}})");
  EXPECT_EQ(op_text(R"({"op": "card.delete", "id": ")" + c1 + R"("})"), R"({"status":404,"body":{"error":"not_found"}})");
  // The repeated id is folded into one, so the second mention does not turn the reply into a 404.
  EXPECT_EQ(op_text(R"({"op": "item.delete", "kind": "deck", "ids": [")" + deck + R"(", ")" + deck + R"("]})"),
            R"({"status":200,"body":{"ok":true}})");
  // This card was never deleted by itself. It cannot be edited any more because its deck is gone.
  EXPECT_EQ(op_text(R"({"op": "card.update", "id": ")" + c0 + R"(", "front": "z"})"),
            R"({"status":404,"body":{"error":"not_found"}})");
  EXPECT_TRUE(listed(screen(), "decks").empty());
}

// Each operation writes the member it names, and refuses what its rules refuse.
TEST_F(LibraryRoutes, OperationsWriteWhatTheyName) {
  put_row("flashcardDecks", deck_row("d", "Deck"));
  EXPECT_EQ(op(R"({"op": "item.rename", "kind": "deck", "id": "d", "title": "  New \t name "})").status, 200);
  EXPECT_EQ(row("flashcardDecks", "d")->at("title"), "New name");

  const std::string tests = created(R"({"op": "folder.create", "kind": "test", "name": "Tests"})");
  // A parent of the other kind is treated like a missing one: a deck folder cannot be created
  // inside a test folder.
  EXPECT_EQ(op_text(R"({"op": "folder.create", "kind": "deck", "name": "D", "parentId": ")" + tests + R"("})"),
            R"({"status":404,"body":{"error":"not_found"}})");
  EXPECT_EQ(op(R"({"op": "folder.rename", "id": ")" + tests + R"(", "name": " Renamed   folder "})").status, 200);
  EXPECT_EQ(row("libraryFolders", tests)->at("name"), "Renamed folder");

  const std::string mock = created(R"({"op": "test.create", "title": "M", "subjectName": "S", "testType": "mock_exam"})");
  EXPECT_EQ(row("aiQuizzes", mock)->at("testType"), "mock_exam");
  EXPECT_EQ(row("aiQuizzes", mock)->at("isNew"), json::value(false));
  // A picture must be in the test's store before a question names it; nothing is written.
  const std::string unknown_picture = R"({"op": "test.questions", "id": ")" + mock + R"(", "version": ")" +
                                      cards::questions_version("[]") + R"(", "labelStyle": "letter", "items": [
      {"type": "single", "stem": "S", "stemImage": ")" + mock + R"(/a1.png", "options": [
      {"text": "a", "isCorrect": true}, {"text": "b", "isCorrect": false}]}]})";
  // The version sent is the right one for an empty test, so the refusal can come only from the
  // picture and not from a stale version.
  EXPECT_EQ(op_text(unknown_picture), R"({"status":400,"body":{"error":"invalid","reason":"unknown_image"}})");
  EXPECT_EQ(row("aiQuizzes", mock)->at("questionsJson"), "[]");

  const std::string card = created(R"({"op": "card.create", "deckId": "d", "front": "q"})");
  EXPECT_EQ(row("flashcards", card)->at("step"), 0);
  // The path is found in plain text as well, without an image tag around it, and it must name a
  // picture that is known for the deck.
  EXPECT_EQ(op_text(R"({"op": "card.update", "id": ")" + card + R"(", "front": "see d/unknown.png"})"),
            R"({"status":400,"body":{"error":"invalid","reason":"unknown_image"}})");
  EXPECT_EQ(row("flashcards", card)->at("front"), "q");
  // A card with no stored updatedAt cannot match the client's.
  put_row("flashcards", card_row("c-unstamped", "d", 9, R"({"updatedAt": null})"));
  // A missing stamp counts as changed and not as a match, so the edit is refused and not written
  // over a state the client never saw.
  EXPECT_EQ(op_text(R"({"op": "card.update", "id": "c-unstamped", "front": "x", "baseUpdatedAt": 1000})"),
            R"({"status":409,"body":{"error":"changed"}})");
}

// The library screen: tests and decks newest first (equal times in id order), the installed
// exams with their subjects in display order, the active exam, and deck figures counted to the
// end of the study day, in the list and in the selected deck's detail.
TEST_F(LibraryRoutes, ScreenOrderExamsAndTheStudyDay) {
  // Puts rows into tables for which put_row has no use. Its ASSERT is allowed because the lambda
  // returns nothing.
  auto sql = [&](std::string_view text) {
    auto done = job([&](store::Connection& c) { return c.exec(text); });
    ASSERT_TRUE(done);
  };
  // The subjects go in as Beta, Alpha, Zed. Zed has display order 0 and comes first; the other two
  // share order 1 and must come out as Alpha, Beta, so neither the order of insertion nor the
  // numbers alone explain the result.
  sql("INSERT INTO exams(id, code, name, short_name, display_order, is_active) VALUES ('e1', 'EX1', 'Exam One', 'E1', 0, 1);"
      "INSERT INTO bundles_imported(exam_code, version) VALUES ('EX1', 3);"
      "INSERT INTO subjects(id, exam_id, name, display_order, is_active) VALUES ('s2', 'e1', 'Beta', 1, 1), "
      "('s1', 'e1', 'Alpha', 1, 1), ('s3', 'e1', 'Zed', 0, 1);");
  std::vector<json::object> tests;
  // The third value is pasted in as raw JSON. It can therefore be a text holding a list, a text
  // that is no JSON, as for tj, or no text at all, as for tn, which gets the number 5.
  for (const auto& [id, created_at, questions] : std::vector<std::tuple<std::string, int, std::string>>{
           {"tb", 100, R"("[]")"}, {"ta", 100, R"("[]")"}, {"tc", 200, R"("[]")"}, {"tn", 50, "5"},
           {"tj", 40, R"("not json")"}}) {
    tests.push_back(parse(R"({"id": ")" + id + R"(", "title": "T", "createdAt": )" + std::to_string(created_at) +
                          R"(, "questionsJson": )" + questions + "}")
                        .as_object());
  }
  put_many("aiQuizzes", tests);
  put_row("flashcardDecks", deck_row("d", "Deck"));
  // The shared tail of two card rows. It closes the object they open, so it has to come last in
  // each.
  const std::string reviewed = R"(, "firstReviewedAt": 1, "lastReview": 1, "stability": 5})";
  // One card never reviewed, one in state 2 due in an hour and one in state 1 due in five minutes.
  // Their due times differ so that the count has to treat the states differently.
  put_many("flashcards",
           {card_row("c-new", "d", 0),
            card_row("c-review", "d", 1, R"({"state": 2, "due": )" + std::to_string(now_ + 3'600'000) + reviewed),
            card_row("c-learning", "d", 2, R"({"state": 1, "due": )" + std::to_string(now_ + 300'000) + reviewed)});

  const json::value s = screen(R"({"shelf": "decks", "sel": "d"})");
  // Creation times 200, 100, 100, 50 and 40. The tie at 100 goes to ta although tb was written
  // first.
  EXPECT_EQ(listed(s, "tests"), (std::vector<std::string>{"tc", "ta", "tb", "tn", "tj"}));
  std::vector<std::string> points;
  for (const auto& t : s.at("index").at("tests").as_array()) points.push_back(json::write_json(t.at("pointsPossible")));
  // In the order of the list above. A text that does not parse counts as no questions and gives 0,
  // while a value that is no text gives null; neither keeps the test out of the list.
  EXPECT_EQ(points, (std::vector<std::string>{"0", "0", "0", "null", "0"}));
  EXPECT_EQ(json::write_json(s.at("index").at("exams")),
            R"([{"id":"e1","code":"EX1","name":"Exam One","subjects":[{"id":"s3","name":"Zed"},{"id":"s1","name":"Alpha"},)"
            R"({"id":"s2","name":"Beta"}]}])");
  EXPECT_EQ(s.at("examId"), "e1");
  EXPECT_EQ(s.at("index").at("decks").at(0).at("due"), 2);  // new, and review later today
  // The list and the detail must give the same figure. The learning card is left out of both,
  // although it falls due before the review card.
  EXPECT_EQ(s.at("deck").at("deck").at("due"), 2);
  EXPECT_EQ(json::write_json(s.at("deck").at("deck").at("mastery")), R"({"new":1,"learning":1,"almost":1,"mastered":0})");
}

// Decks come newest first whatever order their ids or their rows have; decks made in the same
// millisecond come in id order.
TEST_F(LibraryRoutes, DecksNewestFirstAndEqualTimesById) {
  const std::int64_t t = 1'714'550'400'000;
  std::vector<json::object> decks;
  // Offsets of two hours, one minute, none and one day from t. The number in each id gives its age
  // rank, while the first letters and the order of the rows both disagree with it, so sorting by
  // either would fail.
  for (const auto& [id, created_at] : std::vector<std::pair<std::string, std::int64_t>>{
           {"d-made-3", t + 7'200'000}, {"a-made-2", t + 60'000}, {"e-made-1", t}, {"c-made-4", t + 86'400'000},
           {"b-made-3", t + 7'200'000}}) {
    decks.push_back(deck_row(id, "Deck", std::nullopt, R"({"createdAt": )" + std::to_string(created_at) + "}"));
  }
  put_many("flashcardDecks", decks);
  // Both decks made at t plus two hours have rank 3; b comes before d though its row was written
  // last.
  EXPECT_EQ(listed(screen(R"({"shelf": "decks"})"), "decks"),
            (std::vector<std::string>{"c-made-4", "b-made-3", "d-made-3", "a-made-2", "e-made-1"}));
}

// Each list holds the 5000 newest items; of equally old ones the largest ids are left out.
TEST_F(LibraryRoutes, ListsHoldFiveThousandItems) {
  std::vector<json::object> decks;
  // Runs to 5000 inclusive, which makes 5001 decks with equal creation times: one more than the
  // list holds, with only the id left to decide.
  for (int i = 0; i <= 5000; ++i) {
    char id[8];
    // Four padded digits make text order agree with number order; without them d10 would sort
    // before d2. The longest id, d5000, needs six bytes with its terminator.
    std::snprintf(id, sizeof id, "d%04d", i);
    decks.push_back(deck_row(id, "Deck", std::nullopt, R"({"createdAt": 7})"));
  }
  put_many("flashcardDecks", decks);
  const std::vector<std::string> ids = listed(screen(), "decks");
  ASSERT_EQ(ids.size(), 5000u);
  EXPECT_EQ(ids.front(), "d0000");
  // The one deck left out is d5000, the largest id.
  EXPECT_EQ(ids.back(), "d4999");
}

TEST_F(LibraryRoutes, DeckFullAtTwoThousandCardRows) {
  put_row("flashcardDecks", deck_row("d", "Full"));
  std::vector<json::object> cards;
  // Places 0 to 1998, with the 999 odd ones marked as deleted.
  for (int i = 0; i < 1999; ++i) {
    // Deleted rows count toward the limit and toward the next sortOrder.
    cards.push_back(card_row("d-c" + std::to_string(i), "d", i, i % 2 ? R"({"deletedAt": 1000})" : ""));
  }
  put_many("flashcards", cards);
  // The 2000th row still fits. Its place is 1999, one after the highest there is.
  const std::string last = created(R"({"op": "card.create", "deckId": "d", "front": "one more"})");
  EXPECT_TRUE(last.starts_with("d-c1999-")) << last;
  // Only 1001 cards are live at this point, 1000 of the first batch and the new one. The refusal
  // shows that rows are counted and not live cards.
  EXPECT_EQ(op_text(R"({"op": "card.create", "deckId": "d", "front": "too many"})"),
            R"({"status":400,"body":{"error":"invalid","reason":"deck_full"}})");
}

TEST_F(LibraryRoutes, CardsOfLongDeckIdsCanBeGraded) {
  const std::string deck(100, 'D');
  put_row("flashcardDecks", deck_row(deck, "Long"));
  const std::string card = created(R"({"op": "card.create", "deckId": ")" + deck + R"(", "front": "q", "back": "a"})");
  // Makes sure the case tests what it should: a deck id of 100 characters plus the card's own part
  // is longer than a library id may be.
  ASSERT_GT(card.size(), 100u);
  // Grading must take the longer id too, or a card made by one route could not be used by the
  // other.
  RouteReply graded = route("/api/vexa/flashcards/grade", R"({"id": ")" + card + R"(", "rating": 3})");
  EXPECT_EQ(graded.status, 200);
  EXPECT_EQ(graded.body.at("kind"), "ok");
  // A card id may have up to 200 characters, and this is one more.
  EXPECT_EQ(op_text(R"({"op": "card.delete", "id": ")" + std::string(201, 'c') + R"("})"),
            R"({"status":400,"body":{"error":"invalid_body"}})");
}

TEST_F(LibraryRoutes, ImpossibleExamDateDoesNotCapDueTimes) {
  // The date has the right form, but February never has 30 days. It must count as no exam date.
  put("userSettings", "1", R"({"row": {"targetExamDate": "2026-02-30"}})");
  put_row("flashcardDecks", deck_row("d", "Deck"));
  put_row("flashcards", card_row("c", "d", 0));
  RouteReply graded = route("/api/vexa/flashcards/grade", R"({"id": "c", "rating": 4})");
  ASSERT_EQ(graded.status, 200);
  // In FSRS the rating 4 is the easiest answer, so the card has to move into the future and must
  // not be held back by the unusable date.
  EXPECT_GT(graded.body.at("due").as_int64(), now_);
}

TEST_F(LibraryRoutes, StampsAndCountsSaturate) {
  // The largest 64-bit number, the same as the 9223372036854775807 written in the rows. Adding to
  // it would overflow, which is undefined for signed numbers in C++.
  constexpr std::int64_t kMax = INT64_MAX;
  put_row("flashcardDecks", deck_row("d", "Deck", std::nullopt, R"({"updatedAt": 9223372036854775807})"));
  put_row("flashcards", card_row("top", "d", kMax));
  // The next place would be one past the maximum. It stays there instead, so the new card shares
  // its sortOrder with the card "top" and does not wrap round to the front.
  const std::string card = created(R"({"op": "card.create", "deckId": "d", "front": "q"})");
  EXPECT_EQ(row("flashcards", card)->at("sortOrder"), kMax);
  EXPECT_EQ(row("flashcards", card)->at("fsrsCardId"), kMax);
  EXPECT_EQ(op(R"({"op": "item.rename", "kind": "deck", "id": "d", "title": "Renamed"})").status, 200);
  // An edit normally raises the stamp above the stored one. With no room left it stays at the top,
  // and the rename still succeeds.
  EXPECT_EQ(row("flashcardDecks", "d")->at("updatedAt"), kMax);

  put_row("aiQuizzes", parse(R"({"id": "t", "title": "T", "attemptCount": 9223372036854775807, "questionsJson": "[]",
                                  "updatedAt": 1000})").as_object());
  const std::string version = cards::questions_version("[]");
  // An empty list of picks fits a test without questions, so this is a complete attempt and would
  // raise the count.
  RouteReply done = route("/api/vexa/library/test-finish", R"({"id": "t", "version": ")" + version + R"(", "picks": []})");
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(done.body.at("attemptCount"), kMax);
}

// A test of three questions: a single with option 1 correct, a sata with 0 and 2, a select_n of
// 2 with 1 and 3.
constexpr std::string_view kThreeQuestions = R"([
  {"type": "single", "stem": "S1", "options": [{"text": "a", "isCorrect": false}, {"text": "b", "isCorrect": true},
     {"text": "c", "isCorrect": false}, {"text": "d", "isCorrect": false}]},
  {"type": "sata", "stem": "S2", "explanation": null, "options": [{"text": "a", "isCorrect": true},
     {"text": "b", "isCorrect": false}, {"text": "c", "isCorrect": true}, {"text": "d", "isCorrect": false}]},
  {"type": "select_n", "stem": "S3", "selectN": 2, "options": [{"text": "a", "isCorrect": false},
     {"text": "b", "isCorrect": true}, {"text": "c", "isCorrect": false}, {"text": "d", "isCorrect": true}]}])";

// Follows one test from creation to deletion. Each change of the questions yields a new version,
// and later calls must send the version that is current at that moment, so the steps depend on
// their order.
TEST_F(LibraryRoutes, OwnTestWrittenTakenAndScored) {
  const std::string id = created(R"({"op": "test.create", "title": "Mock one", "subjectName": "Pharma"})");
  RouteReply fresh = route("local/library/test", R"({"id": ")" + id + R"("})");
  ASSERT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body.at("passingPercent"), 70);
  const std::string empty_version(fresh.body.at("detail").at("version").as_string());
  // A new test stores its questions as the text "[]", and the version is derived from that text.
  // Several tests use this to name the version without reading it first.
  EXPECT_EQ(empty_version, cards::questions_version("[]"));

  const std::string questions = R"({"op": "test.questions", "id": ")" + id + R"(", "version": ")" + empty_version +
                                R"(", "labelStyle": "number", "items": )" + std::string(kThreeQuestions) + "}";
  EXPECT_EQ(op_text(questions), R"({"status":200,"body":{"ok":true,"id":")" + id + R"("}})");
  // The first sending changed the questions and with them the version, so the same body now names
  // an old one. This is what keeps two editors from overwriting each other.
  EXPECT_EQ(op_text(questions), R"({"status":409,"body":{"error":"changed"}})");

  const json::value detail = route("local/library/test", R"({"id": ")" + id + R"("})").body.at("detail");
  EXPECT_EQ(detail.at("labelStyle"), "number");
  EXPECT_EQ(detail.at("test").at("questionCount"), 3);
  // One point for the single, two for the two correct options of the sata and two for the N of the
  // select_n.
  EXPECT_EQ(detail.at("test").at("pointsPossible"), 5);
  // A single-answer question is stored without a "type" key.
  EXPECT_EQ(json::write_json(detail.at("items").at(0)),
            R"({"stem":"S1","explanation":"","options":[{"text":"a","is_correct":false},{"text":"b","is_correct":true},)"
            R"({"text":"c","is_correct":false},{"text":"d","is_correct":false}],"label_style":"number"})");
  // The other types keep their "type" key, and this one also its N. The incoming names isCorrect
  // and selectN are stored as is_correct and select_n, and the missing explanation becomes an
  // empty text.
  EXPECT_EQ(json::write_json(detail.at("items").at(2)),
            R"({"stem":"S3","explanation":"","options":[{"text":"a","is_correct":false},{"text":"b","is_correct":true},)"
            R"({"text":"c","is_correct":false},{"text":"d","is_correct":true}],"type":"select_n","select_n":2,)"
            R"("label_style":"number"})");
  const std::string version(detail.at("version").as_string());

  // The picks are raw JSON, so the malformed lists below can go through the same helper.
  auto finish = [&](std::string_view picks, std::string_view v) {
    return route_text("/api/vexa/library/test-finish",
                      R"({"id": ")" + id + R"(", "version": ")" + std::string(v) + R"(", "picks": )" + std::string(picks) + "}");
  };
  // The first question earns its 1. In the second, picks 0 and 2 are right and 3 is wrong, which
  // leaves 2 - 1 = 1 of 2. In the third, one of two is found, again 1. Only the first has full
  // marks, so correct is 1, while bestCorrect keeps the 3 points earned.
  EXPECT_EQ(finish("[[1], [0, 2, 3], [1]]", version),
            R"({"status":200,"body":{"kind":"ok","earned":3,"possible":5,"correct":1,"answered":3,"perQuestion":[)"
            R"({"earned":1,"possible":1,"fullMarks":true},{"earned":1,"possible":2,"fullMarks":false},)"
            R"({"earned":1,"possible":2,"fullMarks":false}],"attemptCount":1,"bestCorrect":3}})");
  // A worse attempt keeps the best; repeated picks count once; picks past the options are ignored.
  EXPECT_TRUE(finish("[[1, 1, 1], [7], null]", version)
                  .starts_with(R"({"status":200,"body":{"kind":"ok","earned":1,"possible":5,"correct":1,"answered":1,)"));
  EXPECT_EQ(row("aiQuizzes", id)->at("attemptCount"), 2);
  EXPECT_EQ(row("aiQuizzes", id)->at("bestCorrect"), 3);

  std::string upper = version;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string changed = R"({"status":409,"body":{"error":"changed"}})";
  const std::string invalid = R"({"status":400,"body":{"error":"invalid_body"}})";
  // The capitals pass the shape check but are compared exactly with the stored version, so this is
  // a mismatch with 409 and not a bad body.
  EXPECT_EQ(finish("[[1], [0], [1]]", upper), changed);
  // Four entries for three questions cannot belong to this list, which is reported like a changed
  // version.
  EXPECT_EQ(finish("[[1], [0], [1], null]", version), changed);
  std::string many = "[null";
  // With the one already there this makes 301 entries. That is past the limit of any body, so it
  // answers 400 where four entries gave 409.
  for (int i = 0; i < 300; ++i) many += ",null";
  EXPECT_EQ(finish(many + "]", version), invalid);
  for (const char* bad : {"[[10], [], []]", "[[-1], [], []]", "[[0,1,2,3,4,5,6,7,8,9,0], [], []]", R"([["1"], [], []])",
                          "[[1.5], [], []]"}) {
    EXPECT_EQ(finish(bad, version), invalid) << bad;
  }
  // Still the two accepted attempts: none of the refused ones was counted.
  EXPECT_EQ(row("aiQuizzes", id)->at("attemptCount"), 2);

  // A refused question names its number and rule; nothing is written.
  const std::string bad_second = R"({"op": "test.questions", "id": ")" + id + R"(", "version": ")" + version +
                                 R"(", "labelStyle": "letter", "items": [{"type": "single", "stem": "ok", "options": [
      {"text": "a", "isCorrect": true}, {"text": "b", "isCorrect": false}]}, {"type": "select_n", "stem": "x",
      "selectN": 4, "options": [{"text": "a", "isCorrect": true}, {"text": "b", "isCorrect": true},
      {"text": "c", "isCorrect": false}, {"text": "d", "isCorrect": false}]}]})";
  // Questions are numbered from 1, so the second item is "Question 2". With four options N may be
  // at most 3. The version sent is current, which leaves this rule as the only ground for refusal.
  EXPECT_EQ(op_text(bad_second),
            R"({"status":400,"body":{"error":"invalid","reason":"Question 2: N must be between 1 and 3."}})");

  // New questions reset the statistics, and an attempt on the old list is refused.
  const std::string replace = R"({"op": "test.questions", "id": ")" + id + R"(", "version": ")" + version +
                              R"(", "labelStyle": "letter", "items": []})";
  EXPECT_EQ(op(replace).status, 200);
  EXPECT_EQ(row("aiQuizzes", id)->at("attemptCount"), 0);
  // The old best belonged to other questions, so it becomes null, meaning no attempt yet, and not
  // 0.
  EXPECT_TRUE(row("aiQuizzes", id)->at("bestCorrect").is_null());
  EXPECT_EQ(finish("[[1], [0], [1]]", version), changed);
  EXPECT_EQ(op(R"({"op": "item.delete", "kind": "test", "ids": [")" + id + R"("]})").status, 200);
  // The version is the right one for the emptied test, so the 404 comes from the deletion alone.
  EXPECT_EQ(finish("[]", cards::questions_version("[]")), R"({"status":404,"body":{"error":"not_found"}})");
}

TEST_F(LibraryRoutes, BestScoresAndSelectNWorth) {
  // A synced select_n item whose N is 0 is worth one point: totals never go negative.
  const std::string items =
      R"([{"stem":"s","options":[{"text":"a","is_correct":true},{"text":"b","is_correct":false}],"type":"select_n","select_n":-3}])";
  json::object test = parse(R"({"id": "t", "title": "T", "updatedAt": 1000, "bestCorrect": 5.0})").as_object();
  // Set after parsing, so the quotes inside the question text need no second round of escaping.
  test["questionsJson"] = items;
  put_row("aiQuizzes", test);
  EXPECT_EQ(screen().at("index").at("tests").at(0).at("pointsPossible"), 1);
  // Derived from exactly the text that was stored; the same questions with different spacing would
  // be another text.
  const std::string version = cards::questions_version(items);
  const std::string body = R"({"id": "t", "version": ")" + version + R"(", "picks": [[1]]})";
  RouteReply r = route("/api/vexa/library/test-finish", body);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.at("possible"), 1);
  EXPECT_EQ(r.body.at("earned"), 0);
  // The attempt earned 0 and still became the best, because the stored 5.0 is a floating-point
  // number and is not taken for a whole score.
  EXPECT_EQ(r.body.at("bestCorrect"), 0);  // a stored 5.0 is no score
  r = route("/api/vexa/library/test-finish", R"({"id": "t", "version": ")" + version + R"(", "picks": [[0]]})");
  EXPECT_EQ(r.body.at("earned"), 1);
  EXPECT_EQ(r.body.at("bestCorrect"), 1);
  r = route("/api/vexa/library/test-finish", R"({"id": "t", "version": ")" + version + R"(", "picks": [null]})");
  // An unanswered attempt adds to the count, now 3, but cannot lower the best.
  EXPECT_EQ(r.body.at("bestCorrect"), 1);
  EXPECT_EQ(r.body.at("attemptCount"), 3);

  // A synced item without any correct option: option 0 counts as the correct one.
  const std::string none_marked = R"([{"stem":"s","options":[{"text":"a","is_correct":false},{"text":"b"}]}])";
  json::object unmarked = parse(R"({"id": "u", "title": "U", "updatedAt": 1000})").as_object();
  unmarked["questionsJson"] = none_marked;
  put_row("aiQuizzes", unmarked);
  const std::string unmarked_version = cards::questions_version(none_marked);
  EXPECT_EQ(route_text("/api/vexa/library/test-finish", R"({"id": "u", "version": ")" + unmarked_version + R"(", "picks": [[0]]})"),
            R"({"status":200,"body":{"kind":"ok","earned":1,"possible":1,"correct":1,"answered":1,)"
            R"("perQuestion":[{"earned":1,"possible":1,"fullMarks":true}],"attemptCount":1,"bestCorrect":1}})");
}

// One folder deletion: the rows to store, the folder to delete, and what must be reported and
// left. The name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
struct FolderCase {
  const char* name;
  std::vector<json::object> folders;
  std::vector<json::object> decks;
  std::vector<json::object> tests;
  // Applies to each deck, also to those that stay. With 20 here and two of three decks deleted,
  // the reply must say 40.
  int cards_per_deck;
  const char* deleted;  // the folder deleted
  // The exact JSON of the "deleted" member, with its members in this order.
  const char* reply;
  std::vector<std::string> folders_left, decks_left, tests_left;
};

// A test outside any folder gets an explicit null and not a missing member.
json::object test_row(std::string id, std::optional<std::string> folder) {
  json::object t = parse(R"({"title": "T", "questionsJson": "[]", "updatedAt": 1000})").as_object();
  t["id"] = id;
  t["folderId"] = folder ? json::value(*folder) : json::value(nullptr);
  return t;
}

// In the first case deleting A takes its subfolder B along, so d1 and d2 go and d3, which is in no
// folder, stays. In the two loop cases B has the later stamp, 7 against 5, and loses its parent. A
// then lies under B, and deleting B takes both.
std::vector<FolderCase> folder_cases() {
  return {
      {"SubfolderDecksAndCards",
       {folder_row("A", "A", std::nullopt), folder_row("B", "B", "A")},
       {deck_row("d1", "d1", "A"), deck_row("d2", "d2", "B"), deck_row("d3", "d3")},
       {},
       20,
       "A",
       R"({"folders":2,"decks":2,"tests":0,"cards":40})",
       {},
       {"d3"},
       {}},
      // A test folder filed under the deck folder by another device goes with it.
      {"CrossKindChild",
       {folder_row("A", "A", std::nullopt), folder_row("T", "T", "A", "test", R"({"updatedAt": 99999999999999})")},
       {deck_row("d1", "d1", "A")},
       {test_row("t1", "T"), test_row("t2", std::nullopt)},
       3,
       "A",
       R"({"folders":2,"decks":1,"tests":1,"cards":3})",
       {},
       {},
       {"t2"}},
      // Folders that name each other: the one keeping its parent goes with the other...
      {"LoopKeepsOneParent",
       {folder_row("A", "A", "B", "deck", R"({"updatedAt": 5})"), folder_row("B", "B", "A", "deck", R"({"updatedAt": 7})")},
       {deck_row("dA", "dA", "A"), deck_row("dB", "dB", "B")},
       {},
       1,
       "B",
       R"({"folders":2,"decks":2,"tests":0,"cards":2})",
       {},
       {},
       {}},
      // ...and so does deleting the other: its new stamp makes it the member that loses its parent.
      {"LoopOtherMember",
       {folder_row("A", "A", "B", "deck", R"({"updatedAt": 5})"), folder_row("B", "B", "A", "deck", R"({"updatedAt": 7})")},
       {deck_row("dA", "dA", "A"), deck_row("dB", "dB", "B")},
       {},
       1,
       "A",
       R"({"folders":2,"decks":2,"tests":0,"cards":2})",
       {},
       {},
       {}},
      // A subfolder already deleted and dead is not counted again.
      {"DeadSubfolder",
       {folder_row("A", "A", std::nullopt), folder_row("B", "B", "A", "deck", R"({"deletedAt": 2000, "updatedAt": 2000})")},
       {deck_row("d1", "d1", "A")},
       {},
       0,
       "A",
       R"({"folders":1,"decks":1,"tests":0,"cards":0})",
       {},
       {},
       {}},
  };
}

// Adds the table's parameter to the helpers of the library tests.
class FolderDeletion : public LibraryRoutes, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderDeletion, CountsWhatReallyGoes) {
  const FolderCase& c = GetParam();
  put_many("libraryFolders", c.folders);
  put_many("flashcardDecks", c.decks);
  put_many("aiQuizzes", c.tests);
  std::vector<json::object> cards;
  for (const json::object& d : c.decks) {
    const std::string deck(d.at("id").as_string());
    for (int i = 0; i < c.cards_per_deck; ++i) {
      // The stamp is far above the 1000 used for the test rows, so that the deletion has a late
      // change among its contents to outdo.
      cards.push_back(card_row(deck + "-c" + std::to_string(i), deck, i, R"({"updatedAt": 99999999999})"));
    }
  }
  put_many("flashcards", cards);
  RouteReply r = op(R"({"op": "folder.delete", "id": ")" + std::string(c.deleted) + R"("})");
  ASSERT_EQ(r.status, 200) << json::write_json(r.body);
  // The figures in the reply are compared first. The screen read below must then agree with them,
  // since it works out by itself which rows are still live.
  EXPECT_EQ(json::write_json(r.body.at("deleted")), c.reply);
  // Only the folder row was written, with a stamp after everything inside it.
  EXPECT_GT(row("libraryFolders", c.deleted)->at("deletedAt").as_int64(), 99999999999);
  const json::value s = screen();
  std::vector<std::string> folders;
  for (const auto& f : s.at("index").at("folders").as_array()) folders.emplace_back(f.at("id").as_string());
  EXPECT_EQ(folders, c.folders_left);
  EXPECT_EQ(listed(s, "decks"), c.decks_left);
  EXPECT_EQ(listed(s, "tests"), c.tests_left);
  // Deleting again finds nothing, so a repeated request cannot report the same contents as deleted
  // twice.
  EXPECT_EQ(op_text(R"({"op": "folder.delete", "id": ")" + std::string(c.deleted) + R"("})"),
            R"({"status":404,"body":{"error":"not_found"}})");
}

// The function at the end names each test after its case, so a failure reads
// SubfolderDecksAndCards and not just an index.
INSTANTIATE_TEST_SUITE_P(Cases, FolderDeletion, ::testing::ValuesIn(folder_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryRoutes, FolderMovesRefuseCycles) {
  const std::string a = created(R"({"op": "folder.create", "kind": "test", "name": "A"})");
  const std::string b = created(R"({"op": "folder.create", "kind": "test", "name": "B", "parentId": ")" + a + R"("})");
  const std::string d = created(R"({"op": "folder.create", "kind": "deck", "name": "D"})");
  const std::string cycle = R"({"status":400,"body":{"error":"invalid","reason":"cycle"}})";
  // The folder b lies inside a, so putting a into b would cut both off from the top level.
  EXPECT_EQ(op_text(R"({"op": "folder.move", "id": ")" + a + R"(", "parentId": ")" + b + R"("})"), cycle);
  EXPECT_EQ(op_text(R"({"op": "folder.move", "id": ")" + a + R"(", "parentId": ")" + a + R"("})"), cycle);
  // The folder d holds decks, and as a parent for a test folder it counts as missing. This is not
  // reported as a cycle.
  EXPECT_EQ(op_text(R"({"op": "folder.move", "id": ")" + a + R"(", "parentId": ")" + d + R"("})"),
            R"({"status":404,"body":{"error":"not_found"}})");
  // Null is the way to the top level. It must be stored as null, so the member stays in the row.
  EXPECT_EQ(op(R"({"op": "folder.move", "id": ")" + b + R"(", "parentId": null})").status, 200);
  EXPECT_TRUE(row("libraryFolders", b)->at("parentId").is_null());
  EXPECT_EQ(op_text(R"({"op": "nope"})"), R"({"status":400,"body":{"error":"invalid_body"}})");
  EXPECT_EQ(op_text(R"({"op": "folder.rename", "id": ")" + a + R"(", "name": "   "})"),
            R"({"status":400,"body":{"error":"invalid_body"}})");
}

TEST(LibraryImages, SniffedTypes) {
  // The texts with zero bytes are given with their length, since a plain literal would end at the
  // first zero, just after RIFF. A bare header is not enough for any type: 12 bytes of WEBP, 3 of
  // JPEG and 8 of PNG are all refused, while a little more is accepted.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {std::string("RIFF\0\0\0\0WEBPVP8", 15), "webp"},
      {std::string("RIFF\0\0\0\0WAVE\x89PNG", 16), std::nullopt},  // RIFF decides, later bytes do not
      {std::string("RIFF\0\0\0\0WEBP", 12), std::nullopt},
      {"\xFF\xD8\xFF\xE0", "jpg"},
      {"\xFF\xD8\xFE\xE0", std::nullopt},  // all three leading bytes count
      {"\xFF\xD8\xFF", std::nullopt},
      {png_of(9), "png"},
      {png_of(8), std::nullopt},
      {"GIF89a\x01\x00\x01", std::nullopt},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(sniff_image_type(bytes), want) << bytes.size();
  EXPECT_EQ(base::base64_decode("YQ=="), "a");
  // The letter R stands for 17, binary 010001. Its last four bits belong to no byte and have to be
  // zero, as they are in Q.
  EXPECT_FALSE(base::base64_decode("YR=="));  // not canonical
  EXPECT_FALSE(base::base64_decode("YQ="));
  EXPECT_FALSE(base::base64_decode("Y Q=="));
  // Twenty bytes leave a rest of two, so the round trip also covers the ending with one padding
  // sign.
  EXPECT_EQ(base::base64_decode(base64(png_of(20))), png_of(20));
}

// Ids of up to 100 characters are library ids everywhere: the test runner and the picture
// upload take them too, and refuse what no library row can be named.
TEST_F(LibraryRoutes, LongIdsCanBeTakenAndGivenPictures) {
  const std::string id100(100, 't');
  const std::string id65(65, 'd');
  // A deck row serves as a test row here once it has questionsJson.
  json::object test = deck_row(id100, "Long");
  test["questionsJson"] = "[]";
  put_row("aiQuizzes", test);
  put_row("flashcardDecks", deck_row(id65, "Long deck"));
  auto body = [](std::string_view id) { return R"({"id": ")" + std::string(id) + R"("})"; };
  EXPECT_EQ(route("local/library/test", body(id100)).status, 200);
  // One character past the limit. These routes name the offending field, unlike the operations,
  // which answer invalid_body.
  EXPECT_EQ(route_text("local/library/test", body(std::string(101, 't'))),
            R"({"status":400,"body":{"error":"invalid_field","reason":"id"}})");
  EXPECT_EQ(route_text("local/library/test", body("a b")),
            R"({"status":400,"body":{"error":"invalid_field","reason":"id"}})");

  auto image = [&](std::string_view kind, std::string_view id) {
    return route("/api/vexa/library/image", R"({"kind": ")" + std::string(kind) + R"(", "id": ")" + std::string(id) +
                                                R"(", "data": ")" + base64(png_of(20)) + "\"}");
  };
  for (auto [kind, id] : {std::pair{"test", id100}, {"deck", id65}}) {
    SCOPED_TRACE(kind);
    RouteReply stored = image(kind, id);
    ASSERT_EQ(stored.status, 200) << json::write_json(stored.body);
    // The path starts with the whole id of its owner, however long it is.
    EXPECT_TRUE(stored.body.at("path").as_string().starts_with(id + "/"));
  }
  EXPECT_EQ(image("test", std::string(101, 't')).status, 400);
}

TEST_F(LibraryRoutes, PicturesAreSealedAndKnownToCards) {
  put_row("flashcardDecks", deck_row("d", "Deck"));
  // Exactly 3 MiB, 3 x 1024 x 1024 bytes: the largest picture accepted. One byte more is refused
  // just below.
  const std::string big = png_of(3'145'728);
  auto image = [&](std::string_view kind, std::string_view id, std::string_view data) {
    return route_text("/api/vexa/library/image", R"({"kind": ")" + std::string(kind) + R"(", "id": ")" + std::string(id) +
                                                       R"(", "data": ")" + std::string(data) + "\"}");
  };
  EXPECT_EQ(image("deck", "d", base64(png_of(3'145'729))), R"({"status":413,"body":{"error":"too_large"}})");
  // Empty data gets the same answer as data that is too large, so this status stands for a size
  // out of range at either end.
  EXPECT_EQ(image("deck", "d", ""), R"({"status":413,"body":{"error":"too_large"}})");
  // This decodes well but is none of the known types, hence 415. Text that is not base64 at all
  // gives 400 with the same error name.
  EXPECT_EQ(image("deck", "d", base64("GIF89a-------")), R"({"status":415,"body":{"error":"bad_image"}})");
  EXPECT_EQ(image("deck", "d", "!!!"), R"({"status":400,"body":{"error":"bad_image"}})");
  // The data is bad here too, yet the reply names the id. The id and the kind are therefore
  // checked before the data is decoded.
  EXPECT_EQ(image("deck", "d/x", "!!!"), R"({"status":400,"body":{"error":"invalid_field","reason":"id"}})");
  EXPECT_EQ(image("folder", "d", "!!!"), R"({"status":400,"body":{"error":"invalid_field","reason":"kind"}})");
  // There is a deck called d but no test of that name, and the kind decides where the owner is
  // looked for.
  EXPECT_EQ(image("test", "d", base64(png_of(20))), R"({"status":404,"body":{"error":"not_found"}})");
  // A read of the deck that fails is taken as no deck: nothing to give a picture to.
  ASSERT_TRUE(job([](store::Connection& c) { return c.exec("ALTER TABLE rows RENAME TO rows_away"); }));
  EXPECT_EQ(image("deck", "d", base64(png_of(20))), R"({"status":404,"body":{"error":"not_found"}})");
  // The table has to get its name back, as everything below reads and writes rows again.
  ASSERT_TRUE(job([](store::Connection& c) { return c.exec("ALTER TABLE rows_away RENAME TO rows"); }));

  RouteReply stored = route("/api/vexa/library/image", R"({"kind": "deck", "id": "d", "data": ")" + base64(big) + "\"}");
  ASSERT_EQ(stored.status, 200) << json::write_json(stored.body);
  const std::string path(stored.body.at("path").as_string());
  // The deck's id with its slash, a name of 36 characters, and the ending, which follows the
  // sniffed type.
  EXPECT_TRUE(path.starts_with("d/") && path.ends_with(".png") && path.size() == 2 + 36 + 4) << path;
  EXPECT_EQ(stored.body.at("sha256"), json::value(records::sha256_hex(big)));
  // The saved picture is known by its sha and size and is not waiting for a download.
  auto ref = job([&path](store::Connection& c) -> store::StoreResult<std::string> {
    // Joins the three columns into one text, so a single comparison covers them all.
    auto stmt = c.prepare("SELECT sha || ' ' || size || ' ' || pending FROM premium_file_refs WHERE store = ?1 AND path = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(std::string_view("deck"), std::string_view(path)); !b) return std::unexpected(b.error());
    if (auto step = stmt->step_row(); !step) return std::unexpected(step.error());
    auto text = stmt->column_text(0);
    if (!text) return std::unexpected(text.error());
    return std::string(*text);
  });
  ASSERT_TRUE(ref);
  // The size is that of the picture itself, 3145728, and not of the sealed file, which is larger.
  EXPECT_EQ(*ref, records::sha256_hex(big) + " 3145728 0");

  // Sealed on disk, readable with the account's key.
  std::ifstream file(pictures_dir() / "deck" / path, std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Sealing adds 35 bytes, of which the leading mark takes seven.
  EXPECT_EQ(on_disk.size(), big.size() + 35);
  // The length 7 is given so that the zero byte at the end belongs to the comparison.
  EXPECT_TRUE(on_disk.starts_with(std::string("VEXAV1\0", 7)));
  std::array<std::uint8_t, 32> db_key{};
  // Has to be the key the upload sealed with, or the picture cannot be opened again.
  db_key.fill(7);
  auto read = sync::read_picture(sync::picture_store_at(pictures_dir(), db_key), "deck", path);
  ASSERT_TRUE(read);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both pictures, 3 MiB each, on a
  // mismatch.
  EXPECT_TRUE(std::string(read->begin(), read->end()) == big);

  // The quotes around the path are escaped for JSON, so the card's text is an ordinary image tag.
  // The upload above has to come first, since a card may name only a picture that is known.
  const std::string with_picture = R"({"op": "card.create", "deckId": "d", "front": "<img src=\")" + path + R"(\">"})";
  EXPECT_EQ(op(with_picture).status, 200);
  EXPECT_EQ(op_text(R"({"op": "card.create", "deckId": "d", "front": "d/unknown.png"})"),
            R"({"status":400,"body":{"error":"invalid","reason":"unknown_image"}})");
  const json::value deck = screen(R"({"shelf": "decks", "sel": "d"})").at("deck");
  // The detail maps each path used in the cards to the address it is shown from, made of the
  // store's name and the path.
  EXPECT_EQ(deck.at("images").at(path), json::value("vexa-blob://localhost/deck/" + path));
}

}  // namespace
}  // namespace vexa::routes
