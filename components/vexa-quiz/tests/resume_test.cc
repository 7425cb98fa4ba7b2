// Resuming another device's quiz, on the real store.
#include "vexa/quiz/testing/finish_fixture.h"

#include "vexa/quiz/portable.h"
#include "vexa/quiz/resume.h"

namespace vexa::quiz {
namespace {

using namespace quiz::testing;

constexpr std::int64_t kNow = 1718000000500;
constexpr std::int64_t kRemote = 1717999990250;

class ResumeTest : public FinishStore {
 protected:
  void SetUp() override {
    FinishStore::SetUp();
    install_exam();
    install_exam(1, 2, "exam-22", "EX22");  // another exam, for scopes outside this one
  }

  // A payload question of subject 0 question k with its options in display order.
  static json::object question(int k, std::vector<int> options = {0, 1, 2, 3}) {
    json::object q;
    q["id"] = question_id(qnum(0, k));
    json::array o;
    for (int i : options) o.emplace_back(option_id(qnum(0, k), i));
    q["options"] = std::move(o);
    return q;
  }
  static json::object answer(std::vector<int> picks, int k) {
    json::object a;
    json::array p;
    for (int i : picks) p.emplace_back(option_id(qnum(0, k), i));
    a["picks"] = std::move(p);
    a["timeTakenMs"] = 4000;
    a["answeredAt"] = kRemote - 5000;
    return a;
  }

