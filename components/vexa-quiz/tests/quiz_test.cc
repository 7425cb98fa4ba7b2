// Quiz start, answering, bookmarks, scoring, the quiz view, the in-progress mirror and moved
// sessions, over content imported from a generated bundle.
//
// Fixture content (12 questions): subject s0 holds topics t0 (q0 q1 q8 q9) and t1 (q2 q3 q10
// q11), subject s1 holds t2 (q4 q5) and t3 (q6 q7). Types by i % 3: single (o0 correct),
// select_n with 2 (o0, o1), sata (o0 and o3).
#include "vexa/quiz/testing/quiz_fixture.h"
#include "vexa/quiz/testing/requests.h"
#include "vexa/progress/ledger.h"
#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/quiz/portable.h"
#include "vexa/quiz/finish.h"
#include "vexa/quiz/projection.h"
#include "vexa/quiz/quiz.h"
#include "vexa/quiz/select.h"
#include "vexa/base/ids.h"

#include <algorithm>
#include <fstream>

namespace vexa::quiz {
namespace {

using store::StoreResult;
using quiz::testing::parse;

constexpr std::int64_t kNow = 1'700'000'000'250;

class Quiz : public quiz::testing::QuizStore {
 protected:
  void SetUp() override {
    QuizStore::SetUp();
    import();
  }

  StoreResult<StartOutcome> start(std::string_view body, std::int64_t now = kNow) {
    const QuizStartRequest request = quiz::testing::start_request(body);
    return store::run_in_write_frame(
        db(), [&](store::Connection& c) { return start_quiz(c, request, now, c.rng()); });
  }
  std::string started(std::string_view body, std::int64_t now = kNow) {
    auto outcome = start(body, now);
    EXPECT_TRUE(outcome);
    if (!outcome) return {};
    auto* created = std::get_if<StartCreated>(&*outcome);
    EXPECT_NE(created, nullptr) << body;
    return created ? created->id : std::string();
  }
  Session session(const std::string& id) {
    auto s = load_quiz_session(db(), id);
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : Session{};
  }
  StoreResult<AnswerOutcome> answer(std::string_view body, std::int64_t now = kNow) {
    return answer_quiz(db(), quiz::testing::answer_request(body), now);
  }
  std::string answer_body(const std::string& id, std::size_t index, std::string_view rest) {
    return R"({"id":")" + id + R"(","index":)" + std::to_string(index) +
           (rest.empty() ? "" : ",") + std::string(rest) + "}";
  }
  json::object row(std::string_view kind, std::string_view id) {
    auto r = store::get_row(db(), kind, id);
    EXPECT_TRUE(r && *r) << kind << " " << id;
    return r && *r && (*r)->data.is_object() ? (*r)->data.get_object() : json::object{};
  }
  std::int64_t local_seq() { return count("SELECT COALESCE(MAX(local_seq), 0) FROM rows"); }
  std::size_t index_of(const Session& s, std::string_view qid) {
    auto it = std::find(s.question_ids.begin(), s.question_ids.end(), qid);
    EXPECT_NE(it, s.question_ids.end()) << qid;
    return static_cast<std::size_t>(it - s.question_ids.begin());
  }
};

template <class T, class V>
bool holds(const StoreResult<V>& r) {
  return r && std::holds_alternative<T>(*r);
}

TEST_F(Quiz, OneActiveSessionPerModeAndScope) {
  const std::string body = R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","subjectId":"s1","length":5})";
  const std::string first = started(body);
  Session s = session(first);
  EXPECT_EQ(s.question_ids.size(), 5u);
  EXPECT_EQ(s.subject_id, "s0");  // the topic's own subject, not the request's
  EXPECT_EQ(s.scope_id, "t0");
  EXPECT_EQ(s.config.pool, "all");
  EXPECT_EQ(s.content_version, 1);  // the installed bundle's version
  EXPECT_EQ(s.answers.size(), 5u);
  for (const auto& order : s.option_order) EXPECT_EQ(order.size(), 4u);
  const std::int64_t seq = local_seq();
  const std::string before = serialize_session(s);

  auto again = start(body, kNow + 5000);
  ASSERT_TRUE(holds<StartActiveExists>(again));
  EXPECT_EQ(std::get<StartActiveExists>(*again).id, first);
  EXPECT_EQ(count("SELECT count(*) FROM quiz_sessions"), 1);
  EXPECT_EQ(local_seq(), seq);
  EXPECT_EQ(serialize_session(session(first)), before);

  // With replace: the first is abandoned (not moved) and its mirror retired.
  std::string replaced = body;
  replaced.insert(replaced.size() - 1, R"(,"replace":true)");
  const std::string second = started(replaced, kNow + 5000);
  EXPECT_NE(second, first);
  Session old = session(first);
  EXPECT_EQ(old.status, "abandoned");
  EXPECT_FALSE(old.moved_away);
  json::object mirror = row("inProgressSession", first);
  EXPECT_EQ(mirror.at("deletedAt"), mirror.at("updatedAt"));
  EXPECT_EQ(row("inProgressSession", second).at("deletedAt"), nullptr);
}

TEST_F(Quiz, StartOutcomes) {
  // An empty pool answers empty_pool even while a session of the same mode and scope is active.
  started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":3})");
  auto wrong = start(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","pool":"wrong","length":3})");
  EXPECT_TRUE(holds<StartEmptyPool>(wrong));

  for (std::string_view body :
       {R"({"mode":"practice","examId":"exam-NONE","topicId":"t0","length":3})",
        R"({"mode":"practice","examId":"exam-TEST","topicId":"t-nope","length":3})",
        R"({"mode":"random","examId":"exam-TEST","subjectId":"s-nope","length":3})",
        R"({"mode":"mistakes","examId":"exam-TEST","questionId":"q0","length":1})"}) {
    auto r = start(body);
    EXPECT_TRUE(holds<StartNotFound>(r)) << body;
  }
  // Random with topicIds outside the subject.
  EXPECT_TRUE(holds<StartEmptyPool>(
      start(R"({"mode":"random","examId":"exam-TEST","subjectId":"s0","topicIds":["t2"],"length":3})")));
  EXPECT_EQ(count("SELECT count(*) FROM quiz_sessions"), 1);
}

TEST_F(Quiz, MockTimerAndRandomRestriction) {
  const std::string mock = started(R"({"mode":"mock","examId":"exam-TEST","subjectId":"s0","length":250,"durationMin":45,"reveal":"each"})");
  Session m = session(mock);
  EXPECT_EQ(m.timer_seconds, 2700);
  EXPECT_EQ(m.deadline_at, kNow + 2'700'000);
  EXPECT_EQ(m.reveal, "end");
  EXPECT_EQ(m.question_ids.size(), 8u);  // every question of s0 once
  EXPECT_EQ(m.config.topic_ids, std::vector<std::string>{});

  const std::string plain = started(R"({"mode":"mock","examId":"exam-TEST","subjectId":"s1","length":4})");
  EXPECT_EQ(session(plain).timer_seconds, 3600);
  const std::string practice = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t3","length":2})");
  EXPECT_FALSE(session(practice).timer_seconds);
  EXPECT_FALSE(session(practice).deadline_at);

  const std::string random = started(R"({"mode":"random","examId":"exam-TEST","subjectId":"s0","topicIds":["t1","t9"],"length":10})");
  Session r = session(random);
  EXPECT_EQ(r.config.topic_ids, std::vector<std::string>{"t1"});
  std::vector<std::string> ids = r.question_ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"q10", "q11", "q2", "q3"}));
  // Naming every topic of the subject restricts nothing.
  Session all = session(started(R"({"mode":"random","examId":"exam-TEST","subjectId":"s0","topicIds":["t1","t0"],"length":10,"replace":true})"));
  EXPECT_EQ(all.config.topic_ids, std::vector<std::string>{});
  EXPECT_EQ(all.question_ids.size(), 8u);
}

