/*
 * Keeps downloaded handouts on disk as sealed files under `<root>/<exam>/handouts`: documents and
 * their metas per user in `docs/<user>`, images shared by the exam's users in `img`. The path
 * builders refuse unsafe segments, and the readers, writers and tidy-up get their paths from them.
 * The small meta file drives the rest: opening a handout starts from it, the tidy-up collects
 * image references from it, and staleness is judged by its hash and version. Since a handout opens
 * only when its listed images exist, images need to be written before, or along with, the handout
 * that lists them.
 */
#include "vexa/content/stored_handout.h"

#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/content/member_name.h"
#include "vexa/vault/sealed_file.h"

#include <algorithm>
#include <functional>
#include <system_error>

namespace vexa::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJsonSuffix = ".json";
// This suffix itself ends with `kJsonSuffix`, so code that tells the two kinds of file apart has
// to test for this one first.
constexpr std::string_view kMetaSuffix = ".meta.json";

bool ends_with_json(std::string_view name) { return name.ends_with(kJsonSuffix); }

// Returns a view, not a copy: the text must outlive the use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view text_of(const vault::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

using JsonReader = std::function<std::shared_ptr<const json::value>(KeyView, const fs::path&)>;

// An unreadable file and invalid JSON both come back as null, so callers can't tell them apart.
// This is the reader used when no `ContentStore` is at hand.
std::shared_ptr<const json::value> read_sealed_json(KeyView key, const fs::path& path) {
  auto bytes = read_content_file(key, path);
  if (!bytes) return nullptr;
  auto parsed = json::parse_json(text_of(*bytes));
  if (!parsed) return nullptr;
  return std::make_shared<const json::value>(std::move(*parsed));
}

// A file name that is text (valid UTF-8); other names are left alone by the tidy-up.
std::optional<std::string> text_name(const fs::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  // Repairing valid text changes nothing, so a difference means that the name was not valid UTF-8.
  if (base::to_valid_utf8(name) != name) return std::nullopt;
  return name;
}

// The entries of `dir` (none when it cannot be listed).
std::optional<std::vector<fs::directory_entry>> list_dir(const fs::path& dir) {
  std::error_code ec;
  // The overload with an error code reports a folder that can't be opened through `ec` instead of
  // throwing.
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<fs::directory_entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    out.push_back(*it);
  }
  return out;
}

// Checks only the outer shape, an object with an array under "blocks"; the blocks themselves are
// not looked at.
bool is_document(const json::value& doc) {
  const json::value* blocks = base::json_member(doc, "blocks");
  return doc.is_object() && blocks != nullptr && blocks->is_array();
}

}  // namespace

// Writes the form that `parse_meta` reads back. "missing" is written even when empty, although the
// reader also accepts its absence.
std::string meta_json(const Meta& meta) {
  json::object o;
  o["contentVersion"] = meta.content_version;
  o["hash"] = meta.hash;
  o["images"] = base::json_text_array(meta.images);
  o["missing"] = base::json_text_array(meta.missing);
  return json::write_json(o);
}

// Strict on purpose of use: one wrong type anywhere among the known fields rejects the whole meta,
// so callers never see a partly filled one. Unknown fields are ignored.
std::optional<Meta> parse_meta(std::string_view text) {
  // Text with, say, two "hash" keys is rejected here rather than one of them being picked.
  auto parsed = json::parse_json(text, {.reject_duplicate_keys = true});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::object& o = parsed->get_object();
  Meta meta;
  auto version = base::json_integer(o.if_contains("contentVersion"));
  auto hash = base::json_text(o.if_contains("hash"));
  const json::value* images = o.if_contains("images");
  if (!version || !hash || images == nullptr || !images->is_array()) return std::nullopt;
  meta.content_version = *version;
  meta.hash = std::string(*hash);
  for (const json::value& name : images->get_array()) {
    if (!name.is_string()) return std::nullopt;
    meta.images.emplace_back(name.get_string());
  }
  // An absent "missing" leaves the list empty, but one that is present must be an array of
  // strings.
  if (const json::value* missing = o.if_contains("missing")) {
    if (!missing->is_array()) return std::nullopt;
    for (const json::value& key : missing->get_array()) {
      if (!key.is_string()) return std::nullopt;
      meta.missing.emplace_back(key.get_string());
    }
  }
  return meta;
}

// The check comes before the join because `/` on paths would let ".." climb out of the root and an
// absolute segment replace it altogether.
std::optional<fs::path> handouts_dir(const fs::path& root, std::string_view exam_code) {
  if (!is_safe_path_segment(exam_code)) return std::nullopt;
  return root / exam_code / "handouts";
}

// Both segments are checked, the user here and the exam in `handouts_dir`; either failing gives no
// path.
std::optional<fs::path> handout_docs_dir(const fs::path& root, std::string_view exam_code, std::string_view user_id) {
  if (!is_safe_path_segment(user_id)) return std::nullopt;
  auto dir = handouts_dir(root, exam_code);
  if (!dir) return std::nullopt;
  return *dir / "docs" / user_id;
}

