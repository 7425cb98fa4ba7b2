/*
 * Checks the views built over the handout catalogue and the stored rows: the handout list and
 * lookup, the index with its resume point, the book of one subject, and the notes overview. Tests
 * insert reading rows, marks or catalogue rows into the fixture's database, build a view, and
 * mostly compare its serialised JSON text, so field order and nulls are checked as well as values.
 * Positions, counts and places in the expected texts follow from the fixture's catalogue, so a
 * change there shifts many of them at once. Stored rows are raw JSON, which lets a test write
 * malformed or partial data too.
 */
#include "vexa/handouts/handout_list.h"
#include "vexa/handouts/lookups.h"
#include "vexa/handouts/marks.h"
#include "vexa/handouts/notes.h"
#include "vexa/handouts/shelves.h"
#include "vexa/handouts/testing/handout_fixture.h"
#include "vexa/records/kinds.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vexa::handouts {
namespace {

using testing::kH1;
using testing::kH2;
using testing::kH3;
using testing::kQuickRef;
using testing::parse;

// Works on one database for the length of a test, so rows written by one helper call are still
// there for the next; table-driven tests have to clear them between cases.
class Shelves : public testing::HandoutFixture {
 protected:
  // Passes no exam, so the builder picks it itself. With notes set the same call returns the notes
  // overview, whose fields differ from those of the plain index.
  json::object index(bool notes = false) {
    auto v = build_handouts_index(db(), std::nullopt, notes);
    // An EXPECT, since a gtest ASSERT cannot be used in a function that returns a value. After a
    // failure the caller gets an empty object, and its lookups of fields then fail too.
    EXPECT_TRUE(v);
    return v ? *v : json::object();
  }
  // The row is keyed by the handout's id, so a second call for the same handout addresses the same
  // row. The data is stored as given and may leave out fields, which several cases rely on.
  void reading(std::string_view id, std::string_view data) { put(records::kHandoutReadingKind, id, data); }
  // The number makes the row id, so repeating it edits that mark instead of adding one. Both
  // stamps get the same value. The extra text is spliced in just before the closing brace and
  // therefore has to begin with a comma, as in ,"note":"x"; quotes and backslashes in it must
  // already be escaped for JSON.
  void mark(int n, std::string_view handout, std::string_view kind, std::int64_t updated, std::string_view extra = "") {
    const std::string id = "m" + std::to_string(n);
    put(records::kHandoutMarksKind, id,
        R"({"id":")" + id + R"(","handoutId":")" + std::string(handout) + R"(","kind":")" + std::string(kind) +
            R"(","blockId":"b2","updatedAt":)" + std::to_string(updated) + R"(,"createdAt":)" + std::to_string(updated) +
            std::string(extra) + "}");
  }
};

TEST_F(Shelves, OrderAndLookups) {
  auto list = list_handouts(db(), std::string("e1"), std::nullopt);
  ASSERT_TRUE(list);
  std::vector<std::string> ids, titles;
  for (const auto& e : *list) ids.push_back(e.id), titles.push_back(e.title);
  // The quick reference leads its subject, the subtopic handouts follow, and the handout of the
  // next subject comes last.
  EXPECT_EQ(ids, (std::vector<std::string>{std::string(kQuickRef), std::string(kH1), std::string(kH2),
                                           std::string(kH3), std::string(testing::kH4)}));
  EXPECT_EQ(titles, (std::vector<std::string>{"Quick Reference", "Hand hygiene", "Gloves", "Droplets", "Handout"}));
  EXPECT_EQ((*list)[1].subject_position, 2);  // the inactive subject s0 takes position 1
  // This handout has no topic, which is also why its place reads "Chapter 1, " with nothing after
  // the comma in the resume cases below.
  EXPECT_FALSE((*list)[4].topic_id);

  // The lookup takes a subtopic's id as well as a handout's own. Its result has two layers: the
  // outer one tells whether the query worked, the inner one whether a handout was found, so an
  // unknown or inactive id is an empty answer and not an error.
  auto by_subtopic = find_handout(db(), "st3");
  ASSERT_TRUE(by_subtopic && *by_subtopic);
  EXPECT_EQ((*by_subtopic)->entry.id, kH3);  // the inactive handout of st3 is not found
  EXPECT_EQ((*by_subtopic)->bundle_version, 7);
  EXPECT_FALSE(*find_handout(db(), testing::kInactive));

  // A handout whose subtopic id is H1's own id: H1 still wins the lookup of that id.
  sql("INSERT INTO handouts(id, kind, subtopic_id, subject_id, title, doc_path, display_order, is_active) VALUES "
      "('00000000-0000-4000-8000-000000000031', 'subtopic', '00000000-0000-4000-8000-000000000011', 's2', 'X', '', 0, 1)");
  auto own = find_handout(db(), kH1);
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((*own)->entry.id, kH1);
}

