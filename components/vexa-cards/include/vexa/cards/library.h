// Library records: the user's folders, own practice tests, flashcard decks and cards, each one
// synced row of the row store (kinds libraryFolders, aiQuizzes, flashcardDecks, flashcards)
// whose data is a JSON object in the phone app's form. There is no table of their own.
//
// This unit owns the small row operations every library reader and writer shares: which ids
// are acceptable, loading live items (the dead sets decide, not an item's own deletedAt),
// stamping an edit so that it wins the merge, the questions version of a test and reading
// its question list. Readers are defensive: rows merged from other devices may hold members
// of any type; a wrong type reads as absent, a row whose data is not an object is skipped.
//
// Store functions run inside the caller's store job; none opens a transaction.
#pragma once

#include "vexa/records/kinds.h"

#include "vexa/base/time.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::cards {

using store::Connection;
using store::StoreError;
using store::StoreResult;


inline constexpr std::size_t kMaxLibraryIdLength = 100;

// The library items that count as gone (a deletion that nothing later undid, or anything under
// a dead folder). Cards are never in them: a card counts when it is not deleted and its deck
// is not dead.
struct DeadSets {
  std::set<std::string, std::less<>> folders;
  std::set<std::string, std::less<>> decks;
  std::set<std::string, std::less<>> quizzes;

  const std::set<std::string, std::less<>>& of_kind(std::string_view kind) const;
};

// The dead sets of the whole library (liveness of folders, decks and tests), read in the
// caller's job.
StoreResult<DeadSets> load_dead_sets(Connection& connection);

// True when the text is 1 to 100 bytes, each in [A-Za-z0-9_-].
bool is_library_id(std::string_view text);

// The id text when the value is such a string; otherwise none.
std::optional<std::string> read_library_id(const json::value* value);

// For kinds libraryFolders, flashcardDecks and aiQuizzes only. None when the id is dead, the
// row is missing or its data is not an object.
StoreResult<std::optional<json::object>> load_live_library_row(Connection& connection,
                                                               std::string_view kind,
                                                               std::string_view id,
                                                               const DeadSets& dead);

// The live (id, data) pairs of a kind in ascending id order; unreadable rows are skipped.
StoreResult<std::vector<std::pair<std::string, json::object>>> load_live_library_rows(
    Connection& connection, std::string_view kind, const DeadSets& dead);

// A copy of data with the pairs set in order (replacing in place or appending), deletedAt
// cleared first for every kind but flashcards, and updatedAt stamped by `base::next_stamp` over
// the stored one (read as a time).
json::object edit_library_row(std::string_view kind, const json::object& data,
                              const std::vector<std::pair<std::string, json::value>>& pairs,
                              std::int64_t now_ms);

// 32 lower-case hex digits of the first 16 bytes of SHA-256 of the exact text.
std::string questions_version(std::string_view questions_json);

// The object elements of a JSON array text, in order; none when not valid JSON or not an
// array.
std::optional<std::vector<json::object>> parse_questions_json(std::string_view text);

// "attemptCount": a signed 64-bit integer as stored; a fraction, a larger number or a
// missing member reads 0.
std::int64_t read_attempt_count(const json::object& data);

// Trimmed of Unicode white space; blank or "General" in any ASCII case gives "General".
std::string subject_display_name(std::string_view text);

}  // namespace vexa::cards
