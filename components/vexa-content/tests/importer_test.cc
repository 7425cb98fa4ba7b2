/*
 * Feeds generated bundles through the reader and the import job into a real encrypted store in a
 * temporary folder, then reads the tables back as text. The fixture's `import` joins the two
 * steps, and `query`, `one` and `content` turn the rows into strings that compare with one EXPECT.
 * Tests that follow a change import a first bundle, edit the generated data of a second and import
 * that over it. Tests of refusals take a snapshot of all content tables first and require the same
 * rows afterwards.
 */
#include "vexa/content/importer.h"

#include "bundle_gen/bundle_gen.h"
#include "vexa/store/column_reads.h"
#include "vexa/store/store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vexa::content {
namespace {

using testing::BundleSpec;
using testing::GeneratedBundle;

// A row as text; NULL reads "NULL".
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// The order matters: `content()` returns one entry per table in this order, and tests pick entries
// by position, so 4 is `questions` and 5 is `question_options`. Put a new table at the end or
// adjust those indexes.
constexpr const char* kContentTables[] = {"exams",     "subjects",         "topics",   "subtopics",
                                          "questions", "question_options", "handouts", "bundles_imported"};

// A view without a copy: the string must stay alive for as long as the span is used.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Owns a fresh folder and an open store for each test. The store sits in an optional because it
// can be created only in SetUp and must be closed before the folder is removed.
class ImporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-bundle-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::array<std::uint8_t, 32> key{};
    // A repeatable key with varied bytes; the cast keeps the low eight bits. Byte 0 is 0x5a, byte
    // 1 is 0x5a ^ 13 = 0x57, and byte 31 is 0x5a ^ 403 cut down to 0xc9.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x5a ^ (i * 13));
    auto store = store::open_store(dir_ / "vexa.db", key);
    ASSERT_TRUE(store) << store::describe(store.error());
    store_.emplace(std::move(*store));
  }
  void TearDown() override {
    // Closes the database first, so that no open handle is left on the files being deleted. The
    // overload with an error code keeps a failed removal from throwing out of the teardown.
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  BundleResult<ImportOutcome> import(const std::string& zip, std::string code = "TEST", std::int64_t version = 1,
                                     ExamProgress progress = {}) {
    // Reading comes first and can refuse the archive before the store is touched. It sees `code`
    // only as a view, so the string may be moved into the job on the last line but not earlier.
    auto bundle = read_bundle(bytes_of(zip), code, version);
    if (!bundle) return std::unexpected(bundle.error());
    // Only the parsed contents go on to the job; the image and document bytes the reader kept are
    // dropped, so these tests write no content files.
    return run_import_job(*store_, std::move(code), version, std::move(bundle->contents), std::move(progress));
  }
  BundleResult<ImportOutcome> import(const GeneratedBundle& bundle, std::string code = "TEST", std::int64_t version = 1) {
    return import(bundle.zip(), std::move(code), version);
  }

  Rows query(const std::string& sql) {
    // The statement runs inside a store job, which hands over the connection. Errors from prepare
    // and step leave through the result and are reported once, below.
    auto rows = store::run_store_job(*store_, [&](store::Connection& c) -> store::StoreResult<Rows> {
      auto st = c.prepare(sql);
      if (!st) return std::unexpected(st.error());
      Rows out;
      for (;;) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        // A step that succeeds with false means the rows are used up; a failed step has already
        // returned above.
        if (!*more) break;
        Row row;
        for (int i = 0; i < st->column_count(); ++i) {
          // A NULL column has no text and becomes the word NULL, which keeps it apart from an
          // empty string. Expected rows rely on this: a handout's document path is "" while its
          // missing subject is "NULL".
          row.push_back(store::column_as_text(*st, i).value_or("NULL"));
        }
        out.push_back(std::move(row));
      }
      return out;
    });
    EXPECT_TRUE(rows) << store::describe(rows.error());
    // A failed query is recorded as a test failure and gives no rows, so the caller's comparison
    // fails too instead of reading an empty result.
    return rows ? *rows : Rows{};
  }
  // Returns the value of a query that gives exactly one row with one column. Any other shape
  // becomes a text such as `<0 rows>`, which matches no expected value and shows in the failure
  // message.
  std::string one(const std::string& sql) {
    Rows rows = query(sql);
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
  }
  // Every content row, every column, in key order.
  std::vector<Rows> content() {
    std::vector<Rows> all;
    // Sorting by the first column gives a fixed order, so two snapshots are equal exactly when the
    // rows are. They include `updated_at` and `imported_at`, so even a rewrite with the same
    // content can show up as a difference.
    for (const char* table : kContentTables) all.push_back(query(std::string("SELECT * FROM ") + table + " ORDER BY 1"));
    return all;
  }

  std::filesystem::path dir_;
  std::optional<store::StoreHandle> store_;
};

