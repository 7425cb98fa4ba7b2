// The answers' tallies: their tables, triggers, rebuild and readers.
#include "vexa/quiz/storage/answer_tallies.h"

#include "fact_columns.h"
#include "vexa/store/column_reads.h"
#include "vexa/store/store.h"

#include <string>
#include <vector>

namespace vexa::quiz {
namespace {

using store::StoreResult;
using namespace fact_columns;

// Times beyond 2^52 ms (about 140,000 years) are left to the C++ rules, so that the day and hour
// arithmetic below never leaves 64-bit integers.
#define VEXA_TALLY_BOUND "4503599627370496"
// SQLite's integer division truncates towards zero, so one is taken off when the remainder is
// negative. For V = -1 and D = 86400000 the quotient is 0 and the remainder -1, which gives -1;
// for V = -86400000 the remainder is 0 and the result stays -1. V is pasted in twice without
// parentheses, so pass a plain column.
#define VEXA_FLOOR_DIV(V, D) "(" V " / " D " - (" V " % " D " < 0))"
// Trigger bodies cannot take bound parameters, so they read the reset time from the state row. The
// recount binds the same value as ?1 and stores it there at its end, which keeps both ways of
// counting on one reset.
#define VEXA_RESET "(SELECT reset_at FROM answer_tally_state_v1)"

// Of a mark X: counted for reset R (placed, its session started and the answer given after R).
#define VEXA_COUNTS(X, R) X ".unplaced = 0 AND " X ".started_ms > " R " AND " X ".when_ms > " R
// The three columns are NOT NULL flags, so this yields exactly 0 or 1 and can serve as part of the
// tally key. An answer with a text pick but an ok that was no boolean gives 0.
#define VEXA_EVIDENCE(X) "(" X ".counted AND " X ".picked AND " X ".bool_ok)"
// IS NOT NULL keeps the result at 0 or 1 even when answered_ms is null. An untimed answer is thus
// still tallied, under timed = 0.
#define VEXA_TIMED(X) "(" VEXA_EVIDENCE(X) " AND " X ".answered_ms IS NOT NULL)"
// Whole days since the epoch, rounded down: 90000000 ms falls in day 1. Untimed answers share day
// 0 because a key column may not be null; the timed column tells them apart from answers really
// given on day 0.
#define VEXA_DAY(X) "(CASE WHEN " VEXA_TIMED(X) " THEN " VEXA_FLOOR_DIV(X ".answered_ms", "86400000") " ELSE 0 END)"
// There is no guard for a null answered_ms here, and the result is then null. Inserts into the
// trend therefore filter on VEXA_TIMED first, while in an UPDATE or DELETE a null hour simply
// matches no row.
#define VEXA_HOUR(X) VEXA_FLOOR_DIV(X ".answered_ms", "3600000")
// Names every column of the tallies' primary key, so it finds at most one row. The expressions
// must stay the same as those the add trigger and the recount insert with; otherwise removing a
// mark would miss the row it was added to and its figures would stay behind.
#define VEXA_TALLY_KEY(X)                                                                        \
  "exam_id = " X ".exam_id AND subject_id = " X ".subject_id AND topic_id = " X ".topic_id AND " \
  "mode = " X ".mode AND evidence = " VEXA_EVIDENCE(X) " AND unguided = " X ".unguided AND "     \
  "timed = " VEXA_TIMED(X) " AND day = " VEXA_DAY(X)

// What a mark holds of its session S (a session fact).
#define VEXA_SESSION_MODE(S) "(CASE WHEN typeof(" S ".mode) = 'text' THEN " S ".mode ELSE '' END)"
// A phase that is not text becomes '', which is not 'post', so a guided session's answers are then
// not counted. The session trigger compares marks through this same expression; if the two
// differed, it would misjudge which marks a session's rewrite leaves valid.
#define VEXA_SESSION_PHASE(S) "(CASE WHEN typeof(" S ".guided_phase) = 'text' THEN " S ".guided_phase ELSE '' END)"
// A missing start is taken as 0, whereas a null from vexa_fixed_time_ms stays null and makes the
// mark unplaced. With start 0 and reset 0 the mark is placed but left out of the tallies, since
// VEXA_COUNTS asks for a start strictly greater than the reset.
#define VEXA_SESSION_START(S) "(CASE WHEN " S ".started_at IS NULL THEN 0 ELSE vexa_fixed_time_ms(" S ".started_at) END)"

// The marks of the answers that COND selects (over the read model's answers `f`): the answer's
// session (by the rows' key, the session facts being keyed by rowid) and its question's place in
// that session's exam, the question active, as the read model's exam readers join them.
#define VEXA_MARKS_OF(COND)                                                                                   \
  "INSERT INTO answer_marks_v1 (id, exam_id, subject_id, topic_id, question_id, session_id, mode, counted, "   \
  "unguided, picked, bool_ok, ok, earned, possible, first_pick, picks_json, answered_ms, when_ms, started_ms, " \
  "unplaced) SELECT id, exam_id, subject_id, topic_id, question_id, session_id, mode, mode <> 'guided' OR "     \
  "phase = 'post', mode <> 'guided', picked, bool_ok, ok, earned, possible, first_pick, picks_json, a_ms, "     \
  "w_ms, s_ms, s_ms IS NULL OR w_ms IS NULL OR "                                                               \
  "(has_answered AND a_ms IS NULL) OR s_ms NOT BETWEEN -" VEXA_TALLY_BOUND " AND " VEXA_TALLY_BOUND           \
  " OR w_ms NOT BETWEEN -" VEXA_TALLY_BOUND " AND " VEXA_TALLY_BOUND " OR IFNULL(a_ms NOT BETWEEN -"           \
  VEXA_TALLY_BOUND " AND " VEXA_TALLY_BOUND ", 0) FROM (SELECT f.id AS id, s.exam_id AS exam_id, "            \
  "t.subject_id AS subject_id, t.id AS topic_id, f.question_id AS question_id, f.session_id AS session_id, "   \
  VEXA_SESSION_MODE("s") " AS mode, " VEXA_SESSION_PHASE("s") " AS phase, IFNULL(f.pick_type = 'text', 0) AS " \
  "picked, "                                                                                                  \
  "IFNULL(f.ok_type IN ('true', 'false'), 0) AS bool_ok, (typeof(f.ok) IN ('integer', 'real') AND f.ok = 1) " \
  "AS ok, CAST(CASE WHEN typeof(f.earned) IN ('integer', 'real') THEN f.earned ELSE (typeof(f.ok) IN "        \
  "('integer', 'real') AND f.ok = 1) END AS REAL) AS earned, CASE WHEN typeof(f.possible) IN ('integer', "    \
  "'real') THEN CAST(f.possible AS REAL) ELSE 1.0 END AS possible, CASE WHEN f.pick_type = 'text' AND "       \
  "typeof(f.first_pick) = 'text' THEN f.first_pick END AS first_pick, CASE WHEN typeof(f.picks_json) = "        \
  "'text' THEN f.picks_json END AS picks_json, f.answered_at IS NOT NULL AS "                                  \
  "has_answered, CASE WHEN f.answered_at IS NULL THEN NULL ELSE vexa_fixed_time_ms(f.answered_at) END AS "    \
  "a_ms, CASE WHEN f.answered_at IS NOT NULL THEN vexa_fixed_time_ms(f.answered_at) WHEN f.updated_at IS "   \
  "NOT NULL THEN vexa_fixed_time_ms(f.updated_at) ELSE 0 END AS w_ms, " VEXA_SESSION_START("s") " AS s_ms "    \
  "FROM answer_facts_v1 f JOIN rows r ON r.kind = "                                                           \
  "'sessions' AND r.id = f.session_id JOIN session_facts_v2 s ON s.rid = r.rowid AND s.valid = 1 AND "        \
  "typeof(s.exam_id) = 'text' JOIN questions q ON q.id = f.question_id AND q.is_active = 1 JOIN topics t ON " \
  "t.id = CASE WHEN q.topic_id IS NOT NULL THEN q.topic_id ELSE (SELECT st.topic_id FROM subtopics st WHERE " \
  "st.id = q.subtopic_id) END JOIN subjects sj ON sj.id = t.subject_id AND sj.exam_id = s.exam_id WHERE "     \
  "f.valid = 1 AND typeof(f.session_id) = 'text' AND typeof(f.question_id) = 'text' AND " COND ")"

// The best answer of lane L of the question of mark X among the marks M selects: an answeredAt
// first, then the later one, then the greater row id.
#define VEXA_BEST_ORDER(M) M ".answered_ms IS NOT NULL DESC, IFNULL(" M ".answered_ms, 0) DESC, " M ".id DESC"

// The members a screen reads of each question's best answer, copied from its mark.
#define VEXA_LATEST_MEMBERS_DECL                                                                    \
  "topic_id TEXT NOT NULL, subject_id TEXT NOT NULL, ok INTEGER NOT NULL, earned REAL NOT NULL, "    \
  "possible REAL NOT NULL, first_pick TEXT, picks_json TEXT, when_ms INTEGER NOT NULL"
// Must list the columns in the same order as VEXA_LATEST_VALUES, as the INSERT ... SELECT
// statements pair them by position. A new member also has to go into the table declaration, the
// upsert's SET list and kLatestSql.
#define VEXA_LATEST_COLUMNS                                                                          \
  "(exam_id, question_id, lane, answer_id, timed, answered, topic_id, subject_id, ok, earned, possible, " \
  "first_pick, picks_json, when_ms)"
// Here timed means only that answered_ms is present, whether or not the answer is evidence, unlike
// VEXA_TIMED. A null time is stored as timed 0 and answered 0, so the row comparison in the upsert
// never meets a null.
#define VEXA_LATEST_VALUES(M, L)                                                                     \
  M ".exam_id, " M ".question_id, " L ", " M ".id, " M ".answered_ms IS NOT NULL, IFNULL(" M          \
  ".answered_ms, 0), " M ".topic_id, " M ".subject_id, " M ".ok, " M ".earned, " M ".possible, " M    \
  ".first_pick, " M ".picks_json, " M ".when_ms"

// Inserts the new mark as the lane's best, or replaces the current best if it ranks higher. The
// row comparison goes left to right and must agree with VEXA_BEST_ORDER: against a stored (1,
// 1000, 'b'), an offer of (1, 900, 'z') or (0, 0, 'z') loses and (1, 1000, 'c') wins. PRACTICE is
// extra SQL that narrows which marks may enter the lane.
#define VEXA_LATEST_OFFER(L, PRACTICE)                                                                      \
  "INSERT INTO answer_latest_v1 " VEXA_LATEST_COLUMNS " SELECT " VEXA_LATEST_VALUES("new", L) " WHERE "      \
  "new.picked = 1 AND new.counted = 1" PRACTICE " ON CONFLICT DO UPDATE SET answer_id = excluded.answer_id, " \
  "timed = excluded.timed, answered = excluded.answered, topic_id = excluded.topic_id, subject_id = "        \
  "excluded.subject_id, ok = excluded.ok, earned = excluded.earned, possible = excluded.possible, "          \
  "first_pick = excluded.first_pick, picks_json = excluded.picks_json, when_ms = excluded.when_ms WHERE "     \
  "(excluded.timed, excluded.answered, excluded.answer_id) > (answer_latest_v1.timed, "                      \
  "answer_latest_v1.answered, answer_latest_v1.answer_id); "
// Finds the next best answer after a mark was deleted. It acts only when the lane has no row left
// for the question, which is why the remove trigger deletes the latest row first; if the removed
// mark was not the best, the row still exists and nothing is inserted. Candidates are reached
// through the question's answer facts and then by mark id, and must pass the same tests as in the
// recount, including the reset.
#define VEXA_LATEST_REFILL(L, OLD_PRACTICE, M_PRACTICE)                                                     \
  "INSERT INTO answer_latest_v1 " VEXA_LATEST_COLUMNS " SELECT " VEXA_LATEST_VALUES("m", L) " FROM "         \
  "answer_facts_v1 f JOIN answer_marks_v1 m ON m.id = f.id WHERE f.question_id = old.question_id AND "        \
  "old.picked = 1 AND old.counted = 1" OLD_PRACTICE " AND NOT EXISTS (SELECT 1 FROM "                         \
  "answer_latest_v1 WHERE exam_id = old.exam_id AND question_id = old.question_id AND lane = " L ") AND "     \
  "m.exam_id = old.exam_id AND m.question_id = old.question_id AND m.picked = 1 AND m.counted = 1" M_PRACTICE \
  " AND " VEXA_COUNTS("m", VEXA_RESET) " ORDER BY " VEXA_BEST_ORDER("m") " LIMIT 1; "

// The statements run in order, since a trigger needs its table to exist. Running them again
// changes nothing: IF NOT EXISTS keeps what is there and OR IGNORE keeps the single state row with
// its flags. For the same reason, editing the text of a table or trigger here has no effect on a
// database that already holds that name. The triggers chain: a new answer fact deletes and inserts
// its mark, and those two steps in turn take the old figures out of the tallies and add the new
// ones.
constexpr std::string_view kSchema[] = {
    "CREATE TABLE IF NOT EXISTS answer_tally_state_v1 (one INTEGER PRIMARY KEY CHECK (one = 1), reset_at "
    "INTEGER NOT NULL DEFAULT 0, marks_fresh INTEGER NOT NULL DEFAULT 0, tallies_fresh INTEGER NOT NULL DEFAULT 0)",
    "INSERT OR IGNORE INTO answer_tally_state_v1 (one) VALUES (1)",
    "CREATE TABLE IF NOT EXISTS answer_marks_v1 (id TEXT PRIMARY KEY, exam_id TEXT NOT NULL, subject_id TEXT NOT "
    "NULL, topic_id TEXT NOT NULL, question_id TEXT NOT NULL, session_id TEXT NOT NULL, mode TEXT NOT NULL, counted "
    "INTEGER NOT NULL, unguided INTEGER NOT NULL, picked INTEGER NOT NULL, bool_ok INTEGER NOT NULL, ok INTEGER NOT "
    "NULL, earned REAL NOT NULL, possible REAL NOT NULL, first_pick TEXT, picks_json TEXT, answered_ms INTEGER, "
    "when_ms INTEGER, started_ms INTEGER, "
    "unplaced INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE INDEX IF NOT EXISTS answer_marks_v1_answered ON answer_marks_v1(exam_id, answered_ms) WHERE unplaced = 0",
    "CREATE INDEX IF NOT EXISTS answer_marks_v1_unplaced ON answer_marks_v1(exam_id) WHERE unplaced = 1",
    "CREATE TABLE IF NOT EXISTS answer_tallies_v1 (exam_id TEXT NOT NULL, subject_id TEXT NOT NULL, topic_id TEXT "
    "NOT NULL, mode TEXT NOT NULL, evidence INTEGER NOT NULL, unguided INTEGER NOT NULL, timed INTEGER NOT NULL, day "
    "INTEGER NOT NULL, answers INTEGER NOT NULL, correct INTEGER NOT NULL, possible REAL NOT NULL, earned REAL NOT "
    "NULL, PRIMARY KEY (exam_id, subject_id, topic_id, mode, evidence, unguided, timed, day)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS answer_trend_v1 (exam_id TEXT NOT NULL, hour INTEGER NOT NULL, answers INTEGER NOT "
    "NULL, possible REAL NOT NULL, earned REAL NOT NULL, PRIMARY KEY (exam_id, hour)) WITHOUT ROWID",
    // The best answer's members are copied in, so that reading a screen's latest answers reads this
    // table alone.
    "CREATE TABLE IF NOT EXISTS answer_latest_v1 (exam_id TEXT NOT NULL, question_id TEXT NOT NULL, lane INTEGER NOT "
    "NULL, answer_id TEXT NOT NULL, timed INTEGER NOT NULL, answered INTEGER NOT NULL, " VEXA_LATEST_MEMBERS_DECL
    ", PRIMARY KEY (exam_id, question_id, lane)) WITHOUT ROWID",

    // Marks follow the read model's answers and sessions (each rewrite is a delete and an insert
    // there), while they are fresh; stale marks are rebuilt whole by the next reader.
    "CREATE TRIGGER IF NOT EXISTS answer_marks_v1_answer_put AFTER INSERT ON answer_facts_v1 WHEN (SELECT "
    "marks_fresh FROM answer_tally_state_v1) = 1 BEGIN DELETE FROM answer_marks_v1 WHERE id = new.id; "
    VEXA_MARKS_OF("f.id = new.id") "; END",
    "CREATE TRIGGER IF NOT EXISTS answer_marks_v1_answer_gone AFTER DELETE ON answer_facts_v1 WHEN (SELECT "
    "marks_fresh FROM answer_tally_state_v1) = 1 BEGIN DELETE FROM answer_marks_v1 WHERE id = old.id; END",
    // A session's row is rewritten as a delete and an insert of its fact whenever any member
    // changes (its score, its finish): its answers' marks are recomputed only when the insert
    // brings what they hold of the session (exam, mode, phase, start) or marks are missing, and
    // they go with the fact only when the session's row is gone.
    "CREATE TRIGGER IF NOT EXISTS answer_marks_v1_session_put AFTER INSERT ON session_facts_v2 WHEN (SELECT "
    "marks_fresh FROM answer_tally_state_v1) = 1 AND (EXISTS (SELECT 1 FROM answer_facts_v1 f JOIN answer_marks_v1 m "
    "ON m.id = f.id WHERE f.session_id = new.id AND NOT (new.valid = 1 AND typeof(new.exam_id) = 'text' AND m.exam_id = new.exam_id AND m.mode = "
    VEXA_SESSION_MODE("new") " AND m.counted = (" VEXA_SESSION_MODE("new") " <> 'guided' OR " VEXA_SESSION_PHASE("new")
    " = 'post') AND m.started_ms IS " VEXA_SESSION_START("new") ")) OR EXISTS (SELECT 1 FROM answer_facts_v1 f WHERE "
    "f.session_id = new.id AND NOT EXISTS (SELECT 1 FROM answer_marks_v1 m WHERE m.id = f.id))) BEGIN DELETE FROM "
    "answer_marks_v1 WHERE id IN (SELECT id FROM answer_facts_v1 WHERE session_id = new.id); "
    VEXA_MARKS_OF("f.session_id = new.id") "; END",
    "CREATE TRIGGER IF NOT EXISTS answer_marks_v1_session_gone AFTER DELETE ON session_facts_v2 WHEN (SELECT "
    "marks_fresh FROM answer_tally_state_v1) = 1 AND NOT EXISTS (SELECT 1 FROM rows WHERE kind = 'sessions' AND id = "
    "old.id) BEGIN DELETE FROM answer_marks_v1 WHERE id IN (SELECT id FROM answer_facts_v1 WHERE session_id = "
    "old.id); END",

    // Tallies follow the marks while they are fresh.
    "CREATE TRIGGER IF NOT EXISTS answer_tallies_v1_add AFTER INSERT ON answer_marks_v1 WHEN (SELECT tallies_fresh "
    "FROM answer_tally_state_v1) = 1 AND " VEXA_COUNTS("new", VEXA_RESET) " BEGIN "
    "INSERT INTO answer_tallies_v1 (exam_id, subject_id, topic_id, mode, evidence, unguided, timed, day, answers, "
    "correct, possible, earned) VALUES (new.exam_id, new.subject_id, new.topic_id, new.mode, " VEXA_EVIDENCE("new")
    ", new.unguided, " VEXA_TIMED("new") ", " VEXA_DAY("new") ", 1, new.ok, new.possible, new.earned) ON CONFLICT "
    "DO UPDATE SET answers = answers + 1, correct = correct + excluded.correct, possible = possible + "
    "excluded.possible, earned = earned + excluded.earned; "
    "INSERT INTO answer_trend_v1 (exam_id, hour, answers, possible, earned) SELECT new.exam_id, " VEXA_HOUR("new")
    ", 1, new.possible, new.earned WHERE " VEXA_TIMED("new") " ON CONFLICT DO UPDATE SET answers = answers + 1, "
    "possible = possible + excluded.possible, earned = earned + excluded.earned; "
    VEXA_LATEST_OFFER("0", "") VEXA_LATEST_OFFER("1", " AND new.mode = 'practice'") "END",
    "CREATE TRIGGER IF NOT EXISTS answer_tallies_v1_remove AFTER DELETE ON answer_marks_v1 WHEN (SELECT "
    "tallies_fresh FROM answer_tally_state_v1) = 1 AND " VEXA_COUNTS("old", VEXA_RESET) " BEGIN "
    "UPDATE answer_tallies_v1 SET answers = answers - 1, correct = correct - old.ok, possible = possible - "
    "old.possible, earned = earned - old.earned WHERE " VEXA_TALLY_KEY("old") "; "
    "DELETE FROM answer_tallies_v1 WHERE " VEXA_TALLY_KEY("old") " AND answers <= 0; "
    "UPDATE answer_trend_v1 SET answers = answers - 1, possible = possible - old.possible, earned = earned - "
    "old.earned WHERE " VEXA_TIMED("old") " AND exam_id = old.exam_id AND hour = " VEXA_HOUR("old") "; "
    "DELETE FROM answer_trend_v1 WHERE exam_id = old.exam_id AND hour = " VEXA_HOUR("old") " AND answers <= 0; "
    "DELETE FROM answer_latest_v1 WHERE exam_id = old.exam_id AND question_id = old.question_id AND answer_id = "
    "old.id; " VEXA_LATEST_REFILL("0", "", "") VEXA_LATEST_REFILL("1", " AND old.mode = 'practice'",
                                                                  " AND m.mode = 'practice'") "END",
};

// A change to where questions sit (or whether they count) leaves every mark stale.
constexpr std::string_view kContentTriggers[][2] = {
    {"questions", "topic_id, subtopic_id, is_active"},
    {"subtopics", "topic_id"},
    {"topics", "subject_id"},
    {"subjects", "exam_id"},
};

// The trigger fires for each changed row, but the WHERE lets only the first one write: after a
// change to 500 questions the other 499 updates find both flags at 0. Clearing the flags also
// stops the mark and tally triggers, so later answers cost no upkeep until the next refresh. The
// leading space separates this text from the table name it is appended to.
constexpr std::string_view kStaleBody =
    " BEGIN UPDATE answer_tally_state_v1 SET marks_fresh = 0, tallies_fresh = 0 WHERE marks_fresh = 1 OR "
    "tallies_fresh = 1; END";

// refresh_answer_tallies reads these columns by position.
constexpr std::string_view kStateSql = "SELECT reset_at, marks_fresh, tallies_fresh FROM answer_tally_state_v1";
// Both flags are dropped first, so that deleting and inserting every mark does not also run the
// tally triggers for each row. The condition "1" selects all answers. Only marks_fresh is set
// again at the end; tallies_fresh stays 0 until the recount has finished.
constexpr std::string_view kRebuildMarks[] = {
    "UPDATE answer_tally_state_v1 SET marks_fresh = 0, tallies_fresh = 0",
    "DELETE FROM answer_marks_v1",
    VEXA_MARKS_OF("1"),
    "UPDATE answer_tally_state_v1 SET marks_fresh = 1",
};
// The recount inserts without a conflict clause, so leftover rows would break the primary keys;
// all three tables must be emptied before it. The marks are kept, being its source.
constexpr std::string_view kClearTallies[] = {
    "UPDATE answer_tally_state_v1 SET tallies_fresh = 0",
    "DELETE FROM answer_tallies_v1",
    "DELETE FROM answer_trend_v1",
    "DELETE FROM answer_latest_v1",
};
// The subquery is deliberately left open: each use closes it with ") m WHERE rank = 1", and lane 1
// adds its mode test before that. The test has to sit inside, because rows are filtered before
// they are ranked. If a question has a counted answer in another mode at 2000 and a practice
// answer at 1000, lane 0 takes the first and lane 1 the second; filtering after the ranking would
// leave lane 1 empty.
#define VEXA_LATEST_RECOUNT(L)                                                                              \
  "INSERT INTO answer_latest_v1 " VEXA_LATEST_COLUMNS " SELECT " VEXA_LATEST_VALUES("m", L) " FROM (SELECT "  \
  "m.*, row_number() OVER (PARTITION BY m.exam_id, m.question_id ORDER BY " VEXA_BEST_ORDER("m") ") AS rank "  \
  "FROM answer_marks_v1 m WHERE " VEXA_COUNTS("m", "?1") " AND m.picked = 1 AND m.counted = 1"
// Computes from the marks what the triggers would have built up one by one, so a change to a rule
// here needs the same change in the add and remove triggers. Tallies take in every placed mark
// after the reset, evidence or not, while the trend takes timed evidence alone. Each statement
// uses ?1, the reset time, since recount binds it to all of them. The last one records that reset
// and turns the triggers' upkeep back on, so it must stay last.
constexpr std::string_view kRecount[] = {
    "INSERT INTO answer_tallies_v1 (exam_id, subject_id, topic_id, mode, evidence, unguided, timed, day, answers, "
    "correct, possible, earned) SELECT m.exam_id, m.subject_id, m.topic_id, m.mode, " VEXA_EVIDENCE("m") ", "
    "m.unguided, " VEXA_TIMED("m") ", " VEXA_DAY("m") ", count(*), sum(m.ok), sum(m.possible), sum(m.earned) FROM "
    "answer_marks_v1 m WHERE " VEXA_COUNTS("m", "?1") " GROUP BY 1, 2, 3, 4, 5, 6, 7, 8",
    "INSERT INTO answer_trend_v1 (exam_id, hour, answers, possible, earned) SELECT m.exam_id, " VEXA_HOUR("m")
    ", count(*), sum(m.possible), sum(m.earned) FROM answer_marks_v1 m WHERE " VEXA_COUNTS("m", "?1")
    " AND " VEXA_TIMED("m") " GROUP BY 1, 2",
    VEXA_LATEST_RECOUNT("0") ") m WHERE rank = 1",
    VEXA_LATEST_RECOUNT("1") " AND m.mode = 'practice') m WHERE rank = 1",
    "UPDATE answer_tally_state_v1 SET reset_at = ?1, tallies_fresh = 1",
};

// exam_id leads the primary key, so this reads one contiguous range of the table.
// for_each_answer_tally relies on the column order.
constexpr std::string_view kTalliesSql =
    "SELECT subject_id, topic_id, mode, evidence, unguided, timed, day, answers, correct, possible, earned FROM "
    "answer_tallies_v1 WHERE exam_id = ?1";
// Also a range of the primary key; for_each_trend_tally reads the columns by position.
constexpr std::string_view kTrendSql = "SELECT hour, answers, possible, earned FROM answer_trend_v1 WHERE exam_id = ?1";

// Marked answers in the full scan's columns.
#define VEXA_MARKED_FACTS                                                                                    \
  "SELECT m.id, m.session_id, m.question_id, m.topic_id, m.subject_id, f.pick_type, f.first_pick, "          \
  "f.picks_json, f.ok_type, f.ok, f.earned, f.possible, f.answered_at, f.updated_at, s.mode, s.guided_phase, " \
  "s.started_at, s.finished FROM "
// Goes from the mark back to its answer and its session's facts, because a mark keeps converted
// times and flags and not the raw values that the fact reader takes. Session facts are keyed by
// rowid, hence the step through rows.
#define VEXA_MARKED_JOINS                                                                           \
  " JOIN answer_facts_v1 f ON f.id = m.id JOIN rows r ON r.kind = 'sessions' AND r.id = m.session_id " \
  "JOIN session_facts_v2 s ON s.rid = r.rowid "
// The literal unplaced = 1 matches the condition of the partial index answer_marks_v1_unplaced;
// with a bound parameter SQLite could not rely on that index. VEXA_COUNTS excludes these marks, so
// their answers are in none of the tally tables.
constexpr std::string_view kUnplacedSql =
    VEXA_MARKED_FACTS "answer_marks_v1 m" VEXA_MARKED_JOINS "WHERE m.exam_id = ?1 AND m.unplaced = 1";
// The marks hold all these figures read, so no other table is visited.
constexpr std::string_view kBetweenSql =
    "SELECT m.subject_id, m.topic_id, m.mode, m.ok, m.earned, m.possible, m.answered_ms FROM answer_marks_v1 m WHERE "
    "m.exam_id = ?1 AND m.unplaced = 0 AND m.answered_ms >= ?2 AND m.answered_ms < ?3 AND " VEXA_EVIDENCE("m")
    " AND m.started_ms > ?4 AND m.when_ms > ?4";
// Returns up to two rows for each question, one per lane. for_each_latest_answer reads the columns
// by position.
constexpr std::string_view kLatestSql =
    "SELECT question_id, lane, answer_id, topic_id, subject_id, ok, earned, possible, first_pick, picks_json, timed, "
    "answered, when_ms FROM answer_latest_v1 WHERE exam_id = ?1";

// Stops at the first failure and returns its error. What ran before it is not undone here; the
// caller's savepoint does that.
StoreResult<void> exec_all(store::Connection& connection, std::span<const std::string_view> statements) {
  for (std::string_view sql : statements) {
    if (auto done = connection.exec(sql); !done) return done;
  }
  return {};
}

// Needs empty tally tables and fresh marks, and runs inside the savepoint of
// refresh_answer_tallies. The statements go through prepare and not exec_all because each needs
// the reset bound as ?1.
StoreResult<void> recount(store::Connection& connection, std::int64_t reset) {
  for (std::string_view sql : kRecount) {
    auto stmt = connection.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(reset); !bound) return bound;
    if (auto run = stmt->run(); !run) return run;
  }
  return {};
}

// Steps through sql and passes each row to visit as a fact. The params are bound in order from ?1,
// and the query must select the columns in the order read_scan_fact expects. An error ends the
// walk after some rows may already have been visited, so a caller must not take partial results
// for complete ones.
StoreResult<void> visit_facts(store::Connection& connection, std::string_view sql, const ExamAnswerVisit& visit,
                              const auto&... params) {
  auto stmt = connection.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto bound = s.bind_all(params...); !bound) return bound;
  ExamAnswerFact f;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    // Starts each row from an empty fact, so that nothing of the previous row can show through in
    // a member the reader leaves unset.
    f = ExamAnswerFact{};
    read_scan_fact(s, f);
    visit(f);
  }
}

}  // namespace

