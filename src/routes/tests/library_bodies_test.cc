// Library request bodies: every refused body, and what an accepted one becomes.
#include "library_bodies.h"
#include "vexa/routes/testing/route_harness.h"

#include <gtest/gtest.h>

namespace vexa::routes {
namespace {

using testing::parse;

// A well-formed UUID. The subject tests send it with a name and expect it back unchanged, or
// dropped when the name is the general one.
constexpr const char* kSubject = "0f8fad5b-d9cb-469f-a165-70867728950e";
// 32 characters that are all hex digits, the accepted shape of a version. The refused cases depart
// from it in one way at a time: 31 or 33 digits, or the letter g, which is no hex digit.
const std::string kVersion(32, 'a');

// Builds text whose size differs by the way it is counted: emoji_side(60) is 60 code points, 120
// UTF-16 units and 240 bytes. A limit of 120 checked in bytes would refuse it, and one checked in
// code points would let emoji_side(60) + "t" through with its 121 units.
std::string emoji_side(int pairs) {
  std::string out;
  for (int i = 0; i < pairs; ++i) out += "\xF0\x9F\x92\x8A";  // two UTF-16 units each
  return out;
}

// For bodies with computed members, such as a title of 121 letters. Bodies that are fixed text go
// through parse instead.
json::value op_body(json::object members) { return json::value(std::move(members)); }

// An empty result does not tell which rule refused the body. A new case should therefore keep its
// other members well formed, and when an op gains a required member the cases of that op need it
// too, or they go on passing for the wrong reason.
TEST(LibraryOpBody, RefusedBodies) {
  // One unit past the 8000 that a card side may hold; the accepted bodies below use exactly 8000.
  const std::string long_side(8001, 'a');
  json::array too_many_ids;
  // Gives d0 to d200, 201 different ids. Repeated ids are folded into one by the parser, so a list
  // of equal ids would not show that the count is what refuses it.
  for (int i = 0; i < 201; ++i) too_many_ids.emplace_back("d" + std::to_string(i));
  json::array too_many_items;
  // Well-formed questions, so that only their count refuses them.
  for (int i = 0; i < 301; ++i) {
    // Two options with one marked correct is enough for a single-answer question. The same
    // question is accepted 300 times in the test of accepted bodies, which leaves the 301st as the
    // only reason for refusal here.
    too_many_items.push_back(parse(R"({"type": "single", "stem": "S", "options": [{"text": "a", "isCorrect": true},
        {"text": "b", "isCorrect": false}]})"));
  }
  // Each entry pairs a label, printed on failure, with a body. Limits are tried one step past the
  // edge, and for texts also in surrogate pairs: 60 pairs and one letter make 121 units, 40 pairs
  // and one letter 81, and 4000 pairs and one letter 8001. A bad member is refused even where it
  // would have no effect, as with a malformed subject id beside the general subject.
  const std::pair<const char*, json::value> cases[] = {
      {"not an object", parse("[1]")},
      {"no op", parse(R"({"kind": "deck", "id": "d"})")},
      {"op not a text", parse(R"({"op": 5})")},
      {"unknown op", parse(R"({"op": "nope"})")},
      {"item op without kind", parse(R"({"op": "item.rename", "id": "d", "title": "T"})")},
      {"kind of neither", parse(R"({"op": "item.opened", "kind": "folder", "id": "d"})")},
      {"blank title", parse(R"({"op": "item.rename", "kind": "deck", "id": "d", "title": " \t "})")},
      {"121-unit title", op_body({{"op", "item.rename"}, {"kind", "deck"}, {"id", "d"}, {"title", std::string(121, 't')}})},
      {"121 units in pairs in a title", op_body({{"op", "deck.create"}, {"title", emoji_side(60) + "t"}, {"subjectName", "S"}})},
      {"bad item id", parse(R"({"op": "item.rename", "kind": "deck", "id": "a b", "title": "T"})")},
      {"a bad subject id is refused even for general",
       parse(R"({"op":"item.subject","kind":"deck","id":"d","subjectName":"General","subjectId":"not-a-uuid"})")},
      {"a number is no subject id", parse(R"({"op":"item.subject","kind":"deck","id":"d","subjectName":"X","subjectId":5})")},
      {"no subject name", parse(R"({"op":"item.subject","kind":"deck","id":"d"})")},
      {"no ids to move", parse(R"({"op":"item.move","kind":"deck","ids":[],"folderId":"fd"})")},
      {"201 ids", op_body({{"op", "item.delete"}, {"kind", "deck"}, {"ids", too_many_ids}})},
      {"a bad id among good ones", parse(R"({"op":"item.move","kind":"deck","ids":["d1","a b","d2"],"folderId":null})")},
      {"a number among the ids", parse(R"({"op":"item.delete","kind":"test","ids":["t1",5]})")},
      {"a bad folder id", parse(R"({"op":"item.move","kind":"deck","ids":["d"],"folderId":5})")},
      {"folder without kind", parse(R"({"op": "folder.create", "name": "F"})")},
      {"blank folder name", parse(R"({"op": "folder.rename", "id": "f", "name": "   "})")},
      {"81-unit folder name", op_body({{"op", "folder.rename"}, {"id", "f"}, {"name", std::string(81, 'n')}})},
      {"81 units in pairs in a folder name", op_body({{"op", "folder.create"}, {"kind", "test"}, {"name", emoji_side(40) + "n"}})},
      {"folder move without id", parse(R"({"op": "folder.move", "parentId": null})")},
      {"folder delete of a bad id", parse(R"({"op": "folder.delete", "id": ""})")},
      {"test type of neither", parse(R"({"op": "test.create", "title": "T", "subjectName": "S", "testType": "exam"})")},
      {"a deck with a bad test type", parse(R"({"op": "deck.create", "title": "T", "subjectName": "S", "testType": 1})")},
      {"33-character exam code",
       op_body({{"op", "test.create"}, {"title", "T"}, {"subjectName", "S"}, {"examCode", std::string(33, 'e')}})},
      {"exam code with a dot", parse(R"({"op": "test.create", "title": "T", "subjectName": "S", "examCode": "NLE.2024"})")},
      {"exam code with a space", parse(R"({"op": "deck.create", "title": "T", "subjectName": "S", "examCode": "NLE 24"})")},
      {"empty exam code", parse(R"({"op": "deck.create", "title": "T", "subjectName": "S", "examCode": ""})")},
      {"exam code not a text", parse(R"({"op": "test.create", "title": "T", "subjectName": "S", "examCode": 24})")},
      {"121-unit subject name", op_body({{"op", "test.create"}, {"title", "T"}, {"subjectName", std::string(121, 's')}})},
      {"121 units in pairs", op_body({{"op", "item.subject"}, {"kind", "deck"}, {"id", "d"},
                                      {"subjectName", emoji_side(60) + "s"}})},
      {"version not hex", op_body({{"op", "test.questions"}, {"id", "t"}, {"version", std::string(32, 'g')},
                                   {"labelStyle", "letter"}, {"items", json::array()}})},
      {"31-digit version", op_body({{"op", "test.questions"}, {"id", "t"}, {"version", std::string(31, 'a')},
                                    {"labelStyle", "letter"}, {"items", json::array()}})},
      {"33-digit version", op_body({{"op", "test.questions"}, {"id", "t"}, {"version", std::string(33, 'a')},
                                    {"labelStyle", "letter"}, {"items", json::array()}})},
      {"label of neither", op_body({{"op", "test.questions"}, {"id", "t"}, {"version", kVersion},
                                    {"labelStyle", "roman"}, {"items", json::array()}})},
      {"301 questions", op_body({{"op", "test.questions"}, {"id", "t"}, {"version", kVersion},
                                 {"labelStyle", "letter"}, {"items", too_many_items}})},
      {"a question without its form", op_body({{"op", "test.questions"}, {"id", "t"}, {"version", kVersion},
                                               {"labelStyle", "letter"}, {"items", json::array{json::object()}}})},
      {"8001-unit back", op_body({{"op", "card.create"}, {"deckId", "d"}, {"front", "f"}, {"back", long_side}})},
      {"8001 units in pairs", op_body({{"op", "card.create"}, {"deckId", "d"}, {"back", emoji_side(4000) + "a"}})},
      {"8001-unit front", op_body({{"op", "card.update"}, {"id", "n"}, {"front", long_side}})},
      {"8001 units in pairs on update", op_body({{"op", "card.update"}, {"id", "n"}, {"front", emoji_side(4000) + "a"}})},
      {"a side that is no text", parse(R"({"op": "card.create", "deckId": "d", "front": 5})")},
      {"a stamp with a fraction", parse(R"({"op": "card.update", "id": "n", "baseUpdatedAt": 1.5})")},
      {"201-character card id", op_body({{"op", "card.delete"}, {"id", std::string(201, 'c')}})},
  };
  // EXPECT does not stop the loop, so one run reports every body that was wrongly accepted.
  for (const auto& [name, body] : cases) {
    EXPECT_FALSE(parse_library_op(body)) << name;
  }
}

TEST(LibraryOpBody, SubjectsAreTrimmedAndGeneralHasNoId) {
  // Sends the same valid subject id with whatever name it is given, so a difference in the
  // resulting id can come from the name alone.
  auto subject_of = [](std::string_view name) {
    auto r = parse_library_op(op_body({{"op", "item.subject"}, {"kind", "deck"}, {"id", "d"}, {"subjectName", name},
                                       {"subjectId", kSubject}}));
    // ASSERT cannot be used in a lambda that returns a value, because it expands to a plain
    // return. The check is therefore non-fatal, and the next line must cope with an empty result
    // itself by giving back an empty choice.
    EXPECT_TRUE(r && std::holds_alternative<cards::SetItemSubject>(*r)) << name;
    return r ? std::get<cards::SetItemSubject>(*r).subject : cards::SubjectChoice{};
  };
  // Only the outer blanks go; the one between the two words stays, and the id is kept.
  const cards::SubjectChoice named = subject_of(" Cardio drugs ");
  EXPECT_EQ(named.name, "Cardio drugs");
  EXPECT_EQ(named.id, kSubject);
  // The general subject is recognised after trimming and without regard to this difference in
  // case. It is then spelled "General", and the valid id sent along is discarded.
  const cards::SubjectChoice general = subject_of("  general ");
  EXPECT_EQ(general.name, "General");
  EXPECT_EQ(general.id, std::nullopt);
  // 120 UTF-16 units are the most a name holds, counted once the blanks around it are gone.
  for (const std::string& name : {std::string(120, 's'), emoji_side(60)}) {
    // The name reaches the parser with four blanks around it, 124 units in all, so it would be
    // refused if the length were checked before trimming. The printed size is in bytes: 120 for
    // the letters, 240 for the pairs.
    EXPECT_EQ(subject_of(" \t" + name + "  ").name, name) << name.size();
  }
}

TEST(LibraryOpBody, AcceptedBodiesBecomeTheirRequests) {
  // The ids d1, d2, d1 become d1, d2: a repeat is dropped without an error and the order of first
  // appearance is kept. A null folderId is a valid target and arrives as no folder.
  auto move = parse_library_op(parse(R"({"op":"item.move","kind":"deck","ids":["d1","d2","d1"],"folderId":null})"));
  ASSERT_TRUE(move && std::holds_alternative<cards::MoveItems>(*move));
  EXPECT_EQ(std::get<cards::MoveItems>(*move).ids, (std::vector<std::string>{"d1", "d2"})) << "first occurrences";
  EXPECT_EQ(std::get<cards::MoveItems>(*move).folder_id, std::nullopt);

  // Inside the raw string \n is a JSON escape, so the title really holds a line break. The run of
  // blanks around it becomes one space and the ends are trimmed, which leaves "My test".
  auto rename = parse_library_op(parse(R"({"op":"item.rename","kind":"test","id":"t","title":"  My \n  test "})"));
  ASSERT_TRUE(rename && std::holds_alternative<cards::RenameItem>(*rename));
  EXPECT_EQ(std::get<cards::RenameItem>(*rename).title, "My test");
  EXPECT_EQ(std::get<cards::RenameItem>(*rename).kind, "test");
  // Titles hold 120 UTF-16 units and folder names 80, not bytes: a name of symbols outside the
  // basic plane fills them with pairs.
  for (const std::string& title : {std::string(120, 't'), emoji_side(60)}) {
    auto r = parse_library_op(op_body({{"op", "item.rename"}, {"kind", "deck"}, {"id", "d"}, {"title", title}}));
    // ASSERT ends the test before the next line could read a request that is not there.
    ASSERT_TRUE(r && std::holds_alternative<cards::RenameItem>(*r)) << title.size();
    EXPECT_EQ(std::get<cards::RenameItem>(*r).title, title);
  }
  for (const std::string& name : {std::string(80, 'n'), emoji_side(40)}) {
    // The same pair of edge values as for titles, with the smaller limit: 80 letters, or 40 pairs
    // in 160 bytes.
    auto r = parse_library_op(op_body({{"op", "folder.create"}, {"kind", "deck"}, {"name", name}}));
    ASSERT_TRUE(r && std::holds_alternative<cards::CreateFolder>(*r)) << name.size();
    EXPECT_EQ(std::get<cards::CreateFolder>(*r).name, name);
  }

  // With no testType the request says "quiz", and a null examCode means the same as leaving it
  // out. An empty examCode, by contrast, is among the refused bodies.
  auto test = parse_library_op(parse(R"({"op":"test.create","title":"T","subjectName":"S","examCode":null})"));
  ASSERT_TRUE(test && std::holds_alternative<cards::CreateItem>(*test));
  EXPECT_TRUE(std::get<cards::CreateItem>(*test).test);
  EXPECT_EQ(std::get<cards::CreateItem>(*test).test_type, "quiz");
  EXPECT_EQ(std::get<cards::CreateItem>(*test).exam_code, std::nullopt);
  // Decks and tests become the same request type and are told apart by its test flag. A deck body
  // may carry a valid testType, while an invalid one is refused for decks as well.
  auto deck = parse_library_op(parse(R"({"op":"deck.create","title":"D","subjectName":"S","testType":"mock_exam"})"));
  ASSERT_TRUE(deck && std::holds_alternative<cards::CreateItem>(*deck));
  EXPECT_FALSE(std::get<cards::CreateItem>(*deck).test);
  // An exam code of 32 id characters is the longest there is.
  const std::string code = "NLE_2024-abcdefghijklmnopqrstuvw";
  // Guards the literal above: if it were edited to another length, the case would no longer sit on
  // the limit.
  ASSERT_EQ(code.size(), 32u);
  auto coded = parse_library_op(op_body({{"op", "deck.create"}, {"title", "D"}, {"subjectName", "S"}, {"examCode", code}}));
  ASSERT_TRUE(coded && std::holds_alternative<cards::CreateItem>(*coded));
  EXPECT_EQ(std::get<cards::CreateItem>(*coded).exam_code, code);

  // 300 questions are the most one list holds; "mock_exam" is the other test type.
  json::array three_hundred;
  // One fewer than the refused list of 301, with the same question, so the pair fixes the limit
  // from both sides.
  for (int i = 0; i < 300; ++i) {
    three_hundred.push_back(parse(R"({"type": "single", "stem": "S", "options": [{"text": "a", "isCorrect": true},
        {"text": "b", "isCorrect": false}]})"));
  }
  // Also covers "number", the label style that the other question bodies in this file do not use.
  auto full = parse_library_op(op_body({{"op", "test.questions"}, {"id", "t"}, {"version", kVersion},
                                        {"labelStyle", "number"}, {"items", three_hundred}}));
  ASSERT_TRUE(full && std::holds_alternative<cards::ReplaceQuestions>(*full));
  EXPECT_EQ(std::get<cards::ReplaceQuestions>(*full).questions.size(), 300u);
  auto mock = parse_library_op(parse(R"({"op":"test.create","title":"T","subjectName":"S","testType":"mock_exam"})"));
  ASSERT_TRUE(mock && std::holds_alternative<cards::CreateItem>(*mock));
  EXPECT_EQ(std::get<cards::CreateItem>(*mock).test_type, "mock_exam");

