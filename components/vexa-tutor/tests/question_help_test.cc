// Question help: the seed text for each question type, and finding or creating the question's
// conversation in a real encrypted store.
#include "vexa/tutor/question_help.h"

#include "vexa/records/kinds.h"
#include "vexa/store/testing/encrypted_store.h"

#include <gtest/gtest.h>

namespace vexa::tutor {
namespace {

using store::testing::parse;
using store::testing::parse_object;

// Options A-D; B and D are correct.
constexpr std::string_view kStored = R"({
  "type": "%TYPE%", "selectCount": %COUNT%, "stem": "  \uFEFFWhich two signs suggest shock? ", "stemImages": ["a.png", "b.png"],
  "options": [{"id": "o1", "text": "Bradycardia"}, {"id": "o2", "text": "Tachycardia", "isCorrect": true},
              {"id": "o3", "text": "Warm skin", "images": ["w.png"]}, {"id": "o4", "text": " Hypotension", "isCorrect": true}],
  "explanationImages": []})";

// Builds a question from kStored by replacing its two placeholders; 6 and 7 are the lengths of
// "%TYPE%" and "%COUNT%". The count stands outside quotes in the JSON, so "2.5" arrives as a
// number, not as text. The id is always "q-42", which the store test relies on for the reference
// "q:q-42".
AskQuestion ask(std::string_view type, std::vector<std::string> picks, std::string label = "CPA",
                std::string style = "letter", std::string_view select_count = "2") {
  std::string stored(kStored);
  stored.replace(stored.find("%TYPE%"), 6, type);
  stored.replace(stored.find("%COUNT%"), 7, select_count);
  // The trailing newline of the explanation, like the spaces and the mark around the stem, must be
  // gone from the seed text.
  return question_for_tutor(parse(stored), "q-42", std::move(picks), "Shock raises the heart rate.\n", std::move(label),
                            "Practice · Question 3", std::move(style));
}

constexpr std::string_view kHeader =
    "Context for this tutoring session (do not repeat this block verbatim to the student). The student just answered "
    "the following board-exam question";
constexpr std::string_view kClosing =
    "Help the student understand this question. Keep your guidance focused on this item and the concepts it tests.";

