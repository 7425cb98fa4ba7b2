// Finishing, abandoning and the active-session list, on the real store.
#include "vexa/quiz/testing/finish_fixture.h"

#include "vexa/quiz/finish.h"
#include "vexa/quiz/portable.h"
#include "vexa/quiz/projection.h"
#include "vexa/quiz/quiz.h"
#include "vexa/records/canonical.h"

#include <cstdlib>
#include <fstream>

namespace vexa::quiz {
namespace {

using namespace quiz::testing;

constexpr std::int64_t kNow = 1718000000500;      // 2024-06-10T06:13:20.500Z
constexpr std::int64_t kStarted = 1717999400999;  // ten minutes earlier, not a whole second
constexpr std::string_view kDate = "2024-06-10";
constexpr std::string_view kLane = "11111111-2222-4333-8444-555555555555";

// Every test starts with the exam installed, since finishing a session whose exam is not installed
// gives no view.
class FinishTest : public FinishStore {
 protected:
  void SetUp() override {
    FinishStore::SetUp();
    install_exam();
  }
  // Loads the stored session whatever its status; tests also use it on active and abandoned ones.
  // If loading fails, the test is marked failed but goes on with an empty Session.
  Session finished(std::string_view id) {
    auto s = load_quiz_session(db(), id);
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : Session{};
  }
};

// Twenty questions with the first twelve answered, so the rows must show both kinds, and a second
// finish must change nothing.
TEST_F(FinishTest, FinishProjectsTheSessionOnce) {
  Session twenty = make_session("sess-20", 20, 12, kStarted);
  // Index 15 lies beyond the twelve answered questions, so its row must still have null answer
  // fields and the ledger count must stay at 12.
  twenty.answers[15].picks = std::vector<std::string>{};  // an empty pick list is no answer
  save(twenty, kStarted);
  auto first = finish_quiz(db(), "sess-20", kDate, kNow);
  Q2_ASSERT_OK(first);
  ASSERT_TRUE(first->view);

  auto session_row = row("sessions", "sess-20");
  ASSERT_TRUE(session_row);
  EXPECT_EQ((*session_row)["targetQuestionCount"], 20);
  EXPECT_EQ((*session_row)["startedAt"], 1717999400000);  // whole seconds
  EXPECT_EQ((*session_row)["endedAt"], 1718000000000);
  // The duration comes from the exact times, 599501 ms. Subtracting the two stored whole-second
  // times would give 600000.
  EXPECT_EQ((*session_row)["durationMs"], kNow - kStarted);
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'sessions'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'sessionAnswers'"), 20);
  // Every question gets a row, answered or not, with ids running from sess-20-000 to sess-20-019.
  for (int i = 0; i < 20; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%03d", i);
    auto answer = row("sessionAnswers", std::string("sess-20") + suffix);
    ASSERT_TRUE(answer) << suffix;
    for (std::string_view key : {"selectedOptionId", "isCorrect", "selectedOptionIdsJson",
                                 "pointsEarned", "timeTakenMs", "answeredAt"}) {
      // Checks both directions: the fields are filled for indexes 0 to 11 and null from 12 on.
      EXPECT_EQ((*answer)[key].is_null(), i >= 12) << suffix << " " << key;
    }
    EXPECT_EQ((*answer)["orderIndex"], i);
  }

  auto lane_id = lane();
  ASSERT_TRUE(lane_id);
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'dailyActivityLedger'"), 1);
  // The row id joins the day, the lane and the ledger epoch. The epoch is 0 here because there is
  // no settings row with a progress reset.
  auto ledger = row("dailyActivityLedger", std::string(kDate) + " " + *lane_id + " 0");
  ASSERT_TRUE(ledger);
  // Only answered questions count towards the day's total, so this is 12 and not 20.
  EXPECT_EQ((*ledger)["questionCount"], 12);
  EXPECT_EQ((*ledger)["correctCount"], 6);
  EXPECT_EQ((*ledger)["sessionCount"], 1);

  Session s = finished("sess-20");
  EXPECT_EQ(s.status, "finished");
  EXPECT_EQ(s.synced_at, kNow);
  EXPECT_EQ(s.local_date, std::string(kDate));
  EXPECT_EQ(s.ledger_epoch, 0);
  ASSERT_TRUE(s.score);
  EXPECT_EQ(s.score->answered, 12);
  EXPECT_EQ(s.score->passing_percent, 70);  // no settings row

  // Again, later: the same view, nothing written.
  const std::int64_t seq = local_seq();
  // total_changes() counts the rows inserted, updated or deleted on this connection since it was
  // opened, so an equal value afterwards shows that the second finish wrote no row.
  const std::int64_t changes = count("SELECT total_changes()");
  // Called with the next day's date and a time one day later, so a second projection would show up
  // as another ledger day or other end times.
  auto second = finish_quiz(db(), "sess-20", "2024-06-11", kNow + 86'400'000);
  Q2_ASSERT_OK(second);
  ASSERT_TRUE(second->view);
  EXPECT_EQ(json::write_json(*second->view), json::write_json(*first->view));
  EXPECT_EQ(local_seq(), seq);
  EXPECT_EQ(count("SELECT total_changes()"), changes);
}

TEST_F(FinishTest, PassingPercentComesFromTheSettingsWhenItIsAWholeNumber) {
  struct Case {
    const char* setting;
    // 80.0 is accepted because its value is whole. A string, a fraction, 0 and 150 all fall back
    // to 70.
    std::int64_t expected;
  } cases[] = {{"80.0", 80}, {"80", 80}, {"\"80\"", 70}, {"0", 70}, {"150", 70}, {"79.5", 70}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case needs a session of its own, because finishing a finished session returns the
    // earlier result and would not pick up the new setting.
    const std::string id = "pp-" + std::to_string(n++);
    put("userSettings", "1",
        std::string(R"({"row": {"id": 1, "passingPercent": )") + c.setting +
            R"(, "progressResetAt": 5000}, "versions": []})");
    save(make_session(id, 4, 2, kStarted), kStarted);
    Q2_ASSERT_OK(finish_quiz(db(), id, kDate, kNow));
    Session s = finished(id);
    ASSERT_TRUE(s.score) << c.setting;
    EXPECT_EQ(s.score->passing_percent, c.expected) << c.setting;
    // The ledger epoch is taken from progressResetAt in the same settings row, whether or not the
    // passing percent was usable.
    EXPECT_EQ(s.ledger_epoch, 5000);
  }
}

// Three reasons for having no view, told apart by the moved flag and the stored status: exam not
// installed, abandoned by the user, and taken over by another device.
TEST_F(FinishTest, SessionsThatCannotFinishHereGiveNoView) {
  // The exam is no longer installed: no view, not moved, the session stays active.
  Session gone = make_session("gone", 4, 1, kStarted);
  gone.exam_id = "exam-gone";
  save(gone, kStarted);
  auto r = finish_quiz(db(), "gone", kDate, kNow);
  Q2_ASSERT_OK(r);
  EXPECT_FALSE(r->view);
  EXPECT_FALSE(r->moved);
  EXPECT_EQ(finished("gone").status, "active");
  auto view = local_quiz_view(db(), "gone", kNow);  // nor does the quiz screen show it
  Q2_ASSERT_OK(view);
  EXPECT_TRUE(std::holds_alternative<QuizViewNotLocal>(*view));

  // Abandoned by the user: its in-progress row is retired, finish has no view, a second abandon
  // answers false.
  Session mine = make_session("mine", 4, 1, kStarted);
  Q2_ASSERT_OK(publish_in_progress_session(db(), mine, kStarted));
  save(mine, kStarted);
  auto abandoned = abandon_quiz_job(db(), "mine", kNow);
  Q2_ASSERT_OK(abandoned);
  EXPECT_TRUE(*abandoned);
  auto mirror = row("inProgressSession", "mine");
  ASSERT_TRUE(mirror);
  // Retiring keeps the row and stamps deletedAt, so the row is still there to be read.
  EXPECT_TRUE((*mirror)["deletedAt"].is_int64());
  auto again = abandon_quiz_job(db(), "mine", kNow);
  Q2_ASSERT_OK(again);
  EXPECT_FALSE(*again);
  auto f = finish_quiz(db(), "mine", kDate, kNow);
  Q2_ASSERT_OK(f);
  EXPECT_FALSE(f->view);
  EXPECT_FALSE(f->moved);
  // An abandon by the user must not look like a takeover, though both leave the session without a
  // view.
  EXPECT_FALSE(finished("mine").moved_away);

  // Taken over by another device after this one's last stamp: abandoned as moved.
  Session moved = make_session("moved", 4, 1, kStarted);
  // The stamp must be older than the row's updatedAt below: 1000 against 5000, with another
  // device's claim, makes this a takeover.
  moved.projected_at = 1000;
  save(moved, kStarted);
  put("inProgressSession", "moved",
      R"({"sessionId": "moved", "mode": "random", "claimDeviceId": "phone-lane", "updatedAt": 5000,
          "deletedAt": null})");
  auto m = finish_quiz(db(), "moved", kDate, kNow);
  Q2_ASSERT_OK(m);
  EXPECT_FALSE(m->view);
  EXPECT_TRUE(m->moved);
  Session after = finished("moved");
  EXPECT_EQ(after.status, "abandoned");
  EXPECT_TRUE(after.moved_away);
  // None of the three sessions was finished, so no sessions row may exist for any of them.
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'sessions'"), 0);
}

// The in-progress row is published first, so that finish has a row to retire.
TEST_F(FinishTest, FinishRetiresTheInProgressRow) {
  Session s = make_session("live", 4, 2, kStarted);
  Q2_ASSERT_OK(publish_in_progress_session(db(), s, kStarted));
  save(s, kStarted);
  Q2_ASSERT_OK(finish_quiz(db(), "live", kDate, kNow));
  auto mirror = row("inProgressSession", "live");
  ASSERT_TRUE(mirror);
  EXPECT_TRUE((*mirror)["deletedAt"].is_int64());
}

// Newest change first; a moved session and a damaged row (here the newest) are passed over.
TEST_F(FinishTest, ActiveListSkipsMovedAndDamagedSessions) {
  // The update times rise by 1 ms in the order a, b, d, c. With b and c passed over, the list must
  // be d, then a.
  save(make_session("a", 5, 2, kStarted), kStarted);
  Session moved = make_session("b", 4, 0, kStarted);
  moved.projected_at = 1000;
  save(moved, kStarted + 1);
  put("inProgressSession", "b",
      R"({"sessionId": "b", "mode": "random", "claimDeviceId": "phone-lane", "updatedAt": 5000,
          "deletedAt": null})");
  Session d = make_session("d", 3, 1, kStarted);
  // One submitted answer plus this pick makes the answered count 2, so a pick counts before it is
  // submitted.
  d.answers[2].picks = std::vector<std::string>{d.option_order[2][0]};  // picked, not yet submitted
  save(d, kStarted + 2);
  // Inserted directly because its data is not JSON. As the newest row it is the first candidate,
  // so the list must carry on past it.
  sql("INSERT INTO quiz_sessions(id, exam_id, mode, scope_id, status, updated_at, data) VALUES "
      "('c', 'exam-1', 'random', 'x', 'active', " + std::to_string(kStarted + 3) + ", '{not json')");
  auto list = list_active_sessions(db(), kExamId);
  Q2_ASSERT_OK(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].as_object().at("id"), "d");
  EXPECT_EQ((*list)[0].as_object().at("answered"), 2);
  // Comparing the whole text also fixes the key order, the null topic and the start time, which
  // keeps its milliseconds here, unlike in the projected row.
  EXPECT_EQ(json::write_json((*list)[1]),
            R"({"id":"a","mode":"random","scopeId":")" + subject_of(0) + R"(","subjectId":")" +
                subject_of(0) + R"(","topicId":null,"answered":2,"total":5,"startedAt":1717999400999})");
  EXPECT_EQ(finished("b").status, "active");  // left as it is until an answer or finish
}

