// The wire form of synced rows: the row envelope, blob references and file stores.
//
// A pulled row is {"kind", "id", "data", "seq"}. Long texts and files travel apart and are
// referred to by a `BlobRef` {"$blob": <64 lower-case hex SHA-256>}; picture and attachment
// files a row points to live in one of four file stores, under store paths
// "<owner id>/<stem>.<ext>". Every path the picture store serves or writes is checked with
// `is_store_path`, so a row from another device can never name a file outside its store.
//
// Pure functions; the patterns are compiled once and shared read-only by all threads.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::records {

inline constexpr std::string_view HASH_PATTERN = "^[0-9a-f]{64}$";
inline constexpr std::string_view OWNER_PATTERN = "^[A-Za-z0-9_-]{1,100}$";
inline constexpr std::string_view IMAGE_PATH_PATTERN =
    "^[A-Za-z0-9_-]{1,100}/[A-Za-z0-9_-]{1,80}\\.(?:webp|jpe?g|png|gif|heic)$";
inline constexpr std::string_view ATTACHMENT_PATH_PATTERN =
    "^[A-Za-z0-9_-]{1,100}/[A-Za-z0-9_-]{1,80}\\.(?:pdf|webp|jpe?g|png|gif|heic)$";

inline constexpr std::string_view kBlobMember = "$blob";
// The member of a pushed or pulled row that maps its store paths to file BlobRefs.
inline constexpr std::string_view kFilesMember = "_files";

struct WireRow {
  std::string kind;
  std::string id;
  vexa::json::object data;  // as received: references unresolved
  std::int64_t seq = 0;
};

enum class FileStore : std::uint8_t { Quiz = 0, Deck = 1, Avatar = 2, Attachment = 3 };

// "quiz", "deck", "avatar", "attachment": also the store's folder and URL part.
std::string_view file_store_name(FileStore store);
std::optional<FileStore> file_store_from_name(std::string_view name);

// A row envelope, or nothing unless: object; kind one of KNOWN_KINDS; id a string; data an
// object; seq absent, null or a number (truncated and saturated).
std::optional<WireRow> parse_wire_row(const vexa::json::value& v);
// The same, moving the texts and data out of `v` (a pulled reply's element is read once).
std::optional<WireRow> parse_wire_row(vexa::json::value&& v);

// The sha of a BlobRef (an object with exactly the member "$blob" holding 64 lower-case hex
// digits), or nothing for plain data.
std::optional<std::string> blob_ref_sha(const vexa::json::value& v);
vexa::json::object blob_ref(std::string_view sha);

// The store a kind's files belong to and its owner member's value (null when absent):
// flashcards -> deck/deckId, aiQuizzes -> quiz/id, tutorAttachments -> attachment/id.
std::optional<std::pair<FileStore, vexa::json::value>> file_store_of(std::string_view kind,
                                                                     const vexa::json::object& data);

// Every store path that the row's top-level string members mention (unanchored, non-
// overlapping, left to right), sorted by bytes and distinct; nothing when the kind has no
// store, the owner is not a valid owner id, or no path is found.
std::optional<std::pair<FileStore, std::vector<std::string>>> referenced_files(
    std::string_view kind, const vexa::json::object& data);

bool is_store_path(FileStore store, std::string_view path);
bool is_image_path(std::string_view path);
bool is_hash_text(std::string_view text);
bool is_owner_id(std::string_view text);

// The MIME type for a path's extension (case-insensitive); "image/jpeg" when unknown.
std::string_view mime_for_path(std::string_view path);

}  // namespace vexa::records
