// Quiz request bodies: each field's reason, in the checking order, and the normalisations.
#include "quiz_bodies.h"
#include "vexa/base/ids.h"
#include "vexa/routes/testing/route_harness.h"

namespace vexa::routes {
namespace {

using testing::parse;
using quiz::QuestionRef;
using quiz::QuizAnswerRequest;
using quiz::QuizStartRequest;

// Feeds JSON bodies to the quiz start, quiz answer, guided answer and question reference parsers
// and checks the parsed value, or the refusal. For start and answer bodies a refusal carries the
// name of the member at fault, or "body" when the value is no object or holds an unknown member.
// Single-member cases edit a base body that passes unedited, so the edited member alone decides
// the outcome, while clashes between members are written as whole bodies. Guided answers are also
// written back to JSON text, and references are turned into the path that leads back to the
// question.
constexpr std::string_view kPractice = R"({"mode":"practice","examId":"e1","topicId":"t0","length":5})";
constexpr std::string_view kRandom = R"({"mode":"random","examId":"e1","subjectId":"s0","length":5})";
constexpr std::string_view kMock = R"({"mode":"mock","examId":"e1","subjectId":"s0","length":5})";
// The length is 1 here because a mistakes body that names a questionId is refused at length 2; the
// row that adds "q1" to this base could not pass otherwise.
constexpr std::string_view kMistakes = R"({"mode":"mistakes","examId":"e1","length":1})";

// The base body with `key` set to `value` (JSON text), or removed when value is empty.
json::value edited(std::string_view base, std::string_view key, std::string_view value) {
  json::value body = parse(base);
  // An empty value is the signal for removal and never reaches the parser. To send an empty JSON
  // string a row has to pass the two quote characters, as the refused topicId row does.
  if (value.empty()) {
    body.as_object().erase(key);
  } else {
    // Indexing inserts the key when the base lacks it, so the same helper serves rows that replace
    // a member and rows that add one, such as "colour". The value is parsed as JSON, so strings
    // need their own quotes.
    body.as_object()[key] = parse(value);
  }
  return body;
}

// Builds a JSON array of n topic ids: ids_json(2, false) gives ["t0","t1"], ids_json(2, true)
// gives ["t0","t0"], and n = 0 gives []. Repeated ids let a test tell a limit on entries from a
// limit on distinct ids.
std::string ids_json(int n, bool same) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += same ? "\"t0\"" : "\"t" + std::to_string(i) + "\"";
  }
  return out + "]";
}

