// The field forms of library operations (private to the operations' units).
#pragma once

#include "vexa/cards/library.h"
#include "vexa/cards/library_ops.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::cards::op_fields {

// "test" or "deck" exactly.
std::optional<std::string> item_kind(const json::value& body);
// aiQuizzes for "test", flashcardDecks for "deck".
std::string_view row_kind_of(std::string_view item_kind);

// The member collapsed (split at white space, joined with one space): 1 to max UTF-16 units.
std::optional<std::string> display_name(const json::value& body, std::string_view key, std::size_t max_units);

struct SubjectChoice {
  std::string name;
  std::optional<std::string> id;
};
std::optional<SubjectChoice> subject_choice(const json::value& body);

// Absent or null: none; a library id: it; anything else: a failure (the outer optional).
std::optional<std::optional<std::string>> optional_library_id(const json::value& body, std::string_view key);

// 1 to 200 library ids, duplicates dropped (first occurrence kept).
std::optional<std::vector<std::string>> id_list(const json::value& body);

// Absent or null: the empty text; a string of at most max units: as sent; else a failure.
std::optional<std::string> bounded_side(const json::value& body, std::string_view key, std::size_t max_units);

// The stamp of an item's deletion without contents: a whole second after its updatedAt.
std::int64_t own_delete_stamp(const json::object& data, std::int64_t now_ms);

// One request as the operations see it.
struct OpContext {
  Connection& connection;
  const json::value& body;
  const DeadSets& dead;
  std::int64_t now_ms;
  std::mt19937_64& rng;
};

// Tests and decks (library_content_ops.cc).
StoreResult<LibraryOpOutcome> create_item(const OpContext& op, bool test);
StoreResult<LibraryOpOutcome> replace_questions(const OpContext& op);
// Cards.
StoreResult<LibraryOpOutcome> create_card(const OpContext& op);
StoreResult<LibraryOpOutcome> update_card(const OpContext& op);
StoreResult<LibraryOpOutcome> delete_card(const OpContext& op);

}  // namespace vexa::cards::op_fields
