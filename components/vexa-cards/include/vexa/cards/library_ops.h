// Every change the user makes to the library arrives as one typed operation and is applied here: items (rename, subject, move, delete, opened), folders (create, rename,
// move, delete), tests and decks (create, the question list of a test) and cards (create,
// update, delete).
//
// `apply_library_op` runs inside the caller's immediate transaction and writes only through the
// row store. Refusals write nothing; a store failure is returned as the StoreError, and the
// caller rolls the whole request back, so no half-applied operation remains.
#pragma once

#include "vexa/cards/library.h"
#include "vexa/cards/own_test_questions.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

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

// A subject as the user chose it: its display name, and the exam subject's id unless the name
// is "General".
struct SubjectChoice {
  std::string name;
  std::optional<std::string> id;
};

// The operations. `kind` is "test" or "deck"; ids are library ids (card ids: `read_card_id`);
// names and titles are already collapsed and within their limits; id lists hold 1 to 200 ids
// without repeats.
struct RenameItem {
  std::string kind;
  std::string id;
  std::string title;
};
struct SetItemSubject {
  std::string kind;
  std::string id;
  SubjectChoice subject;
};
struct MoveItems {
  std::string kind;
  std::vector<std::string> ids;
  std::optional<std::string> folder_id;  // none: the top level
};
struct DeleteItems {
  std::string kind;
  std::vector<std::string> ids;
};
struct OpenItem {
  std::string kind;
  std::string id;
};
struct CreateFolder {
  std::string kind;
  std::string name;
  std::optional<std::string> parent_id;
};
struct RenameFolder {
  std::string id;
  std::string name;
};
struct MoveFolder {
  std::string id;
  std::optional<std::string> parent_id;
};
struct DeleteFolder {
  std::string id;
};
struct CreateItem {
  bool test = true;  // a test, else a deck
  std::string title;
  SubjectChoice subject;
  std::optional<std::string> folder_id;
  std::optional<std::string> exam_code;
  std::string test_type = "quiz";  // "quiz" or "mock_exam"; tests only
};
struct ReplaceQuestions {
  std::string id;
  std::string version;      // the questions' version the editor started from
  std::string label_style;  // "letter" or "number"
  std::vector<QuestionItem> questions;
};
struct CreateCard {
  std::string deck_id;
  std::string front;
  std::string back;
};
struct UpdateCard {
  std::string id;
  std::string front;
  std::string back;
  std::optional<std::int64_t> base_updated_at;  // set: refuse unless the stored updatedAt is this
};
struct DeleteCard {
  std::string id;
};
using LibraryOpRequest = std::variant<RenameItem, SetItemSubject, MoveItems, DeleteItems, OpenItem, CreateFolder,
                                      RenameFolder, MoveFolder, DeleteFolder, CreateItem, ReplaceQuestions, CreateCard,
                                      UpdateCard, DeleteCard>;

struct LibraryOpDone {
  std::optional<std::string> id;        // a made or edited item's id
  std::optional<json::object> deleted;  // folder deletions: what went
};
struct LibraryOpNotFound {};
struct LibraryOpInvalid {
  std::string reason;
};
struct LibraryOpChanged {};
using LibraryOpOutcome = std::variant<LibraryOpDone, LibraryOpNotFound, LibraryOpInvalid, LibraryOpChanged>;

StoreResult<LibraryOpOutcome> apply_library_op(Connection& connection, const LibraryOpRequest& request,
                                                std::int64_t now_ms, std::mt19937_64& rng);

// A card id: 1 to 200 bytes of [A-Za-z0-9_-] (longer than library ids: it starts with its deck's).
std::optional<std::string> read_card_id(const json::value* value);

// A copy of data with "deletedAt" and "updatedAt" both set to stamp.
json::object soft_delete_data(const json::object& data, std::int64_t stamp);

// Whether every picture the row refers to is in the account's picture store.
StoreResult<bool> pictures_known(Connection& connection, std::string_view kind, const json::object& data);

// "<deck id>-c<sortOrder>-<two random 32-bit numbers in base 36>".
std::string new_card_id(std::string_view deck_id, std::int64_t sort_order, std::mt19937_64& rng);

}  // namespace vexa::cards