TEST_F(Quiz, UnfitQuestionsAreLeftOutAtTheItemStep) {
  // q0 and q1 keep a single active option, q8 gets 11 active options and q9 10: only q9 can be
  // asked.
  sql("UPDATE question_options SET is_active = 0 WHERE question_id IN ('q0','q1') AND id NOT LIKE '%-o0'");
  for (int o = 4; o < 11; ++o) {
    for (const char* q : {"q8", "q9"}) {
      if (std::string_view(q) == "q9" && o == 10) continue;
      sql(std::string("INSERT INTO question_options(id, question_id, option_text, display_order) VALUES ('") + q +
          "-o" + std::to_string(o) + "', '" + q + "', 'More', " + std::to_string(o) + ")");
    }
  }
  const std::string id = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":5})");
  Session s = session(id);
  ASSERT_FALSE(s.question_ids.empty());
  EXPECT_LE(s.question_ids.size(), 2u);
  for (const auto& q : s.question_ids) EXPECT_EQ(q, "q9");
  for (const auto& order : s.option_order) EXPECT_EQ(order.size(), 10u);
  sql("UPDATE question_options SET is_active = 0 WHERE question_id = 'q9' AND id <> 'q9-o0'");
  EXPECT_TRUE(holds<StartEmptyPool>(
      start(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":5,"replace":true})")));
}

TEST_F(Quiz, AnsweringAndRevealing) {
  const std::string id = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":4})");
  Session s = session(id);
  const std::size_t single = index_of(s, "q9");
  const std::size_t select = index_of(s, "q1");

  // A single question takes one pick.
  auto two = answer(answer_body(id, single, R"("picks":["q9-o0","q9-o1"])"));
  ASSERT_TRUE(holds<AnswerInvalidField>(two));
  EXPECT_EQ(std::get<AnswerInvalidField>(*two).reason, "picks");
  EXPECT_TRUE(holds<AnswerInvalidField>(answer(answer_body(id, single, R"("picks":["q0-o0"])"))));
  // Submitting one pick of a select-two question is refused and stores nothing.
  EXPECT_TRUE(holds<AnswerInvalidField>(answer(answer_body(id, select, R"("picks":["q1-o0"],"submit":true)"))));
  EXPECT_FALSE(session(id).answers[select].picks);

  auto revealed = answer(answer_body(id, select, R"("picks":["q1-o0","q1-o1"],"submit":true)"), kNow + 15'000);
  ASSERT_TRUE(holds<Answered>(revealed));
  const auto& item = std::get<Answered>(*revealed).item;
  ASSERT_TRUE(item);
  const json::object& key = item->at("key").as_object();
  EXPECT_EQ(key.at("earned"), 2);
  EXPECT_EQ(key.at("fullMarks"), true);
  Session after = session(id);
  EXPECT_TRUE(after.answers[select].revealed);
  EXPECT_EQ(after.answers[select].time_ms, 15'000);
  const std::string stored = serialize_session(after);

  // Same picks in another order: the item again, nothing saved; other picks are locked.
  auto replay = answer(answer_body(id, select, R"("picks":["q1-o1","q1-o0"],"submit":true,"flagged":true)"), kNow + 20'000);
  ASSERT_TRUE(holds<Answered>(replay));
  EXPECT_TRUE(std::get<Answered>(*replay).item);
  EXPECT_EQ(serialize_session(session(id)), stored);
  auto locked = answer(answer_body(id, select, R"("picks":["q1-o0","q1-o2"])"));
  EXPECT_TRUE(holds<AnswerLocked>(locked));

  // Index and current out of range; unknown sessions are not local.
  EXPECT_EQ(std::get<AnswerInvalidField>(*answer(answer_body(id, 4, R"("current":9)"))).reason, "index");
  EXPECT_EQ(std::get<AnswerInvalidField>(*answer(answer_body(id, 0, R"("current":4)"))).reason, "current");
  auto unknown = answer(answer_body("nope", 0, ""));
  EXPECT_TRUE(holds<AnswerNotLocal>(unknown));

  // Flags: set, set again, clear; picks [] clears p and a.
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, 2, R"("flagged":true)"))));
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, 0, R"("flagged":true,"current":3)"))));
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, 2, R"("flagged":true)"))));
  EXPECT_EQ(session(id).flagged, (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(session(id).current_index, 3);
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, single, R"("picks":["q9-o2"])"))));
  EXPECT_TRUE(session(id).answers[single].picks);
  auto cleared = answer(answer_body(id, single, R"("picks":[])"));
  ASSERT_TRUE(holds<Answered>(cleared));
  EXPECT_FALSE(std::get<Answered>(*cleared).item);
  EXPECT_FALSE(session(id).answers[single].picks);
  EXPECT_FALSE(session(id).answers[single].answered_at);

  // A submit needs a pick; a question made inactive since the start takes none.
  EXPECT_EQ(std::get<AnswerInvalidField>(*answer(answer_body(id, index_of(s, "q0"), R"("submit":true)"))).reason, "picks");
  sql("UPDATE questions SET is_active = 0 WHERE id = 'q8'");
  EXPECT_EQ(std::get<AnswerInvalidField>(*answer(answer_body(id, index_of(s, "q8"), R"("picks":["q8-o0"])"))).reason,
            "index");
  // Only an active session of an installed exam is answered here; any other goes to the guided quiz.
  for (const char* status : {"finished", "abandoned"}) {
    Session done = session(id);
    done.status = status;
    QUIZ_ASSERT_OK(save_session(db(), done, kNow));
    EXPECT_TRUE(holds<AnswerNotLocal>(answer(answer_body(id, 0, R"("flagged":true)")))) << status;
  }
  Session again = session(id);
  again.status = "active";
  QUIZ_ASSERT_OK(save_session(db(), again, kNow));
  sql("UPDATE bundles_imported SET version = 0");
  EXPECT_TRUE(holds<AnswerNotLocal>(answer(answer_body(id, 0, R"("flagged":true)"))));
}