// A macro rather than a function, because a failed ASSERT returns only from the function it stands
// in. The argument is evaluated again when the check fails, to fetch its error, so a call passed
// directly then runs twice.
#define ASSERT_IMPORTED(result) ASSERT_TRUE(result) << describe((result).error())

TEST_F(ImporterTest, WritesTheRowsOfAGeneratedBundle) {
  // Collects each progress report in order. The fractions are compared exactly, which works
  // because the expected values are the same float literals and not computed sums.
  std::vector<std::pair<ExamPhase, float>> events;
  auto outcome = import(testing::generate_bundle(BundleSpec{}).zip(), "TEST", 1,
                        [&](ExamPhase phase, float fraction) { events.emplace_back(phase, fraction); });
  ASSERT_IMPORTED(outcome);
  EXPECT_EQ(outcome->exam_id, "exam-TEST");
  // Twelve questions with four options each give the 48 options. No key counts as changed, because
  // on a first import there is no earlier answer to compare with.
  EXPECT_EQ(outcome->questions, 12u);
  EXPECT_EQ(outcome->options, 48u);
  EXPECT_EQ(outcome->handouts, 2u);
  EXPECT_EQ(outcome->images, 4u);
  EXPECT_TRUE(outcome->changed_keys.empty());
  EXPECT_FALSE(outcome->files_reused);
  EXPECT_EQ(events, (std::vector<std::pair<ExamPhase, float>>{{ExamPhase::Installing, 0.4f},
                                                             {ExamPhase::Installing, 0.55f},
                                                             {ExamPhase::Installing, 0.75f},
                                                             {ExamPhase::Installing, 0.95f},
                                                             {ExamPhase::Done, 1.0f}}));

  // The time is reduced to `updated_at > 0`, which reads "1" once it is set, so the expected row
  // does not depend on the clock. The same is done for `imported_at` below.
  EXPECT_EQ(query("SELECT id, code, name, description, display_order, content_version, is_active, label_style, "
                  "allowed_question_types_json, short_name, updated_at > 0 FROM exams"),
            (Rows{{"exam-TEST", "TEST", "Test exam TEST", "Generated for tests", "1", "1", "1", "letter",
                   R"(["single","select_n","sata"])", "TEST", "1"}}));
  EXPECT_EQ(query("SELECT exam_code, version, major, minor, imported_at > 0 FROM bundles_imported"),
            (Rows{{"TEST", "1", "1", "2", "1"}}));
  // `SELECT *` also pins the number and order of the columns, so a change to one of these tables
  // must be followed here.
  EXPECT_EQ(query("SELECT * FROM subjects WHERE id = 's1'"), (Rows{{"s1", "exam-TEST", "Subject 1", "context 1", "1", "1"}}));
  EXPECT_EQ(query("SELECT * FROM topics WHERE id = 't3'"), (Rows{{"t3", "s1", "Topic 3", "core", "1", "1"}}));
  EXPECT_EQ(query("SELECT * FROM subtopics WHERE id = 'st5'"),
            (Rows{{"st5", "t2", "Subtopic 5", "About subtopic 5", "1", "1"}}));

  // q0: stem image list; q1: a single stem image, select_n; q2: no topic_id, topic from its
  // subtopic st2 -> t1, sata, no images.
  EXPECT_EQ(query("SELECT id, topic_id, subtopic_id, stem_image_path, stem_image_paths_json, explanation, "
                  "explanation_image_path, explanation_image_paths_json, is_active, question_type, select_count "
                  "FROM questions WHERE id IN ('q0','q1','q2') ORDER BY id"),
            (Rows{{"q0", "t0", "st0", "TEST/v1/img0.png", R"(["TEST/v1/img0.png"])", "Because of reason 0.", "NULL",
                   "NULL", "1", "single", "NULL"},
                  {"q1", "t0", "st1", "TEST/v1/img1.png", R"(["TEST/v1/img1.png"])", "Because of reason 1.", "NULL",
                   "NULL", "1", "select_n", "2"},
                  {"q2", "t1", "st2", "NULL", "NULL", "Because of reason 2.", "NULL", "NULL", "1", "sata", "NULL"}}));
  // Display order is the position in the whole options array; q5's options carry images.
  EXPECT_EQ(query("SELECT id, question_id, option_text, image_path, image_paths_json, is_correct, display_order, "
                  "is_active FROM question_options WHERE question_id IN ('q4','q5') ORDER BY display_order LIMIT 6"),
            (Rows{{"q4-o0", "q4", "Option 0 of question 4", "NULL", "NULL", "1", "16", "1"},
                  {"q4-o1", "q4", "Option 1 of question 4", "NULL", "NULL", "1", "17", "1"},
                  {"q4-o2", "q4", "Option 2 of question 4", "NULL", "NULL", "0", "18", "1"},
                  {"q4-o3", "q4", "Option 3 of question 4", "NULL", "NULL", "0", "19", "1"},
                  {"q5-o0", "q5", "Option 0 of question 5", "TEST/v1/img0.png", R"(["TEST/v1/img0.png"])", "1", "20", "1"},
                  {"q5-o1", "q5", "Option 1 of question 5", "TEST/v1/img1.png", R"(["TEST/v1/img1.png"])", "0", "21", "1"}}));
  // A handout hangs on a subject or on a subtopic, and the other column stays NULL. Here both have
  // a hash and an empty document path, the form that is downloaded later.
  EXPECT_EQ(query("SELECT id, kind, subtopic_id, subject_id, title, doc_path, display_order, is_active, hash "
                  "FROM handouts ORDER BY id"),
            (Rows{{"h0", "quick_reference", "NULL", "s0", "Handout 0", "", "0", "1", "hash-0"},
                  {"h1", "subtopic", "st1", "NULL", "Handout 1", "", "1", "1", "hash-1"}}));
  EXPECT_EQ(one("SELECT count(*) FROM questions WHERE is_active = 1"), "12");
  EXPECT_EQ(one("SELECT count(*) FROM question_options WHERE is_active = 1"), "48");

  // The content reached the disk only encrypted.
  for (const char* file : {"vexa.db", "vexa.db-wal"}) {
    // The write-ahead log is searched as well, since committed rows may still be there and not yet
    // in the main file. The first text comes from the questions; the second is the header of an
    // unencrypted SQLite file.
    std::ifstream in(dir_ / file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("Stem of question"), std::string::npos) << file;
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos) << file;
  }
  // Counts a missing file as 0 bytes, so the sum also works when there is no log file.
  auto size_of = [&](const char* file) -> std::uintmax_t {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(dir_ / file, ec);
    return ec ? 0 : size;
  };
  // Guards the search above: a missing or nearly empty file would contain no plain text either and
  // pass for the wrong reason.
  EXPECT_GT(size_of("vexa.db") + size_of("vexa.db-wal"), 100'000u);
}

