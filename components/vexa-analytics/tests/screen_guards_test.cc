// What the review screens show, over a seeded encrypted store: a question still open in an active
// quiz stays hidden even when bookmarked (and an unreadable quiz fails the read), a past session's
// answer key and pass mark, the retry outline's count, groups and order, weakest-first subject
// statistics and the bottleneck, the guided path's counts, reading started and finished, practice
// mastery per topic, the home dashboard's figures and whether the setup counts as done.
//
// The default bundle: subjects s0 (topics t0, t1) and s1 (t2, t3); questions q0..q11, of topic
// t0: q0 q1 q8 q9; t1: q2 q3 q10 q11; t2: q4 q5; t3: q6 q7; q<i> is "single" when i % 3 == 0.
#include "vexa/analytics/activity.h"
#include "vexa/analytics/ask_question.h"
#include "vexa/analytics/history.h"
#include "vexa/analytics/overview.h"
#include "vexa/analytics/review.h"
#include "vexa/analytics/study_hub.h"
#include "vexa/content/asset_url.h"
#include "vexa/cards/storage/indexes.h"
#include "vexa/quiz/finish.h"
#include "vexa/quiz/quiz.h"
#include "vexa/quiz/testing/quiz_fixture.h"
#include "vexa/quiz/testing/requests.h"
#include "vexa/store/store.h"

#include <set>

namespace vexa::analytics {
namespace {

constexpr std::int64_t kNow = 1'718'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

class ScreenGuards : public quiz::testing::QuizStore {
 protected:
  void SetUp() override {
    QuizStore::SetUp();
    // The home screen's due count reads the card engine's derived tables.
    STORE_ASSERT_OK(store::create_extra_indexes(db(), {cards::storage_indexes().begin(), cards::storage_indexes().end()}));
    vexa::testing::BundleSpec spec;
    spec.handouts = 6;
    import(spec);
  }
  void exec(std::string_view sql) { STORE_ASSERT_OK(db().exec(sql)); }
  void session(const std::string& id, const std::string& extra) {
    put("sessions", id, R"({"id":")" + id + R"(","examId":"exam-TEST","startedAt":1000)" + extra + "}");
  }
  // An answer row of `question` in `session`; `extra` adds or overrides members.
  void answer(const std::string& id, const std::string& session, const std::string& question, const std::string& extra) {
    put("sessionAnswers", id, R"({"id":")" + id + R"(","sessionId":")" + session + R"(","questionId":")" + question +
                                  R"(","answeredAt":2000)" + extra + "}");
  }
  std::string start(std::string_view body) {
    const quiz::QuizStartRequest request = quiz::testing::start_request(body);
    auto outcome = store::run_in_write_frame(db(), [&](store::Connection& c) { return quiz::start_quiz(c, request, kNow, c.rng()); });
    EXPECT_TRUE(outcome);
    auto* created = outcome ? std::get_if<quiz::StartCreated>(&*outcome) : nullptr;
    return created != nullptr ? created->id : std::string();
  }
  // The question ids of a local quiz, in item order.
  std::vector<std::string> asked_in(const std::string& id) {
    std::vector<std::string> out;
    auto view = quiz_view_by_id(db(), id, kNow);
    EXPECT_TRUE(view && *view);
    if (view && *view) {
      for (const json::value& item : (**view).at("items").as_array()) out.emplace_back(item.at("id").as_string());
    }
    return out;
  }
  bool visible(std::string_view question) {
    auto detail = review_question(db(), question);
    EXPECT_TRUE(detail);
    return detail && !detail->empty();
  }
  json::object overview() {
    auto o = progress_overview(db(), std::nullopt, kNow);
    EXPECT_TRUE(o);
    return o ? *o : json::object();
  }
  // Installs a second exam ("exam-B") and answers the id of one of its questions (`also` narrows
  // the choice, an SQL condition on the question q).
  std::string question_of_another_exam(std::string_view also = "") {
    vexa::testing::BundleSpec other;
    other.code = "B";
    other.exam_id = "exam-B";
    other.content_ids = vexa::testing::ContentIds::Uuid;
    import(other);
    auto foreign = db().prepare("SELECT q.id FROM questions q JOIN topics t ON t.id = q.topic_id JOIN subjects j ON "
                                "j.id = t.subject_id WHERE j.exam_id = 'exam-B'" + std::string(also));
    EXPECT_TRUE(foreign);
    if (!foreign) return {};
    auto row = foreign->step_row();
    EXPECT_TRUE(row) << "exam-B has no such question";
    if (!row) return {};
    auto id = foreign->column_text(0);
    return id ? std::string(*id) : std::string();
  }
};

