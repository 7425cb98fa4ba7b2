// What the library operations' units share (private to them).
#pragma once

#include "vexa/cards/library.h"
#include "vexa/cards/library_ops.h"

#include <string_view>

namespace vexa::cards::op_fields {

// aiQuizzes for "test", flashcardDecks for "deck".
std::string_view row_kind_of(std::string_view item_kind);

// The stamp of an item's deletion without contents: a whole second after its updatedAt.
std::int64_t own_delete_stamp(const json::object& data, std::int64_t now_ms);

// One request's surroundings as the operations see them.
struct OpContext {
  Connection& connection;
  const DeadSets& dead;
  std::int64_t now_ms;
  std::mt19937_64& rng;
};

// Tests and decks (library_content_ops.cc).
StoreResult<LibraryOpOutcome> create_item(const OpContext& op, const CreateItem& request);
StoreResult<LibraryOpOutcome> replace_questions(const OpContext& op, const ReplaceQuestions& request);
// Cards.
StoreResult<LibraryOpOutcome> create_card(const OpContext& op, const CreateCard& request);
StoreResult<LibraryOpOutcome> update_card(const OpContext& op, const UpdateCard& request);
StoreResult<LibraryOpOutcome> delete_card(const OpContext& op, const DeleteCard& request);

}  // namespace vexa::cards::op_fields
