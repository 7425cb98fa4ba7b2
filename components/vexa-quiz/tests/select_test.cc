// Question pools over synced answer rows: latest answers, mistakes, retries, draw counts, and the
// readers' handling of times the phone app wrote as date-time texts.
#include "vexa/quiz/storage/indexes.h"
#include "vexa/quiz/testing/full_scan.h"
#include "vexa/quiz/testing/quiz_fixture.h"
#include "vexa/quiz/testing/requests.h"
#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/quiz/portable.h"
#include "vexa/quiz/quiz.h"
#include "vexa/quiz/select.h"
#include "vexa/quiz/storage/study_rows.h"

#include "vexa/store/schema.h"

#include <sqlite3.h>

#include <algorithm>

namespace vexa::quiz {
namespace {

using quiz::testing::parse;

constexpr std::int64_t kNow = 1'700'000'000'000;

class Pools : public quiz::testing::QuizStore {
 protected:
  void SetUp() override {
    QuizStore::SetUp();
    import();
    // A finished practice session on t0 and a mock session; q9 was right in practice but wrong
    // in the later mock. The phone wrote one time as a date-time text.
    put("sessions", "s-prac", R"({"id":"s-prac","examId":"exam-TEST","mode":"practice","topicId":"t0","startedAt":1000,"finished":true})");
    put("sessions", "s-mock", R"({"id":"s-mock","examId":"exam-TEST","mode":"mock","subjectId":"s0","startedAt":1000,"finished":true})");
    put("sessions", "s-guided", R"({"id":"s-guided","examId":"exam-TEST","mode":"guided","guidedPhase":"pre","startedAt":1000,"finished":true})");
    answer_row("a1", "s-prac", "q0", false, "2000", 0);
    answer_row("a2", "s-prac", "q8", false, R"("1970-01-01T00:00:03Z")", 1);
    answer_row("a3", "s-prac", "q9", true, "4000", 2);
    answer_row("a4", "s-mock", "q9", false, "5000", 0);
    answer_row("a5", "s-mock", "q1", false, R"("yesterday")", 1);  // unreadable: left out
    answer_row("a6", "s-guided", "q2", false, "6000", 0);
  }
  void answer_row(std::string id, std::string session, std::string question, bool ok,
                  std::string answered_at, int order) {
    put("sessionAnswers", id,
        R"({"id":")" + id + R"(","sessionId":")" + session + R"(","questionId":")" + question +
            R"(","selectedOptionId":")" + question + R"(-o1","isCorrect":)" + (ok ? "true" : "false") +
            R"(,"answeredAt":)" + answered_at + R"(,"orderIndex":)" + std::to_string(order) + "}");
  }
  std::vector<std::string> ids(const std::vector<LatestAnswer>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.question_id);
    return out;
  }
  StartOutcome start(std::string_view body) {
    const QuizStartRequest request = quiz::testing::start_request(body);
    auto r = store::run_in_write_frame(
        db(), [&](store::Connection& c) { return start_quiz(c, request, kNow, c.rng()); });
    EXPECT_TRUE(r);
    return r ? *r : StartOutcome{StartNotFound{}};
  }
  Session started(std::string_view body) {
    StartOutcome o = start(body);
    auto* created = std::get_if<StartCreated>(&o);
    EXPECT_NE(created, nullptr) << body;
    if (!created) return {};
    return **load_quiz_session(db(), created->id);
  }
};

TEST_F(Pools, LatestAnswersReadTextTimesAndSkipUnreadableOnes) {
  auto latest = latest_answers(db(), "exam-TEST", 0);
  QUIZ_ASSERT_OK(latest);
  EXPECT_EQ(ids(latest->practice), (std::vector<std::string>{"q9", "q8", "q0"}));
  EXPECT_EQ(ids(latest->overall), (std::vector<std::string>{"q9", "q8", "q0"}));
  EXPECT_TRUE(latest->practice[0].ok);
  EXPECT_FALSE(latest->overall[0].ok);
  EXPECT_EQ(latest->overall[1].answered_at, 3000);
  EXPECT_EQ(latest->overall[1].topic_id, "t0");
  EXPECT_EQ(latest->overall[1].subject_id, "s0");
  // Answers at or before the reset do not count.
  auto after = latest_answers(db(), "exam-TEST", 2500);
  QUIZ_ASSERT_OK(after);
  EXPECT_TRUE(after->overall.empty());  // both sessions started before the reset
}

