// Random practice figures: passes, draws, cadence and the day arithmetic.
#include "vexa/quiz/testing/finish_fixture.h"
#include "vexa/quiz/testing/full_scan.h"

#include "vexa/quiz/random_practice.h"
#include "vexa/progress/study_day.h"

#include <sqlite3.h>

namespace vexa::quiz {
namespace {

using namespace quiz::testing;

// Checks how stored quiz sessions and answers become random practice figures: pass and progress
// per subject, recent draws, a seven-day cadence and a count of finished sessions. The first tests
// hand histograms and lists straight to the calculating functions. The store tests first write
// session and answer rows through the fixture's helpers, then read them back with a reset time, so
// each unusual row shows one rule for what counts. Subject records are compared as JSON text,
// which pins member order and number form as well as values.
std::string record(const json::array& records, std::size_t i) { return json::write_json(records.at(i)); }

TEST(RandomProgressTest, PassesAdvanceWhenEveryQuestionWasDrawnOnceMore) {
  const std::vector<std::pair<std::string, std::int64_t>> subjects = {
      {"s1", 10}, {"s2", 10}, {"s3", 10}, {"s4", 10}, {"empty", 0}, {"over", 3}};
  // Each histogram maps a number of draws to how many questions were drawn that often. Questions
  // missing from it were not drawn yet: s1 lists 4 of 10, so it is still in pass 1.
  std::map<std::string, DrawHistogram> histograms = {
      {"s1", {{1, 4}}},             // 4 of 10 drawn once
      {"s2", {{1, 7}, {2, 3}}},     // all once, 3 of them twice
      {"s3", {{2, 10}}},            // all twice
      {"empty", {{3, 2}}},
      {"over", {{1, 2}, {2, 5}}},  // more questions than the subject holds now: done stops at 3
  };
  // The members are draws, points earned and points possible. For s1, 3 of 4 gives 0.75; s2 has
  // nothing possible and must yield 0.0 rather than divide by zero. Its 13 draws agree with the
  // histogram: 7 x 1 + 3 x 2.
  std::map<std::string, DrawTotals> totals = {{"s1", {4, 3, 4}}, {"s2", {13, 0, 0}}};
  json::array r = random_subject_progress(subjects, histograms, totals);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(record(r, 0), R"({"subjectId":"s1","total":10,"pass":1,"done":4,"drawn":4,"accuracy":0.75})");
  EXPECT_EQ(record(r, 1), R"({"subjectId":"s2","total":10,"pass":2,"done":3,"drawn":13,"accuracy":0.0})");
  EXPECT_EQ(record(r, 2), R"({"subjectId":"s3","total":10,"pass":3,"done":0,"drawn":0,"accuracy":0.0})");
  EXPECT_EQ(record(r, 3), R"({"subjectId":"s4","total":10,"pass":1,"done":0,"drawn":0,"accuracy":0.0})");
  EXPECT_EQ(record(r, 4), R"({"subjectId":"empty","total":0,"pass":1,"done":0,"drawn":0,"accuracy":0.0})");
  // The two questions drawn only once hold the pass at 2, although five others were drawn twice.
  // Those five are what is done in pass 2, cut to the total of 3.
  EXPECT_EQ(record(r, 5), R"({"subjectId":"over","total":3,"pass":2,"done":3,"drawn":0,"accuracy":0.0})");

  // Only whole-number drawn members are added, 2 + 5. The empty object, the fraction and the bare
  // 7 add nothing and cause no failure.
  EXPECT_EQ(sum_drawn(parse(R"([{"drawn": 2}, {"drawn": 5}, {}, {"drawn": 1.5}, 7])").get_array()), 7);
}

TEST(RandomProgressTest, CadenceFlags) {
  // The flags follow the order of the first list, whatever the order of the second; "z" matches no
  // entry and is ignored.
  EXPECT_EQ(cadence_flags({"a", "b", "c"}, {"c", "a", "z"}), (std::vector<bool>{true, false, true}));
}

class RandomStoreTest : public FinishStore {
 protected:
  void SetUp() override {
    FinishStore::SetUp();
    install_exam(3, 10);
    // Turning off the third subject's questions leaves two subjects of ten active questions, so a
    // draw from subject 2 has no place in the figures.
    sql("UPDATE questions SET is_active = 0 WHERE topic_id = '" + topic_of(2) + "'");
  }
  // The start is parsed as JSON, so a text time needs its own quotes inside the argument. Members
  // of extra are merged last and can replace any default, even the exam.
  void session(std::string id, std::string mode, std::string started, std::string extra = "{}") {
    json::object s = parse_object(R"({"examId": "exam-1", "finished": true, "endedAt": 1715300000000})");
    s["id"] = id;
    s["mode"] = mode;
    s["startedAt"] = parse(started);
    for (auto& m : parse_object(extra)) s[m.key()] = m.value();
    Q2_ASSERT_OK(store::put_row(db(), "sessions", id, s));
  }
  // The row id is the session id, a dash and n, so n must differ within a session or the rows
  // share one id. No points are set by default; such a correct answer counts as 1 of 1.
  void answer(std::string session_id, int n, int subject, int k, std::string extra = "{}") {
    json::object a = parse_object(R"({"isCorrect": 1, "answeredAt": 1715000000000})");
    a["sessionId"] = session_id;
    a["questionId"] = question_id(qnum(subject, k));
    a["selectedOptionId"] = option_id(qnum(subject, k), 0);
    for (auto& m : parse_object(extra)) a[m.key()] = m.value();
    Q2_ASSERT_OK(store::put_row(db(), "sessionAnswers", session_id + "-" + std::to_string(n), a));
  }
};

TEST_F(RandomStoreTest, DrawsCountOnlyAnsweredRandomQuestionsAfterTheReset) {
  const std::int64_t since = 1714000000000;
  session("r1", "random", "1714500000000");
  answer("r1", 0, 0, 0);
  answer("r1", 1, 0, 1, R"({"pointsEarned": 0, "pointsPossible": 2})");
  answer("r1", 2, 0, 2, R"({"selectedOptionId": null})");          // skipped: no pick
  answer("r1", 3, 0, 3, R"({"answeredAt": 1713000000000})");       // before the reset
  answer("r1", 4, 1, 0, R"({"answeredAt": "2024-05-01T00:00:00Z"})");  // a text time counts
  answer("r1", 5, 2, 0);                                           // inactive question
  session("r2", "random", R"("2024-04-30T10:00:00Z")");             // a text start after the reset
  answer("r2", 0, 0, 0);
  session("old", "random", "1713000000000");                       // started before the reset
  // The answer itself is dated after the reset, but its session began before it, which is enough
  // to leave it out.
  answer("old", 0, 0, 5);
  session("p1", "practice", "1714500000000");
  answer("p1", 0, 0, 6);

  auto figures = random_practice_figures(db(), kExamId, since, "2024-05-10", progress::local_date_text);
  Q2_ASSERT_OK(figures);
  ASSERT_EQ(figures->subjects.size(), 2u);  // the subject without active questions is not listed
  // Three draws cover two different questions, because r1 and r2 both drew question 0: drawn is 3,
  // done is 2. Points are 1/1, 0/2 and 1/1, so accuracy is 2 of 4, weighted by points and not by
  // answers.
  EXPECT_EQ(record(figures->subjects, 0),
            R"({"subjectId":")" + subject_of(0) + R"(","total":10,"pass":1,"done":2,"drawn":3,"accuracy":0.5})");
  EXPECT_EQ(record(figures->subjects, 1),
            R"({"subjectId":")" + subject_of(1) + R"(","total":10,"pass":1,"done":1,"drawn":1,"accuracy":1.0})");
  EXPECT_EQ(figures->drawn, 4);
  ASSERT_EQ(figures->recent.size(), 4u);
  EXPECT_EQ(figures->recent[0].at, 1715000000000);
  EXPECT_EQ(figures->recent[3].at, 1714521600000);  // a text time sorts by its instant, not above numbers
}

// The study hub's rolling accuracy reads the newest 60 draws.
TEST_F(RandomStoreTest, RecentDrawsAreTheNewestSixty) {
  session("r1", "random", "1714500000000");
  for (int n = 0; n < 61; ++n) {
    answer("r1", n, 0, n % 10, R"({"answeredAt": )" + std::to_string(1715000000000 + n * 1000) + "}");
  }
  auto figures = random_practice_figures(db(), kExamId, 0, "2024-05-10", progress::local_date_text);
  Q2_ASSERT_OK(figures);
  ASSERT_EQ(figures->recent.size(), 60u);
  EXPECT_EQ(figures->recent.front().at, 1715000060000);
  // The newest draw is n = 60 and the sixtieth newest is n = 1, so only n = 0 falls off. The limit
  // applies to the recent list alone; the total still counts 61.
  EXPECT_EQ(figures->recent.back().at, 1715000001000);
  EXPECT_EQ(figures->drawn, 61);
}

// The draws are read session by session through the session answer index; they are the rows a
// scan of every answer row gives, in the same order.
TEST_F(RandomStoreTest, DrawsThroughTheIndexEqualTheScan) {
  const std::int64_t since = 1714000000000;
  session("r1", "random", "1714500000000");
  answer("r1", 0, 0, 0);
  // With no answer time, the update time stands in, and its fraction is dropped. Were .7 kept,
  // this row would sort ahead of r2-0 instead of tying with it.
  answer("r1", 1, 0, 1, R"({"pointsEarned": 0, "pointsPossible": 2, "answeredAt": null, "updatedAt": 1715000000000.7})");
  answer("r1", 2, 0, 2, R"({"answeredAt": "soon"})");                  // unreadable: left out
  answer("r1", 3, 1, 0, R"({"answeredAt": "2024-05-01T00:00:00Z"})");
  session("r2", "random", R"("2024-04-30T10:00:00Z")");
  answer("r2", 0, 0, 0, R"({"answeredAt": 1715000000000})");         // ties sort by row id
  session("r3", "random", "1714000000000.5");                        // not after the reset
  answer("r3", 0, 0, 3);
  session("r4", "random", R"("later")");
  answer("r4", 0, 0, 4);
  session("7", "random", "1714500000000");
  answer("7", 0, 0, 5);
  answer("7", 1, 0, 6, R"({"sessionId": 7})");                       // a number sessionId
  session("x1", "random", "1714500000000", R"({"examId": "exam-2"})");
  answer("x1", 0, 0, 7);
  session("p1", "practice", "1714500000000");
  answer("p1", 0, 0, 8);

  // Flattens each draw to one line so that two loads compare by content and order. A failed load
  // is reported here and gives an empty list, since a fatal assertion cannot be used in a lambda
  // that returns a value.
  auto lines = [](const store::StoreResult<std::vector<DrawRow>>& draws) {
    std::vector<std::string> out;
    EXPECT_TRUE(draws);
    if (!draws) return out;
    for (const DrawRow& d : *draws) {
      out.push_back(d.row_id + " " + d.question_id + " " + d.subject_id + " " + std::to_string(d.at) +
                    " " + std::to_string(d.earned) + "/" + std::to_string(d.possible));
    }
    return out;
  };
  const std::vector<std::string> scanned = lines(testing::load_random_draws_scan(db(), kExamId, since));
  EXPECT_EQ(lines(load_random_draws(db(), kExamId, since)), scanned);
  int indexed_runs = 0;
  // Walks the statements still prepared on this connection. The run counter tells those that were
  // executed from those merely prepared; passing 0 reads it without resetting it.
  for (sqlite3_stmt* st = sqlite3_next_stmt(db().raw(), nullptr); st; st = sqlite3_next_stmt(db().raw(), st)) {
    if (std::string_view(sqlite3_sql(st)).find("INDEXED BY rows_session_answers") != std::string_view::npos) {
      indexed_runs += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0) > 0;
    }
  }
  EXPECT_EQ(indexed_runs, 2);  // both draw statements went through the index
  // The six are r1-0, r1-1, r1-3, r2-0, 7-0 and 7-1; the numeric session id 7 still matches the
  // session stored as "7".
  ASSERT_EQ(scanned.size(), 6u);
  // Equal times are ordered by descending row id, so r2-0 comes before r1-1.
  EXPECT_EQ(scanned[0].substr(0, 5), "r2-0 ");
  EXPECT_EQ(scanned[1].substr(0, 5), "r1-1 ");
}

TEST_F(RandomStoreTest, CadenceUsesLocalCalendarDatesAndReadsTextTimes) {
  base::testing::ZoneGuard::set("Asia/Manila");  // the fixture's guard puts back the zone
  // 23:30 on 2024-05-09 and 00:30 on 2024-05-10, Manila time (UTC+8).
  session("late", "random", "1715000000000", R"({"endedAt": 1715268600000})");
  // In UTC this end still falls on 2024-05-09, so the last flag is lit only if the local date is
  // used.
  session("early", "random", "1715000000000", R"({"endedAt": 1715272200000})");
  session("text", "random", "1715000000000", R"({"endedAt": "2024-05-06T09:00:00+08:00"})");
  session("junk", "random", "1715000000000", R"({"endedAt": "yesterday"})");
  session("unfinished", "random", "1715000000000", R"({"finished": false, "endedAt": 1715000000000})");
  // Noon of 2024-05-08 in Manila, a day no finished session lights: an unfinished one does not either.
  session("unfinished-08", "random", "1715000000000", R"({"finished": false, "endedAt": 1715140800000})");
  // Ends on 2024-05-05 in Manila, where no other session ends; the second flag stays false because
  // practice sessions do not light a day.
  session("practice", "practice", "1715000000000", R"({"endedAt": 1714900000000})");
  auto figures = random_practice_figures(db(), kExamId, 0, "2024-05-10", progress::local_date_text);
  Q2_ASSERT_OK(figures);
  // The seven flags run from 2024-05-04 to the given day, oldest first.
  EXPECT_EQ(figures->cadence,
            (std::vector<bool>{false, false, true, false, false, true, true}));
}

TEST_F(RandomStoreTest, FinishedCountedSessions) {
  const std::int64_t since = 1714000000000;
  session("a", "random", "1714500000000");
  session("b", "practice", R"("2024-05-01T00:00:00Z")");
  session("c", "guided", "1714500000000", R"({"guidedPhase": "post"})");
  session("d", "guided", "1714500000000", R"({"guidedPhase": "pre"})");
  session("e", "random", "1713000000000");
  session("f", "random", "1714500000000", R"({"finished": false})");
  // SQLite sorts text above numbers, so a raw comparison would count this January start as after
  // the reset; it has to be compared as an instant.
  session("g", "random", R"("2024-01-01T00:00:00Z")");
  auto n = count_finished_sessions(db(), kExamId, since);
  Q2_ASSERT_OK(n);
  // Sessions a, b and c count: random, practice and guided in its post phase, each finished and
  // started after the reset.
  EXPECT_EQ(*n, 3);
}

}  // namespace
}  // namespace vexa::quiz