// Topics and subtopics by display order before name; a kind other than exactly "quick_reference"
// is a subtopic handout; subjects of equal display order by id (every subject takes a place).
TEST_F(Shelves, OrderKeys) {
  // Each row sets two sort keys against each other. Aseptic precedes Hygiene by name but has
  // display order 3, so its handout 41 comes after 13. That handout has no subject id and is still
  // listed under s1, reached through its topic, with the subtopic's name Masks in place of its own
  // title Q. Anatomy ties with s1 and comes after it by id; it has no handouts, yet takes position
  // 3 and moves s2 to 4.
  sql("INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t9', 's1', 'Aseptic', 3);"
      "INSERT INTO subtopics(id, topic_id, name, display_order) VALUES ('st9', 't9', 'Masks', 1);"
      "INSERT INTO handouts(id, kind, subtopic_id, subject_id, title, doc_path, display_order, is_active) VALUES "
      "('00000000-0000-4000-8000-000000000041', 'Quick_Reference', 'st9', NULL, 'Q', '', 0, 1);"
      "INSERT INTO subjects(id, exam_id, name, display_order, is_active) VALUES ('s9', 'e1', 'Anatomy', 1, 1);");
  auto list = list_handouts(db(), std::string("e1"), std::nullopt);
  ASSERT_TRUE(list);
  std::vector<std::string> rows;
  // The ids have 36 characters, so cutting at 34 leaves the last two digits, enough to tell these
  // handouts apart.
  for (const auto& e : *list) rows.push_back(e.id.substr(34) + " " + e.kind + " " + e.title + " " + std::to_string(e.subject_position));
  EXPECT_EQ(rows, (std::vector<std::string>{"01 quick_reference Quick Reference 2", "11 subtopic Hand hygiene 2",
                                            "12 subtopic Gloves 2", "13 subtopic Droplets 2", "41 subtopic Masks 2",
                                            "21 subtopic Handout 4"}));
}

// Edit stamps are whole seconds that must move past the previous one. With S + 500.7 stored and a
// clock at S + 200, the current second is S, which is not later, so the result is S + 1000. With S
// stored and a clock at S + 5999 the clock is far enough ahead and is just cut to S + 5000.
TEST_F(Shelves, EditStampAndClip) {
  const std::int64_t S = 1'718'000'000'000;
  const json::value fraction = parse("1718000000500.7");
  const json::value prev = parse("1718000000000");
  EXPECT_EQ(next_edit_stamp(&fraction, S + 200), S + 1000);
  EXPECT_EQ(next_edit_stamp(&prev, S + 5999), S + 5000);
  EXPECT_EQ(next_edit_stamp(nullptr, S + 999), S);
  // Clipping trims first, so a text of blanks gives no value at all, the same answer as for a
  // number. A text over the limit is shortened, not refused: 2001 characters become 2000.
  const json::value blanks = parse(R"("   ")"), padded = parse(R"("  a  ")"), five = parse("5");
  EXPECT_FALSE(clip_text(&blanks, 10));
  EXPECT_EQ(clip_text(&padded, 10), std::optional<std::string>("a"));
  EXPECT_FALSE(clip_text(&five, 10));
  const json::value long_note = json::value(std::string(2001, 'n'));
  EXPECT_EQ(clip_text(&long_note, 2000)->size(), 2000u);
}