// An answer saves only what it changed: the document stays as the start wrote it, every reader
// sees the answers, and the next whole save folds them into the document.
TEST_F(Quiz, AnswersSaveOnlyWhatChanged) {
  const std::string id = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":4})");
  auto document = [&] {
    auto st = db().prepare("SELECT data FROM quiz_sessions WHERE id = ?1");
    EXPECT_TRUE(st && st->bind_all(std::string_view(id)) && st->step_row());
    return st ? std::string(st->column_text(0).value_or("")) : std::string();
  };
  const std::string at_start = document();
  Session expected = session(id);
  const std::size_t single = index_of(expected, "q9");

  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, single, R"("picks":["q9-o2"],"current":2)"), kNow + 3'000)));
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, 1, R"("flagged":true)"), kNow + 4'000)));
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, 3, R"("flagged":true)"), kNow + 5'000)));
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, 3, R"("flagged":false,"current":1)"), kNow + 6'000)));
  expected.answers[single].picks = std::vector<std::string>{"q9-o2"};
  expected.answers[single].answered_at = kNow + 3'000;
  expected.flagged = {1};
  expected.current_index = 1;
  expected.projected_at = session(id).projected_at;
  ASSERT_TRUE(expected.projected_at);

  EXPECT_EQ(document(), at_start);
  EXPECT_EQ(count("SELECT count(*) FROM quiz_session_edits WHERE session_id = '" + id + "'"), 2);
  EXPECT_EQ(count("SELECT updated_at FROM quiz_sessions WHERE id = '" + id + "'"), kNow + 6'000);
  EXPECT_EQ(serialize_session(session(id)), serialize_session(expected));
  std::vector<std::string> walked;
  ASSERT_TRUE(for_each_active_session(db(), "exam-TEST", [&](Session&& s) { walked.push_back(serialize_session(s)); }));
  EXPECT_EQ(walked, std::vector<std::string>{serialize_session(expected)});

  // A damaged edit fails the load like a damaged document, and a walk passes the session over.
  sql("UPDATE quiz_session_edits SET value = '{\"r\":1}' WHERE item >= 0");
  auto damaged = load_quiz_session(db(), id);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, store::StoreError::Kind::Sql);
  walked.clear();
  ASSERT_TRUE(for_each_active_session(db(), "exam-TEST", [&](Session&& s) { walked.push_back(s.id); }));
  EXPECT_TRUE(walked.empty());
  sql("UPDATE quiz_session_edits SET value = '" + serialize_answer_state(expected.answers[single]) + "' WHERE item >= 0");

  // The abandon saves the whole document: it holds every answer and the edits are gone.
  ASSERT_TRUE(store::run_in_write_frame(db(), [&](store::Connection& c) { return abandon_quiz(c, id, kNow + 7'000); }));
  expected.status = "abandoned";
  auto folded = parse_session(document());
  ASSERT_TRUE(folded);
  EXPECT_EQ(serialize_session(*folded), serialize_session(expected));
  EXPECT_EQ(count("SELECT count(*) FROM quiz_session_edits"), 0);
}

TEST_F(Quiz, MockDeadlineAndHiddenKeys) {
  const std::string id = started(R"({"mode":"mock","examId":"exam-TEST","subjectId":"s1","length":4,"durationMin":5})");
  Session s = session(id);
  const std::int64_t deadline = *s.deadline_at;
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, 0, R"("picks":[")" + s.option_order[0][0] + R"("],"submit":true)"), deadline)));
  auto late = answer(answer_body(id, 1, R"("picks":[")" + s.option_order[1][0] + R"("])"), deadline + 1);
  EXPECT_TRUE(holds<AnswerTimeUp>(late));
  EXPECT_TRUE(holds<Answered>(answer(answer_body(id, 1, R"("flagged":true,"current":1)"), deadline + 1)));

  // Reveal "end": submit stores the pick without revealing; no item shows a key while active.
  auto exams = content::load_installed_exams(db());
  QUIZ_ASSERT_OK(exams);
  auto view = build_quiz_view(db(), session(id), exams->front(), deadline + 10);
  QUIZ_ASSERT_OK(view);
  EXPECT_EQ(view->at("remainingMs"), -10);
  EXPECT_EQ(view->at("status"), "active");
  for (const auto& item : view->at("items").as_array()) {
    EXPECT_FALSE(item.as_object().contains("key"));
    EXPECT_EQ(item.as_object().at("revealed"), false);
    for (const auto& option : item.as_object().at("options").as_array()) {
      EXPECT_FALSE(option.as_object().contains("isCorrect"));
    }
  }
  EXPECT_EQ(view->at("items").as_array()[0].as_object().at("picks").as_array().size(), 1u);

  // Once finished the clock no longer runs: no remaining time, even with the deadline kept.
  Session finished = session(id);
  finished.status = "finished";
  finished.finished_at = deadline + 10;
  view = build_quiz_view(db(), finished, exams->front(), deadline + 10);
  QUIZ_ASSERT_OK(view);
  EXPECT_EQ(view->at("status"), "finished");
  EXPECT_EQ(view->at("remainingMs"), nullptr);
}