  // 200 ids are the most one move or delete names.
  json::array two_hundred;
  // The ids t0 to t199 differ from each other, so folding repeats leaves all 200 for the size
  // check.
  for (int i = 0; i < 200; ++i) two_hundred.emplace_back("t" + std::to_string(i));
  auto many = parse_library_op(op_body({{"op", "item.delete"}, {"kind", "test"}, {"ids", two_hundred}}));
  ASSERT_TRUE(many && std::holds_alternative<cards::DeleteItems>(*many));
  EXPECT_EQ(std::get<cards::DeleteItems>(*many).ids.size(), 200u);

  // Sides at the limit, counted in UTF-16 units; a missing side is empty.
  for (const std::string& side : {std::string(8000, 'a'), emoji_side(4000)}) {
    // The side must come back unchanged. For the pairs that is 16000 bytes holding 8000 units.
    auto create = parse_library_op(op_body({{"op", "card.create"}, {"deckId", "d"}, {"front", "f"}, {"back", side}}));
    ASSERT_TRUE(create && std::holds_alternative<cards::CreateCard>(*create)) << side.size();
    EXPECT_EQ(std::get<cards::CreateCard>(*create).back, side);
    // An update without a back is accepted and carries an empty text, not a mark for "leave as it
    // is". A null baseUpdatedAt arrives as no stamp.
    auto update = parse_library_op(op_body({{"op", "card.update"}, {"id", "n"}, {"front", side}, {"baseUpdatedAt", nullptr}}));
    ASSERT_TRUE(update && std::holds_alternative<cards::UpdateCard>(*update)) << side.size();
    EXPECT_EQ(std::get<cards::UpdateCard>(*update).back, "");
    EXPECT_EQ(std::get<cards::UpdateCard>(*update).base_updated_at, std::nullopt);
  }
  // A whole number passes through as it stands; the refused bodies hold the counterpart 1.5.
  auto stamped = parse_library_op(parse(R"({"op":"card.update","id":"n","front":"x","baseUpdatedAt":1234})"));
  ASSERT_TRUE(stamped && std::holds_alternative<cards::UpdateCard>(*stamped));
  EXPECT_EQ(std::get<cards::UpdateCard>(*stamped).base_updated_at, 1234);
}

