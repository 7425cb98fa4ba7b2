// Session rows, the daily ledger and the streak.
#include "vexa/quiz/testing/finish_fixture.h"

#include "vexa/quiz/finish.h"
#include "vexa/quiz/projection.h"
#include "vexa/quiz/quiz.h"

#include "vexa/progress/settings.h"

namespace vexa::quiz {
namespace {

using namespace quiz::testing;

constexpr std::int64_t kNow = 1718000000500;  // 2024-06-10T06:13:20.500Z
constexpr std::int64_t kStarted = 1717999400999;
constexpr std::string_view kDate = "2024-06-10";

class LedgerTest : public FinishStore {
 protected:
  void SetUp() override {
    FinishStore::SetUp();
    install_exam();
  }
  void finish(const std::string& id, int n, int answered, std::int64_t now = kNow,
              std::string_view date = kDate) {
    save(make_session(id, n, answered, now - 600'000), now - 600'000);
    auto r = finish_quiz(db(), id, date, now);
    Q2_ASSERT_OK(r);
    ASSERT_TRUE(r->view);
  }
  json::object settings() {
    auto r = row("userSettings", "1");
    return r && (*r)["row"].is_object() ? (*r)["row"].get_object() : json::object{};
  }
  std::string ledger_id(std::string_view date, std::int64_t epoch = 0) {
    return std::string(date) + " " + lane().value_or("?") + " " + std::to_string(epoch);
  }
};

TEST_F(LedgerTest, SecondSessionOfTheDayRaisesTheSameLedgerRowAndKeepsTheStreak) {
  put("userSettings", "1",
      R"({"row": {"id": 1, "dailyGoal": 30, "lastActiveDate": "2024-06-09", "currentStreak": 4,
                  "longestStreak": 4},
          "versions": [{"fieldName": "dailyGoal", "updatedAt": 5000}]})");
  finish("one", 6, 4);
  json::object s = settings();
  EXPECT_EQ(s["currentStreak"], 5);
  EXPECT_EQ(s["longestStreak"], 5);
  EXPECT_EQ(s["lastActiveDate"], "2024-06-10");
  EXPECT_EQ(s["dailyGoal"], 30);

  finish("two", 5, 3, kNow + 60'000);
  // The day was counted by the first session: the streak fields are not written again, so their
  // versions keep the first session's second and no other device is sent the same streak anew.
  auto versions = progress::load_user_settings_record(db());
  Q2_ASSERT_OK(versions);
  EXPECT_EQ(versions->versions.at("lastActiveDate"), 1718000000000);
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'dailyActivityLedger'"), 1);
  auto ledger = row("dailyActivityLedger", ledger_id(kDate));
  ASSERT_TRUE(ledger);
  EXPECT_EQ((*ledger)["questionCount"], 7);
  EXPECT_EQ((*ledger)["correctCount"], 4);  // items 0, 2 of "one" and 0, 2 of "two"
  EXPECT_EQ((*ledger)["sessionCount"], 2);
  EXPECT_EQ((*ledger)["durationMs"], 1'200'000);
  EXPECT_FALSE(ledger->contains("studyMs"));
  EXPECT_EQ(settings()["currentStreak"], 5);
}

// The streak was last written on a device whose clock ran ahead of this one: the new versions
// still lie after the stored ones, so the merge takes today's streak.
TEST_F(LedgerTest, AStreakStampedAheadOfThisClockStillAdvances) {
  put("userSettings", "1",
      R"({"row": {"id": 1, "lastActiveDate": "2024-06-09", "currentStreak": 4, "longestStreak": 4},
          "versions": [{"fieldName": "currentStreak", "updatedAt": 1700000000500}]})");
  sql("INSERT INTO activity_log(id, kind, local_date, ledger_epoch, answered, correct, duration_ms, "
      "created_at) VALUES ('c1', 'cram', '2024-06-10', 0, 5, 4, 3000, 1)");
  Q2_ASSERT_OK(update_daily_ledger(db(), kDate, 0, 1690000000000));
  EXPECT_EQ(settings()["currentStreak"], 5);
  EXPECT_EQ(settings()["lastActiveDate"], "2024-06-10");
  auto record = progress::load_user_settings_record(db());
  Q2_ASSERT_OK(record);
  EXPECT_EQ(record->versions.at("currentStreak"), 1700000001000);
  EXPECT_EQ(record->versions.at("lastActiveDate"), 1690000000000);
}

TEST_F(LedgerTest, LongestStreakStillRisesAfterAProgressReset) {
  put("userSettings", "1",
      R"({"row": {"id": 1, "progressResetAt": 1717000000000, "lastActiveDate": "2024-06-09",
                  "currentStreak": 2, "longestStreak": 2}, "versions": []})");
  finish("after-reset", 4, 2);
  json::object s = settings();
  EXPECT_EQ(s["currentStreak"], 3);
  EXPECT_EQ(s["longestStreak"], 3);
  EXPECT_EQ(s["progressResetAt"], 1717000000000);
  EXPECT_TRUE(row("dailyActivityLedger", ledger_id(kDate, 1717000000000)));
}