TEST(QuizStartBody, EachFieldHasItsReason) {
  const std::string long_id(65, 'a');
  // One character over the 160 that the combined cases accept for fromSession.
  const std::string long_from(161, 'a');
  // Key, value and reason own their text because some rows are concatenated from temporaries, and
  // a view of those would dangle once the table is built. The base can stay a view, since it
  // points at a constant literal.
  struct Case {
    std::string_view base;
    std::string key;
    std::string value;
    std::string reason;  // empty: accepted
  };
  // Limits appear as pairs of neighbours: length passes at 200 and fails at 201 in practice, but
  // mock goes up to 250; durationMin passes at 5 and 360 and fails at 4 and 361. Whole values
  // written as 10.0 or 30.0 are refused, so the JSON number must be an integer. A null counts as
  // absent for subjectId, replace and durationMin, but not for examId. The 201 equal topicIds fail
  // although they hold one distinct id, so entries are counted before duplicates are dropped.
  const Case cases[] = {
      {kPractice, "mode", R"("quiz")", "mode"},
      {kPractice, "mode", "", "mode"},
      {kPractice, "examId", R"("bad id")", "examId"},
      {kPractice, "examId", "\"" + long_id + "\"", "examId"},
      {kPractice, "examId", "null", "examId"},
      {kPractice, "subjectId", "5", "subjectId"},
      {kPractice, "subjectId", "\"s\u00e9\"", "subjectId"},
      {kPractice, "subjectId", "null", ""},
      {kPractice, "topicId", R"("")", "topicId"},
      {kPractice, "topicIds", R"("t0")", "topicIds"},
      {kPractice, "topicIds", R"(["a/b"])", "topicIds"},
      {kRandom, "topicIds", ids_json(201, true), "topicIds"},
      {kRandom, "topicIds", ids_json(200, true), ""},
      {kPractice, "length", "10.0", "length"},
      {kPractice, "length", "0", "length"},
      {kPractice, "length", "-1", "length"},
      {kPractice, "length", "250", "length"},
      {kPractice, "length", "201", "length"},
      {kPractice, "length", "200", ""},
      {kMock, "length", "250", ""},
      {kMock, "length", "251", "length"},
      {kPractice, "length", "", "length"},
      {kPractice, "pool", R"("some")", "pool"},
      {kPractice, "pool", R"("wrong")", ""},
      {kMistakes, "pool", R"("wrong")", "pool"},
      {kPractice, "reveal", R"("never")", "reveal"},
      {kPractice, "slice", R"("oldest")", "slice"},
      {kPractice, "replace", R"("yes")", "replace"},
      {kPractice, "replace", "null", ""},
      {kRandom, "durationMin", "30", "durationMin"},
      {kRandom, "durationMin", "null", ""},
      {kMock, "durationMin", "4", "durationMin"},
      {kMock, "durationMin", "361", "durationMin"},
      {kMock, "durationMin", "30.0", "durationMin"},
      {kMock, "durationMin", "360", ""},
      {kMock, "durationMin", "5", ""},
      {kPractice, "source", R"("deck")", "source"},
      {kPractice, "source", R"("bookmarks")", "source"},  // with a topicId
      {kMistakes, "source", R"("bookmarks")", "source"},
      {kMistakes, "questionId", R"("q;1")", "questionId"},
      {kMistakes, "questionId", R"("q1")", ""},
      {kRandom, "questionId", R"("q1")", "questionId"},
      {kMistakes, "fromSession", "\"" + long_from + "\"", "fromSession"},
      {kMistakes, "fromSession", R"("a b")", "fromSession"},
      {kMistakes, "fromSession", R"("")", ""},
      {kPractice, "fromSession", R"("x")", "fromSession"},
      {kRandom, "length", "", "length"},
      {kRandom, "subjectId", "", "subjectId"},
      {kMock, "subjectId", "", "subjectId"},
      {kPractice, "topicId", "", "topicId"},
      {kPractice, "colour", R"("red")", "body"},
  };
  for (const Case& c : cases) {
    auto r = parse_quiz_start(edited(c.base, c.key, c.value));
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << c.key << "=" << c.value << ": " << (r ? "" : r.error());
    } else {
      // The assertion leaves the test on an unexpected success, because the next line reads an
      // error that would not exist.
      ASSERT_FALSE(r) << c.key << "=" << c.value;
      EXPECT_EQ(r.error(), c.reason) << c.key << "=" << c.value;
    }
  }
  EXPECT_EQ(parse_quiz_start(parse("[]")).error(), "body");
  // This body also has an unknown mode and lacks examId and length, yet the answer is "body": the
  // check for unknown members comes ahead of the checks on single fields.
  EXPECT_EQ(parse_quiz_start(parse(R"({"mode":"x","extra":1})")).error(), "body");
}