// A finished item shows the points it was scored with, even after a content update moved its key.
TEST_F(Quiz, FinishedItemKeepsItsStoredPoints) {
  const std::string id = started(R"({"mode":"random","examId":"exam-TEST","subjectId":"s0","length":8,"reveal":"end"})");
  Session s = session(id);
  const std::size_t single = index_of(s, "q0");
  s.answers[single].picks = std::vector<std::string>{"q0-o0"};
  auto questions = content::load_questions(db(), s.question_ids);
  QUIZ_ASSERT_OK(questions);
  s.status = "finished";
  s.finished_at = kNow + 60'000;
  s.score = session_score(s, *questions, *s.finished_at, 70);
  ASSERT_EQ(s.score->items[single], (StoredItem{1, 1, true}));
  sql("UPDATE question_options SET is_correct = (id = 'q0-o1') WHERE question_id = 'q0'");
  auto exams = content::load_installed_exams(db());
  QUIZ_ASSERT_OK(exams);
  auto view = build_quiz_view(db(), s, exams->front(), kNow + 60'000);
  QUIZ_ASSERT_OK(view);
  const json::object& key = view->at("items").as_array()[single].as_object().at("key").as_object();
  EXPECT_EQ(json::write_json(key.at("correctIds")), R"(["q0-o1"])");
  EXPECT_EQ(key.at("earned"), 1);
  EXPECT_EQ(key.at("possible"), 1);
  EXPECT_EQ(key.at("fullMarks"), true);
}

TEST_F(Quiz, FinishedViewRevealsByTheFifthRule) {
  const std::string id = started(R"({"mode":"random","examId":"exam-TEST","subjectId":"s0","length":8,"reveal":"end"})");
  Session s = session(id);
  s.answers[0].picks = std::vector<std::string>{s.option_order[0][0]};
  auto questions = content::load_questions(db(), s.question_ids);
  QUIZ_ASSERT_OK(questions);
  s.status = "finished";
  s.finished_at = kNow + 60'000;
  s.score = session_score(s, *questions, *s.finished_at, 101);
  EXPECT_EQ(s.score->passing_percent, 70);
  EXPECT_EQ(s.score->answered, 1);
  EXPECT_EQ(s.score->duration_ms, 60'000);
  auto exams = content::load_installed_exams(db());
  QUIZ_ASSERT_OK(exams);
  // 1 of 8 answered: below ceil(1.6) = 2, so only the answered item shows its key.
  auto view = build_quiz_view(db(), s, exams->front(), kNow);
  QUIZ_ASSERT_OK(view);
  const auto& items = view->at("items").as_array();
  EXPECT_TRUE(items[0].as_object().contains("key"));
  for (std::size_t i = 1; i < items.size(); ++i) EXPECT_FALSE(items[i].as_object().contains("key"));
  EXPECT_EQ(view->at("remainingMs"), nullptr);
  const json::object& result = view->at("result").as_object();
  EXPECT_EQ(result.at("total"), 8);
  EXPECT_EQ(result.at("byTopic").as_array().size(), 2u);
  // The result's members keep their fixed order.
  auto keys = [](const json::object& o) {
    std::vector<std::string> k;
    for (const auto& m : o) k.emplace_back(m.key());
    return k;
  };
  EXPECT_EQ(keys(result), (std::vector<std::string>{"correct", "total", "earned", "possible", "answered",
                                                    "durationMs", "passed", "passingPercent", "byTopic"}));
  EXPECT_EQ(keys(result.at("byTopic").as_array()[0].as_object()),
            (std::vector<std::string>{"topicId", "topic", "earned", "possible", "correct", "total"}));

  s.answers[1].picks = std::vector<std::string>{s.option_order[1][0]};
  s.score = session_score(s, *questions, *s.finished_at, 70);
  view = build_quiz_view(db(), s, exams->front(), kNow);
  QUIZ_ASSERT_OK(view);
  for (const auto& item : view->at("items").as_array()) EXPECT_TRUE(item.as_object().contains("key"));
  // A removed question: a bare item without key.
  sql("DELETE FROM questions WHERE id = '" + s.question_ids[2] + "'");
  view = build_quiz_view(db(), s, exams->front(), kNow);
  QUIZ_ASSERT_OK(view);
  const json::object& bare = view->at("items").as_array()[2].as_object();
  EXPECT_EQ(bare.at("type"), "single");
  EXPECT_EQ(bare.at("stem"), "");
  EXPECT_TRUE(bare.at("options").as_array().empty());
  EXPECT_FALSE(bare.contains("key"));
}

// A finished session shows the keys of its unanswered items once at least a fifth of its items,
// rounded up, were answered.
TEST_F(Quiz, UnansweredKeysNeedAFifthOfTheItemsAnswered) {
  auto exams = content::load_installed_exams(db());
  QUIZ_ASSERT_OK(exams);
  const struct {
    std::size_t items;
    std::int64_t answered;
    bool shown;
  } cases[] = {{10, 1, false}, {10, 2, true}, {11, 2, false}, {11, 3, true}, {5, 0, false}, {5, 1, true}};
  for (const auto& c : cases) {
    Session s;
    s.id = "fifth";
    s.exam_id = "exam-TEST";
    s.mode = "random";
    s.reveal = "end";
    s.status = "finished";
    s.question_ids.assign(c.items, "q0");
    s.option_order.assign(c.items, {"q0-o0", "q0-o1"});
    s.answers.resize(c.items);
    s.score = StoredScore{};
    s.score->answered = c.answered;
    auto view = build_quiz_view(db(), s, exams->front(), kNow);
    QUIZ_ASSERT_OK(view);
    EXPECT_EQ(view->at("items").as_array()[0].as_object().contains("key"), c.shown) << c.answered << " of " << c.items;
  }
}

TEST_F(Quiz, TimeSpentAndBookmarkPractice) {
  const std::string id = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t2","length":2})");
  Session s = session(id);
  // startedAt kNow; the other item answered 30 s in; this one submitted 45 s in; a stored time
  // later than now is ignored.
  s.started_at = 1'000'000;
  s.answers[1].picks = std::vector<std::string>{s.option_order[1][0]};
  s.answers[1].answered_at = 1'030'000;
  s.answers[0].picks = std::vector<std::string>{s.option_order[0][0]};
  s.answers[0].answered_at = 2'000'000;  // later than the submit: not counted
  QUIZ_ASSERT_OK(save_session(db(), s, 1));
  // Topic t2 holds q4 (select two) and q5 (select all that apply).
  auto submit_body = [&](std::size_t i) {
    if (s.question_ids[i] == "q4") {
      return answer_body(id, i, R"("picks":[")" + s.option_order[i][0] + R"(",")" + s.option_order[i][1] + R"("],"submit":true)");
    }
    return answer_body(id, i, R"("picks":[")" + s.option_order[i][0] + R"("],"submit":true)");
  };
  auto revealed = answer(submit_body(0), 1'045'000);
  ASSERT_TRUE(holds<Answered>(revealed));
  EXPECT_EQ(session(id).answers[0].time_ms, 15'000);
  // A start later than the submit (a clock set back) gives no negative time.
  Session back = session(id);
  back.started_at = 2'000'000;
  QUIZ_ASSERT_OK(save_session(db(), back, 2));
  ASSERT_TRUE(holds<Answered>(answer(submit_body(1), 1'046'000)));
  EXPECT_EQ(session(id).answers[1].time_ms, 0);

  // A bookmarks practice with a subject keeps that subject's bookmarks, newest first.
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q4", true, std::int64_t{3'000'000}));
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q0", true, std::int64_t{4'000'000}));
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q6", true, std::int64_t{5'000'000}));
  const std::string marks = started(R"({"mode":"practice","examId":"exam-TEST","source":"bookmarks","subjectId":"s1","length":5})");
  Session m = session(marks);
  EXPECT_EQ(m.question_ids, (std::vector<std::string>{"q6", "q4"}));
  EXPECT_EQ(m.scope_id, "bookmarks:s1");
  auto exams = content::load_installed_exams(db());
  auto view = build_quiz_view(db(), m, exams->front(), kNow);
  QUIZ_ASSERT_OK(view);
  EXPECT_EQ(view->at("bookmarked"), parse(R"(["q6","q4"])"));
  EXPECT_EQ(view->at("source"), "bookmarks");
  EXPECT_EQ(view->at("subject"), parse(R"({"id":"s1","name":"Subject 1"})"));
  EXPECT_EQ(view->at("topic"), nullptr);
  // The length takes the newest bookmarks.
  const std::string one = started(R"({"mode":"practice","examId":"exam-TEST","source":"bookmarks","subjectId":"s1","length":1,"replace":true})");
  EXPECT_EQ(session(one).question_ids, std::vector<std::string>{"q6"});
  // A bookmark taken off since the start: the view stars only what is still bookmarked.
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q4", false, std::int64_t{6'000'000}));
  auto unmarked = build_quiz_view(db(), m, exams->front(), kNow);
  QUIZ_ASSERT_OK(unmarked);
  EXPECT_EQ(unmarked->at("bookmarked"), parse(R"(["q6"])"));
}

TEST(Scoring, PickRules) {
  struct Case {
    std::string type;
    std::vector<std::string> correct, picks;
    std::optional<std::int64_t> select_count;
    PickScore expected;
  };
  const Case cases[] = {
      {"single", {"o1"}, {"o1"}, {}, {1, 1, true}},
      {"single", {"o1"}, {"o1", "o2"}, {}, {0, 1, false}},
      {"single", {"o1"}, {"o1", "o1"}, {}, {1, 1, true}},
      {"single", {"o1"}, {}, {}, {0, 1, false}},
      {"single", {"o1", "o2"}, {"o2"}, {}, {1, 1, true}},
      {"single", {"o1", "o2"}, {"o1", "o2"}, {}, {0, 1, false}},
      {"select_n", {"o1", "o2", "o3"}, {"o1", "o4"}, 2, {1, 2, false}},
      {"select_n", {"o1", "o2", "o3"}, {"o1", "o2", "o3"}, 2, {2, 2, true}},
      {"select_n", {"o1", "o2"}, {"o1"}, {}, {1, 2, false}},
      {"select_n", {"o1"}, {"o1"}, 0, {0, 0, false}},
      {"sata", {"o1", "o2"}, {"o1", "o2", "o3"}, {}, {1, 2, false}},
      {"sata", {"o1", "o2"}, {"o1", "o3", "o4"}, {}, {0, 2, false}},
      {"sata", {"o1", "o2"}, {"o2", "o1", "o1"}, {}, {2, 2, true}},
      {"sata", {}, {"o1"}, {}, {0, 0, false}},
      {"SATA", {"o1", "o2"}, {"o1"}, {}, {1, 1, true}},  // scored as single
  };
  for (const Case& c : cases) {
    EXPECT_EQ(score_picks(c.type, c.correct, c.picks, c.select_count), c.expected) << c.type;
  }
  content::QuestionRecord q;
  q.type = "select_n";
  q.select_count = -3;
  EXPECT_EQ(points_possible(q, 4), 0);
  q.select_count.reset();
  EXPECT_EQ(points_possible(q, 4), 4);
  q.type = "single";
  EXPECT_EQ(points_possible(q, 4), 1);

  StoredScore score;
  score.earned = 7;
  score.possible = 10;
  score.passing_percent = 70;
  EXPECT_TRUE(score_passed(score));
  score.passing_percent = 71;
  EXPECT_FALSE(score_passed(score));
  score.earned = score.possible = 0;
  EXPECT_FALSE(score_passed(score));
}

TEST_F(Quiz, BookmarkStamps) {
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q3", true, std::int64_t{1'700'000'000'750}));
  json::object b = row("bookmarks", "q3");
  EXPECT_EQ(b.at("createdAt"), 1'700'000'000'000);
  EXPECT_EQ(b.at("updatedAt"), 1'700'000'000'000);
  EXPECT_EQ(b.at("deletedAt"), nullptr);
  // A stored stamp ahead of this device's clock: the new stamp is one second after it.
  put("bookmarks", "q4", R"({"questionId":"q4","createdAt":1700000000000,"updatedAt":1700000000500,"deletedAt":null})");
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q4", true, std::int64_t{1'700'000'000'200}));
  EXPECT_EQ(row("bookmarks", "q4").at("updatedAt"), 1'700'000'001'000);
  EXPECT_EQ(row("bookmarks", "q4").at("createdAt"), 1'700'000'000'000);
  // Off without a row: off from the start.
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q5", false, std::int64_t{1'700'000'002'999}));
  b = row("bookmarks", "q5");
  EXPECT_EQ(b.at("createdAt"), 1'700'000'002'000);
  EXPECT_EQ(b.at("deletedAt"), 1'700'000'002'000);
  auto unknown = toggle_bookmark(db(), "q-nope", true, kNow);
  QUIZ_ASSERT_OK(unknown);
  EXPECT_FALSE(*unknown);
  auto bookmarks = bookmarked_questions(db(), "exam-TEST");
  QUIZ_ASSERT_OK(bookmarks);
  ASSERT_EQ(bookmarks->size(), 2u);
  EXPECT_EQ((*bookmarks)[0].question_id, "q4");  // newest createdAt first
  // On again after off: a new bookmark, created now.
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q5", true, std::int64_t{1'700'000'010'500}));
  b = row("bookmarks", "q5");
  EXPECT_EQ(b.at("createdAt"), 1'700'000'010'000);
  EXPECT_EQ(b.at("deletedAt"), nullptr);
  // Another device's live bookmark with a stamp inside a second: on again keeps its creation,
  // cut down to the second; off makes a row whose three stamps are the new one.
  put("bookmarks", "q6", R"({"questionId":"q6","createdAt":1700000000250,"updatedAt":1700000000500,"deletedAt":null})");
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q6", true, std::int64_t{1'700'000'003'400}));
  b = row("bookmarks", "q6");
  EXPECT_EQ(b.at("createdAt"), 1'700'000'000'000);
  EXPECT_EQ(b.at("updatedAt"), 1'700'000'003'000);
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q6", false, std::int64_t{1'700'000'003'600}));
  b = row("bookmarks", "q6");
  EXPECT_EQ(b.at("updatedAt"), 1'700'000'004'000);
  EXPECT_EQ(b.at("deletedAt"), 1'700'000'004'000);
  EXPECT_EQ(b.at("createdAt"), 1'700'000'004'000);
}

TEST_F(Quiz, MirrorStampsAndTexts) {
  sql("UPDATE topics SET name = 'Stra\u00dfe pharmacology' WHERE id = 't0'");
  const std::string id = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":5})");
  auto lane = store::get_device_setting(db(), progress::kLedgerLaneSetting);
  QUIZ_ASSERT_OK(lane);
  ASSERT_TRUE(*lane);
  EXPECT_TRUE(base::is_uuid_text(**lane));
  json::object mirror = row("inProgressSession", id);
  EXPECT_EQ(mirror.at("updatedAt"), 1'700'000'000'000);
  EXPECT_EQ(mirror.at("claimDeviceId"), json::value(**lane));
  EXPECT_EQ(mirror.at("scopeId"), "t0");
  EXPECT_EQ(mirror.at("origin"), "desktop");
  EXPECT_EQ(mirror.at("progressTotal"), 5);
  json::value payload = parse(mirror.at("payloadJson").as_string());
  EXPECT_EQ(payload.at("kicker"), "PRACTICE \u00b7 STRASSE PHARMACOLOGY");
  EXPECT_EQ(payload.at("title"), "Stra\u00dfe pharmacology");
  EXPECT_EQ(payload.at("subtitle"), "5 questions");
  EXPECT_EQ(payload.at("timerMode"), "off");
  EXPECT_EQ(payload.at("instantFeedback"), true);

  // Two writes in the same second both advance the stamp.
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, 0, R"("flagged":true)"), kNow + 100)));
  EXPECT_EQ(row("inProgressSession", id).at("updatedAt"), 1'700'000'001'000);
  EXPECT_EQ(session(id).projected_at, 1'700'000'001'000);
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, 0, R"("flagged":false)"), kNow + 200)));
  EXPECT_EQ(row("inProgressSession", id).at("updatedAt"), 1'700'000'002'000);
  // Moving to another item alone changes nothing other devices see.
  const std::int64_t seq = local_seq();
  ASSERT_TRUE(holds<Answered>(answer(answer_body(id, 0, R"("current":3)"), kNow + 300)));
  EXPECT_EQ(session(id).current_index, 3);
  EXPECT_EQ(local_seq(), seq);

  // A session without subject or topic, and a single question.
  Session bare = session(id);
  bare.mode = "mock";
  bare.topic_id.reset();
  bare.subject_id.reset();
  bare.question_ids.resize(1);
  json::object built = build_in_progress_row(db(), bare, "lane", 5000, kNow, nullptr);
  json::value p = parse(built.at("payloadJson").as_string());
  EXPECT_EQ(p.at("kicker"), "MOCK \u00b7 ALL SUBJECTS");
  EXPECT_EQ(p.at("title"), "All subjects");
  EXPECT_EQ(p.at("subtitle"), "1 questions");
  EXPECT_EQ(built.at("scopeId"), "");

  // Bookmark quizzes are never mirrored.
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q3", true, kNow));
  const std::string marks = started(R"({"mode":"practice","examId":"exam-TEST","source":"bookmarks","length":5})");
  EXPECT_EQ(session(marks).scope_id, "bookmarks:exam-TEST");
  auto none = store::get_row(db(), "inProgressSession", marks);
  QUIZ_ASSERT_OK(none);
  EXPECT_FALSE(*none);
}

