// Every change the user makes to the library arrives as one operation (a JSON body with "op")
// and is applied here: items (rename, subject, move, delete, opened), folders (create, rename,
// move, delete), tests and decks (create, the question list of a test) and cards (create,
// update, delete).
//
// `apply_library_op` runs inside the caller's immediate transaction and writes only through the
// row store. Refusals write nothing; a store failure is returned as the StoreError, and the
// caller rolls the whole request back, so no half-applied operation remains.
#pragma once

#include "vexa/cards/library.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace vexa::cards {

inline constexpr std::size_t kMaxTitleUnits = 120;
inline constexpr std::size_t kMaxFolderNameUnits = 80;
inline constexpr std::size_t kMaxSubjectUnits = 120;
inline constexpr std::size_t kMaxOpIds = 200;
inline constexpr std::size_t kMaxCardIdLength = 200;
inline constexpr std::size_t kMaxCardSideUnits = 8000;
inline constexpr std::int64_t kMaxDeckCards = 2000;
inline constexpr std::size_t kMaxTestQuestions = 300;
inline constexpr std::size_t kMaxExamCodeLength = 32;

struct LibraryOpOutcome {
  enum class Kind { Done, BadRequest, NotFound, Invalid, Changed };
  Kind kind = Kind::Done;
  std::optional<std::string> id;         // Done
  std::optional<json::object> deleted;   // Done (folder.delete)
  std::string reason;                    // Invalid

  static LibraryOpOutcome done(std::optional<std::string> id = std::nullopt) { return {Kind::Done, std::move(id), {}, {}}; }
  static LibraryOpOutcome bad_request() { return {Kind::BadRequest, {}, {}, {}}; }
  static LibraryOpOutcome not_found() { return {Kind::NotFound, {}, {}, {}}; }
  static LibraryOpOutcome invalid(std::string reason) { return {Kind::Invalid, {}, {}, std::move(reason)}; }
  static LibraryOpOutcome changed() { return {Kind::Changed, {}, {}, {}}; }
};

StoreResult<LibraryOpOutcome> apply_library_op(Connection& connection, const json::value& body, std::int64_t now_ms,
                                                std::mt19937_64& rng);

// A card id: 1 to 200 bytes of [A-Za-z0-9_-] (longer than library ids: it starts with its deck's).
std::optional<std::string> read_card_id(const json::value* value);

// A copy of data with "deletedAt" and "updatedAt" both set to stamp.
json::object soft_delete_data(const json::object& data, std::int64_t stamp);

// Whether every picture the row refers to is in the account's picture store.
StoreResult<bool> pictures_known(Connection& connection, std::string_view kind, const json::object& data);

// "<deck id>-c<sortOrder>-<two random 32-bit numbers in base 36>".
std::string new_card_id(std::string_view deck_id, std::int64_t sort_order, std::mt19937_64& rng);

}  // namespace vexa::cards