TEST_F(LedgerTest, AQuizWithoutAnswersWritesItsRowsButNoLedger) {
  finish("blank", 5, 0);
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'sessions'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'sessionAnswers'"), 5);
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'dailyActivityLedger'"), 0);
  EXPECT_FALSE(row("userSettings", "1"));

  // The phone studied today and its ledger row has arrived, yesterday was this device's last
  // active day: an empty quiz is no study of its own and leaves the streak to real activity.
  put("dailyActivityLedger", "2024-06-10 phone-lane 0",
      R"({"date": "2024-06-10", "deviceId": "phone-lane", "questionCount": 3, "correctCount": 2,
          "sessionCount": 1, "durationMs": 60000, "epoch": 0})");
  put("userSettings", "1",
      R"({"row": {"id": 1, "lastActiveDate": "2024-06-09", "currentStreak": 4, "longestStreak": 4},
          "versions": []})");
  finish("blank-too", 4, 0, kNow + 60'000);
  json::object s = settings();
  EXPECT_EQ(s["lastActiveDate"], "2024-06-09");
  EXPECT_EQ(s["currentStreak"], 4);
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'dailyActivityLedger'"), 1);
}

// One answered item is study: the quiz counts on the day's ledger and carries the streak.
TEST_F(LedgerTest, OneAnsweredItemIsEnoughForTheLedgerAndTheStreak) {
  put("userSettings", "1",
      R"({"row": {"id": 1, "lastActiveDate": "2024-06-09", "currentStreak": 2, "longestStreak": 6},
          "versions": []})");
  finish("single", 5, 1);
  auto ledger = row("dailyActivityLedger", ledger_id(kDate));
  ASSERT_TRUE(ledger);
  EXPECT_EQ((*ledger)["questionCount"], 1);
  EXPECT_EQ((*ledger)["correctCount"], 1);  // item 0 is answered with the correct option
  EXPECT_EQ((*ledger)["sessionCount"], 1);
  EXPECT_EQ((*ledger)["durationMs"], 600'000);
  json::object s = settings();
  EXPECT_EQ(s["lastActiveDate"], "2024-06-10");
  EXPECT_EQ(s["currentStreak"], 3);
  EXPECT_EQ(s["longestStreak"], 6);
}

