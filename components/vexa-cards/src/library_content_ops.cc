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

bool is_hex_version(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The base-36 text of a 32-bit value, most significant digit first.
void append_base36(std::string& out, std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char buf[8];
  int n = 0;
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

StoreResult<Outcome> create_item(const OpContext& op, bool test) {
  auto title = display_name(op.body, "title", kMaxTitleUnits);
  auto subject = subject_choice(op.body);
  auto folder = optional_library_id(op.body, "folderId");
  const json::value* exam = base::json_member(op.body, "examCode");
  std::optional<std::string> exam_code;
  bool exam_ok = exam == nullptr || exam->is_null();
  if (auto code = base::json_text(exam)) {
    exam_ok = base::is_valid_id(*code, kMaxExamCodeLength);
    exam_code = std::string(*code);
  }
  if (!title || !subject || !folder || !exam_ok) return Outcome::bad_request();
  const json::value* type_value = base::json_member(op.body, "testType");
  std::string test_type = "quiz";
  if (type_value != nullptr && !type_value->is_null()) {
    auto t = base::json_text(type_value);
    if (!t || (*t != "quiz" && *t != "mock_exam")) return Outcome::bad_request();
    test_type = std::string(*t);
  }
  const std::string_view folder_kind = test ? "test" : "deck";
  if (*folder) {
    auto f = load_live_library_row(op.connection, records::kLibraryFoldersKind, **folder, op.dead);
    if (!f) return std::unexpected(std::move(f.error()));
    auto k = *f ? base::json_text((*f)->if_contains("kind")) : std::nullopt;
    if (!k || *k != folder_kind) return Outcome::not_found();
  }
  const std::int64_t now_s = base::floor_second(op.now_ms);
  std::string id = base::new_uuid_v4(op.rng);
  json::object data;
  data["id"] = id;
  data["conversationId"] = nullptr;
  data["title"] = *title;
  data["subjectId"] = base::json_text_or_null(subject->id);
  data["subjectName"] = subject->name;
  data["topicId"] = nullptr;
  data["topicName"] = "General";
  data["createdAt"] = now_s;
  data["isNew"] = false;
  data["examCode"] = base::json_text_or_null(exam_code);
  data["sourceListingId"] = nullptr;
  data["sourceVersion"] = nullptr;
  data["publishedListingId"] = nullptr;
  data["publishedVersion"] = nullptr;
  data["publishedContentHash"] = nullptr;
  data["folderId"] = base::json_text_or_null(*folder);
  data["updatedAt"] = now_s;
  data["deletedAt"] = nullptr;
  if (test) {
    data["questionsJson"] = "[]";
    data["questionCount"] = 0;
    data["testType"] = test_type;
    data["attemptCount"] = 0;
    data["bestCorrect"] = nullptr;
  }
  const std::string_view kind = test ? records::kAiQuizzesKind : records::kFlashcardDecksKind;
  if (auto w = store::upsert_row_merged(op.connection, kind, id, data); !w) return std::unexpected(std::move(w.error()));
  return Outcome::done(std::move(id));
}

StoreResult<Outcome> replace_questions(const OpContext& op) {
  auto id = read_library_id(base::json_member(op.body, "id"));
  auto version = base::json_text(base::json_member(op.body, "version"));
  auto label = base::json_text(base::json_member(op.body, "labelStyle"));
  const json::value* items = base::json_member(op.body, "items");
  if (!id || !version || !is_hex_version(*version) || !label || (*label != "letter" && *label != "number") ||
      items == nullptr || !items->is_array() || items->get_array().size() > kMaxTestQuestions) {
    return Outcome::bad_request();
  }
  auto questions = parse_question_items(items->get_array(), *id);
  if (!questions) return Outcome::bad_request();
  auto test = load_live_library_row(op.connection, records::kAiQuizzesKind, *id, op.dead);
  if (!test) return std::unexpected(std::move(test.error()));
  if (!*test) return Outcome::not_found();
  auto stored = base::json_text((*test)->if_contains("questionsJson"));
  if (!stored || questions_version(*stored) != *version) return Outcome::changed();
  for (std::size_t i = 0; i < questions->size(); ++i) {
    if (auto message = check_question_item((*questions)[i])) {
      return Outcome::invalid("Question " + std::to_string(i + 1) + ": " + *message);
    }
  }
  const std::string text = json::write_json(json::value(store_question_items(*questions, *label)));
  json::object edited = edit_library_row(records::kAiQuizzesKind, **test,
                                         {{"questionsJson", json::value(text)},
                                          {"questionCount", json::value(questions->size())},
                                          {"attemptCount", json::value(0)},
                                          {"bestCorrect", json::value(nullptr)}},
                                         op.now_ms);
  auto known = pictures_known(op.connection, records::kAiQuizzesKind, edited);
  if (!known) return std::unexpected(std::move(known.error()));
  if (!*known) return Outcome::invalid("unknown_image");
  if (auto w = store::upsert_row_merged(op.connection, records::kAiQuizzesKind, *id, edited); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return Outcome::done(std::move(*id));
}

StoreResult<Outcome> create_card(const OpContext& op) {
  auto deck_id = read_library_id(base::json_member(op.body, "deckId"));
  auto front = bounded_side(op.body, "front", kMaxCardSideUnits);
  auto back = bounded_side(op.body, "back", kMaxCardSideUnits);
  if (!deck_id || !front || !back) return Outcome::bad_request();
  auto deck = load_live_library_row(op.connection, records::kFlashcardDecksKind, *deck_id, op.dead);
  if (!deck) return std::unexpected(std::move(deck.error()));
  if (!*deck) return Outcome::not_found();
  if (base::trim_unicode_whitespace(*front).empty() && base::trim_unicode_whitespace(*back).empty()) {
    return Outcome::invalid("empty");
  }
  auto stats = deck_card_stats(op.connection, *deck_id);
  if (!stats) return std::unexpected(std::move(stats.error()));
  if (stats->count >= kMaxDeckCards) return Outcome::invalid("deck_full");

  const std::int64_t now_s = base::floor_second(op.now_ms);
  const std::int64_t sort_order = base::saturating_add(stats->max_sort_order, 1);
  std::string id = new_card_id(*deck_id, sort_order, op.rng);
  json::object data;
  data["id"] = id;
  data["deckId"] = *deck_id;
  data["front"] = *front;
  data["back"] = *back;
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
  if (!*known) return Outcome::invalid("unknown_image");
  if (auto w = store::upsert_row_merged(op.connection, records::kFlashcardsKind, id, data); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return Outcome::done(std::move(id));
}

StoreResult<Outcome> update_card(const OpContext& op) {
  const json::value* base_value = base::json_member(op.body, "baseUpdatedAt");
  std::optional<std::int64_t> base_updated;
  if (base_value != nullptr && !base_value->is_null()) {
    if (!base_value->is_int64()) return Outcome::bad_request();
    base_updated = base_value->get_int64();
  }
  auto id = read_card_id(base::json_member(op.body, "id"));
  auto front = bounded_side(op.body, "front", kMaxCardSideUnits);
  auto back = bounded_side(op.body, "back", kMaxCardSideUnits);
  if (!id || !front || !back) return Outcome::bad_request();
  auto card = load_live_card(op, *id);
  if (!card) return std::unexpected(std::move(card.error()));
  if (!*card) return Outcome::not_found();
  if (is_occlusion(**card)) return Outcome::invalid("occlusion");
  if (base_updated) {
    auto stored = base::json_i64((*card)->if_contains("updatedAt"));
    if (!stored || *stored != *base_updated) return Outcome::changed();
  }
  json::object edited =
      edit_library_row(records::kFlashcardsKind, **card, {{"front", json::value(*front)}, {"back", json::value(*back)}}, op.now_ms);
  auto known = pictures_known(op.connection, records::kFlashcardsKind, edited);
  if (!known) return std::unexpected(std::move(known.error()));
  if (!*known) return Outcome::invalid("unknown_image");
  if (auto w = store::upsert_row_merged(op.connection, records::kFlashcardsKind, *id, edited); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return Outcome::done(std::move(*id));
}

StoreResult<Outcome> delete_card(const OpContext& op) {
  auto id = read_card_id(base::json_member(op.body, "id"));
  if (!id) return Outcome::bad_request();
  auto card = load_live_card(op, *id);
  if (!card) return std::unexpected(std::move(card.error()));
  if (!*card) return Outcome::not_found();
  std::vector<std::pair<std::string, json::object>> doomed;
  auto group = base::json_text((*card)->if_contains("occlusionGroupId"));
  if (is_occlusion(**card) && group && !group->empty()) {
    auto deck = base::json_text((*card)->if_contains("deckId"));
    auto cards = load_deck_cards(op.connection, deck.value_or(std::string_view()));
    if (!cards) return std::unexpected(std::move(cards.error()));
    for (auto& [card_id, data] : *cards) {
      auto g = base::json_text(data.if_contains("occlusionGroupId"));
      if (g && *g == *group) doomed.emplace_back(std::move(card_id), std::move(data));
    }
  } else {
    doomed.emplace_back(*id, std::move(**card));
  }
  for (const auto& [card_id, data] : doomed) {
    auto written = store::upsert_row_merged(op.connection, records::kFlashcardsKind, card_id,
                                            soft_delete_data(data, own_delete_stamp(data, op.now_ms)));
    if (!written) return std::unexpected(std::move(written.error()));
  }
  return Outcome::done();
}

}  // namespace op_fields
}  // namespace vexa::cards
