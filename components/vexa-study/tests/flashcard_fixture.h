// A real (encrypted) account database on a temporary path, migrated, for the flashcard tests,
// with helpers that write library rows the way other devices leave them.
#pragma once

#include "vexa/engine/connection.h"
#include "vexa/engine/row_store.h"
#include "vexa/engine/schema.h"
#include "vexa/engine/store.h"
#include "vexa/sync/json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace vexa::study::testing {

// Gives each flashcard test a fresh database and short ways to fill it with decks, folders and
// cards. SetUp opens, migrates and indexes the store before switching TZ to UTC; TearDown closes
// it, deletes the folder and puts TZ back. The deck, folder and card helpers build a JSON object
// from defaults, lay the caller's JSON over it and pass it to put, which writes through the row
// store. Tests read back through row and local_seq.
#define ASSERT_STORE_OK(result) ASSERT_TRUE(result) << ::vexa::engine::describe((result).error())

inline json::object parse_object(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v || !v->is_object()) throw std::runtime_error("bad test JSON: " + std::string(text));
  return v->get_object();
}

inline json::value parse_value(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v) throw std::runtime_error("bad test JSON: " + std::string(text));
  return *v;
}

class FlashcardStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-cards-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::array<std::uint8_t, 32> key{};
    // Sums above 255 wrap: the key runs 3, 14, 25 and so on, and i = 23 gives 256, stored as 0.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(3 + 11 * i);
    engine::StoreOptions options;
    options.seed = 7;
    auto opened = engine::Connection::open(dir_ / "vexa.db", key, options);
    ASSERT_STORE_OK(opened);
    db_.emplace(std::move(*opened));
    ASSERT_STORE_OK(engine::migrate(*db_));
    ASSERT_STORE_OK(engine::create_extra_indexes(*db_));
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. An
    // empty old_tz_ records that TZ was unset, so TearDown unsets it again instead of setting it
    // to an empty text.
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    // The connection goes first, so the database is closed before its folder is removed.
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (old_tz_) {
      ::setenv("TZ", old_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  engine::Connection& db() { return *db_; }

  // A failed assertion returns from this helper alone; the test is marked failed but its body runs
  // on.
  void put(std::string_view kind, std::string_view id, const json::object& data) {
    auto r = engine::put_row(*db_, kind, id, data);
    ASSERT_TRUE(r) << engine::describe(r.error());
  }
  void put(std::string_view kind, std::string_view id, std::string_view data) {
    put(kind, id, parse_object(data));
  }

  void put_deck(const std::string& id, const std::string& title,
                std::optional<std::string> folder = std::nullopt, std::string extra = "") {
    json::object d = parse_object(R"({"updatedAt": 1000})");
    d["id"] = id;
    d["title"] = title;
    if (folder) {
      d["folderId"] = *folder;
    } else {
      // A deck outside any folder carries an explicit null, not an absent member.
      d["folderId"] = nullptr;
    }
    if (!extra.empty()) {
      // Applied last, so extra replaces defaults and adds new members: {"updatedAt": 2000}
      // overrides the 1000 above. An "id" given here changes the data but not the id the row is
      // stored under.
      for (auto& m : parse_object(extra)) d[m.key()] = m.value();
    }
    put("flashcardDecks", id, d);
  }

  // parent has no default, so a top-level folder is asked for with std::nullopt and stored with a
  // null parentId.
  void put_folder(const std::string& id, const std::string& name, std::optional<std::string> parent,
                  std::string kind = "deck", std::string extra = "") {
    json::object d = parse_object(R"({"updatedAt": 1000, "createdAt": 5})");
    d["id"] = id;
    d["kind"] = kind;
    d["name"] = name;
    if (parent) {
      d["parentId"] = *parent;
    } else {
      d["parentId"] = nullptr;
    }
    if (!extra.empty()) {
      for (auto& m : parse_object(extra)) d[m.key()] = m.value();
    }
    put("libraryFolders", id, d);
  }

  // A new card as card.create leaves it, with optional overrides.
  void put_card(const std::string& id, const std::string& deck, std::int64_t sort_order,
                std::string overrides = "") {
    json::object d = parse_object(
        R"({"front": "F", "back": "B", "createdAt": 1000, "cardType": null, "due": 1000,
            "state": 1, "step": 0, "stability": null, "difficulty": null, "lastReview": null,
            "firstReviewedAt": null, "updatedAt": 1000, "deletedAt": null})");
    d["id"] = id;
    d["deckId"] = deck;
    d["sortOrder"] = sort_order;
    if (!overrides.empty()) {
      // Replaces member by member, so {"state": 2} leaves due at 1000; a nested value is swapped
      // whole, not merged.
      for (auto& m : parse_object(overrides)) d[m.key()] = m.value();
    }
    put("flashcards", id, d);
  }

  // A failed read is recorded as a test failure and then returned as an empty optional, so the
  // caller can go on without an exception.
  std::optional<engine::StoredRow> row(std::string_view kind, std::string_view id) {
    auto r = engine::get_row(*db_, kind, id);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }

  // Returns 0 both when the value is absent and when reading it fails.
  std::int64_t local_seq() {
    auto v = engine::get_sync_value(*db_, "local_seq");
    return v && *v ? **v : 0;
  }

 private:
  std::filesystem::path dir_;
  // Optional because the connection is opened in SetUp, not in the constructor; db() and the
  // helpers need SetUp to have got that far.
  std::optional<engine::Connection> db_;
  std::optional<std::string> old_tz_;
};

}  // namespace vexa::study::testing
