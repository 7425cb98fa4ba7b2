// The readers over a seeded encrypted store: the answers' read model against the full scan (mixed
// number and text times, rewrites, deletions, a rebuild, the first session model dropped), the
// recency weights, the stale age and the finished mocks by hand, history paging with ties at the
// page edge, the history's filters with its selected session and outline, the mistakes cap,
// review visibility, the exam a first run offers and the adoption of the synced exam choice.
#include "vexa/analytics/counted_answers.h"
#include "vexa/base/testing/zone_guard.h"
#include "vexa/analytics/history.h"
#include "vexa/analytics/overview.h"
#include "vexa/analytics/review.h"
#include "vexa/analytics/statistics.h"
#include "vexa/analytics/activity.h"
#include "vexa/analytics/testing/full_scan.h"
#include "vexa/analytics/study_records.h"
#include "vexa/content/installed_content.h"
#include "vexa/quiz/storage/answer_facts.h"
#include "vexa/quiz/storage/indexes.h"
#include "vexa/quiz/testing/quiz_fixture.h"
#include "vexa/store/schema.h"

#include <random>

namespace vexa::analytics {
namespace {

constexpr std::int64_t kNow = 1'718'000'000'000;

class StudyReads : public quiz::testing::QuizStore {
 protected:
  void SetUp() override {
    QuizStore::SetUp();
    import();
  }
  void session(const std::string& id, std::string extra) {
    put("sessions", id, R"({"id":")" + id + R"(","examId":"exam-TEST","finished":true)" + extra + "}");
  }
  void answer(const std::string& id, const std::string& session, const std::string& question, std::string extra) {
    put("sessionAnswers", id,
        R"({"id":")" + id + R"(","sessionId":")" + session + R"(","questionId":")" + question + "\"" + extra + "}");
  }
  void exec(std::string_view sql) { STORE_ASSERT_OK(db().exec(sql)); }

