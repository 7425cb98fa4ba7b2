/*
 * Runs the SQL behind the handouts: the active handouts with their subjects, and the reading, mark
 * and ink rows, which live as JSON in the rows table. The readers prepare and bind a statement,
 * then fill structs or hand the text to a visitor, and return failures as errors. Two of the mark
 * reads first try a mirror table and turn to rows when that statement cannot be prepared, so both
 * forms have to give the same answer. storage_indexes supplies the schema statements for the index
 * and the mirror these queries name.
 */
#include "vexa/handouts/storage/handout_rows.h"

#include "vexa/handouts/storage/indexes.h"
#include "vexa/base/time.h"
#include "vexa/store/column_reads.h"
#include "vexa/store/id_rows.h"
#include "vexa/store/kind_mirror.h"
#include "vexa/store/statement_helpers.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace vexa::handouts::storage {
namespace {

using store::Connection;
using store::Statement;
using store::StoreResult;

// Subjects numbered within their exam; every subject counts, active or not.
#define VEXA_SUBJECT_POSITIONS \
  "WITH sp AS (SELECT id, name, exam_id, row_number() OVER (PARTITION BY exam_id ORDER BY display_order, id) " \
  "AS pos FROM subjects) "

// Both parameters are filters that NULL turns off. The left joins keep a handout that hangs
// directly on its subject, while the inner join on bundles_imported drops exams without an
// imported version above 0. Positions restart at 1 in each exam, so rows come out grouped by
// subject only when a filter narrows them to one exam or subject. Within a subject quick
// references lead, and handouts without a topic come before those with one because SQLite sorts
// NULL first.
constexpr std::string_view kHandoutListSql =
    VEXA_SUBJECT_POSITIONS
    "SELECT h.id, h.kind, st.name, t.id, t.name, s.id, s.name, s.pos, h.doc_path FROM handouts h "
    "LEFT JOIN subtopics st ON st.id = h.subtopic_id LEFT JOIN topics t ON t.id = st.topic_id "
    "JOIN sp s ON s.id = COALESCE(h.subject_id, t.subject_id) JOIN exams e ON e.id = s.exam_id "
    "JOIN bundles_imported b ON b.exam_code = e.code AND b.version > 0 "
    "WHERE h.is_active = 1 AND (?1 IS NULL OR s.exam_id = ?1) AND (?2 IS NULL OR s.id = ?2) "
    "ORDER BY s.pos, (h.kind = 'quick_reference') DESC, t.display_order, t.name, st.display_order, st.name, "
    "h.display_order";

// The joins of the lookup: a handout's subject is its own, else its subtopic's topic's; only
// exams whose bundle is installed; the handout's own id wins over a subtopic id.
#define VEXA_HANDOUT_MATCH                                                                             \
  " FROM handouts h LEFT JOIN subtopics st ON st.id = h.subtopic_id LEFT JOIN topics t ON t.id = "   \
  "st.topic_id JOIN subjects s ON s.id = COALESCE(h.subject_id, t.subject_id) JOIN exams e ON e.id = " \
  "s.exam_id JOIN bundles_imported b ON b.exam_code = e.code AND b.version > 0 WHERE h.is_active = 1 " \
  "AND (h.id = ?1 OR h.subtopic_id = ?1) ORDER BY (h.id = ?1) DESC LIMIT 1"

constexpr std::string_view kMatchHandoutSql = "SELECT h.id, s.exam_id, e.code, b.version" VEXA_HANDOUT_MATCH;

// The numbering runs over all subjects before the id is tested. With display orders 10, 20, 30 in
// an exam the last subject gets 3; were the test inside the WITH, every subject would get 1.
constexpr std::string_view kSubjectPlaceSql =
    VEXA_SUBJECT_POSITIONS "SELECT name, exam_id, pos FROM sp WHERE id = ?1";

// INDEXED BY makes SQLite refuse to prepare the statement when the named index is missing or
// cannot serve the query, instead of quietly scanning the table. The terms of the WHERE therefore
// have to keep fitting that index.
constexpr std::string_view kLiveMarksSql =
    "SELECT data FROM rows INDEXED BY " VEXA_HANDOUT_MARKS_INDEX " WHERE kind = 'handoutMarks' AND "
    "json_extract(data, '$.handoutId') = ?1 AND deleted_at IS NULL";

// Counted from the mirror's handout index alone (its columns cover the test), so a new mark does
// not read the data of the handout's other marks; the rows' form serves a store without it.
constexpr std::string_view kCountLiveMarksSql =
    "SELECT count(*) FROM " VEXA_MARK_FACTS_TABLE " WHERE handout_id = ?1 AND deleted_at IS NULL AND kind = ?2";
// Here the kind column names the sort of row and the mark's own kind sits inside the JSON, while
// the mirror's kind column holds the latter. Both count forms take the same two parameters, so one
// bind serves either.
constexpr std::string_view kCountLiveMarksRowsSql =
    "SELECT count(*) FROM rows INDEXED BY " VEXA_HANDOUT_MARKS_INDEX " WHERE kind = 'handoutMarks' AND "
    "json_extract(data, '$.handoutId') = ?1 AND deleted_at IS NULL AND json_extract(data, '$.kind') = ?2";

constexpr std::string_view kLiveInkSql =
    "SELECT data FROM rows WHERE kind = 'handoutInk' AND deleted_at IS NULL AND "
    "json_extract(data, '$.handoutId') = ?1 ORDER BY id";

// The marks of a set of handouts, each row as its kind, its handout id and one JSON array of only
// the members the overview shows: the anchor, the larger part of a highlight's row, is never
// parsed. The mirror keeps that array per mark (bookmarks have their own members) and is read in
// one pass in key order, highlights, text boxes and bookmarks together: an overview covers most
// marks, and a pass costs less than an index range per handout followed by a seek per mark. The
// rows' form (?1: a JSON array of handout ids, one index range each) serves a store without the
// mirror.
#define VEXA_NOTE_MARK_MEMBERS(D)                                                                     \
  "json_extract(" D ", '$.id', '$.handoutId', '$.kind', '$.blockId', '$.color', '$.snapshot', '$.note', " \
  "'$.updatedAt', '$.deletedAt')"
// json_extract with several paths returns one array in the order of the paths, with null for a
// missing member, so the order here is part of the format. The two lists differ: position 2,
// counted from 0, is the kind of a note mark but the blockId of a bookmark, which is why the
// queries also return the kind as a column of its own.
#define VEXA_BOOKMARK_MEMBERS(D)                                                                                \
  "json_extract(" D ", '$.id', '$.handoutId', '$.blockId', '$.anchorJson', '$.note', '$.snapshot', "              \
  "'$.contentVersion', '$.createdAt', '$.deletedAt')"

constexpr std::string_view kOverviewMarksSql =
    "SELECT handout_id, members, kind FROM " VEXA_MARK_FACTS_TABLE " WHERE deleted_at IS NULL AND kind IN "
    "('highlight', 'textbox', 'bookmark') AND valid = 1 AND handout_id IS NOT NULL";
// CROSS JOIN keeps SQLite from reordering the tables, so the wanted ids stay the outer loop and
// each is looked up through the index. A repeated id would bring its marks twice. The columns
// stand in the same order as in the mirror's form, since one loop reads both.
constexpr std::string_view kOverviewMarksRowsSql =
    "SELECT wanted.value, CASE WHEN json_extract(rows.data, '$.kind') = 'bookmark' THEN "
    VEXA_BOOKMARK_MEMBERS("rows.data") " ELSE " VEXA_NOTE_MARK_MEMBERS("rows.data") " END, "
    "json_extract(rows.data, '$.kind') FROM json_each(?1) AS wanted CROSS JOIN rows INDEXED BY " VEXA_HANDOUT_MARKS_INDEX
    " WHERE rows.kind = 'handoutMarks' AND json_extract(rows.data, '$.handoutId') = wanted.value AND "
    "rows.deleted_at IS NULL AND json_extract(rows.data, '$.kind') IN ('highlight', 'textbox', 'bookmark')";

// The mirror's columns of one mark: its handout when a text, kind, deletedAt and member array
// (the bookmark members for a bookmark, else the note members).
constexpr std::string_view kMarkFactValues =
    "CASE WHEN json_type(@data, '$.handoutId') = 'text' THEN json_extract(@data, '$.handoutId') END, "
    "json_extract(@data, '$.kind'), json_extract(@data, '$.deletedAt'), CASE WHEN json_extract(@data, '$.kind') = 'bookmark' THEN " VEXA_BOOKMARK_MEMBERS("@data") " ELSE "
    VEXA_NOTE_MARK_MEMBERS("@data") " END";
#undef VEXA_NOTE_MARK_MEMBERS
#undef VEXA_BOOKMARK_MEMBERS

constexpr std::string_view kReadingRowsSql = "SELECT id, data FROM rows WHERE kind = 'handoutReading'";

// Unwraps a result into target or leaves the enclosing function or lambda with its error, so it
// fits only where the return type can carry that error. The expression is evaluated once, and the
// do/while makes the macro a single statement.
#define TRY_ASSIGN(target, expr)                                \
  do {                                                          \
    auto tried_ = (expr);                                       \
    if (!tried_) return std::unexpected(std::move(tried_.error())); \
    target = std::move(*tried_);                                \
  } while (0)

// The text is copied because SQLite keeps a column's text only until the statement moves on.
StoreResult<std::string> text_at(const Statement& s, int column) {
  auto text = s.column_text(column);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

// visit gets the text of column 0 only for the length of the call, so it must copy what it wants
// to keep.
StoreResult<void> walk_data(Statement& s, const DataVisit& visit) {
  return store::for_each_row(s, [&](Statement& row) -> StoreResult<void> {
    auto data = row.column_text(0);
    if (!data) return std::unexpected(data.error());
    return visit(*data);
  });
}

// Runs the mirror's form of the overview's read (every handout), or the rows' form (the handouts
// in ?1) on a store without the mirror; visits the rows of the wanted handouts.
StoreResult<void> walk_overview(Connection& c, const std::vector<std::string>& ids, const OverviewMarkVisit& visit) {
  auto s = c.prepare(kOverviewMarksSql);
  // Noted before s is replaced, because only the rows' form has a parameter to bind. Any failure
  // to prepare the first statement leads here, and an error is returned only if the second fails
  // too.
  const bool by_ids = !s;
  if (by_ids) s = c.prepare(kOverviewMarksRowsSql);
  if (!s) return std::unexpected(s.error());
  if (by_ids) {
    if (auto bound = store::bind_ids(*s, 1, ids); !bound) return bound;
  }
  // The mirror's form returns the marks of every handout, so this set does the narrowing. Its
  // views point into ids, which must outlive the walk.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  return store::for_each_row(*s, [&](Statement& row) -> StoreResult<void> {
    if (store::column_type(row, 0) != store::ColumnType::Text) return {};
    auto handout = row.column_text(0);
    if (!handout) return std::unexpected(handout.error());
    if (!wanted.contains(*handout)) return {};
    auto members = row.column_text(1);
    if (!members) return std::unexpected(members.error());
    auto kind = row.column_text(2);
    if (!kind) return std::unexpected(kind.error());
    return visit(OverviewMarkRow{*kind, *handout, *members});
  });
}

