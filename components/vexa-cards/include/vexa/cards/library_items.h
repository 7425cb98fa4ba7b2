// What the library shows of its items: the study figures of decks (from the deck figures that
// triggers keep, storage/deck_figures.h) and, computed from the stored rows on every read, the
// listing item of a test or deck, the points of a stored question, the picture links of a row and
// the content fingerprints that say whether a published copy still matches.
//
// Readers are defensive: a member of the wrong type takes its default. Store functions run
// inside the caller's job and only read (the deck figures may move their settled line).
#pragma once

#include "vexa/base/text_map.h"
#include "vexa/cards/folders.h"
#include "vexa/cards/library.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vexa::cards {

// The figures of one deck; new + learning + almost + mastered = card_count.
struct DeckStudyCounts {
  std::int64_t card_count = 0;
  std::int64_t fresh = 0;  // "new"
  std::int64_t learning = 0;
  std::int64_t almost = 0;
  std::int64_t mastered = 0;
  std::int64_t due = 0;
  bool operator==(const DeckStudyCounts&) const = default;
};

// Stability (days) from which a card in review counts as mastered.
inline constexpr double kMasteredStabilityDays = 21.0;

// Deck id -> figures, for the decks that are not dead with at least one live card (or for
// `deck_id` only). A card is due when never reviewed, in review (state 2) with due <=
// review_limit_ms, or learning/relearning (1, 3) with due <= learning_limit_ms; a state that is no
// integer and a due that is no number make a reviewed card not due.
StoreResult<base::TextMap<DeckStudyCounts>> load_deck_study_counts(
    Connection& connection, std::int64_t learning_limit_ms, std::int64_t review_limit_ms, const DeadSets& dead,
    std::optional<std::string_view> deck_id = std::nullopt);

// Folder id -> kind, over the live folder list.
using FolderKinds = std::unordered_map<std::string, std::string>;
FolderKinds folder_kinds(const std::vector<FolderNode>& folders);

// The thirteen keys every listing item shares (item kind "test" or "deck").
json::object library_listing_item(std::string_view id, const json::object& data, const FolderKinds& folders,
                                  std::string_view item_kind);

// The listing item of a deck with its figures (all zeros for a deck without live cards).
json::object deck_listing_item(std::string_view id, const json::object& data, const FolderKinds& folders,
                               const DeckStudyCounts& counts);

// The listing item of a test with its score figures; pointsPossible is null without a questions
// text.
json::object test_listing_item(std::string_view id, const json::object& data, const FolderKinds& folders,
                               std::optional<std::string_view> questions_text);
// The same with pointsPossible already judged by questions_points.
json::object test_listing_item(std::string_view id, const json::object& data, const FolderKinds& folders,
                               std::optional<std::int64_t> points_possible);

// A test's pointsPossible: the worth of its stored questions (0 when the text does not read as a
// list of questions); none without a questions text.
std::optional<std::int64_t> questions_points(std::optional<std::string_view> questions_text);

// A stored question's worth: single 1, sata the number of correct options, select_n its N (else
// the number of correct options), and never below 1.
std::int64_t item_points(const json::object& item);

// Adds each picture the row refers to: path -> "<vexa-blob base>/<store>/<path>", paths in
// ascending byte order; kinds without a picture store add nothing.
void image_urls_of_row(std::string_view kind, const json::object& data, json::object& images);

// Compact JSON with object keys sorted by UTF-16 code units and whole floating-point numbers
// written as integers, so equal content gives equal text whatever its formatting.
std::string stable_json_text(const json::value& value);

// "sha256:" + 64 lower-case hex digits of the text's SHA-256.
std::string content_fingerprint(std::string_view text);

// A member read the library's lenient ways.
json::value json_string_or_null(const json::object& data, std::string_view key);
// A time or listing version: any number cut toward zero and saturated; otherwise none.
std::optional<std::int64_t> read_time_value(const json::object& data, std::string_view key);
// A whole number written as an integer in the signed range; otherwise none.
std::optional<std::int64_t> read_whole_number(const json::object& data, std::string_view key);

}  // namespace vexa::cards