// With no reading rows there is nothing to resume, but each subject still offers its first
// handout. It is not flagged as up next, because the subject has not been started.
TEST_F(Shelves, IndexStatesAndResume) {
  EXPECT_EQ(json::write_json(index()),
            R"({"exam":{"id":"e1","name":"Exam One"},"total":5,"read":0,"inProgress":0,"notesCount":0,"resume":null,)"
            R"("subjects":[{"id":"s1","name":"Fundamentals","position":2,"chapters":2,"hasQuickReference":true,)"
            R"("states":["notStarted","notStarted","notStarted","notStarted"],"read":0,"total":4,"started":false,)"
            R"("next":{"id":"00000000-0000-4000-8000-000000000001","title":"Quick Reference","upNext":false,"lastBlockId":null}},)"
            R"({"id":"s2","name":"Care","position":3,"chapters":1,"hasQuickReference":false,"states":["notStarted"],)"
            R"("read":0,"total":1,"started":false,"next":{"id":"00000000-0000-4000-8000-000000000021","title":"Handout",)"
            R"("upNext":false,"lastBlockId":null}}]})");
  // H1 completed and the latest: continue with H2, which has no row.
  reading(kH1, R"({"lastBlockId":"b3","completedAt":1,"lastReadAt":500})");
  // This older, unfinished read does not win the resume point: the latest read decides first, here
  // H1 at 500 against 100, and since H1 is completed the search moves on to H2. H3 is the one
  // counted as in progress.
  reading(kH3, R"({"lastBlockId":"b1","lastReadAt":100})");
  json::object o = index();
  EXPECT_EQ(o.at("read").as_int64(), 1);
  EXPECT_EQ(o.at("inProgress").as_int64(), 1);
  // The two flags differ: "next" says the resume point moved on from a finished handout, "upNext"
  // that the handout offered has not been begun. Both hold here because H2 has no row.
  EXPECT_EQ(json::write_json(o.at("resume")),
            R"({"id":"00000000-0000-4000-8000-000000000012","title":"Gloves","next":true,"upNext":true,)"
            R"("lastBlockId":null,"state":"notStarted","place":"Chapter 1, Hygiene","subjectId":"s1",)"
            R"("subjectName":"Fundamentals","subjectPosition":2})");
}

