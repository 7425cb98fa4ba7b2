// The question behind a question-help chat, over a real encrypted store: quiz items (revealed or
// not, abandoned sessions), past answers (hidden keys, unanswered items, out of range) and
// mistakes (still wrong or answered right later).
#include "vexa/analytics/ask_question.h"

#include "vexa/quiz/finish.h"
#include "vexa/quiz/quiz.h"
#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/quiz/testing/quiz_fixture.h"
#include "vexa/quiz/testing/requests.h"
#include "vexa/store/store.h"

#include <algorithm>

namespace vexa::analytics {
namespace {

// A fixed clock value, passed wherever the calls take a time, keeps the results independent of
// when the tests run.
constexpr std::int64_t kNow = 1'718'000'000'000;
using Kind = quiz::QuestionRef::Kind;

// Each test starts with its own store holding the imported exam. Sessions come either from the
// real quiz calls, through start_practice, or from hand-written rows, through put, which allows
// states that would take many steps to reach by playing a quiz.
class AskQuestion : public quiz::testing::QuizStore {
 protected:
  // The base set-up comes first because the import needs the store it prepares.
  void SetUp() override {
    QuizStore::SetUp();
    import();
  }
  void put(std::string_view kind, const std::string& id, const std::string& data) {
    STORE_ASSERT_OK(store::put_row(db(), kind, id, quiz::testing::parse(data)));
  }
  // Runs inside a write frame because starting a quiz stores a session. It uses EXPECT and returns
  // an empty id on failure, since googletest's ASSERT macros only work in functions returning
  // void.
  std::string start_practice() {
    const quiz::QuizStartRequest request = quiz::testing::start_request(
        R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":10,"reveal":"each"})");
    auto outcome = store::run_in_write_frame(
        db(), [&](store::Connection& c) { return quiz::start_quiz(c, request, kNow, c.rng()); });
    EXPECT_TRUE(outcome);
    auto* created = outcome ? std::get_if<quiz::StartCreated>(&*outcome) : nullptr;
    return created != nullptr ? created->id : std::string();
  }
  // Keeps two outcomes apart: a failed read fails the test here, while an empty result means there
  // is no question to ask about. An EXPECT_FALSE on this call therefore cannot pass because of a
  // store error unnoticed.
  std::optional<AskedQuestion> ask(Kind kind, const std::string& id, std::uint64_t index = 0) {
    auto view = ask_question_view(db(), quiz::QuestionRef{kind, index, id}, kNow);
    EXPECT_TRUE(view);
    return view ? *view : std::nullopt;
  }
};

// Follows one item through its states: hidden before the answer, available after it, and gone once
// the session is abandoned. A second item stays unanswered throughout, to show that a reveal
// covers one item and not the whole quiz.
TEST_F(AskQuestion, QuizItemOnlyOnceRevealed) {
  const std::string id = start_practice();
  auto before = quiz_view_by_id(db(), id, kNow);
  ASSERT_TRUE(before && *before);
  const json::array items = (*before)->at("items").as_array();
  ASSERT_GE(items.size(), 2u);
  // A single-answer item takes one pick; the other item is left alone.
  std::size_t at = 0;
  while (at < items.size() && items[at].at("type") != "single") ++at;
  // If no single-answer item was drawn, the loop stops at items.size(), and indexing with it below
  // would run past the array.
  ASSERT_LT(at, items.size());
  // Some index different from at; the size check above guarantees that there are at least two
  // items.
  const std::size_t other = at == 0 ? 1 : 0;
  // The last option may be right or wrong. The test only needs a submitted pick, and the
  // expectations below hold either way.
  const std::string pick(items[at].at("options").as_array().back().at("id").as_string());
  const std::string qid(items[at].at("id").as_string());

  EXPECT_FALSE(ask(Kind::Quiz, id, at));  // not answered yet: the key is hidden
  auto answered = quiz::answer_quiz(
      db(),
      quiz::testing::answer_request(R"({"id":")" + id + R"(","index":)" + std::to_string(at) + R"(,"picks":[")" + pick +
                                    R"("],"submit":true})"),
      kNow);
  ASSERT_TRUE(answered && std::holds_alternative<quiz::Answered>(*answered));

  auto asked = ask(Kind::Quiz, id, at);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->question_id, qid);
  EXPECT_EQ(asked->picks, std::vector<std::string>{pick});
  EXPECT_EQ(asked->exam_code, "TEST");
  EXPECT_EQ(asked->label_style, "letter");
  EXPECT_FALSE(asked->explanation.empty());
  EXPECT_TRUE(asked->where.starts_with("Subtopic ")) << asked->where;
  // Every option says whether it is correct; the key's correct ids decide.
  auto after = quiz_view_by_id(db(), id, kNow);
  ASSERT_TRUE(after && *after);
  // The correct ids come from the session's own view, now that the item is answered, so the check
  // does not depend on which options the fixture marks as correct.
  const json::array key_ids = (*after)->at("items").as_array()[at].at("key").at("correctIds").as_array();
  ASSERT_FALSE(key_ids.empty());
  for (const json::value& o : asked->question.at("options").as_array()) {
    const bool correct = std::find(key_ids.begin(), key_ids.end(), o.at("id")) != key_ids.end();
    EXPECT_EQ(o.at("isCorrect"), correct) << o;
  }

  EXPECT_FALSE(ask(Kind::Quiz, id, other));  // never answered
  // Valid indexes end at items.size() - 1, so this is the first one out of range. It must give an
  // empty result rather than an error, as must the unknown id below.
  EXPECT_FALSE(ask(Kind::Quiz, id, items.size()));
  EXPECT_FALSE(ask(Kind::Quiz, "no-such-quiz", 0));

  // An abandoned session has no view and no items.
  auto abandoned = quiz::abandon_quiz_job(db(), id, kNow + 1);
  ASSERT_TRUE(abandoned && *abandoned);
  auto view = quiz_view_by_id(db(), id, kNow);
  // The read itself succeeds and holds no view, which is why the result is checked in two steps.
  ASSERT_TRUE(view);
  EXPECT_FALSE(*view);
  // The same item could be asked about a moment ago, so having been answered is not enough once
  // its session is abandoned.
  EXPECT_FALSE(ask(Kind::Quiz, id, at));
}