  // Fast and full reads of every figure built on the answers agree.
  void expect_fast_equals_scan(std::int64_t reset) {
    auto fast = latest_answers(db(), "exam-TEST", reset);
    auto full = testing::latest_answers_scan(db(), "exam-TEST", reset);
    QUIZ_ASSERT_OK(fast);
    QUIZ_ASSERT_OK(full);
    EXPECT_EQ(*fast, *full);
    auto fe = weighted_evidence(db(), "exam-TEST", reset, kNow);
    auto se = testing::weighted_evidence_scan(db(), "exam-TEST", reset, kNow);
    QUIZ_ASSERT_OK(fe);
    QUIZ_ASSERT_OK(se);
    ASSERT_EQ(fe->rows.size(), se->rows.size());
    for (std::size_t i = 0; i < fe->rows.size(); ++i) {
      EXPECT_EQ(fe->rows[i].topic_id, se->rows[i].topic_id);
      EXPECT_EQ(fe->rows[i].mode, se->rows[i].mode);
      EXPECT_DOUBLE_EQ(fe->rows[i].earned_weight, se->rows[i].earned_weight);
    }
    EXPECT_EQ(fe->points.size(), se->points.size());
    // The analytics screen's evidence from the tallies, against the fold over the full scan.
    auto ft = evidence_summary(db(), "exam-TEST", reset, kNow);
    auto st = testing::evidence_summary_scan(db(), "exam-TEST", reset, kNow);
    QUIZ_ASSERT_OK(ft);
    QUIZ_ASSERT_OK(st);
    ASSERT_EQ(ft->rows.size(), st->rows.size());
    for (std::size_t i = 0; i < ft->rows.size(); ++i) {
      const ModeStatsRow &f = ft->rows[i], &r = st->rows[i];
      EXPECT_EQ(std::tie(f.subject_id, f.topic_id, f.mode), std::tie(r.subject_id, r.topic_id, r.mode));
      EXPECT_NEAR(f.weight, r.weight, 1e-9) << f.topic_id << " " << f.mode;
      EXPECT_NEAR(f.correct_weight, r.correct_weight, 1e-9) << f.topic_id << " " << f.mode;
      EXPECT_NEAR(f.possible_weight, r.possible_weight, 1e-9) << f.topic_id << " " << f.mode;
      EXPECT_NEAR(f.earned_weight, r.earned_weight, 1e-9) << f.topic_id << " " << f.mode;
    }
    ASSERT_EQ(ft->trend.weeks.size(), st->trend.weeks.size());
    for (std::size_t i = 0; i < ft->trend.weeks.size(); ++i) {
      EXPECT_EQ(ft->trend.weeks[i].week_start, st->trend.weeks[i].week_start);
      EXPECT_NEAR(ft->trend.weeks[i].weighted_attempts, st->trend.weeks[i].weighted_attempts, 1e-9) << i;
      EXPECT_NEAR(ft->trend.weeks[i].percent, st->trend.weeks[i].percent, 1e-9) << i;
    }
    EXPECT_EQ(ft->trend.stale, st->trend.stale);
    std::int64_t scanned = 0;
    QUIZ_ASSERT_OK(testing::for_each_counted_answer_scan(
        db(), "exam-TEST", reset, [&](const CountedAnswer& a) { scanned += a.mode != "guided"; }));
    auto counted = count_answered_questions(db(), "exam-TEST", reset);
    QUIZ_ASSERT_OK(counted);
    EXPECT_EQ(*counted, scanned);
  }
};

TEST_F(StudyReads, ReadModelGivesWhatTheFullScanGives) {
  std::mt19937 rng(7);
  const char* modes[] = {"practice", "mock", "random", "guided", "mistakes"};
  for (int s = 0; s < 30; ++s) {
    const std::string id = "s" + std::to_string(s);
    std::string extra = R"(,"mode":")" + std::string(modes[s % 5]) + "\"";
    if (s % 5 == 3) extra += s % 2 ? R"(,"guidedPhase":"post")" : R"(,"guidedPhase":"pre")";
    extra += s % 4 == 0 ? R"(,"startedAt":"2024-05-01T08:00:00Z")" : R"(,"startedAt":)" + std::to_string(kNow - s * 3'600'000LL * 24);
    session(id, extra);
  }
  for (int a = 0; a < 400; ++a) {
    const int s = static_cast<int>(rng() % 30);
    std::string extra = R"(,"selectedOptionId":"o1","isCorrect":)" + std::string(rng() % 2 ? "true" : "false");
    switch (a % 6) {
      case 0:  // zoned and local date-time texts
        extra += R"(,"answeredAt":"2024-06-0)" + std::to_string(1 + a % 9) + (a % 12 ? R"(T10:00:00Z")" : R"( 10:00:00")");
        break;
      case 1: extra += R"(,"updatedAt":)" + std::to_string(kNow - a * 1000); break;  // no answeredAt
      case 2: extra += R"(,"answeredAt":"not a time")"; break;
      case 3: extra += R"(,"answeredAt":)" + std::to_string(kNow - a * 5'000'000LL) + R"(,"pointsEarned":0.5,"pointsPossible":2)"; break;
      case 4: extra = R"(,"isCorrect":false,"answeredAt":)" + std::to_string(kNow - a); break;  // skipped
      default: extra += R"(,"answeredAt":)" + std::to_string(kNow - a * 100'000'000LL) + R"(,"selectedOptionIdsJson":"[\"o1\",\"o2\"]")";
    }
    answer("a" + std::to_string(a), "s" + std::to_string(s), "q" + std::to_string(rng() % 12), extra);
  }
  // Answers the exam's figures leave out, and a number id that still names its session.
  const std::string picked = R"(,"selectedOptionId":"o1","isCorrect":true,"answeredAt":5)";
  put("sessions", "x1", R"({"id":"x1","examId":"exam-OTHER","finished":true,"mode":"practice","startedAt":9})");
  answer("other-exam", "x1", "q1", picked);
  answer("no-session", "gone", "q1", picked);
  answer("no-question", "s1", "q-missing", picked);
  session("7", R"(,"mode":"practice","startedAt":9)");
  put("sessionAnswers", "number-session", R"({"id":"number-session","sessionId":7,"questionId":"q2")" + picked + "}");
  // Answers on each side of the weight bands' and the trend's edges, which fall inside a day or an hour.
  constexpr std::int64_t kDay = 86'400'000;
  for (std::int64_t edge : {kNow - 30 * kDay, kNow - 90 * kDay, kNow - 84 * kDay, kNow - 31 * kDay, kNow - 91 * kDay}) {
    for (std::int64_t off : {-1, 0, 1}) {
      const std::string id = "edge" + std::to_string(edge + off);
      answer(id, "s1", "q5", R"(,"selectedOptionId":"o1","isCorrect":true,"pointsEarned":3,"pointsPossible":4,"answeredAt":)" +
                                 std::to_string(edge + off));
    }
  }
  exec("UPDATE questions SET is_active = 0 WHERE id = 'q11'");
  expect_fast_equals_scan(0);
  expect_fast_equals_scan(kNow - 20LL * 86'400'000);
  expect_fast_equals_scan(0);

  // Rewrites and deletions reach the model in the writer's transaction.
  for (int a = 0; a < 400; a += 7) answer("a" + std::to_string(a), "s1", "q3", R"(,"selectedOptionId":"o2","isCorrect":true,"answeredAt":1)");
  exec("DELETE FROM rows WHERE kind = 'sessionAnswers' AND id LIKE 'a1%'");
  exec("UPDATE rows SET data = '{\"id\":\"s2\",\"examId\":\"exam-TEST\",\"mode\":\"practice\",\"startedAt\":5}' WHERE kind = 'sessions' AND id = 's2'");
  expect_fast_equals_scan(0);
  // Sessions rewritten through the row store, deleted, and put back after their deletion.
  session("s4", R"(,"mode":"mock","startedAt":6)");
  exec("DELETE FROM rows WHERE kind = 'sessions' AND id IN ('s3', 's6')");
  expect_fast_equals_scan(0);
  session("s3", R"(,"mode":"practice","startedAt":7)");
  expect_fast_equals_scan(0);

  // A model left stale by a writer without the triggers is rebuilt when the store opens.
  exec("DROP TRIGGER answer_facts_v1_insert");
  answer("late", "s1", "q4", R"(,"selectedOptionId":"o1","isCorrect":false,"answeredAt":99999999)");
  std::vector<std::string_view> schema(quiz::storage_indexes().begin(), quiz::storage_indexes().end());
  STORE_ASSERT_OK(store::create_extra_indexes(db(), schema));
  expect_fast_equals_scan(0);
  {  // The dropped trigger is back, beside the session model's.
    auto present = db().prepare("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                "('answer_facts_v1_insert', 'session_facts_v2_insert')");
    STORE_ASSERT_OK(present);
    STORE_ASSERT_OK(present->step_row());
    EXPECT_EQ(*present->column_int64(0), 2);
  }

  // A store that still carries the first session model (keyed by id) loses its table and the
  // triggers that would go on filling it.
  exec("CREATE TABLE session_facts_v1 (id TEXT PRIMARY KEY, valid INTEGER NOT NULL) WITHOUT ROWID");
  exec("CREATE TRIGGER session_facts_v1_insert AFTER INSERT ON rows BEGIN INSERT INTO session_facts_v1 VALUES (new.id, 1); END");
  STORE_ASSERT_OK(store::create_extra_indexes(db(), schema));
  auto left = db().prepare("SELECT count(*) FROM sqlite_master WHERE name LIKE 'session_facts_v1%'");
  STORE_ASSERT_OK(left);
  STORE_ASSERT_OK(left->step_row());
  EXPECT_EQ(*left->column_int64(0), 0);
  session("s5", R"(,"mode":"practice","startedAt":8)");
  expect_fast_equals_scan(0);
  // The content changes under tallies that are up to date: a question leaves the exam, another
  // moves to a topic of the other subject.
  exec("UPDATE questions SET is_active = 0 WHERE id = 'q10'");
  expect_fast_equals_scan(0);
  exec("UPDATE questions SET topic_id = (SELECT id FROM topics WHERE subject_id <> (SELECT t.subject_id FROM topics t "
       "JOIN questions q ON q.topic_id = t.id WHERE q.id = 'q9') LIMIT 1) WHERE id = 'q9'");
  expect_fast_equals_scan(0);
  // A zone 5:45 ahead of UTC: its weeks begin inside UTC hours.
  {
    base::testing::ZoneGuard zone("NPT-5:45");
    const std::int64_t week_start = kNow - 43'100'000;  // Monday 00:00 there, 18:15 UTC the day before
    for (int w = 0; w < 12; ++w) {
      for (std::int64_t off : {-60'000, 60'000}) {
        const std::int64_t at = week_start - w * 7 * kDay + off;
        answer("week" + std::to_string(at), "s1", "q6",
               R"(,"selectedOptionId":"o1","isCorrect":)" + std::string(off < 0 ? "false" : "true") +
                   R"(,"answeredAt":)" + std::to_string(at));
      }
    }
    expect_fast_equals_scan(0);
  }
  // Only the newest trend answers are old: the stale edge falls inside their hour.
  for (std::int64_t off : {-1, 0, 1}) {
    exec("DELETE FROM rows WHERE kind = 'sessionAnswers'");
    for (int a = 0; a < 3; ++a) {
      answer("old" + std::to_string(a), "s1", "q5",
             R"(,"selectedOptionId":"o1","isCorrect":true,"answeredAt":)" + std::to_string(kNow - 31 * kDay + off - a * 1000));
    }
    expect_fast_equals_scan(0);
  }
}