// Where the index resumes and what each subject offers next, by the reading rows.
TEST_F(Shelves, ResumeAndNextStops) {
  // In the third case the resume is null although the quick reference and the handout of s2 are
  // unread. The search runs forward from the latest read and stays within its subject, while the
  // subject's own next stop wraps round to its first unread handout.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, const char*>> rows;
    const char* resume;  // "" for null
    const char* next;    // the first subject's next stop
    // Refers to the first subject, so it is false in the last case, where the reading took place
    // in the second one.
    bool started;
  } cases[] = {
      {"equal times: the earlier handout",
       {{kH1, R"({"lastBlockId":"b1","lastReadAt":100})"}, {kH3, R"({"lastBlockId":"b2","lastReadAt":100})"}},
       R"({"id":"00000000-0000-4000-8000-000000000011","title":"Hand hygiene","next":false,"upNext":false,"lastBlockId":"b1",)"
       R"("state":"inProgress","place":"Chapter 1, Hygiene","subjectId":"s1","subjectName":"Fundamentals","subjectPosition":2})",
       R"({"id":"00000000-0000-4000-8000-000000000011","title":"Hand hygiene","upNext":false,"lastBlockId":"b1"})", true},
      {"the later time",
       {{kH1, R"({"lastBlockId":"b1","lastReadAt":100})"}, {kH3, R"({"lastBlockId":"b2","lastReadAt":200})"}},
       R"({"id":"00000000-0000-4000-8000-000000000013","title":"Droplets","next":false,"upNext":false,"lastBlockId":"b2",)"
       R"("state":"inProgress","place":"Chapter 2, Isolation","subjectId":"s1","subjectName":"Fundamentals","subjectPosition":2})",
       R"({"id":"00000000-0000-4000-8000-000000000013","title":"Droplets","upNext":false,"lastBlockId":"b2"})", true},
      {"everything after the latest read: no resume, the subject goes back to its first unread",
       {{kH3, R"({"lastBlockId":"b1","lastReadAt":300,"completedAt":1})"}, {kH2, R"({"completedAt":1})"},
        {kH1, R"({"completedAt":1})"}},
       "", R"({"id":"00000000-0000-4000-8000-000000000001","title":"Quick Reference","upNext":true,"lastBlockId":null})", true},
      {"the latest read is finished and the next one was begun: that one, with its place, not up next",
       {{kH1, R"({"lastBlockId":"b3","lastReadAt":500,"completedAt":1})"}, {kH2, R"({"lastBlockId":"b2","lastReadAt":100})"}},
       R"({"id":"00000000-0000-4000-8000-000000000012","title":"Gloves","next":true,"upNext":false,"lastBlockId":"b2",)"
       R"("state":"inProgress","place":"Chapter 1, Hygiene","subjectId":"s1","subjectName":"Fundamentals","subjectPosition":2})",
       R"({"id":"00000000-0000-4000-8000-000000000012","title":"Gloves","upNext":false,"lastBlockId":"b2"})", true},
      {"a subject's first handout without a topic opens chapter 1",
       {{testing::kH4, R"({"lastBlockId":"b1","lastReadAt":5})"}},
       R"({"id":"00000000-0000-4000-8000-000000000021","title":"Handout","next":false,"upNext":false,"lastBlockId":"b1",)"
       R"("state":"inProgress","place":"Chapter 1, ","subjectId":"s2","subjectName":"Care","subjectPosition":3})",
       R"({"id":"00000000-0000-4000-8000-000000000001","title":"Quick Reference","upNext":false,"lastBlockId":null})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the reading rows of earlier cases would stay and compete for the latest read.
    sql("DELETE FROM rows");
    for (const auto& [id, data] : c.rows) reading(id, data);
    const json::object o = index();
    EXPECT_EQ(json::write_json(o.at("resume")), *c.resume ? c.resume : "null");
    const json::value& first = o.at("subjects").as_array()[0];
    EXPECT_EQ(json::write_json(first.at("next")), c.next);
    EXPECT_EQ(first.at("started").as_bool(), c.started);
  }
}

// Unlike the index, the book's resume point carries no subject fields, since the subject is given
// once beside it. A quick reference belongs to no chapter, so its place is its own name.
TEST_F(Shelves, Book) {
  reading(kQuickRef, R"({"lastBlockId":"b2","lastReadAt":900})");
  // A row with just a completion time is enough for the state "read"; it has no last read time and
  // so does not take the resume point from the quick reference.
  reading(kH2, R"({"completedAt":5})");
  auto book = build_handout_book(db(), "s1");
  ASSERT_TRUE(book && *book);
  EXPECT_EQ(json::write_json((**book).at("resume")),
            R"({"id":"00000000-0000-4000-8000-000000000001","title":"Quick Reference","next":false,"upNext":false,)"
            R"("lastBlockId":"b2","state":"inProgress","place":"Quick Reference"})");
  EXPECT_EQ(json::write_json((**book).at("subject")), R"({"id":"s1","name":"Fundamentals","position":2})");
  EXPECT_EQ(json::write_json((**book).at("entries")),
            R"([{"id":"00000000-0000-4000-8000-000000000001","kind":"quick_reference","title":"Quick Reference",)"
            R"("topicId":null,"topic":null,"state":"inProgress"},)"
            R"({"id":"00000000-0000-4000-8000-000000000011","kind":"subtopic","title":"Hand hygiene","topicId":"t1",)"
            R"("topic":"Hygiene","state":"notStarted"},)"
            R"({"id":"00000000-0000-4000-8000-000000000012","kind":"subtopic","title":"Gloves","topicId":"t1",)"
            R"("topic":"Hygiene","state":"read"},)"
            R"({"id":"00000000-0000-4000-8000-000000000013","kind":"subtopic","title":"Droplets","topicId":"t2",)"
            R"("topic":"Isolation","state":"notStarted"}])");
  EXPECT_FALSE(*build_handout_book(db(), "nope"));
  // The subject itself is unchanged, but its book disappears with its exam.
  sql("UPDATE exams SET is_active = 0");
  EXPECT_FALSE(*build_handout_book(db(), "s1"));
}

