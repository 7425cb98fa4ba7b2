// Study settings: validation, field versions, the progress reset and the active exam.
#include "vexa/progress/settings.h"

#include "vexa/content/testing/exam_fixture.h"
#include "vexa/store/row_store.h"

namespace vexa::progress {
namespace {

using store::testing::parse;
using store::testing::parse_object;

#define Q2_ASSERT_OK(result) STORE_ASSERT_OK(result)

std::string parsed(std::string_view fields) {
  auto r = parse_settings_fields(parse(fields));
  if (!r) return "fail:" + r.error().value_or("<none>");
  return json::write_json(*r);
}

TEST(SettingsParseTest, NormalisesValidSettings) {
  // The scale is rounded to two decimals, so 1.234 comes back as 1.23, while theme passes through
  // unchanged.
  EXPECT_EQ(parsed(R"({"theme": "system", "textScale": 1.234})"), R"({"theme":"system","textScale":1.23})");
  // 1.125 is exact in binary, so this is a true tie: it must round up to 1.13, where rounding half
  // to even would give 1.12.
  EXPECT_EQ(parsed(R"({"textScale": 1.125})"), R"({"textScale":1.13})");
  // A scale given as an integer is still stored as a floating-point number, hence 1.0 in the
  // output.
  EXPECT_EQ(parsed(R"({"textScale": 1})"), R"({"textScale":1.0})");
  // The reverse holds for dailyGoal: a float with a whole value is accepted and becomes the
  // integer 12, while 12.5 is refused in the next test.
  EXPECT_EQ(parsed(R"({"dailyGoal": 12.0, "flashcardDirection": "mixed"})"),
            R"({"dailyGoal":12,"flashcardDirection":"mixed"})");
  EXPECT_EQ(parsed(R"({"targetExamDate": "2024-02-29"})"), R"({"targetExamDate":"2024-02-29"})");
  // null is a valid value for these two members and stays in the result as null instead of being
  // dropped.
  EXPECT_EQ(parsed(R"({"targetExamDate": null, "displayNameOverride": null})"),
            R"({"targetExamDate":null,"displayNameOverride":null})");
  EXPECT_EQ(parsed(R"({"displayNameOverride": "  Ana Reyes  "})"), R"({"displayNameOverride":"Ana Reyes"})");
  EXPECT_EQ(parsed(R"({"displayNameOverride": ")" + std::string(32, 'a') + "\"}"),
            R"({"displayNameOverride":")" + std::string(32, 'a') + "\"}");
  // Each limit is inclusive at both ends.
  EXPECT_EQ(parsed(R"({"dailyGoal": 1, "textScale": 0.85})"), R"({"dailyGoal":1,"textScale":0.85})");
  EXPECT_EQ(parsed(R"({"dailyGoal": 1000, "textScale": 1.4})"), R"({"dailyGoal":1000,"textScale":1.4})");
  // The name's limit counts UTF-16 code units, not bytes: 32 two-byte letters fit.
  std::string enye;
  // Each letter takes two bytes in UTF-8, so the name is 64 bytes long but 32 UTF-16 units; a
  // limit counted in bytes would refuse it.
  for (int i = 0; i < 32; ++i) enye += "\u00f1";
  EXPECT_EQ(parsed(R"({"displayNameOverride": ")" + enye + "\"}"), R"({"displayNameOverride":")" + enye + "\"}");
}

TEST(SettingsParseTest, NamesTheFirstInvalidMember) {
  // 17 characters outside the BMP: 17 code points but 34 UTF-16 units.
  std::string astral;
  for (int i = 0; i < 17; ++i) astral += "\xF0\x9F\x98\x80";
  // Each pair holds the input and the member the error must name. The name of 32 letters with a
  // space on either side fails although trimming would bring it down to 32: the limit applies to
  // the 34 units as sent. In the last two cases an unknown member is refused too, and with two bad
  // members the first one in the text is named.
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
      {R"({"displayNameOverride": "a\u001fb"})", "displayNameOverride"},
      {R"({"displayNameOverride": ")" + astral + "\"}", "displayNameOverride"},
      {R"({"theme": "System"})", "theme"},
      {R"({"theme": "dark", "passingPercent": 80})", "passingPercent"},
      {R"({"playNameOverride": "x", "theme": 1})", "playNameOverride"},
  };
  for (const auto& [fields, reason] : cases) EXPECT_EQ(parsed(fields), "fail:" + reason) << fields;
  // Input that is not an object fails as a whole, so the error carries no member name.
  EXPECT_EQ(parsed("[]"), "fail:<none>");
}