TEST_F(ImporterTest, HandoutDocsPointIntoTheVersionFolder) {
  BundleSpec spec;
  spec.version = 4;
  spec.handouts = 3;
  spec.handout_form = testing::HandoutForm::Docs;
  ASSERT_IMPORTED(import(testing::generate_bundle(spec), "TEST", 4));
  // The opposite form to the default bundle: the documents travel inside the archive, so the path
  // is set from code, version folder and file name, and the hash is NULL.
  EXPECT_EQ(query("SELECT id, kind, subtopic_id, subject_id, doc_path, hash FROM handouts ORDER BY id"),
            (Rows{{"h0", "quick_reference", "NULL", "s0", "TEST/v4/h0.json", "NULL"},
                  {"h1", "subtopic", "st1", "NULL", "TEST/v4/h1.json", "NULL"},
                  {"h2", "subtopic", "st2", "NULL", "TEST/v4/h2.json", "NULL"}}));
}

TEST_F(ImporterTest, ANewBundleDeactivatesWhatItDropsAndReimportIsStable) {
  ASSERT_IMPORTED(import(testing::generate_bundle(BundleSpec{})));
  const std::vector<Rows> first = content();
  auto again = import(testing::generate_bundle(BundleSpec{}));
  ASSERT_IMPORTED(again);
  EXPECT_TRUE(again->changed_keys.empty());
  // Questions and options must come back identical, whole rows included. The tables `exams` and
  // `bundles_imported` are not compared, as they hold times that a second import may set anew.
  EXPECT_EQ(query("SELECT * FROM questions ORDER BY id"), first[4]);
  EXPECT_EQ(query("SELECT * FROM question_options ORDER BY id"), first[5]);

  BundleSpec next;
  next.version = 2;
  GeneratedBundle v2 = testing::generate_bundle(next);
  // Question q7 goes together with its four options. An option's display order is its index in the
  // whole array, so q8-o0 moves from 8 * 4 = 32 to 28.
  testing::drop_question(v2, "q7");
  v2.data["handout_index"].as_array().clear();  // h0 (a subject's) and h1 (a subtopic's) go too
  ASSERT_IMPORTED(import(v2, "TEST", 2));
  // What a bundle no longer names keeps its row and only loses `is_active`. The option total below
  // therefore stays at 48 although the new bundle holds 44.
  EXPECT_EQ(query("SELECT id, is_active FROM questions WHERE is_active = 0"), (Rows{{"q7", "0"}}));
  EXPECT_EQ(query("SELECT id FROM question_options WHERE is_active = 0 ORDER BY id"),
            (Rows{{"q7-o0"}, {"q7-o1"}, {"q7-o2"}, {"q7-o3"}}));
  EXPECT_EQ(query("SELECT id FROM handouts WHERE is_active = 0 ORDER BY id"), (Rows{{"h0"}, {"h1"}}));
  EXPECT_EQ(one("SELECT count(*) FROM questions WHERE is_active = 1"), "11");
  EXPECT_EQ(one("SELECT count(*) FROM question_options"), "48");  // never deleted
  // Later options moved up by four positions.
  EXPECT_EQ(one("SELECT display_order FROM question_options WHERE id = 'q8-o0'"), "28");
  // Even a question that did not change is written again, because its image path names the version
  // folder of the current bundle.
  EXPECT_EQ(one("SELECT stem_image_path FROM questions WHERE id = 'q0'"), "TEST/v2/img0.png");
  // There is one row per exam code: version 2 takes the place of version 1 and is not added beside
  // it.
  EXPECT_EQ(query("SELECT exam_code, version, major, minor FROM bundles_imported"), (Rows{{"TEST", "2", "2", "2"}}));
  EXPECT_EQ(one("SELECT content_version FROM exams"), "2");

  // A handout back in a later bundle is active again, with that bundle's values.
  GeneratedBundle v3 = testing::generate_bundle(BundleSpec{.version = 3});
  // Only h0 gets a new hash. That tells the two effects apart: both handouts become active again,
  // and h0 also takes over the later value.
  v3.data["handout_index"].as_array()[0].as_object()["hash"] = "hash-0-v3";
  ASSERT_IMPORTED(import(v3, "TEST", 3));
  EXPECT_EQ(query("SELECT id, is_active, hash FROM handouts ORDER BY id"),
            (Rows{{"h0", "1", "hash-0-v3"}, {"h1", "1", "hash-1"}}));
}