// Compares the whole seed text, blank lines included, for each branch of the type line and the
// result line, then checks the greeting and the JSON form.
TEST(QuestionHelp, TheSeedTextOfEachQuestionType) {
  const std::string common_stem =
      "QUESTION:\nWhich two signs suggest shock?\n(The question includes 2 images the student can see; together they "
      "form one figure.)\n\n";
  // Option D is stored as " Hypotension"; its leading space is trimmed for the line. The image of
  // option C leaves no trace in the text.
  const std::string choices = "CHOICES:\nA. Bradycardia\nB. Tachycardia\nC. Warm skin\nD. Hypotension\n\n";
  const std::string explanation = "\n\nOFFICIAL EXPLANATION:\nShock raises the heart rate.\n\n";
  // The expected scores follow from the two correct options, B and D. Picking only B in select_n
  // gives 1 of 2. Picking D, A and B in sata gives 1 - 1 + 1 = 1 of 2, and the choices read A, B,
  // D because they follow option order, not pick order. The type "matching" has no branch of its
  // own, so it gets the single-answer line and is worth 1 point.
  struct Case {
    AskQuestion question;
    std::string middle;  // from the type line to the result
  } cases[] = {
      {ask("select_n", {}),
       "QUESTION TYPE: Select 2: exactly 2 choices are correct; +1 for each correct choice picked, no penalty; worth 2 "
       "points.\n\n" + choices + "THE STUDENT DID NOT CHOOSE AN ANSWER.\nCORRECT ANSWERS: B. Tachycardia; D. "
       "Hypotension\nRESULT: The student did not answer, earning 0 of 2 points."},
      // A select count that is not a whole number counts as missing: written null, worth one point per
      // correct option.
      {ask("select_n", {"o2"}, "CPA", "letter", "2.5"),
       "QUESTION TYPE: Select null: exactly null choices are correct; +1 for each correct choice picked, no penalty; "
       "worth 2 points.\n\n" + choices + "THE STUDENT CHOSE: B. Tachycardia\nCORRECT ANSWERS: B. Tachycardia; D. "
       "Hypotension\nRESULT: The student answered partially correctly, earning 1 of 2 points."},
      {ask("sata", {"o4", "o1", "o2"}),
       "QUESTION TYPE: Select all that apply, +/- scoring: +1 for each correct choice picked, -1 for each incorrect "
       "choice picked, never below 0; worth 2 points.\n\n" + choices + "THE STUDENT CHOSE: A. Bradycardia; B. "
       "Tachycardia; D. Hypotension\nCORRECT ANSWERS: B. Tachycardia; D. Hypotension\nRESULT: The student answered "
       "partially correctly, earning 1 of 2 points."},
      {ask("sata", {"o2", "o4"}),
       "QUESTION TYPE: Select all that apply, +/- scoring: +1 for each correct choice picked, -1 for each incorrect "
       "choice picked, never below 0; worth 2 points.\n\n" + choices + "THE STUDENT CHOSE: B. Tachycardia; D. "
       "Hypotension\nCORRECT ANSWERS: B. Tachycardia; D. Hypotension\nRESULT: The student answered fully correctly, "
       "earning 2 of 2 points."},
      {ask("single", {"o1"}), choices + "THE STUDENT CHOSE: A. Bradycardia\nCORRECT ANSWER: B. Tachycardia; D. "
       "Hypotension\nRESULT: The student answered incorrectly."},
      {ask("matching", {"o3"}), "QUESTION TYPE: Single answer: exactly one choice is correct; scored 0 or 1.\n\n" +
       choices + "THE STUDENT CHOSE: C. Warm skin\nCORRECT ANSWERS: B. Tachycardia; D. Hypotension\nRESULT: The "
       "student answered incorrectly, earning 0 of 1 point."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question.type);
    // common_stem ends in a blank line while the middle part does not, which is why explanation
    // begins with two newlines.
    EXPECT_EQ(question_help_context(c.question), std::string(kHeader) + " for the \"CPA\" exam and opened a follow-up "
              "chat about it.\n\n" + common_stem + c.middle + explanation + std::string(kClosing));
  }

  // No exam label, one image, numbered options, a correct single answer.
  auto stored = parse(R"({"stem": "Pick one", "stemImages": ["x.png"], "options": [{"id": "a", "text": "No"},
                          {"id": "b", "text": "Yes", "isCorrect": true}]})");
  // With no "type" member the question falls back to "single", so no type line is expected; the
  // empty exam label drops the words that name the exam.
  auto single = question_for_tutor(stored, "q-1", {"b"}, "Because.", "", "Review", "number");
  EXPECT_EQ(question_help_context(single),
            std::string(kHeader) + " and opened a follow-up chat about it.\n\nQUESTION:\nPick one\n(The question includes "
            "an image the student can see.)\n\nCHOICES:\n1. No\n2. Yes\n\nTHE STUDENT CHOSE: 2. Yes\nCORRECT ANSWER: "
            "2. Yes\nRESULT: The student answered correctly.\n\nOFFICIAL EXPLANATION:\nBecause.\n\n" +
            std::string(kClosing));
  EXPECT_EQ(question_help_opening(single),
            "Nice \xE2\x80\x94 you got this one. Want me to walk through why the correct answer works, or unpack one "
            "of the distractors that looked tempting?");
  // Without picks there are no full marks, whatever the type, so the second greeting is expected.
  EXPECT_EQ(question_help_opening(ask("select_n", {})),
            "No worries \xE2\x80\x94 let's untangle this one. I can explain the reasoning behind the correct answer, "
            "or break down why your pick was a trap. What would help most?");
  // No option marked correct (false, and a text "true", are not true), any label style but "number".
  auto unmarked = question_for_tutor(parse(R"({"stem": "Pick", "options": [{"id": "a", "text": "x", "isCorrect": false},
                                                {"id": "b", "text": "y", "isCorrect": "true"}]})"),
                                     "q-2", {"a"}, "E", "", "Review", "");
  // Neither flag is a JSON true, so no option counts as correct: the answer is written as "?. "
  // with its trailing space, and the pick of "a" is incorrect.
  EXPECT_EQ(question_help_context(unmarked),
            std::string(kHeader) + " and opened a follow-up chat about it.\n\nQUESTION:\nPick\n\nCHOICES:\nA. x\nB. y\n\n"
            "THE STUDENT CHOSE: A. x\nCORRECT ANSWER: ?. \nRESULT: The student answered incorrectly.\n\nOFFICIAL "
            "EXPLANATION:\nE\n\n" + std::string(kClosing));
  // Compared as text, so member order counts as well as content. The stored question has no
  // images, type or count, and the JSON must show the defaults: empty arrays, "single" and null.
  // The empty label style is passed on as it is, though the lines above use letters.
  EXPECT_EQ(json::write_json(unmarked.question),
            R"({"stem":"Pick","stemImages":[],"type":"single","selectCount":null,"options":[{"id":"a","text":"x","images":[],"isCorrect":false},{"id":"b","text":"y","images":[],"isCorrect":false}],"picks":["a"],"explanation":"E","explanationImages":[],"where":"Review","labelStyle":""})");
  // The stored "stemImages" array is passed on whole, where the seed text used only its length.
  EXPECT_EQ(json::write_json(single.question),
            R"({"stem":"Pick one","stemImages":["x.png"],"type":"single","selectCount":null,"options":[{"id":"a","text":"No","images":[],"isCorrect":false},{"id":"b","text":"Yes","images":[],"isCorrect":true}],"picks":["b"],"explanation":"Because.","explanationImages":[],"where":"Review","labelStyle":"number"})");
}