// Returns the document's path first and the meta's second. For the id "h1" they are `h1.json` and
// `h1.meta.json` in the user's folder. An id that already ends in ".json" gets no path.
std::optional<std::pair<fs::path, fs::path>> handout_doc_path(const fs::path& root, std::string_view exam_code,
                                                              std::string_view user_id, std::string_view handout_id) {
  if (!is_safe_path_segment(handout_id) || ends_with_json(handout_id)) return std::nullopt;
  auto dir = handout_docs_dir(root, exam_code, user_id);
  if (!dir) return std::nullopt;
  std::string doc(handout_id);
  doc += kJsonSuffix;
  std::string meta(handout_id);
  meta += kMetaSuffix;
  return std::pair{*dir / doc, *dir / meta};
}

// The path has no user in it: images belong to the exam, which is why the tidy-up must look
// through the metas of other users before it removes one.
std::optional<fs::path> handout_image_path(const fs::path& root, std::string_view exam_code,
                                           std::string_view image_name) {
  if (!is_safe_path_segment(image_name) || ends_with_json(image_name)) return std::nullopt;
  auto dir = handouts_dir(root, exam_code);
  if (!dir) return std::nullopt;
  return *dir / "img" / image_name;
}

// Looks only at the file's presence and kind; the image is not opened or unsealed. A lookup error
// counts as not existing.
bool stored_image_exists(const fs::path& root, std::string_view exam_code, std::string_view image_name) {
  auto path = handout_image_path(root, exam_code, image_name);
  if (!path) return false;
  std::error_code ec;
  return fs::is_regular_file(*path, ec);
}

// No value covers a refused path, an unreadable file and a malformed meta alike.
std::optional<Meta> read_content_meta(const fs::path& root, KeyView key, std::string_view exam_code,
                                      std::string_view user_id, std::string_view handout_id) {
  auto paths = handout_doc_path(root, exam_code, user_id, handout_id);
  if (!paths) return std::nullopt;
  auto bytes = read_content_file(key, paths->second);
  if (!bytes) return std::nullopt;
  return parse_meta(text_of(*bytes));
}

namespace {

// Goes from cheap to costly: the meta, then the presence of its images, then the document. A
// single missing image makes the whole handout count as not stored. `read_doc` lets the caller
// choose between a direct read and the store's own reader.
std::optional<StoredHandout> open_stored(const fs::path& root, KeyView key, std::string_view exam_code,
                                         std::string_view user_id, std::string_view handout_id,
                                         const JsonReader& read_doc) {
  auto meta = read_content_meta(root, key, exam_code, user_id, handout_id);
  if (!meta) return std::nullopt;
  for (const std::string& image : meta->images) {
    if (!stored_image_exists(root, exam_code, image)) return std::nullopt;
  }
  // Used without a check below, since `read_content_meta` has already built a path from the same
  // arguments and would have returned nothing.
  auto paths = handout_doc_path(root, exam_code, user_id, handout_id);
  auto doc = read_doc(key, paths->first);
  if (!doc || !is_document(*doc)) return std::nullopt;
  return StoredHandout{std::move(doc), std::move(*meta)};
}

}  // namespace

std::optional<StoredHandout> open_stored_handout(const fs::path& root, KeyView key, std::string_view exam_code,
                                                 std::string_view user_id, std::string_view handout_id) {
  return open_stored(root, key, exam_code, user_id, handout_id, read_sealed_json);
}

