// The questions of the user's own practice tests, in their two forms: the request form the
// editor sends (read strictly: a question without its form is refused) and the stored form kept
// as one JSON text in the test's "questionsJson" (read leniently: stored items also arrive from
// other devices, so the readers accept any shape and never fail).
//
// Text lengths are UTF-16 code units. Pure functions.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::cards {

inline constexpr std::size_t kMaxStemUnits = 8000;
inline constexpr std::size_t kMaxExplanationUnits = 12000;
inline constexpr std::size_t kMaxOptionUnits = 2000;
inline constexpr std::size_t kMaxQuestionOptions = 10;

struct ItemOption {
  std::string text;
  bool is_correct = false;
  std::optional<std::string> image;
};

struct QuestionItem {
  std::string type;  // "single", "sata" or "select_n"
  std::string stem;
  std::string explanation;
  std::optional<std::string> stem_image;
  std::optional<std::string> explanation_image;
  std::vector<ItemOption> options;
  std::optional<std::int64_t> select_n;
};

// The request items of a test, in order; none as soon as one element lacks its form. Picture
// references must be image paths in the test's own store ("<test id>/...").
std::optional<std::vector<QuestionItem>> parse_question_items(const json::array& items, std::string_view test_id);

// The message of the first content rule the question breaks; none when it is acceptable.
std::optional<std::string> check_question_item(const QuestionItem& question);

// The stored items, keys in their fixed order; label_style is "letter" or "number".
json::array store_question_items(const std::vector<QuestionItem>& questions, std::string_view label_style);

// Readers of stored items.
std::span<const json::value> item_options(const json::object& item);
bool option_is_correct(const json::value& option);
std::string_view item_type(const json::object& item);  // "single" unless exactly "sata"/"select_n"
std::optional<std::int64_t> item_select_n(const json::object& item);

}  // namespace vexa::cards