TEST_F(LedgerTest, ListeningTimeAloneMakesALedgerRow) {
  sql("INSERT INTO activity_log(id, kind, local_date, ledger_epoch, answered, correct, duration_ms, "
      "created_at, study_ms) VALUES ('s1', 'study', '2024-06-10', 0, 0, 0, 0, 1, 120000)");
  Q2_ASSERT_OK(update_daily_ledger(db(), kDate, 0, kNow));
  auto ledger = row("dailyActivityLedger", ledger_id(kDate));
  ASSERT_TRUE(ledger);
  EXPECT_EQ(json::write_json(*ledger),
            R"({"date":"2024-06-10","deviceId":")" + *lane() +
                R"(","questionCount":0,"correctCount":0,"sessionCount":0,"durationMs":0,"studyMs":120000,"epoch":0})");
  EXPECT_EQ(settings()["lastActiveDate"], "2024-06-10");
  // A day with nothing at all writes no row, and with no ledger row it is no day of the streak.
  Q2_ASSERT_OK(update_daily_ledger(db(), "2024-06-11", 0, kNow));
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'dailyActivityLedger'"), 1);
  EXPECT_EQ(settings()["lastActiveDate"], "2024-06-10");
  EXPECT_EQ(settings()["currentStreak"], 1);
  // Listening time of the day before, logged after today was counted: the day gets its ledger
  // row, but the streak's last active day never moves back.
  sql("INSERT INTO activity_log(id, kind, local_date, ledger_epoch, answered, correct, duration_ms, "
      "created_at, study_ms) VALUES ('s0', 'study', '2024-06-09', 0, 0, 0, 0, 1, 60000)");
  Q2_ASSERT_OK(update_daily_ledger(db(), "2024-06-09", 0, kNow));
  EXPECT_TRUE(row("dailyActivityLedger", ledger_id("2024-06-09")));
  EXPECT_EQ(settings()["lastActiveDate"], "2024-06-10");
  EXPECT_EQ(settings()["currentStreak"], 1);
}