// Gives each test an encrypted store and a way to plant conversation rows directly, with chosen
// ids and times, without going through open_question_help.
class QuestionHelpStore : public store::testing::EncryptedStore {
 protected:
  QuestionHelpStore() : EncryptedStore({"vexa-question-help", 3, 5, 11}) {}
  void conversation(std::string_view id, std::string_view data) {
    STORE_ASSERT_OK(store::put_row(db(), records::kTutorConversationsKind, id, parse(data)));
  }
};

// Opens the same question twice, checks that the second call finds the first one's row, then reads
// both stored rows back in full.
TEST_F(QuestionHelpStore, OneLiveConversationPerQuestion) {
  const auto q = ask("single", {"o2"});
  // The time ends in 456 so that rounding down to 1'700'000'123'000 shows in the rows.
  auto created = open_question_help(db(), q, 1'700'000'123'456);
  STORE_ASSERT_OK(created);
  // Taken after the first call has written, so the comparison below covers just the second call,
  // whose later time must leave no trace.
  const auto seq = local_seq();
  auto again = open_question_help(db(), q, 1'700'000'999'000);
  STORE_ASSERT_OK(again);
  EXPECT_EQ(*again, *created);
  EXPECT_EQ(local_seq(), seq) << "asking again writes nothing";
  // count hands back the integer the query selects, here a time and not a number of rows.
  EXPECT_EQ(count("SELECT json_extract(data, '$.createdAt') FROM rows WHERE kind = 'tutorConversations'"),
            1'700'000'123'000);
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'tutorMessages' AND json_extract(data, '$.createdAt') = "
                  "1700000123000 AND json_extract(data, '$.conversationId') = '" + *created + "'"),
            1);
  EXPECT_EQ(count("SELECT length(json_extract(data, '$.seedContext')) > 0 AND json_extract(data, '$.questionRef') = "
                  "'q:q-42' FROM rows WHERE kind = 'tutorConversations'"),
            1);

  // Both rows whole, as they are pushed: every member, in order, with the new ids stood in for.
  auto data_of = [&](std::string_view kind) {
    // Takes the first row of a kind, which is enough because this store holds one conversation and
    // one message.
    auto st = db().prepare("SELECT data FROM rows WHERE kind = ?1");
    EXPECT_TRUE(st && st->bind(1, kind) && st->step_row());
    return parse_object(std::string(st->column_text(0).value_or("")));
  };
  json::object conversation = data_of(records::kTutorConversationsKind);
  // The random id and the long seed text are checked before short marks replace them, as the swap
  // loses their values. Assigning to a member that exists keeps its place, so the text compared
  // below still has the order of the stored row.
  EXPECT_EQ(conversation.at("id").as_string(), *created);
  EXPECT_EQ(conversation.at("seedContext").as_string(), question_help_context(q));
  conversation["id"] = "C";
  conversation["seedContext"] = "S";
  EXPECT_EQ(json::write_json(conversation),
            R"({"id":"C","title":"Question help","createdAt":1700000123000,"updatedAt":1700000123000,"starred":false,)"
            R"("modeKey":"general","contextTokens":0,"isContextFull":false,"maxContextTokens":0,"activeTopicId":null,)"
            R"("questionRef":"q:q-42","seedContext":"S","deletedAt":null})");
  json::object message = data_of(records::kTutorMessagesKind);
  const std::string message_id(message.at("id").as_string());
  const std::string key(message.at("idempotencyKey").as_string());
  EXPECT_EQ(message_id.size(), 36u);
  EXPECT_EQ(key.size(), 36u);
  EXPECT_NE(key, message_id) << "the idempotency key is an id of its own";
  EXPECT_NE(message_id, *created);
  EXPECT_EQ(message.at("conversationId").as_string(), *created);
  message["id"] = "M";
  message["conversationId"] = "C";
  message["idempotencyKey"] = "K";
  EXPECT_EQ(message.at("body").as_string(), question_help_opening(q));
  message["body"] = "B";
  EXPECT_EQ(json::write_json(message),
            R"({"id":"M","conversationId":"C","role":"assistant","body":"B",)"
            R"("createdAt":1700000123000,"idempotencyKey":"K","status":"complete","errorReason":null,)"
            R"("toolCallsJson":null,"toolCallId":null,"toolName":null})");
}

