// Cram rounds: going through every card of one deck or deck folder without scheduling.
//
// A cram page holds at most 300 cards of the scope in an order fixed by a seed: each card's key
// is the first 16 bytes (hex) of SHA-256(seed + card id), and pages follow each other by a
// cursor (the last key shown). The order depends only on the seed and the card ids, so paging
// with one seed shows every card exactly once, and a card added between pages takes its place
// in the order. Nothing is stored between pages.
//
// A finished round is recorded once (by its client-made UUID) in the local activity log and
// folded into that day's activity ledger; cram answers never touch a card's FSRS fields.
#pragma once

#include "vexa/progress/ledger.h"

#include "vexa/cards/card_scope.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::cards {

inline constexpr std::int64_t kMaxCramAnswered = 10000;
inline constexpr std::int64_t kMaxCramDurationMs = 86400000;

// 32 lower-case hex digits: SHA-256 of the seed followed directly by the card id, first 16 bytes.
std::string cram_order_key(std::string_view seed, std::string_view card_id);

// 1 to 32 ASCII letters and digits.
bool is_cram_seed(std::string_view text);
// Exactly 32 characters from [0-9a-f].
bool is_cram_cursor(std::string_view text);

// The given seed when it is valid; otherwise a new one: the first 16 of the 32 hex digits of a
// new random version-4 UUID (so its thirteenth character is "4").
std::string cram_seed(std::optional<std::string_view> given, std::mt19937_64& rng);

struct CramEntry {
  std::string key;
  std::string card_id;
  std::string deck_id;
};

struct CramPage {
  std::size_t seen = 0;   // entries at or before the cursor
  std::size_t begin = 0;  // the page is entries[begin, end)
  std::size_t end = 0;
};

// Entries of the summaries sorted by (key, card id, deck id).
std::vector<CramEntry> cram_order(const std::vector<CardSummary>& summaries, std::string_view seed);

// The page after the cursor (all entries without one), at most `limit` entries.
CramPage select_cram_page(const std::vector<CramEntry>& sorted,
                          const std::optional<std::string>& after, std::size_t limit);

// {sitting: {scope, label, total, seen, left, nextAfter, cards, images}, seed, direction,
// passingPercent}; absent for the scope All or a missing or dead deck or folder.
StoreResult<std::optional<json::object>> build_cram_sitting(Connection& connection,
                                                            const CardScope& scope,
                                                            const std::string& seed,
                                                            const std::optional<std::string>& after);

struct CramRound {
  std::string id;  // hyphenated UUID, either case
  std::int64_t answered = 0;
  std::int64_t correct = 0;
  std::int64_t duration_ms = 0;  // cut to one day
};

enum class CramOutcome { Recorded, TooMany, NotFound };


// Records a round: NotFound for the scope All or a missing or dead deck or folder; TooMany
// (nothing written) when answered exceeds the scope's live cards, counting at most 300;
// otherwise one activity_log row (a repeated round id changes nothing) and the ledger update,
// in one immediate transaction.
StoreResult<CramOutcome> record_cram_round(Connection& connection, const CardScope& scope,
                                           const CramRound& round, std::string_view local_date,
                                           std::int64_t now_ms, const progress::DailyLedgerUpdate& update_ledger);

}  // namespace vexa::cards
