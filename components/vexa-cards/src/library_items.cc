/*
 * Turns the stored data of tests and decks into JSON items for a library listing, and works out
 * the figures that go with them. library_listing_item writes the keys both kinds share, and
 * deck_listing_item and test_listing_item put their own keys on top of its result. A missing or
 * wrongly typed field becomes null, zero, false or a default text instead of an error; only
 * reading the deck counts from storage can fail. Apart from listings, the code maps a row's files
 * to blob URLs and gives JSON a text that does not depend on member order, ready for
 * fingerprinting. No state is kept between calls.
 */
#include "vexa/cards/library_items.h"

#include "vexa/base/json_access.h"
#include "vexa/base/scheme_url.h"
#include "vexa/base/time.h"
#include "vexa/base/unicode.h"
#include "vexa/cards/own_test_questions.h"
#include "vexa/cards/storage/deck_figures.h"
#include "vexa/cards/storage/library_rows.h"
#include "vexa/records/canonical.h"
#include "vexa/records/kinds.h"
#include "vexa/records/wire.h"

#include <algorithm>
#include <cmath>

namespace vexa::cards {
namespace {

std::string text_or_empty(const json::object& data, std::string_view key) {
  auto t = base::json_text(data.if_contains(key));
  return t ? std::string(*t) : std::string();
}

json::value optional_int(std::optional<std::int64_t> v) { return v ? json::value(*v) : json::value(nullptr); }

// Keys compared by UTF-16 code units: UTF-8 byte order is code point order, which differs only
// where a character above U+FFFF (a surrogate pair, 0xD800..) meets one in U+E000..U+FFFF.
bool utf16_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const base::Decoded da = base::decode_utf8(a, i);
    const base::Decoded db = base::decode_utf8(b, j);
    if (da.cp != db.cp) {
      // The high surrogate is enough here, since the shift drops the ten bits that the low one
      // carries. U+1F600 gives 0xD800 + (0xF600 >> 10) = 0xD83D, so it sorts before U+E000
      // although its code point is larger.
      auto unit = [](char32_t cp) -> char32_t { return cp > 0xFFFF ? 0xD800 + ((cp - 0x10000) >> 10) : cp; };
      const char32_t ua = unit(da.cp), ub = unit(db.cp);
      if (ua != ub) return ua < ub;
      // Two different characters with the same unit share a high surrogate, so the low ones
      // decide, and those run in code point order.
      return da.cp < db.cp;
    }
    i += da.length;
    j += db.length;
  }
  // With no difference found, the key with fewer bytes left goes first. Equal keys give false, as
  // the sort's strict ordering requires.
  return (a.size() - i) < (b.size() - j);
}