  // Writes the row "phone-1" with the payload members given (questions/answers default empty).
  void put_row(json::object payload, std::string mode = "random", std::string scope = "",
               std::string extra = "", std::string id = "phone-1") {
    if (!payload.contains("questions")) payload["questions"] = json::array{};
    if (!payload.contains("answers")) payload["answers"] = json::array{};
    json::object r;
    r["sessionId"] = id;
    r["mode"] = mode;
    r["scopeId"] = scope.empty() ? subject_of(0) : scope;
    r["examId"] = kExamId;
    r["payloadJson"] = json::write_json(payload);
    r["progressCurrent"] = 0;
    r["progressTotal"] = static_cast<std::int64_t>(payload["questions"].get_array().size());
    r["claimDeviceId"] = "phone-lane";
    r["origin"] = "phone";
    r["updatedAt"] = kRemote;
    r["deletedAt"] = nullptr;
    for (auto& m : parse_object(extra.empty() ? "{}" : extra)) r[m.key()] = m.value();
    Q2_ASSERT_OK(store::put_row(db(), "inProgressSession", id, r));
  }
  store::StoreResult<ResumeOutcome> resume(std::string_view id = "phone-1", bool replace = false) {
    return resume_remote_session(db(), id, replace, kNow, db().rng());
  }
  // The outcome's name: "resumed", "active:<id>", "not_found", "empty_pool" or "too_large".
  std::string outcome(std::string_view id = "phone-1", bool replace = false) {
    auto r = resume(id, replace);
    if (!r) return "failed";
    return std::visit(
        [](const auto& o) -> std::string {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, Resumed>) return "resumed";
          if constexpr (std::is_same_v<T, ResumeActiveExists>) return "active:" + o.id;
          if constexpr (std::is_same_v<T, ResumeNotFound>) return "not_found";
          if constexpr (std::is_same_v<T, ResumeNoQuestions>) return "empty_pool";
          if constexpr (std::is_same_v<T, ResumeTooLarge>) return "too_large";
        },
        *r);
  }
  Session resumed_session() {
    auto r = resume();
    EXPECT_TRUE(r && std::holds_alternative<Resumed>(*r));
    auto s = load_quiz_session(db(), r && std::holds_alternative<Resumed>(*r) ? std::get<Resumed>(*r).id : "");
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : Session{};
  }
  static json::object payload_with(int n) {
    json::object p;
    json::array qs;
    for (int k = 0; k < n; ++k) qs.emplace_back(question(k % 10));
    p["questions"] = std::move(qs);
    return p;
  }
};

TEST_F(ResumeTest, EveryRefusalHasItsStatus) {
  EXPECT_EQ(outcome("bad id"), "not_found");
  EXPECT_EQ(outcome(std::string(161, 'a')), "not_found");
  EXPECT_EQ(outcome("nobody"), "not_found");
  EXPECT_EQ(outcome("nobody"), "not_found");

  put_row(payload_with(2), "random", "", R"({"deletedAt": 1718000000000})");
  EXPECT_EQ(outcome(), "not_found");  // retired
  put_row(payload_with(2), "guided");
  EXPECT_EQ(outcome(), "not_found");
  put_row(payload_with(2), "random", "", R"({"examId": "exam-not-installed"})");
  EXPECT_EQ(outcome(), "not_found");
  put_row(payload_with(2), "random", "", R"({"payloadJson": "{not json"})");
  EXPECT_EQ(outcome(), "not_found");
  put_row(payload_with(2), "random", "", R"({"payloadJson": {"v": 1}})");
  EXPECT_EQ(outcome(), "not_found");  // not a text
  json::object v2 = payload_with(2);
  v2["v"] = 2;
  put_row(v2);
  EXPECT_EQ(outcome(), "not_found");
  json::object not_uuid = payload_with(2);
  not_uuid["questions"].get_array()[1].get_object()["id"] = "q1";
  put_row(not_uuid);
  EXPECT_EQ(outcome(), "not_found");
  put_row(payload_with(2), "practice", topic_of(0, "exam-22"));
  EXPECT_EQ(outcome(), "not_found");  // a topic of another exam
  put_row(payload_with(2), "random", subject_of(0, "exam-22"));
  EXPECT_EQ(outcome(), "not_found");  // a subject of another exam
  put_row(payload_with(2), "random", "not-a-uuid");
  EXPECT_EQ(outcome(), "not_found");
  sql("INSERT INTO topics(id, subject_id, name) VALUES ('plain-topic', '" + subject_of(0) + "', 'Plain')");
  put_row(payload_with(2), "practice", "plain-topic");
  EXPECT_EQ(outcome(), "not_found");  // a topic of the exam, but its id is no UUID text

  put_row(payload_with(201));
  EXPECT_EQ(outcome(), "too_large");
  json::object mock = payload_with(250);
  for (auto& q : mock["questions"].get_array()) q.get_object()["id"] = uid(7, 1);  // unknown here
  put_row(mock, "mock");
  EXPECT_EQ(outcome(), "empty_pool");  // past the size check
  put_row(json::object{});
  EXPECT_EQ(outcome(), "empty_pool");
  EXPECT_EQ(count("SELECT count(*) FROM quiz_sessions"), 0);
  // Two hundred questions are not too many.
  put_row(payload_with(200));
  EXPECT_EQ(outcome(), "resumed");
}

// A row id of 160 bytes of every allowed character resumes; a mistakes quiz over all subjects
// runs under the exam's own scope.
TEST_F(ResumeTest, LongestIdAndTheScopeOfAllSubjects) {
  const std::string id = "a:b.c_d-" + std::string(152, 'x');
  put_row(payload_with(2), "mistakes", "__all__", "", id);
  auto r = resume(id);
  Q2_ASSERT_OK(r);
  ASSERT_TRUE(std::holds_alternative<Resumed>(*r));
  auto s = load_quiz_session(db(), std::get<Resumed>(*r).id);
  Q2_ASSERT_OK(s);
  ASSERT_TRUE(*s);
  EXPECT_EQ((*s)->portable_id, id);
  EXPECT_EQ((*s)->scope_id, std::string(kExamId) + ":all");
  EXPECT_FALSE((*s)->subject_id);
  EXPECT_FALSE((*s)->topic_id);
}

// Only the quiz's own questions come along, each once: those of the exam and, where the quiz has
// one, of its subject and topic, and still active in the content.
TEST_F(ResumeTest, OnlyTheQuizsOwnQuestionsAreKept) {
  const int a0 = qnum(0, 0), a1 = qnum(0, 1), a8 = qnum(0, 8), a9 = qnum(0, 9), b0 = qnum(1, 0);
  const int other_exam = qnum(0, 0, "exam-22");
  sql("INSERT INTO topics(id, subject_id, name) VALUES ('" + topic_id(60, 1) + "', '" + subject_of(0) +
      "', 'Second topic')");
  sql("UPDATE questions SET topic_id = '" + topic_id(60, 1) + "' WHERE id = '" + question_id(a9) + "'");
  sql("UPDATE questions SET is_active = 0 WHERE id = '" + question_id(a8) + "'");
  struct Case {
    std::string mode, scope;
    std::vector<int> payload;
    std::vector<int> kept;
    std::string scope_id;
    std::optional<std::string> subject, topic;
  } cases[] = {
      // another subject, a repeat and an inactive question are left out
      {"random", subject_of(0), {a0, b0, a0, a8, a1}, {a0, a1}, subject_of(0), subject_of(0), std::nullopt},
      // over all subjects: both subjects, but nothing of another exam
      {"mistakes", "__all__", {a0, other_exam, b0}, {a0, b0}, std::string(kExamId) + ":all", std::nullopt,
       std::nullopt},
      // mistakes of one subject stay in that subject
      {"mistakes", subject_of(0), {b0, a0}, {a0}, subject_of(0), subject_of(0), std::nullopt},
      // a topic's quiz keeps to the topic, also within its subject
      {"practice", topic_of(0), {a9, a0, b0}, {a0}, topic_of(0), subject_of(0), topic_of(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.scope);
    json::object p;
    json::array qs;
    for (int q : c.payload) {
      json::object entry;
      entry["id"] = question_id(q);
      entry["options"] = json::array{};
      qs.emplace_back(std::move(entry));
    }
    p["questions"] = std::move(qs);
    sql("DELETE FROM quiz_sessions");
    put_row(p, c.mode, c.scope);
    Session s = resumed_session();
    std::vector<std::string> expected;
    for (int q : c.kept) expected.push_back(question_id(q));
    EXPECT_EQ(s.question_ids, expected);
    EXPECT_EQ(s.scope_id, c.scope_id);
    EXPECT_EQ(s.subject_id, c.subject);
    EXPECT_EQ(s.topic_id, c.topic);
  }
}

// Questions whose active options number 2 to 10 are kept; an option order with a repeated id is
// replaced by a shuffle, also where it names as many ids as there are options; a pick named twice counts once.
TEST_F(ResumeTest, QuestionsAndPicksThatDoNotFitAreLeftOut) {
  const int q0 = qnum(0, 0), q1 = qnum(0, 1), q2 = qnum(0, 2), q3 = qnum(0, 3);
  sql("UPDATE question_options SET is_active = 0 WHERE id IN ('" + option_id(q0, 2) + "', '" + option_id(q0, 3) +
      "', '" + option_id(q1, 1) + "', '" + option_id(q1, 2) + "', '" + option_id(q1, 3) + "')");
  auto add_options = [&](int q, int from, int to) {
    for (int o = from; o < to; ++o) {
      sql("INSERT INTO question_options(id, question_id, option_text, display_order) VALUES ('" + uid(6, q * 100 + o) +
          "', '" + question_id(q) + "', 'More', " + std::to_string(o) + ")");
    }
  };
  add_options(q2, 4, 10);  // 10 active options: kept
  add_options(q3, 4, 11);  // 11: left out
  json::object p;
  json::array qs, as;
  qs.emplace_back(question(0, {0, 0, 1, 1}));  // 2 active options; the payload's order repeats them
  as.emplace_back(answer({0, 0}, 0));          // one pick, named twice
  qs.emplace_back(question(1));                // 1 active option: left out
  as.emplace_back(json::object{});
  qs.emplace_back(question(2));
  json::object tenth = answer({0}, 2);  // the one real pick is the tenth entry: still read
  json::array picks;
  for (int i = 0; i < 9; ++i) picks.emplace_back("unknown-" + std::to_string(i));
  picks.emplace_back(option_id(q2, 0));
  tenth["picks"] = std::move(picks);
  as.emplace_back(std::move(tenth));
  qs.emplace_back(question(3));
  as.emplace_back(json::object{});
  qs.emplace_back(question(4, {0, 0, 1, 2}));  // as many ids as active options, one of them twice
  // Ten active options listed in reverse, then one again: eleven entries are read, so the list is
  // not the ten options and is replaced by a shuffle.
  const int q5 = qnum(0, 5);
  add_options(q5, 4, 10);
  std::vector<std::string> q5_active;
  for (int o = 0; o < 10; ++o) q5_active.push_back(o < 4 ? option_id(q5, o) : uid(6, q5 * 100 + o));
  json::object eleven;
  eleven["id"] = question_id(q5);
  json::array eleven_options;
  for (int o = 9; o >= 0; --o) eleven_options.emplace_back(q5_active[o]);
  eleven_options.emplace_back(q5_active[9]);
  eleven["options"] = std::move(eleven_options);
  qs.emplace_back(std::move(eleven));
  p["questions"] = std::move(qs);
  p["answers"] = std::move(as);
  p["flagged"] = json::array{json::value(question_id(q2))};
  p["currentIndex"] = 2;
  put_row(p);
  Session s = resumed_session();
  EXPECT_EQ(s.question_ids,
            (std::vector<std::string>{question_id(q0), question_id(q2), question_id(qnum(0, 4)), question_id(q5)}));
  EXPECT_EQ(s.current_index, 1);  // the current question keeps its place among the kept ones
  std::vector<std::string> order = s.option_order[0];
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{option_id(q0, 0), option_id(q0, 1)}));
  EXPECT_EQ(s.answers[0].picks, std::vector<std::string>{option_id(q0, 0)});
  EXPECT_EQ(s.answers[0].answered_at, kNow);  // no startedAt: the quiz starts now, and no answer before it
  EXPECT_EQ(s.option_order[1].size(), 10u);
  EXPECT_EQ(s.answers[1].picks, std::vector<std::string>{option_id(q2, 0)});
  std::vector<std::string> fourth = s.option_order[2];
  std::sort(fourth.begin(), fourth.end());
  const int q4 = qnum(0, 4);
  EXPECT_EQ(fourth, (std::vector<std::string>{option_id(q4, 0), option_id(q4, 1), option_id(q4, 2), option_id(q4, 3)}));
  EXPECT_EQ(s.flagged, std::vector<std::int64_t>{1});  // the flag follows the question to its new place
  std::vector<std::string> reversed(q5_active.rbegin(), q5_active.rend());
  EXPECT_NE(s.option_order[3], reversed);  // a shuffle gives this order once in 10! draws
  std::vector<std::string> sixth = s.option_order[3];
  std::sort(sixth.begin(), sixth.end());
  std::sort(q5_active.begin(), q5_active.end());
  EXPECT_EQ(sixth, q5_active);
}

// Notes of more than 100000 characters are not read; a budget met exactly keeps the notes.
TEST_F(ResumeTest, NotesOverTheLimitAreLeftOut) {
  json::object p = payload_with(2);
  json::array answers;
  json::object first;
  first["annotations"] = std::string(100'001, 'n');
  first["scratch"] = "s";
  answers.emplace_back(std::move(first));
  json::object second;
  second["annotations"] = std::string(59'999, 'n');  // 2 + 2 x 59999 = 120000
  answers.emplace_back(std::move(second));
  p["answers"] = std::move(answers);
  put_row(p);
  Session s = resumed_session();
  ASSERT_TRUE(s.portable && s.portable->is_object());
  const json::array& items = s.portable->get_object().at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(json::write_json(items[0]), R"({"struck":[],"annotations":null,"scratch":"s"})");
  EXPECT_EQ(items[1].as_object().at("annotations").as_string().size(), 59'999u);
}

// A store failure is a failure, never "not found".
TEST_F(ResumeTest, AStoreFailureAnswersFailed) {
  put_row(payload_with(2));
  sql("CREATE TRIGGER no_sessions BEFORE INSERT ON quiz_sessions BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_EQ(outcome(), "failed");
}

TEST_F(ResumeTest, ResumesOnceAndTakesTheRowOver) {
  json::object p;
  json::array qs, as;
  qs.emplace_back(question(0, {3, 2, 1, 0}));  // a permutation: kept
  as.emplace_back(answer({0, 1}, 0));          // two picks on a single answer: unanswered
  qs.emplace_back(question(1, {0, 1, 2, 9}));  // names an option that is not there: shuffled
  as.emplace_back(answer({2}, 1));
  qs.emplace_back(question(2));
  json::object late = answer({0}, 2);
  late["answeredAt"] = kNow + 99'000;  // clamped to now
  as.emplace_back(late);
  p["questions"] = std::move(qs);
  p["answers"] = std::move(as);
  p["startedAt"] = kRemote - 60'000;
  p["currentIndex"] = 1;
  p["flagged"] = json::array{json::value(question_id(qnum(0, 2)))};
  p["kicker"] = "Random practice";
  p["title"] = "Subject 0";
  p["subtitle"] = "3 questions";
  p["subtopicId"] = uid(2, 6050);
  put_row(p);

  auto first = resume();
  Q2_ASSERT_OK(first);
  ASSERT_TRUE(std::holds_alternative<Resumed>(*first));
  const std::string id = std::get<Resumed>(*first).id;
  auto loaded = load_quiz_session(db(), id);
  Q2_ASSERT_OK(loaded);
  ASSERT_TRUE(*loaded);
  const Session& s = **loaded;
  EXPECT_EQ(s.portable_id, std::string("phone-1"));
  EXPECT_EQ(s.scope_id, subject_of(0));
  EXPECT_EQ(s.reveal, "each");
  EXPECT_EQ(s.started_at, kRemote - 60'000);
  EXPECT_EQ(s.content_version, 3);
  EXPECT_EQ(s.current_index, 1);
  EXPECT_EQ(s.flagged, std::vector<std::int64_t>{2});
  ASSERT_EQ(s.question_ids.size(), 3u);
  const int q0 = qnum(0, 0), q1 = qnum(0, 1);
  EXPECT_EQ(s.option_order[0], (std::vector<std::string>{option_id(q0, 3), option_id(q0, 2),
                                                          option_id(q0, 1), option_id(q0, 0)}));
  std::vector<std::string> shuffled_order = s.option_order[1];
  std::sort(shuffled_order.begin(), shuffled_order.end());
  EXPECT_EQ(shuffled_order, (std::vector<std::string>{option_id(q1, 0), option_id(q1, 1),
                                                       option_id(q1, 2), option_id(q1, 3)}));
  EXPECT_FALSE(s.answers[0].picks);
  EXPECT_FALSE(s.answers[0].answered_at);
  ASSERT_TRUE(s.answers[1].picks);
  EXPECT_EQ(s.answers[1].answered_at, kRemote - 5000);
  EXPECT_EQ(s.answers[1].time_ms, 4000);
  EXPECT_FALSE(s.answers[1].revealed);
  EXPECT_EQ(s.answers[2].answered_at, kNow);
  EXPECT_EQ(s.projected_at, 1718000000000);  // max(floor(remote) + 1 s, floor(now))
  ASSERT_TRUE(s.portable && s.portable->is_object());
  const json::object& card = s.portable->get_object();
  EXPECT_EQ(card.at("kicker"), "Random practice");
  EXPECT_EQ(card.at("title"), "Subject 0");
  EXPECT_EQ(card.at("subtitle"), "3 questions");
  EXPECT_EQ(card.at("subtopicId"), json::value(uid(2, 6050)));

  auto mirror = row("inProgressSession", "phone-1");
  ASSERT_TRUE(mirror);
  EXPECT_EQ((*mirror)["claimDeviceId"], json::value(*lane()));
  EXPECT_EQ((*mirror)["origin"], "phone");
  EXPECT_EQ((*mirror)["updatedAt"], 1718000000000);
  EXPECT_TRUE((*mirror)["deletedAt"].is_null());

  // Again: the same local session, nothing written.
  const std::int64_t changes = count("SELECT total_changes()");
  auto second = resume();
  Q2_ASSERT_OK(second);
  ASSERT_TRUE(std::holds_alternative<Resumed>(*second));
  EXPECT_EQ(std::get<Resumed>(*second).id, id);
  EXPECT_EQ(count("SELECT total_changes()"), changes);
}

TEST_F(ResumeTest, AnActiveSessionInTheWayIsReplacedOnlyWhenAsked) {
  Session mine = make_session("mine", 3, 1, kNow - 1000);
  Q2_ASSERT_OK(publish_in_progress_session(db(), mine, kNow - 1000));
  save(mine, kNow - 1000);
  put_row(payload_with(2));
  EXPECT_EQ(outcome(), "active:mine");
  EXPECT_EQ(count("SELECT count(*) FROM quiz_sessions"), 1);

  auto replaced = resume("phone-1", true);
  Q2_ASSERT_OK(replaced);
  ASSERT_TRUE(std::holds_alternative<Resumed>(*replaced));
  auto old = load_quiz_session(db(), "mine");
  Q2_ASSERT_OK(old);
  EXPECT_EQ((*old)->status, "abandoned");
  EXPECT_FALSE((*old)->moved_away);
  EXPECT_FALSE((*row("inProgressSession", "mine"))["deletedAt"].is_null());  // its own row retired
}

TEST_F(ResumeTest, TheDesktopsOwnQuizComesBackUnderANewId) {
  Session mine = make_session("phone-1", 3, 1, kNow - 100'000);
  Q2_ASSERT_OK(publish_in_progress_session(db(), mine, kNow - 100'000));
  save(mine, kNow - 100'000);
  // The phone took it over later and answered one more question.
  json::object p = payload_with(3);
  put_row(p);
  auto r = resume();
  Q2_ASSERT_OK(r);
  ASSERT_TRUE(std::holds_alternative<Resumed>(*r));
  const std::string id = std::get<Resumed>(*r).id;
  EXPECT_NE(id, "phone-1");
  auto old = load_quiz_session(db(), "phone-1");
  Q2_ASSERT_OK(old);
  EXPECT_EQ((*old)->status, "abandoned");
  auto mirror = row("inProgressSession", "phone-1");
  ASSERT_TRUE(mirror);
  EXPECT_TRUE((*mirror)["deletedAt"].is_null());  // rewritten, never retired
  EXPECT_EQ((*mirror)["claimDeviceId"], json::value(*lane()));
  auto resumed = load_quiz_session(db(), id);
  Q2_ASSERT_OK(resumed);
  EXPECT_EQ((*resumed)->portable_id, std::string("phone-1"));
}

// The phone went on under a copy of this device's row, this lane's claim and all: the older local
// copy is replaced, and the row it shares with the resumed quiz is rewritten, never retired.
TEST_F(ResumeTest, AnOlderCopyUnderThisLanesClaimKeepsItsRowLive) {
  Session mine = make_session("phone-1", 3, 1, kNow - 100'000);
  Q2_ASSERT_OK(publish_in_progress_session(db(), mine, kNow - 100'000));
  save(mine, kNow - 100'000);
  put_row(payload_with(3), "random", "", R"({"claimDeviceId": ")" + *lane() + R"("})");
  ASSERT_EQ(outcome(), "resumed");
  auto old = load_quiz_session(db(), "phone-1");
  Q2_ASSERT_OK(old);
  EXPECT_EQ((*old)->status, "abandoned");
  auto mirror = row("inProgressSession", "phone-1");
  ASSERT_TRUE(mirror);
  EXPECT_TRUE((*mirror)["deletedAt"].is_null());
  EXPECT_EQ((*mirror)["updatedAt"], 1718000000000);  // max(floor(remote) + 1 s, floor(now))
}

// The phone's clock runs ahead of this one: the rewritten row is still stamped after the phone's,
// so the takeover wins the merge there.
TEST_F(ResumeTest, ARowStampedAheadOfThisClockIsStillOvertaken) {
  put_row(payload_with(2), "random", "", R"({"updatedAt": 1718000005500})");
  Session s = resumed_session();
  EXPECT_EQ(s.projected_at, 1718000006000);  // floor(remote) + 1 s, later than floor(now)
  auto mirror = row("inProgressSession", "phone-1");
  ASSERT_TRUE(mirror);
  EXPECT_EQ((*mirror)["updatedAt"], 1718000006000);
}

TEST_F(ResumeTest, TimersRevealAndStartFollowTheModeAndPayload) {
  struct Case {
    std::string mode;
    std::string payload;  // extra payload members
    std::optional<std::int64_t> timer;
    std::optional<std::int64_t> deadline;
    std::string reveal;
    std::int64_t started;
    std::string card_mode;  // the card's timer, as it travels on
    std::int64_t card_seconds;
  } cases[] = {
      {"mock", R"({"timerSeconds": 30, "instantFeedback": true})", 60, kNow + 60'000, "end", kNow, "total", 60},
      {"mock", R"({})", 3600, kNow + 3'600'000, "end", kNow, "total", 3600},
      {"mock", R"({"timerSeconds": 0})", 3600, kNow + 3'600'000, "end", kNow, "total", 3600},
      {"mock", R"({"timerSeconds": 30000, "remainingSeconds": 30000})", 21'600, kNow + 21'600'000, "end", kNow,
       "total", 21'600},  // both read as at most six hours
      {"mock", R"({"timerSeconds": 600, "remainingSeconds": 0})", 600, kNow, "end", kNow, "total", 600},
      {"mock", R"({"timerSeconds": 600, "remainingSeconds": 900})", 600, kNow + 600'000, "end", kNow, "total", 600},
      {"random", R"({"timerMode": "total", "timerSeconds": 900, "remainingSeconds": 120})", 900,
       kNow + 120'000, "each", kNow, "total", 900},
      {"random", R"({"timerMode": "perQuestion", "timerSeconds": 45, "startedAt": 1717990000000})",
       std::nullopt, std::nullopt, "each", 1717990000000, "perQuestion", 45},
      {"practice", R"({"startedAt": 1918000000000, "instantFeedback": false, "timerSeconds": 90})", std::nullopt,
       std::nullopt, "end", kNow, "off", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.payload);
    json::object p = payload_with(2);
    for (auto& m : parse_object(c.payload)) p[m.key()] = m.value();
    sql("DELETE FROM quiz_sessions");
    put_row(p, c.mode, c.mode == "practice" ? topic_of(0) : "");
    Session s = resumed_session();
    EXPECT_EQ(s.timer_seconds, c.timer);
    EXPECT_EQ(s.deadline_at, c.deadline);
    EXPECT_EQ(s.reveal, c.reveal);
    EXPECT_EQ(s.started_at, c.started);
    ASSERT_TRUE(s.portable && s.portable->is_object());
    EXPECT_EQ(s.portable->get_object().at("timerMode"), json::value(c.card_mode));
    EXPECT_EQ(s.portable->get_object().at("timerSeconds"), c.card_seconds);
    if (c.mode == "practice") {
      EXPECT_EQ(s.topic_id, topic_of(0));
      EXPECT_EQ(s.subject_id, subject_of(0));
      EXPECT_EQ(s.scope_id, topic_of(0));
    }
    ++n;
  }
  EXPECT_EQ(n, 9);

  // A per-question timer travels on in the session's card, also on a mock (which is timed too).
  json::object p = payload_with(2);
  p["timerMode"] = "perQuestion";
  p["timerSeconds"] = 45;
  sql("DELETE FROM quiz_sessions");
  put_row(p, "mock");
  Session mock = resumed_session();
  EXPECT_EQ(mock.timer_seconds, 60);
  ASSERT_TRUE(mock.portable && mock.portable->is_object());
  EXPECT_EQ(mock.portable->get_object().at("timerMode"), "perQuestion");
  EXPECT_EQ(mock.portable->get_object().at("timerSeconds"), 45);
}

TEST_F(ResumeTest, CurrentIndexLandsOnAKeptQuestion) {
  // The payload's currentIndex (absent when none) and the kept question it lands on; one that is
  // missing or no number is the first question.
  const std::pair<std::optional<json::value>, std::int64_t> cases[] = {
      {json::value(0), 0}, {json::value(1), 1}, {json::value(2), 1}, {json::value(9), 0},
      {std::nullopt, 0},   {json::value("1"), 0}};
  for (const auto& [payload_index, expected] : cases) {
    const std::string label = payload_index ? json::write_json(*payload_index) : "absent";
    json::object p = payload_with(3);
    p["questions"].get_array()[1].get_object()["id"] = uid(7, 5);  // not in the content: dropped
    if (payload_index) p["currentIndex"] = *payload_index;
    sql("DELETE FROM quiz_sessions");
    put_row(p);
    Session s = resumed_session();
    ASSERT_EQ(s.question_ids.size(), 2u);
    EXPECT_EQ(s.current_index, expected) << label;
  }
}

TEST_F(ResumeTest, NotesStayWithinTheTextBudget) {
  json::object p = payload_with(3);
  json::array answers;
  for (std::size_t len : {40'000u, 40'000u, 10u}) {
    json::object a;
    a["annotations"] = std::string(len, 'n');
    a["struck"] = json::array{json::value(option_id(qnum(0, 0), 1)), json::value("unknown")};
    answers.emplace_back(std::move(a));
  }
  p["answers"] = std::move(answers);
  put_row(p);
  Session s = resumed_session();
  ASSERT_TRUE(s.portable && s.portable->is_object());
  const json::array& items = s.portable->get_object().at("items").as_array();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].as_object().at("annotations").as_string().size(), 40'000u);
  EXPECT_EQ(json::write_json(items[0].as_object().at("struck")),
            "[\"" + option_id(qnum(0, 0), 1) + "\"]");
  EXPECT_TRUE(items[1].is_null());  // 160000 would pass the budget; no struck option of its own
  EXPECT_EQ(items[2].as_object().at("annotations"), json::value(std::string(10, 'n')));
}

}  // namespace
}  // namespace vexa::quiz
