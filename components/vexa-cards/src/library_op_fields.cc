#include "library_op_fields.h"

#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/time.h"
#include "vexa/base/unicode.h"
#include "vexa/records/kinds.h"

namespace vexa::cards::op_fields {

std::optional<std::string> item_kind(const json::value& body) {
  auto kind = base::json_text(base::json_member(body, "kind"));
  if (kind && (*kind == "test" || *kind == "deck")) return std::string(*kind);
  return std::nullopt;
}

std::string_view row_kind_of(std::string_view item_kind) {
  return item_kind == "test" ? records::kAiQuizzesKind : records::kFlashcardDecksKind;
}

std::optional<std::string> display_name(const json::value& body, std::string_view key, std::size_t max_units) {
  auto text = base::json_text(base::json_member(body, key));
  if (!text) return std::nullopt;
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (std::size_t i = 0; i < text->size();) {
    const base::Decoded d = base::decode_utf8(*text, i);
    if (d.valid && base::is_unicode_whitespace(d.cp)) {
      flush();
    } else {
      word.append(text->substr(i, d.length));
    }
    i += d.length;
  }
  flush();
  if (out.empty() || base::utf16_length(out) > max_units) return std::nullopt;
  return out;
}

std::optional<SubjectChoice> subject_choice(const json::value& body) {
  auto name = base::json_text(base::json_member(body, "subjectName"));
  if (!name) return std::nullopt;
  SubjectChoice choice{subject_display_name(*name), std::nullopt};
  if (base::utf16_length(choice.name) > kMaxSubjectUnits) return std::nullopt;
  const json::value* id = base::json_member(body, "subjectId");
  if (id != nullptr && !id->is_null()) {
    auto text = base::json_text(id);
    if (!text || text->size() != 36 || !base::is_uuid_text(*text)) return std::nullopt;
    if (choice.name != "General") choice.id = std::string(*text);
  }
  return choice;
}

std::optional<std::optional<std::string>> optional_library_id(const json::value& body, std::string_view key) {
  const json::value* v = base::json_member(body, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto id = read_library_id(v);
  if (!id) return std::nullopt;
  return std::optional<std::string>(std::move(*id));
}

std::optional<std::vector<std::string>> id_list(const json::value& body) {
  const json::value* v = base::json_member(body, "ids");
  if (v == nullptr || !v->is_array()) return std::nullopt;
  const json::array& a = v->get_array();
  if (a.empty() || a.size() > kMaxOpIds) return std::nullopt;
  std::vector<std::string> out;
  for (const json::value& e : a) {
    auto id = read_library_id(&e);
    if (!id) return std::nullopt;
    if (std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(std::move(*id));
  }
  return out;
}

std::optional<std::string> bounded_side(const json::value& body, std::string_view key, std::size_t max_units) {
  const json::value* v = base::json_member(body, key);
  if (v == nullptr || v->is_null()) return std::string();
  auto text = base::json_text(v);
  if (!text || base::utf16_length(*text) > max_units) return std::nullopt;
  return std::string(*text);
}

std::int64_t own_delete_stamp(const json::object& data, std::int64_t now_ms) {
  return base::next_stamp(base::json_i64(data.if_contains("updatedAt")), now_ms);
}

}  // namespace vexa::cards::op_fields
