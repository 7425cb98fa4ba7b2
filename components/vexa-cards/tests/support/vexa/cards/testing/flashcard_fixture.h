// A real (encrypted) account database on a temporary path, migrated, for the flashcard tests,
// with helpers that write library rows the way other devices leave them.
#pragma once

#include "vexa/cards/storage/indexes.h"
#include "vexa/store/testing/encrypted_store.h"
#include "vexa/store/connection.h"
#include "vexa/store/row_store.h"
#include "vexa/base/json.h"
#include "vexa/records/kinds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexa::cards::testing {

// Macros ignore namespaces, so this name reaches each file that includes the header.
#define ASSERT_STORE_OK(result) STORE_ASSERT_OK(result)

using store::testing::parse_object;
inline json::value parse_value(std::string_view text) { return store::testing::parse(text); }

// Library rows as other devices and the phone app leave them, with optional member overrides
// (JSON object text).
inline void apply_overrides(json::object& d, std::string_view extra) {
  // An empty text is not a JSON object and would not parse, so it has to mean "no overrides"
  // before the parser sees it.
  if (extra.empty()) return;
  // Runs after the row builders have set their own members, so an override wins over them, even
  // over "id". It can set a member to null but not remove one.
  for (auto& m : parse_object(extra)) d[m.key()] = m.value();
}

// The member folderId is written even without a folder, as null, so a row at the top level differs
// from a row that lacks the member.
inline json::object deck_row(const std::string& id, const std::string& title,
                             std::optional<std::string> folder = std::nullopt, std::string_view extra = "") {
  json::object d = parse_object(R"({"updatedAt": 1000})");
  d["id"] = id;
  d["title"] = title;
  d["folderId"] = folder ? json::value(*folder) : json::value(nullptr);
  apply_overrides(d, extra);
  return d;
}

// The parent has no default: a caller must pass std::nullopt to place a folder at the top level,
// which is stored as a null parentId.
inline json::object folder_row(const std::string& id, const std::string& name, std::optional<std::string> parent,
                               std::string kind = "deck", std::string_view extra = "") {
  json::object d = parse_object(R"({"updatedAt": 1000, "createdAt": 5})");
  d["id"] = id;
  d["kind"] = kind;
  d["name"] = name;
  d["parentId"] = parent ? json::value(*parent) : json::value(nullptr);
  apply_overrides(d, extra);
  return d;
}

// A new card as card.create leaves it.
inline json::object card_row(const std::string& id, const std::string& deck, std::int64_t sort_order,
                             std::string_view overrides = "") {
  // The card is due at its creation time, 1000, and has no stability, difficulty or last review,
  // so it counts as never rated. A test that needs a reviewed card supplies these members through
  // the overrides.
  json::object d = parse_object(
      R"({"front": "F", "back": "B", "createdAt": 1000, "cardType": null, "due": 1000,
          "state": 1, "step": 0, "stability": null, "difficulty": null, "lastReview": null,
          "firstReviewedAt": null, "updatedAt": 1000, "deletedAt": null})");
  d["id"] = id;
  d["deckId"] = deck;
  d["sortOrder"] = sort_order;
  apply_overrides(d, overrides);
  return d;
}

// Each put helper for a deck, folder or card builds its row with the functions above and writes it
// straight to the store through put. The helpers do not check that the deck or folder a row names
// exists, so tests can also store orphans.
class FlashcardStore : public store::testing::EncryptedStore {
 protected:
  // The begin and end iterators come from two separate calls of storage_indexes(), which is valid
  // only while both calls refer to the same underlying storage.
  FlashcardStore()
      : EncryptedStore({"vexa-cards", 3, 11, 7, {cards::storage_indexes().begin(), cards::storage_indexes().end()}}) {}

  // ASSERT_TRUE leaves only this function: after a failed write the test is marked as failed but
  // its body runs on.
  void put(std::string_view kind, std::string_view id, const json::object& data) {
    auto r = store::put_row(*db_, kind, id, data);
    ASSERT_TRUE(r) << store::describe(r.error());
  }
  void put(std::string_view kind, std::string_view id, std::string_view data) {
    put(kind, id, parse_object(data));
  }
  void put_deck(const std::string& id, const std::string& title,
                std::optional<std::string> folder = std::nullopt, std::string extra = "") {
    put(records::kFlashcardDecksKind, id, deck_row(id, title, std::move(folder), extra));
  }
  void put_folder(const std::string& id, const std::string& name, std::optional<std::string> parent,
                  std::string kind = "deck", std::string extra = "") {
    put(records::kLibraryFoldersKind, id, folder_row(id, name, std::move(parent), std::move(kind), extra));
  }
  void put_card(const std::string& id, const std::string& deck, std::int64_t sort_order,
                std::string overrides = "") {
    put(records::kFlashcardsKind, id, card_row(id, deck, sort_order, overrides));
  }

  // Gives nothing both for a row that does not exist and for a failed read, but the failed read
  // also fails the test. EXPECT is used because ASSERT cannot return from a function with a
  // result.
  std::optional<store::StoredRow> row(std::string_view kind, std::string_view id) {
    auto r = store::get_row(*db_, kind, id);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
};

}  // namespace vexa::cards::testing