TEST_F(Shelves, NotesOverviewCaps) {
  // 2001 highlights: the most recently updated one is left out; counts cover all.
  for (int i = 0; i < 2001; ++i) mark(i, i % 2 ? kH1 : kH3, "highlight", 10'000 + i, i == 0 ? R"(,"note":"  n  ")" : "");
  // These three rows must leave the total at 2001: a blank text box, a mark outside the exam, and
  // a deleted mark whose row still exists.
  mark(5000, kH1, "textbox", 1, R"(,"note":"   ")");   // blank text box: not shown, not counted
  mark(5001, "00000000-0000-4000-8000-0000000000aa", "highlight", 1);  // another exam's handout
  mark(5002, kH1, "highlight", 2, R"(,"deletedAt":3)");
  // Bookmarks have their own cap, so this many of them take no room from the highlights. Their ids
  // start at 6000 to stay clear of the marks above.
  for (int i = 0; i < 2001; ++i) mark(6000 + i, kH2, "bookmark", 1'000 + i);
  json::object o = index(true);
  EXPECT_EQ(o.at("total").as_int64(), 2001);
  EXPECT_EQ(o.at("withNotes").as_int64(), 1);
  EXPECT_TRUE(o.at("truncated").as_bool());
  EXPECT_EQ(o.at("bookmarks").as_int64(), 2001);
  // Counted by walking the nested lists, because the total reports all marks and would not reveal
  // how many were really returned.
  std::size_t shown = 0, shown_bookmarks = 0;
  for (const auto& s : o.at("subjects").as_array()) {
    for (const auto& h : s.at("handouts").as_array()) {
      for (const auto& m : h.at("marks").as_array()) {
        ++shown;
        EXPECT_NE(m.at("id").as_string(), "m2000");
      }
    }
  }
  for (const auto& s : o.at("bookmarkSubjects").as_array()) {
    for (const auto& h : s.at("handouts").as_array()) shown_bookmarks += h.at("bookmarks").as_array().size();
  }
  EXPECT_EQ(shown, 2000u);
  EXPECT_EQ(shown_bookmarks, 2000u);
  // The index counts every live highlight and text box row (the blank one too) and bookmark.
  EXPECT_EQ(index().at("notesCount").as_int64(), 2001 + 1 + 2001);
  // Exactly 2000 are all shown.
  sql("DELETE FROM rows WHERE kind = 'handoutMarks' AND id = 'm7'");
  o = index(true);
  EXPECT_EQ(o.at("total").as_int64(), 2000);
  // There are still 2001 bookmarks at this point, one above their cap, so the flag speaks for
  // highlights and text boxes alone.
  EXPECT_FALSE(o.at("truncated").as_bool());
}

// The entries of the notes screen: colours clamped, notes of 800 and quotes of 400 characters at
// most, no quote for a text box, blank notes shown as none and not counted.
TEST_F(Shelves, NotesOverviewEntries) {
  // Colour 7 is clamped to 3, and below, -2 becomes 0 and the fraction 2.5 also gives 0. The note
  // is cut without trimming: its two leading blanks count towards the 800, which leaves 798
  // letters.
  mark(1, kH1, "highlight", 10, R"(,"color":7,"snapshot":")" + std::string(401, 'a') + R"(","note":"  )" + std::string(900, 'n') + "\"");
  mark(2, kH3, "textbox", 20, R"(,"color":-2,"snapshot":"ignored","note":"box")");
  // The text box has a stored quote so that the empty one in the result proves it was dropped.
  mark(3, kH1, "highlight", 5, R"(,"color":2.5,"note":"   ")");
  // Written last but listed before m1, because marks of a handout go from the oldest update, 5, to
  // the newest, 10.
  EXPECT_EQ(json::write_json(index(true)),
            R"({"exam":{"id":"e1","name":"Exam One"},"total":3,"withNotes":2,"truncated":false,"subjects":[)"
            R"({"id":"s1","name":"Fundamentals","position":2,"handouts":[)"
            R"({"id":"00000000-0000-4000-8000-000000000011","kind":"subtopic","title":"Hand hygiene","marks":[)"
            R"({"id":"m3","kind":"highlight","blockId":"b2","color":0,"snapshot":"","note":null,"updatedAt":5},)"
            R"({"id":"m1","kind":"highlight","blockId":"b2","color":3,"snapshot":")" + std::string(400, 'a') +
                R"(","note":"  )" + std::string(798, 'n') + R"(","updatedAt":10}]},)"
            R"({"id":"00000000-0000-4000-8000-000000000013","kind":"subtopic","title":"Droplets","marks":[)"
            R"({"id":"m2","kind":"textbox","blockId":"b2","color":0,"snapshot":"","note":"box","updatedAt":20}]}]}],)"
            R"("bookmarks":0,"bookmarkSubjects":[]})");
}