// The published row and its payload, member by member, as the phone app reads them.
TEST_F(Quiz, PublishedRowAndPayloadMembers) {
  sql("UPDATE subjects SET name = 'Pharmacology' WHERE id = 's1'");
  // A timed mock two seconds (rounded up) before its deadline, one item answered, one with an
  // empty pick list, one never opened; flags at 2 and 0 and one past the end.
  Session mock;
  mock.id = "s-mock";
  mock.exam_id = "exam-TEST";
  mock.mode = "mock";
  mock.subject_id = "s1";
  mock.reveal = "end";
  mock.timer_seconds = 2700;
  mock.deadline_at = kNow + 1001;
  mock.started_at = 1000;
  mock.current_index = 1;
  mock.content_version = 7;
  mock.question_ids = {"q4", "q5", "q6"};
  mock.option_order = {{"o1", "o2"}, {"o3"}};
  mock.answers = {AnswerState{std::vector<std::string>{"o1"}, true, 1500, 3000}, AnswerState{std::vector<std::string>{}}};
  mock.flagged = {2, 0, 7};
  const json::object previous = parse(R"({"origin":"phone"})").as_object();
  json::object row = build_in_progress_row(db(), mock, "lane-1", 9000, kNow, &previous);
  const std::string payload = json::write_json(parse(row.at("payloadJson").as_string()));
  EXPECT_EQ(payload,
            R"({"v":1,"startedAt":1000,"currentIndex":1,"remainingSeconds":2,"timerMode":"total","timerSeconds":2700,)"
            R"("instantFeedback":false,"contentVersion":7,"subjectId":"s1","kicker":"MOCK )" "\u00b7" R"( PHARMACOLOGY",)"
            R"("title":"Pharmacology","subtitle":"3 questions","flagged":["q4","q6"],)"
            R"("questions":[{"id":"q4","options":["o1","o2"]},{"id":"q5","options":["o3"]},{"id":"q6","options":[]}],)"
            R"("answers":[{"picks":["o1"],"revealed":true,"timeTakenMs":3000,"answeredAt":1500},)"
            R"({"revealed":false,"timeTakenMs":0},{"revealed":false,"timeTakenMs":0}]})");
  row.stable_erase("payloadJson");
  EXPECT_EQ(json::write_json(row),
            R"({"sessionId":"s-mock","mode":"mock","scopeId":"s1","examId":"exam-TEST","progressCurrent":1,)"
            R"("progressTotal":3,"claimDeviceId":"lane-1","origin":"phone","updatedAt":9000,"deletedAt":null})");

  // A resumed session carries the other device's card, per-question timer and notes.
  Session resumed;
  resumed.id = "local-1";
  resumed.portable_id = "phone-1";
  resumed.exam_id = "exam-TEST";
  resumed.mode = "mistakes";
  resumed.reveal = "each";
  resumed.started_at = 2000;
  resumed.question_ids = {"q0", "q1"};
  resumed.option_order = {{"o2", "o1"}, {"o1", "o2"}};
  resumed.portable = parse(R"({"kicker":"K","title":"T","subtitle":"S","timerMode":"perQuestion","timerSeconds":45,)"
                           R"("subtopicId":"st-1","items":[{"struck":["o2","o1",5],"annotations":"note","scratch":""},)"
                           R"({"struck":[],"annotations":""}]})");
  row = build_in_progress_row(db(), resumed, "lane-1", 9000, kNow, nullptr);
  EXPECT_EQ(json::write_json(parse(row.at("payloadJson").as_string())),
            R"({"v":1,"startedAt":2000,"currentIndex":0,"remainingSeconds":0,"timerMode":"perQuestion","timerSeconds":45,)"
            R"("instantFeedback":true,"contentVersion":0,"subtopicId":"st-1","kicker":"K","title":"T","subtitle":"S",)"
            R"("flagged":[],"questions":[{"id":"q0","options":["o2","o1"]},{"id":"q1","options":["o1","o2"]}],)"
            R"("answers":[{"revealed":false,"timeTakenMs":0,"struck":["o1","o2"],"annotations":"note"},)"
            R"({"revealed":false,"timeTakenMs":0}]})");
  EXPECT_EQ(row.at("sessionId"), "phone-1");
  EXPECT_EQ(row.at("origin"), "desktop");

  // The scope of each mode.
  struct Scope {
    const char* mode;
    std::optional<std::string> subject, topic;
    const char* scope_id;
  } scopes[] = {{"practice", "s0", "t0", "t0"},  {"practice", "s0", std::nullopt, ""},
                {"mistakes", "s0", std::nullopt, "s0"}, {"mistakes", std::nullopt, std::nullopt, "__all__"},
                {"random", "s1", std::nullopt, "s1"},   {"random", std::nullopt, std::nullopt, ""}};
  for (const Scope& c : scopes) {
    Session s = mock;
    s.mode = c.mode;
    s.subject_id = c.subject;
    s.topic_id = c.topic;
    EXPECT_EQ(build_in_progress_row(db(), s, "lane-1", 9000, kNow, nullptr).at("scopeId"), c.scope_id) << c.mode;
  }
}

