// The library operations that make and fill tests, decks and cards.
#include "library_op_fields.h"

#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/time.h"
#include "vexa/base/unicode.h"
#include "vexa/base/uuid.h"
#include "vexa/cards/library_details.h"
#include "vexa/cards/own_test_questions.h"
#include "vexa/cards/storage/library_rows.h"
#include "vexa/records/kinds.h"
#include "vexa/store/row_store.h"

namespace vexa::cards {
namespace {

using Outcome = LibraryOpOutcome;

// The base-36 text of a 32-bit value, most significant digit first.
void append_base36(std::string& out, std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // A 32-bit value needs at most 7 base-36 digits, so 8 places are enough.
  char buf[8];
  int n = 0;
  // The body runs before the test so that 0 still gives the digit "0". Digits come out lowest
  // first and are then read backwards: 71 leaves 35, then 1, and becomes "1z".
  do {
    buf[n++] = kDigits[v % 36];
    v /= 36;
  } while (v != 0);
  while (n > 0) out += buf[--n];
}

// The card's data when it counts: present, not soft-deleted, and its deck not dead.
StoreResult<std::optional<json::object>> load_live_card(const op_fields::OpContext& op, std::string_view id) {
  auto row = store::get_row(op.connection, records::kFlashcardsKind, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || !(*row)->data.is_object()) return std::optional<json::object>();
  const json::object& data = (*row)->data.get_object();
  const json::value* deleted = data.if_contains("deletedAt");
  // A card's own deletion is read from its row, while that of its deck comes from the dead sets
  // gathered for this operation.
  if (deleted != nullptr && !deleted->is_null()) return std::optional<json::object>();
  auto deck = base::json_text(data.if_contains("deckId"));
  if (op.dead.decks.contains(deck.value_or(std::string_view()))) return std::optional<json::object>();
  return std::optional<json::object>(data);
}

bool is_occlusion(const json::object& card) {
  auto type = base::json_text(card.if_contains("cardType"));
  return type && *type == "occlusion";
}

}  // namespace

// For deck "d1" and order 4 the id starts with "d1-c4-" and ends in two base-36 numbers from one
// 64-bit draw, high half first. They are joined without padding, so the length of the id varies.
std::string new_card_id(std::string_view deck_id, std::int64_t sort_order, std::mt19937_64& rng) {
  std::string id(deck_id);
  id += "-c";
  id += std::to_string(sort_order);
  id += '-';
  const std::uint64_t draw = rng();
  append_base36(id, static_cast<std::uint32_t>(draw >> 32));
  append_base36(id, static_cast<std::uint32_t>(draw));
  return id;
}

namespace op_fields {

StoreResult<Outcome> create_item(const OpContext& op, const CreateItem& r) {
  const std::string_view folder_kind = r.test ? "test" : "deck";
  if (r.folder_id) {
    auto f = load_live_library_row(op.connection, records::kLibraryFoldersKind, *r.folder_id, op.dead);
    if (!f) return std::unexpected(std::move(f.error()));
    auto k = *f ? base::json_text((*f)->if_contains("kind")) : std::nullopt;
    // A folder that is missing, dead or of the other kind gives the same answer, so a test cannot
    // be put in a deck folder or the reverse.
    if (!k || *k != folder_kind) return LibraryOpNotFound{};
  }
  // One stamp in whole seconds serves both createdAt and updatedAt.
  const std::int64_t now_s = base::floor_second(op.now_ms);
  std::string id = base::new_uuid_v4(op.rng);
  json::object data;
  data["id"] = id;
  data["conversationId"] = nullptr;
  data["title"] = r.title;
  data["subjectId"] = base::json_text_or_null(r.subject.id);
  data["subjectName"] = r.subject.name;
  data["topicId"] = nullptr;
  data["topicName"] = "General";
  data["createdAt"] = now_s;
  data["isNew"] = false;
  data["examCode"] = base::json_text_or_null(r.exam_code);
  data["sourceListingId"] = nullptr;
  data["sourceVersion"] = nullptr;
  data["publishedListingId"] = nullptr;
  data["publishedVersion"] = nullptr;
  data["publishedContentHash"] = nullptr;
  data["folderId"] = base::json_text_or_null(r.folder_id);
  data["updatedAt"] = now_s;
  data["deletedAt"] = nullptr;
  if (r.test) {
    // The empty list and the count of 0 have to agree; replace_questions later changes both
    // together.
    data["questionsJson"] = "[]";
    data["questionCount"] = 0;
    data["testType"] = r.test_type;
    data["attemptCount"] = 0;
    data["bestCorrect"] = nullptr;
  }
  const std::string_view kind = r.test ? records::kAiQuizzesKind : records::kFlashcardDecksKind;
  if (auto w = store::upsert_row_merged(op.connection, kind, id, data); !w) return std::unexpected(std::move(w.error()));
  return LibraryOpDone{std::move(id), std::nullopt};
}

// Swaps the whole question list of a test. The caller sends the version it edited from, and
// nothing is written until the version, each question and the pictures have passed their checks.
StoreResult<Outcome> replace_questions(const OpContext& op, const ReplaceQuestions& r) {
  const std::vector<QuestionItem>& questions = r.questions;
  auto test = load_live_library_row(op.connection, records::kAiQuizzesKind, r.id, op.dead);
  if (!test) return std::unexpected(std::move(test.error()));
  if (!*test) return LibraryOpNotFound{};
  auto stored = base::json_text((*test)->if_contains("questionsJson"));
  // The version is a hash of the stored text, so an edit made by someone else since the caller's
  // read shows up here as a mismatch.
  if (!stored || questions_version(*stored) != r.version) return LibraryOpChanged{};
  for (std::size_t i = 0; i < questions.size(); ++i) {
    if (auto message = check_question_item(questions[i])) {
      // Positions are counted from 1 for the reader: a fault at index 0 is reported as "Question
      // 1". The first fault ends the check.
      return LibraryOpInvalid{"Question " + std::to_string(i + 1) + ": " + *message};
    }
  }
  const std::string text = json::write_json(json::value(store_question_items(questions, r.label_style)));
  // The attempt count and best result belong to the old questions, so they are cleared in the same
  // write that replaces them.
  json::object edited = edit_library_row(records::kAiQuizzesKind, **test,
                                         {{"questionsJson", json::value(text)},
                                          {"questionCount", json::value(questions.size())},
                                          {"attemptCount", json::value(0)},
                                          {"bestCorrect", json::value(nullptr)}},
                                         op.now_ms);
  // Checked on the edited row, so that pictures named by the new questions are covered.
  auto known = pictures_known(op.connection, records::kAiQuizzesKind, edited);
  if (!known) return std::unexpected(std::move(known.error()));
  if (!*known) return LibraryOpInvalid{"unknown_image"};
  if (auto w = store::upsert_row_merged(op.connection, records::kAiQuizzesKind, r.id, edited); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return LibraryOpDone{r.id, std::nullopt};
}

StoreResult<Outcome> create_card(const OpContext& op, const CreateCard& r) {
  auto deck = load_live_library_row(op.connection, records::kFlashcardDecksKind, r.deck_id, op.dead);
  if (!deck) return std::unexpected(std::move(deck.error()));
  if (!*deck) return LibraryOpNotFound{};
  // One blank side is allowed, two are not; a side of nothing but whitespace counts as blank.
  if (base::trim_unicode_whitespace(r.front).empty() && base::trim_unicode_whitespace(r.back).empty()) {
    return LibraryOpInvalid{"empty"};
  }
  auto stats = deck_card_stats(op.connection, r.deck_id);
  if (!stats) return std::unexpected(std::move(stats.error()));
  // The count is taken before the insert, so a deck already at the limit refuses the card.
  if (stats->count >= kMaxDeckCards) return LibraryOpInvalid{"deck_full"};

  const std::int64_t now_s = base::floor_second(op.now_ms);
  // The new card goes after the highest sortOrder. At INT64_MAX the value stays there and several
  // cards may share it; the random tail of the id still tells them apart.
  const std::int64_t sort_order = base::saturating_add(stats->max_sort_order, 1);
  std::string id = new_card_id(r.deck_id, sort_order, op.rng);
  json::object data;
  data["id"] = id;
  data["deckId"] = r.deck_id;
  data["front"] = r.front;
  data["back"] = r.back;
  data["sortOrder"] = sort_order;
  data["createdAt"] = now_s;
  data["cardType"] = nullptr;
  data["occlusionGroupId"] = nullptr;
  data["occlusionImagePath"] = nullptr;
  data["occlusionMaskJson"] = nullptr;
  data["targetMaskId"] = nullptr;
  // createdAt x 1000 + sortOrder, saturated: a synced sortOrder may be anything.
  const std::int64_t fsrs_id = now_s > INT64_MAX / 1000 ? INT64_MAX
                               : now_s < INT64_MIN / 1000 ? INT64_MIN
                                                          : base::saturating_add(now_s * 1000, sort_order);
  data["fsrsCardId"] = fsrs_id;
  // The card is due from the moment it is made. State 1 with step 0 and empty review fields is the
  // starting point from which grade_flashcard takes its first rating.
  data["due"] = now_s;
  data["state"] = 1;
  data["step"] = 0;
  data["stability"] = nullptr;
  data["difficulty"] = nullptr;
  data["lastReview"] = nullptr;
  data["firstReviewedAt"] = nullptr;
  data["updatedAt"] = now_s;
  data["deletedAt"] = nullptr;
  auto known = pictures_known(op.connection, records::kFlashcardsKind, data);
  if (!known) return std::unexpected(std::move(known.error()));
  if (!*known) return LibraryOpInvalid{"unknown_image"};
  if (auto w = store::upsert_row_merged(op.connection, records::kFlashcardsKind, id, data); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return LibraryOpDone{std::move(id), std::nullopt};
}

StoreResult<Outcome> update_card(const OpContext& op, const UpdateCard& r) {
  auto card = load_live_card(op, r.id);
  if (!card) return std::unexpected(std::move(card.error()));
  if (!*card) return LibraryOpNotFound{};
  // An occlusion card is refused here, as this operation writes only the two text sides.
  if (is_occlusion(**card)) return LibraryOpInvalid{"occlusion"};
  // The check is made only when the caller sends the stamp it saw; without one the edit replaces
  // whatever is stored.
  if (r.base_updated_at) {
    auto stored = base::json_i64((*card)->if_contains("updatedAt"));
    if (!stored || *stored != *r.base_updated_at) return LibraryOpChanged{};
  }
  // Only front, back and updatedAt change, so the review schedule of the card survives a text
  // edit.
  json::object edited =
      edit_library_row(records::kFlashcardsKind, **card, {{"front", json::value(r.front)}, {"back", json::value(r.back)}}, op.now_ms);
  auto known = pictures_known(op.connection, records::kFlashcardsKind, edited);
  if (!known) return std::unexpected(std::move(known.error()));
  if (!*known) return LibraryOpInvalid{"unknown_image"};
  if (auto w = store::upsert_row_merged(op.connection, records::kFlashcardsKind, r.id, edited); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return LibraryOpDone{r.id, std::nullopt};
}

// Soft-deletes a card. An occlusion card takes with it the cards of its deck that share its group
// id; other cards go alone.
StoreResult<Outcome> delete_card(const OpContext& op, const DeleteCard& r) {
  auto card = load_live_card(op, r.id);
  if (!card) return std::unexpected(std::move(card.error()));
  if (!*card) return LibraryOpNotFound{};
  std::vector<std::pair<std::string, json::object>> doomed;
  auto group = base::json_text((*card)->if_contains("occlusionGroupId"));
  // An occlusion card without a group id is deleted alone, since an empty id cannot stand for a
  // group.
  if (is_occlusion(**card) && group && !group->empty()) {
    auto deck = base::json_text((*card)->if_contains("deckId"));
    auto cards = load_deck_cards(op.connection, deck.value_or(std::string_view()));
    if (!cards) return std::unexpected(std::move(cards.error()));
    for (auto& [card_id, data] : *cards) {
      auto g = base::json_text(data.if_contains("occlusionGroupId"));
      if (g && *g == *group) doomed.emplace_back(std::move(card_id), std::move(data));
    }
  } else {
    // The move empties the card that group points into, so group must not be read after this.
    doomed.emplace_back(r.id, std::move(**card));
  }
  for (const auto& [card_id, data] : doomed) {
    auto written = store::upsert_row_merged(op.connection, records::kFlashcardsKind, card_id,
                                            soft_delete_data(data, own_delete_stamp(data, op.now_ms)));
    if (!written) return std::unexpected(std::move(written.error()));
  }
  return LibraryOpDone{};
}

}  // namespace op_fields
}  // namespace vexa::cards