TEST_F(ImporterTest, ReportsQuestionsWhoseAnswerKeyChanged) {
  ASSERT_IMPORTED(import(testing::generate_bundle(BundleSpec{})));
  GeneratedBundle v2 = testing::generate_bundle(BundleSpec{.version = 2});
  // References into the bundle's data, so the edits below reach the archive that is written later
  // from `v2`.
  json::array& options = v2.data["question_options"].as_array();
  json::array& questions = v2.data["questions"].as_array();
  // Options lie in question order, four to a question, so option 2 of question 1 is at 1 * 4 + 2 =
  // 6. This holds only while nothing is inserted between them; the new option is appended at the
  // end.
  auto option = [&](int q, int o) -> json::object& { return options[static_cast<std::size_t>(q * 4 + o)].as_object(); };
  // q0 (single): the key moves from o0 to o1.
  option(0, 0)["is_correct"] = false;
  option(0, 1)["is_correct"] = true;
  // q1 (select_n 2): select_count 3 with three correct options.
  questions[1].as_object()["select_count"] = 3;
  option(1, 2)["is_correct"] = true;
  // q4 (select_n 2): a third correct option that does not suit select_count 2: not reported.
  option(4, 2)["is_correct"] = true;
  // q3 (single): no correct option left: not reported.
  option(3, 0)["is_correct"] = false;
  // q6 (single) becomes sata with the same key: the type changed.
  questions[6].as_object()["question_type"] = "sata";
  // A new question is never reported.
  questions.push_back(json::object{{"id", "q-new"}, {"topic_id", "t0"}, {"stem", "New"}});
  options.push_back(json::object{{"id", "q-new-o0"}, {"question_id", "q-new"}, {"text", "x"}, {"is_correct", true}});

  auto outcome = import(v2, "TEST", 2);
  ASSERT_IMPORTED(outcome);
  // The map gives the new correct options of each question, not the old ones. For q1 that is o0,
  // o1 and the added o2, which fits its new count of 3. For q6 the option is the same as before,
  // and the changed type alone puts it here.
  const std::map<std::string, std::vector<std::string>> want{
      {"q0", {"q0-o1"}}, {"q1", {"q1-o0", "q1-o1", "q1-o2"}}, {"q6", {"q6-o0"}}};
  EXPECT_EQ(outcome->changed_keys, want);
}