TEST_F(Quiz, MovedSessionIsAbandonedOnAnswer) {
  const std::string id = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t1","length":3})");
  EXPECT_FALSE(*session_moved_elsewhere(db(), session(id)));
  // The phone resumed the quiz: its lane stamped the row later than this device's stamp.
  json::object mirror = row("inProgressSession", id);
  mirror["claimDeviceId"] = "phone-lane";
  mirror["updatedAt"] = "2030-01-01T00:00:00Z";
  QUIZ_ASSERT_OK(store::put_row(db(), "inProgressSession", id, mirror));
  EXPECT_TRUE(*session_moved_elsewhere(db(), session(id)));
  // Only a running copy can be taken over: one finished or abandoned here stays as it is.
  for (const char* status : {"finished", "abandoned"}) {
    Session done = session(id);
    done.status = status;
    EXPECT_FALSE(*session_moved_elsewhere(db(), done)) << status;
  }
  auto exams = content::load_installed_exams(db());
  auto view = build_quiz_view(db(), session(id), exams->front(), kNow);
  QUIZ_ASSERT_OK(view);
  EXPECT_EQ(view->at("moved"), true);

  auto moved = answer(answer_body(id, 0, R"("flagged":true)"));
  ASSERT_TRUE(holds<AnswerMoved>(moved));
  Session s = session(id);
  EXPECT_EQ(s.status, "abandoned");
  EXPECT_TRUE(s.moved_away);
  EXPECT_EQ(row("inProgressSession", id).at("claimDeviceId"), "phone-lane");
  EXPECT_TRUE(*stored_session_moved(db(), id));
  EXPECT_FALSE(*stored_session_moved(db(), "unknown"));
  auto local = local_quiz_view(db(), id, kNow);
  QUIZ_ASSERT_OK(local);
  EXPECT_TRUE(holds<QuizViewMoved>(local));
}

// Whether another device took a session over, from its in-progress row: only a row newer than
// this device's own last stamp counts, and then a retired row (whatever lane retired it) or
// another lane's claim does.
TEST(PortableRows, ClaimedElsewhere) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> since;
    const char* row;  // "" for none
    std::optional<std::string> lane;
    bool claimed;
  } cases[] = {
      {"no row", 1000, "", "mine", false},
      {"as old as our stamp", 1000, R"({"updatedAt": 1000, "claimDeviceId": "phone", "deletedAt": 1000})", "mine", false},
      {"older than our stamp", 1000, R"({"updatedAt": 999, "claimDeviceId": "phone"})", "mine", false},
      {"retired by our own lane", 1000, R"({"updatedAt": 1001, "claimDeviceId": "mine", "deletedAt": 1001})", "mine", true},
      {"retired, deletedAt of any type", 1000, R"({"updatedAt": 1001, "claimDeviceId": "mine", "deletedAt": "x"})", "mine",
       true},
      {"deletedAt null is not retired", 1000, R"({"updatedAt": 1001, "claimDeviceId": "mine", "deletedAt": null})", "mine",
       false},
      {"another lane", 1000, R"({"updatedAt": 1001, "claimDeviceId": "phone"})", "mine", true},
      {"never stamped here", std::nullopt, R"({"updatedAt": 1, "claimDeviceId": "phone"})", "mine", true},
      {"updatedAt as text", 1000, R"({"updatedAt": "2030-01-01T00:00:00Z", "claimDeviceId": "phone"})", "mine", true},
      {"no lane here yet, a claim there", 1000, R"({"updatedAt": 1001, "claimDeviceId": "phone"})", std::nullopt, true},
      {"no lane either side", 1000, R"({"updatedAt": 1001, "claimDeviceId": null})", std::nullopt, false},
      {"a claim that is no text", 1000, R"({"updatedAt": 1001, "claimDeviceId": 5})", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<json::object> row;
    if (*c.row) row = parse(c.row).as_object();
    EXPECT_EQ(claimed_elsewhere(c.since, row ? &*row : nullptr, c.lane), c.claimed);
  }
}

// This device's lane retired the row after its last stamp in it (the quiz was resumed on another
// device under a copy of this lane's row and finished there): the local copy is moved.
TEST_F(Quiz, ARetiredRowMovesTheLocalCopy) {
  const std::string id = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t1","length":3})");
  json::object mirror = row("inProgressSession", id);
  mirror["updatedAt"] = mirror.at("updatedAt").as_int64() + 1000;
  mirror["deletedAt"] = mirror.at("updatedAt");
  QUIZ_ASSERT_OK(store::put_row(db(), "inProgressSession", id, mirror));
  EXPECT_TRUE(*session_moved_elsewhere(db(), session(id)));
  ASSERT_TRUE(holds<AnswerMoved>(answer(answer_body(id, 0, R"("flagged":true)"))));
  EXPECT_TRUE(*stored_session_moved(db(), id));
}