// A non-empty `doc_path` selects the installed bundle and an empty one the downloaded copy. There
// is no fallback from the first to the second: a bad or unreadable installed path ends as
// unavailable.
ContentDoc read_content_doc(const ContentStore& store, std::string_view user_id, const HandoutLocation& location) {
  if (!location.doc_path.empty()) {
    // "<exam>/v<N>/<name>.json" inside an installed bundle version.
    std::vector<std::string_view> parts;
    // Splits at each slash and keeps empty pieces: "ABC/v7/d1.json" gives three parts, while
    // "ABC/v7/" also gives three, the last one empty. The checks after the loop decide what is
    // acceptable.
    std::string_view rest = location.doc_path;
    for (;;) {
      const auto slash = rest.find('/');
      parts.push_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (parts.size() != 3) return ContentDocUnavailable{};
    for (std::string_view part : parts) {
      if (!is_safe_path_segment(part)) return ContentDocUnavailable{};
    }
    if (parts[2].size() < 5 || !ends_with_json(parts[2])) return ContentDocUnavailable{};
    auto key = store.content_key();
    if (!key) return ContentDocUnavailable{};
    auto doc = store.read_content_json(key->bytes(), store.root() / parts[0] / parts[1] / parts[2]);
    if (!doc) return ContentDocUnavailable{};
    return ContentDocInstalled{std::move(doc)};
  }
  auto key = store.content_key();
  if (!key) return ContentDocUnavailable{};
  // The lambda holds `store` by reference, which is fine because `open_stored` uses it only during
  // this call.
  auto stored = open_stored(store.root(), key->bytes(), location.exam_code, user_id, location.id,
                            [&store](KeyView k, const fs::path& path) { return store.read_content_json(k, path); });
  if (!stored) return ContentDocUnavailable{};
  return ContentDocDownloaded{stored->meta.content_version, std::move(stored->doc)};
}

// Creates the image folder on first use. False means a refused name, a folder that could not be
// made or a failed write.
bool write_handout_image(const fs::path& root, KeyView key, std::string_view exam_code, std::string_view image_name,
                         std::span<const std::uint8_t> bytes) {
  auto path = handout_image_path(root, exam_code, image_name);
  if (!path) return false;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return false;
  return vault::write_sealed(key, *path, bytes).has_value();
}

bool write_stored_handout(const fs::path& root, KeyView key, std::string_view exam_code, std::string_view user_id,
                          std::string_view handout_id, const Meta& meta, const json::value& doc) {
  auto paths = handout_doc_path(root, exam_code, user_id, handout_id);
  if (!paths) return false;
  std::error_code ec;
  fs::create_directories(paths->first.parent_path(), ec);
  if (ec) return false;
  // The document goes first, so a failed write here leaves the meta untouched, and a new handout
  // without its meta is not opened. The temporary JSON text lives until the end of the full
  // expression, which covers the write.
  if (!vault::write_sealed(key, paths->first, bytes_of(json::write_json(doc)))) return false;
  return vault::write_sealed(key, paths->second, bytes_of(meta_json(meta))).has_value();
}

// Works in three steps: drop this user's files for handouts not in `rows`, drop images no longer
// referenced, then return the ids whose stored copy is out of date. The order matters, because
// metas deleted in the first step no longer hold on to their images in the second.
std::vector<std::string> prune_stored_handouts(const fs::path& root, KeyView key, std::string_view exam_code,
                                               std::string_view user_id, const std::vector<HandoutLocation>& rows) {
  // The transparent comparison allows lookups by `string_view` without building a string.
  std::set<std::string, std::less<>> keep;
  for (const HandoutLocation& row : rows) keep.insert(row.id);

  // The user's documents of handouts that are no longer downloadable.
  if (auto docs = handout_docs_dir(root, exam_code, user_id)) {
    for (const fs::directory_entry& entry : list_dir(*docs).value_or(std::vector<fs::directory_entry>{})) {
      auto name = text_name(entry);
      if (!name) continue;
      std::string_view stem = *name;
      // The longer suffix is tested first; otherwise "h1.meta.json" would give the stem "h1.meta"
      // and be deleted although "h1" is kept.
      if (stem.ends_with(kMetaSuffix)) {
        stem.remove_suffix(kMetaSuffix.size());
      } else if (stem.ends_with(kJsonSuffix)) {
        stem.remove_suffix(kJsonSuffix.size());
      } else {
        // A file of neither kind gets an empty stem and is therefore removed as well.
        stem = {};
      }
      if (stem.empty() || !keep.contains(stem)) {
        std::error_code ec;
        fs::remove(entry.path(), ec);
      }
    }
  }

  // The exam's images that no user's document lists any more.
  if (auto dir = handouts_dir(root, exam_code)) {
    std::set<std::string, std::less<>> referenced;
    // Becomes false once a meta can't be read. Its images are then unknown, so no image is deleted
    // in this run rather than risk one that is still in use.
    bool all_read = true;
    if (auto users = list_dir(*dir / "docs")) {
      for (const fs::directory_entry& user : *users) {
        const std::string user_name = user.path().filename().string();
        if (!is_safe_path_segment(user_name)) continue;
        std::vector<std::string> stems;
        for (const fs::directory_entry& file : list_dir(user.path()).value_or(std::vector<fs::directory_entry>{})) {
          std::string name = file.path().filename().string();
          if (name.ends_with(kMetaSuffix)) stems.push_back(name.substr(0, name.size() - kMetaSuffix.size()));
        }
        std::sort(stems.begin(), stems.end());
        for (const std::string& stem : stems) {
          auto meta = read_content_meta(root, key, exam_code, user_name, stem);
          if (!meta) {
            all_read = false;
            // Leaves only the inner loop; the check after it ends the walk over the users.
            break;
          }
          referenced.insert(meta->images.begin(), meta->images.end());
        }
        if (!all_read) break;
      }
    }
    if (all_read) {
      for (const fs::directory_entry& entry : list_dir(*dir / "img").value_or(std::vector<fs::directory_entry>{})) {
        auto name = text_name(entry);
        if (name && !referenced.contains(*name)) {
          std::error_code ec;
          fs::remove(entry.path(), ec);
        }
      }
    }
  }

  std::vector<std::string> stale;
  for (const HandoutLocation& row : rows) {
    auto meta = read_content_meta(root, key, exam_code, user_id, row.id);
    // Stale needs both a differing or absent row hash and a lower stored version. Stored version 3
    // with hash "a" is stale against a row with version 5 and hash "b", but not against version 5
    // with hash "a". Handouts without a readable meta are not listed.
    if (meta && (!row.hash || *row.hash != meta->hash) && meta->content_version < row.version) stale.push_back(row.id);
  }
  return stale;
}

}  // namespace vexa::content