TEST_F(ImporterTest, VersionFieldsDefaultAndExamCodeMayDiffer) {
  GeneratedBundle bundle = testing::generate_bundle(BundleSpec{.version = 5});
  // Without a major version the bundle's own version is used, so 5 is expected for both.
  bundle.data.erase("version_major");
  bundle.data["version_minor"] = 3.0;  // not an integer: 0
  // The two codes are independent: the requested code is checked against the top-level `exam_code`
  // and stored in `bundles_imported`, while the `exams` row takes the code inside `exam`.
  bundle.data["exam"].as_object()["code"] = "OTHER";
  // When these two settings are absent the row gets `["single"]` and `letter`.
  bundle.data["exam"].as_object().erase("allowed_question_types");
  bundle.data["exam"].as_object().erase("label_style");
  bundle.data["questions"].as_array()[0].as_object()["explanation"] = nullptr;  // not a text: empty
  ASSERT_IMPORTED(import(bundle, "TEST", 5));
  EXPECT_EQ(query("SELECT explanation FROM questions WHERE id = 'q0'"), (Rows{{""}}));
  EXPECT_EQ(query("SELECT exam_code, version, major, minor FROM bundles_imported"), (Rows{{"TEST", "5", "5", "0"}}));
  EXPECT_EQ(query("SELECT code, allowed_question_types_json, label_style FROM exams"),
            (Rows{{"OTHER", R"(["single"])", "letter"}}));
}

