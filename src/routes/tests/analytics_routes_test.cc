// The statistics and review routes through the route table on a real store: the replies without
// an installed exam (byte for byte), body handling, and the screens' data after finished quizzes.
#include "vexa/routes/testing/route_harness.h"

namespace vexa::routes {
namespace {

using testing::parse;

// Adds nothing to RouteHarness; it exists so that the tests below run under their own suite name.
// The store, the clock now_ and the helpers used here come from the base.
class AnalyticsRoutes : public testing::RouteHarness {};

// Nothing is imported here, so the screens answer 200 with null or empty members instead of
// failing. Comparing the whole reply text also fixes member order and number form (0.0 against 0),
// so adding a member to one of these replies means changing the text here.
TEST_F(AnalyticsRoutes, RepliesWithoutAnInstalledExam) {
  EXPECT_EQ(route_text("local/history"), R"({"status":200,"body":{"exam":null}})");
  EXPECT_EQ(route_text("local/review", R"({"kind":"bookmarks"})"), R"({"status":200,"body":{"exam":null,"items":[]}})");
  EXPECT_EQ(route_text("local/review", R"({"kind":"other"})"),
            R"({"status":400,"body":{"error":"invalid_field","reason":"kind"}})");
  // A missing id is a bad request (400), while a usable id that names no session is 404. The next
  // line holds the other half of that pair.
  EXPECT_EQ(route_text("local/session", "{}"), R"({"status":400,"body":{"error":"invalid_field","reason":"id"}})");
  EXPECT_EQ(route_text("local/session", R"({"id":"nope"})"), R"({"status":404,"body":{"error":"not_found"}})");
  // The row is written before the analytics read to show what is taken from it without an exam:
  // the goal stored as 35.0 comes back as the integer 35, while passingPercent in the reply is 70,
  // not the stored 80.
  put("userSettings", "1", R"({"row":{"passingPercent":80,"dailyGoal":35.0}})");
  // The trend holds twelve Mondays, 2024-03-25 to 2024-06-10, seven days apart, and weeks without
  // activity are present with zeros. The dates follow from the harness clock, so moving its
  // starting time changes this text.
  EXPECT_EQ(route_text("local/analytics"),
            R"({"status":200,"body":{"empty":"noActivity","state":"studyProgress","headlinePercent":0.0,)"
            R"("mocksUsed":0,"randomQuestionsUsed":0,"stale":false,"bottleneck":null,"subjects":[],)"
            R"("radarSubjects":[],"weeklyTrend":[{"weekStart":"2024-03-25","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-04-01","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-04-08","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-04-15","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-04-22","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-04-29","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-05-06","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-05-13","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-05-20","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-05-27","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-06-03","percent":0.0,"weightedAttempts":0.0},)"
            R"({"weekStart":"2024-06-10","percent":0.0,"weightedAttempts":0.0}],)"
            R"("exams":[],"exam":null,"passingPercent":70,"activity":{"currentStreak":0,"longestStreak":0,)"
            R"("todayQuestions":0,"dailyGoal":35},"guided":null,"subjectCount":0,"reading":null}})");
  RouteReply home = route("local/home");
  ASSERT_EQ(home.status, 200);
  EXPECT_TRUE(home.body.at("home").at("exam").is_null());
  // The heatmap keeps its full length with no activity at all: 119 entries, which is 17 times 7.
  EXPECT_EQ(home.body.at("home").at("heatmap").as_array().size(), 119u);
  EXPECT_EQ(home.body.at("home").at("bankSize").as_int64(), 0);
  EXPECT_FALSE(home.body.at("setupDone").as_bool());
}

// Plays three short quizzes through the same routes the UI uses (start, view, answer, finish) and
// then reads the screens back. No session or answer row is put by hand, so the reads are checked
// against what the quiz routes really stored.
TEST_F(AnalyticsRoutes, ScreensReadFinishedQuizzes) {
  import();
  // The topics run t0, t2, t0. Both subjects are needed, because the subject filter further down
  // looks for a mistake outside the first one's subject, and the session counts of 3 below depend
  // on the number of rounds.
  for (int round = 0; round < 3; ++round) {
    const std::string topic = round == 1 ? "t2" : "t0";  // one round in the other subject
    RouteReply started = route("/api/vexa/quiz/start", R"({"mode":"practice","examId":"exam-TEST","topicId":")" + topic +
                                                           R"(","length":3})");
    ASSERT_EQ(started.status, 200) << write_reply(started);
    const std::string id(started.body.at("id").as_string());
    // The option ids are taken from this view, and the position of an item in its list is the
    // index that the answer request sends back.
    RouteReply view = route("local/quiz", R"({"id":")" + id + R"("})");
    ASSERT_EQ(view.status, 200) << write_reply(view);
    for (int i = 0; i < 3; ++i) {
      // The last option: wrong for every generated question type but "sata" ones.
      const auto& options = view.body.at("items").as_array().at(i).at("options").as_array();
      const std::string pick(options.back().at("id").as_string());
      RouteReply answered = route("/api/vexa/quiz/answer", R"({"id":")" + id + R"(","index":)" + std::to_string(i) +
                                                              R"(,"picks":[")" + pick + R"("]})");
      ASSERT_EQ(answered.status, 200) << write_reply(answered);
    }
    RouteReply finished = route("/api/vexa/quiz/finish", R"({"id":")" + id + R"("})");
    ASSERT_EQ(finished.status, 200) << write_reply(finished);
    // One minute passes between rounds, so they do not share a timestamp. The streak of 1 expected
    // below needs the rounds to stay within one day.
    now_ += 60'000;
  }
  RouteReply home = route("local/home");
  ASSERT_EQ(home.status, 200);
  // Only a lower bound is checked here: rounds 0 and 2 draw on the same topic and may meet the
  // same question again.
  EXPECT_GT(home.body.at("home").at("answered").as_int64(), 0);
  EXPECT_GT(home.body.at("home").at("todayCount").as_int64(), 0);
  EXPECT_EQ(home.body.at("home").at("currentStreak").as_int64(), 1);

