// The quiz routes through the route table on a real store with a generated exam: bodies, each
// engine outcome's reply, and the guided-quiz branch for ids no local session answers (without a
// backend client the backend is offline).
#include "vexa/routes/testing/route_harness.h"

#include "vexa/base/ids.h"
#include "vexa/quiz/session.h"
#include "vexa/quiz/storage/quiz_sessions.h"

namespace vexa::routes {
namespace {

using testing::parse;

// Drives the quiz routes, and the bookmark and star routes beside them, with JSON bodies, compares
// the reply text or its status, and then reads the store back to see what was or was not written.
// The fixture imports an exam before a test runs; start opens a quiz and gives its id, which
// answer posts to and session loads again. Tests move the shared clock now_ to control stamps and
// deadlines, and write synced rows or run SQL directly to set up states. Order matters: a quiz
// still in progress can stand in the way of another start, so tests finish it, replace it or pick
// another scope.
constexpr std::string_view kOffline = R"({"status":503,"body":{"error":"offline"}})";

class QuizRoutes : public testing::RouteHarness {
 protected:
  // The base set-up runs first and the import second, so a test begins with exam-TEST already
  // installed.
  void SetUp() override {
    RouteHarness::SetUp();
    import();
  }
  // Returns the new quiz's id. A status other than 200 is recorded as a failure and gives an empty
  // string. The body must open a new quiz: a 200 that reports a quiz already in progress carries
  // activeId and has no id to read here.
  std::string start(std::string_view body) {
    RouteReply reply = route("/api/vexa/quiz/start", body);
    EXPECT_EQ(reply.status, 200) << body;
    return reply.status == 200 ? std::string(reply.body.at("id").as_string()) : std::string();
  }
  // Loads the stored quiz as the engine sees it, not as a route shows it. The result has two
  // layers, one for the job and one for the row, and both must be filled. Otherwise the failure is
  // recorded and a default session comes back, so callers can read fields without dereferencing an
  // empty value.
  quiz::Session session(const std::string& id) {
    auto s = job([&](store::Connection& c) { return quiz::load_quiz_session(c, id); });
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : quiz::Session{};
  }
  // Builds the answer body by joining text: rest holds raw JSON members without a leading comma,
  // so "flagged":true at index 0 gives {"id":"…","index":0,"flagged":true}, and an empty rest
  // leaves just id and index. Nothing is escaped, so the id must not contain quotes.
  std::string answer(const std::string& id, std::size_t index, std::string_view rest) {
    return route_text("/api/vexa/quiz/answer", R"({"id":")" + id + R"(","index":)" + std::to_string(index) +
                                                   (rest.empty() ? "" : ",") + std::string(rest) + "}");
  }
};

TEST_F(QuizRoutes, StartAnswerAndBookmark) {
  // The malformed exam id is refused as a field, with 400. A well-formed id of an exam that does
  // not exist gets 404 instead, as EachStartAndAnswerOutcomeHasItsReply shows.
  EXPECT_EQ(route_text("/api/vexa/quiz/start",
                       R"({"mode":"practice","examId":"x'; DROP TABLE questions;--","topicId":"t0","length":2})"),
            R"({"status":400,"body":{"error":"invalid_field","reason":"examId"}})");
  const std::string id = start(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":2})");
  EXPECT_TRUE(base::is_uuid_text(id));
  // A flag without submit is a valid answer call, but the reply has a null item.
  EXPECT_EQ(answer(id, 0, R"("flagged":true)"), R"({"status":200,"body":{"item":null}})");
  EXPECT_EQ(answer("unknown", 0, ""), kOffline);  // no local session: the guided quiz
  // The space makes the id malformed, so the reply is 400; the well-formed "unknown" above passes
  // that check and goes on to the guided quiz.
  EXPECT_EQ(route_text("/api/vexa/quiz/answer", R"({"id":"a b","index":0})"),
            R"({"status":400,"body":{"error":"invalid_field","reason":"id"}})");

  EXPECT_EQ(route_text("/api/vexa/bookmark", R"({"questionId":"q1","on":true})"), R"({"status":200,"body":{"ok":true}})");
  EXPECT_EQ(route("/api/vexa/bookmark", R"({"questionId":"q-x","on":true})").status, 404);
  // on has no default: leaving it out is an error and is not read as false.
  EXPECT_EQ(route_text("/api/vexa/bookmark", R"({"questionId":"q1"})"),
            R"({"status":400,"body":{"error":"invalid_field","reason":"on"}})");

  constexpr std::string_view kOk = R"({"status":200,"body":{"ok":true}})";
  constexpr std::string_view kNotFound = R"({"status":404,"body":{"error":"not_found"}})";
  // An inactive question takes no bookmark, and nothing is written for it.
  ASSERT_TRUE(job([](store::Connection& c) { return c.exec("UPDATE questions SET is_active = 0 WHERE id = 'q2'"); }));
  EXPECT_EQ(route_text("/api/vexa/bookmark", R"({"questionId":"q2","on":true})"), kNotFound);
  // row gives an empty result when there is no such row, which is what proves the refused bookmark
  // left nothing behind.
  EXPECT_FALSE(row("bookmarks", "q2"));

  // A star takes only a finished session (finished the JSON true) of an installed exam; the
  // others answer not found and keep their rows as they were.
  const char* const kSessions[][2] = {
      {"s-done", R"("examId":"exam-TEST","finished":true)"},
      {"s-open", R"("examId":"exam-TEST","finished":false)"},
      {"s-unsaid", R"("examId":"exam-TEST")"},
      {"s-text", R"("examId":"exam-TEST","finished":"true")"},
      {"s-gone", R"("examId":"exam-GONE","finished":true)"},
      {"s-no-exam", R"("finished":true)"},
  };
  // The rows are stamped 1717000000000, earlier than the test clock, so a later write by the route
  // shows as a changed updatedAt.
  for (const auto& [id, members] : kSessions) {
    put("sessions", id, R"({"id":")" + std::string(id) + R"(",)" + members + R"(,"updatedAt":1717000000000})");
  }
  // on is passed as JSON text, so "true" goes into the body as the boolean and not as a string.
  auto star = [&](std::string_view id, std::string_view on) {
    return route_text("/api/vexa/session-star", R"({"id":")" + std::string(id) + R"(","on":)" + std::string(on) + "}");
  };
  EXPECT_EQ(star("s-done", "true"), kOk);
  EXPECT_EQ(row("sessions", "s-done")->at("starred"), json::value(true));
  // Starred already: answered as done, nothing written (the stamp stays where the first star put it).
  const json::value starred_at = row("sessions", "s-done")->at("updatedAt");
  // The first star moved the stamp from the 1717000000000 put above to 1718000000000.
  EXPECT_EQ(starred_at, json::value(1'718'000'000'000));
  // With the clock five seconds on, a second write would leave 1718000005000. The unchanged stamp
  // therefore proves that no write took place. The clock is set back afterwards.
  now_ += 5'000;
  EXPECT_EQ(star("s-done", "true"), kOk);
  EXPECT_EQ(row("sessions", "s-done")->at("updatedAt"), starred_at);
  now_ -= 5'000;
  for (const char* id : {"s-open", "s-unsaid", "s-text", "s-gone", "s-no-exam", "s-none"}) {
    EXPECT_EQ(star(id, "true"), kNotFound) << id;
    // s-none was never put, so it has no row to inspect; the other five must still have no starred
    // member after the refusal.
    if (auto stored = row("sessions", id)) {
      EXPECT_FALSE(stored->as_object().contains("starred")) << id;
    }
  }
  // s-done exists and is finished, so the refusal can only be about on: missing, null and the
  // number 0 all fail, since it must be a JSON boolean.
  for (const char* body : {R"({"id":"s-done"})", R"({"id":"s-done","on":null})", R"({"id":"s-done","on":0})"}) {
    EXPECT_EQ(route_text("/api/vexa/session-star", body),
              R"({"status":400,"body":{"error":"invalid_field","reason":"on"}})")
        << body;
  }

  // Once the exam is no longer installed, neither its questions nor its sessions can be marked,
  // while another exam still is.
  ASSERT_TRUE(job([](store::Connection& c) {
    // Setting the imported version of TEST to 0 makes the exam count as not installed while its
    // questions and rows stay in the store. TWO is imported at version 1 and remains installed.
    return c.exec("INSERT INTO exams (id, code, name) VALUES ('exam-TWO', 'TWO', 'Two');"
                  "INSERT INTO bundles_imported (exam_code, version) VALUES ('TWO', 1);"
                  "UPDATE bundles_imported SET version = 0 WHERE exam_code = 'TEST'");
  }));
  // Taking a mark away is refused as well as setting one. The null deletedAt shows that the
  // bookmark from the start of the test is still in force, and the star below likewise stays true.
  EXPECT_EQ(route_text("/api/vexa/bookmark", R"({"questionId":"q1","on":false})"), kNotFound);
  EXPECT_TRUE(row("bookmarks", "q1")->at("deletedAt").is_null());
  EXPECT_EQ(star("s-done", "false"), kNotFound);
  EXPECT_EQ(row("sessions", "s-done")->at("starred"), json::value(true));
}

// "Start new" over a quiz in progress: the new one starts and the old one is abandoned.
TEST_F(QuizRoutes, AStartWithReplaceAbandonsTheQuizInProgress) {
  const std::string first = start(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":2})");
  // Same mode, exam, topic and length as the first start, so replace is the one difference that
  // lets it through.
  const std::string second = start(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":2,"replace":true})");
  EXPECT_NE(second, first);
  EXPECT_EQ(session(first).status, "abandoned");
  EXPECT_EQ(session(second).status, "active");
}

TEST_F(QuizRoutes, EachStartAndAnswerOutcomeHasItsReply) {
  const std::string body = R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":4})";
  const std::string first = start(body);
  // Without replace, the same body again is no error: it answers 200 with the running quiz under
  // activeId, and no new quiz is made.
  EXPECT_EQ(route_text("/api/vexa/quiz/start", body), R"({"status":200,"body":{"activeId":")" + first + R"("}})");
  // No question has been answered yet, so the pool of wrong ones is empty.
  EXPECT_EQ(route_text("/api/vexa/quiz/start", R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","pool":"wrong","length":3})"),
            R"({"status":409,"body":{"error":"empty_pool"}})");
  EXPECT_EQ(route("/api/vexa/quiz/start", R"({"mode":"practice","examId":"exam-NONE","topicId":"t0","length":3})").status, 404);

  // The position of q9 is looked up because the answer route takes an index into the session's own
  // question order. If q9 were not in the session, single would stay 0 and the picks below would
  // name options of a different question.
  quiz::Session s = session(first);
  std::size_t single = 0;
  for (std::size_t i = 0; i < s.question_ids.size(); ++i) {
    if (s.question_ids[i] == "q9") single = i;
  }
  // Two picks are refused for q9, while q9-o0 alone is accepted in the next call.
  EXPECT_EQ(answer(first, single, R"("picks":["q9-o0","q9-o1"])"),
            R"({"status":400,"body":{"error":"invalid_field","reason":"picks"}})");
  // This must succeed before going on, because submitting is what locks the question for the two
  // checks that follow.
  ASSERT_EQ(route("/api/vexa/quiz/answer", R"({"id":")" + first + R"(","index":)" + std::to_string(single) +
                                               R"(,"picks":["q9-o0"],"submit":true})").status, 200);
  EXPECT_EQ(answer(first, single, R"("picks":["q9-o1"])"), R"({"status":409,"body":{"error":"locked"}})");
  // Clearing the picks counts as a change too, so an empty list is refused like a different pick.
  EXPECT_EQ(answer(first, single, R"("picks":[])"), R"({"status":409,"body":{"error":"locked"}})");

  const std::string mock = start(R"({"mode":"mock","examId":"exam-TEST","subjectId":"s1","length":4,"durationMin":5})");
  // One millisecond past the stored deadline. The mock has a deadline because it was started with
  // durationMin; the dereference relies on that.
  now_ = *session(mock).deadline_at + 1;
  EXPECT_EQ(answer(mock, 1, R"("picks":["x"])"), R"({"status":409,"body":{"error":"time_up"}})");
}

TEST_F(QuizRoutes, AMovedSessionAnswersMoved) {
  const std::string id = start(R"({"mode":"practice","examId":"exam-TEST","topicId":"t1","length":3})");
  // Starting the quiz also wrote a row for it in inProgressSession, keyed by the same id. The test
  // edits that row to look as if another device had claimed the quiz.
  json::object mirror = row("inProgressSession", id)->get_object();
  mirror["claimDeviceId"] = "phone-lane";
  // The stamp lies years after the test clock's 2024, so this row is newer than anything the quiz
  // has written itself.
  mirror["updatedAt"] = "2030-01-01T00:00:00Z";
  put("inProgressSession", id, json::write_json(mirror));
  // Answering, reading and finishing are all refused with moved, so the quiz cannot be continued
  // here through any of these three.
  EXPECT_EQ(answer(id, 0, R"("flagged":true)"), R"({"status":409,"body":{"error":"moved"}})");
  EXPECT_EQ(route_text("local/quiz", R"({"id":")" + id + R"("})"), R"({"status":409,"body":{"error":"moved"}})");
  EXPECT_EQ(route_text("/api/vexa/quiz/finish", R"({"id":")" + id + R"("})"), R"({"status":409,"body":{"error":"moved"}})");
}

// The clock is read once per request and the finish's date follows the one local-date rule,
// which follows a zone the user changes while the program runs.
TEST_F(QuizRoutes, FinishAbandonAndTheLocalDate) {
  const std::string a = start(R"({"mode":"random","examId":"exam-TEST","subjectId":"s0","length":2})");
  now_ = 1'718'062'200'000;  // 2024-06-10T23:30:00Z
  // At 23:30 UTC the date is still June 10, and finished_at below must equal now_ exactly.
  EXPECT_EQ(route("/api/vexa/quiz/finish", R"({"id":")" + a + R"(","tz":"UTC"})").status, 200);
  EXPECT_EQ(session(a).local_date, std::string("2024-06-10"));
  EXPECT_EQ(session(a).finished_at, now_);

  set_zone("Asia/Manila");  // UTC+8: the same instant is the next day there
  const std::string b = start(R"({"mode":"random","examId":"exam-TEST","subjectId":"s1","length":2})");
  // No tz in this body. Eight hours on from 23:30 is 07:30, so the stored date becomes June 11
  // although now_ has not moved.
  EXPECT_EQ(route("/api/vexa/quiz/finish", R"({"id":")" + b + R"("})").status, 200);
  EXPECT_EQ(session(b).local_date, std::string("2024-06-11"));

  EXPECT_EQ(route_text("/api/vexa/quiz/finish", R"({"id":"guided-7"})"), kOffline);  // not local
  EXPECT_EQ(route_text("/api/vexa/quiz/abandon", R"({"id":")" + a + R"("})"), kOffline);  // not active
  const std::string c = start(R"({"mode":"practice","examId":"exam-TEST","topicId":"t0","length":2})");
  EXPECT_EQ(route_text("/api/vexa/quiz/abandon", R"({"id":")" + c + R"("})"), R"({"status":200,"body":{"ok":true}})");
  EXPECT_EQ(route_text("/api/vexa/quiz/abandon", R"({"id":")" + c + R"("})"), kOffline);  // abandoned already
  // Bodies without a usable id: not an object, id missing, not a string, empty, and 65 characters
  // long. They get 400 and never reach the fallback for ids that are not local.
  for (const std::string& body : {std::string("[]"), std::string("{}"), std::string(R"({"id": 5})"),
                                  std::string(R"({"id": ""})"), R"({"id": ")" + std::string(65, 'a') + "\"}"}) {
    EXPECT_EQ(route_text("/api/vexa/quiz/finish", body), R"({"status":400,"body":{"error":"invalid_field","reason":"id"}})")
        << body;
    EXPECT_EQ(route("/api/vexa/quiz/abandon", body).status, 400) << body;
  }
  // 64 characters is the longest id accepted: it passes the check, matches no local quiz and gets
  // the offline reply.
  EXPECT_EQ(route_text("/api/vexa/quiz/finish", R"({"id": ")" + std::string(64, 'a') + "\"}"), kOffline);
}

// The stored score: passingPercent is the setting's whole number from 1 to 100, else 70, and a
// finish stamped before the start (a clock set back) took no time.
TEST_F(QuizRoutes, FinishedScoreTakesThePassMarkAndTheTime) {
  const std::pair<const char*, std::int64_t> cases[] = {{"1", 1}, {"100", 100}, {"85", 85}, {"0", 70}, {"101", 70},
                                                        {"150", 70}, {"null", 70}};
  for (const auto& [setting, expected] : cases) {
    // The setting is placed in the row as raw JSON, which is how the null case gets in as a real
    // null and not as text.
    put("userSettings", "1", std::string(R"({"row": {"id": 1, "passingPercent": )") + setting + R"(}, "versions": []})");
    // Each pass finishes its quiz before the next one starts, so the same subject can be used
    // again without meeting a quiz in progress.
    const std::string id = start(R"({"mode":"random","examId":"exam-TEST","subjectId":"s0","length":2})");
    now_ += 90'000;
    ASSERT_EQ(route("/api/vexa/quiz/finish", R"({"id":")" + id + R"("})").status, 200) << setting;
    quiz::Session s = session(id);
    // Stops the test here if there is no score, since the next lines dereference it.
    ASSERT_TRUE(s.score) << setting;
    EXPECT_EQ(s.score->passing_percent, expected) << setting;
    EXPECT_EQ(s.score->duration_ms, 90'000) << setting;
    EXPECT_EQ(s.score->answered, 0) << setting;
    EXPECT_EQ(s.score->earned, 0) << setting;
  }
  const std::string id = start(R"({"mode":"random","examId":"exam-TEST","subjectId":"s1","length":2})");
  // The finish now comes 60 seconds before the start. The plain difference would be -60000 ms, and
  // 0 is stored instead.
  now_ -= 60'000;
  ASSERT_EQ(route("/api/vexa/quiz/finish", R"({"id":")" + id + R"("})").status, 200);
  ASSERT_TRUE(session(id).score);
  EXPECT_EQ(session(id).score->duration_ms, 0);
}

// A failed store job is a failure, never "not found" or "not local".
TEST_F(QuizRoutes, StoreFailuresAnswerFailed) {
  // The quiz must be started before the triggers exist, because no_sessions would refuse its
  // insert.
  const std::string id = start(R"({"mode":"random","examId":"exam-TEST","subjectId":"s0","length":2})");
  ASSERT_TRUE(job([](store::Connection& c) {
    return c.exec("CREATE TRIGGER no_saves BEFORE UPDATE ON quiz_sessions BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                  "CREATE TRIGGER no_sessions BEFORE INSERT ON quiz_sessions BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }));
  constexpr std::string_view kFailed = R"({"status":500,"body":{"error":"failed"}})";
  // Finishing updates the quiz's row and runs into no_saves; the start after it inserts a row and
  // runs into no_sessions.
  EXPECT_EQ(route_text("/api/vexa/quiz/finish", R"({"id":")" + id + R"("})"), kFailed);
  EXPECT_EQ(route_text("/api/vexa/quiz/start", R"({"mode":"random","examId":"exam-TEST","subjectId":"s1","length":2})"),
            kFailed);

  // The same for the mutations that answer {"ok": true} or not_found: a store that refuses the
  // write is neither.
  put("sessions", "s-done", R"({"id":"s-done","examId":"exam-TEST","finished":true,"updatedAt":1717000000000})");
  // The s-done row is put before these triggers are made, as they would refuse it. Inserts and
  // updates of rows are both blocked, so a mutation fails whether it adds a row or changes one.
  ASSERT_TRUE(job([](store::Connection& c) {
    return c.exec("CREATE TRIGGER no_rows BEFORE INSERT ON rows BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                  "CREATE TRIGGER no_row_updates BEFORE UPDATE ON rows BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                  "CREATE TRIGGER no_settings BEFORE INSERT ON device_settings BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }));
  // These bodies are well formed and name things that exist, so the refused write is what the
  // reply reports.
  for (const auto& [path, body] : {std::pair{"/api/vexa/bookmark", R"({"questionId":"q1","on":true})"},
                                   std::pair{"/api/vexa/session-star", R"({"id":"s-done","on":true})"},
                                   std::pair{"local/active-exam", R"({"exam":"exam-TEST"})"},
                                   std::pair{"/api/vexa/settings", R"({"fields":{"dailyGoal":5}})"}}) {
    EXPECT_EQ(route_text(path, body), kFailed) << path;
  }
  EXPECT_FALSE(row("bookmarks", "q1"));
}

TEST_F(QuizRoutes, ResumeBodiesAndOutcomes) {
  // The resume route answers invalid_body for any of these and does not name the field. A replace
  // of "yes" or 0 is refused and not converted to a boolean.
  for (const char* body : {"[]", "{}", R"({"sessionId": ""})", R"({"sessionId": 1})",
                           R"({"sessionId": "x", "replace": "yes"})", R"({"sessionId": "x", "replace": 0})",
                           R"({"replace": true})"}) {
    EXPECT_EQ(route_text("/api/vexa/quiz/resume", body), R"({"status":400,"body":{"error":"invalid_body"}})") << body;
  }
  // Colon and dot are allowed in this id: it passes the body check and is then simply not found.
  EXPECT_EQ(route_text("/api/vexa/quiz/resume", R"({"sessionId": "x:y.z"})"), R"({"status":404,"body":{"error":"not_found"}})");
  // The id of the synced row: 1 to 160 bytes.
  EXPECT_EQ(route_text("/api/vexa/quiz/resume", R"({"sessionId": ")" + std::string(161, 'p') + "\"}"),
            R"({"status":400,"body":{"error":"invalid_body"}})");
  EXPECT_EQ(route_text("/api/vexa/quiz/resume", R"({"sessionId": ")" + std::string(160, 'p') + "\"}"),
            R"({"status":404,"body":{"error":"not_found"}})");
  // replace: missing or null is false; a boolean is taken as it is.
  for (const char* body : {R"({"sessionId": "x"})", R"({"sessionId": "x", "replace": null})",
                           R"({"sessionId": "x", "replace": true})"}) {
    EXPECT_EQ(route("/api/vexa/quiz/resume", body).status, 404) << body;
  }
  // payloadJson is a JSON document inside a string, hence the escaped quotes. Its one question is
  // not in exam-TEST, so nothing is left to resume and the reply is empty_pool.
  put("inProgressSession", "phone-1",
      R"({"sessionId":"phone-1","examId":"exam-TEST","mode":"mistakes","scopeId":"__all__","claimDeviceId":"phone-lane",
          "updatedAt":1717000000000,"deletedAt":null,"payloadJson":"{\"questions\":[{\"id\":\"00000000-0000-4000-8000-000000000000\",\"options\":[]}],\"answers\":[]}"})");
  EXPECT_EQ(route_text("/api/vexa/quiz/resume", R"({"sessionId":"phone-1"})"), R"({"status":409,"body":{"error":"empty_pool"}})");
  // More than 200 questions is refused before any of them is looked up.
  std::string questions;
  // 201 questions is one over the limit. They repeat the id that gave empty_pool above, so the
  // too_large reply shows that the count is checked first.
  for (int i = 0; i < 201; ++i) {
    questions += std::string(i ? "," : "") + R"({"id":"00000000-0000-4000-8000-000000000000","options":[]})";
  }
  json::value big = parse(R"({"sessionId":"phone-2","examId":"exam-TEST","mode":"mistakes","scopeId":"__all__",
                              "claimDeviceId":"phone-lane","updatedAt":1717000000000,"deletedAt":null})");
  // Set as a member of the object, so that write_json escapes the inner quotes when the row is
  // written.
  big.as_object()["payloadJson"] = R"({"questions":[)" + questions + R"(],"answers":[]})";
  put("inProgressSession", "phone-2", json::write_json(big));
  EXPECT_EQ(route_text("/api/vexa/quiz/resume", R"({"sessionId":"phone-2"})"), R"({"status":409,"body":{"error":"too_large"}})");

  // A quiz of an exam whose ids are UUIDs resumes under a new id; a second one of the same mode
  // and scope finds it in the way until the body asks to replace it.
  vexa::testing::BundleSpec uuids;
  uuids.code = "UU";
  uuids.exam_id = "exam-UU";
  uuids.content_ids = vexa::testing::ContentIds::Uuid;
  import(uuids);
  // Writes a row that differs from its siblings in the session id alone. Exam, mode and scope are
  // the same, which is why phone-4 collides with the quiz resumed from phone-3. The question id is
  // one that the exam imported above contains.
  auto mistakes_row = [&](const std::string& id) {
    put("inProgressSession", id,
        R"({"sessionId":")" + id + R"(","examId":"exam-UU","mode":"mistakes","scopeId":"__all__",)"
        R"("claimDeviceId":"phone-lane","updatedAt":1717000000000,"deletedAt":null,)"
        R"("payloadJson":"{\"questions\":[{\"id\":\"00000000-0000-4000-8004-000000000000\",\"options\":[]}],\"answers\":[]}"})");
  };
  mistakes_row("phone-3");
  RouteReply first = route("/api/vexa/quiz/resume", R"({"sessionId":"phone-3"})");
  ASSERT_EQ(first.status, 200);
  // A 200 may carry activeId instead of id, so the status alone does not prove that a quiz was
  // resumed.
  ASSERT_TRUE(first.body.as_object().contains("id")) << json::write_json(first.body);
  const std::string first_id(first.body.at("id").as_string());
  mistakes_row("phone-4");
  // An explicit false behaves like a second start: 200 with the id of the quiz in the way, which
  // goes on until the call below replaces it.
  EXPECT_EQ(route_text("/api/vexa/quiz/resume", R"({"sessionId":"phone-4","replace":false})"),
            R"({"status":200,"body":{"activeId":")" + first_id + R"("}})");
  RouteReply replaced = route("/api/vexa/quiz/resume", R"({"sessionId":"phone-4","replace":true})");
  ASSERT_EQ(replaced.status, 200);
  ASSERT_TRUE(replaced.body.as_object().contains("id")) << json::write_json(replaced.body);
  EXPECT_NE(replaced.body.at("id").as_string(), first_id);
  EXPECT_EQ(session(first_id).status, "abandoned");
}

}  // namespace
}  // namespace vexa::routes