// Builds the same answers twice, first with the mirror table in place and then after dropping it,
// and demands identical text. A change to how either path reads a mark has to be made in both.
TEST_F(Shelves, NotesOverviewFromTheMirrorEqualsTheRows) {
  mark(1, kH1, "highlight", 30, R"(,"note":"first","color":2,"snapshot":"quoted text")");
  mark(2, kH3, "textbox", 20, R"(,"note":"a box","color":9)");
  mark(3, kH2, "bookmark", 10, R"(,"note":"here","anchorJson":"{\"a\":1}","contentVersion":4)");
  mark(4, kH1, "highlight", 40, R"(,"deletedAt":50)");
  mark(5, kH1, "highlight", 45, R"(,"snapshot":7)");
  // A handout id or a kind that is not text makes the mark belong nowhere; neither this row nor
  // the next appears in the counts below.
  put(records::kHandoutMarksKind, "m6", R"({"id":"m6","handoutId":5,"kind":"highlight","updatedAt":1})");
  put(records::kHandoutMarksKind, "m7", R"({"id":"m7","handoutId":")" + std::string(kH1) + R"(","kind":7})");
  // Edits and removals after the first write reach the mirror too.
  mark(2, kH3, "textbox", 25, R"(,"note":"edited box")");
  // Changing the kind under the same id has to move the mark from the highlight count to the
  // bookmark count, not add to both.
  mark(5, kH1, "bookmark", 46);
  // Deletes straight from the rows table, so the mirror has to notice by itself; the same id is
  // then written anew.
  sql("DELETE FROM rows WHERE kind = 'handoutMarks' AND id = 'm1'");
  mark(1, kH1, "highlight", 31, R"(,"note":"again")");
  // Texts with escapes, and a note of Unicode white space only (blank: shown as null, not counted).
  mark(8, kH3, "highlight", 60, R"(,"note":"\u3000\n","snapshot":"say \"hi\"\ttab")");
  mark(9, kH3, "bookmark", 61, R"(,"note":"label \"x\"","anchorJson":"{\"i\":3}")");
  const std::string mirrored = json::write_json(index(true));
  // These checks on content come before the comparison because two equally wrong answers would
  // also be equal. The total of 3 is m1, m2 and m8, and m8's blank note leaves 2 with notes.
  EXPECT_NE(mirrored.find("edited box"), std::string::npos) << mirrored;
  EXPECT_EQ(mirrored.find("\"m4\""), std::string::npos) << mirrored;
  EXPECT_NE(mirrored.find(R"("total":3,"withNotes":2,)"), std::string::npos) << mirrored;
  EXPECT_NE(mirrored.find(R"({"id":"m8","kind":"highlight","blockId":"b2","color":0,"snapshot":"say \"hi\"\ttab",)"
                          R"("note":null,"updatedAt":60})"),
            std::string::npos) << mirrored;
  EXPECT_NE(mirrored.find(R"({"id":"m9","blockId":"b2","i":3,"label":"label \"x\"","heading":null,"contentVersion":0,)"
                          R"("createdAt":61})"),
            std::string::npos) << mirrored;
  // The live counts the mark limit and the index take agree too.
  auto counts = [&] {
    // Nine counts, three kinds for each of three handouts, followed by the index's total. That
    // total of 6 covers m1, m2, m3, m5, m8 and m9.
    std::vector<std::size_t> out;
    for (std::string_view h : {kH1, kH2, kH3}) {
      for (std::string_view kind : {"highlight", "bookmark", "textbox"}) out.push_back(count_live_marks(db(), h, kind).value());
    }
    out.push_back(static_cast<std::size_t>(index().at("notesCount").as_int64()));
    return out;
  };
  const std::vector<std::size_t> mirrored_counts = counts();
  EXPECT_EQ(mirrored_counts, (std::vector<std::size_t>{1, 1, 0, 0, 1, 0, 1, 1, 1, 6}));
  // From here on the answers have to come from the stored rows themselves.
  sql("DROP TRIGGER mark_facts_v1_insert; DROP TRIGGER mark_facts_v1_update; DROP TRIGGER mark_facts_v1_delete; "
      "DROP TABLE mark_facts_v1;");
  EXPECT_EQ(json::write_json(index(true)), mirrored);
  EXPECT_EQ(counts(), mirrored_counts);
}