// The mock's questions are pending while it runs: a bookmark or an earlier answer does not show
// them; a revealed item or the finished quiz does.
TEST_F(ScreenGuards, ReviewQuestionHidesWhatAnActiveQuizStillAsks) {
  const std::string mock = start(R"({"mode":"mock","examId":"exam-TEST","subjectId":"s1","length":4})");
  ASSERT_FALSE(mock.empty());
  const std::vector<std::string> asked = asked_in(mock);
  ASSERT_EQ(std::set<std::string>(asked.begin(), asked.end()), (std::set<std::string>{"q4", "q5", "q6", "q7"}));
  session("past", R"(,"mode":"practice","finished":true)");
  answer("old", "past", "q6", R"(,"selectedOptionId":"q6-o0","isCorrect":true)");
  for (std::string q : {"q4", "q7", "q0"}) put("bookmarks", q, R"({"questionId":")" + q + R"(","createdAt":5})");

  struct Case {
    const char* question;
    bool shown;
    const char* why;
  };
  const Case running[] = {
      {"q4", false, "bookmarked, open in the mock"},
      {"q7", false, "bookmarked, open in the mock"},
      {"q6", false, "answered before, open in the mock"},
      {"q5", false, "only in the mock"},
      {"q0", true, "bookmarked, not in any quiz"},
      {"q1", false, "neither answered nor bookmarked"},
  };
  for (const Case& c : running) EXPECT_EQ(visible(c.question), c.shown) << c.question << ": " << c.why;

  // A running quiz whose document does not parse is passed over; one whose document cannot be
  // read at all (a value of the wrong type) fails the read rather than show what the mock asks.
  exec("INSERT INTO quiz_sessions(id, exam_id, mode, scope_id, status, updated_at, data) VALUES "
       "('torn', 'exam-TEST', 'mock', 'x', 'active', 1, '{\"id\":')");
  for (const Case& c : running) EXPECT_EQ(visible(c.question), c.shown) << c.question << " beside a torn session";
  exec("UPDATE quiz_sessions SET data = CAST(data AS BLOB) WHERE id = '" + mock + "'");
  for (std::string_view q : {"q4", "q0"}) EXPECT_FALSE(review_question(db(), q)) << q << " with the mock unreadable";
  exec("UPDATE quiz_sessions SET data = CAST(data AS TEXT) WHERE id = '" + mock + "'");

  // A pick saved in the mock reveals nothing until the end.
  auto picked = quiz::answer_quiz(
      db(), quiz::testing::answer_request(R"({"id":")" + mock + R"(","index":0,"picks":[")" + asked[0] + R"(-o0"]})"), kNow);
  ASSERT_TRUE(picked && std::holds_alternative<quiz::Answered>(*picked));
  for (const std::string& q : asked) EXPECT_FALSE(visible(q)) << q << " while the mock runs";

  // A practice item revealed at once is shown; its unrevealed neighbours are not.
  const std::string drill = start(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":4,"reveal":"each"})");
  ASSERT_FALSE(drill.empty());
  const std::vector<std::string> drilled = asked_in(drill);
  ASSERT_EQ(drilled.size(), 4u);
  for (const std::string& q : {drilled[0], drilled[1]}) put("bookmarks", q, R"({"questionId":")" + q + R"(","createdAt":6})");
  for (const std::string& q : drilled) EXPECT_FALSE(visible(q)) << q << " is pending in the drill";
  auto revealed = quiz::answer_quiz(
      db(), quiz::testing::answer_request(R"({"id":")" + drill + R"(","index":0,"submit":true,"picks":[")" + drilled[0] + R"(-o0"]})"), kNow);
  ASSERT_TRUE(revealed && std::holds_alternative<quiz::Answered>(*revealed));
  EXPECT_TRUE(visible(drilled[0])) << "bookmarked and revealed";
  EXPECT_FALSE(visible(drilled[1])) << "bookmarked, still open";

  auto finished = quiz::finish_quiz(db(), mock, "2024-06-10", kNow + 1000);
  ASSERT_TRUE(finished && finished->view);
  for (const std::string& q : asked) EXPECT_TRUE(visible(q)) << q << " once the mock is over";
}

// A past session shows every answer key once at least a fifth of its questions were answered
// (rounded up); before that only the answered items show theirs: an unanswered item has no
// explanation, no explanation pictures and no option marked correct.
TEST_F(ScreenGuards, PastSessionHidesTheKeyUntilAFifthIsAnswered) {
  exec("UPDATE questions SET explanation_image_path = 'why.png', explanation_image_paths_json = NULL");
  session("past", R"(,"mode":"practice","finished":true)");
  struct Case {
    int questions, answered;
    bool revealed;
  };
  const Case cases[] = {{10, 1, false}, {10, 2, true}, {11, 2, false}, {11, 3, true}, {4, 0, false}};
  for (const Case& c : cases) {
    exec("DELETE FROM rows WHERE kind = 'sessionAnswers'");
    for (int i = 0; i < c.questions; ++i) {
      const std::string n = std::to_string(i);
      std::string extra = R"(,"orderIndex":)" + n + R"(,"snapshotExplanation":"why )" + n +
                          R"(","snapshotOptions":"[{\"id\":\"a\",\"is_correct\":true},{\"id\":\"b\",\"is_correct\":false}]")";
      if (i < c.answered) extra += R"(,"selectedOptionId":"b","isCorrect":false)";
      answer("a" + n, "past", "q" + std::to_string(i % 12), extra);
    }
    auto view = past_session_view(db(), "past");
    ASSERT_TRUE(view && *view);
    const json::array& items = (*view)->at("answers").as_array();
    ASSERT_EQ(items.size(), static_cast<std::size_t>(c.questions));
    for (int i = 0; i < c.questions; ++i) {
      const json::value& item = items[static_cast<std::size_t>(i)];
      const bool shown = c.revealed || i < c.answered;
      const std::string where = std::to_string(c.answered) + " of " + std::to_string(c.questions) + ", item " + std::to_string(i);
      EXPECT_EQ(item.at("keyHidden").as_bool(), !shown) << where;
      EXPECT_EQ(item.at("explanation").as_string(), shown ? "why " + std::to_string(i) : "") << where;
      EXPECT_EQ(item.at("explanationImages").as_array().size(), shown ? 1u : 0u) << where;
      EXPECT_EQ(item.at("options").at(0).at("isCorrect").as_bool(), shown) << where;
      EXPECT_FALSE(item.at("options").at(1).at("isCorrect").as_bool()) << where;
    }
  }
}