TEST_F(LedgerTest, OnlySessionsOfTheDayAndEpochCount) {
  finish("today", 4, 2);
  Session other_day = make_session("other-day", 4, 3, kStarted - 86'400'000);
  other_day.status = "finished";
  other_day.finished_at = kNow - 86'400'000;
  other_day.local_date = "2024-06-09";
  other_day.ledger_epoch = 0;
  other_day.score = StoredScore{1, 4, 1, 4, 3, 1000, 70, {}};
  save(other_day, kNow - 86'400'000);
  Session other_epoch = other_day;
  other_epoch.id = "other-epoch";
  other_epoch.local_date = std::string(kDate);
  other_epoch.ledger_epoch = 77;
  save(other_epoch, kNow);
  // Finished at 01:00 on the day in a zone eight hours east of UTC: the evening before in UTC.
  Session east = other_day;
  east.id = "east";
  east.local_date = std::string(kDate);
  east.finished_at = 1717952400000;  // 2024-06-09T17:00:00Z
  east.score = StoredScore{2, 4, 2, 4, 3, 2000, 70, {}};
  save(east, *east.finished_at);
  // A session of the day with nothing answered counts neither as a session nor its time.
  Session blank = east;
  blank.id = "blank";
  blank.finished_at = kNow;
  blank.score = StoredScore{0, 4, 0, 4, 0, 5000, 70, {}};
  save(blank, kNow);
  sql("INSERT INTO activity_log(id, kind, local_date, ledger_epoch, answered, correct, duration_ms, "
      "created_at) VALUES ('c1', 'cram', '2024-06-10', 0, 5, 4, 3000, 1)");
  Q2_ASSERT_OK(update_daily_ledger(db(), kDate, 0, kNow + 1000));
  auto ledger = row("dailyActivityLedger", ledger_id(kDate));
  ASSERT_TRUE(ledger);
  EXPECT_EQ((*ledger)["questionCount"], 2 + 3 + 5);
  EXPECT_EQ((*ledger)["correctCount"], 1 + 2 + 4);
  EXPECT_EQ((*ledger)["sessionCount"], 3);
  EXPECT_EQ((*ledger)["durationMs"], 600'000 + 2000 + 3000);
}

TEST_F(LedgerTest, AnUnusableLaneFailsWithLedgerKey) {
  Q2_ASSERT_OK(store::set_device_setting(db(), "ledgerLane", std::string_view("bad lane")));
  sql("INSERT INTO activity_log(id, kind, local_date, ledger_epoch, answered, correct, duration_ms, "
      "created_at) VALUES ('c1', 'cram', '2024-06-10', 0, 5, 4, 3000, 1)");
  auto r = update_daily_ledger(db(), kDate, 0, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "ledger key");
}

// The sessions row in the phone app's form: a topic's timed quiz carries its scope and timer, a
// quiz over all subjects nulls; times in whole seconds.
TEST(SessionRowTest, ScopeAndTimerAreCarriedOrNull) {
  Session practice;
  practice.id = "p-1";
  practice.mode = "practice";
  practice.exam_id = "exam-1";
  practice.subject_id = "subject-a";
  practice.topic_id = "topic-a";
  practice.timer_seconds = 1200;
  practice.question_ids = {"q1", "q2", "q3"};
  practice.started_at = 1700000000999;
  practice.finished_at = 1700001200500;
  practice.score = StoredScore{2, 3, 2, 3, 3, 1'199'501, 70, {}};
  Session all = practice;
  all.id = "m-1";
  all.mode = "mistakes";
  all.subject_id.reset();
  all.topic_id.reset();
  all.timer_seconds.reset();
  all.question_ids = {"q1"};
  all.started_at = 1700000000000;
  all.finished_at = 1700000059999;
  all.score = StoredScore{0, 1, 0, 1, 1, 59'999, 70, {}};
  const std::pair<Session, std::string> cases[] = {
      {practice,
       R"({"id":"p-1","mode":"practice","examId":"exam-1","subjectId":"subject-a","topicId":"topic-a",)"
       R"("subtopicId":null,"targetQuestionCount":3,"timerSeconds":1200,"startedAt":1700000000000,)"
       R"("endedAt":1700001200000,"finished":true,"scoreCorrect":2,"scoreTotal":3,"pointsEarned":2,)"
       R"("pointsPossible":3,"durationMs":1199501,"starred":false,"guidedPhase":null,"updatedAt":1700001200000})"},
      {all,
       R"({"id":"m-1","mode":"mistakes","examId":"exam-1","subjectId":null,"topicId":null,)"
       R"("subtopicId":null,"targetQuestionCount":1,"timerSeconds":null,"startedAt":1700000000000,)"
       R"("endedAt":1700000059000,"finished":true,"scoreCorrect":0,"scoreTotal":1,"pointsEarned":0,)"
       R"("pointsPossible":1,"durationMs":59999,"starred":false,"guidedPhase":null,"updatedAt":1700000059000})"},
  };
  for (const auto& [session, expected] : cases) {
    EXPECT_EQ(json::write_json(json::value(build_session_row(session))), expected) << session.id;
  }
}

// The time spent on an answer goes to the phone only where the learner saw each answer as it was
// given; a quiz revealed at the end, or an answer without a time, sends 0, and no answer sends null.
TEST_F(LedgerTest, TimeSpentIsSentOnlyForAQuizRevealedAnswerByAnswer) {
  struct Case {
    std::string reveal;
    bool timed;
    bool answered;
    json::value expected;
  } cases[] = {
      {"each", true, true, json::value(900)},
      {"end", true, true, json::value(0)},
      {"each", false, true, json::value(0)},
      {"end", false, false, json::value(nullptr)},
  };
  for (const Case& c : cases) {
    Session s = make_session("t-1", 1, c.answered ? 1 : 0, kStarted);
    s.reveal = c.reveal;
    if (!c.timed) s.answers[0].time_ms.reset();
    s.finished_at = kNow;
    const json::object row = build_session_answer_row(s, 0, nullptr, kExamCode);
    EXPECT_EQ(row.at("timeTakenMs"), c.expected) << c.reveal << " " << c.timed << " " << c.answered;
  }
}

// The answer row names the question's type, and its select count only for a select-N question.
TEST_F(LedgerTest, AnswerRowsCarryTheQuestionTypeAndItsSelectCount) {
  struct Case {
    std::string type;
    std::optional<std::int64_t> count;
    json::value expected_count;
  } cases[] = {
      {"single", std::nullopt, json::value(nullptr)},
      {"select_n", 2, json::value(2)},
      {"select_n", std::nullopt, json::value(nullptr)},
      {"sata", 3, json::value(nullptr)},
  };
  Session s = make_session("types", 1, 1, kStarted);
  s.finished_at = kNow;
  for (const Case& c : cases) {
    content::QuestionRecord q;
    q.id = s.question_ids[0];
    q.type = c.type;
    q.select_count = c.count;
    const json::object row = build_session_answer_row(s, 0, &q, kExamCode);
    EXPECT_EQ(row.at("snapshotQuestionType"), json::value(c.type)) << c.type;
    EXPECT_EQ(row.at("snapshotSelectCount"), c.expected_count) << c.type;
  }
}

// A snapshot names an option's pictures under the exam code and content version, whatever run of
// leading "/" the stored path has; an option without pictures carries no image members.
TEST(SnapshotOptionTest, PicturePathsTakeCodeAndVersionWithoutLeadingSlashes) {
  struct Case {
    std::vector<std::string> images;
    std::string expected;
  } cases[] = {
      {{"img/a.png"}, R"({"id":"o","text":"T","is_correct":true,"image_paths":["ABC/v7/img/a.png"],"image_path":"ABC/v7/img/a.png"})"},
      {{"/img/a.png"}, R"({"id":"o","text":"T","is_correct":true,"image_paths":["ABC/v7/img/a.png"],"image_path":"ABC/v7/img/a.png"})"},
      {{"//img/a.png", "b.png"},
       R"({"id":"o","text":"T","is_correct":true,"image_paths":["ABC/v7/img/a.png","ABC/v7/b.png"],"image_path":"ABC/v7/img/a.png"})"},
      {{}, R"({"id":"o","text":"T","is_correct":true})"},
  };
  for (const Case& c : cases) {
    content::QuestionRecord q;
    q.options.push_back({"o", "T", c.images, true, true, 0});
    auto got = snapshot_option_json("o", q, 7, "ABC");
    ASSERT_TRUE(got);
    EXPECT_EQ(json::write_json(json::value(*got)), c.expected) << (c.images.empty() ? "" : c.images[0]);
  }
}

TEST_F(LedgerTest, MissingQuestionsAndStaleOptionsAreSnapshotPlainly) {
  Session s = make_session("stale", 2, 2, kStarted);
  s.question_ids[1] = question_id(999999);  // removed from the content since
  s.option_order[0].push_back("gone-option");
  s.status = "finished";
  s.finished_at = kNow;
  s.local_date = std::string(kDate);
  s.score = StoredScore{};
  s.score->answered = 2;
  Q2_ASSERT_OK(write_session_rows(db(), s, kExamCode, kNow));
  auto first = row("sessionAnswers", "stale-000");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["snapshotOptions"].get_string().find("gone-option"), std::string::npos);
  EXPECT_EQ((*first)["isCorrect"], false);  // no scored item: false, 0 of 1
  EXPECT_EQ((*first)["pointsEarned"], 0);
  EXPECT_EQ((*first)["pointsPossible"], 1);
  auto missing = row("sessionAnswers", "stale-001");
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["snapshotQuestionType"], "single");
  EXPECT_EQ((*missing)["snapshotStem"], "");
  EXPECT_EQ((*missing)["snapshotExplanation"], "");
  EXPECT_EQ((*missing)["snapshotOptions"], "[]");
  EXPECT_EQ((*missing)["pointsPossible"], 1);
}

}  // namespace
}  // namespace vexa::quiz
