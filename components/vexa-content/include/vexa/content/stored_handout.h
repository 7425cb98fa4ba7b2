// Handout documents and images in the content store: where they live, the `Meta` that describes
// a downloaded document, and the readers and writers of those files.
//
// A downloaded handout is complete only when its `Meta` opens, every image it lists is stored,
// and its document opens and has a "blocks" array. The document is always written before its
// `Meta`, so a reader that finds a `Meta` finds a document at least as new. Nothing here repairs
// or deletes: a failed check answers "not available".
//
// Path rules (checked in this order): a handout id is a safe segment and does not end in
// ".json", an image name likewise (so no image can stand in for a document and no document name
// ends in a second ".json"), then the user id and the exam code are safe segments.
//
// Blocking file work; any thread.
#pragma once

#include "vexa/base/json.h"
#include "vexa/content/content_store.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexa::content {

using KeyView = std::span<const std::uint8_t, vault::kKeySize>;

// Where one handout's content lives (a row of the handout lookups).
struct HandoutLocation {
  std::string id;
  std::string exam_code;
  std::string doc_path;  // empty for handouts downloaded from the backend
  std::optional<std::string> hash;
  std::int64_t version = 0;  // the installed bundle version of the exam
  bool operator==(const HandoutLocation&) const = default;
};

// The description of one downloaded document.
struct Meta {
  std::int64_t content_version = 0;
  std::string hash;
  std::vector<std::string> images;   // file names in the exam's img folder, all stored
  std::vector<std::string> missing;  // image keys ("images/...") that are not stored
  bool operator==(const Meta&) const = default;
};

// Compact JSON {"contentVersion", "hash", "images", "missing"} in that order.
std::string meta_json(const Meta& meta);
// Reads a `Meta`: "contentVersion" (an integer), "hash" (a string) and "images" (an array of
// strings) are required, "missing" may be absent; a repeated key or any other shape is none.
std::optional<Meta> parse_meta(std::string_view text);

struct StoredHandout {
  std::shared_ptr<const json::value> doc;  // an object whose "blocks" is an array
  Meta meta;
};

// The document of a handout as the reader screen gets it, shared with the content store's kept
// documents (never null).
struct ContentDocInstalled {
  std::shared_ptr<const json::value> doc;
};
struct ContentDocDownloaded {
  std::int64_t content_version = 0;
  std::shared_ptr<const json::value> doc;
};
struct ContentDocUnavailable {};
using ContentDoc = std::variant<ContentDocInstalled, ContentDocDownloaded, ContentDocUnavailable>;

// Path builders; none when a segment fails its check.
std::optional<std::filesystem::path> handouts_dir(const std::filesystem::path& root, std::string_view exam_code);
std::optional<std::filesystem::path> handout_docs_dir(const std::filesystem::path& root, std::string_view exam_code,
                                                      std::string_view user_id);
// (<docs dir>/<handout>.json, <docs dir>/<handout>.meta.json)
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> handout_doc_path(
    const std::filesystem::path& root, std::string_view exam_code, std::string_view user_id,
    std::string_view handout_id);
std::optional<std::filesystem::path> handout_image_path(const std::filesystem::path& root, std::string_view exam_code,
                                                        std::string_view image_name);

// True when the image's path can be built and a regular file exists there.
bool stored_image_exists(const std::filesystem::path& root, std::string_view exam_code, std::string_view image_name);

std::optional<Meta> read_content_meta(const std::filesystem::path& root, KeyView key, std::string_view exam_code,
                                      std::string_view user_id, std::string_view handout_id);

std::optional<StoredHandout> open_stored_handout(const std::filesystem::path& root, KeyView key,
                                                 std::string_view exam_code, std::string_view user_id,
                                                 std::string_view handout_id);

// Installed (doc_path "<seg>/<seg>/<name>.json" inside a bundle version), Downloaded (a complete
// stored copy for this user) or Unavailable. The document comes through the store's
// `read_content_json`, so reading an unchanged document again costs no decrypt and no parse.
ContentDoc read_content_doc(const ContentStore& store, std::string_view user_id, const HandoutLocation& location);

// Seals an image into the exam's img folder (parents created); false on any failure.
bool write_handout_image(const std::filesystem::path& root, KeyView key, std::string_view exam_code,
                         std::string_view image_name, std::span<const std::uint8_t> bytes);

// Seals the document, then its `Meta`; false (and stop) on the first failure.
bool write_stored_handout(const std::filesystem::path& root, KeyView key, std::string_view exam_code,
                          std::string_view user_id, std::string_view handout_id, const Meta& meta,
                          const json::value& doc);

// Tidies what an exam's downloadable handouts (`rows`, one exam's) no longer need, then names the
// stored copies that are out of date:
// - the user's stored documents and `Meta` files of handouts not among the rows (and any other
//   file in that folder) are removed;
// - the exam's images that no user's `Meta` lists are removed, unless some `Meta` of the exam
//   cannot be read (then no image is touched: it might be the one that lists them);
// - the answer: ids of rows with a stored `Meta` for this user whose hash is absent or differs
//   and whose stored content version is below the row's version, in row order.
// Errors while listing or removing are ignored. Callers hold the exam's images lock, so no
// download writes images that no `Meta` lists yet while this runs.
std::vector<std::string> prune_stored_handouts(const std::filesystem::path& root, KeyView key,
                                               std::string_view exam_code, std::string_view user_id,
                                               const std::vector<HandoutLocation>& rows);

}  // namespace vexa::content
