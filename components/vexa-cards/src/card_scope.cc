/*
 * Resolves a card scope (every deck, one deck, or a folder with its subfolders) into live deck
 * ids, titles and a label, and turns stored card rows into the JSON of a sitting. A caller loads
 * the deck index first, reads card data by id, then hands the index's titles to card_json with one
 * image map that gathers picture URLs across the cards. An empty optional means that the scope or
 * card is absent or deleted; store failures travel separately on the error side.
 */
#include "vexa/cards/card_scope.h"

#include "vexa/base/scheme_url.h"
#include "vexa/base/unicode.h"
#include "vexa/cards/folders.h"
#include "vexa/records/wire.h"
#include "vexa/store/row_store.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vexa::cards {

// For All only the kind is written, so a reader must not expect an id there.
json::object card_scope_json(const CardScope& scope) {
  json::object o;
  switch (scope.kind) {
    case CardScope::Kind::All:
      o["kind"] = "all";
      break;
    case CardScope::Kind::Deck:
      o["kind"] = "deck";
      o["id"] = scope.id;
      break;
    case CardScope::Kind::Folder:
      o["kind"] = "folder";
      o["id"] = scope.id;
      break;
  }
  return o;
}

// Reads the dead sets and passes them to the overload below. A caller that already holds them can
// use that overload and spare a second read of the library items.
StoreResult<std::optional<DeckIndex>> load_deck_index(Connection& connection, const CardScope& scope) {
  auto dead = load_dead_sets(connection);
  if (!dead) return std::unexpected(dead.error());
  return load_deck_index(connection, scope, *dead);
}

StoreResult<std::optional<DeckIndex>> load_deck_index(Connection& connection, const CardScope& scope,
                                                      const DeadSets& dead) {
  DeckIndex index;
  auto decks = read_decks(connection);
  if (!decks) return std::unexpected(std::move(decks.error()));
  // Dead decks are dropped before anything else, so the titles, the All list and the folder walk
  // below see live decks only.
  std::erase_if(*decks, [&](const StoredDeck& d) { return dead.decks.contains(d.id); });
  for (const StoredDeck& d : *decks) {
    index.deck_titles.emplace(d.id, base::truncate_scalars(d.title, kMaxLabelScalars));
  }
  switch (scope.kind) {
    case CardScope::Kind::All:
      // Folders are not consulted here: a live deck counts even when it has no folder.
      for (const StoredDeck& d : *decks) index.deck_ids.push_back(d.id);
      index.label = "All decks";
      return std::optional<DeckIndex>(std::move(index));
    case CardScope::Kind::Deck: {
      auto it = index.deck_titles.find(scope.id);
      // The titles hold live decks only, so a deleted deck and an unknown id both end here as an
      // empty result.
      if (it == index.deck_titles.end()) return std::optional<DeckIndex>();
      index.deck_ids.push_back(scope.id);
      index.label = it->second;
      return std::optional<DeckIndex>(std::move(index));
    }
    case CardScope::Kind::Folder:
      break;
  }

  auto stored_folders = read_deck_folders(connection);
  if (!stored_folders) return std::unexpected(std::move(stored_folders.error()));
  std::vector<std::pair<std::string, std::optional<std::string>>> folders;
  std::optional<std::string> label;
  for (StoredDeckFolder& folder : *stored_folders) {
    if (dead.folders.contains(folder.id)) continue;
    // The label doubles as proof that the scope's folder exists and is live. It stays unset when
    // the folder is missing or was skipped as dead, and the lookup then returns empty.
    if (folder.id == scope.id) label = base::truncate_scalars(folder.name, kMaxLabelScalars);
    folders.emplace_back(std::move(folder.id), std::move(folder.parent_id));
  }
  if (!label) return std::optional<DeckIndex>();
  index.label = std::move(*label);

  const auto parents = resolve_folder_parents(folders);
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const auto& [id, parent] : parents) {
    if (parent) children[*parent].push_back(id);
  }
  // Walks down from the scope's folder with an explicit stack. With B inside A and C inside B,
  // scope A pops A, B and C in turn, so a deck stored in C is included.
  std::unordered_set<std::string> covered;
  std::vector<std::string> stack{scope.id};
  while (!stack.empty()) {
    std::string f = std::move(stack.back());
    stack.pop_back();
    // A folder already covered is not expanded again, which also guarantees that the walk ends.
    if (!covered.insert(f).second) continue;
    if (auto it = children.find(f); it != children.end()) {
      for (const std::string& c : it->second) stack.push_back(c);
    }
  }
  // Going through the decks, not the covered folders, keeps the order read_decks gave. A deck
  // without a folder belongs to no folder scope.
  for (const StoredDeck& d : *decks) {
    if (d.folder_id && covered.contains(*d.folder_id)) index.deck_ids.push_back(d.id);
  }
  return std::optional<DeckIndex>(std::move(index));
}