  RouteReply history = route("local/history");
  ASSERT_EQ(history.status, 200) << write_reply(history);
  // This refers into history.body, so history has to stay in scope for as long as sessions is
  // used.
  const auto& sessions = history.body.at("page").at("sessions").as_array();
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_FALSE(history.body.at("page").at("outline").is_null());
  // Any of the three sessions would do, as each round answered three questions; the test does not
  // depend on the order of the list.
  const std::string sid(sessions.front().at("id").as_string());
  RouteReply session = route("local/session", R"({"id":")" + sid + R"("})");
  ASSERT_EQ(session.status, 200);
  EXPECT_EQ(session.body.at("answers").as_array().size(), 3u);

  RouteReply analytics = route("local/analytics");
  ASSERT_EQ(analytics.status, 200);
  // The same member reads "noActivity" in the test without an exam; null means there is something
  // to show.
  EXPECT_TRUE(analytics.body.at("empty").is_null());
  EXPECT_FALSE(analytics.body.at("subjects").as_array().empty());

  // A subject that does not exist is not an error: the reply has a null subject and the unfiltered
  // mistakes, which is why the list below can span two subjects.
  RouteReply review = route("local/review", R"({"kind":"mistakes","subject":"no-such"})");
  ASSERT_EQ(review.status, 200) << write_reply(review);
  EXPECT_TRUE(review.body.at("subject").is_null());
  EXPECT_FALSE(review.body.at("items").as_array().empty());
  EXPECT_FALSE(review.body.at("question").is_null());
  // Filtered to the subject the first mistake is not in, the selection is that subject's first.
  const json::array& mistakes = review.body.at("items").as_array();
  const json::value& first_subject = mistakes.front().at("subjectId");
  std::string other;
  // Leaves the subject of the last mistake that differs from the first one's. If the mistakes
  // shared one subject, other would stay empty and the assertion after the loop would stop the
  // test before it filters by an empty id.
  for (const json::value& item : mistakes) {
    if (item.at("subjectId") != first_subject) other = std::string(item.at("subjectId").as_string());
  }
  ASSERT_FALSE(other.empty());
  RouteReply filtered = route("local/review", R"({"kind":"mistakes","subject":")" + other + R"("})");
  ASSERT_EQ(filtered.status, 200) << write_reply(filtered);
  EXPECT_EQ(filtered.body.at("subject").as_string(), other);
  EXPECT_EQ(filtered.body.at("selected").at("subjectId").as_string(), other);
  // With full set to false the question is left out but the selected item stays. Leaving the
  // member out gives the question as well, as the first review reply showed.
  RouteReply brief = route("local/review", R"({"kind":"mistakes","full":false})");
  EXPECT_TRUE(brief.body.at("question").is_null());
  EXPECT_FALSE(brief.body.at("selected").is_null());
  // "q" opens the mistake it names; under a subject filter only a mistake of that subject, else
  // the subject's first.
  const json::value& last = mistakes.back();
  const std::string last_id(last.at("questionId").as_string());
  RouteReply named = route("local/review", R"({"kind":"mistakes","q":")" + last_id + R"("})");
  ASSERT_EQ(named.status, 200) << write_reply(named);
  EXPECT_EQ(named.body.at("selected"), last);
  // Guards the line above: with a single mistake in the list, first and last would be equal and
  // the check on "q" would prove nothing.
  EXPECT_NE(named.body.at("selected"), mistakes.front());
  const std::string first_id(mistakes.front().at("questionId").as_string());
  // The first mistake lies outside the subject in other, so the filter wins over "q". The request
  // still succeeds and selects the same item as the filtered read without "q".
  RouteReply elsewhere =
      route("local/review", R"({"kind":"mistakes","subject":")" + other + R"(","q":")" + first_id + R"("})");
  EXPECT_EQ(elsewhere.body.at("selected"), filtered.body.at("selected"));

  RouteReply study = route("local/study", R"({"random":true})");
  ASSERT_EQ(study.status, 200) << write_reply(study);
  EXPECT_EQ(study.body.at("overview").at("counts").at("sessions").as_int64(), 3);
  // Checks only that the member is there when random is asked for; its value is left open.
  EXPECT_TRUE(study.body.at("overview").as_object().contains("random"));
}

}  // namespace
}  // namespace vexa::routes