// Plants four conversations for one question. c-d has the highest updatedAt but is deleted; c-a
// and c-b tie at 200, and c-a wins by id although it is written second; c-c loses with 100.
TEST_F(QuestionHelpStore, TheNewestLiveConversationIsFound) {
  conversation("c-b", R"({"questionRef": "q:q-7", "updatedAt": 200})");
  conversation("c-a", R"({"questionRef": "q:q-7", "updatedAt": 200, "deletedAt": null})");
  conversation("c-c", R"({"questionRef": "q:q-7", "updatedAt": 100})");
  conversation("c-d", R"({"questionRef": "q:q-7", "updatedAt": 900, "deletedAt": 1700000000000})");
  // An empty stored question is enough here, since only the id "q-7" goes into the lookup.
  auto q = question_for_tutor(parse("{}"), "q-7", {}, "", "", "", "");
  auto found = open_question_help(db(), q, 5'000);
  STORE_ASSERT_OK(found);
  EXPECT_EQ(*found, "c-a") << "on equal updatedAt the smaller id; an integer deletedAt is deleted";
  // The three live ids are written again, now with an integer deletedAt, which leaves no live row
  // for "q:q-7".
  conversation("c-a", R"({"questionRef": "q:q-7", "updatedAt": 200, "deletedAt": 300})");
  conversation("c-b", R"({"questionRef": "q:q-7", "updatedAt": 200, "deletedAt": 301})");
  conversation("c-c", R"({"questionRef": "q:q-7", "updatedAt": 100, "deletedAt": 302})");
  auto fresh = open_question_help(db(), q, 5'000);
  STORE_ASSERT_OK(fresh);
  // The planted ids have three characters, so a length of 36, that of a UUID as text, shows the id
  // is newly made.
  EXPECT_EQ(fresh->size(), 36u) << "every conversation deleted: a new one";
  // Only an integer deletes: a fractional time is not one.
  conversation("c-r", R"({"questionRef": "q:q-8", "updatedAt": 1, "deletedAt": 1700000000000.5})");
  // Uses a question of its own, because the call above has just left a live conversation for
  // "q-7".
  auto kept = open_question_help(db(), question_for_tutor(parse("{}"), "q-8", {}, "", "", "", ""), 5'000);
  STORE_ASSERT_OK(kept);
  EXPECT_EQ(*kept, "c-r");
}

}  // namespace
}  // namespace vexa::tutor
