/*
 * Turns question items sent as JSON into typed questions, checks their content, and writes them in
 * the stored form that the readers at the end take apart again. parse_question_items judges shape,
 * size limits and image paths and refuses the whole list on the first bad item, while
 * check_question_item returns a message fit to show to the user. store_question_items writes some
 * key names that differ from those the parser reads, so stored items go through item_options,
 * option_is_correct, item_type and item_select_n, which fall back to defaults on damaged data
 * instead of failing.
 */
#include "vexa/cards/own_test_questions.h"

#include "vexa/base/json_access.h"
#include "vexa/base/time.h"
#include "vexa/base/unicode.h"
#include "vexa/records/wire.h"

#include <cmath>

namespace vexa::cards {
namespace {

// Absent or null: the empty text; a string within the limit: as sent; anything else: none.
std::optional<std::string> bounded_text(const json::object& o, std::string_view key, std::size_t limit) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return std::nullopt;
  std::string_view s(v->get_string());
  // The limit is compared with the UTF-16 length, not with the byte size of s, and a longer text
  // is refused rather than cut.
  if (base::utf16_length(s) > limit) return std::nullopt;
  return std::string(s);
}

// Absent, null or "": no picture; an image path of the test's store: that path; else a failure
// (the outer optional).
std::optional<std::optional<std::string>> image_path(const json::object& o, std::string_view key,
                                                     std::string_view test_id) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::nullopt;
  std::string_view s(v->get_string());
  if (s.empty()) return std::optional<std::string>();
  // The size test comes before the index, so s[test_id.size()] exists. The slash keeps out tests
  // whose id merely begins alike: for test "ab", a path under "ab/" can pass and one under "abc/"
  // can't.
  if (!records::is_image_path(s) || s.size() <= test_id.size() || !s.starts_with(test_id) ||
      s[test_id.size()] != '/') {
    return std::nullopt;
  }
  return std::optional<std::string>(std::string(s));
}

bool blank(std::string_view s) { return base::trim_unicode_whitespace(s).empty(); }

// Reads one item, or gives none as soon as a field has the wrong shape. It doesn't judge sense: an
// empty stem, too few options or a wrong number of correct marks pass here and are caught by
// check_question_item.
std::optional<QuestionItem> read_item(const json::value& element, std::string_view test_id) {
  const json::object* o = element.if_object();
  if (o == nullptr) return std::nullopt;
  QuestionItem q;
  const json::value* type = o->if_contains("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  q.type = std::string(type->get_string());
  if (q.type != "sata" && q.type != "select_n" && q.type != "single") return std::nullopt;
  const json::value* options = o->if_contains("options");
  if (options == nullptr || !options->is_array() || options->get_array().size() > kMaxQuestionOptions) {
    return std::nullopt;
  }
  const json::value* stem_value = o->if_contains("stem");
  auto stem = bounded_text(*o, "stem", kMaxStemUnits);
  // bounded_text turns an absent or null stem into empty text, so the raw value is looked at again
  // to insist on a string. The explanation has no such test and may be missing.
  if (!stem || stem_value == nullptr || !stem_value->is_string()) return std::nullopt;
  q.stem = std::move(*stem);
  auto explanation = bounded_text(*o, "explanation", kMaxExplanationUnits);
  if (!explanation) return std::nullopt;
  q.explanation = std::move(*explanation);
  auto stem_image = image_path(*o, "stemImage", test_id);
  if (!stem_image) return std::nullopt;
  q.stem_image = std::move(*stem_image);
  auto explanation_image = image_path(*o, "explanationImage", test_id);
  if (!explanation_image) return std::nullopt;
  q.explanation_image = std::move(*explanation_image);
  for (const json::value& element_option : options->get_array()) {
    const json::object* opt = element_option.if_object();
    if (opt == nullptr) return std::nullopt;
    ItemOption option;
    auto text = bounded_text(*opt, "text", kMaxOptionUnits);
    if (!text) return std::nullopt;
    option.text = std::move(*text);
    const json::value* correct = opt->if_contains("isCorrect");
    if (correct == nullptr || !correct->is_bool()) return std::nullopt;
    option.is_correct = correct->get_bool();
    auto image = image_path(*opt, "image", test_id);
    if (!image) return std::nullopt;
    option.image = std::move(*image);
    q.options.push_back(std::move(option));
  }
  // A missing or unusable selectN doesn't fail the read; it leaves select_n empty, which
  // check_question_item treats as 0 and refuses.
  if (q.type == "select_n") q.select_n = base::json_integer(o->if_contains("selectN"));
  return q;
}

}  // namespace

// All or nothing: one bad element discards the items already read. An empty array gives an empty
// list, not a failure.
std::optional<std::vector<QuestionItem>> parse_question_items(const json::array& items, std::string_view test_id) {
  std::vector<QuestionItem> out;
  out.reserve(items.size());
  for (const json::value& element : items) {
    auto item = read_item(element, test_id);
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
  }
  return out;
}