// Returns the fixed schema followed by three triggers for each content table, twelve in all. Both
// vectors are function statics, built once on the first call, so the returned span stays valid
// until the program's static objects are destroyed.
std::span<const std::string_view> answer_tallies_schema() {
  // Owns the text of the generated triggers. The views in the second vector point into these
  // strings, so this one must be built first and must not change afterwards.
  static const std::vector<std::string> content = [] {
    std::vector<std::string> out;
    for (const auto& [table, columns] : kContentTriggers) {
      // Gives names such as answer_marks_v1_stale_questions_insert. The name is what IF NOT EXISTS
      // checks, so it has to differ by table and by event.
      const std::string name = "answer_marks_v1_stale_" + std::string(table);
      out.push_back("CREATE TRIGGER IF NOT EXISTS " + name + "_insert AFTER INSERT ON " + std::string(table) +
                    std::string(kStaleBody));
      out.push_back("CREATE TRIGGER IF NOT EXISTS " + name + "_delete AFTER DELETE ON " + std::string(table) +
                    std::string(kStaleBody));
      // UPDATE OF limits the trigger to statements that set one of the listed columns. Changing
      // any other column of a question leaves the marks fresh, while setting topic_id makes them
      // stale even if the value stays the same.
      out.push_back("CREATE TRIGGER IF NOT EXISTS " + name + "_update AFTER UPDATE OF " + std::string(columns) +
                    " ON " + std::string(table) + std::string(kStaleBody));
    }
    return out;
  }();
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> statements(std::begin(kSchema), std::end(kSchema));
    // The fixed statements come first, so the state table that the stale triggers update is
    // created before them.
    statements.insert(statements.end(), content.begin(), content.end());
    return statements;
  }();
  return all;
}

