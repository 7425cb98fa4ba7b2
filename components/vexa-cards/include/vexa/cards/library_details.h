// The library's screen reads: the whole library screen in one reply, and the details of one
// own practice test or one flashcard deck (what the editors and the test runner show).
//
// Everything runs inside the caller's store job, only reads, and answers none for an item that
// does not count (missing, not an object, or dead) and the StoreError of the first failed read.
#pragma once

#include "vexa/cards/library_items.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::cards {

// Limits the screens rely on.
inline constexpr std::size_t kMaxListedItems = 5000;
inline constexpr std::size_t kMaxDeckDetailCards = 5000;

enum class LibraryShelf { Tests, Decks };

// {test, items, labelStyle, version, images, publishedCurrent, fingerprint}.
StoreResult<std::optional<json::object>> build_test_detail(Connection& connection, std::string_view test_id);

// The not-deleted cards of a deck in deck order (sortOrder as a whole number, else 0; then id by
// bytes); rows whose data is not a JSON object are left out. The dead sets are not consulted.
StoreResult<std::vector<std::pair<std::string, json::object>>> load_deck_cards(Connection& connection,
                                                                               std::string_view deck_id);

// {deck, cards, images, publishedCurrent}, the figures for the study day of now_ms.
StoreResult<std::optional<json::object>> build_deck_detail(Connection& connection, std::string_view deck_id,
                                                           std::int64_t now_ms);

// The installed exams with their subjects: [{id, code, name, subjects: [{id, name}]}].
StoreResult<json::array> load_library_exams(Connection& connection);

// {index: {folders, tests, decks, exams}, examId, test, deck}.
StoreResult<json::object> build_library_screen(Connection& connection, LibraryShelf shelf,
                                               const std::optional<std::string>& selected_id, std::int64_t now_ms);

}  // namespace vexa::cards
