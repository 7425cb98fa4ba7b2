// Study settings: validation, field versions, the progress reset and the active exam.
#include "vexa/quiz/testing/finish_fixture.h"

#include "vexa/progress/settings.h"

namespace vexa::progress {
namespace {

using namespace quiz::testing;

std::string parsed(std::string_view fields) {
  auto r = parse_settings_fields(parse(fields));
  if (!r) return "fail:" + r.error().value_or("<none>");
  return json::write_json(*r);
}

TEST(SettingsParseTest, NormalisesValidSettings) {
  EXPECT_EQ(parsed(R"({"theme": "system", "textScale": 1.234})"), R"({"theme":"system","textScale":1.23})");
  EXPECT_EQ(parsed(R"({"textScale": 1.125})"), R"({"textScale":1.13})");
  EXPECT_EQ(parsed(R"({"textScale": 1})"), R"({"textScale":1.0})");
  EXPECT_EQ(parsed(R"({"dailyGoal": 12.0, "flashcardDirection": "mixed"})"),
            R"({"dailyGoal":12,"flashcardDirection":"mixed"})");
  EXPECT_EQ(parsed(R"({"targetExamDate": "2024-02-29"})"), R"({"targetExamDate":"2024-02-29"})");
  EXPECT_EQ(parsed(R"({"targetExamDate": null, "displayNameOverride": null})"),
            R"({"targetExamDate":null,"displayNameOverride":null})");
  EXPECT_EQ(parsed(R"({"displayNameOverride": "  Ana Reyes  "})"), R"({"displayNameOverride":"Ana Reyes"})");
  EXPECT_EQ(parsed(R"({"displayNameOverride": ")" + std::string(32, 'a') + "\"}"),
            R"({"displayNameOverride":")" + std::string(32, 'a') + "\"}");
}

TEST(SettingsParseTest, NamesTheFirstInvalidMember) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"textScale": 1.41})", "textScale"},
      {R"({"textScale": 0.84})", "textScale"},
      {R"({"dailyGoal": 0})", "dailyGoal"},
      {R"({"dailyGoal": 1001})", "dailyGoal"},
      {R"({"dailyGoal": 12.5})", "dailyGoal"},
      {R"({"dailyGoal": "12"})", "dailyGoal"},
      {R"({"targetExamDate": "2024-02-30"})", "targetExamDate"},
      {R"({"targetExamDate": "2023-02-29"})", "targetExamDate"},
      {R"({"targetExamDate": "2024-04-31"})", "targetExamDate"},
      {R"({"targetExamDate": "2024-13-01"})", "targetExamDate"},
      {R"({"targetExamDate": "2024-00-10"})", "targetExamDate"},
      {R"({"targetExamDate": "2024-1-05"})", "targetExamDate"},
      {R"({"displayNameOverride": ")" + std::string(33, 'a') + "\"}", "displayNameOverride"},
      {R"({"displayNameOverride": " )" + std::string(32, 'a') + " \"}", "displayNameOverride"},
      {R"({"displayNameOverride": "   "})", "displayNameOverride"},
      {R"({"displayNameOverride": "a\nb"})", "displayNameOverride"},
      {R"({"displayNameOverride": "a\u007fb"})", "displayNameOverride"},
      {R"({"theme": "System"})", "theme"},
      {R"({"theme": "dark", "passingPercent": 80})", "passingPercent"},
      {R"({"playNameOverride": "x", "theme": 1})", "playNameOverride"},
  };
  for (const auto& [fields, reason] : cases) EXPECT_EQ(parsed(fields), "fail:" + reason) << fields;
  EXPECT_EQ(parsed("[]"), "fail:<none>");
}

