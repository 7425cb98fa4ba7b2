/*
 * Converts parsed JSON into wire rows, reads and writes blob references, and finds or checks the
 * paths of stored files. For a record, file_store_of derives the store and owner from the kind,
 * and referenced_files then scans the record's strings by hand for paths under that owner. Single
 * paths are checked with regular expressions instead, which are the only state kept between calls.
 * Unusable input gives an empty optional or false.
 */
#include "vexa/records/wire.h"

#include "vexa/records/dart_time.h"
#include "vexa/records/kinds.h"

#include <algorithm>
#include <array>
#include <regex>

namespace vexa::records {
namespace {

using vexa::json::object;
using vexa::json::value;

// The path patterns; the owner and hash patterns are single character classes, checked by hand
// below (every card of a deck shown judges its owner, and a regex match allocates).
struct Patterns {
  std::regex image_path{std::string(IMAGE_PATH_PATTERN), std::regex::ECMAScript};
  std::regex attachment_path{std::string(ATTACHMENT_PATH_PATTERN), std::regex::ECMAScript};
};

const Patterns& patterns() {
  static const Patterns p;  // compiled once, then only read
  return p;
}

// The search accepts a match anywhere in the text, so any tie to its start or end has to come from
// the pattern itself.
bool matches(const std::regex& re, std::string_view text) {
  return std::regex_search(text.begin(), text.end(), re);
}

std::string_view view_of(const vexa::json::string& s) { return {s.data(), s.size()}; }

// Explicit ranges keep the answer independent of the locale and refuse the bytes of non-ASCII
// characters.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The extension alternatives of a store, in the order the path patterns try them
// ("jpe?g" tries "jpeg" before "jpg").
constexpr std::array<std::string_view, 6> kImageExtensions = {"webp", "jpeg", "jpg",
                                                              "png",  "gif",  "heic"};
constexpr std::array<std::string_view, 7> kAttachmentExtensions = {"pdf", "webp", "jpeg", "jpg",
                                                                   "png", "gif",  "heic"};

// Length of the match of "<owner>/[A-Za-z0-9_-]{1,80}\.(?:<extensions>)" at `at` (the owner
// already found there), or 0. The stem class excludes '.', so the greedy stem is the whole
// run of name characters; backtracking to a shorter stem can never meet a '.'.
std::size_t path_match_at(std::string_view text, std::size_t at, std::size_t owner_size,
                          FileStore store) {
  std::size_t i = at + owner_size;
  if (i >= text.size() || text[i] != '/') return 0;
  ++i;
  const std::size_t stem_start = i;
  while (i < text.size() && is_name_char(text[i])) ++i;
  const std::size_t stem = i - stem_start;
  // A run of more than 80 name characters fails as a whole, since no dot follows its 80th
  // character.
  if (stem < 1 || stem > 80 || i >= text.size() || text[i] != '.') return 0;
  ++i;
  const std::string_view rest = text.substr(i);
  auto try_list = [&](const auto& list) -> std::size_t {
    for (std::string_view ext : list) {
      // The length runs from the owner through the extension, whatever comes after it:
      // "u1/ab.pngx" with owner "u1" gives 6 + 3 = 9.
      if (rest.starts_with(ext)) return i + ext.size() - at;
    }
    return 0;
  };
  return store == FileStore::Attachment ? try_list(kAttachmentExtensions)
                                        : try_list(kImageExtensions);
}

}  // namespace

std::string_view file_store_name(FileStore store) {
  switch (store) {
    case FileStore::Quiz: return "quiz";
    case FileStore::Deck: return "deck";
    case FileStore::Avatar: return "avatar";
    case FileStore::Attachment: return "attachment";
  }
  return "quiz";
}

std::optional<FileStore> file_store_from_name(std::string_view name) {
  // Comparing through file_store_name keeps both directions in step. A new store must be added to
  // this list as well as to that switch.
  for (FileStore s : {FileStore::Quiz, FileStore::Deck, FileStore::Avatar, FileStore::Attachment}) {
    if (file_store_name(s) == name) return s;
  }
  return std::nullopt;
}

// Copies the value after the cheap type check and hands the copy to the overload below, which may
// then move from it without touching the caller's value.
std::optional<WireRow> parse_wire_row(const value& v) {
  if (!v.is_object()) return std::nullopt;
  return parse_wire_row(value(v));
}

// Every check comes before the move, so a refused value is left as it was; on success its data has
// been moved out.
std::optional<WireRow> parse_wire_row(value&& v) {
  if (!v.is_object()) return std::nullopt;
  object& o = v.get_object();
  value* kind = o.if_contains("kind");
  if (!kind || !kind->is_string() || !is_known_kind(view_of(kind->get_string()))) {
    return std::nullopt;
  }
  value* id = o.if_contains("id");
  if (!id || !id->is_string()) return std::nullopt;
  value* data = o.if_contains("data");
  if (!data || !data->is_object()) return std::nullopt;
  std::int64_t seq = 0;
  // A missing or null seq gives 0, while any other non-number refuses the row.
  if (const value* s = o.if_contains("seq"); s && !s->is_null()) {
    if (!s->is_number()) return std::nullopt;
    seq = saturating_int64(*s);
  }
  return WireRow{std::string(view_of(kind->get_string())), std::string(view_of(id->get_string())),
                 std::move(data->get_object()), seq};
}

std::optional<std::string> blob_ref_sha(const value& v) {
  if (!v.is_object()) return std::nullopt;
  const object& o = v.get_object();
  // The object must hold this one member alone, so a larger object that happens to contain it is
  // not taken for a reference.
  if (o.size() != 1) return std::nullopt;
  const value* sha = o.if_contains(kBlobMember);
  if (!sha || !sha->is_string()) return std::nullopt;
  std::string_view text = view_of(sha->get_string());
  if (!is_hash_text(text)) return std::nullopt;
  return std::string(text);
}

// The text is not checked here; blob_ref_sha will read the result back only if is_hash_text
// accepts it.
object blob_ref(std::string_view sha) {
  object o;
  o.emplace(kBlobMember, vexa::json::string(sha));
  return o;
}

// An empty optional means the kind has no store. A kind with a store but no owner member gives a
// null value as the owner, and the owner's type is left for the caller to check.
std::optional<std::pair<FileStore, value>> file_store_of(std::string_view kind,
                                                         const object& data) {
  FileStore store;
  std::string_view owner_member;
  if (kind == kFlashcardsKind) {
    store = FileStore::Deck;
    owner_member = "deckId";
  } else if (kind == kAiQuizzesKind) {
    store = FileStore::Quiz;
    owner_member = "id";
  } else if (kind == kTutorAttachmentsKind) {
    store = FileStore::Attachment;
    owner_member = "id";
  } else {
    return std::nullopt;
  }
  const value* owner = data.if_contains(owner_member);
  return std::pair{store, owner ? *owner : value()};
}

std::optional<std::pair<FileStore, std::vector<std::string>>> referenced_files(
    std::string_view kind, const object& data) {
  auto store_owner = file_store_of(kind, data);
  if (!store_owner || !store_owner->second.is_string()) return std::nullopt;
  const std::string_view owner = view_of(store_owner->second.get_string());
  // This also rules out an empty owner, which find would match at every position.
  if (!is_owner_id(owner)) return std::nullopt;
  const FileStore store = store_owner->first;

  std::vector<std::string> paths;
  // Only strings directly in the record are searched, not those inside nested arrays or objects.
  for (const auto& member : data) {
    if (!member.value().is_string()) continue;
    const std::string_view text = view_of(member.value().get_string());
    std::size_t pos = text.find(owner);
    while (pos != std::string_view::npos) {
      const std::size_t length = path_match_at(text, pos, owner.size(), store);
      if (length) {
        paths.emplace_back(text.substr(pos, length));
        pos = text.find(owner, pos + length);
      } else {
        // After a miss the search advances by one character, because the owner can overlap itself:
        // "aa" in "aaa/x.png" fails at 0 and matches at 1.
        pos = text.find(owner, pos + 1);
      }
    }
  }
  if (paths.empty()) return std::nullopt;
  // unique removes only neighbouring duplicates, so the paths must be sorted first.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return std::pair{store, std::move(paths)};
}

// No store path is longer than owner (100) + "/" + stem (80) + "." + extension (4).
constexpr std::size_t kLongestStorePath = 186;

bool is_store_path(FileStore store, std::string_view path) {
  // The length is tested first to bound the matching work; some std::regex implementations recurse
  // along the text and can run out of stack on long input.
  if (path.size() > kLongestStorePath) return false;
  return matches(store == FileStore::Attachment ? patterns().attachment_path
                                                : patterns().image_path,
                 path);
}

bool is_image_path(std::string_view path) {
  return path.size() <= kLongestStorePath && matches(patterns().image_path, path);
}

// Uppercase digits are refused, so a hash has just one accepted spelling.
bool is_hash_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_owner_id(std::string_view text) {
  return !text.empty() && text.size() <= 100 && std::all_of(text.begin(), text.end(), is_name_char);
}

// Only the text after the last dot counts, in either case: "a.pdf.PNG" gives image/png. Without a
// dot the whole path is compared, and whatever is not recognised, like jpg and jpeg, gives
// image/jpeg.
std::string_view mime_for_path(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  auto is = [&](std::string_view want) {
    return ext.size() == want.size() &&
           std::equal(ext.begin(), ext.end(), want.begin(), [](char a, char b) {
             // Only the path's side is lowered, so the wanted extension must be passed in
             // lowercase.
             return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
  };
  if (is("pdf")) return "application/pdf";
  if (is("png")) return "image/png";
  if (is("gif")) return "image/gif";
  if (is("webp")) return "image/webp";
  if (is("heic")) return "image/heic";
  return "image/jpeg";
}

}  // namespace vexa::records
