// Card scopes and the shared flashcard reads.
//
// A scope names all decks, one deck, or one deck folder with everything below it. Review
// sittings, cram pages, cram records, grading and the home screen's due count read cards the
// same way through this unit: the deck index of a scope (the live decks it covers and its
// label), compact summaries of their cards (`load_card_summaries`, storage/library_rows.h), one
// card's data, and the card object the web UI shows. Dead decks and folders (the dead sets)
// never appear; the card reads themselves only skip soft-deleted cards.
//
// Store functions run inside the caller's job and only read.
#pragma once

#include "vexa/base/json_access.h"
#include "vexa/cards/library.h"
#include "vexa/cards/storage/library_rows.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa::cards {

// Titles and names are shown cut to this many Unicode scalar values.
inline constexpr std::size_t kMaxLabelScalars = 300;

struct CardScope {
  enum class Kind { All, Deck, Folder };
  Kind kind = Kind::All;
  std::string id;  // empty for All

  static CardScope all() { return {}; }
  static CardScope deck(std::string id) { return {Kind::Deck, std::move(id)}; }
  static CardScope folder(std::string id) { return {Kind::Folder, std::move(id)}; }
  friend bool operator==(const CardScope&, const CardScope&) = default;
};

struct DeckIndex {
  std::vector<std::string> deck_ids;  // ascending
  std::string label;
  std::map<std::string, std::string, std::less<>> deck_titles;  // every live deck
};

// {"kind": "all"} / {"kind": "deck", "id"} / {"kind": "folder", "id"}.
json::object card_scope_json(const CardScope& scope);

// Absent when the scope's deck or folder is missing or dead. A scope without live decks gives
// an empty list.
StoreResult<std::optional<DeckIndex>> load_deck_index(Connection& connection, const CardScope& scope,
                                                      const DeadSets& dead);
StoreResult<std::optional<DeckIndex>> load_deck_index(Connection& connection, const CardScope& scope);

// The card's data object; absent when missing, not an object or soft-deleted. Does not look
// at the dead sets.
StoreResult<std::optional<json::object>> load_undeleted_card(Connection& connection,
                                                             std::string_view id);

// load_undeleted_card for many ids in one read: the data objects of the ids that are present,
// objects and not soft-deleted, by id. A stored text that is not JSON fails the whole read.
StoreResult<std::map<std::string, json::object, std::less<>>> load_undeleted_cards(
    Connection& connection, const std::vector<std::string>& ids);

// The picture map of a sitting: picture path -> URL under the "vexa-blob" scheme.
using ImageMap = json::object;

// {id, deckId, deckTitle, front, back, cardType, occlusionImagePath, occlusionMaskJson,
// targetMaskId}; adds the card's pictures to images, each linked as
// "<vexa-blob base>/deck/<path>".
json::object card_json(std::string_view id, std::string_view deck_id,
                       const std::map<std::string, std::string, std::less<>>& deck_titles,
                       const json::object& data, ImageMap& images);

// The picture paths a card's data refers to ("<deckId>/<name>.<ext>" inside any top-level
// string), distinct and in ascending byte order.
std::vector<std::string> card_picture_paths(const json::object& data);

// "mixed" and "reverse" as given; anything else "forward".
std::string_view flashcard_direction(const json::value* value);

}  // namespace vexa::cards