// The summary passes at exactly the pass mark (a mark that is no whole number is no mark: 70);
// possible points fall back to the question count, and an answer's possible points to 1.
TEST_F(ScreenGuards, PastSessionPassMarkAndPointDefaults) {
  struct Case {
    const char* name;
    const char* members;  // the session row's scores
    const char* settings;  // null: no settings row
    double possible;
    bool passed;
  };
  const Case cases[] = {
      {"at the mark", R"("pointsEarned":7,"pointsPossible":10)", nullptr, 10, true},
      {"just below", R"("pointsEarned":6.99,"pointsPossible":10)", nullptr, 10, false},
      {"a higher mark", R"("pointsEarned":7,"pointsPossible":10)", R"({"row":{"passingPercent":80}})", 10, false},
      {"a whole mark as a float", R"("pointsEarned":7,"pointsPossible":10)", R"({"row":{"passingPercent":80.0}})", 10, false},
      {"a fractional mark is none", R"("pointsEarned":7,"pointsPossible":10)", R"({"row":{"passingPercent":80.5}})", 10, true},
      {"a text mark is none", R"("pointsEarned":7,"pointsPossible":10)", R"({"row":{"passingPercent":"80"}})", 10, true},
      {"counts for points", R"("scoreCorrect":7,"scoreTotal":10)", nullptr, 10, true},
      {"nothing possible", R"("pointsEarned":3,"pointsPossible":0,"scoreTotal":0)", nullptr, 0, false},
  };
  answer("scored", "s", "q0", R"(,"orderIndex":0,"selectedOptionId":"x","isCorrect":true,"pointsEarned":2,"pointsPossible":2)");
  answer("plain", "s", "q1", R"(,"orderIndex":1,"selectedOptionId":"x","isCorrect":true)");
  for (const Case& c : cases) {
    exec("DELETE FROM rows WHERE kind = 'userSettings'");
    if (c.settings != nullptr) put("userSettings", "1", c.settings);
    session("s", std::string(R"(,"mode":"practice","finished":true,)") + c.members);
    auto view = past_session_view(db(), "s");
    ASSERT_TRUE(view && *view) << c.name;
    const json::value& summary = (*view)->at("session");
    EXPECT_EQ(summary.at("passed").as_bool(), c.passed) << c.name;
    EXPECT_EQ(summary.at("pointsPossible").to_number<double>(), c.possible) << c.name;
    const json::array& items = (*view)->at("answers").as_array();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].at("pointsPossible").to_number<double>(), 2) << c.name;
    EXPECT_EQ(items[1].at("pointsPossible").to_number<double>(), 1) << c.name;
    EXPECT_TRUE(items[1].at("pointsEarned").is_null()) << c.name;
  }
}