TEST_F(Pools, WrongPracticeAndMistakes) {
  // q9's wrong answer was in a mock: it does not count for a practice pool of wrong answers.
  Session wrong = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","pool":"wrong","length":4})");
  for (const auto& q : wrong.question_ids) EXPECT_TRUE(q == "q0" || q == "q8") << q;

  Session freshest = started(R"({"mode":"mistakes","examId":"exam-TEST","length":2})");
  std::vector<std::string> f = freshest.question_ids;
  std::sort(f.begin(), f.end());
  EXPECT_EQ(f, (std::vector<std::string>{"q8", "q9"}));
  EXPECT_EQ(freshest.scope_id, "exam-TEST:all");
  EXPECT_EQ(freshest.config.slice, "freshest");

  Session oldest = started(R"({"mode":"mistakes","examId":"exam-TEST","subjectId":"s0","slice":"longestUntouched","length":2})");
  std::vector<std::string> o = oldest.question_ids;
  std::sort(o.begin(), o.end());
  EXPECT_EQ(o, (std::vector<std::string>{"q0", "q8"}));

  Session one = started(R"({"mode":"mistakes","examId":"exam-TEST","questionId":"q9","length":1})");
  EXPECT_EQ(one.question_ids, std::vector<std::string>{"q9"});
  EXPECT_EQ(one.topic_id, "t0");
  EXPECT_EQ(one.scope_id, "mistake:q9");
  EXPECT_EQ(one.config.source, "question");
  EXPECT_TRUE(std::holds_alternative<StartNotFound>(
      start(R"({"mode":"mistakes","examId":"exam-TEST","questionId":"q3","length":1})")));

  // A question whose latest answer is right is no mistake, whatever came before it.
  answer_row("a7", "s-mock", "q0", true, "9000", 2);
  EXPECT_TRUE(std::holds_alternative<StartNotFound>(
      start(R"({"mode":"mistakes","examId":"exam-TEST","questionId":"q0","length":1})")));
  // Mistakes of one subject, or of some topics.
  answer_row("a8", "s-mock", "q4", false, "8000", 3);   // s1, t2
  answer_row("a9", "s-mock", "q2", false, "8500", 4);   // s0, t1
  Session subject = started(R"({"mode":"mistakes","examId":"exam-TEST","subjectId":"s1","length":5})");
  EXPECT_EQ(subject.question_ids, std::vector<std::string>{"q4"});
  Session topics = started(R"({"mode":"mistakes","examId":"exam-TEST","topicIds":["t1"],"length":5,"replace":true})");
  EXPECT_EQ(topics.question_ids, std::vector<std::string>{"q2"});
  EXPECT_EQ(topics.config.topic_ids, std::vector<std::string>{"t1"});
}