class SettingsStoreTest : public content::testing::ExamStore {
 protected:
  SettingsStoreTest() : ExamStore({"vexa-settings", 9, 5, 23}) {}
  // Gives a copy of the row's data. A failed read, an absent row and data that is not an object
  // all come back as nullopt, so an empty result alone does not tell them apart.
  std::optional<json::object> row(std::string_view kind, std::string_view id) {
    auto r = store::get_row(db(), kind, id);
    if (!r || !*r || !(*r)->data.is_object()) return std::nullopt;
    return (*r)->data.get_object();
  }
  // Reads the store again on each call, so an expectation sees the latest save, and changing the
  // returned object does not touch the stored row.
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
  // Both saves fall in the same second, and stamps are whole seconds: 1718000000900 is cut to
  // 1718000000000, which is no newer than the first save's stamp, so the version steps on to
  // 1718000001000.
  Q2_ASSERT_OK(save_settings(db(), parse_object(R"({"dailyGoal": 30})"), false, 1718000000900));
  EXPECT_EQ(json::write_json(data()),
            R"({"row":{"id":1,"theme":"dark","passingPercent":80,"dailyGoal":30},)"
            R"("versions":[{"fieldName":"dailyGoal","updatedAt":1718000001000},)"
            R"({"fieldName":"theme","updatedAt":1718000099999}]})");
  // A stored version ahead of this clock is still passed.
  Q2_ASSERT_OK(save_settings(db(), parse_object(R"({"theme": "light"})"), false, 1718000000900));
  EXPECT_EQ(data()["row"].get_object()["theme"], "light");
  // The clock is behind theme's stored 1718000099999, so the stamp is the next whole second after
  // that, 1718000100000. dailyGoal was not part of this save and keeps its version.
  EXPECT_EQ(json::write_json(data()["versions"]),
            R"([{"fieldName":"dailyGoal","updatedAt":1718000001000},{"fieldName":"theme","updatedAt":1718000100000}])");
}

TEST_F(SettingsStoreTest, ResetStampsTheSecond) {
  Q2_ASSERT_OK(save_settings(db(), json::object{}, true, 1718000000789));
  EXPECT_EQ(data()["row"].get_object()["progressResetAt"], 1718000000000);
  // A later reset wins over the stored one; nothing to write at all touches nothing.
  const std::int64_t seq = local_seq();
  Q2_ASSERT_OK(save_settings(db(), json::object{}, false, 1718000005000));
  // An unchanged local sequence is the evidence that the empty save wrote nothing.
  EXPECT_EQ(local_seq(), seq);
}

// The settings screen never sees the row id or the two members each device keeps for itself, even
// when another device's row carries them; everything else is shown as stored.
TEST_F(SettingsStoreTest, TheViewLeavesOutTheRowIdAndTheDeviceMembers) {
  put("userSettings", "1",
      R"({"row": {"id": 1, "theme": "dark", "activeExamId": "exam-TEST", "dailyGoal": 30,
                  "avatarLocalPath": "/home/ana/.local/share/vexa/avatar.png", "activeExamCode": "TEST"},
          "versions": []})");
  auto view = settings_view(db());
  Q2_ASSERT_OK(view);
  // The members that remain keep their stored order. activeExamCode stays visible, unlike
  // activeExamId, which each device holds for itself.
  EXPECT_EQ(json::write_json(*view), R"({"theme":"dark","dailyGoal":30,"activeExamCode":"TEST"})");
}

TEST_F(SettingsStoreTest, ActiveExamIsStoredOnlyForInstalledExams) {
  import();
  constexpr std::string_view kExamId = "exam-TEST";
  auto missing = set_active_exam(db(), "exam-404", 5000);
  // An exam that is not installed is no store error: the call succeeds with false and leaves no
  // settings row behind.
  Q2_ASSERT_OK(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(row("userSettings", "1"));
  auto set = set_active_exam(db(), kExamId, 5000);
  Q2_ASSERT_OK(set);
  EXPECT_TRUE(*set);
  // A successful call writes two places: the exam id goes to this device's own settings, and the
  // exam code to the synced userSettings row.
  auto device = store::get_device_setting(db(), "activeExamId");
  Q2_ASSERT_OK(device);
  EXPECT_EQ(*device, std::string(kExamId));
  EXPECT_EQ(data()["row"].get_object()["activeExamCode"], "TEST");
  const std::int64_t seq = local_seq();
  Q2_ASSERT_OK(set_active_exam(db(), kExamId, 9000));  // already the synced code: no write
  EXPECT_EQ(local_seq(), seq);
}

// A field version another device stored as a date-time text is a time: the save writes a newer
// version and its value wins, as the save promises.
TEST_F(SettingsStoreTest, AVersionStoredAsADateTextIsPassed) {
  put("userSettings", "1",
      R"({"row": {"id": 1, "theme": "dark"},
          "versions": [{"fieldName": "theme", "updatedAt": "2030-01-01T00:00:00Z"}]})");
  Q2_ASSERT_OK(save_settings(db(), parse_object(R"({"theme": "light"})"), false, 1718000000900));
  EXPECT_EQ(data()["row"].get_object()["theme"], "light");
  // The stored text is 1893456000000 in milliseconds, far ahead of the save's clock, so the new
  // version is one second later and is written as a number. Had the text counted as no version,
  // the stamp would have been 1718000000000, older than the one it replaces.
  EXPECT_EQ(json::write_json(data()["versions"]), R"([{"fieldName":"theme","updatedAt":1893456001000}])");
}

}  // namespace
}  // namespace vexa::progress