// Brings marks and tallies up to date for the given reset time. Call it before the readers below:
// they check neither flag and would return old or empty figures from stale tables. When only the
// reset differs, say 0 stored and 5000 asked for, the marks are kept and just the tallies are
// counted again, as marks do not depend on the reset.
StoreResult<void> refresh_answer_tallies(store::Connection& connection, std::int64_t progress_reset_at) {
  std::int64_t reset = 0, marks_fresh = 0, tallies_fresh = 0;
  {
    // The inner scope ends the use of the state statement before the savepoint opens and the same
    // table is written.
    auto state = connection.prepare_cached(kStateSql);
    if (!state) return std::unexpected(state.error());
    store::Statement& s = **state;
    if (auto row = s.step_row(); !row) return std::unexpected(row.error());
    reset = s.column_int64(0).value_or(0);
    marks_fresh = s.column_int64(1).value_or(0);
    tallies_fresh = s.column_int64(2).value_or(0);
  }
  // The usual case costs one read and no write. The reset must be equal, not merely later, since
  // the tallies hold figures for exactly one reset time.
  if (marks_fresh == 1 && tallies_fresh == 1 && reset == progress_reset_at) return {};

  // One savepoint: inside a write job's transaction or on its own, a failure leaves the tallies
  // as they were (stale, so that the next reader tries again).
  return store::run_in_savepoint(connection, "answer_tallies", [&](store::Connection& c) -> StoreResult<void> {
    // The marks come first because the recount reads nothing else. Rebuilding them reads all
    // answers, so it is skipped while the triggers have kept them fresh.
    if (marks_fresh != 1) {
      if (auto done = exec_all(c, kRebuildMarks); !done) return done;
    }
    // Needed on either path: after a rebuild the old tallies no longer match the marks, and after
    // a mere change of reset they still hold the former reset's figures.
    if (auto done = exec_all(c, kClearTallies); !done) return done;
    return recount(c, progress_reset_at);
  });
}

