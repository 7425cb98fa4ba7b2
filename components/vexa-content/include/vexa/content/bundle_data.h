// The rules by which data.json is read: text, number and integer fields, required fields and
// arrays with their fixed messages, handout records in their two forms, and image references
// turned into stored asset paths "<code>/v<version>/<file>".
//
// Everything here is pure: it reads JSON values and returns values or a BundleError Invalid.
// Keys that a rule does not name are ignored; a record that is not a JSON object reads as one
// without fields.
#pragma once

#include "vexa/content/bundle_error.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::content {

// Kept image member name after "images/" -> its stored file name (a later member wins).
using ImageMap = std::unordered_map<std::string, std::string>;

// A text field: present only when its value is a JSON string.
std::optional<std::string_view> json_text(const json::value& record, std::string_view key);

// A number field: any JSON number, converted to a 64-bit float and then to a 64-bit integer
// (toward zero, saturating at the limits, NaN gives 0). Absent or not a number: nothing.
std::optional<std::int64_t> json_number(const json::value& record, std::string_view key);
// "display_order" as a number, default 0.
std::int64_t json_display_order(const json::value& record);

// An integer field: only JSON integers that fit a signed 64-bit integer; otherwise nothing.
std::optional<std::int64_t> json_integer(const json::value& record, std::string_view key);

// A boolean field: true only for the JSON value true.
bool json_flag(const json::value& record, std::string_view key);

// A required text: Invalid("<record>.<key>") when absent.
BundleResult<std::string_view> required_text(const json::value& record, std::string_view key,
                                             std::string_view record_name);

// A required top-level array: Invalid("<key> missing") when absent or not an array.
BundleResult<const json::array*> required_array(const json::value& data, std::string_view key);

// "<code>/v<version>/" (the prefix of every asset path of one bundle).
std::string asset_prefix(std::string_view code, std::int64_t version);

// One image reference as an asset path: the image map's file for ref when ref names a kept
// image member, otherwise the last '/'-separated component of ref itself when that is a safe
// path segment; none otherwise (the reference is dropped).
std::optional<std::string> resolve_asset_ref(std::string_view ref, const ImageMap& images, std::string_view code,
                              std::int64_t version);

// A record's images: the string elements of list_key when that is an array (even an empty
// one), otherwise single_key when it is a text, otherwise none; each resolved to an asset path.
std::vector<std::string> resolve_image_refs(const json::value& record, std::string_view list_key,
                                            std::string_view single_key, const ImageMap& images,
                                            std::string_view code, std::int64_t version);

struct HandoutRecord {
  std::string id;
  std::string kind;  // "quick_reference" or "subtopic"
  std::optional<std::string> subtopic_id;
  std::optional<std::string> subject_id;
  std::string title;
  std::string doc_path;  // empty for "handout_index" records (fetched from the backend later)
  std::int64_t display_order = 0;
  std::optional<std::string> hash;

  bool operator==(const HandoutRecord&) const = default;
};

// The accepted records of "handout_index" when it is an array, else of "handout_docs" when it
// is an array, else none; in array order. Elements that are not accepted are skipped.
std::vector<HandoutRecord> read_handout_records(const json::value& data, std::string_view code,
                                                std::int64_t version);

// Subtopic id -> topic id, from the elements of "subtopics" with a text "id" and a text
// "topic_id" (a later element with the same id wins).
std::unordered_map<std::string, std::string> subtopic_topics(const json::array& subtopics);

// "select_n" or "sata" when "question_type" is exactly that, else "single".
std::string_view question_type_name(const json::value& question);

// The exam's "allowed_question_types": its string elements in order; ["single"] when absent
// or not an array.
std::vector<std::string> allowed_question_types(const json::value& exam);

// A compact JSON array of texts, e.g. ["single","sata"].
std::string texts_to_json(const std::vector<std::string>& texts);

}  // namespace vexa::content
