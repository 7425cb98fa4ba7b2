// Installed exams and questions read from content imported through a generated bundle.
#include "vexa/content/testing/exam_fixture.h"
#include "vexa/content/asset_url.h"
#include "vexa/content/duel_exams.h"
#include "vexa/content/installed_content.h"

namespace vexa::content {
namespace {

// Each test starts with an encrypted store that holds no exam; `import` adds a generated bundle,
// and `sql` then edits the imported rows into the case under test.
class Content : public testing::ExamStore {
 protected:
  Content() : ExamStore({"vexa-quiz", 5, 7, 11}) {}
};

TEST_F(Content, QuestionsComeInBatchesWithTheirOptions) {
  vexa::testing::BundleSpec spec;
  spec.questions = 401;
  import(spec);
  std::vector<std::string> ids;
  for (int i = 0; i < 401; ++i) ids.push_back("q" + std::to_string(i));
  // The list now has 404 entries: q0 to q400, two repeats of q0 and one id that matches no row. An
  // unknown id is left out of the map and does not fail the load.
  ids.push_back("q0");
  ids.push_back("q0");
  ids.push_back("no-such-question");
  auto map = load_questions(db(), ids);
  STORE_ASSERT_OK(map);
  EXPECT_EQ(map->size(), 401u);  // 400 + 1 distinct ids, repeats and unknown ids dropped
  // q400 is the last distinct id, so its options and exam id show that the end of a long list is
  // loaded as fully as its start.
  const QuestionRecord& q400 = map->at("q400");
  EXPECT_EQ(q400.options.size(), 4u);
  EXPECT_EQ(q400.exam_id, "exam-TEST");

  // q2 has no topic of its own: it takes its subtopic's.
  const QuestionRecord& q2 = map->at("q2");
  EXPECT_EQ(q2.type, "sata");
  EXPECT_EQ(q2.subtopic_id, "st2");
  EXPECT_EQ(q2.topic_id, "t1");
  EXPECT_EQ(map->at("q1").type, "select_n");
  EXPECT_EQ(map->at("q1").select_count, 2);

  // No ids is a valid request: it succeeds with an empty map.
  auto empty = load_questions(db(), {});
  STORE_ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(Content, OptionOrderFlagsTypesAndImages) {
  import();
  // The display orders become o1 = 1, o2 = 1, o0 = 2, o3 = 3, so the options must come out as o1,
  // o2, o0, o3, with the tie at 1 in id order.
  sql("UPDATE question_options SET display_order = 2 WHERE id = 'q0-o0';"
      "UPDATE question_options SET display_order = 1 WHERE id IN ('q0-o1', 'q0-o2');"
      "UPDATE question_options SET display_order = 3 WHERE id = 'q0-o3';"
      "UPDATE question_options SET is_active = 0, is_correct = 2 WHERE id = 'q0-o2';"
      "UPDATE questions SET question_type = 'SATA', stem_image_paths_json = '[\"a.png\", 3, \"b.png\"]' WHERE id = 'q0';"
      "UPDATE questions SET stem_image_paths_json = 'not json', stem_image_path = 'one.png' WHERE id = 'q3';"
      "UPDATE questions SET stem_image_paths_json = '[]', stem_image_path = '' WHERE id = 'q4';");
  auto map = load_questions(db(), {"q0", "q3", "q4"});
  STORE_ASSERT_OK(map);
  const QuestionRecord& q0 = map->at("q0");
  // The inactive option o2 is still loaded with its flag, so callers that want only active options
  // must filter them.
  ASSERT_EQ(q0.options.size(), 4u);
  EXPECT_EQ(q0.options[0].id, "q0-o1");
  EXPECT_EQ(q0.options[1].id, "q0-o2");
  EXPECT_EQ(q0.options[2].id, "q0-o0");
  EXPECT_FALSE(q0.options[1].is_active);
  // The stored 2 reads as false: a non-zero number is not enough to make an option correct.
  EXPECT_FALSE(q0.options[1].is_correct);
  // Type names are matched by case, so "SATA" is not "sata" and falls back to "single".
  EXPECT_EQ(q0.type, "single");
  // The number 3 in the JSON list is skipped and the two strings around it keep their order.
  EXPECT_EQ(q0.stem_images, (std::vector<std::string>{"a.png", "b.png"}));
  // A list that does not parse gives way to the single path column.
  EXPECT_EQ(map->at("q3").stem_images, std::vector<std::string>{"one.png"});
  EXPECT_TRUE(map->at("q4").stem_images.empty());
}

TEST_F(Content, InstalledExamsAndTheActiveExam) {
  import();
  vexa::testing::BundleSpec other;
  other.code = "OTHER";
  other.exam_id = "exam-OTHER";
  import(other);
  // display_order 0 puts exam-OTHER first, the blank short name falls back to the exam code, and
  // the unknown label style falls back to "letter". The duel list has empty entries and a space
  // before its last id.
  sql("UPDATE exams SET short_name = '  ', label_style = 'Number', display_order = 0 WHERE id = 'exam-OTHER';"
      "INSERT INTO device_settings(key, value) VALUES ('duelExams', ',exam-TEST,, exam-OTHER');");
  auto exams = load_installed_exams(db());
  STORE_ASSERT_OK(exams);
  ASSERT_EQ(exams->size(), 2u);
  EXPECT_EQ((*exams)[0].id, "exam-OTHER");
  EXPECT_EQ((*exams)[0].short_name, "OTHER");
  EXPECT_EQ((*exams)[0].label_style, "letter");
  // List entries are not trimmed: " exam-OTHER" with its leading space does not match the id,
  // while exam-TEST matches in spite of the empty entries around it.
  EXPECT_FALSE((*exams)[0].pvp_enabled);
  EXPECT_TRUE((*exams)[1].pvp_enabled) << (*exams)[1].id << " " << store::get_device_setting(db(), "duelExams")->value_or("none");

  // The requested exam is not installed and the device has no active exam recorded, so the first
  // exam of the installed list is chosen.
  auto chosen = resolve_active_exam(db(), std::string("exam-gone"));
  STORE_ASSERT_OK(chosen);
  EXPECT_EQ((*chosen)->id, "exam-OTHER");
  sql("INSERT INTO device_settings(key, value) VALUES ('activeExamId', 'exam-TEST')");
  chosen = resolve_active_exam(db(), std::string("exam-gone"));
  STORE_ASSERT_OK(chosen);
  EXPECT_EQ((*chosen)->id, "exam-TEST");
  chosen = resolve_active_exam(db(), std::string("exam-OTHER"));  // the request before the device's exam
  STORE_ASSERT_OK(chosen);
  EXPECT_EQ((*chosen)->id, "exam-OTHER");

  // An inactive exam is not installed, whatever its bundle.
  sql("UPDATE exams SET is_active = 0 WHERE id = 'exam-OTHER'");
  exams = load_installed_exams(db());
  STORE_ASSERT_OK(exams);
  ASSERT_EQ(exams->size(), 1u);
  EXPECT_EQ((*exams)[0].id, "exam-TEST");

  // exam-TEST is still active in its own row; the imported version of 0 alone takes it off the
  // list.
  sql("UPDATE bundles_imported SET version = 0");
  exams = load_installed_exams(db());
  STORE_ASSERT_OK(exams);
  EXPECT_TRUE(exams->empty());
  // activeExamId still names exam-TEST, but a recorded exam counts only while it is installed.
  // Having no exam to choose is a success that holds nothing, not an error.
  chosen = resolve_active_exam(db(), std::nullopt);
  STORE_ASSERT_OK(chosen);
  EXPECT_FALSE(*chosen);
}

TEST_F(Content, TheCatalogueDecidesWhichInstalledExamsOfferDuels) {
  import();
  auto exam = [](std::string id, bool pvp) {
    account::CatalogExam e;
    e.id = std::move(id);
    e.code = "X";
    e.pvp_enabled = pvp;
    return e;
  };
  // True needs a successful load of exactly one exam with duels on; a failed load also reads as
  // false.
  auto pvp_of_test = [&]() -> bool {
    auto exams = load_installed_exams(db());
    return exams.has_value() && exams->size() == 1 && exams->at(0).pvp_enabled;
  };
  EXPECT_FALSE(pvp_of_test()) << "nothing recorded yet";
  const std::vector<account::CatalogExam> both{exam("exam-A", true), exam("exam-B", false), exam("exam-TEST", true)};
  // Ids keep the catalogue's order and are joined by bare commas, the form the reader matches.
  // exam-A is written although it is not installed here.
  EXPECT_EQ(duel_exams_text(both), "exam-A,exam-TEST");
  STORE_ASSERT_OK(record_duel_exams(db(), both));
  EXPECT_TRUE(pvp_of_test());
  STORE_ASSERT_OK(record_duel_exams(db(), {exam("exam-TEST", false)}));
  EXPECT_EQ(store::get_device_setting(db(), kDuelExamsSetting)->value_or("none"), "");
  EXPECT_FALSE(pvp_of_test()) << "a later catalogue turns duels off again";
}

TEST_F(Content, QuestionCountsDropEmptyTopicsWithoutHandouts) {
  import();
  auto counts = question_counts(db(), "exam-TEST");
  STORE_ASSERT_OK(counts);
  ASSERT_EQ(counts->size(), 2u);
  std::int64_t total = 0;
  for (const auto& s : *counts) total += s.questions;
  EXPECT_EQ(total, 12);
  EXPECT_EQ((*counts)[0].quick_reference_id, "h0");

  // t0 (st0, st1) and t3 (st6, st7) lose every active question; only st1 has a handout (h1).
  sql("UPDATE questions SET is_active = 0 WHERE id IN ('q0', 'q1', 'q8', 'q9', 'q6', 'q7')");
  counts = question_counts(db(), "exam-TEST");
  STORE_ASSERT_OK(counts);
  // The counts are flattened to one text, so a dropped, added or reordered node at any level shows
  // up in a single comparison.
  std::string tree;
  for (const auto& s : *counts) {
    tree += s.id + ":" + std::to_string(s.questions) + " [";
    for (const auto& t : s.topics) {
      tree += " " + t.id + ":" + std::to_string(t.questions) + " (";
      for (const auto& st : t.subtopics) {
        tree += " " + st.id + ":" + std::to_string(st.questions) + ":" + st.handout_id.value_or("-") + ":" +
                (st.has_handout ? "handout" : "none");
      }
      tree += " )";
    }
    tree += " ] ";
  }
  // Six of the 12 questions remain. st0 has neither questions nor a handout and goes; st1 stays at
  // 0 because of h1 and keeps t0 with it. t3 loses both subtopics and goes, leaving 4 in s0 and 2
  // in s1.
  EXPECT_EQ(tree,
            "s0:4 [ t0:0 ( st1:0:h1:handout ) t1:4 ( st2:2:-:none st3:2:-:none ) ] "
            "s1:2 [ t2:2 ( st4:1:-:none st5:1:-:none ) ] ");
}

// Only the last path component reaches the URL, after the exam code; a path ending in a slash
// leaves the name empty.
TEST(AssetUrl, LinuxSchemeForm) {
  EXPECT_EQ(content::asset_url("ABC", "/img/a.png"), "vexa-asset://localhost/ABC/a.png");
  EXPECT_EQ(content::asset_url("ABC", "//img/a.png"), "vexa-asset://localhost/ABC/a.png");
  EXPECT_EQ(content::asset_url("ABC", "a.png"), "vexa-asset://localhost/ABC/a.png");
  EXPECT_EQ(content::asset_url("ABC", "img/"), "vexa-asset://localhost/ABC/");
}

}  // namespace
}  // namespace vexa::content