// One session has an answer and the other has none; both must end up abandoned.
TEST_F(FinishTest, AProgressResetAbandonsEveryActiveSession) {
  save(make_session("a", 3, 1, 1000), 1000);
  save(make_session("b", 3, 0, 2000), 2000);
  Q2_ASSERT_OK(abandon_active_sessions(db(), 1718000000789));
  EXPECT_EQ(count("SELECT count(*) FROM quiz_sessions WHERE status = 'abandoned'"), 2);
}

// The rows the phone app reads, byte for byte in canonical form.
TEST_F(FinishTest, ProjectedRowsMatchTheCommittedTexts) {
  // The lane is part of the ledger row's id, so it is set before finishing to keep the compared
  // text the same on every run.
  Q2_ASSERT_OK(store::set_device_setting(db(), "ledgerLane", kLane));
  Session s = make_session("canon-1", 3, 2, kStarted);
  // Two picks, option 2 ahead of option 0, so the committed text also fixes how several picks are
  // written. The third question stays unanswered and covers the row with null answer fields.
  s.answers[1].picks = std::vector<std::string>{option_id(qnum(0, 1), 2), option_id(qnum(0, 1), 0)};
  save(s, kStarted);
  // A stray count on a single-answer question is no select-N count: the row still carries null.
  sql("UPDATE questions SET select_count = 2 WHERE id = '" + question_id(qnum(0, 2)) + "'");
  Q2_ASSERT_OK(finish_quiz(db(), "canon-1", kDate, kNow));
  const std::pair<const char*, std::pair<std::string, std::string>> files[] = {
      {"projected_session.txt", {"sessions", "canon-1"}},
      {"projected_answer_000.txt", {"sessionAnswers", "canon-1-000"}},
      {"projected_answer_001.txt", {"sessionAnswers", "canon-1-001"}},
      {"projected_answer_002.txt", {"sessionAnswers", "canon-1-002"}},
      {"projected_ledger.txt", {"dailyActivityLedger", std::string(kDate) + " " + std::string(kLane) + " 0"}},
  };
  for (const auto& [file, key] : files) {
    auto data = row(key.first, key.second);
    ASSERT_TRUE(data) << file;
    const std::string text = records::write_canonical_json(json::value(*data));
    // Any value of this variable, even an empty one, rewrites the file before the comparison
    // below, so changes to the committed texts have to be checked by reading their diff.
    if (std::getenv("VEXA_WRITE_FIXTURES")) {
      std::ofstream(fixture_path(file)) << text << "\n";
    }
    EXPECT_EQ(text, fixture_text(file)) << file;
  }
}

}  // namespace
}  // namespace vexa::quiz