TEST(SettingsParseTest, RequestBodies) {
  for (const char* body : {"[]", R"({"fields": []})", R"({"reset_progress": false})",
                           R"({"reset_progress": 1})", "{}", R"({"fields": {}})"}) {
    auto r = parse_settings_request(parse(body));
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(json::write_json(r.error().body), R"({"error":"invalid_body"})") << body;
  }
  auto bad = parse_settings_request(parse(R"({"fields": {"theme": "blue"}, "reset_progress": true})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(json::write_json(bad.error().body), R"({"error":"invalid_field","reason":"theme"})");
  auto reset = parse_settings_request(parse(R"({"reset_progress": true})"));
  ASSERT_TRUE(reset);
  EXPECT_TRUE(reset->reset);
}

TEST(SettingsParseTest, ResetNeedsARecentAuthentication) {
  const std::int64_t now = 10'000'000;
  EXPECT_TRUE(recently_authenticated([] { return std::optional<std::int64_t>(10'000'000 - 600'000); }, now));
  EXPECT_FALSE(recently_authenticated([] { return std::optional<std::int64_t>(10'000'000 - 600'001); }, now));
  EXPECT_FALSE(recently_authenticated([] { return std::optional<std::int64_t>(); }, now));
  EXPECT_FALSE(recently_authenticated([] { return std::optional<std::int64_t>(10'000'001); }, now));
  EXPECT_FALSE(recently_authenticated(nullptr, now));
}

class SettingsStoreTest : public FinishStore {
 protected:
  json::object data() {
    auto r = row("userSettings", "1");
    return r ? *r : json::object{};
  }
};

TEST_F(SettingsStoreTest, FieldVersionsMoveForwardAndOtherMembersStay) {
  put("userSettings", "1",
      R"({"row": {"id": 1, "theme": "dark", "passingPercent": 80},
          "versions": [{"fieldName": "theme", "updatedAt": 1718000099999}]})");
  Q2_ASSERT_OK(save_settings(db(), parse_object(R"({"dailyGoal": 25})"), false, 1718000000700));
  Q2_ASSERT_OK(save_settings(db(), parse_object(R"({"dailyGoal": 30})"), false, 1718000000900));
  EXPECT_EQ(json::write_json(data()),
            R"({"row":{"id":1,"theme":"dark","passingPercent":80,"dailyGoal":30},)"
            R"("versions":[{"fieldName":"dailyGoal","updatedAt":1718000001000},)"
            R"({"fieldName":"theme","updatedAt":1718000099999}]})");
  // A stored version ahead of this clock is still passed.
  Q2_ASSERT_OK(save_settings(db(), parse_object(R"({"theme": "light"})"), false, 1718000000900));
  EXPECT_EQ(data()["row"].get_object()["theme"], "light");
  EXPECT_EQ(json::write_json(data()["versions"]),
            R"([{"fieldName":"dailyGoal","updatedAt":1718000001000},{"fieldName":"theme","updatedAt":1718000100000}])");
}

TEST_F(SettingsStoreTest, ResetStampsTheSecondAndAbandonsEveryActiveSession) {
  install_exam();
  save(make_session("a", 3, 1, 1000), 1000);
  save(make_session("b", 3, 0, 2000), 2000);
  Q2_ASSERT_OK(save_settings(db(), json::object{}, true, 1718000000789));
  EXPECT_EQ(data()["row"].get_object()["progressResetAt"], 1718000000000);
  EXPECT_EQ(count("SELECT count(*) FROM quiz_sessions WHERE status = 'abandoned'"), 2);
  // A later reset wins over the stored one; nothing to write at all touches nothing.
  const std::int64_t seq = local_seq();
  Q2_ASSERT_OK(save_settings(db(), json::object{}, false, 1718000005000));
  EXPECT_EQ(local_seq(), seq);
}

TEST_F(SettingsStoreTest, ActiveExamIsStoredOnlyForInstalledExams) {
  install_exam();
  auto missing = set_active_exam(db(), "exam-404", 5000);
  Q2_ASSERT_OK(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(row("userSettings", "1"));
  auto set = set_active_exam(db(), kExamId, 5000);
  Q2_ASSERT_OK(set);
  EXPECT_TRUE(*set);
  auto device = store::get_device_setting(db(), "activeExamId");
  Q2_ASSERT_OK(device);
  EXPECT_EQ(*device, std::string(kExamId));
  EXPECT_EQ(data()["row"].get_object()["activeExamCode"], "EX1");
  const std::int64_t seq = local_seq();
  Q2_ASSERT_OK(set_active_exam(db(), kExamId, 9000));  // already the synced code: no write
  EXPECT_EQ(local_seq(), seq);
}

// The route function on a real store thread: the reset's authentication check, then the job.
TEST(SettingsRouteTest, ResetIsRefusedWithoutARecentSignIn) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexa-quiz2-route-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  std::array<std::uint8_t, 32> key{};
  key.fill(42);
  {
    auto store = store::open_store(dir / "vexa.db", key, {});
    Q2_ASSERT_OK(store);
    const std::int64_t now = 1718000000000;
    auto clock = [now] { return now; };
    auto stale = [now] { return std::optional<std::int64_t>(now - 601'000); };
    auto fresh = [now] { return std::optional<std::int64_t>(now - 60'000); };
    quiz::StudyReply refused = run_settings(*store, parse(R"({"reset_progress": true})"), stale, clock);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(json::write_json(refused.body), R"({"error":"reauth_required"})");
    auto untouched = store::run_store_job(*store, [](store::Connection& c) {
      return store::get_row(c, "userSettings", "1");
    });
    Q2_ASSERT_OK(untouched);
    EXPECT_FALSE(*untouched);
    quiz::StudyReply ok = run_settings(*store, parse(R"({"reset_progress": true, "fields": {"theme": "dark"}})"),
                                 fresh, clock);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(json::write_json(ok.body), R"({"ok":true})");
    // A settings change alone needs no authentication.
    EXPECT_EQ(run_settings(*store, parse(R"({"fields": {"dailyGoal": 5}})"), stale, clock).status, 200);
    EXPECT_EQ(run_settings(*store, parse(R"({"fields": {"dailyGoal": 5.5}})"), stale, clock).status, 400);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vexa::progress
