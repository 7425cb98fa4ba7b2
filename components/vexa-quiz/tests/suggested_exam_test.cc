// The exam suggested after the first sync.
#include "vexa/quiz/testing/finish_fixture.h"

#include "vexa/quiz/suggested_exam.h"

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

TEST_F(SuggestedExamTest, NothingWhenTheLikelyExamIsInstalled) {
  install_exam(1, 2, "e-a", "A");
  put("userSettings", "1", R"({"row": {"activeExamCode": "A"}, "versions": []})");
  EXPECT_EQ(suggest({{"e-a", "A"}, {"e-b", "B"}}), std::nullopt);
}

}  // namespace
}  // namespace vexa::quiz
