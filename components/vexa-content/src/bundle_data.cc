/*
 * Turns the loosely typed JSON of a content bundle into checked values and records. The optional
 * field readers answer none, zero or false for a missing or wrongly typed field, while the
 * required ones answer an error that names it. Built on them, the asset functions turn image
 * references into paths under a code and version folder, and the record functions produce
 * handouts, a subtopic-to-topic lookup and question types. No state is kept between calls, but the
 * views and pointers the field readers return refer into the JSON passed in, which must outlive
 * them.
 */
#include "vexa/base/json_access.h"
#include "vexa/content/bundle_data.h"
#include "vexa/content/member_name.h"

#include <cmath>
#include <limits>

namespace vexa::content {
namespace {


// Casting a double outside the integer range is undefined behaviour, so such values are settled
// before the cast: NaN gives 0, 1e30 gives the maximum, and -2.7 reaches the cast and becomes -2.
std::int64_t float_to_i64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  // -2^63 itself is the smallest valid value, so only values below it are clamped.
  if (d < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);  // truncates toward zero
}

// A path without a slash comes back whole, and one ending in a slash gives an empty name.
std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> optional_text(const json::value& record, std::string_view key) {
  if (auto text = json_text(record, key)) return std::string(*text);
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> json_text(const json::value& record, std::string_view key) {
  const json::value* v = base::json_member(record, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const json::string& s = v->get_string();
  return std::string_view(s.data(), s.size());
}

// Integers take the same route through double as fractions, so above 2^53 they may be rounded:
// 9007199254740993 reads as 9007199254740992. Use json_integer where the exact value matters.
std::optional<std::int64_t> json_number(const json::value& record, std::string_view key) {
  const json::value* v = base::json_member(record, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_double()) return float_to_i64(v->get_double());
  if (v->is_int64()) return float_to_i64(static_cast<double>(v->get_int64()));
  if (v->is_uint64()) return float_to_i64(static_cast<double>(v->get_uint64()));
  return std::nullopt;
}

std::int64_t json_display_order(const json::value& record) {
  return json_number(record, "display_order").value_or(0);
}

// A double is refused even when it is 3.0, and an unsigned value above the int64 maximum gives
// none instead of wrapping to a negative number.
std::optional<std::int64_t> json_integer(const json::value& record, std::string_view key) {
  const json::value* v = base::json_member(record, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() &&
      v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v->get_uint64());
  }
  return std::nullopt;
}

// Only a JSON true counts; the number 1 and the text "true" read as false.
bool json_flag(const json::value& record, std::string_view key) {
  const json::value* v = base::json_member(record, key);
  return v != nullptr && v->is_bool() && v->get_bool();
}

// The error text joins the two names, so record name "exam" and key "code" give "exam.code". An
// empty string passes, since only presence and type are tested.
BundleResult<std::string_view> required_text(const json::value& record, std::string_view key,
                                             std::string_view record_name) {
  if (auto text = json_text(record, key)) return *text;
  std::string message(record_name);
  message += '.';
  message += key;
  return std::unexpected(BundleError::invalid(std::move(message)));
}

BundleResult<const json::array*> required_array(const json::value& data, std::string_view key) {
  const json::value* v = base::json_member(data, key);
  if (v == nullptr || !v->is_array()) {
    return std::unexpected(BundleError::invalid(std::string(key) + " missing"));
  }
  return &v->get_array();
}

std::string asset_prefix(std::string_view code, std::int64_t version) {
  std::string prefix(code);
  prefix += "/v";
  prefix += std::to_string(version);
  prefix += '/';
  return prefix;
}

// The map is looked up by the whole reference, and a hit supplies the file name. For code "abc"
// and version 3, an unmapped "images/a.png" becomes "abc/v3/a.png".
std::optional<std::string> resolve_asset_ref(std::string_view ref, const ImageMap& images, std::string_view code,
                                             std::int64_t version) {
  std::string path = asset_prefix(code, version);
  if (auto it = images.find(std::string(ref)); it != images.end()) {
    path += it->second;
  } else {
    // A name the scheme could never serve (or that would step out of the version folder) is
    // not stored as an asset path.
    const std::string_view file = last_component(ref);
    if (!is_safe_path_segment(file)) return std::nullopt;
    path += file;
  }
  return path;
}

std::vector<std::string> resolve_image_refs(const json::value& record, std::string_view list_key,
                                            std::string_view single_key, const ImageMap& images,
                                            std::string_view code, std::int64_t version) {
  std::vector<std::string> paths;
  // An array under list_key settles the result even when it is empty or yields no path; single_key
  // is read only when there is no such array.
  if (const json::value* list = base::json_member(record, list_key); list != nullptr && list->is_array()) {
    for (const json::value& element : list->get_array()) {
      if (!element.is_string()) continue;
      const json::string& ref = element.get_string();
      // References that do not resolve are dropped, so the paths keep their order but not their
      // positions in the list.
      if (auto path = resolve_asset_ref(std::string_view(ref.data(), ref.size()), images, code, version)) {
        paths.push_back(std::move(*path));
      }
    }
    return paths;
  }
  if (auto single = json_text(record, single_key)) {
    if (auto path = resolve_asset_ref(*single, images, code, version)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::vector<HandoutRecord> read_handout_records(const json::value& data, std::string_view code,
                                                std::int64_t version) {
  std::vector<HandoutRecord> records;
  const json::value* index = base::json_member(data, "handout_index");
  // An array in handout_index wins even when it is empty; handout_docs is consulted only without
  // one.
  const bool from_index = index != nullptr && index->is_array();
  const json::value* docs = from_index ? nullptr : base::json_member(data, "handout_docs");
  const json::value* source = from_index ? index : (docs != nullptr && docs->is_array() ? docs : nullptr);
  if (source == nullptr) return records;

  for (const json::value& element : source->get_array()) {
    auto id = json_text(element, "id");
    auto subtopic_id = optional_text(element, "subtopic_id");
    auto subject_id = optional_text(element, "subject_id");
    // A handout needs an id and at least one parent, a subtopic or a subject; an entry without
    // them is skipped, not reported.
    if (!id || (!subtopic_id && !subject_id)) continue;
    std::string doc_path;
    // Index entries keep an empty doc_path, which marks a handout whose document is downloaded.
    // Entries of handout_docs get a path under the version folder instead, and no hash.
    if (!from_index) {
      auto path = json_text(element, "path");
      if (!path) continue;
      doc_path = asset_prefix(code, version);
      doc_path += last_component(*path);
    }
    HandoutRecord record;
    record.id = std::string(*id);
    // Any other kind, a missing one included, falls back to "subtopic".
    record.kind = json_text(element, "kind") == std::optional<std::string_view>("quick_reference")
                      ? "quick_reference"
                      : "subtopic";
    record.subtopic_id = std::move(subtopic_id);
    record.subject_id = std::move(subject_id);
    record.title = std::string(json_text(element, "title").value_or(""));
    record.doc_path = std::move(doc_path);
    record.display_order = json_display_order(element);
    if (from_index) record.hash = optional_text(element, "hash");
    records.push_back(std::move(record));
  }
  return records;
}

std::unordered_map<std::string, std::string> subtopic_topics(const json::array& subtopics) {
  std::unordered_map<std::string, std::string> topics;
  topics.reserve(subtopics.size());
  for (const json::value& element : subtopics) {
    auto id = json_text(element, "id");
    auto topic_id = json_text(element, "topic_id");
    // When an id repeats, the last entry that has both texts wins.
    if (id && topic_id) topics.insert_or_assign(std::string(*id), std::string(*topic_id));
  }
  return topics;
}

// The results are string literals, so the returned view does not depend on the question's
// lifetime. A missing or unknown type reads as "single".
std::string_view question_type_name(const json::value& question) {
  auto type = json_text(question, "question_type");
  if (type == "select_n") return "select_n";
  if (type == "sata") return "sata";
  return "single";
}

std::vector<std::string> allowed_question_types(const json::value& exam) {
  const json::value* list = base::json_member(exam, "allowed_question_types");
  // The default applies only when the list is missing or not an array; an empty array, or one
  // without strings, gives an empty result.
  if (list == nullptr || !list->is_array()) return {"single"};
  std::vector<std::string> types;
  for (const json::value& element : list->get_array()) {
    if (element.is_string()) types.emplace_back(element.get_string().data(), element.get_string().size());
  }
  return types;
}

// Each text goes through the JSON string writer, which handles escaping; an empty vector gives
// "[]".
std::string texts_to_json(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    json::write_json_string(out, texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace vexa::content
