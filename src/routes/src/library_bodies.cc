// Library request bodies: each operation's members read and checked before any store work.
#include "library_bodies.h"

#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/cards/library.h"
#include "vexa/cards/own_test_questions.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::routes {

namespace {

using cards::SubjectChoice;

// "test" or "deck" exactly.
std::optional<std::string> item_kind(const json::value& body) {
  auto kind = base::json_text(base::json_member(body, "kind"));
  if (kind && (*kind == "test" || *kind == "deck")) return std::string(*kind);
  return std::nullopt;
}

std::optional<std::string> library_id(const json::value& body, std::string_view key) {
  return cards::read_library_id(base::json_member(body, key));
}

// The member collapsed (split at white space, joined with one space): 1 to max UTF-16 units.
std::optional<std::string> display_name(const json::value& body, std::string_view key, std::size_t max_units) {
  auto text = base::json_text(base::json_member(body, key));
  if (!text) return std::nullopt;
  std::string out;
  std::string word;
  // Ends the current word. The joining space is written before every word but the first, so the
  // result has none at either end, and runs of white space add nothing because an empty word
  // returns at once. "  My \t deck " becomes "My deck".
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (std::size_t i = 0; i < text->size();) {
    const base::Decoded d = base::decode_utf8(*text, i);
    // Bytes that do not decode are not taken for white space; they are copied into the word as
    // they came, and the step by the decoded length moves past them.
    if (d.valid && base::is_unicode_whitespace(d.cp)) {
      flush();
    } else {
      word.append(text->substr(i, d.length));
    }
    i += d.length;
  }
  flush();
  // Measured after the collapse, so padding does not count towards the limit. A text of white
  // space alone has become empty and is refused. The unit is UTF-16, in which a character beyond
  // U+FFFF counts as two.
  if (out.empty() || base::utf16_length(out) > max_units) return std::nullopt;
  return out;
}

std::optional<SubjectChoice> subject_choice(const json::value& body) {
  auto name = base::json_text(base::json_member(body, "subjectName"));
  if (!name) return std::nullopt;
  // The limit applies to the display name and not to the text sent, since the display name is what
  // the request carries.
  SubjectChoice choice{cards::subject_display_name(*name), std::nullopt};
  if (base::utf16_length(choice.name) > cards::kMaxSubjectUnits) return std::nullopt;
  const json::value* id = base::json_member(body, "subjectId");
  if (id != nullptr && !id->is_null()) {
    auto text = base::json_text(id);
    // The length test admits just the 36-character spelling of a UUID, whatever other forms the
    // general check may take.
    if (!text || text->size() != 36 || !base::is_uuid_text(*text)) return std::nullopt;
    // "General" is carried without an id. The id has been checked by then, so a malformed
    // subjectId refuses the body even under "General", while a well-formed one is dropped.
    if (choice.name != "General") choice.id = std::string(*text);
  }
  return choice;
}

// Absent or null: none; a library id: it; anything else: a failure (the outer optional).
std::optional<std::optional<std::string>> optional_library_id(const json::value& body, std::string_view key) {
  const json::value* v = base::json_member(body, key);
  // The typed empty optional fills the outer one and means "no id given", whereas the bare nullopt
  // below leaves the outer one empty and means "refused". Callers testing with ! see only the
  // refusal; swapping the two would refuse each body that leaves the member out.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto id = cards::read_library_id(v);
  if (!id) return std::nullopt;
  return std::optional<std::string>(std::move(*id));
}

// 1 to 200 library ids, duplicates dropped (first occurrence kept).
std::optional<std::vector<std::string>> id_list(const json::value& body) {
  const json::value* v = base::json_member(body, "ids");
  if (v == nullptr || !v->is_array()) return std::nullopt;
  const json::array& a = v->get_array();
  // The limit is on the ids as sent, before duplicates go: 201 copies of one id are refused
  // although one would remain. It also bounds the linear search below.
  if (a.empty() || a.size() > cards::kMaxOpIds) return std::nullopt;
  std::vector<std::string> out;
  for (const json::value& e : a) {
    auto id = cards::read_library_id(&e);
    if (!id) return std::nullopt;
    // The search comes before the move, as it still needs the id's text. The ids a, b, a give a,
    // b.
    if (std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(std::move(*id));
  }
  return out;
}

// Absent or null: the empty text; a string of at most max units: as sent; else a failure.
std::optional<std::string> bounded_side(const json::value& body, std::string_view key, std::size_t max_units) {
  const json::value* v = base::json_member(body, key);
  // Callers cannot tell an absent side from an empty one. A card may thus be created with a
  // missing back, and an update that leaves out "front" carries an empty front, not an unchanged
  // one.
  if (v == nullptr || v->is_null()) return std::string();
  auto text = base::json_text(v);
  if (!text || base::utf16_length(*text) > max_units) return std::nullopt;
  return std::string(*text);
}

// Exactly 32 hex digits in either case. Callers keep the text as sent, so a version in capitals
// goes on in capitals.
bool is_hex_version(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Builds the request for a new test or a new deck; the flag is the one difference between them,
// and both obey the same checks.
std::optional<cards::LibraryOpRequest> create_item(const json::value& body, bool test) {
  auto title = display_name(body, "title", cards::kMaxTitleUnits);
  auto subject = subject_choice(body);
  auto folder = optional_library_id(body, "folderId");
  const json::value* exam = base::json_member(body, "examCode");
  std::optional<std::string> exam_code;
  // Starts as true just for an absent or null code. A string is then judged by the id check, and
  // anything else, such as a number, gives no text and leaves this false, which refuses the body.
  bool exam_ok = exam == nullptr || exam->is_null();
  if (auto code = base::json_text(exam)) {
    exam_ok = base::is_valid_id(*code, cards::kMaxExamCodeLength);
    exam_code = std::string(*code);
  }
  // For the folder this tests the outer optional, so an item without a folder passes and only a
  // malformed folderId is refused.
  if (!title || !subject || !folder || !exam_ok) return std::nullopt;
  // A deck refuses a bad test type too: the body is one form for both.
  std::string test_type = "quiz";
  if (const json::value* t = base::json_member(body, "testType"); t != nullptr && !t->is_null()) {
    auto text = base::json_text(t);
    if (!text || (*text != "quiz" && *text != "mock_exam")) return std::nullopt;
    test_type = std::string(*text);
  }
  return cards::CreateItem{test, std::move(*title), std::move(*subject), std::move(*folder), std::move(exam_code),
                           std::move(test_type)};
}

std::optional<cards::LibraryOpRequest> replace_questions(const json::value& body) {
  auto id = library_id(body, "id");
  auto version = base::json_text(base::json_member(body, "version"));
  auto label = base::json_text(base::json_member(body, "labelStyle"));
  const json::value* items = base::json_member(body, "items");
  // The order matters: each value is tested for presence before it is looked into, and items must
  // be known to be an array before its size is read.
  if (!id || !version || !is_hex_version(*version) || !label || (*label != "letter" && *label != "number") ||
      items == nullptr || !items->is_array() || items->get_array().size() > cards::kMaxTestQuestions) {
    return std::nullopt;
  }
  // The questions are parsed against the test's id, so the id may be moved into the request only
  // afterwards. If the parse gives none, the whole replacement is refused.
  auto questions = cards::parse_question_items(items->get_array(), *id);
  if (!questions) return std::nullopt;
  return cards::ReplaceQuestions{std::move(*id), std::string(*version), std::string(*label), std::move(*questions)};
}

std::optional<cards::LibraryOpRequest> update_card(const json::value& body) {
  std::optional<std::int64_t> base_updated;
  if (const json::value* v = base::json_member(body, "baseUpdatedAt"); v != nullptr && !v->is_null()) {
    // Must be stored as a signed integer: 5 is accepted, while 5.0 or "5" refuses the body. Absent
    // and null leave the base time out of the request.
    if (!v->is_int64()) return std::nullopt;
    base_updated = v->get_int64();
  }
  // Card ids have a reader of their own; the library id reader used for tests, decks and folders
  // is not applied to them.
  auto id = cards::read_card_id(base::json_member(body, "id"));
  auto front = bounded_side(body, "front", cards::kMaxCardSideUnits);
  auto back = bounded_side(body, "back", cards::kMaxCardSideUnits);
  if (!id || !front || !back) return std::nullopt;
  return cards::UpdateCard{std::move(*id), std::move(*front), std::move(*back), base_updated};
}

}  // namespace

std::optional<cards::LibraryOpRequest> parse_library_op(const json::value& body) {
  auto op = base::json_text(base::json_member(body, "op"));
  if (!op) return std::nullopt;
  const std::string_view name = *op;
  // Read once for the operations that need it. A missing or bad kind is no failure at this point:
  // each item operation and "folder.create" tests it, while those that go by id alone, such as
  // "folder.rename", ignore it.
  const std::optional<std::string> kind = body.is_object() ? item_kind(body) : std::nullopt;
  using Request = std::optional<cards::LibraryOpRequest>;

  if (name == "item.rename") {
    auto id = library_id(body, "id");
    auto title = display_name(body, "title", cards::kMaxTitleUnits);
    if (!kind || !id || !title) return std::nullopt;
    return Request(cards::RenameItem{*kind, std::move(*id), std::move(*title)});
  }
  if (name == "item.subject") {
    auto id = library_id(body, "id");
    auto subject = subject_choice(body);
    if (!kind || !id || !subject) return std::nullopt;
    return Request(cards::SetItemSubject{*kind, std::move(*id), std::move(*subject)});
  }
  if (name == "item.move") {
    auto ids = id_list(body);
    auto folder = optional_library_id(body, "folderId");
    // An absent or null folderId is a valid target and goes on as none; only a malformed one
    // refuses the move.
    if (!kind || !ids || !folder) return std::nullopt;
    return Request(cards::MoveItems{*kind, std::move(*ids), std::move(*folder)});
  }
  if (name == "item.delete") {
    auto ids = id_list(body);
    if (!kind || !ids) return std::nullopt;
    return Request(cards::DeleteItems{*kind, std::move(*ids)});
  }
  if (name == "item.opened") {
    auto id = library_id(body, "id");
    if (!kind || !id) return std::nullopt;
    return Request(cards::OpenItem{*kind, std::move(*id)});
  }
  if (name == "folder.create") {
    auto folder_name = display_name(body, "name", cards::kMaxFolderNameUnits);
    auto parent = optional_library_id(body, "parentId");
    if (!kind || !folder_name || !parent) return std::nullopt;
    return Request(cards::CreateFolder{*kind, std::move(*folder_name), std::move(*parent)});
  }
  // Goes by the folder's id without a kind, unlike "folder.create", where no id exists yet and the
  // kind has to be given.
  if (name == "folder.rename") {
    auto id = library_id(body, "id");
    auto folder_name = display_name(body, "name", cards::kMaxFolderNameUnits);
    if (!id || !folder_name) return std::nullopt;
    return Request(cards::RenameFolder{std::move(*id), std::move(*folder_name)});
  }
  if (name == "folder.move") {
    auto id = library_id(body, "id");
    // As with items, a null parentId is accepted and passed on as none.
    auto parent = optional_library_id(body, "parentId");
    if (!id || !parent) return std::nullopt;
    return Request(cards::MoveFolder{std::move(*id), std::move(*parent)});
  }
  if (name == "folder.delete") {
    auto id = library_id(body, "id");
    if (!id) return std::nullopt;
    return Request(cards::DeleteFolder{std::move(*id)});
  }
  if (name == "test.create") return create_item(body, true);
  if (name == "deck.create") return create_item(body, false);
  if (name == "test.questions") return replace_questions(body);
  if (name == "card.create") {
    auto deck_id = library_id(body, "deckId");
    auto front = bounded_side(body, "front", cards::kMaxCardSideUnits);
    auto back = bounded_side(body, "back", cards::kMaxCardSideUnits);
    if (!deck_id || !front || !back) return std::nullopt;
    return Request(cards::CreateCard{std::move(*deck_id), std::move(*front), std::move(*back)});
  }
  if (name == "card.update") return update_card(body);
  if (name == "card.delete") {
    auto id = cards::read_card_id(base::json_member(body, "id"));
    if (!id) return std::nullopt;
    return Request(cards::DeleteCard{std::move(*id)});
  }
  // An operation name that matches no branch is refused like a malformed body.
  return std::nullopt;
}

std::optional<cards::TestFinishRequest> parse_test_finish(const json::value& body) {
  if (!body.is_object()) return std::nullopt;
  auto id = library_id(body, "id");
  auto version = base::json_text(base::json_member(body, "version"));
  const json::value* picks = base::json_member(body, "picks");
  if (!id || !version || !is_hex_version(*version) || picks == nullptr || !picks->is_array() ||
      picks->get_array().size() > cards::kMaxAttemptPicks) {
    return std::nullopt;
  }
  cards::TestFinishRequest r{std::move(*id), std::string(*version), {}};
  // Each element adds one entry, even when null, so an entry's index stays the question's index.
  // For example [[2, 0, 2], null, [9]] gives {2, 0}, {} and {9}.
  for (const json::value& element : picks->get_array()) {
    std::vector<std::int64_t> positions;
    if (!element.is_null()) {
      // The count is taken before duplicates are dropped, so repeated picks use up the limit too.
      if (!element.is_array() || element.get_array().size() > cards::kMaxPicksPerQuestion) return std::nullopt;
      for (const json::value& p : element.get_array()) {
        // Positions run from 0 to 9. One value outside that range, or one not held as a signed
        // integer, refuses the whole attempt and not just its question.
        if (!p.is_int64() || p.get_int64() < 0 || p.get_int64() > 9) return std::nullopt;
        if (std::find(positions.begin(), positions.end(), p.get_int64()) == positions.end()) {
          positions.push_back(p.get_int64());
        }
      }
    }
    r.picks.push_back(std::move(positions));
  }
  return r;
}

}  // namespace vexa::routes