TEST(QuizStartBody, CombinedRulesAndNormalisation) {
  // Bookmarks practice without topic or subject passes.
  auto bookmarks = parse_quiz_start(parse(R"({"mode":"practice","examId":"e","source":"bookmarks","length":3})"));
  ASSERT_TRUE(bookmarks);
  EXPECT_EQ(bookmarks->source, "bookmarks");
  // A mistakes body with a questionId and length 2 fails; fromSession with a subjectId fails.
  EXPECT_EQ(parse_quiz_start(parse(R"({"mode":"mistakes","examId":"e","questionId":"q","length":2})")).error(),
            "questionId");
  EXPECT_EQ(parse_quiz_start(parse(R"({"mode":"mistakes","examId":"e","subjectId":"s","fromSession":"x","length":1})")).error(),
            "fromSession");
  // Mock: reveal forced to end, 60 minutes by default.
  auto mock = parse_quiz_start(parse(R"({"mode":"mock","examId":"e","subjectId":"s","length":9,"reveal":"each"})"));
  ASSERT_TRUE(mock);
  EXPECT_EQ(mock->reveal, "end");
  EXPECT_EQ(mock->duration_min, 60u);
  // Practice keeps its topic and drops topicIds; random drops topicId and dedupes topicIds.
  auto practice = parse_quiz_start(parse(R"({"mode":"practice","examId":"e","topicId":"t","topicIds":["a","b"],"length":1})"));
  ASSERT_TRUE(practice);
  EXPECT_TRUE(practice->topic_ids.empty());
  EXPECT_EQ(practice->topic_id, "t");
  // Only the mock body above gets default minutes; a practice body without durationMin is left
  // without a duration.
  EXPECT_FALSE(practice->duration_min);
  // 200 entries is the largest list accepted, and all of them collapse into the single "t0"
  // expected below.
  auto random = parse_quiz_start(edited(kRandom, "topicIds", ids_json(200, true)));
  ASSERT_TRUE(random);
  EXPECT_EQ(random->topic_ids, std::vector<std::string>{"t0"});

  // Combinations of members that each pass alone, by the member the start names.
  const std::string from160(160, 'f');
  // The expected reasons fix a precedence: fromSession is blamed when it meets a questionId or
  // topicIds, and questionId is blamed when it meets topicIds. An empty topicIds list does not
  // count as a clash. Bookmarks practice passes with a subjectId, though the field table refuses
  // it with a topicId, and ordinary practice needs the topicId even when a subjectId is given.
  const struct {
    std::string body;
    const char* reason;  // nullptr: accepted
  } combined[] = {
      {R"({"mode":"mistakes","examId":"e","questionId":"q","topicIds":["t"],"length":1})", "questionId"},
      {R"({"mode":"mistakes","examId":"e","questionId":"q","topicIds":[],"length":1})", nullptr},
      {R"({"mode":"mistakes","examId":"e","questionId":"q","fromSession":"s","length":1})", "fromSession"},
      {R"({"mode":"mistakes","examId":"e","topicIds":["t"],"fromSession":"s","length":1})", "fromSession"},
      {R"({"mode":"mistakes","examId":"e","fromSession":")" + from160 + R"(","length":3})", nullptr},
      {R"({"mode":"mistakes","examId":"e","fromSession":5,"length":3})", "fromSession"},
      {R"({"mode":"random","examId":"e","subjectId":"s","source":"bookmarks","length":1})", "source"},
      {R"({"mode":"practice","examId":"e","subjectId":"s","source":"bookmarks","length":1})", nullptr},
      {R"({"mode":"random","examId":"e","subjectId":"s","pool":"wrong","length":1})", "pool"},
      {R"({"mode":"mock","examId":"e","subjectId":"s","pool":"wrong","length":1})", "pool"},
      {R"({"mode":"practice","examId":"e","subjectId":"s","length":1})", "topicId"},
  };
  for (const auto& c : combined) {
    auto r = parse_quiz_start(parse(c.body));
    if (c.reason == nullptr) {
      EXPECT_TRUE(r) << c.body << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.reason) << c.body;
    }
  }
}