// Every broken input fails with its error and leaves every content row as it was.
TEST_F(ImporterTest, BadInputLeavesTheContentTablesAsTheyWere) {
  ASSERT_IMPORTED(import(testing::generate_bundle(BundleSpec{})));
  // Taken after a good import, so a failed one has rows to damage: both changed old rows and added
  // new ones would show in the comparison.
  const std::vector<Rows> before = content();

  // Starts from a new bundle on each call, so every case has only its own edit. The edit must come
  // before `zip()`, which writes the data into the archive.
  auto edited = [](auto&& edit) {
    GeneratedBundle bundle = testing::generate_bundle(BundleSpec{});
    edit(bundle.data);
    return bundle.zip();
  };
  auto array = [](json::object& d, const char* key) -> json::array& { return d[key].as_array(); };
  struct Case {
    std::string what;
    std::string zip;
    BundleError want;
  } cases[] = {
      {"exam missing", edited([](json::object& d) { d.erase("exam"); }), BundleError::invalid("exam missing")},
      {"exam not an object", edited([](json::object& d) { d["exam"] = "x"; }), BundleError::invalid("exam.id")},
      {"subjects missing", edited([](json::object& d) { d["subjects"] = json::object{}; }),
       BundleError::invalid("subjects missing")},
      {"options missing before exam code", edited([](json::object& d) {
         // Two faults at once, to pin the order of the checks: the missing array is reported, so
         // the arrays are looked at before the exam's code.
         d.erase("question_options");
         d["exam"].as_object().erase("code");
       }),
       BundleError::invalid("question_options missing")},
      {"exam name", edited([](json::object& d) { d["exam"].as_object()["name"] = nullptr; }),
       BundleError::invalid("exam.name")},
      {"subject not an object", edited([&](json::object& d) { array(d, "subjects").push_back(7); }),
       BundleError::invalid("subject.id")},
      {"topic without subject", edited([&](json::object& d) { array(d, "topics")[1].as_object().erase("subject_id"); }),
       BundleError::invalid("topic.subject_id")},
      {"subtopic without name", edited([&](json::object& d) { array(d, "subtopics")[0].as_object().erase("name"); }),
       BundleError::invalid("subtopic.name")},
      {"question without topic, before its stem", edited([&](json::object& d) {
         // This question lacks a stem as well, but the missing topic is named. Its subtopic does
         // not exist, so no topic can be found through that either.
         array(d, "questions").push_back(json::object{{"id", "q-orphan"}, {"subtopic_id", "nowhere"}});
       }),
       BundleError::invalid("question q-orphan has no topic")},
      {"question without stem", edited([&](json::object& d) { array(d, "questions")[3].as_object().erase("stem"); }),
       BundleError::invalid("question.stem")},
      {"option without question", edited([&](json::object& d) {
         // Index 9 is option 1 of q2, in the middle of the array. The next case breaks index 47,
         // the last of the 48, where all other options are in order.
         array(d, "question_options")[9].as_object().erase("question_id");
       }),
       BundleError::invalid("option.question_id")},
      {"option without text", edited([&](json::object& d) { array(d, "question_options")[47].as_object()["text"] = 1; }),
       BundleError::invalid("option.text")},
  };
  for (const Case& c : cases) {
    auto outcome = import(c.zip);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.want) << c.what << ": " << describe(outcome.error());
    // Checked after each case, so a leftover row points to the input that caused it and not to a
    // later one.
    EXPECT_EQ(content(), before) << c.what;
  }

  // The same exam code under another exam id fails on the unique code index.
  GeneratedBundle other_id = testing::generate_bundle(BundleSpec{});
  // The data itself is well formed, so reading succeeds and the failure comes from the database:
  // the code TEST already belongs to `exam-TEST`. The error therefore has the kind Store and
  // carries SQLite's constraint code.
  other_id.data["exam"].as_object()["id"] = "exam-NEW";
  auto clash = import(other_id);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind, BundleError::Kind::Store);
  EXPECT_EQ(clash.error().store.code, SQLITE_CONSTRAINT) << describe(clash.error());
  EXPECT_EQ(content(), before);
}