// The recency weights of the statistics at their edges, by hand: 1 up to 30 days old, 0.5 up to
// 90 days, 0.25 beyond and without an answer time; the weekly trend weighs an answer a full 1 up
// to 31 days old. now is Monday 2024-06-10 06:13:20 UTC.
TEST_F(StudyReads, RecencyWeightsAtTheirEdges) {
  constexpr std::int64_t kDay = 86'400'000, kHour = 3'600'000;
  session("sp", R"(,"mode":"practice","startedAt":1000)");
  session("sr", R"(,"mode":"random","startedAt":1000)");
  struct Case {
    const char* question;  // t0: q0, t1: q2, t2: q4, t3: q6
    const char* session;
    std::optional<std::int64_t> age;  // none: no answeredAt
    double weight;
  };
  const Case cases[] = {
      {"q0", "sp", kDay, 1.0},
      {"q2", "sp", 30 * kDay, 1.0},
      {"q4", "sp", 30 * kDay + 1, 0.5},
      {"q6", "sp", 30 * kDay + kHour, 0.5},
      {"q0", "sr", 90 * kDay, 0.5},
      {"q2", "sr", 90 * kDay + 1, 0.25},
      {"q4", "sr", std::nullopt, 0.25},
      {"q6", "sr", 200 * kDay, 0.25},
  };
  std::map<std::pair<std::string, std::string>, double> want;  // (topic, mode) -> weight
  int n = 0;
  for (const Case& c : cases) {
    const std::string time = c.age ? R"(,"answeredAt":)" + std::to_string(kNow - *c.age)
                                   : R"(,"updatedAt":)" + std::to_string(kNow - kDay);
    answer("w" + std::to_string(n++), c.session, c.question,
           R"(,"selectedOptionId":"o1","isCorrect":true,"pointsEarned":1,"pointsPossible":2)" + time);
    const std::string topic = std::string("t") + std::to_string((c.question[1] - '0') / 2);
    want[{topic, std::string(c.session) == "sp" ? "practice" : "random"}] = c.weight;
  }
  // Answers without a verdict ("isCorrect" missing) are no evidence, their time a number or a
  // local date-time text.
  answer("no-verdict", "sp", "q1", R"(,"selectedOptionId":"o1","answeredAt":)" + std::to_string(kNow - kDay));
  answer("no-verdict-text", "sp", "q1", R"(,"selectedOptionId":"o1","answeredAt":"2024-06-09 10:00:00")");
  auto evidence = evidence_summary(db(), "exam-TEST", 0, kNow);
  QUIZ_ASSERT_OK(evidence);
  std::map<std::pair<std::string, std::string>, double> got;
  for (const ModeStatsRow& r : evidence->rows) {
    got[{r.topic_id, r.mode}] = r.weight;
    EXPECT_DOUBLE_EQ(r.correct_weight, r.weight) << r.topic_id << " " << r.mode;
    EXPECT_DOUBLE_EQ(r.possible_weight, 2 * r.weight) << r.topic_id << " " << r.mode;
    EXPECT_DOUBLE_EQ(r.earned_weight, r.weight) << r.topic_id << " " << r.mode;
  }
  EXPECT_EQ(got, want);
  // The trend holds the last 84 days: yesterday's answer in the week of 2024-06-03, and the three
  // answers about 30 days old, each at full weight, in the week of 2024-05-06.
  const std::vector<TrendWeek>& weeks = evidence->trend.weeks;
  ASSERT_EQ(weeks.size(), 12u);
  for (std::size_t i = 0; i < weeks.size(); ++i) {
    const double attempts = i == 10 ? 1.0 : i == 6 ? 3.0 : 0.0;
    EXPECT_DOUBLE_EQ(weeks[i].weighted_attempts, attempts) << weeks[i].week_start;
    EXPECT_DOUBLE_EQ(weeks[i].percent, attempts > 0 ? 50.0 : 0.0) << weeks[i].week_start;
  }
  EXPECT_EQ(weeks[6].week_start, "2024-05-06");
  EXPECT_EQ(weeks[10].week_start, "2024-06-03");
}