TEST_F(Quiz, RemoteSessionList) {
  QUIZ_ASSERT_OK(progress::ensure_ledger_lane(db()));
  const std::string lane = **store::get_device_setting(db(), progress::kLedgerLaneSetting);
  const std::string uuid = "0b7f9c2e-4a1d-4c3e-9f00-123456789abc";
  auto put_mirror = [&](std::string id, std::string mode, std::string scope, std::string updated,
                        std::string payload, std::string claim, int total, std::string deleted = "null") {
    put("inProgressSession", id,
        R"({"sessionId":")" + id + R"(","mode":")" + mode + R"(","scopeId":")" + scope +
            R"(","examId":"exam-TEST","payloadJson":)" + payload + R"(,"progressCurrent":3,"progressTotal":)" +
            std::to_string(total) + R"(,"claimDeviceId":")" + claim + R"(","updatedAt":)" + updated +
            R"(,"deletedAt":)" + deleted + "}");
  };
  put_mirror("a1", "practice", uuid, "1000", R"("{\"title\":\"Old\"}")", "phone", 10);
  // Not JSON at all: listed without a title instead of failing the whole list.
  put_mirror("a2", "random", uuid, "2000", R"("{not json")", "phone", 10);
  // The phone wrote its time as a date-time text: ordered by that time, not as text.
  put_mirror("a3", "mistakes", "s0", R"("2001-09-09T01:46:41Z")", R"("{\"title\":\"Newest\"}")", "phone", 5);
  put_mirror("own", "practice", uuid, "9000", R"("{}")", lane, 10);
  put_mirror("gone", "practice", uuid, "9000", R"("{}")", "phone", 10, "9000");
  put_mirror("big", "mock", uuid, "3000", R"("{}")", "phone", 251);
  put_mirror("max", "mock", uuid, "500", R"("{}")", "phone", 250);
  put_mirror("bad id", "practice", uuid, "4000", R"("{}")", "phone", 10);
  auto list = list_remote_sessions(db(), "exam-TEST");
  QUIZ_ASSERT_OK(list);
  std::vector<std::string> order;
  for (const auto& item : *list) order.emplace_back(item.as_object().at("sessionId").as_string());
  EXPECT_EQ(order, (std::vector<std::string>{"a3", "a2", "a1", "max"}));
  const json::object& a3 = (*list)[0].as_object();
  EXPECT_EQ(a3.at("title"), "Newest");
  EXPECT_EQ(a3.at("updatedAt"), 1'000'000'001'000);
  EXPECT_EQ(a3.at("subjectId"), nullptr);  // "s0" is not a UUID text
  EXPECT_EQ((*list)[1].as_object().at("title"), "");
  EXPECT_EQ((*list)[1].as_object().at("subjectId"), json::value(uuid));
  EXPECT_EQ((*list)[2].as_object().at("topicId"), json::value(uuid));
  EXPECT_EQ((*list)[2].as_object().at("subjectId"), nullptr);  // a practice row names its topic only
  EXPECT_EQ((*list)[2].as_object().at("answered"), 3);

  // Other modes hold at most 200 questions, answered never exceeds the total, ten items at most.
  put_mirror("r200", "random", uuid, "400", R"("{}")", "phone", 200);
  put_mirror("r201", "random", uuid, "450", R"("{}")", "phone", 201);
  put_mirror("over", "practice", uuid, "300", R"("{}")", "phone", 2);
  for (int i = 1; i <= 6; ++i) put_mirror("f:" + std::to_string(i) + "._-", "random", uuid, std::to_string(100 - i), R"("{}")", "phone", 5);
  list = list_remote_sessions(db(), "exam-TEST");
  QUIZ_ASSERT_OK(list);
  order.clear();
  for (const auto& item : *list) order.emplace_back(item.as_object().at("sessionId").as_string());
  EXPECT_EQ(order, (std::vector<std::string>{"a3", "a2", "a1", "max", "r200", "over", "f:1._-", "f:2._-", "f:3._-", "f:4._-"}));
  EXPECT_EQ((*list)[5].as_object().at("answered"), 2);
}

// A device without a lane lists only rows that another device claimed: none of its own, which
// carry no claim.
TEST_F(Quiz, RemoteListWithoutALane) {
  for (std::string claim : {R"("phone")", "null", R"("")"}) {
    put("inProgressSession", "c" + std::to_string(claim.size()),
        R"({"sessionId":"c)" + std::to_string(claim.size()) +
            R"(","mode":"random","scopeId":"","examId":"exam-TEST","payloadJson":"{}","progressCurrent":0,)"
            R"("progressTotal":5,"claimDeviceId":)" + claim + R"(,"updatedAt":1000,"deletedAt":null})");
  }
  // Retired by a deletedAt written as a real number.
  put("inProgressSession", "gone",
      R"({"sessionId":"gone","mode":"random","scopeId":"","examId":"exam-TEST","payloadJson":"{}",)"
      R"("progressCurrent":0,"progressTotal":5,"claimDeviceId":"phone","updatedAt":1000,"deletedAt":1000.5})");
  auto list = list_remote_sessions(db(), "exam-TEST");
  QUIZ_ASSERT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].as_object().at("sessionId"), "c7");
}

// A retired row is never written again, even one stamped no later than this device's own stamp,
// and the session's own stamp stays, so the takeover is still seen.
TEST_F(Quiz, ARetiredRowIsNeverRepublished) {
  const std::string id = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":3})");
  json::object mirror = row("inProgressSession", id);
  mirror["deletedAt"] = mirror.at("updatedAt");
  QUIZ_ASSERT_OK(store::put_row(db(), "inProgressSession", id, mirror));
  Session s = session(id);
  const std::optional<std::int64_t> stamp = s.projected_at;
  QUIZ_ASSERT_OK(publish_in_progress_session(db(), s, kNow + 5000));
  EXPECT_EQ(s.projected_at, stamp);
  EXPECT_EQ(row("inProgressSession", id), mirror);
}

// A device without a lane yet retires its row with no claim.
TEST_F(Quiz, RetireWithoutALaneWritesANullClaim) {
  const std::string id = started(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":3})");
  sql("DELETE FROM device_settings WHERE key = 'ledgerLane'");
  QUIZ_ASSERT_OK(claim_in_progress_session(db(), session(id), kNow + 5000));
  const json::object retired = row("inProgressSession", id);
  EXPECT_TRUE(retired.at("claimDeviceId").is_null());
  EXPECT_EQ(retired.at("updatedAt"), 1'700'000'005'000);
  EXPECT_EQ(retired.at("deletedAt"), 1'700'000'005'000);
}

TEST(Shuffle, FisherYatesFromTheEnd) {
  std::mt19937_64 a(42), b(42);
  std::vector<std::string> list{"a", "b", "c", "d", "e"};
  std::vector<std::string> expected = list;
  for (std::size_t i = expected.size(); i >= 2; --i) {
    const double u = static_cast<double>(b() >> 11) * 0x1.0p-53;
    std::swap(expected[i - 1], expected[static_cast<std::size_t>(u * static_cast<double>(i))]);
  }
  EXPECT_EQ(shuffled(list, a), expected);
  EXPECT_EQ(shuffled({"x"}, a), std::vector<std::string>{"x"});
  EXPECT_EQ(retry_scope_id("abc"), "r:ba7816bf8f01cfea414140de5dae2223b00361a3");
  std::vector<std::string> practice = fill_practice({"q1", "q2", "q3"}, 7, a);
  ASSERT_EQ(practice.size(), 7u);
  std::vector<std::string> first(practice.begin(), practice.begin() + 3);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"q1", "q2", "q3"}));
  DrawCounts counts{{"d1", 2}, {"d2", 1}};
  std::vector<std::string> least = pick_least_drawn({"d1", "d2", "n1", "n2", "d1"}, counts, 3, a);
  ASSERT_EQ(least.size(), 3u);
  EXPECT_EQ(least[2], "d2");
}