// A past answer as it was shown: its position when it has no orderIndex, "single" without a stored
// type, the picks of selectedOptionIdsJson before selectedOptionId, and the snapshot option
// pictures that lie in a versioned folder of this exam (a list, else one path); a timer of 0 is
// no timer. A session started at the reset is not found.
TEST_F(ScreenGuards, PastSessionItemsAsTheyWereShown) {
  session("s", R"(,"mode":"mock","finished":true,"timerSeconds":0)");
  answer("a0", "s", "q0",
         R"(,"orderIndex":0,"snapshotQuestionType":"sata","selectedOptionId":"a","selectedOptionIdsJson":"[\"a\",\"b\"]",)"
         R"("snapshotOptions":"[{\"id\":\"a\",\"image_paths\":[\"TEST/v3/fig1.png\",\"TEST/v/x.png\",\"B/v3/y.png\"]},)"
         R"({\"id\":\"b\",\"image_path\":\"TEST/v12/fig2.png\"},{\"id\":\"c\",\"image_path\":null}]")");
  answer("a1", "s", "q1", "");
  // A question of another installed exam shows no pictures and no topic of that exam.
  answer("a2", "s", question_of_another_exam(" AND q.stem_image_paths_json IS NOT NULL"), R"(,"orderIndex":2)");
  auto view = past_session_view(db(), "s");
  ASSERT_TRUE(view && *view);
  EXPECT_TRUE((*view)->at("session").at("timerSeconds").is_null());
  const json::array& items = (*view)->at("answers").as_array();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[2].at("topic").is_null());
  EXPECT_TRUE(items[2].at("stemImages").as_array().empty());
  EXPECT_FALSE(items[0].at("topic").is_null());
  EXPECT_EQ(items[0].at("type"), "sata");
  EXPECT_EQ(items[1].at("type"), "single");
  EXPECT_EQ(items[1].at("index").to_number<std::int64_t>(), 1);
  std::vector<std::string> picks;
  for (const json::value& p : items[0].at("picks").as_array()) picks.emplace_back(p.as_string());
  EXPECT_EQ(picks, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(items[1].at("picks").is_null());
  const json::array& options = items[0].at("options").as_array();
  ASSERT_EQ(options.size(), 3u);
  const auto images = [&](std::size_t i) {
    std::vector<std::string> out;
    for (const json::value& u : options[i].at("images").as_array()) out.emplace_back(u.as_string());
    return out;
  };
  EXPECT_EQ(images(0), std::vector<std::string>{content::asset_url("TEST", "fig1.png")});
  EXPECT_EQ(images(1), std::vector<std::string>{content::asset_url("TEST", "fig2.png")});
  EXPECT_TRUE(images(2).empty());

  put("userSettings", "1", R"({"row":{"progressResetAt":1000},"versions":[]})");
  auto at_reset = past_session_view(db(), "s");
  ASSERT_TRUE(at_reset);
  EXPECT_FALSE(*at_reset);
}

// The outline of one session: every answer counted in its topic's group, groups by count, named
// before unnamed, then by name without regard to case; the retry count of the missed questions.
TEST_F(ScreenGuards, RetryOutlineCountsGroupsAndOrders) {
  exec("UPDATE topics SET name = 'algebra' WHERE id = 't1'");
  exec("UPDATE topics SET name = 'Biology' WHERE id = 't2'");
  const std::string wrong = R"(,"selectedOptionId":"x","isCorrect":false)";
  const std::string right = R"(,"selectedOptionId":"x","isCorrect":true)";
  session("mixed", R"(,"mode":"practice","finished":true)");
  answer("m1", "mixed", "q4", wrong);                  // Biology
  answer("m2", "mixed", "q2", right);                  // algebra
  answer("m3", "mixed", "q5", R"(,"answeredAt":3)");  // Biology, skipped
  answer("m4", "mixed", "q3", wrong);                  // algebra
  answer("m5", "mixed", "q0", wrong);                  // Topic 0
  answer("m6", "mixed", "q0", wrong);                  // the same question again
  answer("m7", "mixed", "q-gone", wrong);              // not installed
  answer("m8", "mixed", "q-gone2", right);
  answer("m9", "mixed", "q2", right);                  // algebra again: the largest group
  session("perfect", R"(,"mode":"practice","finished":true)");
  answer("p1", "perfect", "q0", right);
  answer("p2", "perfect", "q1", right);
  session("pre", R"(,"mode":"guided","guidedPhase":"pre","finished":true)");
  answer("g1", "pre", "q0", wrong);
  session("removed", R"(,"mode":"practice","finished":true)");
  answer("r1", "removed", "q-x", wrong);
  answer("r2", "removed", "q-y", wrong);
  // A question of another installed exam falls into the unnamed group and is no retry.
  const std::string foreign = question_of_another_exam();
  session("foreign", R"(,"mode":"practice","finished":true)");
  answer("f1", "foreign", foreign, wrong);
  answer("f2", "foreign", "q0", wrong);
  session("running", R"(,"mode":"practice")");
  session("other", R"(,"mode":"practice","finished":true,"examId":"exam-OTHER")");
  session("before-reset", R"(,"mode":"practice","finished":true,"startedAt":10)");
  put("userSettings", "1", R"({"row":{"progressResetAt":100},"versions":[]})");

  struct Case {
    const char* id;
    const char* groups;  // "name:count" in order, "-" for the unnamed group; empty: no outline
    std::int64_t retry;
  };
  const Case cases[] = {
      {"mixed", "algebra:3 Biology:2 Topic 0:2 -:2", 4},
      {"perfect", "Topic 0:2", 0},
      {"foreign", "Topic 0:1 -:1", 1},
      {"pre", "Topic 0:1", 0},
      {"removed", "-:2", 0},
      {"running", "", 0},
      {"other", "", 0},
      {"before-reset", "", 0},
  };
  for (const Case& c : cases) {
    auto outline = retry_outline(db(), "exam-TEST", c.id);
    ASSERT_TRUE(outline) << c.id;
    if (*c.groups == 0) {
      EXPECT_FALSE(*outline) << c.id;
      continue;
    }
    ASSERT_TRUE(*outline) << c.id;
    std::string groups;
    for (const json::value& g : (*outline)->at("topics").as_array()) {
      if (!groups.empty()) groups += ' ';
      groups += g.at("topic").is_null() ? std::string("-") : std::string(g.at("topic").as_string());
      groups += ':' + std::to_string(g.at("count").to_number<std::int64_t>());
    }
    EXPECT_EQ(groups, c.groups) << c.id;
    EXPECT_EQ((*outline)->at("retryCount").to_number<std::int64_t>(), c.retry) << c.id;
    EXPECT_EQ((*outline)->at("id"), c.id);
  }
}

// Subjects weakest first with their weakest topic first, the bottleneck the weakest subject that
// has answers, equal scores in id order, the latest answer of a question counting once.
TEST_F(ScreenGuards, SubjectStatisticsWeakestFirstAndTheBottleneck) {
  struct Answer {
    const char* question;
    bool correct;
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // in time order
    const char* subjects;         // "subject(topic topic)" weakest first
    const char* bottleneck;
  };
  const std::vector<Case> cases = {
      {"none", {}, "", ""},
      {"s1 weaker", {{"q0", true}, {"q1", true}, {"q4", false}, {"q6", true}}, "s1(t2 t3) s0(t0)", "s1"},
      {"equal scores by id", {{"q0", true}, {"q4", true}, {"q2", false}, {"q6", false}}, "s0(t1 t0) s1(t3 t2)", "s0"},
      {"the latest answer wins", {{"q4", true}, {"q0", false}, {"q0", true}, {"q5", false}}, "s1(t2) s0(t0)", "s1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    exec("DELETE FROM rows WHERE kind IN ('sessions', 'sessionAnswers')");
    session("s", R"(,"mode":"practice","finished":true)");
    for (const Answer& a : c.answers) {
      ++n;
      answer("a" + std::to_string(n), "s", a.question,
             std::string(R"(,"selectedOptionId":"x","answeredAt":)") + std::to_string(kNow - 1000 + n) +
                 (a.correct ? R"(,"isCorrect":true)" : R"(,"isCorrect":false)"));
    }
    const json::object o = overview();
    std::string subjects;
    for (const json::value& s : o.at("subjects").as_array()) {
      if (!subjects.empty()) subjects += ' ';
      subjects += std::string(s.at("subjectId").as_string()) + '(';
      bool first = true;
      for (const json::value& t : s.at("topics").as_array()) {
        subjects += (first ? "" : " ") + std::string(t.at("topicId").as_string());
        first = false;
      }
      subjects += ')';
    }
    EXPECT_EQ(subjects, c.subjects) << c.name;
    const json::value& b = o.at("bottleneck");
    EXPECT_EQ(b.is_null() ? std::string() : std::string(b.at("subjectId").as_string()), c.bottleneck) << c.name;
    // The profile keeps every active subject in the exam's order.
    const json::array& radar = o.at("radarSubjects").as_array();
    if (*c.subjects != 0) {
      ASSERT_EQ(radar.size(), 2u) << c.name;
      EXPECT_EQ(radar[0].at("subjectId"), "s0");
      EXPECT_EQ(radar[1].at("subjectId"), "s1");
    }
  }
  // "the latest answer wins": q0 wrong then right counts once, right.
  const json::object last = overview();
  const json::array& subjects = last.at("subjects").as_array();
  const json::value& s0 = subjects[1];
  EXPECT_EQ(s0.at("answeredDistinct").to_number<std::int64_t>(), 1);
  EXPECT_EQ(s0.at("correctDistinct").to_number<std::int64_t>(), 1);
}

// The guided path: counts by stored status (exactly spelled), completion over the active topics,
// the earliest next review, per-subject coverage; no activity, no card.
TEST_F(ScreenGuards, GuidedPathCountsAndCompletion) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> statuses;  // topic, status
    const char* counts;  // "mastered covered needsReview inProgress coveredTotal completion", or "" for no guided card
    const char* subjects;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, "", ""},
      {"only in progress", {{"t0", "in_progress"}}, "0 0 0 1 0 0.00", "Subject 0:0/2 Subject 1:0/2"},
      {"mixed", {{"t0", "mastered"}, {"t1", "needs_review"}, {"t2", "covered"}, {"t3", "in_progress"}}, "1 1 1 1 3 0.75",
       "Subject 0:2/2 Subject 1:1/2"},
      {"spelling counts", {{"t0", "Mastered"}, {"t1", "mastered"}}, "1 0 0 0 1 0.25", "Subject 0:1/2 Subject 1:0/2"},
      {"an inactive topic", {{"t-gone", "mastered"}}, "", ""},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM rows WHERE kind = 'curriculumProgress'");
    std::int64_t due = kNow + 9 * kDay;
    for (const auto& [topic, status] : c.statuses) {
      put("curriculumProgress", topic,
          std::string(R"({"examId":"exam-TEST","topicId":")") + topic + R"(","status":")" + status +
              R"(","nextReviewAt":)" + std::to_string(due) + "}");
      due -= kDay;
    }
    const json::object o = overview();
    const json::value& g = o.at("guided");
    if (*c.counts == 0) {
      EXPECT_TRUE(g.is_null()) << c.name;
      continue;
    }
    ASSERT_TRUE(g.is_object()) << c.name;
    char got[96];
    std::snprintf(got, sizeof got, "%lld %lld %lld %lld %lld %.2f", static_cast<long long>(g.at("mastered").to_number<std::int64_t>()),
                  static_cast<long long>(g.at("covered").to_number<std::int64_t>()),
                  static_cast<long long>(g.at("needsReview").to_number<std::int64_t>()),
                  static_cast<long long>(g.at("inProgress").to_number<std::int64_t>()),
                  static_cast<long long>(g.at("coveredTotal").to_number<std::int64_t>()), g.at("completion").to_number<double>());
    EXPECT_EQ(std::string(got), c.counts) << c.name;
    EXPECT_EQ(g.at("totalTopics").to_number<std::int64_t>(), 4) << c.name;
    EXPECT_EQ(g.at("nextReviewAt").to_number<std::int64_t>(), kNow + (10 - static_cast<std::int64_t>(c.statuses.size())) * kDay) << c.name;
    std::string subjects;
    for (const json::value& s : g.at("subjects").as_array()) {
      if (!subjects.empty()) subjects += ' ';
      subjects += std::string(s.at("name").as_string()) + ':' + std::to_string(s.at("covered").to_number<std::int64_t>()) + '/' +
                  std::to_string(s.at("total").to_number<std::int64_t>());
    }
    EXPECT_EQ(subjects, c.subjects) << c.name;
  }
}

