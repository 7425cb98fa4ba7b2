/*
 * Holds the shared ground rules for library rows: which ids are valid, which rows count as live,
 * and how an edit is stamped. The loaders leave out ids found in the DeadSets, as well as rows
 * whose data is not a JSON object. Edits start from loaded data, pass through edit_library_row and
 * are written by the caller. questions_version gives the text of a test a short mark by which a
 * later edit can tell whether it changed.
 */
#include "vexa/cards/library.h"

#include "vexa/records/dart_time.h"
#include "vexa/base/time.h"
#include "vexa/cards/storage/library_rows.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/store/row_store.h"

#include <openssl/sha.h>

#include <cmath>

namespace vexa::cards {

const std::set<std::string, std::less<>>& DeadSets::of_kind(std::string_view kind) const {
  if (kind == records::kLibraryFoldersKind) return folders;
  if (kind == records::kFlashcardDecksKind) return decks;
  // Any kind other than folders and decks ends here. The result refers into this DeadSets and must
  // not outlive it.
  return quizzes;
}

bool is_library_id(std::string_view text) {
  // A text of exactly kMaxLibraryIdLength bytes still passes; letters outside ASCII fail in the
  // loop.
  if (text.empty() || text.size() > kMaxLibraryIdLength) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> read_library_id(const json::value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& s = value->get_string();
  if (!is_library_id(std::string_view(s.data(), s.size()))) return std::nullopt;
  return std::string(s.data(), s.size());
}

StoreResult<std::optional<json::object>> load_live_library_row(Connection& connection,
                                                               std::string_view kind,
                                                               std::string_view id,
                                                               const DeadSets& dead) {
  // An empty optional means dead, missing or not an object; an error is kept for a failed read.
  if (dead.of_kind(kind).contains(id)) return std::optional<json::object>();
  auto row = store::get_row(connection, kind, id);
  if (!row) return std::unexpected(row.error());
  if (!*row || !(*row)->data.is_object()) return std::optional<json::object>();
  return std::optional<json::object>((*row)->data.get_object());
}

StoreResult<std::vector<std::pair<std::string, json::object>>> load_live_library_rows(
    Connection& connection, std::string_view kind, const DeadSets& dead) {
  const auto& dead_ids = dead.of_kind(kind);
  std::vector<std::pair<std::string, json::object>> out;
  auto read = for_each_row_of_kind(connection, kind, [&](std::string_view id, std::string_view text) -> StoreResult<void> {
    if (dead_ids.contains(id)) return {};
    auto parsed = json::parse_json(text);
    // Returning success skips this row and lets the scan go on, so one unreadable row does not
    // fail the whole list.
    if (!parsed || !parsed->is_object()) return {};
    out.emplace_back(std::string(id), std::move(parsed->get_object()));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

json::object edit_library_row(std::string_view kind, const json::object& data,
                              const std::vector<std::pair<std::string, json::value>>& pairs,
                              std::int64_t now_ms) {
  json::object out = data;
  if (kind != records::kFlashcardsKind) out["deletedAt"] = nullptr;
  for (const auto& [key, value] : pairs) out[key] = value;
  // Written after the pairs, so a pair cannot override the stamp, while a pair may override the
  // deletedAt reset above.
  out["updatedAt"] = base::next_stamp(records::time_member(data, "updatedAt"), now_ms);
  return out;
}

std::string questions_version(std::string_view questions_json) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(questions_json.data()), questions_json.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  // The first 16 of the 32 digest bytes give 32 hex characters, high half first: byte 0xA7 becomes
  // "a7". The hash covers the exact text, so even a change of spacing gives a new version.
  for (int i = 0; i < 16; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::optional<std::vector<json::object>> parse_questions_json(std::string_view text) {
  auto parsed = json::parse_json(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<json::object> out;
  for (const auto& item : parsed->get_array()) {
    // Items that are not objects are dropped, so the result may be shorter than the array. An
    // empty array gives an empty list, not nullopt.
    if (item.is_object()) out.push_back(item.get_object());
  }
  return out;
}

std::int64_t read_attempt_count(const json::object& data) {
  auto it = data.find("attemptCount");
  if (it == data.end()) return 0;
  const json::value& v = it->value();
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v.get_uint64());
  }
  // A count stored as a fraction type, such as 3.0, or above INT64_MAX reads as 0.
  return 0;
}

std::string subject_display_name(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (trimmed.empty()) return "General";
  if (trimmed.size() == 7) {
    static constexpr std::string_view kGeneral = "general";
    bool same = true;
    for (std::size_t i = 0; i < 7; ++i) {
      char c = trimmed[i];
      // Adding 32 turns an ASCII capital into its small letter, so "GENERAL" matches too; any
      // other name keeps its own spelling.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      same = same && c == kGeneral[i];
    }
    if (same) return "General";
  }
  return std::string(trimmed);
}


}  // namespace vexa::cards