// An imported option image is stored as "<code>/v<version>/<file>" already: the synced snapshot
// carries that path as it is, never with the prefix twice.
TEST_F(Quiz, SnapshotImagePathsAreTheStoredAssetPaths) {
  auto questions = content::load_questions(db(), {"q0"});
  QUIZ_ASSERT_OK(questions);
  const content::QuestionRecord& q = questions->at("q0");
  ASSERT_FALSE(q.options[0].images.empty());
  EXPECT_EQ(q.options[0].images[0].substr(0, 8), "TEST/v1/");
  Session s;
  s.id = "snap";
  s.exam_id = "exam-TEST";
  s.content_version = 1;
  s.question_ids = {"q0"};
  s.option_order = {{q.options[0].id}};
  s.answers.resize(1);
  const json::object row = build_session_answer_row(s, 0, &q, "TEST");
  const json::value options = *json::parse_json(row.at("snapshotOptions").as_string());
  EXPECT_EQ(options.at(0).at("image_path").as_string(), q.options[0].images[0]);
  EXPECT_EQ(options.at(0).at("image_paths").at(0).as_string(), q.options[0].images[0]);
}

// Stamps another device stored as a fraction or as a date-time text are read as the times they
// name, so a local write newer than them wins the merge instead of being dropped.
TEST_F(Quiz, WritesWinOverPhoneStyleStamps) {
  // A bookmark turned off over a stored stamp with a fraction, ahead of this clock.
  put("bookmarks", "q3", R"({"questionId":"q3","createdAt":1,"updatedAt":1700000005000.5,"deletedAt":null})");
  QUIZ_ASSERT_OK(toggle_bookmark(db(), "q3", false, kNow));
  json::object mark = row("bookmarks", "q3");
  EXPECT_EQ(mark.at("updatedAt"), 1700000006000);
  EXPECT_FALSE(mark.at("deletedAt").is_null());

  // A finished session starred over a stored date-time text, ahead of this clock.
  put("sessions", "s-text",
      R"({"id":"s-text","examId":"exam-TEST","finished":true,"starred":false,"updatedAt":"2030-01-01T00:00:00Z"})");
  auto starred = star_session(db(), "s-text", true, kNow);
  QUIZ_ASSERT_OK(starred);
  EXPECT_TRUE(*starred);
  json::object session_row = row("sessions", "s-text");
  EXPECT_EQ(session_row.at("starred"), true);
  EXPECT_EQ(session_row.at("updatedAt"), 1893456001000);
}

// Scores of a whole session: a question removed from the content is worth 1 and earns nothing,
// answered counts non-empty picks, a clock set back gives no duration, and the pass mark is the
// setting only from 1 to 100.
TEST(Scoring, SessionTotals) {
  content::QuestionMap questions;
  content::QuestionRecord q;
  q.id = "q";
  q.type = "single";
  q.is_active = true;
  q.options = {{"o1", "", {}, true, true, 0}, {"o2", "", {}, false, true, 1}};
  questions.emplace(q.id, q);
  Session s;
  s.question_ids = {"q", "gone", "q"};
  s.option_order = {{"o1", "o2"}, {"x"}, {"o2", "o1"}};
  s.answers.resize(3);
  s.answers[0].picks = std::vector<std::string>{"o1"};
  s.answers[1].picks = std::vector<std::string>{"x"};
  s.answers[2].revealed = true;
  s.started_at = 5000;
  StoredScore score = session_score(s, questions, 4000, 100);
  EXPECT_EQ(score.items, (std::vector<StoredItem>{{1, 1, true}, {0, 1, false}, {0, 1, false}}));
  EXPECT_EQ(score.correct, 1);
  EXPECT_EQ(score.total, 3);
  EXPECT_EQ(score.earned, 1);
  EXPECT_EQ(score.possible, 3);
  EXPECT_EQ(score.answered, 2);
  EXPECT_EQ(score.duration_ms, 0);
  const std::pair<std::int64_t, std::int64_t> pass_marks[] = {{1, 1}, {100, 100}, {0, 70}, {101, 70}};
  for (const auto& [setting, used] : pass_marks) {
    EXPECT_EQ(session_score(s, questions, 4000, setting).passing_percent, used) << setting;
  }
  // An item's correct ids follow its own order and leave out ids the question no longer has.
  q.options.push_back({"o3", "", {}, true, true, 2});
  EXPECT_EQ(item_correct_ids({"o3", "o-old", "o2", "o1"}, q), (std::vector<std::string>{"o3", "o1"}));
}

// The retry of a past session asks its missed questions in answer order, each once, and only
// those of the exam that can still be asked (active, 2 to 10 active options); at most 250.
TEST(RetryPool, MissedQuestionsThatCanStillBeAsked) {
  auto question = [](std::string id, std::string exam, bool active, int options) {
    content::QuestionRecord q;
    q.id = std::move(id);
    q.exam_id = std::move(exam);
    q.is_active = active;
    for (int o = 0; o < options; ++o) q.options.push_back({q.id + "-o" + std::to_string(o), "", {}, o == 0, true, o});
    return q;
  };
  content::QuestionMap questions;
  for (content::QuestionRecord q : {question("two", "e", true, 2), question("ten", "e", true, 10),
                                    question("one", "e", true, 1), question("eleven", "e", true, 11),
                                    question("off", "e", false, 4), question("other", "x", true, 4)}) {
    questions.emplace(q.id, std::move(q));
  }
  questions.at("one").options.push_back({"one-inactive", "", {}, false, false, 9});
  auto answer = [](std::string_view qid, std::string_view correct) {
    return parse(std::string(R"({"questionId":")") + std::string(qid) + "\"" +
                 (correct.empty() ? "" : R"(,"isCorrect":)" + std::string(correct)) + "}")
        .as_object();
  };
  const std::vector<json::object> rows = {
      answer("ten", "true"),    answer("two", "1"),       answer("one", "false"), answer("eleven", "false"),
      answer("off", "false"),   answer("other", "false"), answer("two", "false"), answer("missing", "false"),
      answer("ten", "null"),
  };
  EXPECT_EQ(collect_mistake_ids(rows, questions, "e"), (std::vector<std::string>{"two", "ten"}));
  EXPECT_EQ(collect_mistake_ids({answer("ten", "")}, questions, "e"), std::vector<std::string>{"ten"});

  content::QuestionMap many;
  std::vector<json::object> missed;
  for (int i = 0; i < 300; ++i) {
    content::QuestionRecord q = question("p" + std::to_string(i), "e", true, 4);
    missed.push_back(answer(q.id, "false"));
    many.emplace(q.id, std::move(q));
  }
  const std::vector<std::string> ids = collect_mistake_ids(missed, many, "e");
  ASSERT_EQ(ids.size(), 250u);
  EXPECT_EQ(ids.front(), "p0");
  EXPECT_EQ(ids.back(), "p249");
}

// byTopic: one group per topic in the order topics first appear, the items of removed questions
// in one group without a topic, and an item the stored score does not reach counted as 0 of 1.
TEST(QuizResult, ByTopicInOrderOfFirstAppearance) {
  content::QuestionMap questions;
  const std::tuple<const char*, const char*, const char*> topics[] = {{"a", "t2", "Two"}, {"b", "t1", "One"}, {"c", "t2", "Two"}};
  for (const auto& [id, topic, name] : topics) {
    content::QuestionRecord q;
    q.id = id;
    q.topic_id = topic;
    q.topic_name = name;
    questions.emplace(q.id, q);
  }
  Session s;
  s.question_ids = {"a", "b", "gone", "c", "b"};
  s.score = StoredScore{2, 5, 3, 6, 4, 1000, 50, {{1, 1, true}, {0, 2, false}, {0, 1, false}, {2, 2, true}}};
  const json::value result = quiz_result_json(s, questions);
  EXPECT_EQ(json::write_json(result.at("byTopic")),
            R"([{"topicId":"t2","topic":"Two","earned":3,"possible":3,"correct":2,"total":2},)"
            R"({"topicId":"t1","topic":"One","earned":0,"possible":3,"correct":0,"total":2},)"
            R"({"topicId":"","topic":"","earned":0,"possible":1,"correct":0,"total":1}])");
  EXPECT_EQ(result.at("passed"), true);  // 3 of 6 at a pass mark of 50
}

}  // namespace
}  // namespace vexa::quiz