// The analytics reply: evidence is stale when the newest answer of the last 84 days is 31 days old
// or older; only finished mocks of the exam started after the reset count toward readiness.
TEST_F(StudyReads, StaleEvidenceAndFinishedMocks) {
  constexpr std::int64_t kDay = 86'400'000;
  session("sp", R"(,"mode":"practice","startedAt":1000)");
  struct Stale {
    std::optional<std::int64_t> age;  // of the one answer; none: no answer
    bool stale;
  };
  const Stale ages[] = {{31 * kDay, true}, {31 * kDay - 1, false}, {84 * kDay - 1, true}, {85 * kDay, false}, {std::nullopt, false}};
  for (const Stale& c : ages) {
    exec("DELETE FROM rows WHERE kind = 'sessionAnswers'");
    if (c.age) {
      answer("old", "sp", "q0", R"(,"selectedOptionId":"o1","isCorrect":true,"answeredAt":)" + std::to_string(kNow - *c.age));
    }
    auto o = progress_overview(db(), std::nullopt, kNow);
    QUIZ_ASSERT_OK(o);
    EXPECT_EQ(o->at("stale").as_bool(), c.stale) << (c.age ? *c.age : -1);
  }

  put("userSettings", "1", R"({"row":{"progressResetAt":600},"versions":[]})");
  session("k1", R"(,"mode":"mock","subjectId":"s0","startedAt":1000)");
  put("sessions", "k2", R"({"id":"k2","examId":"exam-TEST","mode":"mock","subjectId":"s1","startedAt":1000,"finished":1})");
  session("k3", R"(,"mode":"mock","startedAt":1000)");
  put("sessions", "open", R"({"id":"open","examId":"exam-TEST","mode":"mock","subjectId":"s0","startedAt":1000})");
  session("at-reset", R"(,"mode":"mock","subjectId":"s0","startedAt":600)");
  session("practice", R"(,"mode":"practice","subjectId":"s0","startedAt":1000)");
  put("sessions", "other", R"({"id":"other","examId":"exam-OTHER","mode":"mock","startedAt":1000,"finished":true})");
  auto mocks = mock_sessions(db(), "exam-TEST", 600);
  QUIZ_ASSERT_OK(mocks);
  EXPECT_EQ(mocks->count, 3);
  EXPECT_EQ(std::set<std::string>(mocks->subject_ids.begin(), mocks->subject_ids.end()), (std::set<std::string>{"s0", "s1"}));
  // With an answer in a finished mock, three mocks predict readiness.
  answer("mock-answer", "k1", "q4", R"(,"selectedOptionId":"o1","isCorrect":false,"answeredAt":)" + std::to_string(kNow - kDay));
  auto o = progress_overview(db(), std::nullopt, kNow);
  QUIZ_ASSERT_OK(o);
  EXPECT_EQ(o->at("mocksUsed").as_int64(), 3);
  EXPECT_EQ(o->at("state"), "predictedReadiness");
  EXPECT_EQ(o->at("headlinePercent").as_double(), 0.0);
}