// A missing row, data that is not an object and a deletedAt other than null all give the same
// empty result. A deletedAt of null counts as not deleted.
StoreResult<std::optional<json::object>> load_undeleted_card(Connection& connection,
                                                             std::string_view id) {
  auto row = store::get_row(connection, records::kFlashcardsKind, id);
  if (!row) return std::unexpected(row.error());
  if (!*row || !(*row)->data.is_object()) return std::optional<json::object>();
  json::object& data = (*row)->data.get_object();
  if (auto it = data.find("deletedAt"); it != data.end() && !it->value().is_null()) {
    return std::optional<json::object>();
  }
  return std::optional<json::object>(std::move(data));
}

// Ids without a usable card are simply absent from the map, so callers must look each one up and
// expect gaps. Text that does not parse fails the whole read, while parsed data that is not an
// object is skipped.
StoreResult<std::map<std::string, json::object, std::less<>>> load_undeleted_cards(
    Connection& connection, const std::vector<std::string>& ids) {
  std::map<std::string, json::object, std::less<>> out;
  if (ids.empty()) return out;
  auto read = for_each_card_of_ids(connection, ids, [&](std::string_view id, std::string_view text) -> StoreResult<void> {
    auto data = json::parse_json(text);
    if (!data) return std::unexpected(StoreError::json());
    if (!data->is_object()) return {};
    json::object& o = data->get_object();
    if (auto it = o.find("deletedAt"); it != o.end() && !it->value().is_null()) return {};
    out.emplace(std::string(id), std::move(o));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

std::vector<std::string> card_picture_paths(const json::object& data) {
  auto files = records::referenced_files(records::kFlashcardsKind, data);
  if (!files) return {};
  return std::move(files->second);
}

json::object card_json(std::string_view id, std::string_view deck_id,
                       const std::map<std::string, std::string, std::less<>>& deck_titles,
                       const json::object& data, ImageMap& images) {
  // The map is keyed by stored path, so a picture shared by several cards appears once. A path
  // "a/b.png" becomes the blob scheme's base followed by "/deck/a/b.png".
  for (const std::string& path : card_picture_paths(data)) {
    std::string url = base::scheme_base(base::kBlobScheme);
    url += "/deck/";
    url += path;
    images[path] = url;
  }
  // A missing field and one of the wrong type are treated alike, so every key below is present in
  // the output: the texts fall back to "" and the occlusion fields to null.
  auto string_or = [&](std::string_view key, json::value fallback) -> json::value {
    auto it = data.find(key);
    if (it != data.end() && it->value().is_string()) return it->value();
    return fallback;
  };
  json::object o;
  o["id"] = id;
  o["deckId"] = deck_id;
  auto title = deck_titles.find(deck_id);
  o["deckTitle"] = title == deck_titles.end() ? std::string_view() : std::string_view(title->second);
  o["front"] = string_or("front", "");
  o["back"] = string_or("back", "");
  auto type = data.find("cardType");
  // Only the exact string "occlusion" selects that type; any other value is reported as "normal".
  const bool occlusion = type != data.end() && type->value().is_string() &&
                         type->value().get_string() == "occlusion";
  o["cardType"] = occlusion ? "occlusion" : "normal";
  o["occlusionImagePath"] = string_or("occlusionImagePath", nullptr);
  o["occlusionMaskJson"] = string_or("occlusionMaskJson", nullptr);
  o["targetMaskId"] = string_or("targetMaskId", nullptr);
  return o;
}

// Accepts a null pointer for an absent setting. The returned views point at string literals, so
// they stay valid after the JSON value is gone.
std::string_view flashcard_direction(const json::value* value) {
  if (value != nullptr && value->is_string()) {
    const auto& s = value->get_string();
    if (s == "mixed") return "mixed";
    if (s == "reverse") return "reverse";
  }
  return "forward";
}


}  // namespace vexa::cards