TEST(QuizAnswerBody, EachFieldHasItsReason) {
  // Holds just the two required members; the rows below remove each in turn and add the optional
  // ones.
  constexpr std::string_view kBase = R"({"id":"abc","index":0})";
  struct Case {
    std::string key, value, reason;
  };
  // Unlike some start members, picks, submit and flagged refuse null; they must be left out
  // instead. Picks allows ten entries, and the row of eleven fails although its last "a" is a
  // repeat, so the count precedes deduplication. The largest current is 9223372036854775807, the
  // signed 64-bit maximum, and one more is refused.
  const Case cases[] = {
      {"id", "", "id"},
      {"id", R"("a.b")", "id"},
      {"id", "7", "id"},
      {"index", "", "index"},
      {"index", "-1", "index"},
      {"index", "1.5", "index"},
      {"index", R"("1")", "index"},
      {"picks", "null", "picks"},
      {"picks", R"(["a","b","c","d","e","f","g","h","i","j","a"])", "picks"},
      {"picks", "[1]", "picks"},
      {"picks", R"(["a","b","c","d","e","f","g","h","i","j"])", ""},
      {"submit", "null", "submit"},
      {"submit", "1", "submit"},
      {"flagged", "null", "flagged"},
      {"flagged", "false", ""},
      {"current", "-1", "current"},
      {"current", "9223372036854775808", "current"},
      {"current", "9223372036854775807", ""},
      {"note", "1", "body"},
  };
  for (const Case& c : cases) {
    auto r = parse_quiz_answer(edited(kBase, c.key, c.value));
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << c.key << "=" << c.value;
    } else {
      ASSERT_FALSE(r) << c.key << "=" << c.value;
      EXPECT_EQ(r.error(), c.reason) << c.key << "=" << c.value;
    }
  }
  auto picks = parse_quiz_answer(parse(R"({"id":"a","index":2,"picks":["x","x","y"]})"));
  ASSERT_TRUE(picks);
  // Duplicates go while the order of first appearance stays. The extra parentheses keep the macro
  // from splitting the braced list at its comma.
  EXPECT_EQ(picks->picks, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(picks->flagged);
  EXPECT_FALSE(picks->submit);
  EXPECT_EQ(parse_quiz_answer(parse("null")).error(), "body");
}

// A guided answer goes to the backend as the learner sent it, in the backend's member order.
TEST(GuidedAnswerBody, SentAsGivenInOrderOrRefused) {
  // The first row scrambles the members to prove that output order does not follow input order,
  // and its repeated "x" survives, unlike in a quiz answer. Members absent from the input stay
  // absent from the output instead of gaining defaults. The index 18446744073709551615, the
  // unsigned 64-bit maximum, must come back digit for digit, which a detour through a double would
  // break.
  const struct {
    const char* body;
    const char* sent;  // nullptr: refused
  } cases[] = {
      {R"({"picks":["x","x","y"],"current":3,"flagged":false,"submit":true,"index":2,"id":"q"})",
       R"({"id":"q","index":2,"picks":["x","x","y"],"submit":true,"flagged":false,"current":3})"},
      {R"({"index":0,"id":"q"})", R"({"id":"q","index":0})"},
      {R"({"id":"q","index":18446744073709551615,"picks":[]})", R"({"id":"q","index":18446744073709551615,"picks":[]})"},
      {R"({"id":"q","index":2,"flagged":null})", nullptr},
      {R"({"id":"q","index":2,"x":1})", nullptr},
      {R"({"id":"q","index":-2})", nullptr},
      {R"({"id":"q","index":2,"picks":[1]})", nullptr},
      {R"({"index":2})", nullptr},
      {"[1]", nullptr},
  };
  for (const auto& c : cases) {
    auto request = parse_guided_answer(parse(c.body));
    if (c.sent == nullptr) {
      EXPECT_FALSE(request) << c.body;
    } else {
      ASSERT_TRUE(request) << c.body;
      // Comparing serialised text rather than JSON values makes the member order part of the
      // check.
      EXPECT_EQ(json::write_json(json::value(quiz::guided_answer_body(*request))), c.sent) << c.body;
    }
  }
}