TEST_F(StudyReads, LatestAnswersRankAndPick) {
  session("p1", R"(,"mode":"practice","startedAt":1000)");
  session("m1", R"(,"mode":"mock","startedAt":1000)");
  answer("r1", "p1", "q0", R"(,"selectedOptionId":"q0-o1","isCorrect":false,"answeredAt":2000)");
  answer("r2", "p1", "q0", R"(,"selectedOptionId":"q0-o0","isCorrect":true,"answeredAt":3000)");
  answer("r3", "m1", "q0", R"(,"selectedOptionId":"q0-o2","isCorrect":false,"answeredAt":4000,"selectedOptionIdsJson":"[]")");
  answer("r4", "p1", "q1", R"(,"selectedOptionId":"x","isCorrect":false,"updatedAt":5000)");
  answer("r5", "p1", "q1", R"(,"selectedOptionId":"y","isCorrect":false,"updatedAt":100)");  // greater id wins
  // A guided lesson's answers count only after the lesson (its post phase).
  session("g-pre", R"(,"mode":"guided","guidedPhase":"lesson","startedAt":1000)");
  session("g-post", R"(,"mode":"guided","guidedPhase":"post","startedAt":1000)");
  answer("r6", "g-pre", "q0", R"(,"selectedOptionId":"q0-o0","isCorrect":true,"answeredAt":9000)");
  answer("r7", "g-pre", "q2", R"(,"selectedOptionId":"q2-o0","isCorrect":true,"answeredAt":9000)");
  answer("r8", "g-post", "q1", R"(,"selectedOptionId":"z","isCorrect":true,"answeredAt":8000)");
  // Without a picked option (a skipped item) nothing counts, picks list or not, whatever its time.
  answer("r9", "p1", "q3", R"(,"selectedOptionIdsJson":"[\"q3-o0\"]","isCorrect":false,"answeredAt":9500)");
  answer("r10", "p1", "q3", R"(,"selectedOptionId":null,"isCorrect":false,"answeredAt":"2024-06-09 10:00:00")");
  auto latest = latest_answers(db(), "exam-TEST", 0);
  QUIZ_ASSERT_OK(latest);
  ASSERT_EQ(latest->latest.size(), 2u);
  EXPECT_EQ(latest->latest[0].question_id, "q1");
  EXPECT_EQ(latest->latest[0].picks, std::vector<std::string>{"z"});
  EXPECT_EQ(latest->latest[1].question_id, "q0");
  EXPECT_TRUE(latest->latest[1].picks.empty());
  EXPECT_FALSE(latest->latest[1].ok);
  ASSERT_EQ(latest->practice.size(), 2u);
  EXPECT_EQ(latest->practice[1].picks, std::vector<std::string>{"y"});
  EXPECT_TRUE(latest->practice[1].ok || latest->practice[0].ok);
  auto n = count_answered_questions(db(), "exam-TEST", 0);
  QUIZ_ASSERT_OK(n);
  // The answered count takes every answer row of the sessions that are not guided, picked or not.
  EXPECT_EQ(*n, 7) << "guided sessions are never counted";
  // Nor a guided session's answer whose time is a local date-time text.
  answer("r11", "g-post", "q4", R"(,"selectedOptionId":"z","isCorrect":true,"answeredAt":"2024-06-09 10:00:00")");
  auto still = count_answered_questions(db(), "exam-TEST", 0);
  QUIZ_ASSERT_OK(still);
  EXPECT_EQ(*still, 7);
}

// Both comparisons with the progress reset are strict: a session started at the reset, or an
// answer given at it, is not counted, whether its time is a number or a local date-time text (the
// text forms are counted outside the tallies). The reset is 2024-06-01 10:00:00 UTC.
TEST_F(StudyReads, SessionsAndAnswersAtTheResetDoNotCount) {
  base::testing::ZoneGuard zone("UTC");
  constexpr std::int64_t kReset = 1'717'236'000'000;
  const std::string at_num = std::to_string(kReset), after_num = std::to_string(kReset + 1);
  const std::string at_text = "\"2024-06-01 10:00:00\"", after_text = "\"2024-06-01 10:00:01\"";
  struct Case {
    const char* question;
    std::string started, answered;
    bool counted;
  };
  const Case cases[] = {
      {"q0", after_num, at_num, false},    {"q1", after_num, after_num, true},  {"q2", after_num, at_text, false},
      {"q3", after_num, after_text, true}, {"q4", at_num, after_num, false},    {"q5", at_num, after_text, false},
      {"q6", at_text, after_num, false},   {"q7", after_text, at_num, false},   {"q8", after_text, after_num, true},
  };
  std::set<std::string> want;
  for (const Case& c : cases) {
    const std::string id = std::string("s-") + c.question;
    session(id, R"(,"mode":"practice","startedAt":)" + c.started);
    answer(std::string("a-") + c.question, id, c.question, R"(,"selectedOptionId":"x","isCorrect":false,"answeredAt":)" + c.answered);
    if (c.counted) want.insert(c.question);
  }
  auto latest = latest_answers(db(), "exam-TEST", kReset);
  QUIZ_ASSERT_OK(latest);
  std::set<std::string> got;
  for (const LatestAnswer& a : latest->latest) got.insert(a.question_id);
  EXPECT_EQ(got, want);
  auto n = count_answered_questions(db(), "exam-TEST", kReset);
  QUIZ_ASSERT_OK(n);
  EXPECT_EQ(*n, static_cast<std::int64_t>(want.size()));
  // The same edge inside a day whose answers straddle a weight band (30 days before now falls an
  // hour after the reset): the three counted answers, each at half weight.
  auto evidence = evidence_summary(db(), "exam-TEST", kReset, kReset + 30 * 86'400'000LL + 3'600'000);
  QUIZ_ASSERT_OK(evidence);
  double weight = 0;
  for (const ModeStatsRow& r : evidence->rows) weight += r.weight;
  EXPECT_DOUBLE_EQ(weight, 1.5);
  // One millisecond earlier, every one of them counts.
  auto all = count_answered_questions(db(), "exam-TEST", kReset - 1);
  QUIZ_ASSERT_OK(all);
  EXPECT_EQ(*all, static_cast<std::int64_t>(std::size(cases)));
}

TEST_F(StudyReads, HistoryPagesOfFiftyKeepTiesAtThePageEdge) {
  // 120 finished sessions; the ones around the 50th share one start time.
  for (int i = 0; i < 120; ++i) {
    const std::int64_t started = i >= 45 && i < 56 ? 50'000 : 100'000 - i * 100;
    char id[16];
    std::snprintf(id, sizeof id, "h%03d", i);
    session(id, R"(,"mode":"practice","startedAt":)" + std::to_string(started));
  }
  session("pre", R"(,"mode":"guided","guidedPhase":"pre","startedAt":99999999)");
  HistoryRequest request;
  std::set<std::string> seen;
  int pages = 0;
  for (;;) {
    auto page = history_page(db(), request);
    QUIZ_ASSERT_OK(page);
    const json::object& p = page->at("page").get_object();
    const json::array& sessions = p.at("sessions").get_array();
    EXPECT_LE(sessions.size(), kHistoryPageSize);
    for (const json::value& s : sessions) EXPECT_TRUE(seen.insert(std::string(s.at("id").get_string())).second);
    ++pages;
    if (p.at("next").is_null()) break;
    EXPECT_EQ(sessions.size(), kHistoryPageSize);
    request.before = p.at("next").to_number<std::int64_t>();
    request.before_id = std::string(sessions.back().at("id").get_string());
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen.size(), 120u);
  EXPECT_FALSE(seen.contains("pre"));
  // Exactly a page of sessions: no cursor to a following page.
  exec("DELETE FROM rows WHERE kind = 'sessions' AND id >= 'h050' AND id < 'h999'");
  auto one = history_page(db(), HistoryRequest{});
  QUIZ_ASSERT_OK(one);
  EXPECT_EQ(one->at("page").at("sessions").as_array().size(), kHistoryPageSize);
  EXPECT_TRUE(one->at("page").at("next").is_null());
}

// The filters of the history (mode, star) over the counted finished sessions after the reset;
// the selected session (a session of another installed exam is not) and the outline fall back to
// the newest listed one.
TEST_F(StudyReads, HistoryFiltersTheSelectedSessionAndTheOutline) {
  put("userSettings", "1", R"({"row":{"progressResetAt":1000},"versions":[]})");
  session("p-old", R"(,"mode":"practice","startedAt":2000)");
  session("m-star", R"(,"mode":"mock","startedAt":3000,"starred":true)");
  session("r-one", R"(,"mode":"random","startedAt":4000,"starred":1)");
  session("g-post", R"(,"mode":"guided","guidedPhase":"post","startedAt":5000)");
  session("g-pre", R"(,"mode":"guided","guidedPhase":"pre","startedAt":6000)");
  put("sessions", "open", R"({"id":"open","examId":"exam-TEST","mode":"practice","startedAt":7000})");
  session("at-reset", R"(,"mode":"practice","startedAt":1000)");
  session("mix", R"(,"mode":"mistakes","startedAt":8000)");
  vexa::testing::BundleSpec other;
  other.code = "B";
  other.exam_id = "exam-B";
  import(other);
  put("sessions", "other", R"({"id":"other","examId":"exam-B","mode":"practice","startedAt":9000,"finished":true})");
  struct Case {
    const char* name;
    std::optional<std::string> mode;
    bool starred;
    std::optional<std::string> id;
    const char* listed;    // ids newest first
    const char* selected;  // "" for null
    const char* outline;   // "" for null
  };
  const Case cases[] = {
      {"everything counted", {}, false, {}, "mix g-post r-one m-star p-old", "mix", "mix"},
      {"mocks", "mock", false, {}, "m-star", "m-star", "m-star"},
      {"guided after the lesson", "guided", false, {}, "g-post", "g-post", "g-post"},
      {"no such filter", "mistakes", false, {}, "mix g-post r-one m-star p-old", "mix", "mix"},
      {"starred", {}, true, {}, "r-one m-star", "r-one", "r-one"},
      {"starred randoms", "random", true, {}, "r-one", "r-one", "r-one"},
      {"nothing starred", "practice", true, {}, "", "", ""},
      {"a listed session", {}, false, "m-star", "mix g-post r-one m-star p-old", "m-star", "m-star"},
      {"a session off the page", "mock", false, "p-old", "m-star", "p-old", "p-old"},
      {"an unfinished session", {}, false, "open", "mix g-post r-one m-star p-old", "open", "mix"},
      {"another exam's session", {}, false, "other", "mix g-post r-one m-star p-old", "mix", "mix"},
      {"no such session", "mock", false, "nope", "m-star", "m-star", "m-star"},
  };
  for (const Case& c : cases) {
    HistoryRequest request;
    request.exam = "exam-TEST";
    request.mode = c.mode;
    request.starred = c.starred;
    request.id = c.id;
    auto page = history_page(db(), request);
    QUIZ_ASSERT_OK(page);
    std::string listed;
    for (const json::value& s : page->at("page").at("sessions").as_array()) {
      listed += (listed.empty() ? "" : " ") + std::string(s.at("id").as_string());
      EXPECT_EQ(s.at("starred").as_bool(), s.at("id") == "m-star") << c.name << ": only a stored true is shown as a star";
    }
    EXPECT_EQ(listed, c.listed) << c.name;
    const json::value& selected = page->at("selected");
    EXPECT_EQ(selected.is_null() ? std::string() : std::string(selected.at("id").as_string()), c.selected) << c.name;
    const json::value& outline = page->at("page").at("outline");
    EXPECT_EQ(outline.is_null() ? std::string() : std::string(outline.at("id").as_string()), c.outline) << c.name;
  }
}

TEST_F(StudyReads, MistakesListKeepsTheThousandNewest) {
  vexa::testing::BundleSpec spec;
  spec.code = "BIG";
  spec.exam_id = "exam-BIG";
  spec.questions = 1500;
  spec.images = 0;
  quiz::testing::import_spec(db(), spec);
  put("sessions", "big", R"({"id":"big","examId":"exam-BIG","mode":"practice","startedAt":1,"finished":true})");
  STORE_ASSERT_OK(db().exec("BEGIN"));
  for (int i = 0; i < 1500; ++i) {
    answer("b" + std::to_string(i), "big", "q" + std::to_string(i),
           R"(,"selectedOptionId":"x","isCorrect":false,"answeredAt":)" + std::to_string(10'000 + i));
  }
  STORE_ASSERT_OK(db().exec("COMMIT"));
  auto list = review_list(db(), "exam-BIG", "mistakes");
  QUIZ_ASSERT_OK(list);
  ASSERT_TRUE(*list);
  ASSERT_EQ((*list)->size(), kReviewListCap);
  EXPECT_EQ((*list)->front().at("questionId").get_string(), "q1499");
  EXPECT_EQ((*list)->back().at("questionId").get_string(), "q500");
  auto none = review_list(db(), "exam-NONE", "mistakes");
  QUIZ_ASSERT_OK(none);
  EXPECT_FALSE(*none);
}

// The review lists: a mistake is a question whose latest counted answer, from any mode, is wrong,
// listed with that answer's time and picks, newest first; bookmarks are the live ones on active
// questions, newest first (equal times by question id, descending), with no picks.
TEST_F(StudyReads, ReviewListsOfMistakesAndBookmarks) {
  put("userSettings", "1", R"({"row":{"progressResetAt":1000},"versions":[]})");
  session("p", R"(,"mode":"practice","startedAt":2000)");
  session("m", R"(,"mode":"mock","startedAt":2000)");
  session("pre", R"(,"mode":"guided","guidedPhase":"pre","startedAt":2000)");
  session("old", R"(,"mode":"practice","startedAt":500)");
  struct Answer {
    const char* session;
    const char* question;
    bool ok;
    int at;
    const char* picks;  // extra members
  };
  const Answer answers[] = {
      {"p", "q0", false, 3000, ""},   {"p", "q0", true, 4000, ""},    // answered right later: no mistake
      {"p", "q1", true, 3000, ""},    {"p", "q1", false, 4000, R"(,"selectedOptionIdsJson":"[\"a\",\"b\"]")"},
      {"p", "q2", false, 3000, ""},   {"m", "q2", true, 5000, ""},    // right in a later mock
      {"pre", "q3", false, 3000, ""},                                 // before a guided lesson
      {"old", "q4", false, 3000, ""},                                 // a session from before the reset
      {"p", "q5", false, 6000, ""},
      {"p", "q7", false, 6000, ""},   // the same time as q5: the greater id first
  };
  int n = 0;
  for (const Answer& a : answers) {
    answer("r" + std::to_string(n++), a.session, a.question,
           std::string(R"(,"selectedOptionId":"x","isCorrect":)") + (a.ok ? "true" : "false") + R"(,"answeredAt":)" +
               std::to_string(a.at) + a.picks);
  }
  put("bookmarks", "q6", R"({"questionId":"q6","createdAt":7})");
  put("bookmarks", "q7", R"({"questionId":"q7","createdAt":9})");
  put("bookmarks", "q8", R"({"questionId":"q8","createdAt":9})");
  put("bookmarks", "q9", R"({"questionId":"q9","createdAt":10,"deletedAt":11})");
  put("bookmarks", "q10", R"({"questionId":"q10","createdAt":12})");
  exec("UPDATE questions SET is_active = 0 WHERE id = 'q10'");
  const auto listed = [&](std::string_view kind) {
    auto list = review_list(db(), "exam-TEST", kind);
    EXPECT_TRUE(list && *list) << kind;
    std::string out;
    if (!list || !*list) return out;
    for (const json::value& item : **list) {
      out += out.empty() ? "" : " ";
      out += std::string(item.at("questionId").as_string()) + "@" + std::to_string(item.at("at").to_number<std::int64_t>());
      if (const json::value* picks = item.as_object().if_contains("picks")) {
        for (const json::value& p : picks->as_array()) out += ":" + std::string(p.as_string());
      }
    }
    return out;
  };
  EXPECT_EQ(listed("mistakes"), "q7@6000:x q5@6000:x q1@4000:a:b");
  EXPECT_EQ(listed("anything else"), "q7@6000:x q5@6000:x q1@4000:a:b");
  EXPECT_EQ(listed("bookmarks"), "q8@9 q7@9 q6@7");
}

TEST_F(StudyReads, ReviewQuestionOnlyOnceAnsweredOrBookmarked) {
  session("p1", R"(,"mode":"practice","startedAt":1000)");
  answer("r1", "p1", "q0", R"(,"selectedOptionId":"q0-o1","isCorrect":false,"answeredAt":2000)");
  put("bookmarks", "q1", R"({"questionId":"q1","createdAt":5})");
  put("bookmarks", "q2", R"({"questionId":"q2","createdAt":5,"deletedAt":6})");
  for (std::string_view id : {"q0", "q1"}) {
    auto d = review_question(db(), id);
    QUIZ_ASSERT_OK(d);
    EXPECT_EQ(d->size(), 1u) << id;
  }
  for (std::string_view id : {"q2", "q3", ""}) {
    auto d = review_question(db(), id);
    QUIZ_ASSERT_OK(d);
    EXPECT_TRUE(d->empty()) << id;
  }
  auto d = review_question(db(), std::string(65, 'q'));
  QUIZ_ASSERT_OK(d);
  EXPECT_TRUE(d->empty());
  // The detail: the active options by display order, whether the question is bookmarked; a
  // deactivated question is gone, bookmarked or not.
  exec("UPDATE question_options SET display_order = CASE id WHEN 'q0-o0' THEN 3 WHEN 'q0-o1' THEN 1 ELSE 2 END, "
       "is_active = id <> 'q0-o3' WHERE question_id = 'q0'");
  auto q0 = review_question(db(), "q0");
  QUIZ_ASSERT_OK(q0);
  ASSERT_EQ(q0->size(), 1u);
  std::string options;
  for (const json::value& o : q0->front().at("options").as_array()) options += std::string(o.at("id").as_string()) + " ";
  EXPECT_EQ(options, "q0-o1 q0-o2 q0-o0 ");
  EXPECT_FALSE(q0->front().at("bookmarked").as_bool());
  auto q1 = review_question(db(), "q1");
  QUIZ_ASSERT_OK(q1);
  ASSERT_EQ(q1->size(), 1u);
  EXPECT_TRUE(q1->front().at("bookmarked").as_bool());
  exec("UPDATE questions SET is_active = 0 WHERE id IN ('q0', 'q1')");
  for (std::string_view id : {"q0", "q1"}) {
    auto gone = review_question(db(), id);
    QUIZ_ASSERT_OK(gone);
    EXPECT_TRUE(gone->empty()) << id;
  }
}

// The synced exam choice becomes this device's active exam only when it names another
// installed exam than the one in effect.
TEST_F(StudyReads, SyncedExamChoiceIsAdoptedOnlyWhenItNamesAnotherInstalledExam) {
  vexa::testing::BundleSpec other;
  other.code = "B";
  other.exam_id = "exam-B";
  import(other);
  auto active = [&] {
    auto got = store::get_device_setting(db(), "activeExamId");
    EXPECT_TRUE(got.has_value());
    return got ? got->value_or("none") : "error";
  };
  STORE_ASSERT_OK(store::set_device_setting(db(), "activeExamId", std::string_view("exam-TEST")));
  struct Case {
    const char* settings;  // the userSettings row's data; null: no row
    bool changed;
    const char* active_after;
  };
  const Case cases[] = {
      {nullptr, false, "exam-TEST"},
      {R"({"row":{},"versions":[]})", false, "exam-TEST"},
      {R"({"row":{"activeExamCode":""},"versions":[]})", false, "exam-TEST"},
      {R"({"row":{"activeExamCode":7},"versions":[]})", false, "exam-TEST"},
      {R"({"row":{"activeExamCode":"ZZZ"},"versions":[]})", false, "exam-TEST"},
      {R"({"row":{"activeExamCode":"TEST"},"versions":[]})", false, "exam-TEST"},
      {R"({"row":{"activeExamCode":"B"},"versions":[]})", true, "exam-B"},
      {R"({"row":{"activeExamCode":"B"},"versions":[]})", false, "exam-B"},
      {R"({"row":{"activeExamCode":"TEST"},"versions":[]})", true, "exam-TEST"},
  };
  for (const Case& c : cases) {
    if (c.settings != nullptr) put("userSettings", "1", c.settings);
    auto adopted = adopt_active_exam_code(db());
    QUIZ_ASSERT_OK(adopted);
    EXPECT_EQ(*adopted, c.changed) << (c.settings ? c.settings : "no row");
    EXPECT_EQ(active(), c.active_after) << (c.settings ? c.settings : "no row");
  }

  // A stored id of an exam that is gone resolves to the first installed exam: the choice of
  // that exam changes nothing, the choice of the other one is adopted.
  STORE_ASSERT_OK(store::set_device_setting(db(), "activeExamId", std::string_view("exam-gone")));
  auto exams = content::load_installed_exams(db());
  QUIZ_ASSERT_OK(exams);
  ASSERT_EQ(exams->size(), 2u);
  const content::ExamSummary& first = exams->front();
  const content::ExamSummary& second = exams->back();
  put("userSettings", "1", R"({"row":{"activeExamCode":")" + first.code + R"("},"versions":[]})");
  auto same = adopt_active_exam_code(db());
  QUIZ_ASSERT_OK(same);
  EXPECT_FALSE(*same);
  EXPECT_EQ(active(), "exam-gone");
  put("userSettings", "1", R"({"row":{"activeExamCode":")" + second.code + R"("},"versions":[]})");
  auto moved = adopt_active_exam_code(db());
  QUIZ_ASSERT_OK(moved);
  EXPECT_TRUE(*moved);
  EXPECT_EQ(active(), second.id);
}

}  // namespace
}  // namespace vexa::analytics