// An inactive topic is no topic of the guided path.
TEST_F(ScreenGuards, GuidedPathLeavesInactiveTopicsOut) {
  exec("UPDATE topics SET is_active = 0 WHERE id = 't3'");
  put("curriculumProgress", "t0", R"({"examId":"exam-TEST","topicId":"t0","status":"covered"})");
  put("curriculumProgress", "t3", R"({"examId":"exam-TEST","topicId":"t3","status":"mastered"})");
  const json::value g = overview().at("guided");
  ASSERT_TRUE(g.is_object());
  EXPECT_EQ(g.at("totalTopics").as_int64(), 3);
  EXPECT_EQ(g.at("mastered").as_int64(), 0);
  EXPECT_EQ(g.at("coveredTotal").as_int64(), 1);
}

// Reading: a position read counts as started, a completion as started and finished; a row with
// neither is not started and does not date the last read. h0 is subject s0's quick reference,
// h1 to h3 belong to s0's topics, h4 and h5 to s1's.
TEST_F(ScreenGuards, ReadingStartedAndFinished) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, const char*>> rows;  // handout, extra members
    const char* overall;                             // "handouts started finished"
    const char* subjects;                            // "id:finished/started/handouts"
    const char* label;
  };
  const std::string yesterday = std::to_string(kNow - kDay);
  const std::vector<Case> cases = {
      {"nothing read", {}, "6 0 0", "s0:0/0/4 s1:0/0/2", ""},
      {"opened only", {{1, R"("lastReadAt":)"}}, "6 0 0", "s0:0/0/4 s1:0/0/2", ""},
      {"a position", {{1, R"("lastBlockId":"b3","lastReadAt":)"}}, "6 1 0", "s0:0/1/4 s1:0/0/2", "Yesterday"},
      {"completed", {{4, R"("completedAt":5,"lastReadAt":)"}, {0, R"("lastBlockId":"b1","lastReadAt":)"}}, "6 2 1",
       "s0:0/1/4 s1:1/1/2", "Yesterday"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM rows WHERE kind = 'handoutReading'");
    for (const auto& [k, extra] : c.rows) {
      const std::string id = "h" + std::to_string(k);
      put("handoutReading", id, R"({"handoutId":")" + id + R"(",)" + extra + yesterday + "}");
    }
    auto reading = reading_progress(db(), "exam-TEST", kNow);
    ASSERT_TRUE(reading) << c.name;
    const json::value& o = reading->at("overall");
    EXPECT_EQ(std::to_string(o.at("handouts").to_number<std::int64_t>()) + ' ' + std::to_string(o.at("started").to_number<std::int64_t>()) +
                  ' ' + std::to_string(o.at("finished").to_number<std::int64_t>()),
              c.overall)
        << c.name;
    std::string subjects;
    for (const json::value& s : reading->at("subjects").as_array()) {
      if (!subjects.empty()) subjects += ' ';
      subjects += std::string(s.at("id").as_string()) + ':' + std::to_string(s.at("finished").to_number<std::int64_t>()) + '/' +
                  std::to_string(s.at("started").to_number<std::int64_t>()) + '/' +
                  std::to_string(s.at("handouts").to_number<std::int64_t>());
    }
    EXPECT_EQ(subjects, c.subjects) << c.name;
    const json::value& label = reading->at("lastReadLabel");
    EXPECT_EQ(label.is_null() ? std::string() : std::string(label.as_string()), c.label) << c.name;
  }
  // The quick reference h0 counts in its subject and overall, never in a topic.
  auto all = reading_progress(db(), "exam-TEST", kNow);
  ASSERT_TRUE(all);
  std::int64_t in_topics = 0;
  for (const json::value& t : all->at("topics").as_array()) in_topics += t.at("handouts").as_int64();
  EXPECT_EQ(in_topics, 5);
  // A subject the exam no longer offers keeps its handouts in the counts; a handout taken out of
  // the bundle counts nowhere.
  exec("UPDATE subjects SET is_active = 0 WHERE id = 's1'; UPDATE handouts SET is_active = 0 WHERE id = 'h3'");
  auto kept = reading_progress(db(), "exam-TEST", kNow);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->at("overall").at("handouts").to_number<std::int64_t>(), 5);
  std::string per_subject;
  for (const json::value& s : kept->at("subjects").as_array()) {
    per_subject += std::string(s.at("id").as_string()) + ':' + std::to_string(s.at("handouts").to_number<std::int64_t>()) + ' ';
  }
  EXPECT_EQ(per_subject, "s0:3 s1:2 ");
  exec("UPDATE subjects SET is_active = 1 WHERE id = 's1'; UPDATE handouts SET is_active = 1 WHERE id = 'h3'");
  // The last read is the newest of the started handouts.
  exec("DELETE FROM rows WHERE kind = 'handoutReading'");
  put("handoutReading", "h1", R"({"handoutId":"h1","lastBlockId":"b1","lastReadAt":)" + std::to_string(kNow - 3 * kDay) + "}");
  put("handoutReading", "h2", R"({"handoutId":"h2","lastBlockId":"b1","lastReadAt":)" + yesterday + "}");
  auto newest = reading_progress(db(), "exam-TEST", kNow);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->at("lastReadAt").to_number<std::int64_t>(), kNow - kDay);
  EXPECT_EQ(newest->at("lastReadLabel"), "Yesterday");
  // The analytics reply carries the same object, and the names of the subjects.
  const json::object o = overview();
  EXPECT_EQ(o.at("reading").at("subjectNames").at("s1"), "Subject 1");
}

