// The settings routes through the route table on a real store: the body rules, the reset's
// re-authentication check (the account's own), and the reset abandoning running quizzes.
#include "vexa/routes/testing/route_harness.h"

#include "vexa/quiz/session.h"
#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/store/row_store.h"
#include "vexa/store/store.h"

namespace vexa::routes {
namespace {

class SettingsRoutes : public testing::RouteHarness {};

TEST_F(SettingsRoutes, RequestBodies) {
  for (const char* body : {"[]", R"({"fields": []})", R"({"reset_progress": false})",
                           R"({"reset_progress": 1})", "{}", R"({"fields": {}})"}) {
    EXPECT_EQ(route_text("/api/vexa/settings", body), R"({"status":400,"body":{"error":"invalid_body"}})") << body;
  }
  EXPECT_EQ(route_text("/api/vexa/settings", R"({"fields": {"theme": "blue"}, "reset_progress": true})"),
            R"({"status":400,"body":{"error":"invalid_field","reason":"theme"}})");
  EXPECT_EQ(route("/api/vexa/settings", R"({"fields": {"dailyGoal": 5.5}})").status, 400);
  // Both ends of each range are taken as they are.
  for (const char* fields : {R"({"dailyGoal": 1, "textScale": 0.85})", R"({"dailyGoal": 1000, "textScale": 1.4})"}) {
    EXPECT_EQ(route_text("/api/vexa/settings", std::string(R"({"fields": )") + fields + "}"),
              R"({"status":200,"body":{"ok":true}})")
        << fields;
  }
  EXPECT_EQ(route_text("local/settings"), R"({"status":200,"body":{"settings":{"dailyGoal":1000,"textScale":1.4}}})");
}

// One re-authentication rule for every route (the account's): at most 600,000 ms in the past and
// at most 60,000 ms in the future (a clock set back a little).
TEST_F(SettingsRoutes, ResetNeedsARecentAuthentication) {
  const std::pair<std::int64_t, int> cases[] = {
      {-600'000, 200}, {-600'001, 403}, {60'000, 200}, {60'001, 403}};
  for (const auto& [offset, status] : cases) {
    signed_in_at(now_ + offset);
    EXPECT_EQ(route("/api/vexa/settings", R"({"reset_progress": true})").status, status) << offset;
  }
}

TEST_F(SettingsRoutes, ResetIsRefusedWithoutARecentSignInAndStopsRunningQuizzes) {
  signed_in_at(now_ - 601'000);
  EXPECT_EQ(route_text("/api/vexa/settings", R"({"reset_progress": true})"),
            R"({"status":403,"body":{"error":"reauth_required"}})");
  EXPECT_FALSE(row("userSettings", "1"));
  // A settings change alone needs no authentication.
  EXPECT_EQ(route("/api/vexa/settings", R"({"fields": {"dailyGoal": 5}})").status, 200);

  quiz::Session running;
  running.id = "running";
  running.exam_id = "exam-1";
  running.mode = "random";
  running.scope_id = "s";
  running.reveal = "each";
  running.status = "active";
  ASSERT_TRUE(job([&](store::Connection& c) { return quiz::save_session(c, running, 1); }));
  signed_in_at(now_ - 60'000);
  EXPECT_EQ(route_text("/api/vexa/settings", R"({"reset_progress": true, "fields": {"theme": "dark"}})"),
            R"({"status":200,"body":{"ok":true}})");
  auto after = job([](store::Connection& c) { return quiz::load_quiz_session(c, "running"); });
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->status, "abandoned");
  EXPECT_EQ(row("userSettings", "1")->at("row").at("progressResetAt"), 1'718'000'000'000);
}

TEST_F(SettingsRoutes, FirstRunSetupAndActiveExam) {
  EXPECT_EQ(route_text("local/first-run"), R"({"status":200,"body":{"done":false}})");
  EXPECT_EQ(route_text("local/setup-done"), R"({"status":200,"body":{"ok":true}})");
  EXPECT_EQ(route_text("local/first-run"), R"({"status":200,"body":{"done":true}})");
  EXPECT_EQ(route_text("local/active-exam", R"({"exam": "exam-TEST"})"), R"({"status":404,"body":{"error":"not_found"}})");
  EXPECT_EQ(route_text("local/active-exam", "{}"), R"({"status":400,"body":{"error":"invalid_body"}})");
  import();
  EXPECT_EQ(route_text("local/active-exam", R"({"exam": "exam-TEST"})"), R"({"status":200,"body":{"ok":true}})");
  EXPECT_EQ(route_text("local/settings"), R"({"status":200,"body":{"settings":{"activeExamCode":"TEST"}}})");

  // The first download takes the exam the synced settings chose on another device, when it is
  // installed here.
  vexa::testing::BundleSpec other;
  other.code = "UU";
  other.exam_id = "exam-UU";
  other.content_ids = vexa::testing::ContentIds::Uuid;
  import(other);
  auto active_exam = [this] {
    auto id = job([](store::Connection& c) { return store::get_device_setting(c, "activeExamId"); });
    return id && *id ? **id : std::string("<none>");
  };
  put("userSettings", "1", R"({"row": {"activeExamCode": "NOPE"}, "versions": []})");
  EXPECT_EQ(route_text("local/first-run-done"), R"({"status":200,"body":{"ok":true}})");
  EXPECT_EQ(active_exam(), "exam-TEST");
  put("userSettings", "1", R"({"row": {"activeExamCode": "UU"}, "versions": []})");
  EXPECT_EQ(route_text("local/first-run-done"), R"({"status":200,"body":{"ok":true}})");
  EXPECT_EQ(active_exam(), "exam-UU");
}

}  // namespace
}  // namespace vexa::routes