// Visits one total for each combination of subject, topic, mode, evidence, unguided, timed and
// day, in no promised order. A caller wanting evidence alone has to test the flag, since other
// answers are included. Unplaced answers are missing and have to be added through
// for_each_unplaced_answer.
StoreResult<void> for_each_answer_tally(store::Connection& connection, std::string_view exam_id,
                                        const std::function<void(const AnswerTally&)>& visit) {
  auto stmt = connection.prepare_cached(kTalliesSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto bound = s.bind_all(exam_id); !bound) return bound;
  // One object is refilled for every row and passed by reference, so a visitor that wants to keep
  // a tally must copy it.
  AnswerTally t;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    t.subject_id = text_view(s, 0).value_or("");
    t.topic_id = text_view(s, 1).value_or("");
    t.mode = text_view(s, 2).value_or("");
    t.evidence = is_one(s, 3);
    t.unguided = is_one(s, 4);
    t.timed = is_one(s, 5);
    // Means something only when timed is set; untimed tallies carry 0.
    t.day = s.column_int64(6).value_or(0);
    t.count = s.column_int64(7).value_or(0);
    t.correct = s.column_int64(8).value_or(0);
    t.possible = store::column_real(s, 9).value_or(0);
    t.earned = store::column_real(s, 10).value_or(0);
    visit(t);
  }
}