// Hand-written rows give a finished session with answers at orderIndex 0 to 9, of which only the
// first has a pick. That item can be asked about although the keys of the others remain hidden.
TEST_F(AskQuestion, PastAnswerOfASessionWithOneOfTenAnswered) {
  put("sessions", "past", R"({"id":"past","examId":"exam-TEST","mode":"practice","startedAt":1000,"finished":true})");
  // The snapshot texts differ from each other and are unique to this row, so finding them in the
  // result below shows that stem and explanation come from the stored answer.
  put("sessionAnswers", "a0",
      R"({"id":"a0","sessionId":"past","questionId":"q0","orderIndex":0,"selectedOptionId":"q0-o1","isCorrect":false,)"
      R"("answeredAt":2000,"snapshotStem":"Stem zero","snapshotExplanation":"Because zero"})");
  for (int i = 1; i < 10; ++i) {
    const std::string n = std::to_string(i);
    // Item 3 carries an empty pick list: still unanswered, and its key still hidden.
    put("sessionAnswers", "a" + n,
        R"({"id":"a)" + n + R"(","sessionId":"past","questionId":"q)" + n + R"(","orderIndex":)" + n +
            (i == 3 ? R"(,"selectedOptionIdsJson":"[]")" : "") + R"(,"snapshotStem":"Stem )" + n +
            R"(","snapshotExplanation":"Hidden"})");
  }
  auto asked = ask(Kind::Session, "past", 0);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->question_id, "q0");
  EXPECT_EQ(asked->picks, std::vector<std::string>{"q0-o1"});
  EXPECT_EQ(asked->explanation, "Because zero");
  EXPECT_EQ(asked->where, "Topic 0");
  EXPECT_EQ(asked->exam_code, "TEST");
  EXPECT_EQ(asked->question.at("stem"), "Stem zero");

  EXPECT_FALSE(ask(Kind::Session, "past", 3));   // key hidden, unanswered
  // The ten answers have indexes 0 to 9, so 10 is the first beyond them.
  EXPECT_FALSE(ask(Kind::Session, "past", 10));  // beyond the answers
  EXPECT_FALSE(ask(Kind::Session, "nothing", 0));

  // One of two answered reveals the keys, but the unanswered item is still nothing to ask about.
  put("sessions", "half", R"({"id":"half","examId":"exam-TEST","mode":"practice","startedAt":1000,"finished":true})");
  put("sessionAnswers", "h0",
      R"({"id":"h0","sessionId":"half","questionId":"q0","orderIndex":0,"selectedOptionId":"q0-o1","answeredAt":2000})");
  put("sessionAnswers", "h1", R"({"id":"h1","sessionId":"half","questionId":"q1","orderIndex":1})");
  EXPECT_TRUE(ask(Kind::Session, "half", 0));
  EXPECT_FALSE(ask(Kind::Session, "half", 1));
}

// A mistake is looked up by question id, not by session and position, so the index keeps its
// default of 0. The question counts as a mistake until a later right answer replaces the wrong
// one.
TEST_F(AskQuestion, MistakeUntilAnsweredRight) {
  put("sessions", "p1", R"({"id":"p1","examId":"exam-TEST","mode":"practice","startedAt":1000,"finished":true})");
  put("sessionAnswers", "w", R"({"id":"w","sessionId":"p1","questionId":"q0","selectedOptionId":"q0-o1","isCorrect":false,"answeredAt":2000})");

  auto asked = ask(Kind::Mistake, "q0");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->question_id, "q0");
  EXPECT_EQ(asked->picks, std::vector<std::string>{"q0-o1"});
  // The two escaped bytes are the UTF-8 form of the middle dot between subject and subtopic.
  EXPECT_EQ(asked->where, "Subject 0 \xC2\xB7 Subtopic 0");
  EXPECT_EQ(asked->exam_code, "TEST");
  EXPECT_EQ(asked->label_style, "letter");
  EXPECT_EQ(asked->question.at("id"), "q0");

  // A known question without answers and an id that matches no question give the same empty
  // result, without an error.
  EXPECT_FALSE(ask(Kind::Mistake, "q1"));         // never answered
  EXPECT_FALSE(ask(Kind::Mistake, "not-a-question"));

  // The right answer has the later answeredAt, 4000 against 2000, so it becomes the latest one.
  // The wrong row stays in the store, yet the question is no longer a mistake.
  put("sessions", "p2", R"({"id":"p2","examId":"exam-TEST","mode":"practice","startedAt":3000,"finished":true})");
  put("sessionAnswers", "r", R"({"id":"r","sessionId":"p2","questionId":"q0","selectedOptionId":"q0-o0","isCorrect":true,"answeredAt":4000})");
  EXPECT_FALSE(ask(Kind::Mistake, "q0"));
}

}  // namespace
}  // namespace vexa::analytics