// The random practice's rolling accuracy: the newest 60 draws, 40 of them right, give 66.67 %,
// shown as 67; the 20 wrong ones are the oldest of the 60, and an older right draw is left out.
TEST_F(ScreenGuards, RollingAccuracyOverTheNewestSixtyDraws) {
  session("r", R"(,"mode":"random","finished":true)");
  for (int n = 0; n < 61; ++n) {
    const bool right = n == 0 || n > 20;  // by answer time: one right, twenty wrong, forty right
    answer("r" + std::to_string(n), "r", "q" + std::to_string(n % 9),
           std::string(R"(,"selectedOptionId":"x","isCorrect":)") + (right ? "true" : "false") +
               R"(,"pointsEarned":)" + (right ? "1" : "0") + R"(,"pointsPossible":1,"answeredAt":)" +
               std::to_string(2000 + n));
  }
  auto hub = study_overview(db(), std::nullopt, true, "2024-06-10");
  ASSERT_TRUE(hub);
  const json::value& random = hub->at("overview").at("random");
  EXPECT_EQ(random.at("rollingPercent").as_int64(), 67);
  EXPECT_EQ(random.at("rollingSample").as_int64(), 60);
  EXPECT_EQ(random.at("rollingWindow").as_int64(), 60);
}

// Practice mastery per topic: the share of points times the share of the topic's questions
// answered, from the latest practice answer of each question; other modes leave it alone.
TEST_F(ScreenGuards, TopicMasteryFromPracticeAnswers) {
  session("p", R"(,"mode":"practice","finished":true)");
  session("m", R"(,"mode":"mock","finished":true)");
  const auto at = [](int n) { return R"(,"answeredAt":)" + std::to_string(2000 + n); };
  answer("a1", "p", "q0", R"(,"selectedOptionId":"x","isCorrect":true,"pointsEarned":1,"pointsPossible":1)" + at(1));
  answer("a2", "p", "q1", R"(,"selectedOptionId":"x","isCorrect":false,"pointsEarned":0,"pointsPossible":1)" + at(2));
  answer("a3", "m", "q2", R"(,"selectedOptionId":"x","isCorrect":true)" + at(3));  // mock only
  answer("a4", "p", "q3", R"(,"selectedOptionId":"x","isCorrect":false,"pointsEarned":0,"pointsPossible":1)" + at(4));
  answer("a5", "m", "q3", R"(,"selectedOptionId":"x","isCorrect":true)" + at(5));  // later, but a mock
  answer("a6", "p", "q4", R"(,"selectedOptionId":"x","isCorrect":false,"pointsEarned":3,"pointsPossible":4)" + at(6));
  answer("a7", "p", "q6", R"(,"selectedOptionId":"x","isCorrect":false,"pointsEarned":0,"pointsPossible":0)" + at(7));
  auto hub = study_overview(db(), std::nullopt, false, "2024-06-10");
  ASSERT_TRUE(hub);
  struct Case {
    const char* topic;
    std::int64_t answered, wrong;
    double mastery;
  };
  const Case cases[] = {
      {"t0", 2, 1, (1.0 * 2) / (4 * 2)},     // q0 right, q1 wrong, of 4 questions
      {"t1", 1, 1, 0},                       // q3 wrong in practice; the mock answers do not count
      {"t2", 1, 1, (3.0 * 1) / (2 * 4)},     // 3 of 4 points, 1 of 2 questions
      {"t3", 1, 1, 0},                       // no points possible
  };
  std::map<std::string, json::value> stats;
  for (const json::value& s : hub->at("overview").at("subjects").as_array()) {
    for (const auto& [id, v] : s.at("topicStats").as_object()) stats[std::string(id)] = v;
  }
  for (const Case& c : cases) {
    ASSERT_TRUE(stats.contains(c.topic)) << c.topic;
    const json::value& st = stats[c.topic];
    EXPECT_EQ(st.at("answered").to_number<std::int64_t>(), c.answered) << c.topic;
    EXPECT_EQ(st.at("wrong").to_number<std::int64_t>(), c.wrong) << c.topic;
    EXPECT_DOUBLE_EQ(st.at("mastery").to_number<double>(), c.mastery) << c.topic;
  }
  const json::array& subjects = hub->at("overview").at("subjects").as_array();
  EXPECT_DOUBLE_EQ(subjects[0].at("mastery").to_number<double>(), (0.25 + 0) / 2);
  EXPECT_EQ(subjects[0].at("answered").to_number<std::int64_t>(), 3);
  EXPECT_DOUBLE_EQ(subjects[1].at("mastery").to_number<double>(), (0.375 + 0) / 2) << "t3 has questions but no points";
  // Mistakes count each question's latest answer in any mode: q1, q4 and q6; q3's later mock answer is right.
  EXPECT_EQ(hub->at("overview").at("counts").at("mistakes").as_int64(), 3);
  // The analytics statistics take each question's latest answer from any mode: t1's q2 and q3 are
  // right in the mocks.
  // Scores are percents of the points: t2 is q4's 3 of 4, a question answered but not correct.
  std::string t1, t2;
  double t2_score = -1;
  const json::object analytics = overview();
  for (const json::value& subject : analytics.at("subjects").as_array()) {
    for (const json::value& t : subject.at("topics").as_array()) {
      if (t.at("topicId") == "t1") {
        t1 = std::to_string(t.at("answeredDistinct").as_int64()) + "/" + std::to_string(t.at("correctDistinct").as_int64());
      }
      if (t.at("topicId") == "t2") {
        t2 = std::to_string(t.at("answeredDistinct").as_int64()) + "/" + std::to_string(t.at("correctDistinct").as_int64());
        t2_score = t.at("score").to_number<double>();
      }
    }
  }
  EXPECT_EQ(t1, "2/2");
  EXPECT_EQ(t2, "1/0");
  EXPECT_DOUBLE_EQ(t2_score, 75);
  // A topic without active questions (still listed for its handouts) is left out of its subject's
  // mean: subject 0 is t0's 0.25 alone.
  exec("UPDATE questions SET is_active = 0 WHERE id IN ('q2', 'q3', 'q10', 'q11')");
  auto without = study_overview(db(), std::nullopt, false, "2024-06-10");
  ASSERT_TRUE(without);
  const json::value& s0 = without->at("overview").at("subjects").at(0);
  EXPECT_TRUE(s0.at("topicStats").as_object().contains("t1"));
  EXPECT_DOUBLE_EQ(s0.at("mastery").to_number<double>(), 0.25);
}