// Visits the hourly sums of timed evidence. Hours count from the epoch, rounded down: an answer at
// 7200000 ms is in hour 2 and one at -1 ms in hour -1. Hours without answers have no row, so gaps
// are the caller's to fill.
StoreResult<void> for_each_trend_tally(store::Connection& connection, std::string_view exam_id,
                                       const std::function<void(const TrendTally&)>& visit) {
  auto stmt = connection.prepare_cached(kTrendSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto bound = s.bind_all(exam_id); !bound) return bound;
  TrendTally t;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    t.hour = s.column_int64(0).value_or(0);
    t.count = s.column_int64(1).value_or(0);
    t.possible = store::column_real(s, 2).value_or(0);
    t.earned = store::column_real(s, 3).value_or(0);
    visit(t);
  }
}

// Applies no reset and no evidence test: the visitor gets each such fact as stored and has to
// decide both itself. It depends on fresh marks, not on the tallies.
StoreResult<void> for_each_unplaced_answer(store::Connection& connection, std::string_view exam_id,
                                           const ExamAnswerVisit& visit) {
  return visit_facts(connection, kUnplacedSql, visit, exam_id);
}

// Reads single answers from the marks, for ranges that the day and hour sums cannot cut exactly.
// The range is half open: from 0 to 86400000 takes an answer at 0 and leaves out one at 86400000.
// The reset is applied in the query, so it need not be the one the tallies were counted for, but
// the marks must be fresh. Unplaced answers are left out.
StoreResult<void> for_each_evidence_answered_between(store::Connection& connection, std::string_view exam_id,
                                                     std::int64_t progress_reset_at, std::int64_t from, std::int64_t to,
                                                     const std::function<void(const EvidenceAnswer&)>& visit) {
  auto stmt = connection.prepare_cached(kBetweenSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  // The binding order follows the numbers in kBetweenSql and not this function's parameters: the
  // reset comes last, as ?4, where it is compared with both the session's start and the answer's
  // time.
  if (auto bound = s.bind_all(exam_id, from, to, progress_reset_at); !bound) return bound;
  EvidenceAnswer a;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    a.subject_id = text_view(s, 0).value_or("");
    a.topic_id = text_view(s, 1).value_or("");
    a.mode = text_view(s, 2).value_or("");
    a.ok = is_one(s, 3);
    a.earned = store::column_real(s, 4).value_or(0);
    a.possible = store::column_real(s, 5).value_or(0);
    a.answered_at = s.column_int64(6).value_or(0);
    visit(a);
  }
}