// The exam's active handouts with their reading rows, for the reading-progress statistics.
constexpr std::string_view kReadingSql =
    "WITH s AS (SELECT id, name, row_number() OVER (ORDER BY display_order, id) AS pos FROM subjects "
    "WHERE exam_id = ?1) SELECT h.id, t.id, s.id, s.name, json_extract(r.data, '$.completedAt') IS "
    "NOT NULL, json_type(r.data, '$.lastBlockId') = 'text', CASE WHEN json_type(r.data, "
    "'$.lastReadAt') IN ('integer', 'real') THEN json_extract(r.data, '$.lastReadAt') END, r.data "
    "IS NOT NULL FROM handouts h LEFT JOIN subtopics st ON st.id = h.subtopic_id LEFT JOIN topics t "
    "ON t.id = st.topic_id JOIN s ON s.id = COALESCE(h.subject_id, t.subject_id) LEFT JOIN rows r "
    "ON r.kind = 'handoutReading' AND json_extract(r.data, '$.handoutId') = h.id WHERE "
    "h.is_active = 1 ORDER BY s.pos, h.kind = 'quick_reference' DESC, t.display_order, t.name, "
    "st.display_order, st.name, h.display_order";
}  // namespace

// With the exam alone the list covers that exam, with the subject alone one subject, and with both
// a handout has to pass both tests. A failure partway returns the error and none of the rows read
// so far.
StoreResult<std::vector<HandoutListRow>> read_handout_list(Connection& c, const std::optional<std::string>& exam_id,
                                                           const std::optional<std::string>& subject_id) {
  auto s = c.prepare_cached(kHandoutListSql);
  if (!s) return std::unexpected(s.error());
  if (auto bound = (*s)->bind_all(exam_id, subject_id); !bound) return std::unexpected(bound.error());
  std::vector<HandoutListRow> rows;
  auto walked = store::for_each_row(**s, [&](Statement& r) -> StoreResult<void> {
    HandoutListRow row;
    TRY_ASSIGN(row.id, text_at(r, 0));
    TRY_ASSIGN(row.kind, text_at(r, 1));
    // Subtopic and topic come through left joins and may be NULL, hence the optional reads. The
    // column numbers follow the SELECT list of kHandoutListSql and have to move with it.
    TRY_ASSIGN(row.subtopic_name, r.column_optional_text(2));
    TRY_ASSIGN(row.topic_id, r.column_optional_text(3));
    TRY_ASSIGN(row.topic_name, r.column_optional_text(4));
    TRY_ASSIGN(row.subject_id, text_at(r, 5));
    TRY_ASSIGN(row.subject_name, text_at(r, 6));
    TRY_ASSIGN(row.subject_position, r.column_int64(7));
    TRY_ASSIGN(row.doc_path, text_at(r, 8));
    rows.push_back(std::move(row));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return rows;
}

// The id may name a handout or a subtopic. An inactive handout, or one whose exam has no imported
// bundle, counts as no match and gives an empty optional rather than an error.
StoreResult<std::optional<HandoutMatch>> match_handout(Connection& c, std::string_view id) {
  auto s = c.prepare_cached(kMatchHandoutSql);
  if (!s) return std::unexpected(s.error());
  if (auto bound = (*s)->bind_all(id); !bound) return std::unexpected(bound.error());
  return store::first_row(**s, [](Statement& r) -> StoreResult<HandoutMatch> {
    HandoutMatch m;
    TRY_ASSIGN(m.handout_id, text_at(r, 0));
    TRY_ASSIGN(m.exam_id, text_at(r, 1));
    TRY_ASSIGN(m.exam_code, text_at(r, 2));
    TRY_ASSIGN(m.bundle_version, r.column_int64(3));
    return m;
  });
}

// Bundles are not looked at, so a subject is found whether or not its exam is installed;
// build_handout_book checks that itself.
StoreResult<std::optional<SubjectPlace>> read_subject_place(Connection& c, std::string_view subject_id) {
  auto s = c.prepare_cached(kSubjectPlaceSql);
  if (!s) return std::unexpected(s.error());
  if (auto bound = (*s)->bind_all(subject_id); !bound) return std::unexpected(bound.error());
  return store::first_row(**s, [](Statement& r) -> StoreResult<SubjectPlace> {
    SubjectPlace p;
    TRY_ASSIGN(p.name, text_at(r, 0));
    TRY_ASSIGN(p.exam_id, text_at(r, 1));
    TRY_ASSIGN(p.position, r.column_int64(2));
    return p;
  });
}

StoreResult<void> for_each_live_mark(Connection& c, std::string_view handout_id, const DataVisit& visit) {
  auto s = c.prepare_cached(kLiveMarksSql);
  if (!s) return std::unexpected(s.error());
  if (auto bound = (*s)->bind_all(handout_id); !bound) return bound;
  return walk_data(**s, visit);
}

StoreResult<std::size_t> count_live_marks_of_kind(Connection& c, std::string_view handout_id,
                                                  std::string_view kind) {
  auto s = c.prepare(kCountLiveMarksSql);
  if (!s) s = c.prepare(kCountLiveMarksRowsSql);
  if (!s) return std::unexpected(s.error());
  if (auto bound = s->bind_all(handout_id, kind); !bound) return std::unexpected(bound.error());
  // A count without grouping yields exactly one row, holding 0 when no mark matches, so a single
  // step is enough.
  if (auto stepped = s->step_row(); !stepped) return std::unexpected(stepped.error());
  auto count = s->column_int64(0);
  if (!count) return std::unexpected(count.error());
  return static_cast<std::size_t>(*count);
}

StoreResult<void> for_each_live_ink(Connection& c, std::string_view handout_id, const DataVisit& visit) {
  auto s = c.prepare_cached(kLiveInkSql);
  if (!s) return std::unexpected(s.error());
  if (auto bound = (*s)->bind_all(handout_id); !bound) return bound;
  return walk_data(**s, visit);
}

// The queries do not sort by handout, so the visitor has to go by the handout id of each row. With
// no ids, nothing is visited.
StoreResult<void> for_each_overview_mark(Connection& c, const std::vector<std::string>& ids,
                                         const OverviewMarkVisit& visit) {
  return walk_overview(c, ids, visit);
}

StoreResult<void> for_each_reading_row(
    Connection& c, const std::function<StoreResult<void>(std::string_view id, std::string_view data)>& visit) {
  auto s = c.prepare_cached(kReadingRowsSql);
  if (!s) return std::unexpected(s.error());
  return store::for_each_id_text(**s, visit);
}

// Handouts that were never opened are returned too, since the reading row is left-joined. Unlike
// read_handout_list this does not ask for an imported bundle, and it finds the reading row by the
// handoutId inside the JSON, not by the row's id.
store::StoreResult<std::vector<HandoutReadingRow>> read_handout_reading(store::Connection& connection,
                                                                        std::string_view exam_id) {
  auto stmt = connection.prepare_cached(kReadingSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(exam_id); !b) return std::unexpected(b.error());
  std::vector<HandoutReadingRow> out;
  auto walked = store::for_each_row(**stmt, [&](store::Statement& s) -> store::StoreResult<void> {
    HandoutReadingRow row;
    auto id = s.column_text(0);
    if (!id) return std::unexpected(id.error());
    row.handout_id = std::string(*id);
    row.topic_id = store::column_text_only(s, 1);
    auto subject = s.column_text(2);
    if (!subject) return std::unexpected(subject.error());
    row.subject_id = std::string(*subject);
    auto name = s.column_text(3);
    if (!name) return std::unexpected(name.error());
    row.subject_name = std::string(*name);
    // The query's tests come back as 1, 0 or NULL, the last when json_type finds no lastBlockId to
    // compare. Comparing with 1.0 turns both 0 and NULL into false.
    row.completed = store::column_real(s, 4) == 1.0;
    row.has_block = store::column_real(s, 5) == 1.0;
    if (auto at = store::column_real(s, 6)) row.last_read_at = base::saturating_int64(*at);
    // Tells a handout whose reading row has neither block nor completion from one with no reading
    // row at all.
    row.has_reading = store::column_real(s, 7) == 1.0;
    out.push_back(std::move(row));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

}  // namespace vexa::handouts::storage

namespace vexa::handouts {

// The span and the views in it point into two function statics, so they stay good after the call.
// mirror has to come first and stay unchanged, since the second vector only views its strings.
std::span<const std::string_view> storage_indexes() {
  // The names pair by position with the expressions of kMarkFactValues: handout_id, kind,
  // deleted_at, members. A change to one list needs the same change in the others.
  static const std::vector<std::string> mirror = store::kind_mirror_schema({
      .table = VEXA_MARK_FACTS_TABLE,
      .kind = "handoutMarks",
      .columns = "handout_id TEXT, kind, deleted_at INTEGER, members TEXT",
      .names = "handout_id, kind, deleted_at, members",
      .values = storage::kMarkFactValues,
      .indexes = {{"handout", "handout_id, deleted_at, kind"}},
  });
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> statements{kHandoutMarksIndex};
    statements.insert(statements.end(), mirror.begin(), mirror.end());
    return statements;
  }();
  return all;
}

}  // namespace vexa::handouts