TEST(TestFinishBody, RefusedBodiesAndPicks) {
  // The picks are pasted in as raw JSON, so a case can supply an object or a fraction as easily as
  // a proper list. The version is well formed unless a case replaces it.
  auto body = [](std::string picks, std::string version = kVersion) {
    return parse(R"({"id": "t", "version": ")" + version + R"(", "picks": )" + picks + "}");
  };
  std::string many = "[";
  // The first entry has no comma before it and the other 300 do, which gives a valid JSON list of
  // 301 nulls.
  for (int i = 0; i < 301; ++i) many += i ? ",null" : "null";
  many += "]";
  // The eleven picks name only ten different positions, 0 being there twice. They are still
  // refused, so the length is checked on the list as sent and not after repeats are folded.
  const std::pair<const char*, json::value> refused[] = {
      {"not an object", parse("[]")},
      {"no id", parse(R"({"version": ")" + kVersion + R"(", "picks": []})")},
      {"short version", body("[]", std::string(31, 'a'))},
      {"long version", body("[]", std::string(33, 'a'))},
      {"picks not a list", body("{}")},
      {"301 questions", body(many)},
      {"a position past 9", body("[[10]]")},
      {"a negative position", body("[[-1]]")},
      {"a position with a fraction", body("[[1.5]]")},
      {"eleven picks", body("[[0,1,2,3,4,5,6,7,8,9,0]]")},
      {"a question's picks not a list", body("[1]")},
  };
  for (const auto& [name, b] : refused) EXPECT_FALSE(parse_test_finish(b)) << name;

  // The picks 1, 1, 1 become a single 1, and both null and an empty list become no picks. Position
  // 7 is accepted because the parser knows only the range 0 to 9, not how many options the
  // question has.
  auto read = parse_test_finish(body("[[1, 1, 1], [7], null, []]"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, "t");
  EXPECT_EQ(read->version, kVersion);
  EXPECT_EQ(read->picks, (std::vector<std::vector<std::int64_t>>{{1}, {7}, {}, {}}));
  // The most an attempt holds: 300 questions, ten positions in one, and a version in capitals.
  std::string full = "[[9,8,7,6,5,4,3,2,1,0]";
  // Adds 299 unanswered questions to the first one, 300 in all.
  for (int i = 1; i < 300; ++i) full += ",null";
  full += "]";
  // Capital hex digits pass the shape check here. Whether the version matches the stored questions
  // is decided later, by the route.
  auto most = parse_test_finish(body(full, std::string(32, 'F')));
  ASSERT_TRUE(most);
  EXPECT_EQ(most->picks.size(), 300u);
  // The positions come back in descending order, as sent: folding repeats must not sort them.
  EXPECT_EQ(most->picks.front(), (std::vector<std::int64_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

}  // namespace
}  // namespace vexa::routes
