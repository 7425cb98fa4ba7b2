// The deck figures' tables, triggers and rebuild, and their readers.
#include "vexa/cards/storage/deck_figures.h"

#include "vexa/cards/library_items.h"
#include "vexa/cards/storage/indexes.h"
#include "vexa/store/column_reads.h"
#include "vexa/store/statement_helpers.h"
#include "vexa/store/store.h"

#include <array>
#include <limits>

namespace vexa::cards {
namespace {

using store::Connection;
using store::Statement;
using store::StoreResult;

static_assert(kMasteredStabilityDays == 21.0, "the card mirror's figure column reads 21.0");

constexpr std::int64_t kDayMs = 86'400'000;
// The day of the earliest due time: a line there has settled nothing.
constexpr std::int64_t kFirstDay = std::numeric_limits<std::int64_t>::min() / kDayMs - 1;

// The due day of a due time X (floor division, without overflow for any 64-bit X).
#define VEXA_DAY(X) "(" X " / 86400000 - (" X " % 86400000 < 0))"
#define VEXA_FIGURES "deck_figures_v1"
#define VEXA_DAYS "card_due_days_v1"
#define VEXA_LINE "card_due_line_v1"
#define VEXA_LIVE_DECK_CARD "valid = 1 AND deleted_at IS NULL AND deck_id IS NOT NULL"
// Whether the new or old row R's learn and review due days lie before the lines (settled): one row
// whatever the lines hold (a missing line settles nothing).
#define VEXA_SETTLED(R)                                                                                    \
  "(SELECT IFNULL(" VEXA_DAY(R ".learn_at") " < l.day, 0) AS learn, IFNULL(" VEXA_DAY(R ".review_at") " < " \
  "r.day, 0) AS review FROM (SELECT 1) LEFT JOIN " VEXA_LINE " AS l ON l.bound = 0 LEFT JOIN " VEXA_LINE      \
  " AS r ON r.bound = 1) AS s"

constexpr std::string_view kCreateLine =
    "CREATE TABLE IF NOT EXISTS " VEXA_LINE " (bound INTEGER PRIMARY KEY, day INTEGER NOT NULL)";
// Tables or triggers missing before the mirror's statements (a first open, or a mirror dropped with
// the triggers on it): whatever the tables hold is not to be trusted, and an empty line asks for
// the rebuild below.
constexpr std::string_view kForgetLineWhenIncomplete =
    "DELETE FROM " VEXA_LINE " WHERE (SELECT count(*) FROM sqlite_master WHERE (type = 'trigger' AND name IN ('"
    VEXA_FIGURES "_add', '" VEXA_FIGURES "_remove')) OR (type = 'table' AND name IN ('" VEXA_FIGURES "', '" VEXA_DAYS
    "'))) < 4";

constexpr std::string_view kCreateFigures =
    "CREATE TABLE IF NOT EXISTS " VEXA_FIGURES " (deck_id TEXT PRIMARY KEY, cards INTEGER NOT NULL, fresh INTEGER NOT "
    "NULL, learning INTEGER NOT NULL, almost INTEGER NOT NULL, mastered INTEGER NOT NULL, unreviewed INTEGER NOT NULL, "
    "learn_settled INTEGER NOT NULL, learn_settled_lib INTEGER NOT NULL, review_settled INTEGER NOT NULL, "
    "review_settled_lib INTEGER NOT NULL) WITHOUT ROWID";
// Keyed by day first, so that moving the line reads one range.
constexpr std::string_view kCreateDays =
    "CREATE TABLE IF NOT EXISTS " VEXA_DAYS " (bound INTEGER NOT NULL, day INTEGER NOT NULL, deck_id TEXT NOT NULL, "
    "cards INTEGER NOT NULL, library INTEGER NOT NULL, PRIMARY KEY (bound, day, deck_id)) WITHOUT ROWID";

// A mirror row is replaced by a delete and an insert, so these two triggers see every change.
#define VEXA_CARD_DAYS(R)                                                                                 \
  "(bound = 0 AND day = " VEXA_DAY(R ".learn_at") " AND deck_id = " R ".deck_id OR bound = 1 AND day = "      \
  VEXA_DAY(R ".review_at") " AND deck_id = " R ".deck_id)"
constexpr std::string_view kAddTrigger =
    "CREATE TRIGGER IF NOT EXISTS " VEXA_FIGURES "_add AFTER INSERT ON " VEXA_CARD_FACTS_TABLE " WHEN new.valid = 1 AND "
    "new.deleted_at IS NULL AND new.deck_id IS NOT NULL BEGIN "
    "INSERT INTO " VEXA_FIGURES " (deck_id, cards, fresh, learning, almost, mastered, unreviewed, learn_settled, "
    "learn_settled_lib, review_settled, review_settled_lib) SELECT new.deck_id, 1, new.figure = 0, new.figure = 1, "
    "new.figure = 2, new.figure = 3, new.reviewed = 0, s.learn, s.learn * new.learn_lib, s.review, s.review * "
    "new.review_lib FROM " VEXA_SETTLED("new") " WHERE 1 ON CONFLICT (deck_id) DO UPDATE SET cards = cards + 1, fresh = "
    "fresh + excluded.fresh, learning = learning + excluded.learning, almost = almost + excluded.almost, mastered = "
    "mastered + excluded.mastered, unreviewed = unreviewed + excluded.unreviewed, learn_settled = learn_settled + "
    "excluded.learn_settled, learn_settled_lib = learn_settled_lib + excluded.learn_settled_lib, review_settled = "
    "review_settled + excluded.review_settled, review_settled_lib = review_settled_lib + excluded.review_settled_lib; "
    "INSERT INTO " VEXA_DAYS " (bound, day, deck_id, cards, library) SELECT * FROM (SELECT 0, " VEXA_DAY("new.learn_at")
    ", new.deck_id, 1, new.learn_lib WHERE new.learn_at IS NOT NULL UNION ALL SELECT 1, " VEXA_DAY("new.review_at") ", "
    "new.deck_id, 1, new.review_lib WHERE new.review_at IS NOT NULL) WHERE 1 ON CONFLICT (bound, day, deck_id) DO "
    "UPDATE SET cards = cards + 1, library = library + excluded.library; END";
constexpr std::string_view kRemoveTrigger =
    "CREATE TRIGGER IF NOT EXISTS " VEXA_FIGURES "_remove AFTER DELETE ON " VEXA_CARD_FACTS_TABLE " WHEN old.valid = 1 "
    "AND old.deleted_at IS NULL AND old.deck_id IS NOT NULL BEGIN "
    "UPDATE " VEXA_FIGURES " SET cards = cards - 1, fresh = fresh - (old.figure = 0), learning = learning - (old.figure "
    "= 1), almost = almost - (old.figure = 2), mastered = mastered - (old.figure = 3), unreviewed = unreviewed - "
    "(old.reviewed = 0), learn_settled = learn_settled - s.learn, learn_settled_lib = learn_settled_lib - s.learn * "
    "old.learn_lib, review_settled = review_settled - s.review, review_settled_lib = review_settled_lib - s.review * "
    "old.review_lib FROM " VEXA_SETTLED("old") " WHERE deck_id = old.deck_id; "
    "DELETE FROM " VEXA_FIGURES " WHERE deck_id = old.deck_id AND cards = 0; "
    "UPDATE " VEXA_DAYS " SET cards = cards - 1, library = library - CASE bound WHEN 0 THEN old.learn_lib ELSE "
    "old.review_lib END WHERE " VEXA_CARD_DAYS("old") "; "
    "DELETE FROM " VEXA_DAYS " WHERE cards = 0 AND " VEXA_CARD_DAYS("old") "; END";
#undef VEXA_CARD_DAYS
#undef VEXA_SETTLED

// The rebuild, when the line is empty: the tables refilled from the mirror with the line at the
// first day (nothing settled), then the line.
#define VEXA_WHEN_REBUILT "NOT EXISTS (SELECT 1 FROM " VEXA_LINE ")"
constexpr std::string_view kClearFigures = "DELETE FROM " VEXA_FIGURES " WHERE " VEXA_WHEN_REBUILT;
constexpr std::string_view kClearDays = "DELETE FROM " VEXA_DAYS " WHERE " VEXA_WHEN_REBUILT;
constexpr std::string_view kFillFigures =
    "INSERT INTO " VEXA_FIGURES " SELECT deck_id, count(*), sum(figure = 0), sum(figure = 1), sum(figure = 2), "
    "sum(figure = 3), sum(reviewed = 0), 0, 0, 0, 0 FROM " VEXA_CARD_FACTS_TABLE " WHERE " VEXA_WHEN_REBUILT
    " AND " VEXA_LIVE_DECK_CARD " GROUP BY deck_id";
#define VEXA_FILL_DAYS(BOUND, AT, LIB)                                                                           \
  "INSERT INTO " VEXA_DAYS " SELECT " BOUND ", " VEXA_DAY(AT) ", deck_id, count(*), sum(" LIB ") FROM "           \
  VEXA_CARD_FACTS_TABLE " WHERE " VEXA_WHEN_REBUILT " AND " AT " IS NOT NULL AND " VEXA_LIVE_DECK_CARD " GROUP BY " \
  "2, 3"
constexpr std::string_view kFillLearnDays = VEXA_FILL_DAYS("0", "learn_at", "learn_lib");
constexpr std::string_view kFillReviewDays = VEXA_FILL_DAYS("1", "review_at", "review_lib");
#undef VEXA_FILL_DAYS
#undef VEXA_WHEN_REBUILT
constexpr std::string_view kFillLine =
    "INSERT OR IGNORE INTO " VEXA_LINE " (bound, day) VALUES (0, -106751991168), (1, -106751991168)";
static_assert(kFirstDay == -106751991168);

// The tables exist before the mirror's statements run: a statement that fires the triggers cannot
// even be prepared without them.
constexpr std::string_view kBeforeMirror[] = {kCreateLine, kForgetLineWhenIncomplete, kCreateFigures, kCreateDays};
constexpr std::string_view kAfterMirror[] = {kAddTrigger,    kRemoveTrigger,  kClearFigures,   kClearDays,
                                             kFillFigures,   kFillLearnDays,  kFillReviewDays, kFillLine};

// --- Reads ---

constexpr std::string_view kLineSql = "SELECT bound, day FROM " VEXA_LINE;
constexpr std::string_view kMoveLineSql = "UPDATE " VEXA_LINE " SET day = ?2 WHERE bound = ?1";
// The due-day counts of [?1, ?2) added to the settled counts, times ?3 (1, or -1 to take them off).
#define VEXA_SETTLE(BOUND, COLUMN)                                                                                  \
  "UPDATE " VEXA_FIGURES " SET " COLUMN " = " COLUMN " + ?3 * m.cards, " COLUMN "_lib = " COLUMN "_lib + ?3 * "      \
  "m.library FROM (SELECT deck_id, sum(cards) AS cards, sum(library) AS library FROM " VEXA_DAYS " WHERE bound = " \
  BOUND " AND day >= ?1 AND day < ?2 GROUP BY deck_id) AS m WHERE " VEXA_FIGURES ".deck_id = m.deck_id"
constexpr std::string_view kSettleSql[] = {VEXA_SETTLE("0", "learn_settled"), VEXA_SETTLE("1", "review_settled")};
#undef VEXA_SETTLE

#define VEXA_FIGURE_COLUMNS                                                                                      \
  "SELECT deck_id, cards, fresh, learning, almost, mastered, unreviewed, learn_settled, learn_settled_lib, "     \
  "review_settled, review_settled_lib FROM " VEXA_FIGURES
constexpr std::string_view kFiguresSql = VEXA_FIGURE_COLUMNS;
constexpr std::string_view kDeckFiguresSql = VEXA_FIGURE_COLUMNS " WHERE deck_id = ?1";
#undef VEXA_FIGURE_COLUMNS

// The live cards due on the bound's day up to its time (?1 the day's start, ?2 the time), with
// whether the deck figures count them; for one deck (?3) through the per-deck index.
#define VEXA_TODAY(AT, LIB, INDEX)                                                                           \
  "SELECT deck_id, " LIB " FROM " VEXA_CARD_FACTS_TABLE " INDEXED BY " INDEX " WHERE " AT " >= ?1 AND " AT " <= " \
  "?2 AND deleted_at IS NULL AND valid = 1"
constexpr std::string_view kTodaySql[] = {VEXA_TODAY("learn_at", "learn_lib", VEXA_CARD_LEARN_INDEX),
                                          VEXA_TODAY("review_at", "review_lib", VEXA_CARD_REVIEW_INDEX)};
constexpr std::string_view kDeckTodaySql[] = {
    VEXA_TODAY("learn_at", "learn_lib", VEXA_CARD_DECK_LEARN_INDEX) " AND deck_id = ?3",
    VEXA_TODAY("review_at", "review_lib", VEXA_CARD_DECK_REVIEW_INDEX) " AND deck_id = ?3"};
#undef VEXA_TODAY
#undef VEXA_DAY
#undef VEXA_FIGURES
#undef VEXA_DAYS
#undef VEXA_LINE
#undef VEXA_LIVE_DECK_CARD

std::int64_t day_of(std::int64_t ms) { return ms / kDayMs - (ms % kDayMs < 0); }

std::int64_t day_start(std::int64_t day) {
  std::int64_t start = 0;
  return __builtin_mul_overflow(day, kDayMs, &start) ? std::numeric_limits<std::int64_t>::min() : start;
}

// Moves each bound's line to the day of its time, in one savepoint (inside the caller's
// transaction, or as its own when there is none).
StoreResult<void> move_lines(Connection& connection, const std::array<std::int64_t, 2>& days) {
  std::array<std::int64_t, 2> line{kFirstDay, kFirstDay};
  {
    auto stmt = connection.prepare_cached(kLineSql);
    if (!stmt) return std::unexpected(stmt.error());
    auto read = store::for_each_row(**stmt, [&](Statement& s) -> StoreResult<void> {
      const std::int64_t bound = store::column_integer_only(s, 0).value_or(-1);
      if (bound == 0 || bound == 1) line[bound] = store::column_integer_only(s, 1).value_or(kFirstDay);
      return {};
    });
    if (!read) return read;
  }
  if (line == days) return {};
  return store::run_in_savepoint(connection, "deck_figures_line", [&](Connection& c) -> StoreResult<void> {
    for (std::size_t bound = 0; bound < 2; ++bound) {
      if (line[bound] == days[bound]) continue;
      const bool forward = line[bound] < days[bound];
      auto settle = c.prepare_cached(kSettleSql[bound]);
      if (!settle) return std::unexpected(settle.error());
      if (auto r = store::run_with(**settle, forward ? line[bound] : days[bound], forward ? days[bound] : line[bound],
                                   std::int64_t{forward ? 1 : -1});
          !r) {
        return r;
      }
      auto move = c.prepare_cached(kMoveLineSql);
      if (!move) return std::unexpected(move.error());
      if (auto r = store::run_with(**move, static_cast<std::int64_t>(bound), days[bound]); !r) return r;
    }
    return {};
  });
}

// Adds the cards due on each bound's day up to its time.
StoreResult<void> add_today(Connection& connection, DueBounds bounds, std::optional<std::string_view> deck_id,
                            base::TextMap<DeckFigures>& figures) {
  const std::int64_t times[] = {bounds.learning_ms, bounds.review_ms};
  for (std::size_t bound = 0; bound < 2; ++bound) {
    auto stmt = connection.prepare_cached(deck_id ? kDeckTodaySql[bound] : kTodaySql[bound]);
    if (!stmt) return std::unexpected(stmt.error());
    Statement& s = **stmt;
    const std::int64_t from = day_start(day_of(times[bound]));
    if (auto b = deck_id ? s.bind_all(from, times[bound], *deck_id) : s.bind_all(from, times[bound]); !b) return b;
    auto read = store::for_each_row(s, [&](Statement& row) -> StoreResult<void> {
      if (store::column_type(row, 0) != store::ColumnType::Text) return {};
      auto deck = row.column_text(0);
      if (!deck) return std::unexpected(deck.error());
      auto at = figures.find(*deck);
      if (at == figures.end()) return {};  // cannot happen while the triggers keep both
      ++at->second.sitting_due;
      at->second.due += store::column_integer_only(row, 1).value_or(0) != 0;
      return {};
    });
    if (!read) return read;
    if (auto r = s.reset(); !r) return r;
  }
  return {};
}

}  // namespace

DeckFiguresSchema deck_figures_schema() { return {kBeforeMirror, kAfterMirror}; }

StoreResult<base::TextMap<DeckFigures>> load_deck_figures(Connection& connection, DueBounds bounds,
                                                          std::optional<std::string_view> deck_id) {
  if (auto moved = move_lines(connection, {day_of(bounds.learning_ms), day_of(bounds.review_ms)}); !moved) {
    return std::unexpected(moved.error());
  }
  base::TextMap<DeckFigures> figures;
  auto stmt = connection.prepare_cached(deck_id ? kDeckFiguresSql : kFiguresSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (deck_id) {
    if (auto b = (*stmt)->bind(1, *deck_id); !b) return std::unexpected(b.error());
  }
  auto read = store::for_each_row(**stmt, [&](Statement& s) -> StoreResult<void> {
    auto deck = s.column_text(0);
    if (!deck) return std::unexpected(deck.error());
    auto n = [&](int column) { return store::column_integer_only(s, column).value_or(0); };
    const std::int64_t unreviewed = n(6);
    figures.emplace(std::string(*deck), DeckFigures{.cards = n(1),
                                                    .fresh = n(2),
                                                    .learning = n(3),
                                                    .almost = n(4),
                                                    .mastered = n(5),
                                                    .due = unreviewed + n(8) + n(10),
                                                    .sitting_due = unreviewed + n(7) + n(9)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto r = (*stmt)->reset(); !r) return std::unexpected(r.error());
  if (auto today = add_today(connection, bounds, deck_id, figures); !today) return std::unexpected(today.error());
  return figures;
}

}  // namespace vexa::cards