// The home dashboard over a seeded ledger, sessions, cards and settings, today being 2024-06-10:
// a day counts as active from one question or five minutes of study; the current streak runs
// back from today, the longest is taken over the whole ledger (a run of five in January) with the
// stored longestStreak as a floor.
TEST_F(ScreenGuards, HomeDashboardFromTheSeededStore) {
  const auto ledger = [&](const std::string& id, const std::string& date, const std::string& members) {
    put("dailyActivityLedger", id, R"({"date":")" + date + R"(","deviceId":"d","epoch":0,)" + members + "}");
  };
  ledger("today-a", "2024-06-10", R"("questionCount":1)");
  ledger("today-b", "2024-06-10", R"("questionCount":3)");
  ledger("yesterday", "2024-06-09", R"("questionCount":0,"studyMs":300000)");
  ledger("two-a", "2024-06-08", R"("questionCount":10)");
  ledger("two-b", "2024-06-08", R"("questionCount":12)");
  ledger("three", "2024-06-07", R"("questionCount":0,"studyMs":299999)");
  ledger("four", "2024-06-06", R"("questionCount":150)");
  for (int d = 1; d <= 5; ++d) ledger("jan" + std::to_string(d), "2024-01-0" + std::to_string(d), R"("questionCount":2)");
  ledger("first-cell", "2024-02-13", R"("questionCount":2)");

  // 12 questions, less q11 (inactive) and t3's q6 and q7 (an inactive topic).
  exec("UPDATE questions SET is_active = 0 WHERE id = 'q11'");
  exec("UPDATE topics SET is_active = 0 WHERE id = 't3'");
  // Answers: every row of the practice and the unfinished mock on active questions; the guided
  // lesson's and the inactive question's never.
  session("p", R"(,"mode":"practice","finished":true)");
  answer("a1", "p", "q0", R"(,"selectedOptionId":"x","isCorrect":true)");
  answer("a2", "p", "q0", R"(,"selectedOptionId":"y","isCorrect":false)");
  answer("a3", "p", "q1", "");
  answer("a4", "p", "q11", R"(,"selectedOptionId":"x","isCorrect":true)");
  session("g", R"(,"mode":"guided","guidedPhase":"post","finished":true)");
  answer("g1", "g", "q2", R"(,"selectedOptionId":"x","isCorrect":true)");
  session("m", R"(,"mode":"mock")");
  answer("m1", "m", "q3", R"(,"selectedOptionId":"x","isCorrect":true)");

  // Due cards: a new card, a review due before the study day ends (04:00 tomorrow) and a
  // relearning card already due; not a review due in two days, a learning card due in a minute,
  // a deleted card or a card of a deleted deck.
  put("flashcardDecks", "d1", R"({"id":"d1","title":"Deck","folderId":null,"updatedAt":1000})");
  put("flashcardDecks", "d-gone", R"({"id":"d-gone","title":"Gone","folderId":null,"updatedAt":1000,"deletedAt":1500})");
  const auto card = [&](const std::string& id, const std::string& deck, const std::string& members) {
    put("flashcards", id, R"({"id":")" + id + R"(","deckId":")" + deck + R"(","front":"F","back":"B","sortOrder":0,)" +
                              R"("createdAt":1000,"updatedAt":1000,)" + members + "}");
  };
  const auto due_in = [](std::int64_t ms) { return std::to_string(kNow + ms); };
  card("new", "d1", R"("state":1,"due":1000,"firstReviewedAt":null)");
  card("review-today", "d1", R"("state":2,"firstReviewedAt":5,"due":)" + due_in(3'600'000));
  card("review-later", "d1", R"("state":2,"firstReviewedAt":5,"due":)" + due_in(2 * kDay));
  card("learning-soon", "d1", R"("state":1,"firstReviewedAt":5,"due":)" + due_in(60'000));
  card("relearning-due", "d1", R"("state":3,"firstReviewedAt":5,"due":)" + due_in(-1));
  card("deleted", "d1", R"("state":1,"due":1000,"firstReviewedAt":null,"deletedAt":7)");
  card("orphan", "d-gone", R"("state":1,"due":1000,"firstReviewedAt":null)");

  struct Case {
    const char* settings;  // null: no settings row
    std::int64_t goal, longest;
    const char* exam_date;  // "" for null
  };
  const Case cases[] = {
      {nullptr, 20, 5, ""},
      {R"({"row":{"dailyGoal":25.0,"targetExamDate":"2024-09-01","longestStreak":12}})", 25, 12, "2024-09-01"},
      {R"({"row":{"dailyGoal":"25","targetExamDate":20240901,"longestStreak":2}})", 20, 5, ""},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM rows WHERE kind = 'userSettings'");
    if (c.settings != nullptr) put("userSettings", "1", c.settings);
    auto reply = home_view(db(), std::nullopt, kNow);
    ASSERT_TRUE(reply);
    const json::value& home = reply->at("home");
    const std::string name = c.settings != nullptr ? c.settings : "no settings";
    // The greeting's name override and the exam date are read from the settings sent beside it.
    const json::value sent = c.settings != nullptr ? store::testing::parse(c.settings).at("row") : json::object();
    EXPECT_EQ(reply->at("settings"), sent) << name;
    EXPECT_EQ(home.at("exam").at("id"), "exam-TEST") << name;
    EXPECT_EQ(home.at("today"), "2024-06-10") << name;
    EXPECT_EQ(home.at("todayCount").as_int64(), 4) << name;
    EXPECT_EQ(home.at("dailyGoal").as_int64(), c.goal) << name;
    EXPECT_EQ(home.at("currentStreak").as_int64(), 3) << name;
    EXPECT_EQ(home.at("longestStreak").as_int64(), c.longest) << name;
    const json::value& date = home.at("targetExamDate");
    EXPECT_EQ(date.is_null() ? std::string() : std::string(date.as_string()), c.exam_date) << name;
    EXPECT_EQ(home.at("bankSize").as_int64(), 9) << name;
    EXPECT_EQ(home.at("answered").as_int64(), 4) << name;
    EXPECT_EQ(home.at("flashcardsDue").as_int64(), 3) << name;
    EXPECT_EQ(home.at("quote").at("text").as_string(), load_quotes()[78].text) << name << ": day 19884, times 37, modulo 113";
    const json::array& cells = home.at("heatmap").as_array();
    ASSERT_EQ(cells.size(), 119u);
    EXPECT_EQ(cells.front().at("date"), "2024-02-13");
    EXPECT_EQ(cells.front().at("count").as_int64(), 2) << name;
    std::string last;  // the last five days: date count level
    for (std::size_t i = 114; i < 119; ++i) {
      const json::value& cell = cells[i];
      last += std::string(i == 114 ? "" : ", ") + std::string(cell.at("date").as_string()) + ' ' +
              std::to_string(cell.at("count").as_int64()) + ' ' + std::to_string(cell.at("level").as_int64());
    }
    EXPECT_EQ(last, "2024-06-06 150 4, 2024-06-07 0 0, 2024-06-08 22 2, 2024-06-09 0 1, 2024-06-10 4 1") << name;
  }
  // The analytics screen's activity reads the same ledger.
  const json::value activity = overview().at("activity");
  EXPECT_EQ(json::write_json(activity), R"({"currentStreak":3,"longestStreak":5,"todayQuestions":4,"dailyGoal":20})");
  EXPECT_EQ(overview().at("subjectCount").as_int64(), 2) << "the active subjects";
  // After a progress reset only the ledger rows of the new epoch count: today's one question and
  // yesterday's study, not January's run.
  put("userSettings", "1", R"({"row":{"progressResetAt":1}})");
  put("dailyActivityLedger", "today-a", R"({"date":"2024-06-10","deviceId":"d","epoch":1,"questionCount":1})");
  put("dailyActivityLedger", "yesterday", R"({"date":"2024-06-09","deviceId":"d","epoch":1,"questionCount":0,"studyMs":300000})");
  auto after = home_view(db(), std::nullopt, kNow);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->at("home").at("todayCount").as_int64(), 1);
  EXPECT_EQ(after->at("home").at("currentStreak").as_int64(), 2);
  EXPECT_EQ(after->at("home").at("longestStreak").as_int64(), 2);
}

// The setup counts as done once this device finished it, or once any device set an exam date or
// a daily goal (the synced settings' field versions say so): a second device skips the wizard.
TEST_F(ScreenGuards, SetupDoneFromTheDeviceOrTheSyncedSettings) {
  struct Case {
    const char* name;
    bool device;
    const char* settings;  // userSettings data; null: no row
    bool done;
  };
  const Case cases[] = {
      {"a new account", false, nullptr, false},
      {"settings without versions", false, R"({"row":{"dailyGoal":30}})", false},
      {"another field set", false, R"({"row":{"theme":"dark"},"versions":[{"fieldName":"theme","updatedAt":5}]})", false},
      {"a goal set elsewhere", false, R"({"row":{"dailyGoal":30},"versions":[{"fieldName":"dailyGoal","updatedAt":5}]})", true},
      {"a date set elsewhere", false, R"({"row":{},"versions":[{"fieldName":"theme"},{"fieldName":"targetExamDate","updatedAt":5}]})", true},
      {"versions not a list", false, R"({"row":{},"versions":{"fieldName":"dailyGoal"}})", false},
      {"this device finished it", true, nullptr, true},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM rows WHERE kind = 'userSettings'");
    if (c.device) {
      STORE_ASSERT_OK(store::set_device_setting(db(), "setupDone", std::string_view("1")));
    }
    if (c.settings != nullptr) put("userSettings", "1", c.settings);
    auto home = home_view(db(), std::nullopt, kNow);
    ASSERT_TRUE(home) << c.name;
    EXPECT_EQ(home->at("setupDone").as_bool(), c.done) << c.name;
  }
}

}  // namespace
}  // namespace vexa::analytics