TEST_F(Pools, RetryOfAPastSession) {
  Session retry = started(R"({"mode":"mistakes","examId":"exam-TEST","fromSession":"s-prac","length":1})");
  EXPECT_EQ(retry.question_ids, (std::vector<std::string>{"q0", "q8"}));  // answer order, not cut
  EXPECT_EQ(retry.topic_id, "t0");
  EXPECT_FALSE(retry.subject_id);
  EXPECT_EQ(retry.config.source, "session");
  EXPECT_EQ(retry.config.from_session, "s-prac");
  EXPECT_EQ(retry.scope_id, retry_scope_id("s-prac"));
  EXPECT_TRUE(std::holds_alternative<StartEmptyPool>(
      start(R"({"mode":"mistakes","examId":"exam-TEST","fromSession":"s-guided","length":1})")));
  EXPECT_TRUE(std::holds_alternative<StartNotFound>(
      start(R"({"mode":"mistakes","examId":"exam-TEST","fromSession":"s-none","length":1})")));
  // A mock's retry keeps its subject (no topic); a session of another exam cannot be retried here.
  Session mock = started(R"({"mode":"mistakes","examId":"exam-TEST","fromSession":"s-mock","length":1})");
  EXPECT_EQ(mock.question_ids, (std::vector<std::string>{"q9", "q1"}));
  EXPECT_EQ(mock.subject_id, "s0");
  EXPECT_FALSE(mock.topic_id);
  put("sessions", "s-other", R"({"id":"s-other","examId":"exam-OTHER","mode":"practice","startedAt":1000,"finished":true})");
  answer_row("o1", "s-other", "q0", false, "2000", 0);
  EXPECT_TRUE(std::holds_alternative<StartNotFound>(
      start(R"({"mode":"mistakes","examId":"exam-TEST","fromSession":"s-other","length":1})")));
  put("sessions", "s-prac", R"({"id":"s-prac","examId":"exam-TEST","mode":"practice","startedAt":1000,"finished":1})");
  EXPECT_TRUE(std::holds_alternative<StartNotFound>(
      start(R"({"mode":"mistakes","examId":"exam-TEST","fromSession":"s-prac","length":1,"replace":true})")));
  // A session started at or before the progress reset is not counted.
  put("sessions", "s-prac", R"({"id":"s-prac","examId":"exam-TEST","mode":"practice","startedAt":"1970-01-01T00:00:01Z","finished":true})");
  put("userSettings", "1", R"({"row":{"progressResetAt":1000},"versions":[]})");
  auto counted = load_counted_session(db(), "s-prac");
  QUIZ_ASSERT_OK(counted);
  EXPECT_FALSE(*counted);
  // The same with the start as a number: at the reset it is not counted, a millisecond later it is.
  for (auto [started, kept] : {std::pair{"1000", false}, std::pair{"1001", true}}) {
    put("sessions", "s-prac",
        std::string(R"({"id":"s-prac","examId":"exam-TEST","mode":"practice","startedAt":)") + started + R"(,"finished":true})");
    counted = load_counted_session(db(), "s-prac");
    QUIZ_ASSERT_OK(counted);
    EXPECT_EQ(counted->has_value(), kept) << started;
  }
}

TEST_F(Pools, RandomDrawCountsSyncedAndLocal) {
  put("sessions", "s-rand", R"({"id":"s-rand","examId":"exam-TEST","mode":"random","subjectId":"s0","startedAt":"2023-11-14T22:13:20Z"})");
  answer_row("r1", "s-rand", "q0", true, "1700000001000", 0);
  answer_row("r2", "s-rand", "q1", true, R"("2023-11-14T22:13:21Z")", 1);
  answer_row("r3", "s-rand", "q1", true, "1700000002000", 2);
  answer_row("r4", "s-rand", "q4", true, "1700000002000", 3);  // another subject
  Session local;
  local.id = "local";
  local.exam_id = "exam-TEST";
  local.mode = "random";
  local.scope_id = "s0";
  local.subject_id = "s0";
  local.reveal = "each";
  local.status = "finished";
  local.finished_at = 5000;
  local.question_ids = {"q8", "q9"};
  local.option_order = {{}, {}};
  local.answers.resize(2);
  local.answers[0].picks = std::vector<std::string>{"q8-o0"};
  QUIZ_ASSERT_OK(save_session(db(), local, 1));
  auto counts = random_draw_counts(db(), "exam-TEST", "s0", 0);
  QUIZ_ASSERT_OK(counts);
  EXPECT_EQ(*counts, (DrawCounts{{"q0", 1}, {"q1", 2}, {"q8", 1}}));
  // Another subject's local session counts for that subject only; a local session finished at
  // the reset does not count.
  Session other = local;
  other.id = "local-s1";
  other.subject_id = "s1";
  other.scope_id = "s1";
  other.question_ids = {"q4", "q5"};
  other.answers[0].picks = std::vector<std::string>{"q4-o0"};
  QUIZ_ASSERT_OK(save_session(db(), other, 1));
  counts = random_draw_counts(db(), "exam-TEST", "s0", 0);
  QUIZ_ASSERT_OK(counts);
  EXPECT_EQ(*counts, (DrawCounts{{"q0", 1}, {"q1", 2}, {"q8", 1}}));
  counts = random_draw_counts(db(), "exam-TEST", "s0", 5000);
  QUIZ_ASSERT_OK(counts);
  EXPECT_EQ(*counts, (DrawCounts{{"q0", 1}, {"q1", 2}}));
  local.synced_at = 6000;
  QUIZ_ASSERT_OK(save_session(db(), local, 2));
  counts = random_draw_counts(db(), "exam-TEST", "s0", 1'699'999'999'000);
  QUIZ_ASSERT_OK(counts);
  EXPECT_EQ(*counts, (DrawCounts{{"q0", 1}, {"q1", 2}}));  // synced: counted through its rows only
  counts = random_draw_counts(db(), "exam-TEST", "s0", 0);
  QUIZ_ASSERT_OK(counts);
  EXPECT_EQ(*counts, (DrawCounts{{"q0", 1}, {"q1", 2}}));
}