TEST(QuestionRefs, AskQuestionAndTutorBodies) {
  // The index arrives as text here and may have a leading plus sign, and the unknown member "x" is
  // tolerated, where a start or answer body would be refused for it.
  auto ask = parse_ask_question(parse(R"({"i":"+7","from":"quiz","src":"abc","x":1})"));
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->index, 7u);
  EXPECT_EQ(back_path(*ask), "/quiz/abc");
  // The refused indexes are one past the top of the range (299 passes below), a JSON number
  // instead of text, a negative, a lone sign and empty text. The last two rows fail on an unknown
  // origin and on a dot in the id.
  for (std::string_view bad : {R"({"i":"300","from":"quiz","src":"a"})", R"({"i":5,"from":"quiz","src":"a"})",
                               R"({"i":"-1","from":"quiz","src":"a"})", R"({"i":"+","from":"quiz","src":"a"})",
                               R"({"i":"","from":"quiz","src":"a"})", R"({"i":"1","from":"deck","src":"a"})",
                               R"({"i":"1","from":"mistake","src":"a.b"})"}) {
    EXPECT_FALSE(parse_ask_question(parse(bad))) << bad;
  }
  auto last = parse_ask_question(parse(R"({"i":"299","from":"session","src":"s"})"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->index, 299u);
  auto mistake = parse_ask_question(parse(R"({"i":"12","from":"mistake","src":"q1"})"));
  ASSERT_TRUE(mistake);
  // A mistake leads back through a query parameter on the review page, while quizzes and sessions
  // carry the id in the path.
  EXPECT_EQ(back_path(*mistake), "/review/mistakes?q=q1");

  auto ref = parse_question_ref(parse(R"({"index":3,"source":"session","sessionId":"s-1"})"));
  ASSERT_TRUE(ref);
  EXPECT_EQ(back_path(*ref), "/quiz/session/s-1");
  // The tutor body has the opposite rule to the ask body: its index must be a JSON number, so "3"
  // in quotes is refused.
  EXPECT_FALSE(parse_question_ref(parse(R"({"index":"3","source":"session","sessionId":"s-1"})")));
  EXPECT_FALSE(parse_question_ref(parse(R"({"index":300,"source":"quiz","quizId":"s"})")));
  auto last_ref = parse_question_ref(parse(R"({"index":299,"source":"quiz","quizId":"s"})"));
  ASSERT_TRUE(last_ref);
  EXPECT_EQ(last_ref->index, 299u);

  // Each kind names its id with its own length: the longest taken, one more refused.
  const struct {
    const char* kind;
    const char* key;  // of the tutor question
    std::size_t longest;
  } lengths[] = {{"quiz", "quizId", 100}, {"session", "sessionId", 160}, {"mistake", "questionId", 64}};
  for (const auto& l : lengths) {
    // Tries each limit and one character more in both body forms; for a mistake, 64 characters
    // pass and 65 fail.
    for (std::size_t n : {l.longest, l.longest + 1}) {
      const std::string id(n, 'x');
      const bool taken = n == l.longest;
      auto asked = parse_ask_question(parse(R"({"i":"2","from":")" + std::string(l.kind) + R"(","src":")" + id + "\"}"));
      EXPECT_EQ(asked.has_value(), taken) << l.kind << " " << n;
      // The expectation above does not stop the test, so the id is read only if parsing succeeded.
      // Comparing it in full shows that a long id is not cut short.
      if (asked) EXPECT_EQ(asked->id, id);
      auto tutor = parse_question_ref(parse(R"({"index":2,"source":")" + std::string(l.kind) + R"(",")" + l.key +
                                            R"(":")" + id + "\"}"));
      EXPECT_EQ(tutor.has_value(), taken) << l.kind << " " << n;
      if (tutor) EXPECT_EQ(tutor->id, id);
    }
  }
}

}  // namespace
}  // namespace vexa::routes