// Returns the first problem found, or none when the question is acceptable. The order matters: the
// checks of the correct marks at the end rely on the option count having passed.
std::optional<std::string> check_question_item(const QuestionItem& q) {
  if (blank(q.stem) && !q.stem_image) return "Write the question stem.";
  if (base::utf16_length(q.stem) > kMaxStemUnits) return "The stem is too long.";
  if (base::utf16_length(q.explanation) > kMaxExplanationUnits) return "The explanation is too long.";
  for (const ItemOption& o : q.options) {
    if (base::utf16_length(o.text) > kMaxOptionUnits) return "A choice is too long.";
  }
  const auto n_options = static_cast<std::int64_t>(q.options.size());
  // The message spells out the upper limit while the test takes it from kMaxQuestionOptions, so a
  // new limit has to be changed in both.
  if (n_options < 2 || n_options > static_cast<std::int64_t>(kMaxQuestionOptions)) return "Use 2\u201310 options.";
  for (const ItemOption& o : q.options) {
    if (blank(o.text) && !o.image) return "Every option needs text or an image.";
  }
  std::int64_t correct = 0;
  for (const ItemOption& o : q.options) correct += o.is_correct ? 1 : 0;
  if (q.type == "single") {
    if (correct != 1) return "Mark exactly one correct option.";
    return std::nullopt;
  }
  if (q.type == "sata") {
    if (correct == 0) return "Mark at least one correct option.";
    return std::nullopt;
  }
  // Reached for select_n questions. N must leave at least one wrong option: with four options 1 to
  // 3 are allowed, and N = 2 with three options marked asks for exactly 2.
  const std::int64_t n = q.select_n.value_or(0);
  if (n < 1 || n >= n_options) return "N must be between 1 and " + std::to_string(n_options - 1) + ".";
  if (correct != n) {
    return "Mark exactly " + std::to_string(n) + " correct option" + (n == 1 ? "" : "s") + ".";
  }
  return std::nullopt;
}

// The stored keys is_correct and select_n replace the isCorrect and selectN of the sent form; the
// readers below look for the stored spelling only. Pictures are written only when present.
json::array store_question_items(const std::vector<QuestionItem>& questions, std::string_view label_style) {
  json::array out;
  out.reserve(questions.size());
  for (const QuestionItem& q : questions) {
    json::object item;
    item["stem"] = q.stem;
    item["explanation"] = q.explanation;
    json::array options;
    for (const ItemOption& o : q.options) {
      json::object option;
      option["text"] = o.text;
      option["is_correct"] = o.is_correct;
      if (o.image) option["image"] = *o.image;
      options.emplace_back(std::move(option));
    }
    item["options"] = std::move(options);
    // "single" is left implicit, because item_type reads an absent type as "single".
    if (q.type != "single") item["type"] = q.type;
    if (q.type == "select_n" && q.select_n) item["select_n"] = *q.select_n;
    item["label_style"] = label_style;
    if (q.stem_image) item["stemImage"] = *q.stem_image;
    if (q.explanation_image) item["explanationImage"] = *q.explanation_image;
    out.emplace_back(std::move(item));
  }
  return out;
}

// The span points into the item's own array, so it is valid only while the item lives and its
// options aren't changed. A missing or malformed list reads as no options.
std::span<const json::value> item_options(const json::object& item) {
  const json::value* options = item.if_contains("options");
  if (options == nullptr || !options->is_array()) return {};
  return {options->get_array().data(), options->get_array().size()};
}

// Only a JSON true counts: an absent mark, the number 1 or the text "true" all read as not
// correct.
bool option_is_correct(const json::value& option) {
  const json::object* o = option.if_object();
  if (o == nullptr) return false;
  const json::value* c = o->if_contains("is_correct");
  return c != nullptr && c->is_bool() && c->get_bool();
}

// Returns literals rather than a view of the stored text, so the result outlives the item. Unknown
// types read as "single".
std::string_view item_type(const json::object& item) {
  const json::value* t = item.if_contains("type");
  if (t != nullptr && t->is_string()) {
    if (t->get_string() == "select_n") return "select_n";
    if (t->get_string() == "sata") return "sata";
  }
  return "single";
}

std::optional<std::int64_t> item_select_n(const json::object& item) {
  if (item_type(item) != "select_n") return std::nullopt;
  const json::value* n = item.if_contains("select_n");
  if (n == nullptr || !n->is_number()) return std::nullopt;
  // NaN and infinity are refused before the conversion to an integer; the caller then gets none,
  // as for an absent N.
  if (n->is_double() && !std::isfinite(n->get_double())) return std::nullopt;
  return base::json_i64(n);
}

}  // namespace vexa::cards