// Draw counts read the random sessions' answers through the session answer index, and the draws
// are the rows a scan of every answer row gives, on a history of mixed number and text times,
// sessions of other modes and exams, a number sessionId and times that do not read.
TEST_F(Pools, RandomDrawCountsThroughTheIndexEqualTheScan) {
  put("sessions", "r-num", R"({"examId":"exam-TEST","mode":"random","startedAt":1700000000000})");
  put("sessions", "r-text", R"({"examId":"exam-TEST","mode":"random","startedAt":"2023-11-14T22:13:20Z"})");
  put("sessions", "r-old", R"({"examId":"exam-TEST","mode":"random","startedAt":1000})");
  put("sessions", "r-bad", R"({"examId":"exam-TEST","mode":"random","startedAt":"soon"})");
  put("sessions", "r-none", R"({"examId":"exam-TEST","mode":"random"})");
  put("sessions", "r-other", R"({"examId":"exam-OTHER","mode":"random","startedAt":1700000000000})");
  put("sessions", "42", R"({"examId":"exam-TEST","mode":"random","startedAt":1700000000000.5})");
  struct Row {
    const char* id;
    const char* data;
  };
  const Row rows[] = {
      {"n1", R"({"sessionId":"r-num","questionId":"q0","selectedOptionId":"x","answeredAt":1700000001000})"},
      {"n2", R"({"sessionId":"r-num","questionId":"q0","selectedOptionId":"x","answeredAt":"2023-11-14T22:13:21Z"})"},
      {"n3", R"({"sessionId":"r-num","questionId":"q1","selectedOptionId":"x","answeredAt":null,"updatedAt":1700000001000.9})"},
      {"n4", R"({"sessionId":"r-num","questionId":"q1","selectedOptionId":"x","answeredAt":"later"})"},
      {"n5", R"({"sessionId":"r-num","questionId":"q1","selectedOptionId":null,"answeredAt":1700000001000})"},
      {"n6", R"({"sessionId":"r-num","questionId":"q1","selectedOptionId":"x","answeredAt":1000})"},
      {"n7", R"({"sessionId":"r-num","questionId":"q4","selectedOptionId":"x","answeredAt":1700000001000})"},
      {"t1", R"({"sessionId":"r-text","questionId":"q1","selectedOptionId":"x","updatedAt":"2023-11-14T22:13:22Z"})"},
      {"t2", R"({"sessionId":"r-text","questionId":"q8","selectedOptionId":"x"})"},
      {"o1", R"({"sessionId":"r-old","questionId":"q9","selectedOptionId":"x","answeredAt":1700000001000})"},
      {"b1", R"({"sessionId":"r-bad","questionId":"q9","selectedOptionId":"x","answeredAt":1700000001000})"},
      {"z1", R"({"sessionId":"r-none","questionId":"q9","selectedOptionId":"x","answeredAt":1700000001000})"},
      {"x1", R"({"sessionId":"r-other","questionId":"q9","selectedOptionId":"x","answeredAt":1700000001000})"},
      {"i1", R"({"sessionId":42,"questionId":"q8","selectedOptionId":"x","answeredAt":1700000001000})"},
      {"i2", R"({"sessionId":"42","questionId":"q8","selectedOptionId":"x","answeredAt":1700000001000})"},
      {"m1", R"({"sessionId":"s-prac","questionId":"q9","selectedOptionId":"x","answeredAt":1700000001000})"},
  };
  for (const Row& r : rows) put("sessionAnswers", r.id, r.data);
  const std::int64_t reset = 1'699'999'999'000;
  const DrawCounts expected{{"q0", 2}, {"q1", 2}, {"q8", 2}};

  const std::vector<std::string> retry_order{"q0", "q9", "q8", "q9"};  // by orderIndex, then id
  auto counts = random_draw_counts(db(), "exam-TEST", "s0", reset);
  QUIZ_ASSERT_OK(counts);
  EXPECT_EQ(*counts, expected);
  // The same rows as the reference scan of every answer row.
  auto draw_ids = [](const store::StoreResult<std::vector<DrawRow>>& draws) {
    std::vector<std::string> out;
    EXPECT_TRUE(draws);
    if (draws) {
      for (const DrawRow& d : *draws) out.push_back(d.row_id + "@" + std::to_string(d.at));
    }
    return out;
  };
  EXPECT_EQ(draw_ids(load_random_draws(db(), "exam-TEST", reset)),
            draw_ids(testing::load_random_draws_scan(db(), "exam-TEST", reset)));
  // A past session's answer rows, as a retry reads them.
  auto counted = load_counted_session(db(), "s-prac");
  QUIZ_ASSERT_OK(counted);
  ASSERT_TRUE(*counted);
  EXPECT_EQ(collect_question_ids((*counted)->answers), retry_order);
  int indexed_runs = 0;
  for (sqlite3_stmt* st = sqlite3_next_stmt(db().raw(), nullptr); st; st = sqlite3_next_stmt(db().raw(), st)) {
    if (std::string_view(sqlite3_sql(st)).find("INDEXED BY rows_session_answers") != std::string_view::npos) {
      indexed_runs += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0) > 0;
    }
  }
  EXPECT_EQ(indexed_runs, 3);  // both draw statements and the session's answers
}