// Appends to out without any white space and calls itself for nested values. Arrays keep their
// order because it is part of their meaning; object members are sorted because theirs is not.
void write_stable(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: {
      const double d = v.get_double();
      // A whole number stored as a double is written like an integer, so 3.0 and 3 give the same
      // text and the same fingerprint.
      if (std::isfinite(d) && std::fabs(d) < 1e21 && std::trunc(d) == d) {
        out += std::to_string(base::saturating_int64(d));
      } else {
        std::string text = records::number_text(d);
        // Drops the plus sign of a positive exponent, so 1e+21 becomes 1e21; a negative exponent
        // stays as it is.
        if (auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
        out += text;
      }
      break;
    }
    case boost::json::kind::string: json::write_json_string(out, v.get_string()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const json::value& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        write_stable(out, e);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      const json::object& o = v.get_object();
      // Pointers are sorted instead of members, which leaves the const input untouched and copies
      // no values.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(o.size());
      for (const auto& kv : o) members.push_back(&kv);
      std::stable_sort(members.begin(), members.end(), [](auto* x, auto* y) { return utf16_less(x->key(), y->key()); });
      out += '{';
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out += ',';
        first = false;
        json::write_json_string(out, kv->key());
        out += ':';
        write_stable(out, kv->value());
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

// A value of another type is treated like a missing one, while an empty string is kept as a
// string.
json::value json_string_or_null(const json::object& data, std::string_view key) {
  const json::value* v = data.if_contains(key);
  if (v != nullptr && v->is_string()) return *v;
  return nullptr;
}

std::optional<std::int64_t> read_time_value(const json::object& data, std::string_view key) {
  return base::json_i64(data.if_contains(key));
}

std::optional<std::int64_t> read_whole_number(const json::object& data, std::string_view key) {
  return base::json_integer(data.if_contains(key));
}

StoreResult<base::TextMap<DeckStudyCounts>> load_deck_study_counts(
    Connection& connection, std::int64_t learning_limit_ms, std::int64_t review_limit_ms, const DeadSets& dead,
    std::optional<std::string_view> deck_id) {
  auto figures = load_deck_figures(connection, DueBounds{learning_limit_ms, review_limit_ms}, deck_id);
  if (!figures) return std::unexpected(std::move(figures.error()));
  base::TextMap<DeckStudyCounts> counts;
  counts.reserve(figures->size());
  for (const auto& [deck, f] : *figures) {
    // The figures are loaded without the dead sets, so dead decks are dropped here and have no
    // entry in the result.
    if (dead.decks.contains(deck)) continue;
    // The figures are matched to the fields by position, so the order here has to follow
    // DeckStudyCounts.
    counts.emplace(deck, DeckStudyCounts{f.cards, f.fresh, f.learning, f.almost, f.mastered, f.due});
  }
  return counts;
}

FolderKinds folder_kinds(const std::vector<FolderNode>& folders) {
  FolderKinds out;
  out.reserve(folders.size());
  for (const FolderNode& f : folders) out.emplace(f.id, f.kind);
  return out;
}

// Sets each shared key even when the row lacks the value, so the shape of an item does not depend
// on its data. A missing createdAt becomes 0, but a missing updatedAt stays null.
json::object library_listing_item(std::string_view id, const json::object& data, const FolderKinds& folders,
                                  std::string_view item_kind) {
  json::object o;
  o.reserve(20);  // the thirteen shared keys and a test's or deck's own
  o["id"] = id;
  o["title"] = text_or_empty(data, "title");
  o["subjectId"] = json_string_or_null(data, "subjectId");
  o["subjectName"] = subject_display_name(text_or_empty(data, "subjectName"));
  o["topicName"] = text_or_empty(data, "topicName");
  const json::value* is_new = data.if_contains("isNew");
  o["isNew"] = is_new != nullptr && is_new->is_bool() && is_new->get_bool();
  o["createdAt"] = read_time_value(data, "createdAt").value_or(0);
  o["updatedAt"] = optional_int(read_time_value(data, "updatedAt"));
  json::value folder = nullptr;
  if (auto f = base::json_text(data.if_contains("folderId"))) {
    auto it = folders.find(std::string(*f));
    // The folder has to be in the map and be of the item's own kind. A deck whose folderId names a
    // "test" folder, or a folder not in the map, is listed with a null folderId.
    if (it != folders.end() && it->second == item_kind) folder = *f;
  }
  o["folderId"] = std::move(folder);
  o["examCode"] = json_string_or_null(data, "examCode");
  o["sourceListingId"] = json_string_or_null(data, "sourceListingId");
  o["sourceVersion"] = optional_int(read_time_value(data, "sourceVersion"));
  json::value published = nullptr;
  // The listing id decides: without it published is null even if a version is stored, and with it
  // the version inside may still be null.
  if (auto listing = base::json_text(data.if_contains("publishedListingId"))) {
    json::object p;
    p["listingId"] = *listing;
    p["version"] = optional_int(read_time_value(data, "publishedVersion"));
    published = std::move(p);
  }
  o["published"] = std::move(published);
  return o;
}

json::object deck_listing_item(std::string_view id, const json::object& data, const FolderKinds& folders,
                               const DeckStudyCounts& counts) {
  json::object o = library_listing_item(id, data, folders, "deck");
  o["cardCount"] = counts.card_count;
  json::object mastery;
  mastery["new"] = counts.fresh;
  mastery["learning"] = counts.learning;
  mastery["almost"] = counts.almost;
  mastery["mastered"] = counts.mastered;
  o["mastery"] = std::move(mastery);
  o["due"] = counts.due;
  return o;
}

// A "sata" item is worth one point per correct option, a "select_n" item its own number or,
// lacking that, the count of correct options, and other types one point. The floor of 1 applies
// last, so a "sata" item with no correct option still counts 1.
std::int64_t item_points(const json::object& item) {
  std::int64_t correct = 0;
  for (const json::value& option : item_options(item)) correct += option_is_correct(option) ? 1 : 0;
  std::int64_t points = 1;
  const std::string_view type = item_type(item);
  if (type == "sata") points = correct;
  if (type == "select_n") points = item_select_n(item).value_or(correct);
  return std::max<std::int64_t>(points, 1);
}

// Null means there was no question text to judge by, whereas text that does not parse gives 0.
std::optional<std::int64_t> questions_points(std::optional<std::string_view> questions_text) {
  if (!questions_text) return std::nullopt;
  std::int64_t sum = 0;
  if (auto items = parse_questions_json(*questions_text)) {
    for (const json::object& item : *items) sum = base::saturating_add(sum, item_points(item));
  }
  return sum;
}

// Parses the questions for their points and hands over to the overload below, which a caller that
// already knows the points can use without parsing.
json::object test_listing_item(std::string_view id, const json::object& data, const FolderKinds& folders,
                               std::optional<std::string_view> questions_text) {
  return test_listing_item(id, data, folders, questions_points(questions_text));
}

json::object test_listing_item(std::string_view id, const json::object& data, const FolderKinds& folders,
                               std::optional<std::int64_t> points_possible) {
  json::object o = library_listing_item(id, data, folders, "test");
  const json::value* type = data.if_contains("testType");
  // Anything other than the exact text "mock_exam", a missing type included, is listed as "quiz".
  o["testType"] = type != nullptr && type->is_string() && type->get_string() == "mock_exam" ? "mock_exam" : "quiz";
  o["questionCount"] = read_whole_number(data, "questionCount").value_or(0);
  o["pointsPossible"] = optional_int(points_possible);
  o["attemptCount"] = read_whole_number(data, "attemptCount").value_or(0);
  // Stays null when nothing is stored, so a best result of 0 can be told from no result.
  o["bestCorrect"] = optional_int(read_whole_number(data, "bestCorrect"));
  return o;
}

// Adds to the caller's object, so calls for several rows can gather into one map. A path met twice
// is one key, and a row without referenced files changes nothing.
void image_urls_of_row(std::string_view kind, const json::object& data, json::object& images) {
  auto files = records::referenced_files(kind, data);
  if (!files) return;
  const std::string_view store = records::file_store_name(files->first);
  for (const std::string& path : files->second) {
    std::string url = base::scheme_base(base::kBlobScheme);
    url += '/';
    url += store;
    url += '/';
    url += path;
    images[path] = url;
  }
}

// Equal content gives equal text: {"b":1,"a":2.0} and {"a":2,"b":1} both become {"a":2,"b":1}.
std::string stable_json_text(const json::value& value) {
  std::string out;
  write_stable(out, value);
  return out;
}

// Hashes the bytes as given, so JSON whose member order should not matter has to pass through
// stable_json_text first.
std::string content_fingerprint(std::string_view text) { return "sha256:" + records::sha256_hex(text); }

}  // namespace vexa::cards