// Visits each question's best counted answer, and its best practice answer as a separate visit
// with practice set. When the overall best is itself a practice answer, the same row id therefore
// arrives twice.
StoreResult<void> for_each_latest_answer(store::Connection& connection, std::string_view exam_id,
                                         const std::function<void(const LatestTally&)>& visit) {
  auto stmt = connection.prepare_cached(kLatestSql);
  if (!stmt) return std::unexpected(stmt.error());
  store::Statement& s = **stmt;
  if (auto bound = s.bind_all(exam_id); !bound) return bound;
  LatestTally t;
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    t.question_id = text_view(s, 0).value_or("");
    t.practice = is_one(s, 1);
    t.row_id = text_view(s, 2).value_or("");
    t.topic_id = text_view(s, 3).value_or("");
    t.subject_id = text_view(s, 4).value_or("");
    t.ok = is_one(s, 5);
    t.earned = store::column_real(s, 6).value_or(0);
    t.possible = store::column_real(s, 7).value_or(0);
    // Kept optional: a null here means the mark held no text pick, which differs from an empty
    // one.
    t.first_pick = text_view(s, 8);
    t.picks_json = text_view(s, 9);
    // The table stores 0 for a missing time, so the timed flag decides whether there is a value.
    // Without it an untimed answer would look as if given at the epoch.
    t.answered_at = is_one(s, 10) ? s.column_int64(11).value_or(0) : std::optional<std::int64_t>();
    // Unlike answered_at this has a value for untimed answers too: the mark falls back to the
    // answer's updated_at, and to 0 if that is null as well.
    t.at = s.column_int64(12).value_or(0);
    visit(t);
  }
}

}  // namespace vexa::quiz