// The marks are written from m2000 down to m0, so an answer in order of insertion would fail. Byte
// order is not numeric order: m10 comes before m2, and m999 is the last of all.
TEST_F(Shelves, NotesOverviewTiesAtTheCapAndBookmarkIndexes) {
  // 2001 highlights updated at the same time: the ids' byte order decides, also at the cut.
  for (int i = 0; i < 2001; ++i) mark(2000 - i, kH1, "highlight", 7);
  // Bookmark anchors: the form the bookmark job writes, and others read as a parse reads them.
  const std::pair<std::string_view, std::string_view> anchors[] = {
      {R"({\"i\":7})", "7"},      {R"({\"i\":0})", "0"},    {R"({\"i\":-2})", "-2"},
      {R"({\"i\":07})", "null"},  {R"({\"i\":1.5})", "null"}, {R"({\"i\":\"3\"})", "null"},
      {R"({\"x\":1,\"i\":4})", "4"}, {R"({\"i\":5)", "null"},  {R"(7)", "null"},
  };
  // Rising stamps keep the bookmarks in the table's order, so results can be compared by position.
  // The quotes in the table are escaped because the anchor is JSON held as a string inside the
  // row's JSON. An index that is no integer, or an anchor that is malformed or no object, gives
  // null without losing the bookmark.
  for (std::size_t i = 0; i < std::size(anchors); ++i) {
    mark(9000 + static_cast<int>(i), kH2, "bookmark", 100 + static_cast<std::int64_t>(i),
         R"(,"anchorJson":")" + std::string(anchors[i].first) + "\"");
  }
  json::object o = index(true);
  std::vector<std::string> ids;
  for (const auto& m : o.at("subjects").as_array()[0].at("handouts").as_array()[0].at("marks").as_array()) {
    ids.emplace_back(m.at("id").as_string());
  }
  ASSERT_EQ(ids.size(), 2000u);
  EXPECT_EQ(ids.front(), "m0");
  EXPECT_EQ(ids[1], "m1");
  EXPECT_EQ(ids[2], "m10");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "m999"), ids.end());  // the last in byte order
  const auto& bookmarks = o.at("bookmarkSubjects").as_array()[0].at("handouts").as_array()[0].at("bookmarks").as_array();
  ASSERT_EQ(bookmarks.size(), std::size(anchors));
  for (std::size_t i = 0; i < std::size(anchors); ++i) {
    EXPECT_EQ(json::write_json(bookmarks[i].at("i")), anchors[i].second) << anchors[i].first;
  }
}

// With no imported bundle there is no current exam, although the handouts are still in their
// table. Both views then return their full set of fields with zeros, nulls and empty lists, not an
// error.
TEST_F(Shelves, NotesWithoutExam) {
  sql("DELETE FROM bundles_imported");
  EXPECT_EQ(json::write_json(index(true)),
            R"({"exam":null,"total":0,"withNotes":0,"truncated":false,"subjects":[],"bookmarks":0,"bookmarkSubjects":[]})");
  EXPECT_EQ(json::write_json(index()),
            R"({"exam":null,"total":0,"read":0,"inProgress":0,"notesCount":0,"resume":null,"subjects":[]})");
}

}  // namespace
}  // namespace vexa::handouts
