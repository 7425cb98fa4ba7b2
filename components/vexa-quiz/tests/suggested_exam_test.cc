// The exam suggested after the first sync.
#include "vexa/quiz/testing/finish_fixture.h"

#include "vexa/quiz/suggested_exam.h"

#include <string>

namespace vexa::quiz {
namespace {

using namespace quiz::testing;

class SuggestedExamTest : public FinishStore {
 protected:
  std::optional<std::string> suggest(const ExamCatalogue& catalogue) {
    auto r = suggested_exam(db(), catalogue);
    EXPECT_TRUE(r) << store::describe(r.error());
    return r ? *r : std::optional<std::string>{"<error>"};
  }
  void started(const std::string& id, const std::string& exam, const std::string& at) {
    put("sessions", id, R"({"id": ")" + id + R"(", "examId": ")" + exam + R"(", "startedAt": )" + at + "}");
  }
  void forget_sessions() { ASSERT_TRUE(db().exec("DELETE FROM rows WHERE kind = 'sessions'")); }
};

TEST_F(SuggestedExamTest, SettingsThenRecentSessionsThenASingleExam) {
  const ExamCatalogue one = {{"e-a", "A"}};
  const ExamCatalogue two = {{"e-a", "A"}, {"e-b", "B"}};
  EXPECT_EQ(suggest(one), "A");
  EXPECT_EQ(suggest(two), std::nullopt);

  started("s1", "e-b", "1000");
  started("s2", "e-gone", "3000");  // no longer in the catalogue: passed over
  EXPECT_EQ(suggest(two), "B");
  started("s3", "e-a", R"("2024-05-01T00:00:00Z")");  // a text start orders by its instant
  started("s4", "e-b", "1700000000000");
  EXPECT_EQ(suggest(two), "A");

  put("userSettings", "1", R"({"row": {"activeExamCode": "Z"}, "versions": []})");
  EXPECT_EQ(suggest(two), "A");  // a code the catalogue does not list is ignored
  put("userSettings", "1", R"({"row": {"activeExamCode": "B"}, "versions": []})");
  EXPECT_EQ(suggest(two), "B");
}

// Start times are compared as the instants they name, whether written as numbers (milliseconds)
// or as the phone app's date-time texts; a start that names no time counts as the oldest.
TEST_F(SuggestedExamTest, TheLatestStartWinsWhateverItsForm) {
  const ExamCatalogue two = {{"e-a", "A"}, {"e-b", "B"}};
  struct Case {
    const char* a_start;  // session "s-a" of exam A
    const char* b_start;  // session "s-b" of exam B
    const char* expected;
  };
  const Case cases[] = {
      {R"("2020-01-01T00:00:00Z")", "1700000000000", "B"},  // 2020 text, 2023 number
      {R"("2024-05-01T00:00:00Z")", "1700000000000", "A"},  // 2024 text, 2023 number
      {R"("2024-05-01T08:00:00+08:00")", R"("2024-05-01T00:00:00.001Z")", "B"},  // texts compared as instants
      {"1714521600001.5", R"("2024-05-01T00:00:00Z")", "A"},  // a fraction of a millisecond later
      {R"("soon")", "1000", "B"},                             // no time: older than any
      {"null", "1000", "B"},
      {"1000", "1000", "A"},  // a tie: the lower session id first
  };
  for (const Case& c : cases) {
    forget_sessions();
    started("s-a", "e-a", c.a_start);
    started("s-b", "e-b", c.b_start);
    EXPECT_EQ(suggest(two), c.expected) << c.a_start << " vs " << c.b_start;
  }
  forget_sessions();
  started("s-b", "e-b", "1000");
  started("s-c", "e-a", "1000");
  EXPECT_EQ(suggest(two), "B") << "a tie: the lower session id first";
}

// Only the 50 most recently started sessions that name an exam are asked (an exam id that is no
// text takes its place among them but matches nothing).
TEST_F(SuggestedExamTest, OnlyTheFiftyLatestSessionsCount) {
  const ExamCatalogue two = {{"e-a", "A"}, {"e-b", "B"}};
  started("old", "e-a", "1000");
  for (int i = 0; i < 48; ++i) started("gone-" + std::to_string(i), "e-gone", std::to_string(2000 + i));
  put("sessions", "number-exam", R"({"id": "number-exam", "examId": 7, "startedAt": 9000})");
  put("sessions", "no-exam", R"({"id": "no-exam", "startedAt": 9000})");
  EXPECT_EQ(suggest(two), "A") << "the 50th latest session";
  started("gone-48", "e-gone", "3000");
  EXPECT_EQ(suggest(two), std::nullopt) << "the 51st latest session";
}

TEST_F(SuggestedExamTest, NothingWhenTheLikelyExamIsInstalled) {
  install_exam(1, 2, "e-a", "A");
  EXPECT_EQ(suggest({{"e-a", "A"}}), std::nullopt) << "the catalogue's only exam";
  started("s1", "e-b", "1000");
  started("s2", "e-a", "2000");
  EXPECT_EQ(suggest({{"e-a", "A"}, {"e-b", "B"}}), std::nullopt) << "the latest session's exam";
  put("userSettings", "1", R"({"row": {"activeExamCode": "A"}, "versions": []})");
  EXPECT_EQ(suggest({{"e-a", "A"}, {"e-b", "B"}}), std::nullopt) << "the synced choice";
  put("userSettings", "1", R"({"row": {"activeExamCode": "B"}, "versions": []})");
  EXPECT_EQ(suggest({{"e-a", "A"}, {"e-b", "B"}}), "B");
}

}  // namespace
}  // namespace vexa::quiz