// The latest answers read through the answers' time order give what the fold over every answer
// gives: number, zoned and local text times, times that do not read, ties broken by row id, a
// session that started before the reset, guided phases, practice and other modes, an answer changed
// by a later write (as a sync merge rewrites it) and a removed one.
TEST_F(Pools, LatestAnswersThroughTheTimeOrderEqualTheFold) {
  put("sessions", "p1", R"({"examId":"exam-TEST","mode":"practice","startedAt":"2023-11-14T22:00:00Z"})");
  put("sessions", "p2", R"({"examId":"exam-TEST","mode":"practice","startedAt":1700000000000})");
  put("sessions", "m1", R"({"examId":"exam-TEST","mode":"mock","startedAt":1700000000000})");
  put("sessions", "old", R"({"examId":"exam-TEST","mode":"mock","startedAt":1000})");
  put("sessions", "g-post", R"({"examId":"exam-TEST","mode":"guided","guidedPhase":"post","startedAt":1700000000000})");
  put("sessions", "g-les", R"({"examId":"exam-TEST","mode":"guided","guidedPhase":"lesson","startedAt":1700000000000})");
  put("sessions", "bad", R"({"examId":"exam-TEST","mode":"mock","startedAt":"soon"})");
  put("sessions", "other", R"({"examId":"exam-OTHER","mode":"mock","startedAt":1700000000000})");
  struct Row {
    const char* id;
    const char* data;
  };
  const Row rows[] = {
      {"x1", R"({"sessionId":"p1","questionId":"q0","selectedOptionId":"o","isCorrect":true,"answeredAt":1700000005000})"},
      {"x2", R"({"sessionId":"m1","questionId":"q0","selectedOptionId":"o","isCorrect":false,"answeredAt":"2023-11-14T22:13:26Z"})"},
      {"x3", R"({"sessionId":"p2","questionId":"q1","selectedOptionId":"o","isCorrect":false,"answeredAt":1700000003000})"},
      {"x4", R"({"sessionId":"m1","questionId":"q1","selectedOptionId":"o","isCorrect":true,"answeredAt":"2023-11-14 22:13:30"})"},
      {"x5", R"({"sessionId":"m1","questionId":"q2","selectedOptionId":"o","isCorrect":1,"answeredAt":1700000003000})"},
      {"x6", R"({"sessionId":"p2","questionId":"q2","selectedOptionId":"o","isCorrect":false,"answeredAt":1700000003000})"},
      {"x7", R"({"sessionId":"old","questionId":"q3","selectedOptionId":"o","isCorrect":false,"answeredAt":1700000009000})"},
      {"x8", R"({"sessionId":"p2","questionId":"q3","selectedOptionId":"o","isCorrect":true,"answeredAt":1700000001000.7})"},
      {"x9", R"({"sessionId":"g-les","questionId":"q4","selectedOptionId":"o","isCorrect":false,"answeredAt":1700000009000})"},
      {"y1", R"({"sessionId":"g-post","questionId":"q4","selectedOptionId":"o","isCorrect":true,"answeredAt":1700000002000})"},
      {"y2", R"({"sessionId":"m1","questionId":"q5","selectedOptionId":"o","isCorrect":false,"answeredAt":"later"})"},
      {"y3", R"({"sessionId":"p2","questionId":"q5","selectedOptionId":"o","isCorrect":true,"answeredAt":null,"updatedAt":1700000004000})"},
      {"y4", R"({"sessionId":"bad","questionId":"q6","selectedOptionId":"o","isCorrect":false,"answeredAt":1700000009000})"},
      {"y5", R"({"sessionId":"other","questionId":"q6","selectedOptionId":"o","isCorrect":false,"answeredAt":1700000009000})"},
      {"y6", R"({"sessionId":"m1","questionId":"q6","selectedOptionId":null,"isCorrect":false,"answeredAt":1700000009000})"},
      {"y7", R"({"sessionId":"p2","questionId":"q6","selectedOptionId":"o","isCorrect":false})"},
      {"y8", R"({"sessionId":"m1","questionId":"q7","selectedOptionId":"o","isCorrect":false,"answeredAt":1700000003000})"},
      {"y9", R"({"sessionId":"m1","questionId":"zz","selectedOptionId":"o","isCorrect":false,"answeredAt":1700000003000})"},
      {"z1", R"({"sessionId":"nowhere","questionId":"q8","selectedOptionId":"o","isCorrect":false,"answeredAt":1700000003000})"},
      {"z2", R"({"sessionId":"m1","questionId":"q8","selectedOptionId":"o","isCorrect":true,"updatedAt":"2023-11-14T22:13:21.5+00:00"})"},
  };
  for (const Row& r : rows) put("sessionAnswers", r.id, r.data);

  auto text = [](const std::vector<LatestAnswer>& list) {
    std::string out;
    for (const LatestAnswer& a : list) {
      out += a.question_id + ' ' + (a.ok ? "ok " : "wrong ") + std::to_string(a.answered_at) + ' ' + a.topic_id + ' ' +
             a.subject_id + '\n';
    }
    return out;
  };
  auto read = [&] {
    std::string out;
    for (std::int64_t reset : {0LL, 1'500LL, 1'700'000'001'000LL, 1'700'000'003'000LL, 1'800'000'000'000LL}) {
      auto latest = latest_answers(db(), "exam-TEST", reset);
      EXPECT_TRUE(latest);
      if (!latest) return out;
      out += "reset " + std::to_string(reset) + "\n" + text(latest->practice) + "--\n" + text(latest->overall);
    }
    return out;
  };
  // The same lists folded over every answer one at a time.
  auto fold = [&] {
    std::string out;
    for (std::int64_t reset : {0LL, 1'500LL, 1'700'000'001'000LL, 1'700'000'003'000LL, 1'800'000'000'000LL}) {
      auto latest = testing::latest_answers_by_fold(db(), "exam-TEST", reset);
      EXPECT_TRUE(latest);
      if (!latest) return out;
      out += "reset " + std::to_string(reset) + "\n" + text(latest->practice) + "--\n" + text(latest->overall);
    }
    return out;
  };
  // The time order dropped, then rebuilt from the rows by its statements (as at an open).
  auto rebuild_order = [&] {
    QUIZ_ASSERT_OK(db().exec("DROP TRIGGER answer_order_v1_insert; DROP TRIGGER answer_order_v1_update; "
                             "DROP TRIGGER answer_order_v1_delete; DROP TABLE answer_order_v1;"));
    QUIZ_ASSERT_OK(store::create_extra_indexes(db(), quiz::storage_indexes()));
  };

  const std::string ordered = read();
  // A few answers checked by hand: q0's latest is the mock's text-timed wrong answer; q2's tie at
  // one time goes to the greater row id; q3's newer answer is in a session that started too early.
  EXPECT_NE(ordered.find("q5 ok 1700000004000"), std::string::npos) << ordered;
  EXPECT_NE(ordered.find("q0 wrong 1700000006000"), std::string::npos) << ordered;
  EXPECT_NE(ordered.find("q2 wrong 1700000003000"), std::string::npos) << ordered;
  EXPECT_NE(ordered.find("q3 ok 1700000001000"), std::string::npos) << ordered;
  EXPECT_EQ(fold(), ordered);
  rebuild_order();
  EXPECT_EQ(read(), ordered);

  // Rewritten and removed answers, and a guided session reaching its post phase.
  put("sessionAnswers", "x2", R"({"sessionId":"m1","questionId":"q0","selectedOptionId":"o","isCorrect":true,"answeredAt":1000})");
  put("sessionAnswers", "y8", R"({"sessionId":"m1","questionId":"q7","selectedOptionId":"o","isCorrect":true,"answeredAt":"2023-11-14T23:13:23+01:00"})");
  QUIZ_ASSERT_OK(db().exec("DELETE FROM rows WHERE kind = 'sessionAnswers' AND id = 'x8'"));
  put("sessions", "g-les", R"({"examId":"exam-TEST","mode":"guided","guidedPhase":"post","startedAt":1700000000000})");
  const std::string changed = read();
  EXPECT_NE(changed, ordered);
  EXPECT_EQ(fold(), changed);
  rebuild_order();
  EXPECT_EQ(read(), changed);
  // The reads go through the time order.
  int ordered_runs = 0;
  sqlite3_trace_v2(
      db().raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* runs, void* stmt, void*) {
        *static_cast<int*>(runs) +=
            std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))).find("INDEXED BY answer_order_v1_latest") !=
            std::string_view::npos;
        return 0;
      },
      &ordered_runs);
  EXPECT_EQ(read(), changed);
  sqlite3_trace_v2(db().raw(), 0, nullptr, nullptr);
  EXPECT_EQ(ordered_runs, 5);  // one per reset
}

TEST_F(Pools, RowQuestionId) {
  EXPECT_EQ(row_question_id(parse(R"({"questionId":7})")), "");
}

}  // namespace
}  // namespace vexa::quiz