// The file path used by test hosts, with the archive-level refusals.
TEST_F(ImporterTest, ImportBundleFileRefusesBrokenArchives) {
  // The first import uses version 3 like the fixtures, so a refused file has existing rows that it
  // could have changed.
  ASSERT_IMPORTED(import(testing::generate_bundle(BundleSpec{.version = 3}), "TEST", 3));
  const std::vector<Rows> before = content();
  const BundleSpec spec{.version = 3};
  struct Case {
    std::string fixture;
    BundleError want;
  } cases[] = {
      {"no-data-json", BundleError::missing_data()},
      {"float-version", BundleError::wrong_bundle("TEST v3", "TEST v-1")},
      {"question-without-topic", BundleError::invalid("question q-orphan has no topic")},
      {"entry-declared-too-large", BundleError::archive("entry too large")},
      {"entry-inflates-past-cap", BundleError::archive("entry too large")},
      {"bzip2-member", BundleError::archive("Compression method not supported")},
      {"encrypted-member", BundleError::archive("Encryption method not supported")},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = dir_ / (c.fixture + ".zip");
    const std::string zip = testing::fixture_zip(c.fixture, spec);
    // The stream is a temporary that closes at the end of the statement, so the archive is
    // complete on disk before it is opened by path.
    std::ofstream(path, std::ios::binary).write(zip.data(), static_cast<std::streamsize>(zip.size()));
    auto outcome = import_bundle_file(*store_, path, "TEST", 3);
    ASSERT_FALSE(outcome) << c.fixture;
    EXPECT_EQ(outcome.error(), c.want) << c.fixture << ": " << describe(outcome.error());
    std::filesystem::remove(path);
  }
  // One comparison after the whole loop is enough to show that none of the refused files left a
  // trace, though not which one did.
  EXPECT_EQ(content(), before);

  // Unsafe member names are skipped, not fatal (the reader writes no files at all).
  const std::filesystem::path path = dir_ / "unsafe.zip";
  const std::string zip = testing::fixture_zip("unsafe-names", spec);
  std::ofstream(path, std::ios::binary).write(zip.data(), static_cast<std::streamsize>(zip.size()));
  auto outcome = import_bundle_file(*store_, path, "TEST", 3);
  ASSERT_IMPORTED(outcome);
  EXPECT_EQ(outcome->images, 5u);  // four generated images and images/../../up.png as up.png

  auto missing = import_bundle_file(*store_, dir_ / "nope.zip", "TEST", 3);
  ASSERT_FALSE(missing);
  // A path that cannot be opened is an Io error, which keeps it apart from a file that opens but
  // is no proper archive.
  EXPECT_EQ(missing.error().kind, BundleError::Kind::Io);
}

// The second argument is the number of correct options. `single` takes 1 and not 2, `sata` takes 1
// as well as 4, and `select_n` takes exactly its own count.
TEST(AnswerCountFits, FollowsTheQuestionType) {
  EXPECT_TRUE(answer_count_fits({"single", std::nullopt}, 1));
  EXPECT_FALSE(answer_count_fits({"single", std::nullopt}, 2));
  EXPECT_TRUE(answer_count_fits({"sata", std::nullopt}, 1));
  EXPECT_TRUE(answer_count_fits({"sata", std::nullopt}, 4));
  EXPECT_TRUE(answer_count_fits({"select_n", 2}, 2));
  EXPECT_FALSE(answer_count_fits({"select_n", 2}, 3));
  EXPECT_FALSE(answer_count_fits({"select_n", std::nullopt}, 1));
  // A count of 0 is refused although 0 equals 0: without a positive count, as with none at all, a
  // `select_n` question has no valid key.
  EXPECT_FALSE(answer_count_fits({"select_n", 0}, 0));
}

}  // namespace
}  // namespace vexa::content
